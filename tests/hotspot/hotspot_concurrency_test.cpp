/*
 * Exercises hotspot profiling under concurrency: worker threads push and pop name scopes and trace
 * events through one shared context, while a collector thread repeatedly reads counter and
 * duration values, and a second test tears the context down while workers are still tracing and
 * reading values. Both tests start profiling through kxtest::startProfiling, with produce as the
 * callback that turns each traced event into a snapshot. The first test relies on each getter call
 * returning only values not handed out by an earlier call. Its sums must come to exactly one per
 * traced event.
 */
#include <kxdiag/ctrl.h>
#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/snapshot.h>

#include "hotspot_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using kxhotspot::HotspotContext;
using Durations = std::unordered_map<std::string, std::pair<uint64_t, std::vector<uint64_t>>>;
using Counters = std::unordered_map<std::string, uint64_t>;

// Kernel names that the workers rotate through, so duration events carry several distinct names.
const char* const kernels[] = { "_Z4saxpyPf", "_Z6reduceIiEvPT_", "_Z4scanPi" };

// Each duration event decides its name through the filter, as a platform callback would.
std::shared_ptr<kxsnapper::snapshot::Snapshot> produce(void* event, HotspotContext* context,
    kxhotspot::HotspotConfig* config)
{
    // Any metric other than kernel time gets a plain unnamed snapshot, which is how command_create
    // events are counted.
    const auto metric = static_cast<kxhotspot::HotspotRAWMetric>(config->metric);
    if (metric != kxhotspot::HOTSPOT_KERNEL_TIME) {
        return std::make_shared<kxsnapper::snapshot::Snapshot>(0, metric);
    }
    std::string name;
    // The event pointer is the kernel name that the test passed to tracing. A name the filter
    // rejects yields a null result and so no snapshot.
    if (!context->isWhite(event, metric, static_cast<const char*>(event), name)) {
        return nullptr;
    }
    return std::make_shared<kxsnapper::snapshot::DurationSnapshot>(0, metric, 1, name);
}

// A context profiling command_create and kernel_time, whose callbacks produce
// snapshots; null when a callback cannot be registered.
HotspotContext* startProfiling()
{
    // "1,9" selects metrics 1 and 9, which the name table in the config image test spells
    // command_create and kernel_time.
    return kxtest::startProfiling(
        "1,9", { kxhotspot::HOTSPOT_COMMAND_CREATE, kxhotspot::HOTSPOT_KERNEL_TIME }, produce);
}

TEST(HotspotConcurrency, ThreadsRecordAndTraceWhileAnotherCollects)
{
    kxtest::HotspotFiles files;
    // Set before startProfiling. The test's totals must still come out exact with this small
    // buffer.
    HOTSPOT_BUFFER_SIZE = 64;
    HotspotContext* context = startProfiling();
    ASSERT_NE(context, nullptr);

    constexpr int threadCount = 8;
    constexpr int rounds = 500;
    // Counts workers not yet done. The collector loops until it reaches zero, then collects once
    // more to pick up values recorded after its last pass.
    std::atomic<int> running{ threadCount };
    uint64_t counted = 0;
    uint64_t durations = 0;
    std::thread collector([&] {
        auto collect = [&] {
            Counters counters;
            kxHotspotGetCounterRawMetricValues(&counters);
            // Adds only what this call returns, so reading the same value twice or missing one
            // breaks the totals checked below.
            counted += counters["command_create"];
            Durations values;
            kxHotspotGetDurationRawMetricValues(&values);
            durations += values["kernel_time"].second.size();
        };
        while (running.load() > 0) {
            collect();
            std::this_thread::yield();
        }
        collect();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                kxHotspotPush("outer");
                kxHotspotPush("inner");
                context->tracing(nullptr, kxhotspot::HOTSPOT_COMMAND_CREATE);
                // Rotates the names by round and thread; for example, thread 2 in round 4 traces
                // kernels[0].
                context->tracing(const_cast<char*>(kernels[(i + t) % 3]), kxhotspot::HOTSPOT_KERNEL_TIME);
                kxHotspotPop();
                kxHotspotPop();
            }
            // Every push in the loop has a matching pop, so no scope may remain on this thread.
            EXPECT_FALSE(kxHotspotAlreadyPushed());
            running.fetch_sub(1);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    collector.join();
    // 8 threads times 500 rounds gives 4000 command_create counts and 4000 kernel_time durations.
    EXPECT_EQ(counted, uint64_t{ threadCount } * rounds);
    EXPECT_EQ(durations, uint64_t{ threadCount } * rounds);
    kxHotspotTearDown();
    // Two CPU lines per round, one for each scope pushed and popped, gives 8000 in all.
    EXPECT_EQ(files.cpuLines().size(), size_t{ threadCount } * rounds * 2);
}

// Teardown while other threads are inside tracing, the metric callback and
// the value getters: the context they use stays valid until they leave, and
// every call that starts after teardown finds no context.
TEST(HotspotConcurrency, TeardownWhileThreadsTraceAndReadValues)
{
    kxtest::HotspotFiles files;
    HotspotContext* context = startProfiling();
    ASSERT_NE(context, nullptr);

    constexpr int threadCount = 4;
    std::atomic<bool> tornDown{ false };
    std::atomic<bool> stop{ false };
    std::atomic<int> tracedBefore{ 0 };
    std::atomic<int> tracedAfter{ 0 };
    std::atomic<int> valuesAfter{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                // Read before tracing and set only after teardown returns, so a call counted as
                // after started once teardown had finished.
                const bool after = tornDown.load();
                // A bitwise | makes both tracing calls run even when the first one succeeds.
                const bool traced = context->tracing(nullptr, kxhotspot::HOTSPOT_COMMAND_CREATE)
                    | context->tracing(const_cast<char*>(kernels[(i + t) % 3]), kxhotspot::HOTSPOT_KERNEL_TIME);
                Counters counters;
                kxHotspotGetCounterRawMetricValues(&counters);
                Durations durations;
                kxHotspotGetDurationRawMetricValues(&durations);
                if (after) {
                    tracedAfter += traced ? 1 : 0;
                    valuesAfter += static_cast<int>(counters.size() + durations.size());
                } else if (traced) {
                    ++tracedBefore;
                }
            }
        });
    }
    // Waits for 100 successful traces so that teardown lands while the workers are busy.
    while (tracedBefore.load() < 100) {
        std::this_thread::yield();
    }
    kxHotspotTearDown();
    tornDown = true;
    // Gives the workers 50 ms of calls that all start after teardown.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    // No context remains for init to return.
    EXPECT_EQ(kxhotspot::init(), nullptr);
    EXPECT_EQ(tracedAfter.load(), 0);
    EXPECT_EQ(valuesAfter.load(), 0);
}

} // namespace
