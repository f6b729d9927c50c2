/*
 * Tests of the rotating file writer: each family writes into files named from a base name, the
 * process id, the start second and, for files started in the same second, a counter, and moves to
 * a new file once the size limit is passed, deleting the oldest files beyond its count. Several
 * tests retry until their writes all fall within one clock second, because only then are the
 * expected names known. Recording is switched by the constructor, by an environment variable read
 * on loadEnv, and by setRecored, and a directory that cannot be made keeps it off. Flushing after
 * each write is chosen by SNAPPER_FILE_FLUSH_MODE. The last tests plant symbolic links at the
 * coming names and fork a child that keeps writing the parent's family.
 */
#include <kxdiag/snapper.h>

#include "fork_child.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using kxsnapper::SnapperFileHelper;
using kxtest::pid;

// Seconds since the epoch, the same count the file names carry, so a test can predict a name and
// see whether the clock moved during its writes.
int64_t nowSecond()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The pid pattern is put before the last extension of the file name only: a dot in a directory
// ("/var/a.b/trace") or the leading dot of a hidden name counts as no extension, and the pattern
// is then appended.
TEST(SnapperFileHelper, PatternsAndSplits)
{
    struct Case {
        std::string path;
        int pid;
        std::string expected;
    };
    const std::vector<Case> cases{
        { "dir/CpuHotSpot.log", 1234, "dir/CpuHotSpot.1234.*.log" },
        { "CpuHotSpot.log", 7, "CpuHotSpot.7.*.log" },
        { "/var/x/trace", 7, "/var/x/trace.7.*" },
        { "/var/a.b/trace", 7, "/var/a.b/trace.7.*" },
        { "/var/x/.hidden", 7, "/var/x/.hidden.7.*" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SnapperFileHelper::getReg(c.path, c.pid), c.expected) << c.path;
    }
    EXPECT_EQ(SnapperFileHelper::getSplit(), (std::vector<std::string>{ "_", ".", "." }));
}

TEST(SnapperFileHelper, FilesStartedInOneSecondGetCounters)
{
    // With a 1 KiB limit each 600-byte write after the first no longer fits, so three files start;
    // if the second changed meanwhile the names cannot be predicted and the round is repeated.
    for (int attempt = 0; attempt < 10; ++attempt) {
        kxtest::TempDir tmp;
        const std::string dir = tmp.path() + "/";
        int64_t before = nowSecond();
        {
            SnapperFileHelper family("CpuHotSpot.log", dir, 1, 10, true);
            for (int i = 0; i < 3; ++i) {
                family.write(std::string(600, 'a' + i));
            }
        }
        if (nowSecond() != before) {
            continue;
        }
        // The first file of a second has no counter and the next ones get _1 and _2.
        const std::string stem = "CpuHotSpot." + pid() + "." + std::to_string(before);
        EXPECT_EQ(kxtest::listDir(tmp.path()),
            (std::vector<std::string>{ stem + ".log", stem + "_1.log", stem + "_2.log" }));
        EXPECT_EQ(kxtest::readFile(dir + stem + "_1.log"), std::string(600, 'b'));
        return;
    }
    FAIL() << "never wrote three files within one second";
}

// The separators are strings of the class, shared by every family: the names
// of new files follow them.
TEST(SnapperFileHelper, SeparatorsAreSharedStringMembers)
{
    // These checks make sure the separators are plain std::string statics, so writing through the
    // pointers below changes the names of every family made afterwards.
    static_assert(std::is_same_v<decltype(SnapperFileHelper::pidSplit_), std::string>);
    static_assert(std::is_same_v<decltype(SnapperFileHelper::timeStampSplit_), std::string>);
    static_assert(std::is_same_v<decltype(SnapperFileHelper::sameTimeFlagSplit_), std::string>);
    struct Case {
        const char* name;
        std::string* member;
        const char* initial;
        const char* replacement;
    };
    const Case cases[] = {
        { "pidSplit_", &SnapperFileHelper::pidSplit_, ".", "-" },
        { "timeStampSplit_", &SnapperFileHelper::timeStampSplit_, ".", "@" },
        { "sameTimeFlagSplit_", &SnapperFileHelper::sameTimeFlagSplit_, "_", "+" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes one separator from its starting value, checks the pattern, the split
        // list and two same-second file names, then restores it, so the next case starts from the
        // defaults.
        EXPECT_EQ(*c.member, c.initial);
        *c.member = c.replacement;
        const std::string pidSplit = SnapperFileHelper::pidSplit_;
        const std::string timeSplit = SnapperFileHelper::timeStampSplit_;
        const std::string sameSplit = SnapperFileHelper::sameTimeFlagSplit_;
        EXPECT_EQ(SnapperFileHelper::getReg("d/CpuHotSpot.log", 7),
            "d/CpuHotSpot" + pidSplit + "7" + timeSplit + "*.log");
        // getSplit lists the same-time separator first, then the timestamp one, then the pid one.
        EXPECT_EQ(SnapperFileHelper::getSplit(), (std::vector<std::string>{ sameSplit, timeSplit, pidSplit }));
        bool sameSecond = false;
        for (int attempt = 0; attempt < 10 && !sameSecond; ++attempt) {
            kxtest::TempDir tmp;
            const int64_t before = nowSecond();
            {
                SnapperFileHelper family("CpuHotSpot.log", tmp.path() + "/", 1, 10, true);
                family.write(std::string(600, 'a'));
                family.write(std::string(600, 'b'));
            }
            sameSecond = nowSecond() == before;
            if (sameSecond) {
                const std::string stem = "CpuHotSpot" + pidSplit + pid() + timeSplit + std::to_string(before);
                // Sorted because the expected list must match listDir's order.
                std::vector<std::string> expected{ stem + ".log", stem + sameSplit + "1.log" };
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(kxtest::listDir(tmp.path()), expected);
            }
        }
        // Failing here still lets the separator be restored, as only non-fatal checks come before
        // it.
        EXPECT_TRUE(sameSecond) << "never wrote two files within one second";
        *c.member = c.initial;
    }
}

// Names sort in the order files were started as long as the second has as many digits.
std::vector<std::string> contents(const std::string& dir)
{
    // Texts in listDir's order, which for these names is the order the files were started.
    std::vector<std::string> texts;
    for (const auto& name : kxtest::listDir(dir)) {
        texts.push_back(kxtest::readFile(dir + "/" + name));
    }
    return texts;
}

TEST(SnapperFileHelper, RotatesBySizeAndKeepsTheNewestFiles)
{
    kxtest::TempDir tmp;
    {
        SnapperFileHelper family("r.log", tmp.path() + "/", 1, 2, true);
        family.write(std::string(600, 'a'));
        family.write(std::string(424, 'b'));  // exactly 1024 bytes: still fits
        EXPECT_EQ(kxtest::listDir(tmp.path()).size(), 1u);
        // 'c' does not fit the full 1024-byte file, so a second file starts; 'd' starts a third
        // and, with a count of 2, the file holding 'a' and 'b' is deleted.
        family.write(std::string(600, 'c'));
        family.write(std::string(600, 'd'));
    }
    EXPECT_EQ(contents(tmp.path()), (std::vector<std::string>{ std::string(600, 'c'), std::string(600, 'd') }));

    kxtest::TempDir single;
    {
        // A count of 0 still keeps the newest file: each 700-byte write starts a new file and only
        // 'z' remains.
        SnapperFileHelper family("r.log", single.path() + "/", 1, 0, true);
        for (char c : std::string("xyz")) {
            family.write(std::string(700, c));
        }
    }
    EXPECT_EQ(contents(single.path()), (std::vector<std::string>{ std::string(700, 'z') }));
}

TEST(SnapperFileHelper, OverLongTextGoesWholeIntoAnEmptyFile)
{
    kxtest::TempDir tmp;
    {
        SnapperFileHelper family("big.log", tmp.path() + "/", 1, 5, true);
        // A text longer than the limit is not split: it fills the empty first file whole, and the
        // next write starts a new file.
        family.write(std::string(3000, 'x'));
        EXPECT_EQ(kxtest::listDir(tmp.path()).size(), 1u);
        family.write("next");
    }
    EXPECT_EQ(contents(tmp.path()), (std::vector<std::string>{ std::string(3000, 'x'), "next" }));
}

TEST(SnapperFileHelper, RawWritesKeepEveryByteAndIgnoreNull)
{
    kxtest::TempDir tmp;
    {
        SnapperFileHelper family("raw.log", tmp.path() + "/", 4, 2, true);
        // A null pointer with a length writes nothing; the explicit length in the next write keeps
        // the embedded NUL byte.
        family.write(nullptr, 10);
        const char bytes[] = { 'a', '\0', 'b', '\n' };
        family.write(bytes, sizeof(bytes));
    }
    EXPECT_EQ(contents(tmp.path()), (std::vector<std::string>{ std::string("a\0b\n", 4) }));
}

TEST(SnapperFileHelper, RecordingSwitches)
{
    kxtest::TempDir tmp;
    const std::string dir = tmp.path() + "/out/";
    // Made with recording off: writes are dropped and flushing creates no file in the directory.
    SnapperFileHelper family("s.log", dir, 4, 2, false);
    EXPECT_FALSE(family.getRecored());
    family.write("dropped");
    family.flush();
    EXPECT_TRUE(kxtest::listDir(dir).empty());
    EXPECT_EQ(SnapperFileHelper::getReg(dir + "s.log", 1), dir + "s.1.*.log");

    family.setEnv("KXDIAG_TEST_SNAPPER_RECORD");
    setenv("KXDIAG_TEST_SNAPPER_RECORD", "EnAbLe", 1);
    // The value is matched without regard to case, so "EnAbLe" turns recording on.
    family.loadEnv();
    EXPECT_TRUE(family.getRecored());
    family.write("kept");
    setenv("KXDIAG_TEST_SNAPPER_RECORD", "off", 1);
    // loadEnv with "off" leaves recording on; only setRecored turns it off again.
    family.loadEnv();
    EXPECT_TRUE(family.getRecored());
    family.setRecored(false);
    family.write("dropped");
    family.flush();
    EXPECT_EQ(contents(dir), (std::vector<std::string>{ "kept" }));

    kxtest::TempDir blocked;
    kxtest::writeFile(blocked.file("plain"), "x");
    // The directory lies under a regular file and cannot be made, so recording stays off even
    // after setRecored(true), and the write is lost without failing.
    SnapperFileHelper nowhere("s.log", blocked.path() + "/plain/sub/", 4, 2, true);
    EXPECT_FALSE(nowhere.getRecored());
    nowhere.setRecored(true);
    EXPECT_FALSE(nowhere.getRecored());
    nowhere.write("lost");
}

TEST(SnapperFileHelper, FlushModeFromEnvironment)
{
    struct Case {
        const char* value;  // nullptr: unset
        bool flushes;
    };
    // Only the number one turns flushing on: leading zeros are accepted, but a space, a trailing
    // character, other digits, an out-of-range number, an empty value or no variable leave it off.
    const std::vector<Case> cases{
        { "1", true }, { "01", true }, { "0001", true }, { "2", false }, { "1x", false }, { "", false },
        { " 1", false }, { "0", false }, { "99999999999999999999", false }, { nullptr, false },
    };
    for (const auto& c : cases) {
        if (c.value) {
            setenv("SNAPPER_FILE_FLUSH_MODE", c.value, 1);
        } else {
            unsetenv("SNAPPER_FILE_FLUSH_MODE");
        }
        kxtest::TempDir tmp;
        SnapperFileHelper family("f.log", tmp.path() + "/", 4, 2, true);
        family.write("line\n");
        // Without a flush the short line still sits in the stream's buffer.
        auto texts = contents(tmp.path());
        // The file exists right after the first write even when its text is still buffered.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], c.flushes ? "line\n" : "") << (c.value ? c.value : "unset");
        family.flush();
        EXPECT_EQ(contents(tmp.path())[0], "line\n");
    }
    unsetenv("SNAPPER_FILE_FLUSH_MODE");
}

TEST(SnapperFileHelper, DefaultConstructorKeepsThreeFilesOf1000KiB)
{
    kxtest::TempDir tmp;
    {
        SnapperFileHelper family("d.log", tmp.path() + "/", false);
        EXPECT_TRUE(family.getRecored());
        // The default family has a 1024000-byte limit and keeps three files: eight half-blocks
        // fill four files, "y" starts a fifth, and the two oldest are deleted, leaving two full
        // files and then "y".
        const std::string block(1024000 / 2, 'x');
        for (int i = 0; i < 8; ++i) {
            family.write(block);  // two blocks fill one file exactly
        }
        family.write("y");
    }
    auto texts = contents(tmp.path());
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[2], "y");
    EXPECT_EQ(texts[0].size(), 1024000u);
}

} // namespace

namespace {

// Links at the names a tool file of this process would take over the next
// seconds, the first same-second follow-up included, one of them dangling:
// the file goes to the next free name and nothing is written through a link.
TEST(SnapperFileHelper, PlantedLinksAreSkippedForTheNextFreeName)
{
    kxtest::TempDir tmp;
    const std::string victim = tmp.file("victim.txt");
    kxtest::writeFile(victim, "untouched\n");
    const std::string dir = tmp.path() + "/out/";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const int64_t start = nowSecond();
    // For every second from one before the start to five after, the plain name points at the
    // victim and the _1 name is a dangling link, so the writer must go on to _2.
    for (int64_t second = start - 1; second <= start + 5; ++second) {
        const std::string stem = dir + "Trace." + pid() + "." + std::to_string(second);
        ASSERT_EQ(symlink(victim.c_str(), (stem + ".log").c_str()), 0);
        ASSERT_EQ(symlink(tmp.file("nowhere").c_str(), (stem + "_1.log").c_str()), 0);
    }
    {
        SnapperFileHelper family("Trace.log", dir, 1, 2, true);
        family.write("one line\n");
    }
    EXPECT_EQ(kxtest::readFile(victim), "untouched\n");
    // The dangling link's target must not be created: opening a linked name would have made it.
    EXPECT_NE(access(tmp.file("nowhere").c_str(), F_OK), 0);
    std::vector<std::string> regular;
    for (const std::string& name : kxtest::listDir(dir)) {
        struct stat st;
        if (lstat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            regular.push_back(name);
            EXPECT_EQ(kxtest::readFile(dir + name), "one line\n");
            EXPECT_EQ(name.substr(name.size() - 6), "_2.log") << name;
        }
    }
    EXPECT_EQ(regular.size(), 1u);
}

// A family written by the parent before fork (its last file still buffered)
// and by the child after it: the child writes a family of its own, named with
// its pid, whose retention deletes only its own files; the parent's files hold
// every parent record exactly once and nothing of the child; a JSON file of
// the parent gets no tail from the child.
TEST(SnapperFileHelper, ChildOfForkWritesAFamilyOfItsOwn)
{
    for (const bool json : { false, true }) {
        SCOPED_TRACE(json ? "json" : "plain");
        kxtest::TempDir tmp;
        const std::string dir = tmp.path() + "/";
        std::unique_ptr<SnapperFileHelper> family;
        if (json) {
            // The JSON variant is checked too: its files are wrapped as a list and must each be
            // closed exactly once.
            family = std::make_unique<kxsnapper::JsonFileHelper>("Fork.log", dir, 1, 2, true);
        } else {
            family = std::make_unique<SnapperFileHelper>("Fork.log", dir, 1, 2, true);
        }
        // Two to a 1 KiB file.
        const auto record = [](const std::string& who, int i) {
            // About 411 bytes, so two records share a 1 KiB file and a third starts a new one.
            return "<" + who + std::to_string(i) + ">" + std::string(400, 'x') + "\n";
        };
        for (int i = 0; i < 3; ++i) {
            family->write(record("parent", i));
        }
        // The child inherits the family with the parent's record 2 still buffered; its writes must
        // go to files named with its own pid, and reset in the child closes only those.
        const auto child = kxtest::runChild([&] {
            for (int i = 0; i < 5; ++i) {
                family->write(record("child", i));
            }
            family.reset();
            return 0;
        });
        ASSERT_FALSE(child.hung);
        ASSERT_EQ(child.exitCode, 0);
        // Written after the child ended, record 3 joins record 2 in the parent's second file, so
        // the parent keeps two files and deletes none.
        family->write(record("parent", 3));
        family.reset();

        const std::string parentPrefix = "Fork." + pid() + ".";
        const std::string childPrefix = "Fork." + std::to_string(child.pid) + ".";
        std::string parentText;
        std::string childText;
        size_t parentFiles = 0;
        size_t childFiles = 0;
        for (const std::string& name : kxtest::listDir(tmp.path())) {
            const std::string text = kxtest::readFile(dir + name);
            if (name.rfind(parentPrefix, 0) == 0) {
                ++parentFiles;
                parentText += text;
            } else if (name.rfind(childPrefix, 0) == 0) {
                ++childFiles;
                childText += text;
            } else {
                ADD_FAILURE() << "unexpected file " << name;
            }
            if (json) {
                // Each JSON file opens with "[\n", holds one closing "]\n" and ends with an empty
                // object before it, so the child wrote no extra tail into a parent file.
                EXPECT_EQ(text.substr(0, 2), "[\n") << name;
                EXPECT_EQ(kxtest::countOf(text, "]\n"), 1u) << name;
                EXPECT_EQ(text.substr(text.size() - 5), "{}\n]\n") << name;
            }
        }
        EXPECT_EQ(parentFiles, 2u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(kxtest::countOf(parentText, "<parent" + std::to_string(i) + ">"), 1u) << i;
        }
        EXPECT_EQ(kxtest::countOf(parentText, "<child"), 0u);
        // Three files started, the oldest deleted.
        EXPECT_EQ(childFiles, 2u);
        // The child's five records filled files of 0-1, 2-3 and 4; with a count of 2 the first was
        // deleted, so only records 2 to 4 remain.
        for (int i = 2; i < 5; ++i) {
            EXPECT_EQ(kxtest::countOf(childText, "<child" + std::to_string(i) + ">"), 1u) << i;
        }
        EXPECT_EQ(kxtest::countOf(childText, "<parent"), 0u);
    }
}

} // namespace
