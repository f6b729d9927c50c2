/*
 * Tests fileHelper, which builds a file name from a base name, a directory and optional suffixes
 * for the process id, the local time and a same-second index, then creates the directory and opens
 * the file on the first write made while recording is on. The expected names use the local time,
 * so each test builds its helpers within one wall-clock second. The tests cover switching
 * recording by call and by environment variable, truncating versus appending, the order of the
 * open and close handlers, and directories that cannot be made. They also cover links planted at
 * future names and a forked child writing through the parent's helper.
 */
#include <kxdiag/snapper.h>

#include "fork_child.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <spdlog/common.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using kxsnapper::fileHelper;
using kxsnapper::FileHelperEventHandlers;
using kxtest::pid;

// Formats stamp in local time the way the expected names carry the time suffix; localtime_r fills
// a local struct instead of shared static storage.
std::string localTime(std::time_t stamp)
{
    std::tm local{};
    localtime_r(&stamp, &local);
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%d_%H_%M_%S", &local);
    return text;
}

// Runs make until it finished within one second, so names holding the time are predictable.
template <typename Make>
std::time_t withinOneSecond(Make&& make)
{
    // If the clock moved on during make, the names could hold either second, so make runs again;
    // the second returned is the one every name built in the last run must carry.
    for (;;) {
        std::time_t before = std::time(nullptr);
        make();
        if (std::time(nullptr) == before) {
            return before;
        }
    }
}

// Defaults are recording on, no truncation and no index, with empty handlers, so each test spells
// out only the flags it checks.
std::unique_ptr<fileHelper> helper(const std::string& name, const std::string& dir, bool addPid, bool addTime,
    bool truncate = false, bool recording = true, bool addIndex = false)
{
    return std::make_unique<fileHelper>(
        name, dir, addPid, addTime, truncate, recording, addIndex, FileHelperEventHandlers{});
}

TEST(FileHelper, SuffixesAddPidTimeAndSameSecondIndex)
{
    kxtest::TempDir tmp;
    const std::string dir = tmp.path() + "/a/";
    std::string first;
    std::string second;
    std::string third;
    // All three helpers are built in the same second: the first name gets no index and the next
    // two get .1 and .2, placed before the extension, as hang.<pid>.<time>.log,
    // hang.<pid>.<time>.1.log and hang.<pid>.<time>.2.log.
    std::time_t stamp = withinOneSecond([&] {
        first = helper("hang.log", dir, true, true, false, true, true)->filename();
        second = helper("hang.log", dir, true, true, false, true, true)->filename();
        third = helper("hang.log", dir, true, true, false, true, true)->filename();
    });
    const std::string stem = dir + "hang." + pid() + "." + localTime(stamp);
    EXPECT_EQ(first, stem + ".log");
    EXPECT_EQ(second, stem + ".1.log");
    EXPECT_EQ(third, stem + ".2.log");

    // Without the index flag the same second gives the same name.
    std::string plain;
    stamp = withinOneSecond([&] { plain = helper("hang.log", dir, true, true)->filename(); });
    EXPECT_EQ(plain, dir + "hang." + pid() + "." + localTime(stamp) + ".log");

    struct Case {
        std::string dir;
        std::string name;
        bool pid;
        bool index;
        std::string expected;
    };
    // Suffixes go in before the last dot unless that dot leads the name. So trace and .hidden get
    // .<pid> at the end, and .hidden.txt splits before .txt. A dot in the directory is not
    // counted, and dot. keeps its empty extension, so two dots precede the pid. The index flag
    // without the time suffix adds nothing.
    const std::vector<Case> cases{
        { dir, "hang.log", true, false, dir + "hang." + pid() + ".log" },
        { dir, "hang.log", false, true, dir + "hang.log" },
        { dir, "trace", true, false, dir + "trace." + pid() },
        { dir, ".hidden", true, false, dir + ".hidden." + pid() },
        { dir, ".hidden.txt", true, false, dir + ".hidden." + pid() + ".txt" },
        { tmp.path() + "/d.x/", "trace", true, false, tmp.path() + "/d.x/trace." + pid() },
        { dir, "dot.", true, false, dir + "dot.." + pid() },
    };
    for (const auto& c : cases) {
        auto file = std::make_unique<fileHelper>(c.name, c.dir, c.pid, false, false, true, c.index,
            FileHelperEventHandlers{});
        EXPECT_EQ(file->filename(), c.expected) << c.name;
    }
}

TEST(FileHelper, FileIndexRegistryStartsOverInANewSecond)
{
    // addFileIndex counts, per second and per name, how often that name was already taken: a
    // repeats 0, 1, 2 while b counts apart, and at second 101 both start over at 0.
    EXPECT_EQ(fileHelper::addFileIndex(100, "a"), 0);
    EXPECT_EQ(fileHelper::addFileIndex(100, "a"), 1);
    EXPECT_EQ(fileHelper::addFileIndex(100, "b"), 0);
    EXPECT_EQ(fileHelper::addFileIndex(100, "a"), 2);
    EXPECT_EQ(fileHelper::addFileIndex(101, "b"), 0);
    EXPECT_EQ(fileHelper::addFileIndex(101, "a"), 0);
    EXPECT_EQ(fileHelper::addFileIndex(101, "b"), 1);
}

TEST(FileHelper, RecordingOffCreatesNothingUntilSwitchedOn)
{
    kxtest::TempDir tmp;
    const std::string dir = tmp.path() + "/out/";
    std::unique_ptr<fileHelper> file;
    std::time_t stamp = 0;
    // With recording off, filename stays empty, writes are dropped and not even the directory
    // appears. setRecored(true) names the file in the second it runs, so the loop repeats until
    // the stamp taken just before it is still current afterwards.
    do {
        file = helper("probe.log", dir, true, true, false, false);
        EXPECT_EQ(file->filename(), "");
        file->write("dropped\n");
        EXPECT_EQ(file->size(), 0u);
        EXPECT_TRUE(kxtest::listDir(dir).empty());
        stamp = std::time(nullptr);
        file->setRecored(true);
    } while (std::time(nullptr) != stamp);
    EXPECT_EQ(file->filename(), dir + "probe." + pid() + "." + localTime(stamp) + ".log");
    file->write("kept\n");
    file->setRecored(false);
    file->write("dropped again\n");
    file->setRecored(true);
    file->write("kept too");
    file->flush();
    // 13 bytes: "kept\n" is 5 and "kept too" is 8; the write made while recording was off never
    // reaches the file.
    EXPECT_EQ(file->size(), 13u);
    EXPECT_EQ(kxtest::readFile(file->filename()), "kept\nkept too");
    EXPECT_EQ(kxtest::listDir(dir).size(), 1u);
}

TEST(FileHelper, TruncateReplacesAndAppendKeepsExistingContent)
{
    kxtest::TempDir tmp;
    const std::string dir = tmp.path() + "/";
    kxtest::writeFile(dir + "t.log", "old\n");
    kxtest::writeFile(dir + "a.log", "old\n");
    {
        // The truncating helper empties the existing file, so its size is 0 before any write,
        // while the appending one writes after the old line. Leaving the scope destroys both, so
        // their data is on disk before the reads.
        auto truncated = helper("t.log", dir, false, false, true);
        auto appended = helper("a.log", dir, false, false, false);
        EXPECT_EQ(truncated->size(), 0u);
        truncated->write("new\n");
        appended->write("new\n");
    }
    EXPECT_EQ(kxtest::readFile(dir + "t.log"), "new\n");
    EXPECT_EQ(kxtest::readFile(dir + "a.log"), "old\nnew\n");
}

TEST(FileHelper, EnvironmentSwitchesRecording)
{
    kxtest::TempDir tmp;
    const std::string dir = tmp.path() + "/";
    auto file = helper("env.log", dir, false, false, false, false);
    file->loadEnv();  // no variable named yet
    file->setEnv("KXDIAG_TEST_RECORD");

    struct Step {
        const char* value;  // nullptr: unset
        const char* written;
    };
    const std::vector<Step> steps{
        { "ENABLE", "1" }, { "maybe", "2" }, { "Disable", "3" }, { nullptr, "4" }, { "enable", "5" },
    };
    for (const auto& step : steps) {
        if (step.value) {
            setenv("KXDIAG_TEST_RECORD", step.value, 1);
        } else {
            unsetenv("KXDIAG_TEST_RECORD");
        }
        file->loadEnv();
        file->write(step.written);
    }
    file->flush();
    EXPECT_EQ(kxtest::readFile(dir + "env.log"), "125");
}

TEST(FileHelper, EventHandlersRunAroundOpenAndClose)
{
    kxtest::TempDir tmp;
    const std::string dir = tmp.path() + "/";
    std::vector<std::string> events;
    FileHelperEventHandlers handlers;
    handlers.beforeOpen = [&](const std::string& name) { events.push_back("beforeOpen " + name); };
    handlers.afterOpen = [&](const std::string& name, std::FILE* f) {
        events.push_back("afterOpen " + name);
        std::fputs("head\n", f);
    };
    handlers.beforeClose = [&](const std::string& name, std::FILE* f) {
        events.push_back("beforeClose " + name);
        std::fputs("tail\n", f);
    };
    handlers.afterClose = [&](const std::string& name) { events.push_back("afterClose " + name); };
    {
        fileHelper file("h.log", dir, false, false, false, true, false, handlers);
        // Construction runs no handler. The first write runs beforeOpen, opens the file, then
        // afterOpen with the open FILE, which here writes a header. Destruction runs beforeClose
        // while the FILE is still writable, closes it, then runs afterClose. Every handler
        // receives the full path.
        EXPECT_TRUE(events.empty());
        file.write("body\n");
        file.write("more\n");
    }
    const std::string path = dir + "h.log";
    EXPECT_EQ(events, (std::vector<std::string>{ "beforeOpen " + path, "afterOpen " + path, "beforeClose " + path,
                          "afterClose " + path }));
    EXPECT_EQ(kxtest::readFile(path), "head\nbody\nmore\ntail\n");
}

TEST(FileHelper, UncreatableDirectorySwitchesRecordingOffForGood)
{
    kxtest::TempDir tmp;
    kxtest::writeFile(tmp.file("plain"), "x");
    // plain is a regular file, so plain/sub/ cannot be made. Construction prints one stderr line,
    // and recording stays off even after setRecored(true): no name and no data.
    const std::string dir = tmp.path() + "/plain/sub/";
    testing::internal::CaptureStderr();
    auto file = helper("x.log", dir, true, false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[FileService] Snapshot is disabled due to failure on creating directory \"" + dir + "\" \n");
    file->setRecored(true);
    file->write("lost\n");
    EXPECT_EQ(file->filename(), "");
    EXPECT_EQ(file->size(), 0u);
}

TEST(FileHelper, MissingParentsAreCreated)
{
    kxtest::TempDir tmp;
    // All three missing levels a/b/c are made before the file is opened.
    const std::string dir = tmp.path() + "/a/b/c/";
    auto file = helper("x.log", dir, false, false);
    file->write("deep\n");
    file->flush();
    EXPECT_EQ(kxtest::readFile(dir + "x.log"), "deep\n");
}

TEST(FileHelper, InitNamesTheFileInTheLogDirectory)
{
    // init puts the file in the directory kxlog reports. With these flags the only suffix is the
    // pid, so the name is fixed.
    auto file = kxsnapper::init("probe.log", true, false, false);
    ASSERT_TRUE(file);
    const std::string dir = kxlog::api::getKxlogPath();
    EXPECT_EQ(file->filename(), dir + "probe." + pid() + ".log");
    file->write("x");
    file->flush();
    EXPECT_EQ(kxtest::readFile(file->filename()), "x");
}

} // namespace

namespace {

// Links at the names a suffixed file would take over the next seconds: with
// the same-second index the file moves on to the next free index; without it
// the write fails as an unopenable file does. Nothing is written through a link.
TEST(FileHelper, PlantedLinksAreNeverWrittenThrough)
{
    kxtest::TempDir tmp;
    const std::string victim = tmp.file("victim.txt");
    kxtest::writeFile(victim, "untouched\n");
    const std::string dir = tmp.path() + "/out/";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::time_t start = std::time(nullptr);
    // Links to the victim sit at the plain and .1 names for every second from one before start to
    // five after, covering whichever second the helpers are built in.
    for (std::time_t second = start - 1; second <= start + 5; ++second) {
        const std::string stem = dir + "planted." + pid() + "." + localTime(second);
        ASSERT_EQ(symlink(victim.c_str(), (stem + ".log").c_str()), 0);
        ASSERT_EQ(symlink(victim.c_str(), (stem + ".1.log").c_str()), 0);
    }

    auto indexed = helper("planted.log", dir, true, true, false, true, true);
    indexed->write("indexed\n");
    indexed->flush();
    const std::string name = indexed->filename();
    // The indexed helper skips both planted names and lands on .2.
    EXPECT_EQ(name.substr(name.size() - 6), ".2.log") << name;
    EXPECT_EQ(kxtest::readFile(name), "indexed\n");

    auto plain = helper("planted.log", dir, true, true);
    // The plain helper has only the one name, which is a link, so its write throws spdlog_ex and
    // the victim keeps its text.
    EXPECT_THROW(plain->write("plain\n"), spdlog::spdlog_ex);
    EXPECT_EQ(kxtest::readFile(victim), "untouched\n");
}

// A file opened and written by the parent before fork, written by the child
// after it. Named with the process id, the child's lines go to a file named
// with the child's; named without it, both processes append to the one file.
// Either way every line is there exactly once, and no closing handler of the
// parent's file runs in the child.
TEST(FileHelper, ChildOfForkWritesItsLinesOnce)
{
    for (const bool addPid : { true, false }) {
        SCOPED_TRACE(addPid ? "pid in the name" : "plain name");
        kxtest::TempDir tmp;
        const std::string dir = tmp.path() + "/";
        const std::string closedMark = tmp.file("closed");
        FileHelperEventHandlers handlers;
        handlers.afterClose = [closedMark](const std::string& name) {
            kxtest::writeFile(closedMark + "." + pid(), name);
        };
        auto file = std::make_unique<fileHelper>("f.log", dir, addPid, false, false, true, false, handlers);
        file->write("parent before\n");
        // The child returns 0 only if the name read after its write matches its expected name: its
        // own pid with the suffix, or the plain name without it. Any other result, a hang or an
        // exception, fails the checks below. file.reset in the child runs the destructor there, so
        // afterClose leaves a mark named with the child's pid.
        const auto child = kxtest::runChild([&] {
            file->write("child\n");
            const std::string name = file->filename();
            file.reset();
            return name == (addPid ? dir + "f." + pid() + ".log" : dir + "f.log") ? 0 : 3;
        });
        ASSERT_FALSE(child.hung);
        EXPECT_EQ(child.exitCode, 0);
        file->write("parent after\n");
        file.reset();

        const std::string childPid = std::to_string(child.pid);
        if (addPid) {
            EXPECT_EQ(kxtest::readFile(dir + "f." + pid() + ".log"), "parent before\nparent after\n");
            EXPECT_EQ(kxtest::readFile(dir + "f." + childPid + ".log"), "child\n");
            // The child closed only its own file.
            EXPECT_EQ(kxtest::readFile(closedMark + "." + childPid), dir + "f." + childPid + ".log");
        } else {
            // The parent waits for the child before writing again, so the shared file holds the
            // lines in that order.
            EXPECT_EQ(kxtest::readFile(dir + "f.log"), "parent before\nchild\nparent after\n");
        }
    }
}

} // namespace
