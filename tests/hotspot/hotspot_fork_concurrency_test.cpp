#include <kxdiag/ctrl.h>
#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/snapshot.h>

#include "hotspot/record_buffer.h"

#include "fork_child.h"
#include "hotspot_lines.h"
#include "hotspot_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using kxhotspot::HotspotContext;
using Counters = std::unordered_map<std::string, uint64_t>;

std::function<uint32_t()> counting(uint32_t from)
{
    return [next = from]() mutable { return next++; };
}

// Parent threads blocked in both trap handshakes are not the child's: its
// exit does not wait for them, and its own handshakes work.
TEST(HotspotFork, ChildOfThreadsWaitingForTrapDataExits)
{
    kxtest::TempDir dir;
    const std::string trapDir = dir.path() + "/";
    kxHotspotSetTrapProcessStatus(false);
    std::string parentFile;
    bool parentDone = false;
    std::thread fileWaiter([&] { kxHotspotGetTrapDataFile(&parentFile); });
    std::thread statusWaiter([&] { parentDone = kxHotspotWaitTrapProcessFinish(); });
    // Long enough for both to be waiting; were they not, the test would only be weaker.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const kxtest::ChildEnd child = kxtest::inChild([&] {
        kxHotspotSetTrapProcessStatus(true);
        if (!kxHotspotWaitTrapProcessFinish()) {
            return std::string("status wait failed");
        }
        HotspotTrapData::TrapData record{ "child", "", "", "", "", "" };
        kxHotspotAddTrapData(&record);
        if (!HotspotTrapData::getInstance().saveTrapDataToFile(trapDir, counting(1000))) {
            return std::string("save failed");
        }
        std::string name;
        kxHotspotGetTrapDataFile(&name);
        if (name != trapDir + "trapData1000.bin") {
            return "child's file is " + name;
        }
        return std::string();
    });
    EXPECT_FALSE(child.hung);
    EXPECT_EQ(child.exitCode, 0) << child.failure;

    // The parent's waiters still wait for the parent.
    ASSERT_TRUE(HotspotTrapData::getInstance().saveTrapDataToFile(trapDir, counting(1)));
    kxHotspotSetTrapProcessStatus(true);
    fileWaiter.join();
    statusWaiter.join();
    EXPECT_EQ(parentFile, trapDir + "trapData1.bin");
    EXPECT_TRUE(parentDone);
}

std::atomic<bool> insideCallback{ false };
std::atomic<bool> releaseCallback{ false };

// Blocks its caller for events named "block" until released.
std::shared_ptr<kxsnapper::snapshot::Snapshot> produce(void* event, HotspotContext*, kxhotspot::HotspotConfig* config)
{
    if (event != nullptr && std::string(static_cast<const char*>(event)) == "block") {
        insideCallback = true;
        while (!releaseCallback.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return std::make_shared<kxsnapper::snapshot::Snapshot>(0, config->metric);
}

// A context profiling command_create and command_enqueue; null when a
// callback cannot be registered.
HotspotContext* startProfiling()
{
    return kxtest::startProfiling(
        "1-2", { kxhotspot::HOTSPOT_COMMAND_CREATE, kxhotspot::HOTSPOT_COMMAND_ENQUEUE }, produce);
}

// Forked while another thread is inside tracing: the child times, traces
// and collects values of its own (none of the parent's), tears down and
// exits; the parent's thread finishes its call in the parent.
TEST(HotspotFork, ChildOfAThreadInsideTracingRecordsAndExits)
{
    kxtest::HotspotFiles files;
    HotspotContext* context = startProfiling();
    ASSERT_NE(context, nullptr);
    for (int i = 0; i < 3; ++i) {
        context->tracing(nullptr, kxhotspot::HOTSPOT_COMMAND_ENQUEUE);
    }
    std::thread tracer(
        [&] { context->tracing(const_cast<char*>("block"), kxhotspot::HOTSPOT_COMMAND_CREATE); });
    while (!insideCallback.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const kxtest::ChildEnd child = kxtest::inChild([&] {
        kxHotspotPush("child-scope");
        context->tracing(nullptr, kxhotspot::HOTSPOT_COMMAND_ENQUEUE);
        context->tracing(nullptr, kxhotspot::HOTSPOT_COMMAND_ENQUEUE);
        kxHotspotPop();
        Counters counters;
        kxHotspotGetCounterRawMetricValues(&counters);
        if (counters["command_enqueue"] != 2 || counters["command_create"] != 0) {
            return "child counted enqueue " + std::to_string(counters["command_enqueue"]) + ", create " +
                std::to_string(counters["command_create"]);
        }
        kxHotspotTearDown();
        return std::string();
    });
    releaseCallback = true;
    tracer.join();
    EXPECT_FALSE(child.hung);
    EXPECT_EQ(child.exitCode, 0) << child.failure;

    Counters counters;
    kxHotspotGetCounterRawMetricValues(&counters);
    EXPECT_EQ(counters["command_enqueue"], 3u);
    EXPECT_EQ(counters["command_create"], 1u);
    kxHotspotTearDown();
    std::vector<std::string> childLines;
    for (const kxtest::HotspotLine& line : kxtest::parseHotspotLines(files.cpuLines())) {
        EXPECT_EQ(line.pid, child.pid) << line.name;
        childLines.push_back(line.name);
    }
    EXPECT_EQ(childLines, std::vector<std::string>{ "child-scope" });
}

// Threads keep taking every lock of the profiler (buffer list and write-out,
// capacity, snapshot store, name caches, trap file, records and status) while
// children are forked. Each child uses them all and exits in time. The
// threads write no lines, so only the profiler's own locks are at stake.
TEST(HotspotFork, ChildrenForkedWhileThreadsTakeEveryLockFinish)
{
    kxtest::HotspotFiles files;
    kxtest::TempDir dir;
    const std::string trapDir = dir.path() + "/";
    HotspotContext* context = startProfiling();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(HotspotTrapData::getInstance().saveTrapDataToFile(trapDir, counting(1)));

    std::atomic<bool> stop{ false };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        kxhotspot::BufferManager& manager = kxhotspot::BufferManager::instance();
        while (!stop.load()) {
            auto* buffer = new kxhotspot::Buffer(manager, 1);
            manager.remove(buffer);
            delete buffer;
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            context->tracing(nullptr, kxhotspot::HOTSPOT_COMMAND_ENQUEUE);
            std::string name;
            context->isWhite(nullptr, kxhotspot::HOTSPOT_COMMAND_ENQUEUE, "enqueue", name);
            if (i % 64 == 0) {
                Counters counters;
                kxHotspotGetCounterRawMetricValues(&counters);
            }
        }
    });
    threads.emplace_back([&] {
        HotspotTrapData::TrapData record{ "parent", "", "", "", "", "" };
        for (int i = 0; !stop.load(); ++i) {
            if (i < 1000) {
                kxHotspotAddTrapData(&record);
            }
            kxHotspotSetTrapProcessStatus(true);
            kxHotspotWaitTrapProcessFinish();
            std::string name;
            kxHotspotGetTrapDataFile(&name);
        }
    });

    constexpr int children = 20;
    for (int n = 0; n < children; ++n) {
        const kxtest::ChildEnd child = kxtest::inChild([&] {
            kxHotspotPush("child");
            kxHotspotPop();
            context->tracing(nullptr, kxhotspot::HOTSPOT_COMMAND_ENQUEUE);
            std::string name;
            context->isWhite(nullptr, kxhotspot::HOTSPOT_COMMAND_ENQUEUE, "enqueue", name);
            Counters counters;
            kxHotspotGetCounterRawMetricValues(&counters);
            if (counters["command_enqueue"] != 1) {
                return "child counted " + std::to_string(counters["command_enqueue"]);
            }
            HotspotTrapData::TrapData record{ "child", "", "", "", "", "" };
            kxHotspotAddTrapData(&record);
            kxHotspotSetTrapProcessStatus(true);
            kxHotspotWaitTrapProcessFinish();
            if (!HotspotTrapData::getInstance().saveTrapDataToFile(trapDir, counting(100000))) {
                return std::string("trap save failed");
            }
            kxHotspotTearDown();
            return std::string();
        });
        EXPECT_FALSE(child.hung) << "child " << n;
        EXPECT_EQ(child.exitCode, 0) << "child " << n << ": " << child.failure;
        if (child.hung) {
            break;
        }
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
}

} // namespace
