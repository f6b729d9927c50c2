#ifndef KXDIAG_SNAPPER_RULE_DATA_MGT_H
#define KXDIAG_SNAPPER_RULE_DATA_MGT_H

#include <kxdiag/export.h>
#include <kxdiag/snapper_cfg.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kxsnapper {

class ZipTools;

struct RuleEventId {
    int id = 0;
    int64_t stamp = 0;

    bool operator==(const RuleEventId& other) const { return id == other.id && stamp == other.stamp; }
};

// Collects the data a fired rule asks for: at once into one archive, or through
// a collection window that switches the data sources on (verbose logging, all
// profiling features) while any window of their kind is open and archives the
// new log files when it closes. Reached from reporting threads, the timer thread
// and the polling thread: the windows and deadlines are kept under one lock,
// which is never held while a message is written or an archive is made.
class KXDIAG_API RuleDataMgt {
public:
    struct DeadlineRule {
        int64_t deadline = 0;
        int id = 0;
        int64_t stamp = 0;
        CfgRuleData data;
    };

    RuleDataMgt();
    ~RuleDataMgt();
    RuleDataMgt(const RuleDataMgt&) = delete;
    RuleDataMgt& operator=(const RuleDataMgt&) = delete;

    // Not owned; nothing is archived until it is set.
    void setZipTool(ZipTools* tool);

    void dataReport(int id, int64_t stamp, CfgRuleData data);
    void dataStart(int id, int64_t stamp, CfgRuleData data);
    // The timer closes the window after seconds, unless this object is gone by then.
    void dataStart(int id, int64_t stamp, CfgRuleData data, int seconds);
    // flush closes the window once seconds have passed on the coarse monotonic clock.
    void dataStart2(int id, int64_t stamp, CfgRuleData data, int seconds);
    void dataEnd(int id, int64_t stamp, CfgRuleData data);
    void dataHappen(int id, int64_t stamp, CfgRuleData data, bool start);
    void dealEvent(RuleEventId event, bool start, RuleDataType kind);
    void dataCtrl(RuleDataType kind, bool on);
    void dataCtrlLog(bool on);
    void dataCtrlHotSpot(bool on);
    // now: seconds of the coarse monotonic clock.
    void flush(int64_t now);
    std::string getZipName(int id, int64_t stamp);
    // Space-separated shell patterns, the paths quoted.
    std::string getFiles(RuleDataType type, ToolsCfg& cfg);

    // Open windows of a kind (0 to 5).
    size_t activeCount(RuleDataType kind);
    size_t deadlineCount();

private:
    struct Lifetime;

    std::string toolPattern(BaseLogCfg& tool);
    ZipTools* archiver();
    // This process's id; in a child of fork the child's, taken at first use.
    int processId();
    bool inRange(RuleDataType kind) const;
    // Window bookkeeping of one kind, under the lock. closeEvent says whether
    // the kind has no open window left.
    void openEvent(RuleEventId event, RuleDataType kind);
    bool closeEvent(RuleEventId event, RuleDataType kind);
    // Switches off the source of a kind that still has no open window.
    void switchOff(RuleDataType kind);

    ZipTools* zipTool = nullptr;
    // No -u: a file given again replaces its member whatever its time.
    std::string zipOptions = "-q -j";
    int pid;
    // The fork generation pid was taken in.
    unsigned pidGeneration;
    std::array<std::vector<RuleEventId>, 6> activeEvents;
    std::vector<DeadlineRule> deadlines;
    std::recursive_mutex mutex;
    std::shared_ptr<Lifetime> lifetime;
};

} // namespace kxsnapper

#endif
