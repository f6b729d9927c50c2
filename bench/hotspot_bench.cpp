// Hot paths of the hotspot profiler against the clock they cannot avoid.
#include <kxdiag/ctrl.h>
#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/snapshot.h>

#include "ratio_report.h"
#include "shared_kxdiag.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

std::atomic<uint64_t> g_allocations{ 0 };

} // namespace

// Counts every allocation of the process, the shared library's included, so
// the add benchmark can show it makes none.
__attribute__((noinline)) void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

__attribute__((noinline)) void operator delete(void* memory) noexcept
{
    std::free(memory);
}

__attribute__((noinline)) void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

namespace {

constexpr int64_t recordIterations = 2000000;
// Scopes timed by each fresh thread of the cold benchmark.
constexpr int coldScopes = 200000;
constexpr int residentThreads = 32;

const kxbench::SharedKxdiag& library()
{
    return kxbench::SharedKxdiag::instance();
}

void BM_ClockPair(benchmark::State& state)
{
    timespec first;
    timespec second;
    for (auto _ : state) {
        ::clock_gettime(CLOCK_REALTIME, &first);
        ::clock_gettime(CLOCK_REALTIME, &second);
        benchmark::DoNotOptimize(first);
        benchmark::DoNotOptimize(second);
    }
}
BENCHMARK(BM_ClockPair)->Iterations(recordIterations);

// The thread's buffer and scope stack exist; records keep filling the buffer,
// each new batch of it becoming resident on the way, as in a long-running host.
void BM_PushPop(benchmark::State& state)
{
    const auto& kx = library();
    kx.push("warm");
    kx.pop();
    for (auto _ : state) {
        kx.push("scope");
        kx.pop();
    }
}
BENCHMARK(BM_PushPop)->Iterations(recordIterations);

// A fresh thread timing its scopes from nothing: thread start, scope stack,
// buffer creation and every page of its records, in every thread's CPU time.
void BM_PushPopColdThread(benchmark::State& state)
{
    const auto& kx = library();
    for (auto _ : state) {
        std::thread thread([&kx] {
            for (int i = 0; i < coldScopes; ++i) {
                kx.push("cold");
                kx.pop();
            }
        });
        thread.join();
    }
}
BENCHMARK(BM_PushPopColdThread)->Iterations(8)->MeasureProcessCPUTime();

void BM_AddPlain(benchmark::State& state)
{
    const auto& kx = library();
    kx.add("warm", 1, 2, 0);
    const uint64_t before = g_allocations.load();
    uint64_t start = 0;
    for (auto _ : state) {
        kx.add("interval", start, start + 10, 0);
        ++start;
    }
    state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
}
BENCHMARK(BM_AddPlain)->Iterations(recordIterations);

// What making fresh memory resident costs this machine per 32-byte record,
// in the 64 KiB batches the record buffers use: part of every push/pop pair
// above, paid once per record however the storage is laid out. Like record
// storage, the memory is kept: pages handed back would make the next ones cheap.
void BM_ResidentPerRecord(benchmark::State& state)
{
    constexpr size_t batch = 64 * 1024;
    constexpr size_t total = 64 * batch;
    for (auto _ : state) {
        void* memory = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ::madvise(memory, total, MADV_NOHUGEPAGE);
        for (size_t offset = 0; offset < total; offset += batch) {
            ::madvise(static_cast<char*>(memory) + offset, batch, MADV_POPULATE_WRITE);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(total / 32));
}
BENCHMARK(BM_ResidentPerRecord)->Iterations(16);

double residentMiB()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What a runtime's many threads that each time a scope or two cost in memory,
// thread stacks included.
void BM_ResidentGrowth(benchmark::State& state)
{
    const auto& kx = library();
    double growth = 0;
    for (auto _ : state) {
        const double before = residentMiB();
        std::vector<std::thread> threads;
        for (int t = 0; t < residentThreads; ++t) {
            threads.emplace_back([&kx] {
                kx.push("once");
                kx.pop();
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        growth = residentMiB() - before;
    }
    state.counters["MiB"] = growth;
}
BENCHMARK(BM_ResidentGrowth)->Iterations(1);

std::shared_ptr<kxsnapper::snapshot::Snapshot> produce(void*, kxhotspot::HotspotContext*,
    kxhotspot::HotspotConfig* config)
{
    return std::make_shared<kxsnapper::snapshot::Snapshot>(0, config->metric);
}

volatile int g_commandCreate = 0;

void BM_MakeSnapshot(benchmark::State& state)
{
    std::vector<std::shared_ptr<kxsnapper::snapshot::Snapshot>> kept;
    kept.reserve(static_cast<size_t>(state.max_iterations));
    for (auto _ : state) {
        kept.push_back(std::make_shared<kxsnapper::snapshot::Snapshot>(0, 1));
    }
}
BENCHMARK(BM_MakeSnapshot)->Iterations(1000000);

void BM_Tracing(benchmark::State& state)
{
    kxhotspot::HotspotContext* context = kxhotspot::init();
    kxhotspot::HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_COMMAND_CREATE, produce, &g_commandCreate);
    kxHotspotEnableProfiling();
    for (auto _ : state) {
        context->tracing(nullptr, kxhotspot::HOTSPOT_COMMAND_CREATE);
    }
    std::unordered_map<std::string, uint64_t> counters;
    kxHotspotGetCounterRawMetricValues(&counters);
    state.counters["collected"] = static_cast<double>(counters["command_create"]);
}
BENCHMARK(BM_Tracing)->Iterations(1000000);

bool setUp()
{
    setenv("KXHOTSPOT_CONFIG_IMAGE", "1", 1);
    library();
    return true;
}

const bool registered = kxbench::addSuite({
    {
        { "push + pop, warm / two clock_gettime", "BM_PushPop/iterations:2000000",
            "BM_ClockPair/iterations:2000000", 1.10, false },
        { "push + pop, cold thread of 200000 scopes / two clock_gettime",
            "BM_PushPopColdThread/iterations:8/process_time", "BM_ClockPair/iterations:2000000", 1.25, false,
            coldScopes },
        { "add plain record / two clock_gettime", "BM_AddPlain/iterations:2000000",
            "BM_ClockPair/iterations:2000000", 0.5, false },
        { "tracing a snapshot / make_shared + push_back", "BM_Tracing/iterations:1000000",
            "BM_MakeSnapshot/iterations:1000000", 4.0, false },
    },
    { { "fresh memory made resident, per 32-byte record", "BM_ResidentPerRecord/iterations:16" } },
    setUp,
    {
        { "resident growth, 32 threads timing one scope each (MiB)", "BM_ResidentGrowth/iterations:1", "MiB",
            4.0 },
    },
});

} // namespace
