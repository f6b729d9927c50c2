/*
 * Turns the snapshots that metric callbacks stored into the values callers collect, decides per
 * raw name whether a traced kernel or range is counted and under which name, and formats memory
 * call-stack blocks. Both getters lock the store, move a forked child's inherited snapshots aside,
 * fill the caller's map from the enabled metrics and empty those lists. The inherited lists are
 * declared before the lock guard, so they are destroyed after the mutex is released. Name
 * decisions are cached per metric in g_filters under filterCacheMutex, which is not held while a
 * name is demangled and matched.
 */
#include "hotspot/hotspot_data.h"

#include "common/qvs_log.h"

#include <kxdiag/ctrl.h>
#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kxhotspot {

namespace {

using kxsnapper::snapshot::DurationSnapshot;
using kxsnapper::snapshot::Snapshot;

// The most frames a memory call stack shows, whatever HOTSPOT_MEM_STACK_LAYER
// asks: each capture allocates a frame array of the depth it asks for, and a
// deeper stack tells no more about where an allocation came from.
constexpr int maxMemStackFrames = 256;

// Metrics 9 and 10 only ever hold duration snapshots.
const DurationSnapshot& asDuration(const std::shared_ptr<Snapshot>& snapshot)
{
    return static_cast<const DurationSnapshot&>(*snapshot);
}

// The demangled name up to its parameter list; false when rawName is not a mangled name.
bool demangledKernelName(const std::string& rawName, std::string& name)
{
    // __cxa_demangle reports a nonzero status for a name that is not mangled, and the unique_ptr
    // frees its malloc'd result with std::free. For example, "_Z3addPfS_" gives "add(float*,
    // float*)", which becomes "add".
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(rawName.c_str(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !demangled) {
        return false;
    }
    name.assign(demangled.get());
    // A name with no '(' stays whole, because find returns npos and substr(0, npos) keeps
    // everything.
    name = name.substr(0, name.find('('));
    return true;
}

// Maps the caller's source code to the tag printed in a memory block; any value outside 0 to 3
// prints "unknown".
const char* sourceName(int source)
{
    switch (source) {
    case 0:
        return "API";
    case 1:
        return "QVR";
    case 2:
        return "QVC";
    case 3:
        return "TBD";
    default:
        return "unknown";
    }
}

// Texts of the call-stack block are cut at this many characters, like snprintf into 1025 bytes.
constexpr size_t memTextLimit = 1025;

// Output longer than 1024 characters is silently truncated; a negative vsnprintf result (an
// encoding error) appends nothing. The va_list is consumed here, so the caller must not reuse it.
void appendCut(std::string& out, const char* format, va_list args)
{
    char text[memTextLimit];
    if (std::vsnprintf(text, sizeof text, format, args) >= 0) {
        out.append(text);
    }
}

// The format attribute lets the compiler check each call's arguments against its format string.
void appendCutf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendCutf(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    appendCut(out, format, args);
    va_end(args);
}

} // namespace

// Reports how many snapshots each enabled counter metric holds, then empties that list. For
// example, three stored snapshots give the value 3. emplace leaves a key the caller's map already
// has unchanged, but the list is cleared anyway.
void HotspotData::getCounterRawMetricValues(const void* imageArg, CounterValues& values)
{
    if (imageArg == nullptr) {
        return;
    }
    const auto& image = *static_cast<const HotspotConfigImage*>(imageArg);
    SnapshotLists inherited;
    std::lock_guard<std::mutex> lock(mutex);
    dropInherited(inherited);
    for (int metric = HOTSPOT_COMMAND_CREATE; metric <= HOTSPOT_API_RETURN; ++metric) {
        if (image.enabled[metric] == 0) {
            continue;
        }
        values.emplace(HotspotRAWMetricNames[metric], snapshots[metric].size());
        snapshots[metric].clear();
    }
}

// Returns false only for a null image and true otherwise, even when no value was added. Each entry
// pairs the metric number with a list of durations.
bool HotspotData::getDurationRawMetricValues(const void* imageArg, DurationValues& values)
{
    if (imageArg == nullptr) {
        return false;
    }
    const auto& image = *static_cast<const HotspotConfigImage*>(imageArg);
    SnapshotLists inherited;
    std::lock_guard<std::mutex> lock(mutex);
    dropInherited(inherited);
    for (int metric : { HOTSPOT_KERNEL_TIME, HOTSPOT_NVTX_RANGE_TIME }) {
        if (image.enabled[metric] == 0) {
            continue;
        }
        const std::string metricName = HotspotRAWMetricNames[metric];
        const uint64_t number = static_cast<uint64_t>(metric);
        auto& stored = snapshots[metric];
        // With explicit filters, each filter gets its own key holding the durations of snapshots
        // whose name equals it exactly. A filter that matched nothing adds no key.
        if (!image.autoFilterByName[metric]) {
            for (const std::string& filter : image.filters[metric]) {
                std::vector<uint64_t> durations;
                for (const auto& snapshot : stored) {
                    if (asDuration(snapshot).name == filter) {
                        durations.push_back(asDuration(snapshot).duration);
                    }
                }
                if (!durations.empty()) {
                    values.emplace(metricName + filter, std::make_pair(number, std::move(durations)));
                }
            }
        }
        std::vector<uint64_t> all;
        all.reserve(stored.size());
        for (const auto& snapshot : stored) {
            const DurationSnapshot& duration = asDuration(snapshot);
            if (image.autoFilterByName[metric]) {
                // emplace returns the existing entry for a repeated name, so durations accumulate
                // under it. For example, names a, b, a with durations 5, 7, 9 give metric+a [5,9],
                // metric+b [7] and metric [5,7,9].
                auto entry = values.emplace(metricName + duration.name, std::make_pair(number, std::vector<uint64_t>()));
                entry.first->second.second.push_back(duration.duration);
            }
            all.push_back(duration.duration);
        }
        if (!all.empty()) {
            values.emplace(metricName, std::make_pair(number, std::move(all)));
        }
        stored.clear();
    }
    return true;
}

// Returns whether a raw name is counted and sets name to the name it is reported under. Cheap
// checks come first: a null context costs one load and touches no shared counter.
bool HotspotContext::isWhite(void* event, HotspotRAWMetric metric, const std::string& rawName, std::string& name)
{
    if (currentContext() == nullptr) {
        return false;
    }
    ContextUse use;
    HotspotContext* context = use.get();
    if (context == nullptr || !context->isEnabled(event, metric) || context->image == nullptr) {
        return false;
    }
    const HotspotConfigImage& config = *context->image;
    FilterCache& cache = g_filters[metric];
    std::string decided = rawName;
    bool counted = false;
    bool useFilterAsName = false;
    {
        std::lock_guard<std::mutex> lock(filterCacheMutex());
        auto cached = cache.find(rawName);
        if (cached != cache.end()) {
            name = cached->second.first;
            return cached->second.second;
        }
    }
    // A kernel name that cannot be demangled is neither counted nor cached, so it is logged again
    // each time it is seen.
    if (metric == HOTSPOT_KERNEL_TIME && !demangledKernelName(rawName, decided)) {
        name = rawName;
        kxcommon::qvsLog(kxlog::kxLevel_enum::WARN, ": kernel name [%s] demangling error\n", rawName.c_str());
        return false;
    }
    // With no filters, every name is counted.
    if (!config.hasFilter[metric]) {
        counted = true;
    } else if (std::find(config.exactFilters[metric].begin(), config.exactFilters[metric].end(), decided) !=
        config.exactFilters[metric].end()) {
        counted = true;
    } else {
        // The first non-empty matching prefix wins. Without automatic per-name filtering, all
        // matches are pooled under that prefix, so "gemm_f32" with the prefix "gemm" is reported
        // as "gemm*".
        for (const std::string& prefix : config.prefixFilters[metric]) {
            if (!prefix.empty() && decided.compare(0, prefix.size(), prefix) == 0) {
                counted = true;
                if (!config.autoFilterByName[metric]) {
                    decided = prefix + "*";
                    useFilterAsName = true;
                }
                break;
            }
        }
    }
    bool inserted = false;
    {
        std::lock_guard<std::mutex> lock(filterCacheMutex());
        // The lock was released while deciding, so two threads may decide the same raw name at
        // once. emplace keeps the first answer, and the debug line is logged only for that one,
        // once per raw name.
        auto entry = cache.emplace(rawName, std::make_pair(decided, counted));
        inserted = entry.second;
        // Another thread decided first: answer as it did.
        decided = entry.first->second.first;
        counted = entry.first->second.second;
    }
    name = decided;
    if (inserted) {
        kxcommon::qvsLog(kxlog::kxLevel_enum::DEBUG, ": rawName [%s] name [%s] isInWhiteList=%d useFilterAsName=%d\n",
            rawName.c_str(), name.c_str(), counted ? 1 : 0, useFilterAsName ? 1 : 0);
    }
    return counted;
}

} // namespace kxhotspot

extern "C" {

void kxHotspotGetCounterRawMetricValues(void* counters)
{
    kxhotspot::ContextUse use;
    kxhotspot::HotspotContext* context = use.get();
    if (context == nullptr || counters == nullptr) {
        return;
    }
    // Exceptions stop at this C boundary, and whatever was already inserted into the caller's map
    // stays.
    try {
        context->store->getCounterRawMetricValues(
            context->image, *static_cast<kxhotspot::HotspotData::CounterValues*>(counters));
    } catch (...) {
        // Out of memory while filling the caller's map: what was inserted stays.
    }
}

bool kxHotspotGetDurationRawMetricValues(void* durations)
{
    kxhotspot::ContextUse use;
    kxhotspot::HotspotContext* context = use.get();
    if (context == nullptr || durations == nullptr) {
        return false;
    }
    try {
        return context->store->getDurationRawMetricValues(
            context->image, *static_cast<kxhotspot::HotspotData::DurationValues*>(durations));
    } catch (...) {
        return false;
    }
}

// Builds one text block: a header line cut at 1024 characters, the caller's formatted text cut the
// same way, then the frames. It records the block under MEM_TRACING; an exception only loses this
// block.
void kxHotspotAddMemCallstack(int source, const char* label, uint64_t timestamp, bool isAlloc, void* pointer,
    size_t size, const char* format, ...)
{
    try {
        std::string text;
        kxhotspot::appendCutf(text, "[MEM_STACK][%s][%s][%s] P-%d T-%zu timestamp=%lu ptr=%p size=%zu ",
            kxhotspot::sourceName(source), label != nullptr ? label : "", isAlloc ? "Alloc" : "Free",
            static_cast<int>(::getpid()), static_cast<size_t>(kxHotspotThreadId()),
            static_cast<unsigned long>(timestamp), pointer, size);
        if (format != nullptr) {
            va_list args;
            va_start(args, format);
            kxhotspot::appendCut(text, format, args);
            va_end(args);
        }
        text += "\n";
        const int depth = std::min(HOTSPOT_MEM_STACK_LAYER, kxhotspot::maxMemStackFrames);
        if (depth > 0) {
            char** symbols = nullptr;
            // The call asks for one frame more than depth and the loop starts at index 1, so the
            // first entry is not printed.
            const int frames = backtraces(&symbols, depth + 1);
            for (int i = 1; symbols != nullptr && i < frames; ++i) {
                text += "    ";
                text += symbols[i] != nullptr ? symbols[i] : "";
                text += "\n";
            }
            text += "\n";
            std::free(symbols);
        }
        kxsnapper::record(text, kxsnapper::MEM_TRACING);
    } catch (...) {
        // Out of memory: this block is lost.
    }
}

} // extern "C"
