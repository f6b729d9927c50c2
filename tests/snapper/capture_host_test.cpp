// The capture road as a support engineer meets it: a host process logs, a rule
// fires, and the archive it leaves is opened with unzip and read.
#include "archive_files.h"
#include "keyword_rule.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

using kxtest::ProcessResult;

const char* const kDeviceLost = "device lost";

class CaptureHost : public testing::Test {
protected:
    // log.ini with default = info and the given extra lines; tools.json with
    // rule 2 watching HOST for kDeviceLost at error, listed with the rules of
    // ruleIds by one item allowing repetitions reports.
    void configure(const std::string& global, const std::string& module, int repetitions,
        const std::string& ruleIds = "2")
    {
        kxtest::writeFile(etc.file("log.ini"), "[global]\n" + global + "[module]\ndefault = info\n" + module);
        kxtest::writeFile(
            etc.file("tools.json"), kxtest::keywordRuleJson("HOST", kDeviceLost, repetitions, "error", ruleIds));
    }

    ProcessResult run(const std::vector<std::string>& args)
    {
        auto result = kxtest::runProcess(CAPTURE_HOST, args, kxtest::baseEnv(home.path(), etc.path()), work.path());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::smatch found;
        EXPECT_TRUE(std::regex_search(result.out, found, std::regex("pid=(\\d+)"))) << result.out;
        pid = found[1].str();
        return result;
    }

    std::string logDir() const { return home.path() + "/qvlog/umd"; }
    std::string snapshotDir() const { return home.path() + "/qvlog/snapshot"; }

    // The host's log files, oldest first.
    std::vector<std::string> logFiles() const
    {
        std::vector<std::string> mine;
        for (const std::string& name : kxtest::listDir(logDir())) {
            if (name.rfind("umd." + pid + ".", 0) == 0) {
                mine.push_back(name);
            }
        }
        return mine;
    }

    std::string logText() const { return logsOf(pid); }

    // The text of every log file of the process with id owner, or of all
    // processes when owner is empty.
    std::string logsOf(const std::string& owner) const
    {
        return kxtest::readFiles(kxtest::filesMatching(logDir(), "umd\\." + (owner.empty() ? "" : owner + "\\.") + ".*"));
    }

    // Archives of a rule made by the process with id owner (the host unless
    // given), in the order of their report seconds.
    std::vector<std::string> archivesOf(int rule) const { return archivesOf(rule, pid); }
    std::vector<std::string> archivesOf(int rule, const std::string& owner) const
    {
        return kxtest::filesMatching(
            snapshotDir(), "snapshot_" + owner + "\\." + std::to_string(rule) + "\\.\\d+\\.zip");
    }

    // Every log member of an archive, in member order, checked to be one of
    // the log files of the process with id owner (the host unless given).
    std::string archivedLog(const std::string& archive) const { return archivedLog(archive, pid); }
    std::string archivedLog(const std::string& archive, const std::string& owner) const
    {
        std::string text;
        const auto members = kxtest::archiveMembers(archive);
        EXPECT_FALSE(members.empty()) << archive;
        for (const std::string& member : members) {
            EXPECT_EQ(member.rfind("umd." + owner + ".", 0), 0u) << member;
            text += kxtest::archiveMember(archive, member);
        }
        return text;
    }

    // Nothing but finished archives in the snapshot directory.
    void expectNoPartialArchive() const
    {
        for (const std::string& entry : kxtest::listDir(snapshotDir())) {
            EXPECT_EQ(entry.find(".part"), std::string::npos) << entry;
        }
    }

    kxtest::TempDir home;
    kxtest::TempDir etc;
    kxtest::TempDir work;
    std::string pid;
};

// The lines appear in text in this order.
void expectInOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = text.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        from = at + line.size();
    }
}

// Two matching lines in one second report into one archive name: the archive
// ends up with the log as it was at the second report, the line that fired
// it included.
TEST_F(CaptureHost, ArchiveHoldsEveryLineUpToTheEvent)
{
    configure("", "", 0);
    run({ "reg", "HOST", "init", "log", "HOST", "2", "starting up", "log", "HOST", "3", "queue is slow", "log",
        "HOST", "4", "device lost on queue 1", "log", "HOST", "2", "recovering", "log", "HOST", "4",
        "device lost on queue 2", "pid" });
    const auto archives = archivesOf(2);
    ASSERT_FALSE(archives.empty()) << logText();
    const std::vector<std::string> lines = { "[HOST][I]starting up\n", "[HOST][W]queue is slow\n",
        "[HOST][E]device lost on queue 1\n", "[HOST][I]recovering\n", "[HOST][E]device lost on queue 2\n" };
    expectInOrder(archivedLog(archives.back()), lines);
    if (archives.size() == 2) { // the reports fell into two seconds
        expectInOrder(archivedLog(archives.front()), { lines[0], lines[1], lines[2] });
    }
    expectNoPartialArchive();
}

// A window closed by its timer, of a rule data manager no shared pointer owns:
// its archive holds what was logged at DEBUG inside it and its end messages.
// (Its start message is written at DEBUG before logging is switched up.)
TEST_F(CaptureHost, WindowArchiveHoldsItsDebugLinesAndItsEnd)
{
    configure("", "", 0);
    const auto result = run({ "reg", "HOST", "window", "7", "100", "1", "HOST", "inside the window", "pid" });
    EXPECT_NE(result.out.find("window=1\n"), std::string::npos) << result.out;
    const std::string archive = snapshotDir() + "/snapshot_" + pid + "_7_100.zip";
    expectInOrder(archivedLog(archive),
        { "[HOST][D]inside the window\n",
            "[QVS][D]rule data expired:id-7,stamp-100\n", "[QVS][D]dataHappen: id-7,stamp-100,start-0.\n" });
    expectNoPartialArchive();
}

// A change of the file count keeps the files written before it: the archive of
// a later event still has those lines, and the new count applies to all of the
// process's files.
TEST_F(CaptureHost, RotateChangeKeepsTheFilesWrittenBeforeIt)
{
    configure("file_size = 1\nrotate = 5\n", "", 0);
    const std::string filler(200, 'x');
    const auto result = run({ "reg", "HOST", "init", "fill", "HOST", "2", "12", filler, "log", "HOST", "2",
        "before the change", "update", "rotate=3", "log", "HOST", "4", "device lost after the change", "pid" });
    EXPECT_NE(result.out.find("update=true\n"), std::string::npos) << result.out;
    const auto archives = archivesOf(2);
    ASSERT_EQ(archives.size(), 1u);
    const std::string archived = archivedLog(archives.front());
    expectInOrder(archived,
        { "[HOST][I]" + filler + " 0\n", "[HOST][I]before the change\n", "[HOST][E]device lost after the change\n" });
    EXPECT_EQ(kxtest::archiveMembers(archives.front()), logFiles());
}

// Retention after the change counts the files written before it: three files
// stay, the newest, where the new count alone would have kept five.
TEST_F(CaptureHost, RotateChangeCountsTheFilesWrittenBeforeIt)
{
    configure("file_size = 1\nrotate = 5\n", "", 0);
    const std::string filler(200, 'x');
    run({ "reg", "HOST", "fill", "HOST", "2", "12", filler, "update", "rotate=3", "fill", "HOST", "2", "8",
        "after " + filler, "pid" });
    const std::string text = logText();
    EXPECT_EQ(logFiles().size(), 3u) << text;
    EXPECT_EQ(text.find("[HOST][I]" + filler + " 0\n"), std::string::npos);
    EXPECT_NE(text.find("[HOST][I]after " + filler + " 7\n"), std::string::npos);
}

// Reports of an enabled rule without a definition are not counted: with one
// repetition allowed, the rule stays enabled however often it is reported.
TEST_F(CaptureHost, ReportsOfAnUndefinedRuleAreNotCounted)
{
    configure("", "", 1, "2, 5");
    const auto result =
        run({ "init", "enabled", "5", "report", "5", "1", "report", "5", "2", "report", "5", "3", "enabled", "5", "pid" });
    EXPECT_EQ(result.out.find("enabled 5=0"), std::string::npos) << result.out;
    EXPECT_EQ(kxtest::countOf(result.out, "enabled 5=1\n"), 2u) << result.out;
    EXPECT_EQ(kxtest::countOf(logText(), "[QVS][I]RULE ID 5 is not an available\n"), 3u) << logText();
    EXPECT_TRUE(kxtest::listDir(snapshotDir()).empty());
}

// Setting the rules up twice leaves one filter: one matching line, one report.
TEST_F(CaptureHost, SecondInitReportsAMatchOnce)
{
    configure("", "QVS = debug\n", 0);
    run({ "reg", "HOST", "init", "init", "log", "HOST", "4", "device lost once", "pid" });
    const std::string text = logText();
    EXPECT_EQ(kxtest::countOf(text, "[QVS][D]match log: device lost once, and do report\n"), 1u) << text;
    EXPECT_EQ(kxtest::countOf(text, "[QVS][D]REPORT RULE ID:2-"), 1u) << text;
    ASSERT_EQ(archivesOf(2).size(), 1u);
    expectInOrder(archivedLog(archivesOf(2).front()), { "[HOST][E]device lost once\n" });
}

struct ForkRow {
    const char* name;
    // How the child ends: exit(), _exit() or exec right after fork.
    const char* end;
};

class CaptureHostFork : public CaptureHost, public testing::WithParamInterface<ForkRow> {};

// A host that forks: the child logs, fires rule 2, times a scope and ends.
// It ends at once; its lines are in files named after it, its archive holds
// its own event line from its own files, and no line is written twice.
TEST_P(CaptureHostFork, ChildLogsAndArchivesAsItself)
{
    const ForkRow row = GetParam();
    const bool childRuns = std::string(row.end) != "exec";
    configure("", "", 0);
    const auto result = run({ "reg", "HOST", "init", "log", "HOST", "2", "parent before fork", "fork", row.end, "log",
        "HOST", "2", "child info", "log", "HOST", "4", "device lost in child", "scope", "child-scope", "join", "log",
        "HOST", "2", "parent after fork", "pid" });
    std::smatch found;
    ASSERT_TRUE(std::regex_search(result.out, found, std::regex("child=(\\d+) hung=(\\d) exit=(-?\\d+)")))
        << result.out;
    const std::string child = found[1].str();
    ASSERT_EQ(found[2].str(), "0") << "the child did not end";
    EXPECT_EQ(found[3].str(), "0");

    const std::string all = logsOf("");
    for (const char* line : { "parent before fork", "parent after fork" }) {
        EXPECT_EQ(kxtest::countOf(all, line), 1u) << line << "\n" << all;
    }
    EXPECT_EQ(kxtest::countOf(logsOf(pid), "child"), 0u);
    const std::string childLog = logsOf(child);
    for (const char* line : { "[HOST][I]child info", "[HOST][E]device lost in child" }) {
        EXPECT_EQ(kxtest::countOf(all, line), childRuns ? 1u : 0u) << line << "\n" << all;
        EXPECT_EQ(kxtest::countOf(childLog, line), childRuns ? 1u : 0u) << line;
    }

    const auto archives = archivesOf(2, child);
    if (!childRuns) {
        EXPECT_TRUE(archives.empty());
        EXPECT_TRUE(childLog.empty());
        return;
    }
    ASSERT_EQ(archives.size(), 1u) << testing::PrintToString(kxtest::listDir(snapshotDir()));
    const std::string archived = archivedLog(archives.front(), child);
    EXPECT_EQ(kxtest::countOf(archived, "[HOST][E]device lost in child"), 1u) << archived;
    EXPECT_EQ(kxtest::countOf(archived, "parent"), 0u);
    EXPECT_TRUE(archivesOf(2).empty());
    expectNoPartialArchive();
}

INSTANTIATE_TEST_SUITE_P(Ends, CaptureHostFork,
    testing::Values(ForkRow{ "Exit", "exit" }, ForkRow{ "QuickExit", "quick" }, ForkRow{ "Exec", "exec" }),
    [](const testing::TestParamInfo<ForkRow>& info) { return std::string(info.param.name); });

} // namespace
