/*
 * Runs the snapper pipeline end to end. A `Config` writes a tools.json with one keyword rule, rule
 * 2, and after `snapperInit` error lines logged through kxlog loggers are expected to produce zip
 * archives in the snapshot directory. `ruleArchives` finds this process's rule 2 archives by name,
 * and `clearArchives` empties the directory so each report can be counted on its own. Further
 * tests cover calls made before init, a rule that watches the snapshot logger itself, and the UMD
 * hotspot callback, which runs at once and then periodically.
 */
#include "archive_files.h"
#include "config_dir.h"
#include "keyword_rule.h"
#include "test_support.h"

#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kxsnapper;
using kxlog::kxLevel_enum;
using kxtest::archiveMembers;
using kxtest::myLogFiles;
using kxtest::pid;
using kxtest::snapshotDir;

// A configuration directory whose tools.json has rule 2 watching module for
// keyword at error, listed by an enabled item allowing repetitions reports.
class Config {
public:
    // The level is always "error" and the rule id always "2". `hotspot` is extra JSON text that
    // `keywordRuleJson` places in the file.
    Config(const std::string& module, const std::string& keyword, int repetitions, const std::string& hotspot = "")
    {
        dir.write("tools.json", kxtest::keywordRuleJson(module, keyword, repetitions, "error", "2", hotspot));
    }

private:
    // Held as a member so the configuration lasts as long as the `Config` object.
    kxtest::ConfigDir dir;
};

// Archives of rule 2 of this process.
std::vector<std::string> ruleArchives()
{
    std::vector<std::string> found;
    for (const std::string& name : kxtest::listDir(snapshotDir())) {
        // A match needs the prefix "snapshot_", this pid, ".2." and a ".zip" suffix. The size
        // check keeps the name longer than the suffix before it is cut.
        if (name.rfind("snapshot_" + pid() + ".2.", 0) == 0 && name.size() > 4 &&
            name.substr(name.size() - 4) == ".zip") {
            found.push_back(name);
        }
    }
    return found;
}

void clearArchives()
{
    for (const std::string& name : kxtest::listDir(snapshotDir())) {
        // Every file in the directory is removed, not only rule 2 archives, and the result of
        // `std::remove` is ignored.
        std::remove((snapshotDir() + "/" + name).c_str());
    }
}

TEST(SnapperPipeline, EntryPointsBeforeInitDoNothing)
{
    // None of these calls come after `snapperInit`, so the test expects no rule, no callback and
    // no archive.
    EXPECT_FALSE(isRuleEnable(2));
    EXPECT_FALSE(registerCallback(TOOLS_CALLBACK_UMD_HOTSPOT, [] { return true; }));
    reportRule(2, 1);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    setSnapperLatestTime(now);
    EXPECT_TRUE(kxtest::listDir(snapshotDir()).empty());
}

// From a log line to an archive: only a matching line archives, up to the limit.
TEST(SnapperPipeline, MatchingLogLineArchivesThisProcessLogs)
{
    // A limit of 2 repetitions on rule 2, for lines from module PIPE that contain "device lost".
    Config config("PIPE", "device lost", 2);
    auto pipe = kxlog::api::registerLogger("PIPE", true);
    auto other = kxlog::api::registerLogger("OTHER", true);
    kxlog::api::setLevel(kxLevel_enum::INFO);
    snapperInit();
    ASSERT_TRUE(isRuleEnable(2));

    // Each of these three lines misses one condition: the level is below error, the logger is
    // another module, or the keyword is absent.
    kxlog::api::kxLog(pipe, kxLevel_enum::WARN, "device lost below the level");
    kxlog::api::kxLog(other, kxLevel_enum::ERROR, "device lost on another logger");
    kxlog::api::kxLog(pipe, kxLevel_enum::ERROR, "nothing to see");
    EXPECT_TRUE(ruleArchives().empty());

    // The limit counts the reports; the one that passes it is still archived and
    // disables the rule for the next.
    for (int report = 1; report <= 3; ++report) {
        kxlog::api::kxLog(pipe, kxLevel_enum::ERROR, "device lost, report %d", report);
        const auto archives = ruleArchives();
        ASSERT_EQ(archives.size(), 1u) << report;
        // Each archive is expected to hold exactly this process's log files.
        EXPECT_EQ(archiveMembers(snapshotDir() + "/" + archives.front()), myLogFiles());
        clearArchives();
    }
    kxlog::api::kxLog(pipe, kxLevel_enum::ERROR, "device lost once too often");
    // The fourth matching line finds the rule disabled and produces nothing.
    EXPECT_TRUE(ruleArchives().empty());
    EXPECT_FALSE(isRuleEnable(2));

    // A second init keeps the objects and sets the policies anew.
    snapperInit();
    EXPECT_TRUE(isRuleEnable(2));
    kxlog::api::kxLog(pipe, kxLevel_enum::ERROR, "device lost after init");
    EXPECT_EQ(ruleArchives().size(), 1u);
}

TEST(SnapperPipeline, RuleWatchingTheSnapshotLoggerItself)
{
    // A repetitions value of 0 is the no-limit case, as in the policy tests.
    Config config("QVS", "qvs boom", 0);
    kxlog::api::setLevel(kxLevel_enum::DEBUG);
    snapperInit();
    ASSERT_TRUE(isRuleEnable(2));
    std::atomic<bool> done{ false };
    // The line is logged from another thread so that a deadlock in the report path shows up as a
    // timeout rather than a hang of the test itself.
    std::thread writer([&] {
        kxlog::api::kxLog(utils::g_snapperlog, kxLevel_enum::ERROR, "qvs boom");
        done = true;
    });
    ASSERT_TRUE(kxtest::waitUntil([&] { return done.load(); }, std::chrono::seconds(10))) << "the report deadlocked";
    writer.join();
    const auto archives = ruleArchives();
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archiveMembers(snapshotDir() + "/" + archives.front()), myLogFiles());
    // After the report, the snapshot logger must still log at DEBUG.
    EXPECT_TRUE(utils::g_snapperlog->shouldLog(kxLevel_enum::DEBUG)) << "QVS left silenced";
}

TEST(SnapperPipeline, UmdHotspotCallbackRunsAtOnceAndPeriodically)
{
    // The UMD hotspot is enabled with period 1 and save false, and writes to $HOME/umd.
    Config config("PIPE", "x", 0,
        "\"kxHotspot\": {\"umdHotSpot\": {\"log\": {\"logDir\": \"$HOME/umd\", \"fileSize\": 10, \"rotate\": 2, "
        "\"save\": false}, \"enable\": true, \"period\": 1}},\n");
    snapperInit();
    // Callback type 1 is cast from an integer and expected to be refused.
    EXPECT_FALSE(registerCallback(static_cast<TOOLS_CALLBACK_TYPE>(1), [] { return true; }));
    std::atomic<int> calls{ 0 };
    ASSERT_TRUE(registerCallback(TOOLS_CALLBACK_UMD_HOTSPOT, [&] {
        ++calls;
        return true;
    }));
    const auto start = std::chrono::steady_clock::now();
    // The first call must come within 500 ms of registration, so it cannot wait for a full period.
    while (calls < 1 && std::chrono::steady_clock::now() < start + std::chrono::milliseconds(500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(calls.load(), 1) << "not called at once";
    // The test waits up to 5 seconds in total for three calls.
    while (calls < 3 && std::chrono::steady_clock::now() < start + std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(calls.load(), 3);
    // Reaching three calls must take at least 1500 ms, so the periodic calls are not issued back
    // to back.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

} // namespace
