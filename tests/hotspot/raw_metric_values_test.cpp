/*
 * Exercises three parts of the hotspot context: kernel and range name filtering through isWhite,
 * the raw counter and duration queries, and the memory call-stack log. contextWith registers a
 * callback that yields no snapshot for metrics 1 to 10, each with its own entry in words. It then
 * initialises the context, configures it from a metric map and enables profiling. The filter and
 * duration tests build on that context: they call isWhite, or store DurationSnapshots through
 * addSnapshot and read them back with the kxHotspotGet*RawMetricValues calls, which also empty
 * what they report. The call-stack tests compare kxHotspotAddMemCallstack output with the memory
 * text that HotspotFiles reads, with HOTSPOT_MEM_STACK_LAYER setting how many frame lines follow
 * each head.
 */
#include <kxdiag/ctrl.h>
#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/snapshot.h>

#include "hotspot/hotspot_data.h"

#include "hotspot_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using kxhotspot::HotspotConfigImage;
using kxhotspot::HotspotContext;
using kxsnapper::snapshot::DurationSnapshot;
using kxsnapper::snapshot::Snapshot;
using Durations = std::unordered_map<std::string, std::pair<uint64_t, std::vector<uint64_t>>>;
using Counters = std::unordered_map<std::string, uint64_t>;

// Registration needs a callback for each metric; this one never produces a snapshot, so snapshots
// in these tests come only from addSnapshot.
std::shared_ptr<Snapshot> none(void*, HotspotContext*, kxhotspot::HotspotConfig*)
{
    return nullptr;
}

// Indices 1 to 10 are handed to registration as per-metric pointers; index 0 is left unused.
volatile int words[kxhotspot::HOTSPOT_METRIC_COUNT] = {};

// A context whose metrics are all registered, configured from map and switched on.
HotspotContext* contextWith(const HotspotConfigImage::MetricConfigMap& map)
{
    for (int metric = 1; metric <= 10; ++metric) {
        HotspotContext::registerHotspotCallback(static_cast<kxhotspot::HotspotRAWMetric>(metric), none, &words[metric]);
    }
    HotspotContext* context = kxhotspot::init();
    // The cast is needed because kxHotspotConfigProfiling takes a non-const map pointer.
    EXPECT_TRUE(kxHotspotConfigProfiling(const_cast<HotspotConfigImage::MetricConfigMap*>(&map)));
    kxHotspotEnableProfiling();
    return context;
}

HotspotConfigImage::MetricConfigMap kernelFilters(std::vector<std::string> filters, bool autoFilterByName)
{
    // kernel_time gets the given filters and autoFilterByName; nvtx_range_time gets no filters, so
    // every range name is counted.
    return { { "kernel_time", { std::move(filters), autoFilterByName, false, 10 } },
        { "nvtx_range_time", { {}, false, false, 10 } } };
}

// One isWhite query: the raw name passed in, whether it is counted, and the name expected in the
// out parameter afterwards.
struct NameCase {
    const char* rawName;
    bool counted;
    const char* name;
};

void checkNames(HotspotContext* context, kxhotspot::HotspotRAWMetric metric, const std::vector<NameCase>& cases)
{
    for (const NameCase& c : cases) {
        // Seeding the name shows whether isWhite wrote it. For bazKernel it does: the demangled
        // name is set even though the kernel is not counted.
        std::string name = "untouched";
        EXPECT_EQ(context->isWhite(nullptr, metric, c.rawName, name), c.counted) << c.rawName;
        EXPECT_EQ(name, c.name) << c.rawName;
    }
}

TEST(IsWhite, ExactAndPrefixFiltersReportTheFilter)
{
    // _Z9barReducePf demangles to barReduce and matches the prefix filter bar*, so the name
    // becomes the filter text. _Z9fooKerneli matches the exact filter fooKernel. bazKernel matches
    // neither, so it is refused.
    HotspotContext* context = contextWith(kernelFilters({ "fooKernel", "bar*" }, false));
    checkNames(context, kxhotspot::HOTSPOT_KERNEL_TIME,
        {
            { "_Z9barReducePf", true, "bar*" },
            { "_Z9fooKerneli", true, "fooKernel" },
            { "_Z9bazKerneli", false, "bazKernel" },
            // Asked again: answered from the cache.
            { "_Z9barReducePf", true, "bar*" },
        });
}

TEST(IsWhite, AutoFilterByNameKeepsTheKernelsOwnName)
{
    // With autoFilterByName the same kernels match, but the name is the demangled kernel name, for
    // example barReduce rather than bar*.
    HotspotContext* context = contextWith(kernelFilters({ "fooKernel", "bar*" }, true));
    checkNames(context, kxhotspot::HOTSPOT_KERNEL_TIME,
        {
            { "_Z9barReducePf", true, "barReduce" },
            { "_Z9fooKerneli", true, "fooKernel" },
            { "_Z9bazKerneli", false, "bazKernel" },
        });
}

TEST(IsWhite, DemanglesFunctionsAndTemplateKernels)
{
    kxtest::QvsCapture log;
    // An empty filter list counts every kernel that demangles. A template kernel keeps its return
    // type and template arguments in the name.
    HotspotContext* context = contextWith(kernelFilters({}, false));
    checkNames(context, kxhotspot::HOTSPOT_KERNEL_TIME,
        {
            { "_Z3fooi", true, "foo" },
            { "_Z4scanIiEvPT_", true, "void scan<int>" },
        });
    std::string name = "untouched";
    // The same unmangled name is asked twice so that the log count below can show two separate
    // failures.
    EXPECT_FALSE(context->isWhite(nullptr, kxhotspot::HOTSPOT_KERNEL_TIME, "not mangled", name));
    EXPECT_FALSE(context->isWhite(nullptr, kxhotspot::HOTSPOT_KERNEL_TIME, "not mangled", name));
    // Failures are not cached: each one is examined and reported again.
    EXPECT_EQ(log.count(": kernel name [not mangled] demangling error\n"), 2u);
    // Range names are taken as they are.
    checkNames(context, kxhotspot::HOTSPOT_NVTX_RANGE_TIME, { { "my range", true, "my range" } });
}

TEST(IsWhite, LoneStarMatchesNothing)
{
    // A filter of only "*" matches no kernel, yet the demangled name is still written.
    HotspotContext* context = contextWith(kernelFilters({ "*" }, false));
    checkNames(context, kxhotspot::HOTSPOT_KERNEL_TIME, { { "_Z3fooi", false, "foo" } });
}

TEST(IsWhite, DecidesOncePerNameUntilProfilingIsDisabled)
{
    kxtest::QvsCapture log;
    HotspotContext* context = contextWith(kernelFilters({ "bar*" }, false));
    // This debug line is logged once for each fresh decision. Seeing it once after two calls means
    // the second call was answered from the cache.
    const std::string debugLine = ": rawName [_Z9barReducePf] name [bar*] isInWhiteList=1 useFilterAsName=1\n";
    std::string name;
    EXPECT_TRUE(context->isWhite(nullptr, kxhotspot::HOTSPOT_KERNEL_TIME, "_Z9barReducePf", name));
    EXPECT_TRUE(context->isWhite(nullptr, kxhotspot::HOTSPOT_KERNEL_TIME, "_Z9barReducePf", name));
    EXPECT_EQ(log.count(debugLine), 1u);
    // The per-metric decision cache holds exactly the one name asked about.
    EXPECT_EQ(HotspotContext::g_filters[kxhotspot::HOTSPOT_KERNEL_TIME].size(), 1u);

    // A new image alone keeps the cached decision.
    auto none = kernelFilters({ "other" }, false);
    // The filter other would not match barReduce, yet isWhite still returns true, because the
    // decision cached earlier is reused.
    ASSERT_TRUE(kxHotspotConfigProfiling(&none));
    EXPECT_TRUE(context->isWhite(nullptr, kxhotspot::HOTSPOT_KERNEL_TIME, "_Z9barReducePf", name));

    // Disabled metrics decide nothing; disabling empties the caches.
    kxHotspotDisableProfiling();
    // Disabling clears the cache. While disabled, isWhite returns false and leaves the name alone.
    EXPECT_TRUE(HotspotContext::g_filters[kxhotspot::HOTSPOT_KERNEL_TIME].empty());
    name = "untouched";
    EXPECT_FALSE(context->isWhite(nullptr, kxhotspot::HOTSPOT_KERNEL_TIME, "_Z9barReducePf", name));
    EXPECT_EQ(name, "untouched");
    kxHotspotEnableProfiling();
    // After re-enabling, the decision is made afresh against the filter other. It fails, so the
    // name falls back to the demangled barReduce.
    EXPECT_FALSE(context->isWhite(nullptr, kxhotspot::HOTSPOT_KERNEL_TIME, "_Z9barReducePf", name));
    EXPECT_EQ(name, "barReduce");
}

// Each item becomes one DurationSnapshot: its number is the duration value and its string the
// name.
void storeDurations(HotspotContext* context, int metric, const std::vector<std::pair<std::string, uint64_t>>& items)
{
    for (const auto& item : items) {
        context->addSnapshot(std::make_shared<DurationSnapshot>(0, metric, item.second, item.first));
    }
}

TEST(RawValues, CountersReportSelectedMetricsAndEmptyThem)
{
    // With this image, the counters reported are command_create and command_submit.
    setenv("KXHOTSPOT_CONFIG_IMAGE", "1,3", 1);
    HotspotContext* context = kxhotspot::init();
    // Three command_create snapshots give a count of 3. The API_START snapshot is not a selected
    // counter, and the check at the end shows it stays in the store.
    for (int i = 0; i < 3; ++i) {
        context->addSnapshot(std::make_shared<Snapshot>(0, kxhotspot::HOTSPOT_COMMAND_CREATE));
    }
    context->addSnapshot(std::make_shared<Snapshot>(0, kxhotspot::HOTSPOT_API_START));
    // The caller's command_submit value of 42 survives because no submit snapshot exists. On the
    // second, empty map the same counter appears as 0, and command_create drops to 0 because the
    // first call emptied it.
    Counters counters{ { "command_submit", 42 } };
    kxHotspotGetCounterRawMetricValues(&counters);
    // The caller's entry is kept.
    EXPECT_EQ(counters, (Counters{ { "command_create", 3 }, { "command_submit", 42 } }));
    Counters again;
    kxHotspotGetCounterRawMetricValues(&again);
    EXPECT_EQ(again, (Counters{ { "command_create", 0 }, { "command_submit", 0 } }));
    EXPECT_EQ(context->store->snapshots[kxhotspot::HOTSPOT_API_START].size(), 1u);
}

struct DurationCase {
    const char* label;
    std::vector<std::string> filters;
    bool autoFilterByName;
    Durations expected;
};

TEST(RawValues, DurationsGroupByNameOrByFilter)
{
    // Per name: the values stored for a go under kernel_timea and b's under kernel_timeb, and
    // kernel_time holds all three in order of storing. Per filter: only a matches, so kernel_timea
    // is kept; c matched nothing and gets no entry.
    const DurationCase cases[] = {
        { "per name", {}, true,
            { { "kernel_timea", { 9, { 5, 9 } } }, { "kernel_timeb", { 9, { 7 } } },
                { "kernel_time", { 9, { 5, 7, 9 } } } } },
        { "per filter", { "a", "c" }, false,
            { { "kernel_timea", { 9, { 5, 9 } } }, { "kernel_time", { 9, { 5, 7, 9 } } } } },
    };
    // One context serves both cases. Each case reconfigures and stores fresh values, and the empty
    // second read shows that the first read drained them.
    HotspotContext* context = contextWith(kernelFilters({}, false));
    for (const DurationCase& c : cases) {
        auto map = kernelFilters(c.filters, c.autoFilterByName);
        ASSERT_TRUE(kxHotspotConfigProfiling(&map));
        storeDurations(context, kxhotspot::HOTSPOT_KERNEL_TIME, { { "a", 5 }, { "b", 7 }, { "a", 9 } });
        Durations durations;
        EXPECT_TRUE(kxHotspotGetDurationRawMetricValues(&durations));
        EXPECT_EQ(durations, c.expected) << c.label;
        Durations again;
        EXPECT_TRUE(kxHotspotGetDurationRawMetricValues(&again));
        EXPECT_TRUE(again.empty()) << c.label;
    }
}

TEST(RawValues, CallersEntriesAreKeptAndPerNameEntriesGrow)
{
    // The caller's kernel_time entry is left unchanged rather than appended to, while the per-name
    // kernel_timea gets 5 added after its 100. nvtx_range_time is added as a new entry.
    HotspotContext* context = contextWith(kernelFilters({}, true));
    storeDurations(context, kxhotspot::HOTSPOT_KERNEL_TIME, { { "a", 5 } });
    storeDurations(context, kxhotspot::HOTSPOT_NVTX_RANGE_TIME, { { "r", 3 } });
    Durations durations{ { "kernel_time", { 1, { 100 } } }, { "kernel_timea", { 1, { 100 } } } };
    EXPECT_TRUE(kxHotspotGetDurationRawMetricValues(&durations));
    EXPECT_EQ(durations, (Durations{ { "kernel_time", { 1, { 100 } } }, { "kernel_timea", { 1, { 100, 5 } } },
                             { "nvtx_range_time", { 10, { 3 } } } }));
}

TEST(RawValues, NothingWithoutAContext)
{
    // Expectations: the caller's single counter stays untouched, the duration calls return false
    // and nothing is added to the map.
    Counters counters{ { "x", 1 } };
    kxHotspotGetCounterRawMetricValues(&counters);
    Durations durations;
    EXPECT_FALSE(kxHotspotGetDurationRawMetricValues(&durations));
    EXPECT_EQ(counters.size(), 1u);
    EXPECT_TRUE(durations.empty());
    kxhotspot::HotspotData data;
    EXPECT_FALSE(data.getDurationRawMetricValues(nullptr, durations));
}

// Builds the expected head: source, label, Alloc or Free, pid, thread id, timestamp, pointer and
// size, then a space before the message.
std::string memHead(const char* source, const char* what, uint64_t timestamp, void* pointer, size_t size)
{
    char text[256];
    std::snprintf(text, sizeof text, "[MEM_STACK][%s][label][%s] P-%d T-%zu timestamp=%lu ptr=%p size=%zu ", source,
        what, static_cast<int>(::getpid()), static_cast<size_t>(kxHotspotThreadId()),
        static_cast<unsigned long>(timestamp), pointer, size);
    return text;
}

TEST(MemCallstack, HeadAndMessageWithoutStack)
{
    kxtest::HotspotFiles files;
    // With layer 0 no frame lines follow, so each call gives one line: head, formatted message and
    // newline.
    HOTSPOT_MEM_STACK_LAYER = 0;
    void* pointer = reinterpret_cast<void*>(0x1000);
    // Sources 0 to 3 have their own names, while 7 and -1 print as unknown. Even sources pass true
    // and print Alloc. Odd ones, including -1 (since -1 % 2 is -1), pass false and print Free.
    const std::pair<int, const char*> sources[] = { { 0, "API" }, { 1, "QVR" }, { 2, "QVC" }, { 3, "TBD" },
        { 7, "unknown" }, { -1, "unknown" } };
    std::string expected;
    for (const auto& source : sources) {
        kxHotspotAddMemCallstack(source.first, "label", 42, source.first % 2 == 0, pointer, 64, "dev %d", 3);
        expected += memHead(source.second, source.first % 2 == 0 ? "Alloc" : "Free", 42, pointer, 64) + "dev 3\n";
    }
    EXPECT_EQ(files.memText(), expected);
}

TEST(MemCallstack, StackFramesFollowTheMessage)
{
    kxtest::HotspotFiles files;
    // Layer 3 gives a head line, three frame lines indented by four spaces, and a final empty
    // line.
    HOTSPOT_MEM_STACK_LAYER = 3;
    void* pointer = reinterpret_cast<void*>(0x2000);
    // The 2000-character message is cut to 1024 characters.
    kxHotspotAddMemCallstack(0, "label", 1, true, pointer, 8, "%s", std::string(2000, 'x').c_str());
    auto lines = kxtest::splitLines(files.memText());
    ASSERT_EQ(lines.size(), 5u);
    // The message is cut at 1024 characters.
    EXPECT_EQ(lines[0], memHead("API", "Alloc", 1, pointer, 8) + std::string(1024, 'x'));
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(lines[i].compare(0, 4, "    "), 0) << lines[i];
        EXPECT_GT(lines[i].size(), 4u);
    }
    EXPECT_EQ(lines[4], "");
}

// Records a call stack from depth frames below the caller.
__attribute__((noinline)) int recordFromDepth(int depth)
{
    if (depth == 0) {
        kxHotspotAddMemCallstack(1, "deep", 7, false, nullptr, 0, "free");
        return 0;
    }
    // The recursion adds one real frame per level, so 400 levels always go deeper than the largest
    // cap tested.
    const int below = recordFromDepth(depth - 1);
    // Keeps the call from becoming a jump, so every level stays a frame.
    asm volatile("" ::: "memory");
    return below + 1;
}

TEST(MemCallstack, DeepStacksAreCutAtAFixedNumberOfFrames)
{
    const struct {
        int layer;
        size_t frames;
    } cases[] = { { 10, 10 }, { 256, 256 }, { 257, 256 }, { 10000000, 256 }, { INT_MAX, 256 } };
    kxtest::HotspotFiles files;
    // The memory file keeps growing across cases, so each case reads only the lines after those
    // already seen.
    size_t seen = 0;
    for (const auto& c : cases) {
        HOTSPOT_MEM_STACK_LAYER = c.layer;
        recordFromDepth(400);
        auto all = kxtest::splitLines(files.memText());
        // Each case needs at least a head line and the final empty line.
        ASSERT_GE(all.size(), seen + 2) << c.layer;
        const std::vector<std::string> lines(all.begin() + seen, all.end());
        seen = all.size();
        // Source 1 prints as QVR and false as Free, matching the call in recordFromDepth.
        EXPECT_EQ(lines.front().rfind("[MEM_STACK][QVR][deep][Free] ", 0), 0u) << lines.front();
        EXPECT_EQ(lines.back(), "");
        EXPECT_EQ(lines.size() - 2, c.frames) << "HOTSPOT_MEM_STACK_LAYER " << c.layer;
        for (size_t i = 1; i + 1 < lines.size(); ++i) {
            EXPECT_EQ(lines[i].compare(0, 4, "    "), 0) << lines[i];
        }
    }
}

} // namespace
