#include "snapper/rule_data_mgt.h"

#include "snapper/zip_tools.h"

#include "common/fork_generation.h"
#include "snapper/fork_guard.h"

#include <kxdiag/ctrl.h>
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>

namespace kxsnapper {

using detail::snapLog;
using kxlog::kxLevel_enum;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

int64_t coarseSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec);
}

} // namespace

// Timer events hold this rather than the manager: one may fire after the
// manager is gone, and the destructor waits for a handler that is running.
struct RuleDataMgt::Lifetime {
    std::mutex mutex;
    RuleDataMgt* owner;
};

RuleDataMgt::RuleDataMgt()
    : pid(static_cast<int>(getpid())), pidGeneration(kxcommon::forkGeneration()),
      lifetime(std::make_shared<Lifetime>())
{
    lifetime->owner = this;
    // Neither may be inherited held by a child: its first report would wait
    // for ever, and so would its exit (static destruction ends here).
    impl::ForkGuard::enlistLock(mutex);
    impl::ForkGuard::enlistLock(lifetime->mutex);
}

RuleDataMgt::~RuleDataMgt()
{
    impl::ForkGuard::discharge(&lifetime->mutex);
    impl::ForkGuard::discharge(&mutex);
    std::lock_guard<std::mutex> lock(lifetime->mutex);
    lifetime->owner = nullptr;
}

void RuleDataMgt::setZipTool(ZipTools* tool)
{
    Lock lock(mutex);
    zipTool = tool;
}

ZipTools* RuleDataMgt::archiver()
{
    Lock lock(mutex);
    return zipTool;
}

int RuleDataMgt::processId()
{
    Lock lock(mutex);
    const unsigned now = kxcommon::forkGeneration();
    if (pidGeneration != now) {
        pidGeneration = now;
        pid = static_cast<int>(getpid());
    }
    return pid;
}

std::string RuleDataMgt::toolPattern(BaseLogCfg& tool)
{
    if (!tool.log.save) {
        return "";
    }
    // A file that cannot be flushed (a full disk) is archived as it stands.
    try {
        SnapperFileMgt::instance()->flush(tool.type);
    } catch (const std::exception& e) {
        snapLog(kxLevel_enum::DEBUG, "cannot flush %s before archiving: %s\n",
            ToolsCfg::getSnapperFileName(tool.type).c_str(), e.what());
    }
    // The file name is one of ours and holds no wildcard: the '*' getReg puts in
    // is the only one, and the directory around it is quoted.
    const std::string glob = SnapperFileHelper::getReg(ToolsCfg::getSnapperFileName(tool.type), processId());
    const auto star = glob.find('*');
    const std::string dir = LogCfg::getRealDir(tool.log.logDir);
    if (star == std::string::npos) {
        return shellQuote(dir + glob);
    }
    return shellQuote(dir + glob.substr(0, star)) + "*" + shellQuote(glob.substr(star + 1));
}

std::string RuleDataMgt::getFiles(RuleDataType type, ToolsCfg& cfg)
{
    switch (type) {
    case DATA_HOTSPOT:
        return toolPattern(cfg.hotspot.cpu) + " " + toolPattern(cfg.hotspot.umd) + " " + toolPattern(cfg.hotspot.mem);
    case DATA_TRAP:
        return toolPattern(cfg.trap);
    case DATA_LOG:
        // The line that fired the rule may still sit in the file's buffer.
        kxlog::api::flushLogFile();
        return shellQuote(kxlog::api::getKxlogPath() + "/umd." + std::to_string(processId()) + ".") + "*" +
            shellQuote(".log");
    case DATA_PROFILER:
        return toolPattern(cfg.profile);
    case DATA_TRACER:
        return toolPattern(cfg.trace);
    case DATA_HANG:
        return toolPattern(cfg.hang);
    }
    snapLog(kxLevel_enum::DEBUG, "cannot deal this data type:%d\n", static_cast<int>(type));
    return "";
}

std::string RuleDataMgt::getZipName(int id, int64_t stamp)
{
    return "snapshot_" + std::to_string(processId()) + "." + std::to_string(id) + "." + std::to_string(stamp) + ".zip";
}

void RuleDataMgt::dataReport(int id, int64_t stamp, CfgRuleData data)
{
    detail::HeldMessages held;
    ZipTools* tool = archiver();
    if (tool == nullptr) {
        return;
    }
    const std::string name = getZipName(id, stamp);
    for (const RuleDataType kind : data.toDataType()) {
        const std::string files = getFiles(kind, ToolsCfgTool::instance()->cfg);
        // Separators alone name no file.
        if (files.find_first_not_of(' ') != std::string::npos) {
            tool->zip(zipOptions, name, files);
        }
    }
}

void RuleDataMgt::dataStart(int id, int64_t stamp, CfgRuleData data)
{
    dataHappen(id, stamp, data, true);
}

void RuleDataMgt::dataStart(int id, int64_t stamp, CfgRuleData data, int seconds)
{
    dataHappen(id, stamp, data, true);
    add(
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
        [life = lifetime, id, stamp, data](unsigned long event) {
            {
                // Held while the window closes, so the manager cannot be
                // destroyed under it; nothing that the close calls takes it.
                std::lock_guard<std::mutex> alive(life->mutex);
                if (life->owner != nullptr) {
                    snapLog(kxLevel_enum::DEBUG, "rule data expired:id-%d,stamp-%lld\n", id,
                        static_cast<long long>(stamp));
                    life->owner->dataEnd(id, stamp, data);
                }
            }
            kxsnapper::remove(event);
        },
        std::chrono::microseconds(0));
}

void RuleDataMgt::dataStart2(int id, int64_t stamp, CfgRuleData data, int seconds)
{
    dataHappen(id, stamp, data, true);
    Lock lock(mutex);
    deadlines.push_back(DeadlineRule{ coarseSeconds() + seconds, id, stamp, data });
}

void RuleDataMgt::dataEnd(int id, int64_t stamp, CfgRuleData data)
{
    // The end messages are in the log, and logging is back to normal, before
    // the log files are read.
    dataHappen(id, stamp, data, false);
    ZipTools* tool = archiver();
    if (tool == nullptr) {
        return;
    }
    const std::vector<RuleDataType> kinds = data.toDataType();
    if (std::find(kinds.begin(), kinds.end(), DATA_LOG) != kinds.end()) {
        kxlog::api::flushLogFile();
    }
    tool->zip(kinds, id, stamp);
}

void RuleDataMgt::dataHappen(int id, int64_t stamp, CfgRuleData data, bool start)
{
    snapLog(kxLevel_enum::DEBUG, "%s: id-%d,stamp-%lld,start-%d.\n", "dataHappen", id, static_cast<long long>(stamp),
        start ? 1 : 0);
    std::vector<RuleDataType> kinds = data.toDataType();
    if (!start) {
        // Logging goes back last, so that what the other kinds say at their
        // end is still logged.
        std::stable_partition(kinds.begin(), kinds.end(), [](RuleDataType kind) { return kind != DATA_LOG; });
    }
    for (const RuleDataType kind : kinds) {
        dealEvent(RuleEventId{ id, stamp }, start, kind);
    }
}

void RuleDataMgt::dealEvent(RuleEventId event, bool start, RuleDataType kind)
{
    if (!inRange(kind)) {
        return;
    }
    bool emptied;
    {
        // The messages are written when this scope ends: after the lock, and
        // before a window's end switches the source off.
        detail::HeldMessages held;
        Lock lock(mutex);
        if (start) {
            openEvent(event, kind);
            return;
        }
        emptied = closeEvent(event, kind);
    }
    if (emptied) {
        switchOff(kind);
    }
}

bool RuleDataMgt::inRange(RuleDataType kind) const
{
    return static_cast<int>(kind) >= 0 && static_cast<size_t>(kind) < activeEvents.size();
}

void RuleDataMgt::openEvent(RuleEventId event, RuleDataType kind)
{
    std::vector<RuleEventId>& events = activeEvents[static_cast<size_t>(kind)];
    if (events.empty()) {
        dataCtrl(kind, true);
    }
    events.push_back(event);
}

bool RuleDataMgt::closeEvent(RuleEventId event, RuleDataType kind)
{
    std::vector<RuleEventId>& events = activeEvents[static_cast<size_t>(kind)];
    const auto found = std::find(events.begin(), events.end(), event);
    if (found != events.end()) {
        events.erase(found);
    } else {
        snapLog(kxLevel_enum::INFO, "erro event id:%d,%lld\n", event.id, static_cast<long long>(event.stamp));
    }
    return events.empty();
}

void RuleDataMgt::switchOff(RuleDataType kind)
{
    detail::HeldMessages held;
    Lock lock(mutex);
    // A window opened since the list emptied keeps its source on.
    if (activeEvents[static_cast<size_t>(kind)].empty()) {
        dataCtrl(kind, false);
    }
}

void RuleDataMgt::dataCtrl(RuleDataType kind, bool on)
{
    switch (kind) {
    case DATA_HOTSPOT:
        dataCtrlHotSpot(on);
        return;
    case DATA_LOG:
        dataCtrlLog(on);
        return;
    case DATA_PROFILER:
    case DATA_TRACER:
        return;
    default:
        snapLog(kxLevel_enum::DEBUG, "%s unknow type\n", "dataCtrl");
    }
}

void RuleDataMgt::dataCtrlLog(bool on)
{
    if (on) {
        kxlog::api::setLevel(kxLevel_enum::DEBUG);
    } else if (std::getenv("QVLOG_LEVEL") != nullptr) {
        kxlog::api::loadEnvLevel();
    } else {
        kxlog::api::setLevel(kxLevel_enum::ERROR);
    }
}

void RuleDataMgt::dataCtrlHotSpot(bool on)
{
    if (setenv("FEATURE_MASK_PROFILE", on ? "0xFFFFFFFFFFFFFFFF" : "0x0", 1) == 0) {
        kxctrl::Flag::reloadMaskEnv("FEATURE_MASK_PROFILE");
    }
}

void RuleDataMgt::flush(int64_t now)
{
    std::vector<DeadlineRule> due;
    {
        Lock lock(mutex);
        std::sort(deadlines.begin(), deadlines.end(),
            [](const DeadlineRule& a, const DeadlineRule& b) { return a.deadline < b.deadline; });
        const auto firstLater = std::find_if(
            deadlines.begin(), deadlines.end(), [now](const DeadlineRule& rule) { return rule.deadline > now; });
        due.assign(deadlines.begin(), firstLater);
        deadlines.erase(deadlines.begin(), firstLater);
    }
    // Each window ends outside the lock: its end writes to the log.
    for (const DeadlineRule& rule : due) {
        dataEnd(rule.id, rule.stamp, rule.data);
    }
}

size_t RuleDataMgt::activeCount(RuleDataType kind)
{
    Lock lock(mutex);
    return static_cast<size_t>(kind) < activeEvents.size() ? activeEvents[static_cast<size_t>(kind)].size() : 0;
}

size_t RuleDataMgt::deadlineCount()
{
    Lock lock(mutex);
    return deadlines.size();
}

} // namespace kxsnapper
