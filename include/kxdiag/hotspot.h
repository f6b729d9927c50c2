#ifndef KXDIAG_HOTSPOT_H
#define KXDIAG_HOTSPOT_H

#include <kxdiag/export.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kxsnapper {
namespace snapshot {
class Snapshot;
} // namespace snapshot
} // namespace kxsnapper

namespace kxhotspot {

// The traced event kinds of the metric channel. 1 to 8 are counted,
// 9 and 10 carry durations; 0 is never registered.
enum HotspotRAWMetric {
    HOTSPOT_INVALID = 0,
    HOTSPOT_COMMAND_CREATE = 1,
    HOTSPOT_COMMAND_ENQUEUE = 2,
    HOTSPOT_COMMAND_SUBMIT = 3,
    HOTSPOT_COMMAND_COMPLETE = 4,
    HOTSPOT_COMMAND_ERROR = 5,
    HOTSPOT_COMMAND_DESTROY = 6,
    HOTSPOT_API_START = 7,
    HOTSPOT_API_RETURN = 8,
    HOTSPOT_KERNEL_TIME = 9,
    HOTSPOT_NVTX_RANGE_TIME = 10,
    HOTSPOT_METRIC_COUNT = 11
};

// Metric names as tools.json and the raw-metric maps spell them, indexed by
// HotspotRAWMetric. Constant-initialised: usable from any static initialiser.
extern KXDIAG_API const char* const HotspotRAWMetricNames[HOTSPOT_METRIC_COUNT];

// Which hotspot metrics are selected and, for the duration metrics, which kernel
// or range names count and how they are grouped. Every array is indexed by
// HotspotRAWMetric; a new image selects nothing. Built here and handed to
// HotspotContext::setConfigImage, which takes ownership (release() the pointer).
struct KXDIAG_API HotspotConfigImage {
    template <typename T>
    using PerMetric = std::array<T, HOTSPOT_METRIC_COUNT>;
    // Metric name -> (filters, autoFilterByName, cdfEnable, cdfBins), as getGpuHotspotConfig fills it.
    using MetricConfigMap = std::unordered_map<std::string, std::tuple<std::vector<std::string>, bool, bool, int>>;

    // "1-3,9": metric numbers and ranges; numbers outside 1 to 10 are ignored.
    // On success selected holds exactly the text's metrics; on failure it is left alone.
    static bool parseConfig(const std::string& text, std::set<HotspotRAWMetric>& selected);
    // Empty when the text does not parse (logged).
    static std::unique_ptr<HotspotConfigImage> createConfigImage(const std::string& text);
    // Only kernel_time and nvtx_range_time can be selected this way.
    static std::unique_ptr<HotspotConfigImage> createConfigImage(const MetricConfigMap& metrics);

    // A "*" filter has an empty prefix and matches nothing.
    bool hasPrefixFilter(HotspotRAWMetric metric, const std::string& name) const;

    PerMetric<int32_t> enabled{};
    // With a matching prefix filter: report the event's own name (true) or the filter (false).
    PerMetric<bool> autoFilterByName{};
    // Distribution settings carried for the platform; nothing in the library reads them.
    PerMetric<bool> cdfEnable{};
    PerMetric<int32_t> cdfBins{};
    PerMetric<bool> hasFilter{};
    PerMetric<std::vector<std::string>> exactFilters{};
    // Stored without their trailing "*".
    PerMetric<std::vector<std::string>> prefixFilters{};
    // Exact filters first, then the prefixes with "*" again.
    PerMetric<std::vector<std::string>> filters{};
};

struct HotspotData;
class HotspotContext;

// What tracing hands to a metric's callback.
struct HotspotConfig {
    int32_t metric;
    int32_t reserved;
};

// Builds the snapshot of one traced event; an empty result stores nothing.
using HotspotCallback = std::shared_ptr<kxsnapper::snapshot::Snapshot> (*)(void* event, HotspotContext* context,
    HotspotConfig* config);

// The process's metric channel: registered callbacks, the snapshots they made
// and the configuration image selecting metrics and kernel names. Every member
// acts on the current context; after kxHotspotTearDown they return false and do nothing.
class KXDIAG_API HotspotContext {
public:
    // raw event name -> (display name, counted), one cache per metric.
    using FilterCache = std::unordered_map<std::string, std::pair<std::string, bool>>;

    // Created by the first call in the process; empty after teardown.
    static HotspotContext* getCurrentContext();
    // False for a metric outside 1 to 10 or an empty pointer. The enable word is
    // the platform's; the library writes 1 or 0 into it when profiling is switched.
    static bool registerHotspotCallback(HotspotRAWMetric metric, HotspotCallback callback, volatile int* enableFlag);

    bool isEnabled(void* event, HotspotRAWMetric metric);
    // Runs the metric's callback and stores its snapshot, stamped with thread
    // and time where the callback left them 0. Returns isEnabled.
    bool tracing(void* event, HotspotRAWMetric metric);
    void addSnapshot(std::shared_ptr<kxsnapper::snapshot::Snapshot> snapshot);
    // Takes ownership of a HotspotConfigImage; effective at the next enableProfiling.
    bool setConfigImage(void* image);
    void enableProfiling();
    void disableProfiling();
    // Whether an event named rawName is counted; name receives the name it is counted under.
    bool isWhite(void* event, HotspotRAWMetric metric, const std::string& rawName, std::string& name);

    ~HotspotContext();
    HotspotContext(const HotspotContext&) = delete;
    HotspotContext& operator=(const HotspotContext&) = delete;

    static FilterCache g_filters[HOTSPOT_METRIC_COUNT];

    // Owned; the image is never empty while the context lives.
    HotspotData* store;
    HotspotConfigImage* image;

private:
    HotspotContext();
    void setImage(HotspotConfigImage* newImage);
};

// Creates the hotspot context (once per process) and returns it.
KXDIAG_API HotspotContext* init();

} // namespace kxhotspot

struct HotspotTrapDataFork;

// Device-trap records and the two handshakes around them: a party waiting for
// the file the records were saved into, and a party waiting for the end of
// trap processing.
class KXDIAG_API HotspotTrapData {
public:
    // One record of a device trap, as the platform describes it; the library
    // stores and writes the six fields in this order without reading them.
    struct TrapData {
        std::string field1;
        std::string field2;
        std::string field3;
        std::string field4;
        std::string field5;
        std::string field6;
    };

    // Where trap files go in production.
    static constexpr const char* trapDir = "/tmp/kxHotspot/";

    static HotspotTrapData& getInstance();

    HotspotTrapData(const HotspotTrapData&) = delete;
    HotspotTrapData& operator=(const HotspotTrapData&) = delete;

    void addTrapData(const TrapData& record);
    // Writes every record added so far into a new file under trapDir; false
    // when no file could be created or written (the last saved name stays).
    bool saveTrapDataToFile();
    // Like saveTrapDataToFile, with the directory and the number source chosen
    // by the caller.
    bool saveTrapDataToFile(const std::string& dir, const std::function<uint32_t()>& draw);
    // dir + prefix + a random number from 1 to 1000000 + suffix; creates dir
    // (one level) when missing and returns false when that fails.
    bool generateFilename(std::string& out, std::string dir, std::string prefix, std::string suffix);

    // Blocks until a file was saved, then gives its name; at process exit,
    // the name of the last save (empty when there was none).
    std::string getTrapDataFile();
    void setTrapProcessStatus(bool done);
    // Blocks until the processing status is true and returns true; at process
    // exit it returns the status as it stands (false when not finished).
    bool waitTrapProcessFinish();

private:
    // Takes the locks at fork and clears the parent's waiters in a child.
    friend struct HotspotTrapDataFork;

    HotspotTrapData() = default;
    ~HotspotTrapData();

    bool generateFilename(std::string& out, const std::string& dir, const std::string& prefix,
        const std::string& suffix, const std::function<uint32_t()>& draw);
    std::string serializeItems();

    std::mutex fileMutex;
    bool fileReady = false;
    std::string fileName;
    std::mutex itemsMutex;
    std::vector<TrapData> items;
    std::condition_variable fileReadyCv;
    // Threads inside getTrapDataFile; destruction waits until they have left.
    int fileWaiters = 0;
    std::condition_variable waitersGoneCv;
    std::mutex statusMutex;
    bool processDone = false;
    std::condition_variable statusCv;
    // Set at process exit: status waiters leave, and destruction waits until
    // they have (a condition variable must not be destroyed under a waiter).
    bool statusClosed = false;
    int statusWaiters = 0;
    std::condition_variable statusWaitersGoneCv;
};

#endif
