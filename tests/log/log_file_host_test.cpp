// The log file as hosts meet it at the edges: threads still logging while the
// process exits, a full disk, processes of one pid in separate PID
// namespaces sharing a directory, a process killed while it logs slowly.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kxtest::ProcessResult;

const char* const unshareProgram = "/usr/bin/unshare";

// A line of the log file: time, logger, level, message; the lines of logger D
// say "<tag> <number>".
const std::regex lineShape(R"(\[\d\d:\d\d:\d\d\.\d{3}\]\[(\w+)\]\[[A-Z]\](.*))");
const std::regex testMessage(R"(([a-zA-Z]+) (\d+))");
const std::regex timePrefix(R"(\[\d\d:\d\d:\d\d\.\d{3}\])");

struct LogLine {
    std::string tag;
    int number;
};

// The test lines of every file in dir, in file order; a line of another shape
// (torn, or two glued together) fails the test.
std::map<std::string, std::vector<LogLine>> readLogFiles(const std::string& dir)
{
    std::map<std::string, std::vector<LogLine>> files;
    for (const auto& name : kxtest::listDir(dir)) {
        auto& lines = files[name];
        const std::string text = kxtest::readFile(dir + "/" + name);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << name << " ends inside a line";
        for (const auto& line : kxtest::splitLines(text)) {
            std::smatch match;
            std::smatch message;
            const bool whole = std::regex_match(line, match, lineShape);
            const std::string rest = whole ? match[2].str() : std::string();
            if (whole && match[1].str() != "D" && !std::regex_search(rest, timePrefix)) {
                continue;
            }
            if (!whole || !std::regex_match(rest, message, testMessage)) {
                ADD_FAILURE() << "torn or glued line in " << name << ": " << line;
                continue;
            }
            lines.push_back({ message[1].str(), std::stoi(message[2].str()) });
        }
    }
    return files;
}

class LogFileHostTest : public testing::Test {
protected:
    std::map<std::string, std::string> env(const std::string& logIni)
    {
        kxtest::writeFile(etc.file("log.ini"), logIni);
        auto result = kxtest::baseEnv(home.path(), etc.path());
        result["QVLOG_CONSOLE"] = "off";
        return result;
    }

    std::string logIni(const std::string& dir, int fileSizeKiB, int rotate, const std::string& level = "err")
    {
        return "[global]\nlog_dir = " + dir + "\nfile_size = " + std::to_string(fileSizeKiB)
            + "\nrotate = " + std::to_string(rotate) + "\n[module]\ndefault = " + level + "\n";
    }

    bool unshareWorks(const std::vector<std::string>& args)
    {
        struct stat st;
        if (::stat(unshareProgram, &st) != 0) {
            return false;
        }
        return kxtest::runProcess(unshareProgram, args, kxtest::baseEnv(home.path()), work.path(), 10).exitCode
            == 0;
    }

    kxtest::TempDir home;
    kxtest::TempDir work;
    kxtest::TempDir etc;
    kxtest::TempDir logs;
};

// Runtimes rarely join every thread before they return from main: static
// destruction must leave the logging road usable for the threads still on it.
TEST_F(LogFileHostTest, ThreadsLoggingWhileMainReturnsEndCleanly)
{
    for (int run = 0; run < 20; ++run) {
        auto environment = env(logIni(logs.path(), 64, 3));
        // Half the runs write to the console as well.
        if (run % 2 == 1) {
            environment.erase("QVLOG_CONSOLE");
        }
        auto result = kxtest::runProcess(LOG_HOST,
            { "reg", "D", "1", "threads", "D", "4", "sleep", std::to_string(run % 4 * 10) }, environment,
            work.path(), 30);
        ASSERT_EQ(result.exitCode, 0) << "run " << run << ", signal " << result.signal << "\n"
                                      << result.err.substr(0, 2000);
        EXPECT_EQ(result.err.find("pure virtual"), std::string::npos) << result.err.substr(0, 2000);
    }
}

// Every line goes to disk when it comes a second or more after the last
// write: SIGKILL takes nothing a slowly logging process has written.
TEST_F(LogFileHostTest, SlowLoggerHasEachLineOnDiskWithinASecond)
{
    auto result = kxtest::runProcess(LOG_HOST,
        { "reg", "D", "1", "log", "D", "2", "tick 0", "sleep", "1100", "log", "D", "2", "tick 1", "sleep", "1100",
            "log", "D", "2", "tick 2", "kill" },
        env(logIni(logs.path(), 1000, 5, "info")), work.path());
    ASSERT_EQ(result.signal, SIGKILL) << result.err;
    std::vector<int> ticks;
    for (const auto& file : readLogFiles(logs.path())) {
        for (const auto& line : file.second) {
            ticks.push_back(line.number);
        }
    }
    EXPECT_EQ(ticks, (std::vector<int>{ 0, 1, 2 }));
}

// A disk smaller than the files a process keeps, on a tmpfs of 64 KiB:
// first the process's own files fill it, then another file does.
TEST_F(LogFileHostTest, FullDiskCostsNoWholeLineElsewhereAndRotationResumes)
{
    if (!unshareWorks({ "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs " + logs.path() })) {
        GTEST_SKIP() << "mounting a tmpfs in a mount namespace is not permitted here";
    }
    kxtest::TempDir etcOwn;
    kxtest::TempDir etcOther;
    kxtest::writeFile(etcOwn.file("log.ini"), logIni(logs.path(), 16, 10));
    kxtest::writeFile(etcOther.file("log.ini"), logIni(logs.path(), 16, 3));
    kxtest::TempDir out;
    const std::string mount = logs.path();
    const std::string host = LOG_HOST;
    // Each run's files are copied out before the namespace, and the tmpfs
    // with it, goes away.
    const std::string script = "mount -t tmpfs -o size=64k tmpfs " + mount + " || exit 99\n"
        + "KORA_ETC_PATH=" + etcOwn.path() + " " + host + " reg D 1 lines D 4 3000 own 2>" + out.file("own.err")
        + "\necho $? > " + out.file("own.rc") + "\nmkdir " + out.file("own") + " && cp " + mount + "/* "
        + out.file("own") + "\nrm -f " + mount + "/*\n"
        + "KORA_ETC_PATH=" + etcOther.path() + " " + host + " reg D 1 lines D 4 100 before fill " + mount
        + "/filler lines D 4 200 during remove " + mount + "/filler lines D 4 2000 after 2>" + out.file("other.err")
        + "\necho $? > " + out.file("other.rc") + "\nmkdir " + out.file("other") + " && cp " + mount + "/* "
        + out.file("other") + "\n";
    auto environment = kxtest::baseEnv(home.path());
    environment["QVLOG_CONSOLE"] = "off";
    auto result = kxtest::runProcess(unshareProgram, { "-m", "sh", "-c", script }, environment, work.path(), 60);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const size_t maxSize = 16 * 1024;

    // 3000 lines of about 40 bytes: more than the disk takes. Its oldest
    // files make room; the newest lines are all there, without a report.
    EXPECT_EQ(kxtest::readFile(out.file("own.rc")), "0\n");
    EXPECT_EQ(kxtest::readFile(out.file("own.err")), "");
    std::vector<int> own;
    for (const auto& file : readLogFiles(out.file("own"))) {
        EXPECT_LE(kxtest::readFile(out.file("own/" + file.first)).size(), maxSize) << file.first;
        for (const auto& line : file.second) {
            own.push_back(line.number);
        }
    }
    ASSERT_FALSE(own.empty());
    EXPECT_GT(own.size(), 1000u);
    for (size_t i = 0; i < own.size(); ++i) {
        ASSERT_EQ(own[i], static_cast<int>(3000 - own.size() + i)) << "the kept lines are not the newest, in order";
    }

    // Another file takes the space: the lines while it stays are lost,
    // reported once, and once more when writing works again.
    EXPECT_EQ(kxtest::readFile(out.file("other.rc")), "0\n");
    const std::string err = kxtest::readFile(out.file("other.err"));
    EXPECT_EQ(kxtest::countOf(err, "[LogService] "), 2u) << err;
    EXPECT_EQ(kxtest::countOf(err, "failed: No space left on device"), 1u) << err;
    EXPECT_EQ(kxtest::countOf(err, "\" works again"), 1u) << err;
    auto files = readLogFiles(out.file("other"));
    EXPECT_EQ(files.size(), 3u);
    std::vector<int> after;
    size_t filesWithAfter = 0;
    size_t index = 0;
    for (const auto& file : files) {
        const size_t size = kxtest::readFile(out.file("other/" + file.first)).size();
        // Only bytes written count: every file but the current one was
        // closed within a line of the limit.
        EXPECT_LE(size, maxSize) << file.first;
        if (++index < files.size()) {
            EXPECT_GT(size, maxSize - 64) << file.first << " rotated early";
        }
        bool any = false;
        for (const auto& line : file.second) {
            if (line.tag == "after") {
                after.push_back(line.number);
                any = true;
            }
        }
        filesWithAfter += any ? 1 : 0;
    }
    EXPECT_GE(filesWithAfter, 2u) << "no rotation after the disk had room again";
    ASSERT_FALSE(after.empty());
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i], static_cast<int>(2000 - after.size() + i));
    }
}

// Containers with their own PID namespace give two processes the same pid,
// and so the same file names, in a shared log directory.
TEST_F(LogFileHostTest, SamePidInTwoPidNamespacesKeepsTwoSetsOfFiles)
{
    if (!unshareWorks({ "--pid", "--fork", "true" })) {
        GTEST_SKIP() << "a PID namespace cannot be made here";
    }
    auto environment = env(logIni(logs.path(), 1000, 5));
    const std::string ready = work.file("ready");
    const std::string go = work.file("go");
    ProcessResult first;
    ProcessResult second;
    std::atomic<bool> firstEnded{ false };
    // The first writes its file, says so, and holds it open until the second
    // has come and gone.
    std::thread early([&] {
        first = kxtest::runProcess(unshareProgram,
            { "--pid", "--fork", LOG_HOST, "pid", "reg", "D", "1", "lines", "D", "4", "300", "first", "touch", ready,
                "await", go, "lines", "D", "4", "300", "later" },
            environment, work.path(), 180);
        firstEnded = true;
    });
    kxtest::waitUntil([&] { return firstEnded || ::access(ready.c_str(), F_OK) == 0; }, std::chrono::seconds(60));
    const bool firstHoldsItsFile = !firstEnded && ::access(ready.c_str(), F_OK) == 0;
    // The second cleans up what it takes for leftovers of its pid.
    second = kxtest::runProcess(unshareProgram,
        { "--pid", "--fork", LOG_HOST, "pid", "reg", "D", "1", "lines", "D", "4", "300", "second" }, environment,
        work.path());
    kxtest::writeFile(go, "");
    early.join();
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(second.exitCode, 0) << second.err;
    ASSERT_TRUE(firstHoldsItsFile) << "the first process had not written its file when the second started";
    ASSERT_EQ(first.out, second.out) << "the two processes should share a pid";

    std::map<std::string, std::vector<int>> byTag;
    for (const auto& file : readLogFiles(logs.path())) {
        std::set<std::string> tags;
        for (const auto& line : file.second) {
            byTag[line.tag].push_back(line.number);
            tags.insert(line.tag == "later" ? "first" : line.tag);
        }
        EXPECT_EQ(tags.size(), 1u) << file.first << " was written by both processes";
    }
    std::vector<int> all(300);
    for (int i = 0; i < 300; ++i) {
        all[i] = i;
    }
    for (const char* tag : { "first", "later", "second" }) {
        EXPECT_EQ(byTag[tag], all) << tag;
    }
}

} // namespace
