/*
 * Keeps each configured rule in one of three sets, waiting for its offset, enabled, or disabled,
 * and moves rules between them either by timers that fire at start time plus offset and plus
 * offset plus duration (setRulePolicy) or by flushTime polling (setRulePolicy2). Work that must
 * not run under the rule lock, log lines and the installation of rule 2's log filter, is queued in
 * a Deferred and run after the lock is released. admitReport lets a report through while the rule
 * is enabled and disables it once its repetitions are used up. Timer handlers reach the manager
 * through a shared Lifetime, and the destructor clears its owner pointer and removes the sampling
 * timers.
 */
#include "common/qvs_log.h"
#include "snapper/fork_guard.h"
#include "snapper/timer.h"

#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <utility>

namespace kxsnapper {

using kxlog::kxLevel_enum;
using Clock = detail::Clock;

namespace {

// The first to enter silences "QVS", the last to leave restores it, so matches on
// two threads at once cannot save the silenced level as the one to restore.
class QvsSilence {
public:
    // Depth and mutex are process-wide, so nested or concurrent silences on any thread share one
    // count.
    QvsSilence()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (state().depth++ == 0) {
            utils::closeLog();
        }
    }
    // Only the guard that brings the depth back to zero reopens the log.
    ~QvsSilence()
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        if (--state().depth == 0) {
            utils::reopenLog();
        }
    }
    QvsSilence(const QvsSilence&) = delete;
    QvsSilence& operator=(const QvsSilence&) = delete;

private:
    struct State {
        std::mutex mutex;
        int depth = 0;
    };
    // Never destroyed: it stays enlisted for every fork until exit.
    static State& state()
    {
        // The state is reached through this atomic pointer, not a plain static object, so it is
        // never destroyed.
        static std::atomic<State*> s{ nullptr };
        return impl::ForkGuard::enlistedForever(s);
    }
};

// The logging service never removes a filter, so the filter of rule 2 is
// installed once per condition for the process: setting the policies again
// (a second snapperInit) must not add a second filter and a second report per
// line. A filter followed by one for another condition stays on its logger but
// no longer reports.
class RuleFilter {
public:
    using Match = void (*)(std::string);

    // The callback to install for the condition; empty when the filter
    // installed last already has it.
    static std::function<void(std::string)> claim(
        const std::string& level, const std::string& keyword, const std::string& module, Match match)
    {
        // The check and the update happen under one lock, so two claims for new conditions get
        // different generations.
        State& current = state();
        std::lock_guard<std::mutex> lock(current.mutex);
        // Example: claiming A gives generation 1; A again gives nothing; B gives 2, and A's
        // callback stops forwarding; A once more gives 3 and a new callback.
        if (current.generation != 0 && current.level == level && current.keyword == keyword &&
            current.module == module) {
            return {};
        }
        current.level = level;
        current.keyword = keyword;
        current.module = module;
        // Generation 0 means nothing has been claimed yet, so the first claim gives 1.
        const uint64_t mine = ++current.generation;
        // The generation is read on each call without the mutex, which is why it is atomic.
        return [mine, match](std::string msg) {
            if (state().generation == mine) {
                match(std::move(msg));
            }
        };
    }

private:
    struct State {
        std::mutex mutex;
        std::string level;
        std::string keyword;
        std::string module;
        std::atomic<uint64_t> generation{ 0 };
    };
    // Never destroyed: it stays enlisted for every fork until exit.
    static State& state()
    {
        static std::atomic<State*> s{ nullptr };
        return impl::ForkGuard::enlistedForever(s);
    }
};

} // namespace

// Log lines and the filter installation wait until the rule lock is released:
// a filter on "QVS" runs its callback under its sink's lock, and that callback
// reports into this object.
class RuleMgt::Deferred {
public:
    // Member function: the object is argument 1.
    [[gnu::format(printf, 3, 4)]] void log(kxLevel_enum level, const char* format, ...)
    {
        // Only the formatted text is kept; when qvsLine gives nothing, no step is queued.
        va_list args;
        va_start(args, format);
        std::optional<std::string> text = kxcommon::qvsLine(level, format, args);
        va_end(args);
        if (text) {
            steps.push_back(Step{ false, 0, level, std::move(*text) });
        }
    }

    void enableAction(int id) { steps.push_back(Step{ true, id, kxLevel_enum::OFF, {} }); }

    // Steps run in the order they were queued, so a log line and an enable action keep their
    // relative order.
    void run(RuleMgt& owner)
    {
        for (const auto& step : steps) {
            if (step.enable) {
                owner.doRuleEnableAction(step.id);
            } else {
                kxcommon::qvsLog(step.level, "%s", step.text.c_str());
            }
        }
    }

private:
    struct Step {
        bool enable;
        int id;
        kxLevel_enum level;
        std::string text;
    };
    std::vector<Step> steps;
};

// Rule timers hold this rather than the manager: one may fire after the manager
// is gone, and the destructor waits here for a handler that is running.
struct RuleMgt::Lifetime {
    std::mutex mutex;
    RuleMgt* owner;
};

// The report callback sits in a process-wide slot with its own lock, so logMatchCb can read it
// without taking any manager's lock.
struct RuleMgt::ReportCbSlot {
    std::mutex mutex;
    ReportRuleCb cb;
};

// Never destroyed: it stays enlisted for every fork until exit.
RuleMgt::ReportCbSlot& RuleMgt::reportCbSlot()
{
    static std::atomic<ReportCbSlot*> slot{ nullptr };
    return impl::ForkGuard::enlistedForever(slot);
}

// The start time is taken here so offsets count from construction until setInitTime replaces it.
RuleMgt::RuleMgt() : lifetime(std::make_shared<Lifetime>())
{
    lifetime->owner = this;
    // A child that inherited either held would wait for ever at its first
    // rule or at exit (the destructor takes both).
    impl::ForkGuard::enlistLock(mutex);
    impl::ForkGuard::enlistLock(lifetime->mutex);
    // Two clocks are kept: the coarse one for flushTime's polling and the steady one, in
    // nanoseconds, as the base of timer deadlines.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &initTime);
    initSteady = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Clearing owner under the lifetime mutex waits for a timer handler that is running; a later
// handler finds null and returns.
RuleMgt::~RuleMgt()
{
    impl::ForkGuard::discharge(&lifetime->mutex);
    impl::ForkGuard::discharge(&mutex);
    {
        std::lock_guard<std::mutex> lock(lifetime->mutex);
        lifetime->owner = nullptr;
    }
    // The timer ids are swapped out under the lock and removed after it is released.
    std::map<int, uint64_t> timers;
    {
        std::lock_guard<std::mutex> lock(mutex);
        timers.swap(callbackTimers);
    }
    for (const auto& entry : timers) {
        Timer::instance().remove(entry.second);
    }
}

void RuleMgt::setCfg(SnapShotCfg* ruleCfg)
{
    std::lock_guard<std::mutex> lock(mutex);
    cfg = ruleCfg;
}

void RuleMgt::setInitTime(const timespec& coarse, int64_t steadyNs)
{
    std::lock_guard<std::mutex> lock(mutex);
    initTime = coarse;
    initSteady = steadyNs;
}

// Example: with initSteady at 5e9 ns and seconds 30, the deadline is 35 s on Clock.
Clock::time_point RuleMgt::sinceStart(int seconds) const
{
    return Clock::time_point(std::chrono::nanoseconds(initSteady)) + std::chrono::seconds(seconds);
}

void RuleMgt::clearLocked()
{
    policies.clear();
    notInvalidRules.clear();
    enabledRules.clear();
    disabledRules.clear();
    repeatCount.clear();
}

void RuleMgt::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    clearLocked();
}

// Replaces every rule: a zero offset enables the rule at once, any other offset starts a one-shot
// timer at start time plus offset.
void RuleMgt::setRulePolicy(const std::map<int, CfgItemPolicy>& policy)
{
    Deferred later;
    {
        std::lock_guard<std::mutex> lock(mutex);
        clearLocked();
        policies = policy;
        for (const auto& entry : policies) {
            const int id = entry.first;
            if (entry.second.offset == 0) {
                addEnableRuleLocked(id, later);
                continue;
            }
            notInvalidRules.insert(id);
            // The handler holds the lifetime mutex throughout, so the manager cannot be destroyed
            // while offsetExpired runs.
            Timer::instance().add(
                sinceStart(entry.second.offset),
                [life = lifetime, id](uint64_t event) {
                    std::lock_guard<std::mutex> alive(life->mutex);
                    if (!life->owner) {
                        return;
                    }
                    kxcommon::qvsLog(kxLevel_enum::DEBUG, "offset time expired for ruleId: %d.\n", id);
                    Timer::instance().remove(event);
                    life->owner->offsetExpired(id);
                },
                std::chrono::microseconds(0));
        }
    }
    later.run(*this);
}

// Sets the states but no timers and no enable actions; rules then move only when flushTime is
// called.
void RuleMgt::setRulePolicy2(const std::map<int, CfgItemPolicy>& policy)
{
    std::lock_guard<std::mutex> lock(mutex);
    clearLocked();
    policies = policy;
    for (const auto& entry : policies) {
        if (entry.second.offset != 0) {
            notInvalidRules.insert(entry.first);
        } else {
            enabledRules.insert(entry.first);
        }
    }
}

// The enable action is only queued; the caller runs it after releasing the lock.
void RuleMgt::addEnableRuleLocked(int id, Deferred& later)
{
    later.enableAction(id);
    enabledRules.insert(id);
    const auto found = policies.find(id);
    if (found == policies.end() || found->second.duration == 0) {
        return;
    }
    // Both come from tools.json unchecked: their sum may leave the range of int.
    const int64_t end = static_cast<int64_t>(found->second.offset) + found->second.duration;
    // The end is measured from start time, not from enabling: offset 10 and duration 20 disable
    // the rule 30 s after start.
    Timer::instance().add(
        sinceStart(static_cast<int>(std::clamp<int64_t>(end, INT_MIN, INT_MAX))),
        [life = lifetime, id](uint64_t event) {
            std::lock_guard<std::mutex> alive(life->mutex);
            if (!life->owner) {
                return;
            }
            kxcommon::qvsLog(kxLevel_enum::DEBUG, "duration time expired for ruleId: %d.\n", id);
            life->owner->durationExpired(id);
            Timer::instance().remove(event);
        },
        std::chrono::microseconds(0));
}

void RuleMgt::addEnableRule(int id)
{
    Deferred later;
    {
        std::lock_guard<std::mutex> lock(mutex);
        addEnableRuleLocked(id, later);
    }
    later.run(*this);
}

// A rule no longer waiting, after clear or a new policy, is only logged.
void RuleMgt::offsetExpired(int id)
{
    Deferred later;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (notInvalidRules.erase(id) != 0) {
            addEnableRuleLocked(id, later);
            later.log(kxLevel_enum::DEBUG, "%s: move ruleid from NOT_INVALID to ENABLED: %d\n", "offsetExpired", id);
        } else {
            later.log(kxLevel_enum::INFO, "%s: rule not find in NOT_INVALID: %d\n", "offsetExpired", id);
        }
    }
    later.run(*this);
}

// Dropping the count means a rule enabled again starts its repetitions afresh.
void RuleMgt::durationExpired(int id)
{
    Deferred later;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (enabledRules.erase(id) != 0) {
            disabledRules.insert(id);
            later.log(kxLevel_enum::DEBUG, "%s: move ruleId from ENABLED to DISABLE by time: %d\n", "durationExpired",
                id);
            repeatCount.erase(id);
        } else {
            later.log(kxLevel_enum::INFO, "%s: rule not find in ENABLED: %d\n", "durationExpired", id);
        }
    }
    later.run(*this);
}

// Returns whether the report is admitted; any rule not enabled is refused.
bool RuleMgt::flushRepeatLocked(int id, Deferred& later)
{
    if (enabledRules.count(id) == 0) {
        return false;
    }
    const int repetitions = policies[id].repetitions;
    // Zero repetitions admits every report and keeps no count.
    if (repetitions == 0) {
        return true;
    }
    // Example with repetitions 2: counts 1 and 2 pass and grow; at count 3 the rule is disabled,
    // yet that call still returns true, so three reports are admitted.
    auto& count = repeatCount.emplace(id, 1).first->second;
    if (repetitions < count) {
        later.log(kxLevel_enum::DEBUG, "out of max repeate.\n");
        later.log(kxLevel_enum::DEBUG, "%s: move ruleid from ENABLED to DISABLE: %d\n", "flushRepeat", id);
        disabledRules.insert(id);
        enabledRules.erase(id);
        repeatCount.erase(id);
    } else {
        ++count;
    }
    return true;
}

void RuleMgt::flushRepeat(int id)
{
    admitReport(id);
}

bool RuleMgt::admitReport(int id)
{
    Deferred later;
    bool admitted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        admitted = flushRepeatLocked(id, later);
    }
    later.run(*this);
    return admitted;
}

// Polling counterpart of the timers: now is on the coarse monotonic clock, compared with initTime
// in whole seconds.
void RuleMgt::flushTime(const timespec& now)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto elapsed = now.tv_sec - initTime.tv_sec;
    for (auto it = notInvalidRules.begin(); it != notInvalidRules.end();) {
        const auto found = policies.find(*it);
        // A rule with no policy has offset 0 and is enabled on the first poll.
        const int offset = found == policies.end() ? 0 : found->second.offset;
        if (elapsed >= offset) {
            enabledRules.insert(*it);
            it = notInvalidRules.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = enabledRules.begin(); it != enabledRules.end();) {
        const auto found = policies.find(*it);
        const int duration = found == policies.end() ? 0 : found->second.duration;
        // Duration is compared with seconds since start, like the offset; zero never disables.
        if (duration != 0 && elapsed >= duration) {
            disabledRules.insert(*it);
            it = enabledRules.erase(it);
        } else {
            ++it;
        }
    }
}

// Only rule 2 has an enable action: a log filter built from its condition's level, keywords and
// module.
void RuleMgt::doRuleEnableAction(int id)
{
    if (id != 2) {
        return;
    }
    SnapShotCfg* ruleCfg;
    {
        // The config pointer is copied under the lock, and the rule is looked up after it is
        // released.
        std::lock_guard<std::mutex> lock(mutex);
        ruleCfg = cfg;
    }
    CfgRule rule;
    if (!ruleCfg || !ruleCfg->getRule(id, rule)) {
        return;
    }
    const auto& condition = rule.condition;
    if (condition.logLevel.empty() || condition.module.empty() || condition.logKeywords.empty()) {
        return;
    }
    // The silencing variant keeps our own messages out of the filter that watches them.
    std::function<void(std::string)> callback = RuleFilter::claim(condition.logLevel, condition.logKeywords,
        condition.module,
        condition.module == utils::g_snappshotLogName ? &RuleMgt::logMatchCbForQVS : &RuleMgt::logMatchCb);
    // An empty callback means the last installed filter already watches this condition.
    if (callback) {
        utils::setRuleLogFilter(condition.logLevel, condition.logKeywords, condition.module, std::move(callback));
    }
}

bool RuleMgt::isEnable(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    return enabledRules.count(id) != 0;
}

// The sets are checked in this order, so a rule in two sets reports the first that holds it.
RULE_STATE RuleMgt::getState(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (notInvalidRules.count(id) != 0) {
        return RULE_NOT_INVALID;
    }
    if (enabledRules.count(id) != 0) {
        return RULE_ENABLED;
    }
    if (disabledRules.count(id) != 0) {
        return RULE_DISABLE;
    }
    return RULE_NONE;
}

// -1 marks a rule that has no policy.
int RuleMgt::getRepetitions(int id)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = policies.find(id);
    return found == policies.end() ? -1 : found->second.repetitions;
}

void RuleMgt::pushRuleReport(int id, int64_t stamp)
{
    std::lock_guard<std::mutex> lock(mutex);
    ruleReports[id].push_back(stamp);
}

// Removes only the first matching stamp; false when the id or the stamp is unknown.
bool RuleMgt::popRuleReport(int id, int64_t stamp)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto list = ruleReports.find(id);
    if (list == ruleReports.end()) {
        return false;
    }
    auto& stamps = list->second;
    const auto found = std::find(stamps.begin(), stamps.end(), stamp);
    if (found == stamps.end()) {
        return false;
    }
    stamps.erase(found);
    return true;
}

// The callback and period are always stored; the timer is changed only when enable is true.
bool RuleMgt::addCallback(TOOLS_CALLBACK_TYPE type, SampleCb cb, int period, bool enable)
{
    std::lock_guard<std::mutex> lock(mutex);
    callbacks[type] = std::make_pair(cb, period);
    if (!enable) {
        return true;
    }
    // Any running sampler of this type is removed first, so a new registration replaces it rather
    // than adding a second.
    const auto running = callbackTimers.find(type);
    if (running != callbackTimers.end()) {
        Timer::instance().remove(running->second);
        callbackTimers.erase(running);
    }
    // A negative period would make a one-shot event whose id is soon handed to
    // someone else; it stops sampling like 0.
    if (period > 0 && cb) {
        // The first sample is due at once and then repeats every period seconds.
        callbackTimers[type] = Timer::instance().add(
            Clock::now(), [cb](uint64_t) { cb(); }, std::chrono::seconds(period));
    }
    return true;
}

void RuleMgt::addReportRuleCb(ReportRuleCb cb)
{
    auto& slot = reportCbSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.cb = std::move(cb);
}

// The callback is copied out under the slot lock and called without it, as rule 2 with the current
// coarse seconds as stamp.
void RuleMgt::logMatchCb(std::string msg)
{
    ReportRuleCb report;
    {
        auto& slot = reportCbSlot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        report = slot.cb;
    }
    if (!report) {
        kxcommon::qvsLog(kxLevel_enum::DEBUG, "match log: %s, and do nothing\n", msg.c_str());
        return;
    }
    kxcommon::qvsLog(kxLevel_enum::DEBUG, "match log: %s, and do report\n", msg.c_str());
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    report(2, now.tv_sec);
}

void RuleMgt::logMatchCbForQVS(std::string msg)
{
    // The silence lasts until this function returns, covering the report's own log lines.
    QvsSilence silence;
    logMatchCb(std::move(msg));
}

} // namespace kxsnapper
