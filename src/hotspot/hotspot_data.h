#ifndef KXDIAG_HOTSPOT_HOTSPOT_DATA_H
#define KXDIAG_HOTSPOT_HOTSPOT_DATA_H

#include "common/fork_generation.h"

#include <kxdiag/hotspot.h>
#include <kxdiag/snapshot.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kxhotspot {

// The snapshots the metric callbacks produced, one list per metric, until the
// raw-value getters collect them.
struct HotspotData {
    using DurationValues = std::unordered_map<std::string, std::pair<uint64_t, std::vector<uint64_t>>>;
    using CounterValues = std::unordered_map<std::string, uint64_t>;

    // image: the HotspotConfigImage choosing the metrics; false when it is empty.
    bool getDurationRawMetricValues(const void* image, DurationValues& values);
    void getCounterRawMetricValues(const void* image, CounterValues& values);

    using SnapshotLists = std::array<std::vector<std::shared_ptr<kxsnapper::snapshot::Snapshot>>, HOTSPOT_METRIC_COUNT>;

    // Requires mutex. In a forked child the lists hold the parent's
    // snapshots, which the child does not report: they move to dropped at its
    // first use of the store, to be released after the lock.
    void dropInherited(SnapshotLists& dropped);

    SnapshotLists snapshots;
    // The fork generation the snapshots were stored in.
    unsigned generation = kxcommon::forkGeneration();
    // One lock for all lists: a collection never races an addition. Taken
    // at fork. Collected snapshots are released under it, so that the lists
    // keep their capacity from one collection to the next.
    std::mutex mutex;
};

// Guards HotspotContext::g_filters: names are decided and the caches emptied on
// any thread.
std::mutex& filterCacheMutex();

// The context in use, empty before init and after teardown.
HotspotContext* currentContext();

// The current context, kept alive while this object lives: teardown detaches
// the context at once but deletes it only when the last call still using it
// has left, so a thread tracing or reading values during teardown never
// touches freed memory. No lock is held, so the calls it spans may call out.
class ContextUse final {
public:
    ContextUse();
    ~ContextUse();
    ContextUse(const ContextUse&) = delete;
    ContextUse& operator=(const ContextUse&) = delete;

    // Empty before init and after teardown.
    HotspotContext* get() const { return context; }

private:
    HotspotContext* context;
};

// Detaches the current context; it is deleted once no ContextUse holds it.
void retireContext();

} // namespace kxhotspot

#endif
