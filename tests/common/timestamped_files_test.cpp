#include "common/fork_generation.h"
#include "common/own_file.h"
#include "common/timestamped_files.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using kxcommon::NameSplits;
using kxcommon::TimestampedFiles;

// The fields an owner keeps its family in, as the log sink has them.
struct Owner {
    explicit Owner(std::string path_arg, size_t maxFiles_arg)
        : path(std::move(path_arg))
        , maxFiles(maxFiles_arg)
    {
    }

    TimestampedFiles<uint64_t> family()
    {
        return TimestampedFiles<uint64_t>(files, lastSecond, sameSecondCount, pid, generation, NameSplits::dotted());
    }

    std::string path;
    size_t maxFiles;
    std::deque<std::string> files;
    uint64_t lastSecond = 0;
    uint64_t sameSecondCount = 0;
    std::string pid = kxtest::pid();
    unsigned generation = kxcommon::forkGeneration();
};

std::string base(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// Starts a file as the log sink does, after planting files of someone else
// under the first taken names the family gives. Every name given is kept in
// given.
std::string startFile(Owner& owner, int taken, std::vector<std::string>& given)
{
    const auto stamp = [&] { return owner.family().timestamp(); };
    return owner.family().start(owner.path, owner.maxFiles, stamp, [&](const std::function<std::string()>& next) {
        for (int i = 0; i < taken; ++i) {
            given.push_back(next());
            kxtest::writeFile(given.back(), "taken\n");
        }
        std::string name;
        ::close(kxcommon::createFreeName(
            [&] {
                given.push_back(next());
                return given.back();
            },
            name));
        return name;
    });
}

struct RetentionCase {
    const char* what;
    size_t maxFiles;
    int starts;
    // Names taken by another process when each file is started.
    int takenPerStart;
    size_t kept;
};

// Only the family's own newest files stay; a taken name costs a fresh one and
// the file under it is never counted nor deleted.
TEST(TimestampedFiles, KeepsItsNewestFilesAndNeverTouchesTakenNames)
{
    const RetentionCase cases[] = {
        { "within the limit", 3, 2, 0, 2 },
        { "beyond the limit", 3, 5, 0, 3 },
        { "a limit of 0 keeps the file being written", 0, 3, 0, 1 },
        { "taken names", 2, 4, 2, 2 },
    };
    const std::regex shape("umd\\." + kxtest::pid() + "\\.\\d{10,}(_\\d+)?\\.log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::TempDir dir;
        Owner owner(dir.file("umd.log"), c.maxFiles);
        std::vector<std::string> given;
        std::vector<std::string> mine;
        for (int i = 0; i < c.starts; ++i) {
            mine.push_back(startFile(owner, c.takenPerStart, given));
            EXPECT_EQ(mine.back(), given.back());
        }
        EXPECT_EQ(std::set<std::string>(given.begin(), given.end()).size(), given.size());
        for (const auto& name : given) {
            EXPECT_TRUE(std::regex_match(base(name), shape)) << name;
        }
        const std::deque<std::string> newest(mine.end() - static_cast<long>(c.kept), mine.end());
        EXPECT_EQ(owner.files, newest);
        std::vector<std::string> expected;
        for (const auto& name : given) {
            if (std::find(mine.begin(), mine.end(), name) == mine.end()
                || std::find(newest.begin(), newest.end(), name) != newest.end()) {
                expected.push_back(base(name));
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kxtest::listDir(dir.path()), expected);
    }
}

struct RoomCase {
    const char* what;
    int files;
    // Which of them, oldest first, is being written.
    int current;
    bool dropped;
};

// On a full disk the family gives up its oldest file, never the one being
// written nor its last.
TEST(TimestampedFiles, FullDiskDropsAnOlderFileOnly)
{
    const RoomCase cases[] = {
        { "a single file", 1, 0, false },
        { "the oldest is being written", 3, 0, false },
        { "the newest is being written", 3, 2, true },
        { "a middle one is being written", 3, 1, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::TempDir dir;
        Owner owner(dir.file("umd.log"), 5);
        std::vector<std::string> given;
        std::deque<std::string> made;
        for (int i = 0; i < c.files; ++i) {
            made.push_back(startFile(owner, 0, given));
        }
        EXPECT_EQ(owner.family().dropOldest(made[static_cast<size_t>(c.current)]), c.dropped);
        if (c.dropped) {
            EXPECT_NE(::access(made.front().c_str(), F_OK), 0);
            made.pop_front();
        }
        EXPECT_EQ(owner.files, made);
        EXPECT_EQ(kxtest::listDir(dir.path()).size(), made.size());
    }
}

} // namespace
