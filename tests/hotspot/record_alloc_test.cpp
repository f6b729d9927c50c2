#include <kxdiag/ctrl.h>
#include <kxdiag/kxdiag.h>

#include "hotspot_files.h"
#include "hotspot_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

namespace {

// Allocations made by the current thread; other threads (the logger's, gtest's) do not count.
thread_local uint64_t t_allocations = 0;

} // namespace

// Out of line: inlined into library code, their free looked to the compiler
// like a mismatch for operator new, and it warned.
__attribute__((noinline)) void* operator new(size_t size)
{
    ++t_allocations;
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

TEST(RecordAllocations, PlainRecordsAndScopesAllocateNothingOnceTheBufferExists)
{
    HOTSPOT_BUFFER_SIZE = 4096;
    kxHotspotAdd("first", 1, 2, 0);
    kxHotspotPush("warm");
    kxHotspotPop();
    const uint64_t before = t_allocations;
    for (uint64_t i = 0; i < 1000; ++i) {
        kxHotspotAdd("interval", i, i + 1, 0);
        kxHotspotPush("outer");
        kxHotspotPush("inner");
        kxHotspotPop();
        kxHotspotPop();
    }
    EXPECT_EQ(t_allocations - before, 0u);
    // A memory-trace record carries its own extension.
    kxHotspotAdd("mem", 1, 2, 1, 1u, uint64_t{ 2 }, uint64_t{ 3 }, uint64_t{ 4 }, uint64_t{ 5 }, 6u);
    EXPECT_EQ(t_allocations - before, 1u);
}

TEST(RecordAllocations, UnallocatableCapacityIsReportedOnceAndSmallerBuffersKeepTheRecords)
{
    kxtest::HotspotFiles files;
    kxtest::QvsCapture log;
    // 32 PiB of records: more than any address space holds.
    HOTSPOT_BUFFER_SIZE = uint64_t{ 1 } << 50;
    kxHotspotAdd("first", 1, 2, 0);
    uint64_t otherTid = 0;
    std::thread([&] {
        otherTid = kxHotspotThreadId();
        kxHotspotAdd("second", 3, 4, 0);
    }).join();
    kxHotspotAdd("third", 5, 6, 0);
    kxHotspotTearDown();
    EXPECT_EQ(log.count(": [ERROR] cannot allocate a hotspot buffer of 1125899906842624 records (HOTSPOT_BUFFER_SIZE), "
                        "using buffers of "),
        1u)
        << log.text();
    const uint64_t self = kxHotspotThreadId();
    EXPECT_EQ(files.cpuLines(),
        (std::vector<std::string>{ kxtest::line(self, "first", 1, 2), kxtest::line(self, "third", 5, 6),
            kxtest::line(otherTid, "second", 3, 4) }));
}

} // namespace
