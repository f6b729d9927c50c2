/*
 * Exercises record from many threads against families set up by the fixture's tools.json: 64 KiB
 * files in $HOME/out. One test checks that threads meeting a type's first use all get a single
 * helper. Another checks that 80000 lines, written by four threads through both record overloads,
 * each appear once and whole across the rotated files. A third checks that forking while threads
 * write leaves no hung child and no duplicated or lost parent line. Each writing test calls flush
 * before reading the files.
 */
#include <kxdiag/snapper.h>

#include "config_dir.h"
#include "fork_child.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace kxsnapper;

class RecordConcurrency : public testing::Test {
protected:
    void SetUp() override
    {
        // This path must match the logDir that the configuration gives, $HOME/out.
        out = std::string(std::getenv("HOME")) + "/out/";
        // 64 KiB files and room for all of them: every line must survive.
        etc.write("tools.json", R"({
            "kxHotspot": {
                "cpuHotSpot": { "log": { "logDir": "$HOME/out", "fileSize": 64, "rotate": 1000, "save": true } }
            },
            "trapDump": { "log": { "logDir": "$HOME/out", "fileSize": 64, "rotate": 1000, "save": true } }
        })");
    }

    kxtest::ConfigDir etc;
    std::string out;
};

// Starts every thread's work at once.
template <typename Work>
void runTogether(int threads, Work&& work)
{
    std::atomic<int> ready{ 0 };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Each thread counts itself in and spins until all have, so the work starts in every
            // thread at nearly the same moment.
            ++ready;
            while (ready.load() < threads) {
            }
            work(t);
        });
    }
    for (auto& thread : pool) {
        thread.join();
    }
}

// Each thread's lines "[KX_PROFILE] T-<t> line <i><tail>" are all among found,
// whole; the first missing one fails the test.
void expectEveryLine(const std::set<std::string>& found, int threads, int lines, const char* tail)
{
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < lines; ++i) {
            char line[96];
            // %06d pads i to six digits, matching what both record overloads produce.
            std::snprintf(line, sizeof(line), "[KX_PROFILE] T-%d line %06d%s", t, i, tail);
            if (found.count(line) == 0) {
                ADD_FAILURE() << "missing or torn: " << line;
                // The check stops at the first miss, so a broken run reports one line rather than
                // thousands.
                return;
            }
        }
    }
}

TEST_F(RecordConcurrency, FirstUseFromManyThreadsSharesOneFile)
{
    constexpr int threads = 8;
    std::vector<SnapperFileHelper*> seen(threads);
    // Eight threads hit the trap helper's first use at once, and all must receive the same object.
    runTogether(threads, [&](int t) { seen[t] = SnapperFileMgt::instance()->getFileHelper(TRAP_INFO).get(); });
    // Checking seen[0] for null first keeps an all-null result from passing as "all equal".
    ASSERT_NE(seen[0], nullptr);
    for (auto* helper : seen) {
        EXPECT_EQ(helper, seen[0]);
    }
}

TEST_F(RecordConcurrency, EveryLineOnceAndWholeAcrossTheFamily)
{
    constexpr int threads = 4;
    constexpr int lines = 20000;
    runTogether(threads, [&](int t) {
        for (int i = 0; i < lines; ++i) {
            // Even lines use the printf-style overload and odd lines the string overload, so both
            // write into one family.
            if (i % 2 == 0) {
                ASSERT_TRUE(record(CPU_HOTSPOT, "[KX_PROFILE] T-%d line %06d %s\n", t, i, "payload-of-the-line"));
            } else {
                // 1000000 + i has seven digits, and dropping the first gives i padded to six; for
                // example, i = 7 gives "000007".
                std::string text =
                    "[KX_PROFILE] T-" + std::to_string(t) + " line " + std::to_string(1000000 + i).substr(1) +
                    " payload-of-the-line\n";
                ASSERT_TRUE(record(text, CPU_HOTSPOT));
            }
        }
    });
    // Buffered lines must reach the files before they are read.
    flush(CPU_HOTSPOT);

    std::set<std::string> found;
    size_t total = 0;
    size_t files = 0;
    for (const auto& name : kxtest::listDir(out)) {
        // Only this type's files are counted; other files in out are skipped.
        if (name.compare(0, 11, "CpuHotSpot.") != 0) {
            continue;
        }
        ++files;
        std::string text = kxtest::readFile(out + name);
        // No file exceeds the 64 KiB limit, and each ends in a newline, so no line was split
        // between two files.
        EXPECT_LE(text.size(), 64u * 1024u) << name;
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.back(), '\n') << name;
        for (const auto& line : kxtest::splitLines(text)) {
            ++total;
            EXPECT_TRUE(found.insert(line).second) << "twice: " << line;
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(threads * lines));
    // 80000 lines of 49 bytes each fill far more than one 64 KiB file, so rotation must have
    // happened.
    EXPECT_GT(files, 1u);
    expectEveryLine(found, threads, lines, " payload-of-the-line");
}

// Forks while four threads write one family: every child finishes (no lock
// inherited held) and writes its own file; the parent's files hold each of its
// lines exactly once (none written again by a child, none lost or torn).
TEST_F(RecordConcurrency, ForksWhileThreadsWrite)
{
    constexpr int threads = 4;
    constexpr int lines = 5000;
    constexpr int forks = 20;
    std::atomic<size_t> forked{ 0 };
    std::vector<pid_t> children;
    std::thread forker([&] {
        // Children are forked one at a time. Only this thread touches children until it is joined.
        while (children.size() < static_cast<size_t>(forks)) {
            const auto child = kxtest::runChild([] {
                // The child's exit code reports whether its own record succeeded.
                return record(CPU_HOTSPOT, "child %d\n", static_cast<int>(getpid())) ? 0 : 1;
            });
            EXPECT_FALSE(child.hung);
            EXPECT_EQ(child.exitCode, 0);
            children.push_back(child.pid);
            ++forked;
        }
    });
    // However the threads are scheduled, every fork comes while the writers
    // are at work: each waits halfway for the first child, and before its
    // last line for the last one.
    const auto awaitForks = [&](size_t count) {
        while (forked.load() < count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    runTogether(threads, [&](int t) {
        for (int i = 0; i < lines; ++i) {
            if (i == lines / 2) {
                awaitForks(1);
            } else if (i == lines - 1) {
                awaitForks(forks);
            }
            ASSERT_TRUE(record(CPU_HOTSPOT, "[KX_PROFILE] T-%d line %06d\n", t, i));
        }
    });
    forker.join();
    flush(CPU_HOTSPOT);
    EXPECT_EQ(children.size(), static_cast<size_t>(forks));

    // This process's files carry its process id after the type name, and each child's files carry
    // that child's id.
    const std::string mine = "CpuHotSpot." + kxtest::pid() + ".";
    std::set<std::string> found;
    size_t total = 0;
    std::set<pid_t> childFiles;
    for (const auto& name : kxtest::listDir(out)) {
        const std::string text = kxtest::readFile(out + name);
        if (name.compare(0, mine.size(), mine) == 0) {
            for (const auto& line : kxtest::splitLines(text)) {
                ++total;
                EXPECT_TRUE(found.insert(line).second) << "twice: " << line;
            }
            continue;
        }
        for (const pid_t child : children) {
            if (name.rfind("CpuHotSpot." + std::to_string(child) + ".", 0) == 0) {
                EXPECT_EQ(text, "child " + std::to_string(child) + "\n") << name;
                childFiles.insert(child);
            }
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(threads * lines));
    EXPECT_EQ(childFiles.size(), children.size());
    expectEveryLine(found, threads, lines, "");
}

} // namespace
