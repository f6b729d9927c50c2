/*
 * Tests for RuleMgt, which keeps a state per rule id (RULE_NONE, RULE_NOT_INVALID, RULE_ENABLED,
 * RULE_DISABLE) and moves rules between states from offset and duration timers, from the polled
 * clock in flushTime, and from repetition counts. Enabling rule 2 with a complete log condition in
 * the SnapShotCfg set by setCfg installs a log filter; each matching line calls the static report
 * callback. The manager also runs periodic sampling callbacks. Tests that depend on timing call
 * setInitTime before setRulePolicy, then poll the state with waitUntil, because the timers fire on
 * another thread.
 */
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include "cfg_capture.h"
#include "fork_child.h"
#include "qvs_capture.h"

#include <gtest/gtest.h>

#include <spdlog/details/null_mutex.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kxsnapper;
using kxlog::kxLevel_enum;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kxtest::waitUntil;

// Reads the same coarse monotonic clock that flushTime and the report stamps are compared against;
// only whole seconds matter to the checks.
timespec coarseNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now;
}

// Nanoseconds since the steady clock's epoch, the form setInitTime takes for its second start
// time.
int64_t steadyNs(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// Starts the manager's clocks secondsAgo seconds in the past.
void startAgo(RuleMgt& mgt, int secondsAgo)
{
    // Both start times are moved back by the same amount so they stay in step; with secondsAgo 10,
    // any offset or duration ending under 10 s is already overdue once policies are set.
    timespec coarse = coarseNow();
    coarse.tv_sec -= secondsAgo;
    mgt.setInitTime(coarse, steadyNs(Clock::now() - std::chrono::seconds(secondsAgo)));
}

// offset and duration are seconds; policy(0, 0) makes a rule enabled at once with no end, and
// repetitions 0 sets no report limit, as the tests below show.
CfgItemPolicy policy(int offset, int duration, int repetitions = 0)
{
    CfgItemPolicy p;
    p.offset = offset;
    p.duration = duration;
    p.repetitions = repetitions;
    return p;
}

// The filter tests show that a condition needs all three of module, level and keywords before rule
// 2 installs a filter.
CfgRule logRule(int id, std::string module, std::string level, std::string keywords)
{
    CfgRule rule;
    rule.id = id;
    rule.condition.module = std::move(module);
    rule.condition.logLevel = std::move(level);
    rule.condition.logKeywords = std::move(keywords);
    return rule;
}

// What the report callback received.
class Reports {
public:
    void push(int id, int64_t stamp)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(id, stamp);
    }
    std::vector<std::pair<int, int64_t>> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

private:
    // Guards calls because the callback can run on any thread that logs a matching line, as in the
    // concurrency test.
    std::mutex mutex;
    std::vector<std::pair<int, int64_t>> calls;
};

Reports& reports()
{
    // One function-local instance for the whole test binary, so callers compare counts before and
    // after rather than totals.
    static Reports r;
    return r;
}

// A plain function that can be passed to the static addReportRuleCb.
void recordReport(int id, int64_t stamp)
{
    reports().push(id, stamp);
}

TEST(RuleMgt, TimersWalkTheStateTableFromTheStartTime)
{
    kxtest::QvsMessages messages;
    RuleMgt mgt;
    startAgo(mgt, 0);
    // Rule 1 enables at once and stays enabled. Rule 3 waits one second in NOT_INVALID, which
    // isEnable treats as not enabled.
    mgt.setRulePolicy({ { 1, policy(0, 0) }, { 3, policy(1, 1) } });
    EXPECT_EQ(mgt.getState(1), RULE_ENABLED);
    EXPECT_EQ(mgt.getState(3), RULE_NOT_INVALID);
    EXPECT_FALSE(mgt.isEnable(3));

    // waitUntil returns false on timeout, so ASSERT stops the test instead of checking a state
    // that never arrived.
    ASSERT_TRUE(waitUntil([&] { return mgt.getState(3) != RULE_NOT_INVALID; }));
    EXPECT_EQ(mgt.getState(3), RULE_ENABLED);
    ASSERT_TRUE(waitUntil([&] { return mgt.getState(3) == RULE_DISABLE; }));
    EXPECT_EQ(mgt.getState(1), RULE_ENABLED);

    // A move is written after the manager's lock is let go, so its line may
    // follow the state it reports by a moment.
    for (const char* text : { "offset time expired for ruleId: 3.\n",
             "offsetExpired: move ruleid from NOT_INVALID to ENABLED: 3\n", "duration time expired for ruleId: 3.\n",
             "durationExpired: move ruleId from ENABLED to DISABLE by time: 3\n" }) {
        EXPECT_TRUE(waitUntil([&] { return messages.has(text); })) << text << " in\n" << messages.text();
    }
}

TEST(RuleMgt, OverdueOffsetsAndDurationsFireAtOnce)
{
    RuleMgt mgt;
    // Ten seconds in the past: rule 4's offset 2 and duration 3 are both overdue, so it ends
    // DISABLE. Rule 5's duration of 30 is not, so it stays ENABLED.
    startAgo(mgt, 10);
    mgt.setRulePolicy({ { 4, policy(2, 3) }, { 5, policy(2, 30) } });
    ASSERT_TRUE(waitUntil([&] { return mgt.getState(4) == RULE_DISABLE; }, 2s));
    ASSERT_TRUE(waitUntil([&] { return mgt.getState(5) == RULE_ENABLED; }, 2s));
}

TEST(RuleMgt, TransitionsFromTheWrongStateAreReportedAtInfoAndIgnored)
{
    kxtest::QvsMessages messages(spdlog::level::info);
    RuleMgt mgt;
    // setRulePolicy2 is used where the test drives every move by hand; rule 3's offset of 100 s
    // never fires during the test.
    mgt.setRulePolicy2({ { 1, policy(0, 0) }, { 3, policy(100, 0) } });
    EXPECT_EQ(mgt.getState(1), RULE_ENABLED);
    EXPECT_EQ(mgt.getState(3), RULE_NOT_INVALID);

    // Each call finds the rule in the wrong state: rule 1 is already ENABLED, and rule 3 is not
    // yet ENABLED. Both leave the state unchanged.
    mgt.offsetExpired(1);
    mgt.durationExpired(3);
    EXPECT_EQ(mgt.getState(1), RULE_ENABLED);
    EXPECT_EQ(mgt.getState(3), RULE_NOT_INVALID);
    EXPECT_TRUE(messages.has("offsetExpired: rule not find in NOT_INVALID: 1\n")) << messages.text();
    EXPECT_TRUE(messages.has("durationExpired: rule not find in ENABLED: 3\n")) << messages.text();

    // The moves themselves are DEBUG lines, left out at INFO.
    mgt.offsetExpired(3);
    // Called in the right order, rule 3 goes from NOT_INVALID to ENABLED to DISABLE.
    mgt.durationExpired(3);
    EXPECT_EQ(mgt.getState(3), RULE_DISABLE);
    EXPECT_FALSE(messages.has("move ruleid")) << messages.text();
    EXPECT_FALSE(messages.has("move ruleId")) << messages.text();
}

TEST(RuleMgt, RepetitionsNLetNPlusOneReportsThrough)
{
    kxtest::QvsMessages messages;
    for (int limit : { 0, 1, 2, 5 }) {
        RuleMgt mgt;
        // With limit 2, reports 1 and 2 are counted, and report 3 is handled but passes the limit,
        // so the rule is DISABLE before report 4. That is 3 handled, limit + 1.
        mgt.setRulePolicy2({ { 5, policy(0, 0, limit) } });
        int handled = 0;
        for (int report = 0; report < 12; ++report) {
            // What the report path does: only an enabled rule is counted and handled.
            if (mgt.isEnable(5)) {
                mgt.flushRepeat(5);
                ++handled;
            }
        }
        // Repetitions 0 never disables: all 12 reports are handled.
        if (limit == 0) {
            EXPECT_EQ(handled, 12);
            EXPECT_EQ(mgt.getState(5), RULE_ENABLED);
            continue;
        }
        EXPECT_EQ(handled, limit + 1) << "repetitions " << limit;
        EXPECT_EQ(mgt.getState(5), RULE_DISABLE);
        EXPECT_TRUE(messages.has("out of max repeate.\n")) << messages.text();
        EXPECT_TRUE(messages.has("flushRepeat: move ruleid from ENABLED to DISABLE: 5\n")) << messages.text();
    }
}

TEST(RuleMgt, AdmitReportCountsOnlyEnabledRules)
{
    RuleMgt mgt;
    // admitReport combines the enabled check and the count. With repetitions 1, rule 5 admits two
    // reports and then refuses. Rule 6 is still before its 9 s offset. Rule 7 has no policy and
    // stays RULE_NONE after the call.
    mgt.setRulePolicy2({ { 5, policy(0, 0, 1) }, { 6, policy(9, 0, 1) } });
    EXPECT_TRUE(mgt.admitReport(5));
    EXPECT_TRUE(mgt.admitReport(5));
    EXPECT_FALSE(mgt.admitReport(5));
    EXPECT_FALSE(mgt.admitReport(6));
    EXPECT_FALSE(mgt.admitReport(7));
    EXPECT_EQ(mgt.getState(7), RULE_NONE);
}

TEST(RuleMgt, FlushTimeMovesRulesByWholeSecondsSinceStart)
{
    RuleMgt mgt;
    // The start is 1000.9 s, so flushTime at 1004.0 counts 4 whole seconds although only 3.1 have
    // passed.
    const timespec start{ 1000, 900000000 };
    mgt.setInitTime(start, steadyNs(Clock::now()));
    mgt.setRulePolicy2({ { 1, policy(0, 0) }, { 3, policy(5, 10) }, { 6, policy(20, 0) }, { 8, policy(0, 4) } });

    struct Step {
        long second;
        RULE_STATE rule1, rule3, rule6, rule8;
    };
    // At 1012 one flushTime call moves rule 3 from NOT_INVALID all the way to DISABLE. Rule 6
    // enables only at 1020, and with duration 0 it then stays enabled.
    const Step steps[] = {
        // Only 3.1 s have passed, but whole seconds count: 1004 - 1000 reaches rule 8's 4 s.
        { 1004, RULE_ENABLED, RULE_NOT_INVALID, RULE_NOT_INVALID, RULE_DISABLE },
        { 1012, RULE_ENABLED, RULE_DISABLE, RULE_NOT_INVALID, RULE_DISABLE },
        { 1020, RULE_ENABLED, RULE_DISABLE, RULE_ENABLED, RULE_DISABLE },
    };
    for (const auto& step : steps) {
        mgt.flushTime(timespec{ step.second, 0 });
        EXPECT_EQ(mgt.getState(1), step.rule1) << step.second;
        EXPECT_EQ(mgt.getState(3), step.rule3) << step.second;
        EXPECT_EQ(mgt.getState(6), step.rule6) << step.second;
        EXPECT_EQ(mgt.getState(8), step.rule8) << step.second;
    }
}

TEST(RuleMgt, ClearAndNewPoliciesForgetStatesButNotReports)
{
    RuleMgt mgt;
    mgt.setRulePolicy2({ { 1, policy(0, 0, 3) } });
    // Two pushes of the same id and stamp are kept as two entries.
    mgt.pushRuleReport(1, 42);
    mgt.pushRuleReport(1, 42);
    EXPECT_EQ(mgt.getRepetitions(1), 3);
    EXPECT_EQ(mgt.getRepetitions(2), -1);

    // clear drops states and repetition limits (getRepetitions answers -1 for an unknown id) but
    // keeps pushed reports. Each pop that matches id and stamp removes one entry.
    mgt.clear();
    EXPECT_EQ(mgt.getState(1), RULE_NONE);
    EXPECT_EQ(mgt.getRepetitions(1), -1);
    EXPECT_FALSE(mgt.popRuleReport(1, 7));
    EXPECT_TRUE(mgt.popRuleReport(1, 42));
    EXPECT_TRUE(mgt.popRuleReport(1, 42));
    EXPECT_FALSE(mgt.popRuleReport(1, 42));
    EXPECT_FALSE(mgt.popRuleReport(9, 42));
}

class RuleMgtFilter : public testing::Test {
protected:
    // Every fixture test registers recordReport. It registers two loggers, of which only RULE_T
    // matches the module of the rules used.
    void SetUp() override
    {
        RuleMgt::addReportRuleCb(&recordReport);
        watched = kxlog::api::registerLogger("RULE_T", false);
        other = kxlog::api::registerLogger("RULE_O", false);
    }

    // Logs text on logger and says how many reports it caused.
    size_t reportsOf(const std::shared_ptr<kxlog::api::kxlogger>& logger, kxLevel_enum level, const char* text)
    {
        // Counted as a difference because reports() gathers calls from every earlier test.
        const size_t before = reports().get().size();
        kxlog::api::kxLog(logger, level, "%s", text);
        return reports().get().size() - before;
    }

    SnapShotCfg cfg;
    std::shared_ptr<kxlog::api::kxlogger> watched;
    std::shared_ptr<kxlog::api::kxlogger> other;
};

TEST_F(RuleMgtFilter, EnablingRuleTwoInstallsItsFilterOnce)
{
    cfg.insertRule(logRule(2, "RULE_T", "error", "boom"));
    RuleMgt mgt;
    mgt.setCfg(&cfg);
    mgt.setRulePolicy({ { 2, policy(0, 0) } });

    const timespec before = coarseNow();
    // The stamp is in coarse seconds, taken between the two clock reads around the log call.
    EXPECT_EQ(reportsOf(watched, kxLevel_enum::ERROR, "a boom here"), 1u);
    const auto calls = reports().get();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 2);
    EXPECT_GE(calls[0].second, before.tv_sec);
    EXPECT_LE(calls[0].second, coarseNow().tv_sec);

    // The level acts as a floor (FATAL matches, WARN does not). The keyword matches anywhere in
    // the text, and lines from another module are ignored.
    EXPECT_EQ(reportsOf(watched, kxLevel_enum::FATAL, "boom"), 1u);
    EXPECT_EQ(reportsOf(watched, kxLevel_enum::WARN, "a boom here"), 0u);
    EXPECT_EQ(reportsOf(watched, kxLevel_enum::ERROR, "nothing"), 0u);
    EXPECT_EQ(reportsOf(other, kxLevel_enum::ERROR, "a boom here"), 0u);

    // Leaving ENABLED keeps the filter.
    mgt.durationExpired(2);
    // durationExpired moves rule 2 to DISABLE, yet the installed filter still reports.
    EXPECT_EQ(reportsOf(watched, kxLevel_enum::ERROR, "boom"), 1u);
}

// Policies set again, by the same manager or a new one, leave one filter: one
// report per line. A new condition takes over from the old one.
TEST_F(RuleMgtFilter, PoliciesSetAgainKeepOneFilter)
{
    cfg.insertRule(logRule(2, "RULE_T", "error", "boom"));
    RuleMgt mgt;
    mgt.setCfg(&cfg);
    mgt.setRulePolicy({ { 2, policy(0, 0) } });
    mgt.setRulePolicy({ { 2, policy(0, 0) } });
    RuleMgt second;
    second.setCfg(&cfg);
    second.setRulePolicy({ { 2, policy(0, 0) } });
    // Three enables across two managers still give one report for one line.
    EXPECT_EQ(reportsOf(watched, kxLevel_enum::ERROR, "a boom here"), 1u);

    SnapShotCfg changed;
    changed.insertRule(logRule(2, "RULE_T", "error", "bang"));
    // The new cfg's keyword replaces the old one on the next setRulePolicy.
    second.setCfg(&changed);
    second.setRulePolicy({ { 2, policy(0, 0) } });
    EXPECT_EQ(reportsOf(watched, kxLevel_enum::ERROR, "a boom here"), 0u);
    EXPECT_EQ(reportsOf(watched, kxLevel_enum::ERROR, "a bang here"), 1u);
}

TEST_F(RuleMgtFilter, NoFilterWithoutACompleteRuleTwo)
{
    struct Case {
        const char* name;
        CfgRule rule;
        int enabled;
        bool withCfg;
    };
    // Each case lacks one part: the cfg, the keyword, the level, the module, or the rule id 2.
    // addEnableRule still enables the rule, but installs no filter.
    const Case cases[] = {
        { "no cfg", logRule(2, "RULE_T", "error", "boom"), 2, false },
        { "no keyword", logRule(2, "RULE_T", "error", ""), 2, true },
        { "no level", logRule(2, "RULE_T", "", "boom"), 2, true },
        { "no module", logRule(2, "", "error", "boom"), 2, true },
        { "other rule", logRule(3, "RULE_T", "error", "boom"), 3, true },
    };
    for (const auto& c : cases) {
        SnapShotCfg local;
        local.insertRule(c.rule);
        RuleMgt mgt;
        if (c.withCfg) {
            mgt.setCfg(&local);
        }
        mgt.addEnableRule(c.enabled);
        EXPECT_TRUE(mgt.isEnable(c.enabled)) << c.name;
        EXPECT_EQ(reportsOf(watched, kxLevel_enum::ERROR, "boom"), 0u) << c.name;
    }
}

TEST_F(RuleMgtFilter, FlushTimeAheadOfTheOffsetTimerSkipsTheFilter)
{
    kxtest::QvsMessages messages(spdlog::level::info);
    cfg.insertRule(logRule(2, "RULE_T", "error", "boom"));
    RuleMgt mgt;
    mgt.setCfg(&cfg);
    const timespec start = coarseNow();
    mgt.setInitTime(start, steadyNs(Clock::now()));
    mgt.setRulePolicy({ { 2, policy(1, 0) } });
    // flushTime at start + 1 s enables rule 2 before its one-second timer does, and no filter
    // follows.
    mgt.flushTime(timespec{ start.tv_sec + 1, 0 });
    EXPECT_TRUE(mgt.isEnable(2));

    // When the timer fires later it finds the rule already out of NOT_INVALID and only logs this,
    // so the filter is never installed.
    ASSERT_TRUE(waitUntil([&] { return messages.has("offsetExpired: rule not find in NOT_INVALID: 2\n"); }));
    EXPECT_TRUE(mgt.isEnable(2));
    EXPECT_EQ(reportsOf(watched, kxLevel_enum::ERROR, "boom"), 0u);
}

TEST_F(RuleMgtFilter, OwnLoggerIsSilencedWhileItsMatchReports)
{
    // The rule watches QVS, the module of the manager's own logger, which logs the match.
    cfg.insertRule(logRule(2, "QVS", "error", "boom"));
    kxlog::api::setLevel("QVS", "info");
    const std::string level = kxlog::api::getLogLevel("QVS");
    std::vector<std::string> levelsSeen;
    RuleMgt::addReportRuleCb([&](int id, int64_t) {
        levelsSeen.push_back(kxlog::api::getLogLevel("QVS"));
        EXPECT_EQ(id, 2);
    });
    RuleMgt mgt;
    mgt.setCfg(&cfg);
    mgt.setRulePolicy({ { 2, policy(0, 0) } });

    kxlog::api::kxLog(utils::g_snapperlog, kxLevel_enum::ERROR, "%s", "boom in QVS");
    ASSERT_EQ(levelsSeen.size(), 1u);
    // While the callback runs, the QVS level reads "off"; afterwards the earlier level is back.
    EXPECT_EQ(levelsSeen[0], "off");
    EXPECT_EQ(kxlog::api::getLogLevel("QVS"), level);
}

TEST(RuleMgtMatch, ReportsRuleTwoOnlyWithAReportCallback)
{
    kxtest::QvsMessages messages;
    // Without a report callback the match is only logged; the text is printed as given, "%s"
    // included.
    RuleMgt::logMatchCb("first %s");
    EXPECT_TRUE(messages.has("match log: first %s, and do nothing\n")) << messages.text();
    EXPECT_TRUE(reports().get().empty());

    RuleMgt::addReportRuleCb(&recordReport);
    RuleMgt::logMatchCb("second");
    EXPECT_TRUE(messages.has("match log: second, and do report\n")) << messages.text();
    ASSERT_EQ(reports().get().size(), 1u);
    EXPECT_EQ(reports().get()[0].first, 2);
}

// Atomic because the sampling thread ticks while the test thread reads.
class Counter {
public:
    bool tick()
    {
        ++count;
        return true;
    }
    std::atomic<int> count{ 0 };
};

TEST(RuleMgtSampling, RunsAtOnceThenPeriodicallyUntilPeriodZero)
{
    Counter counter;
    RuleMgt mgt;
    auto cb = [&] { return counter.tick(); };
    // Period 1 with enable true runs the callback once straight away, then about once a second.
    EXPECT_TRUE(mgt.addCallback(TOOLS_CALLBACK_UMD_HOTSPOT, cb, 1, true));
    ASSERT_TRUE(waitUntil([&] { return counter.count >= 1; }, 500ms));
    EXPECT_EQ(counter.count, 1);
    ASSERT_TRUE(waitUntil([&] { return counter.count >= 2; }, 2s));

    // Registering the same type again with period 0 stops further runs.
    EXPECT_TRUE(mgt.addCallback(TOOLS_CALLBACK_UMD_HOTSPOT, cb, 0, true));
    const int stoppedAt = counter.count;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(counter.count, stoppedAt);
}

TEST(RuleMgtSampling, DisabledRegistrationOnlyRecordsAndDestructionStopsSampling)
{
    Counter recorded;
    Counter sampled;
    {
        RuleMgt mgt;
        // enable false only records the callback; it never runs.
        EXPECT_TRUE(mgt.addCallback(TOOLS_CALLBACK_UMD_HOTSPOT, [&] { return recorded.tick(); }, 1, false));
        // A rule timer still pending when the manager goes.
        mgt.setRulePolicy({ { 7, policy(1, 0) } });
        // A second callback type, so that sampling really runs while the manager is destroyed.
        EXPECT_TRUE(mgt.addCallback(static_cast<TOOLS_CALLBACK_TYPE>(1), [&] { return sampled.tick(); }, 1, true));
        ASSERT_TRUE(waitUntil([&] { return sampled.count >= 1; }, 500ms));
    }
    const int stoppedAt = sampled.count;
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sampled.count, stoppedAt);
    EXPECT_EQ(recorded.count, 0);
}

// Timers, the polled clock, reports, log matches and sampling all reach one
// manager at once; the repetition limit must hold across concurrent reports.
TEST(RuleMgtConcurrency, TimersPollingReportsAndLogMatchesAtOnce)
{
    SnapShotCfg cfg;
    cfg.insertRule(logRule(2, "RULE_C", "error", "boom"));
    auto logger = kxlog::api::registerLogger("RULE_C", false);
    Counter sampled;
    // Static so the capture-free report callback can reach the manager and the count.
    static RuleMgt* shared = nullptr;
    static std::atomic<int> matched{ 0 };
    RuleMgt mgt;
    shared = &mgt;
    RuleMgt::addReportRuleCb([](int id, int64_t stamp) {
        // The report path under test: admit, then push and pop one report while other threads
        // report at the same time.
        if (shared->admitReport(id)) {
            shared->pushRuleReport(id, stamp);
            shared->popRuleReport(id, stamp);
        }
        ++matched;
    });
    mgt.setCfg(&cfg);
    startAgo(mgt, 0);

    // Rules 10 to 19 mix offsets 0 and 1, durations 1 to 3 and repetitions 0 to 3. Rule 9 allows
    // 50 repetitions.
    std::map<int, CfgItemPolicy> policies{ { 2, policy(0, 0) }, { 9, policy(0, 0, 50) } };
    for (int id = 10; id < 20; ++id) {
        policies[id] = policy(id % 2, 1 + id % 3, id % 4);
    }
    mgt.setRulePolicy(policies);
    mgt.addCallback(TOOLS_CALLBACK_UMD_HOTSPOT, [&] { return sampled.tick(); }, 1, true);

    std::atomic<bool> stop{ false };
    std::atomic<int> admitted9{ 0 };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        timespec now = coarseNow();
        while (!stop) {
            mgt.flushTime(now);
            // tv_nsec alternates between even and odd, and tv_sec steps by one on every odd poll.
            // The polled clock therefore gains a second every two 1 ms polls and soon passes every
            // rule's offset and duration, which is why all rules 10 to 19 end DISABLE.
            now.tv_sec += now.tv_nsec % 2;
            now.tv_nsec ^= 1;
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (mgt.admitReport(9)) {
                    ++admitted9;
                }
                for (int id = 10; id < 20; ++id) {
                    if (mgt.isEnable(id)) {
                        mgt.flushRepeat(id);
                    }
                    mgt.getState(id);
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                kxlog::api::kxLog(logger, kxLevel_enum::ERROR, "boom %d", i);
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 20 && !stop; ++i) {
            // Re-registers sampling with period 1 or 0 every 50 ms, turning it on and off during
            // the run.
            mgt.addCallback(static_cast<TOOLS_CALLBACK_TYPE>(1), [] { return true; }, i % 2, true);
            std::this_thread::sleep_for(50ms);
        }
    });
    std::this_thread::sleep_for(2500ms);
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }

    // 51 is rule 9's 50 repetitions plus the one that disables it. 400 is two threads times 200
    // lines, each matching rule 2.
    EXPECT_EQ(admitted9, 51);
    EXPECT_EQ(mgt.getState(9), RULE_DISABLE);
    EXPECT_EQ(matched, 400);
    EXPECT_GE(sampled.count, 2);
    for (int id = 10; id < 20; ++id) {
        EXPECT_EQ(mgt.getState(id), RULE_DISABLE) << id;
    }
}

// Holds the timer's worker inside a rule's timer handler (its first message)
// for a while, without a lock of its own.
class SlowSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    // Set once the worker has entered the slow message, so the test knows when to fork.
    std::atomic<bool> inside{ false };

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // Only the first message of the offset timer handler is held, for 500 ms; every other
        // message returns at once.
        if (std::string(msg.payload.data(), msg.payload.size()).find("offset time expired") != std::string::npos) {
            inside = true;
            std::this_thread::sleep_for(500ms);
        }
    }
    void flush_() override {}
};

// A child forked while a rule's timer handler runs on the parent's worker (so
// the manager's handler lock is held there) can still destroy the manager and
// exit.
TEST(RuleMgt, ChildForkedDuringARuleTimerEnds)
{
    auto sink = std::make_shared<SlowSink>();
    // Replacing the sink list of the manager's logger, and raising it to debug, makes the
    // handler's message reach the slow sink.
    auto& entity = kxlog::impl::entityOf(*utils::g_snapperlog);
    // Through the logger's one sink list, as every sink of ours is added.
    kxlog::impl::sinkListOf(*entity)->assign({ sink });
    entity->set_level(spdlog::level::debug);
    auto mgt = std::make_unique<RuleMgt>();
    startAgo(*mgt, 0);
    mgt->setRulePolicy({ { 3, policy(1, 0) } });
    ASSERT_TRUE(waitUntil([&] { return sink->inside.load(); }));

    // The fork happens while the parent's worker sleeps inside the handler. The child destroys its
    // copy of the manager and has to exit without hanging.
    const auto child = kxtest::runChild([&] {
        mgt.reset();
        return 0;
    });
    EXPECT_FALSE(child.hung);
    EXPECT_EQ(child.exitCode, 0);
    // Back in the parent the handler finishes, and rule 3 reaches ENABLED.
    ASSERT_TRUE(waitUntil([&] { return mgt->getState(3) == RULE_ENABLED; }));
    mgt.reset();
    // Empties the sink list so later tests do not write into the slow sink.
    kxlog::impl::sinkListOf(*entity)->assign({});
}

} // namespace
