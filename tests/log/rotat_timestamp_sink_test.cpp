#include "log/level_names.h"
#include "log/rotat_timestamp_sink.h"

#include "fork_child.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <regex>
#include <thread>

namespace {

using spdlog::sinks::rotat_timestamp_sink;
using spdlog::sinks::rotat_timestamp_sink_mt;

template <typename Sink>
std::shared_ptr<Sink> makeSink(const std::string& path, size_t maxSize, size_t maxFiles, bool rotateOnOpen = false)
{
    auto sink = std::make_shared<Sink>(path, maxSize, maxFiles, rotateOnOpen, spdlog::file_event_handlers{});
    sink->set_formatter(kxlog::impl::makeFormatter("%v"));
    return sink;
}

// Writes text plus the newline the pattern adds.
void write(spdlog::sinks::sink& sink, const std::string& text)
{
    spdlog::details::log_msg msg("t", spdlog::level::err, text);
    sink.log(msg);
    sink.flush();
}

std::string base(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

template <typename Sink>
class RotatTimestampSinkTest : public testing::Test {
protected:
    kxtest::TempDir dir;
};

using SinkTypes = testing::Types<spdlog::sinks::rotat_timestamp_sink_mt, spdlog::sinks::rotat_timestamp_sink_st>;
TYPED_TEST_SUITE(RotatTimestampSinkTest, SinkTypes);

TYPED_TEST(RotatTimestampSinkTest, KeepsTheNewestFilesOfItsOwnAndNoOthers)
{
    kxtest::writeFile(this->dir.file("umd.4711.1765296000.log"), "other process\n");
    kxtest::writeFile(this->dir.file("umd.log"), "plain\n");
    auto sink = makeSink<TypeParam>(this->dir.file("umd.log"), 100, 2);
    const std::string lines[] = { std::string(59, 'a'), std::string(59, 'b'), std::string(59, 'c') };
    std::vector<std::string> names;
    for (const auto& line : lines) {
        write(*sink, line);
        names.push_back(base(sink->filename()));
    }
    // Each 60-byte line would push its predecessor's file past 100 bytes.
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    auto listed = kxtest::listDir(this->dir.path());
    std::vector<std::string> expected = { names[1], names[2], "umd.4711.1765296000.log", "umd.log" };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(kxtest::readFile(this->dir.file(names[1])), lines[1] + "\n");
    EXPECT_EQ(kxtest::readFile(this->dir.file(names[2])), lines[2] + "\n");
    EXPECT_EQ(kxtest::readFile(this->dir.file("umd.4711.1765296000.log")), "other process\n");
}

TYPED_TEST(RotatTimestampSinkTest, LineLongerThanTheLimitGoesWholeIntoAnEmptyFile)
{
    auto sink = makeSink<TypeParam>(this->dir.file("umd.log"), 100, 5);
    std::string longLine(499, 'x');
    write(*sink, longLine);
    auto first = sink->filename();
    EXPECT_EQ(kxtest::readFile(first), longLine + "\n");
    write(*sink, "next");
    EXPECT_NE(sink->filename(), first);
    EXPECT_EQ(kxtest::readFile(sink->filename()), "next\n");
}

TEST(RotatTimestampSink, FileNamesCarryPidSecondAndSameSecondCount)
{
    kxtest::TempDir dir;
    auto sink = makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 1, 100);
    std::regex name("umd\\." + kxtest::pid() + "\\.(\\d{10,})(_(\\d+))?\\.log");
    std::string lastSecond;
    int expectedCount = 0;
    for (int i = 0; i < 6; ++i) {
        write(*sink, "line");
        std::smatch match;
        std::string file = base(sink->filename());
        ASSERT_TRUE(std::regex_match(file, match, name)) << file;
        if (match[1] != lastSecond) {
            lastSecond = match[1];
            expectedCount = 0;
            EXPECT_FALSE(match[2].matched) << file;
        } else {
            ++expectedCount;
            EXPECT_EQ(match[3], std::to_string(expectedCount)) << file;
        }
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_LE(std::stoll(match[1]), now);
        EXPECT_GE(std::stoll(match[1]), now - 5);
    }
    EXPECT_EQ(kxtest::listDir(dir.path()).size(), 6u);
}

TEST(RotatTimestampSink, NoFileBeforeFirstUse)
{
    kxtest::TempDir dir;
    auto sink = makeSink<rotat_timestamp_sink_mt>(dir.file("sub/umd.log"), 1000, 5);
    EXPECT_TRUE(kxtest::listDir(dir.path()).empty());
    sink->flush();
    EXPECT_EQ(kxtest::listDir(dir.file("sub")).size(), 1u);

    auto named = makeSink<rotat_timestamp_sink_mt>(dir.file("other/umd.log"), 1000, 5);
    auto file = named->filename();
    EXPECT_EQ(kxtest::listDir(dir.file("other")), std::vector<std::string>{ base(file) });
    EXPECT_EQ(kxtest::readFile(file), "");
}

TEST(RotatTimestampSink, RotateOnOpenRemovesOnlyThisProcessesFiles)
{
    kxtest::TempDir dir;
    const std::string pid = kxtest::pid();
    std::string otherPid = std::to_string(getpid() + 1);
    const std::pair<std::string, bool> files[] = {
        { "umd." + pid + ".1765296000.log", true },
        { "umd." + pid + ".1765296000_3.log", true },
        { "umd." + otherPid + ".1765296000.log", false },
        { "umd.log", false },
        { "umd." + pid + ".176529600.log", false },   // nine digits
        { "umd." + pid + ".1765296000.txt", false },
        { "xumd." + pid + ".1765296000.log", false },
    };
    for (const auto& f : files) {
        kxtest::writeFile(dir.file(f.first), "old\n");
    }
    auto sink = makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 1000, 5, true);
    auto listed = kxtest::listDir(dir.path());
    for (const auto& f : files) {
        bool present = std::find(listed.begin(), listed.end(), f.first) != listed.end();
        EXPECT_EQ(present, !f.second) << f.first;
    }
}

// A successor continues the files of the sink it replaces: the leftovers of an
// earlier process go, the predecessor's files stay, its current file takes the
// next lines, and its files count towards the successor's limit.
TEST(RotatTimestampSink, SuccessorContinuesThePredecessorsFiles)
{
    kxtest::TempDir dir;
    auto first = makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 100, 5);
    write(*first, std::string(59, 'a'));
    const std::string older = first->filename();
    write(*first, std::string(59, 'b'));
    write(*first, std::string(29, 'c'));
    const std::string current = first->filename();
    ASSERT_NE(older, current);
    kxtest::writeFile(dir.file("umd." + kxtest::pid() + ".1765296000.log"), "earlier process\n");

    // Larger files and fewer of them, as a change of settings makes it.
    auto next = first->hand_over([&](rotat_timestamp_sink_mt::file_list previous) {
        auto made = std::make_shared<rotat_timestamp_sink_mt>(
            dir.file("umd.log"), 200, 3, true, spdlog::file_event_handlers{}, std::move(previous));
        made->set_formatter(kxlog::impl::makeFormatter("[next]%v"));
        return made;
    });
    EXPECT_EQ(kxtest::listDir(dir.path()), (std::vector<std::string>{ base(older), base(current) }));

    write(*next, std::string(29, 'd'));
    EXPECT_EQ(next->filename(), current);
    // A thread that still holds the old sink writes through it: the line goes
    // to the successor, which formats and counts it.
    write(*first, "late");
    EXPECT_EQ(first->filename(), current);
    EXPECT_EQ(kxtest::readFile(current),
        std::string(59, 'b') + "\n" + std::string(29, 'c') + "\n[next]" + std::string(29, 'd') + "\n[next]late\n");
    // Two more files make four of the process: the oldest goes.
    for (char c : { 'e', 'f', 'g' }) {
        write(*next, std::string(93, c));
    }
    const auto listed = kxtest::listDir(dir.path());
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_EQ(std::find(listed.begin(), listed.end(), base(older)), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), base(current)), listed.end());
}

TEST(RotatTimestampSink, StemWithPatternCharactersIsMatchedLiterally)
{
    kxtest::TempDir dir;
    const std::string pid = kxtest::pid();
    kxtest::writeFile(dir.file("a+b(c." + pid + ".1765296000.log"), "mine\n");
    kxtest::writeFile(dir.file("aab(c." + pid + ".1765296000.log"), "not mine\n");
    kxtest::writeFile(dir.file("a+b(cx" + pid + ".1765296000.log"), "not mine\n");
    std::shared_ptr<rotat_timestamp_sink_mt> sink;
    ASSERT_NO_THROW(sink = makeSink<rotat_timestamp_sink_mt>(dir.file("a+b(c.log"), 1000, 5, true));
    EXPECT_EQ(kxtest::listDir(dir.path()),
        (std::vector<std::string>{ "a+b(cx" + pid + ".1765296000.log", "aab(c." + pid + ".1765296000.log" }));
}

TEST(RotatTimestampSink, ZeroMaxFilesKeepsOneFile)
{
    kxtest::TempDir dir;
    auto sink = makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 10, 0);
    for (const char* line : { "first line", "second line", "third line" }) {
        write(*sink, line);
    }
    auto listed = kxtest::listDir(dir.path());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(kxtest::readFile(dir.file(listed[0])), "third line\n");
}

TEST(RotatTimestampSink, ConstructorRefusesBadLimits)
{
    kxtest::TempDir dir;
    try {
        makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 0, 5);
        ADD_FAILURE() << "max_size 0 accepted";
    } catch (const spdlog::spdlog_ex& e) {
        EXPECT_STREQ(e.what(), "rotating sink constructor: max_size arg cannot be zero");
    }
    try {
        makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 10, 200001);
        ADD_FAILURE() << "max_files 200001 accepted";
    } catch (const spdlog::spdlog_ex& e) {
        EXPECT_STREQ(e.what(), "rotating sink constructor: max_files arg cannot exceed 200000");
    }
    EXPECT_NO_THROW(makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 10, 200000));
}

// Reaches the lock spdlog keeps to the sink's own classes.
struct SinkLock : spdlog::sinks::base_sink<std::mutex> {
    static std::mutex& of(spdlog::sinks::base_sink<std::mutex>& sink) { return sink.*(&SinkLock::mutex_); }
};

// What a fatal-signal handler gets of the sink: the descriptor of the file
// open in this process only, and a flush that skips a sink whose lock is held
// rather than wait for it.
TEST(RotatTimestampSink, CrashHandleNeverWaitsForTheLock)
{
    kxtest::TempDir dir;
    auto sink = makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 1 << 20, 2);
    kxcommon::CrashLogFile& handle = *sink;
    EXPECT_EQ(handle.descriptor(), -1);
    // The first line of a quiet file is written at once, the next one kept.
    sink->log(spdlog::details::log_msg("t", spdlog::level::err, "first"));
    sink->log(spdlog::details::log_msg("t", spdlog::level::err, "buffered"));
    ASSERT_GE(handle.descriptor(), 0);
    const std::string file = sink->filename();

    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard<std::mutex> lock(SinkLock::of(*sink));
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    handle.flushIfFree();
    EXPECT_EQ(kxtest::readFile(file), "first\n");
    release.set_value();
    holder.join();
    handle.flushIfFree();
    EXPECT_EQ(kxtest::readFile(file), "first\nbuffered\n");

    // A child's inherited file is its parent's until its own first line.
    const pid_t child = kxtest::forkChild();
    if (child == 0) {
        const bool inherited = handle.descriptor() == -1;
        sink->log(spdlog::details::log_msg("t", spdlog::level::err, "child"));
        _exit(inherited && handle.descriptor() >= 0 ? 0 : 1);
    }
    EXPECT_EQ(kxtest::waitChild(child).exitCode, 0);

    // A sink that goes is no longer published.
    kxcommon::CrashLogFile* before = kxcommon::crashLogFile();
    kxcommon::publishCrashLogFile(sink.get());
    sink.reset();
    EXPECT_EQ(kxcommon::crashLogFile(), nullptr);
    kxcommon::publishCrashLogFile(before);
}

// The names a sink would make next are taken: by a process with the same pid
// in another PID namespace, or by this process before the wall clock stepped
// back. The sink writes none of them.
TEST(RotatTimestampSink, TakenNamesAreNeverAppendedTo)
{
    kxtest::TempDir dir;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<std::string> planted;
    for (long long second = now; second < now + 3; ++second) {
        for (const char* count : { "", "_1", "_2" }) {
            planted.push_back("umd." + kxtest::pid() + "." + std::to_string(second) + count + ".log");
            kxtest::writeFile(dir.file(planted.back()), "taken\n");
        }
    }
    auto sink = makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 1000, 5);
    write(*sink, "mine");
    const std::string mine = base(sink->filename());
    EXPECT_EQ(std::find(planted.begin(), planted.end(), mine), planted.end()) << mine;
    EXPECT_EQ(kxtest::readFile(dir.file(mine)), "mine\n");
    for (const auto& name : planted) {
        EXPECT_EQ(kxtest::readFile(dir.file(name)), "taken\n") << name;
    }
}

// A live process with this pid holds its open file locked shared: the
// cleanup of leftovers deletes none of the files of this pid then, for the
// older ones may be that process's too. Once nobody holds one, they go.
TEST(RotatTimestampSink, CleanupSparesFilesWhileOneIsLocked)
{
    kxtest::TempDir dir;
    const std::vector<std::string> leftovers = { "umd." + kxtest::pid() + ".1765296000.log",
        "umd." + kxtest::pid() + ".1765296001.log" };
    for (const auto& name : leftovers) {
        kxtest::writeFile(dir.file(name), "leftover\n");
    }
    const int held = ::open(dir.file(leftovers[1]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_SH), 0);
    makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 1000, 5, true);
    EXPECT_EQ(kxtest::listDir(dir.path()), leftovers);
    ::close(held);
    makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 1000, 5, true);
    EXPECT_TRUE(kxtest::listDir(dir.path()).empty());

    // The sink's own open file is locked: a second cleanup leaves it alone.
    auto sink = makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 1000, 5);
    write(*sink, "live");
    makeSink<rotat_timestamp_sink_mt>(dir.file("umd.log"), 1000, 5, true);
    EXPECT_EQ(kxtest::readFile(sink->filename()), "live\n");
}

// A file size limit makes a write stop inside a line, as a full disk does,
// without a disk to fill: the cut line is taken back, the loss is reported
// once, and once more when writing works again.
TEST(RotatTimestampSink, FailedWriteLeavesWholeLinesAndOneReport)
{
    kxtest::TempDir dir;
    const pid_t child = kxtest::forkChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int err = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, STDERR_FILENO);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{ 1000, RLIM_INFINITY };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto sink = makeSink<rotat_timestamp_sink_mt>(dir.file("logs/umd.log"), 100000, 5);
        char line[64];
        // 48 bytes a line: line 20 crosses 1000 bytes.
        for (int i = 0; i < 30; ++i) {
            std::snprintf(line, sizeof(line), "before %02d %37s", i, "x");
            write(*sink, line);
        }
        limit.rlim_cur = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        for (int i = 0; i < 3; ++i) {
            std::snprintf(line, sizeof(line), "after %02d", i);
            write(*sink, line);
        }
        std::fflush(stderr);
        ::_exit(0);
    }
    auto result = kxtest::waitChild(child);
    ASSERT_EQ(result.exitCode, 0);
    auto files = kxtest::listDir(dir.file("logs"));
    ASSERT_EQ(files.size(), 1u);
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        char line[64];
        std::snprintf(line, sizeof(line), "before %02d %37s\n", i, "x");
        expected += line;
    }
    expected += "after 00\nafter 01\nafter 02\n";
    EXPECT_EQ(kxtest::readFile(dir.file("logs/" + files[0])), expected);
    const std::string file = dir.file("logs/" + files[0]);
    EXPECT_EQ(kxtest::readFile(dir.file("stderr")),
        "[LogService] Writing log file \"" + file + "\" failed: File too large; lines are lost until it works again\n"
        "[LogService] Writing log file \"" + file + "\" works again; 10 lines were lost\n");
}

} // namespace
