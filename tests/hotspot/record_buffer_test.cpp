/*
 * Exercises per-thread hotspot record buffers. kxHotspotAdd appends records, and they are written
 * as lines to the CPU file at teardown, on every add, or when the next record finds the buffer
 * full, according to the DumpFlags and capacity passed to setDumpMode. Other tests drive Buffer
 * and BufferManager directly: capacity limits, how removal writes records, storage that becomes
 * resident batch by batch as records arrive, memory-trace extensions, and bad record types. The
 * final test checks that the clock and thread id match CLOCK_REALTIME and gettid.
 */
#include <kxdiag/ctrl.h>
#include <kxdiag/kxdiag.h>

#include "hotspot/record_buffer.h"

#include "hotspot_files.h"
#include "hotspot_lines.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using kxtest::line;

// The five records are added in this order, one name each.
const char* const names[] = { "r1", "r2", "r3", "r4", "r5" };

// A dump mode and the number of lines the file should hold at each point of the test.
struct DumpMode {
    kxtest::DumpFlags flags;
    // Lines in the file after each of the five adds, then after teardown.
    std::vector<size_t> linesAfterAdd;
    size_t linesAfterTearDown;
};

// Lets gtest print a parameter by its flags.
void PrintTo(const DumpMode& mode, std::ostream* out)
{
    PrintTo(mode.flags, out);
}

class DumpModes : public testing::TestWithParam<DumpMode> {};

TEST_P(DumpModes, WriteTheirLinesWhenTheFlagsSay)
{
    kxtest::HotspotFiles files;
    const DumpMode& mode = GetParam();
    // A capacity of 2 makes each buffer fill after two adds.
    kxtest::setDumpMode(mode.flags, 2);
    const uint64_t tid = kxHotspotThreadId();
    std::vector<std::string> expected;
    // Each record's start is 10 times its index and its end 5 later, so each expected line can be
    // rebuilt from the index.
    for (int i = 0; i < 5; ++i) {
        kxHotspotAdd(names[i], 10 * i, 10 * i + 5, 0);
        expected.push_back(line(tid, names[i], 10 * i, 10 * i + 5));
        auto written = files.cpuLines();
        EXPECT_EQ(written, std::vector<std::string>(expected.begin(), expected.begin() + mode.linesAfterAdd[i]))
            << "after add " << i + 1;
    }
    kxHotspotTearDown();
    auto written = files.cpuLines();
    // However many lines were written earlier, teardown leaves all five in the file.
    ASSERT_EQ(written.size(), mode.linesAfterTearDown);
    // Whatever the mode, each record is written once and in order of addition.
    EXPECT_EQ(written, expected);
}

// WhenFull with a capacity of 2 works like this: adds 1 and 2 fill the buffer, add 3 finds it full
// and writes 2 lines, and add 5 writes 2 more, giving 4. The last record is written at teardown.
// With whenFull alone, nothing is written before teardown.
INSTANTIATE_TEST_SUITE_P(BufferOfTwo, DumpModes,
    testing::Values(DumpMode{ { "AtTearDown", false, false }, { 0, 0, 0, 0, 0 }, 5 },
        DumpMode{ { "WhenFullWithoutRealTime", false, true }, { 0, 0, 0, 0, 0 }, 5 },
        DumpMode{ { "EachRecord", true, false }, { 1, 2, 3, 4, 5 }, 5 },
        DumpMode{ { "WhenFull", true, true }, { 0, 0, 2, 2, 4 }, 5 }),
    [](const testing::TestParamInfo<DumpMode>& info) { return std::string(info.param.flags.label); });

// Records enough to fill several batches of resident storage: the buffers
// grow while they fill, and a small capacity also rolls over to new buffers.
struct GrowthCase {
    // Dump flags plus the buffer capacity. 3000 rolls over to new buffers within the run; 262144
    // does not.
    kxtest::DumpFlags flags;
    uint64_t capacity;
};

void PrintTo(const GrowthCase& growth, std::ostream* out)
{
    PrintTo(growth.flags, out);
}

class DumpModesAcrossGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(DumpModesAcrossGrowth, WriteTheSameLinesAtTheSameMoments)
{
    kxtest::HotspotFiles files;
    const GrowthCase& growth = GetParam();
    kxtest::setDumpMode(growth.flags, growth.capacity);
    // Three batches plus 500 records, so the storage crosses several batch boundaries.
    constexpr uint64_t total = 3 * kxhotspot::RecordStorage::batchRecords + 500;
    // Around the batch boundaries and the small capacity's rollovers.
    const uint64_t checkpoints[] = { 1, 2048, 2049, 3000, 3001, 4096, 4097, 6000, 6001, total };
    std::vector<std::string> expected;
    // A fresh thread, so its first buffer starts from nothing.
    std::thread([&] {
        const uint64_t tid = kxHotspotThreadId();
        size_t next = 0;
        for (uint64_t n = 1; n <= total; ++n) {
            const uint64_t start = 1000 * n;
            // Every 1000th record is a memory-trace record. Its line adds MEM_TRACE and the six
            // values, the last one in hex.
            if (n % 1000 == 0) {
                kxHotspotAdd("mem", start, start + 7, 1, uint32_t{ 1 }, n, uint64_t{ 2 }, uint64_t{ 3 }, uint64_t{ 4 },
                    uint32_t{ 0xab });
                expected.push_back(line(tid, "mem", start, start + 7) + " MEM_TRACE: 1 " + std::to_string(n) +
                    " 2 3 4 0xab");
            } else {
                kxHotspotAdd("added", start, start + 5, 0);
                expected.push_back(line(tid, "added", start, start + 5));
            }
            // The file is compared only at the checkpoints.
            if (next == std::size(checkpoints) || n != checkpoints[next]) {
                continue;
            }
            ++next;
            uint64_t written = 0;
            if (growth.flags.realTime) {
                // At once, or a buffer's worth when the next record finds it full.
                written = growth.flags.whenFull ? (n - 1) / growth.capacity * growth.capacity : n;
            }
            ASSERT_EQ(files.cpuLines(), std::vector<std::string>(expected.begin(), expected.begin() + written))
                << "after add " << n;
        }
    }).join();
    kxHotspotTearDown();
    EXPECT_EQ(files.cpuLines(), expected);
}

INSTANTIATE_TEST_SUITE_P(SeveralBatches, DumpModesAcrossGrowth,
    testing::Values(GrowthCase{ { "AtTearDownSmall", false, false }, 3000 },
        GrowthCase{ { "AtTearDownLarge", false, false }, 262144 },
        GrowthCase{ { "EachRecordSmall", true, false }, 3000 }, GrowthCase{ { "EachRecordLarge", true, false }, 262144 },
        GrowthCase{ { "WhenFullSmall", true, true }, 3000 }, GrowthCase{ { "WhenFullLarge", true, true }, 262144 }),
    [](const testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.flags.label); });

TEST(RecordBuffer, MemoryTraceLineCarriesItsSixValues)
{
    kxtest::HotspotFiles files;
    // The largest uint64 prints in decimal, and the final uint32 255 prints as 0xff.
    kxHotspotAdd("alloc", 100, 250, 1, uint32_t{ 7 }, uint64_t{ 1 }, uint64_t{ 2 }, uint64_t{ 3 },
        uint64_t{ 18446744073709551615ull }, uint32_t{ 255 });
    kxHotspotTearDown();
    EXPECT_EQ(files.cpuLines(),
        std::vector<std::string>{ line(kxHotspotThreadId(), "alloc", 100, 250) +
            " MEM_TRACE: 7 1 2 3 18446744073709551615 0xff" });
}

TEST(RecordBuffer, RejectsTypesAboveOneButStillMakesTheBuffer)
{
    kxtest::HotspotFiles files;
    kxtest::QvsCapture log;
    HOTSPOT_BUFFER_SIZE = 1;
    // Type 2 is rejected and logged, and its record is never written.
    kxHotspotAdd("bad", 1, 2, 2);
    EXPECT_EQ(log.count(": [ERROR] failed to build record, unkown record type 2\n"), 1u);
    // A negative type is a plain record.
    kxHotspotAdd("plain", 3, 4, -1);
    kxHotspotTearDown();
    const uint64_t tid = kxHotspotThreadId();
    EXPECT_EQ(files.cpuLines(), std::vector<std::string>{ line(tid, "plain", 3, 4) });
}

TEST(RecordBuffer, ZeroCapacityKeepsOneRecordPerBuffer)
{
    kxtest::HotspotFiles files;
    // A capacity of 0 still keeps one record per buffer, so both records reach the file in order.
    HOTSPOT_BUFFER_SIZE = 0;
    kxHotspotAdd("a", 1, 2, 0);
    kxHotspotAdd("b", 3, 4, 0);
    kxHotspotTearDown();
    const uint64_t tid = kxHotspotThreadId();
    EXPECT_EQ(files.cpuLines(), (std::vector<std::string>{ line(tid, "a", 1, 2), line(tid, "b", 3, 4) }));
}

TEST(RecordBuffer, UnknownExtensionIsLoggedAndTheOthersStillWritten)
{
    kxtest::HotspotFiles files;
    kxtest::QvsCapture log;
    // A buffer of capacity 4 built directly on the manager singleton.
    kxhotspot::Buffer buffer(kxhotspot::BufferManager::instance(), 4);
    buffer.add(kxhotspot::Record{ 1, 2, "a", nullptr });
    // An extension whose first field is 9 is an unknown type. dump logs it and skips that record,
    // but still writes the ones on either side.
    buffer.add(kxhotspot::Record{ 3, 4, "odd", new kxhotspot::MemTraceInfo{ 9, 0, 0, 0, 0, 0, 0 } });
    buffer.add(kxhotspot::Record{ 5, 6, "b", nullptr });
    buffer.dump();
    // The expected lines show that each record written by dump appears once, even after this
    // remove.
    kxhotspot::BufferManager::instance().remove(&buffer);
    EXPECT_EQ(log.count(": [ERROR] failed to dump record, unkown record type 9\n"), 1u);
    EXPECT_EQ(files.cpuLines(),
        (std::vector<std::string>{ line(buffer.tid, "a", 1, 2), line(buffer.tid, "b", 5, 6) }));
}

TEST(RecordBuffer, ThreadsWriteTheirOwnProcessAndThreadIds)
{
    kxtest::HotspotFiles files;
    // Capacity 3 with four records per thread forces each thread to roll over to a second buffer.
    HOTSPOT_BUFFER_SIZE = 3;
    uint64_t tids[2] = {};
    const char* threadNames[2] = { "first", "second" };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            tids[t] = kxHotspotThreadId();
            for (uint64_t i = 0; i < 4; ++i) {
                kxHotspotAdd(threadNames[t], i, i + 1, 0);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_NE(tids[0], tids[1]);
    kxHotspotTearDown();
    // Lines are sorted per thread by the record name with spaces around it. Each thread's lines
    // must keep their order and carry that thread's id.
    std::vector<std::string> perThread[2];
    for (const auto& written : files.cpuLines()) {
        for (int t = 0; t < 2; ++t) {
            if (written.find(std::string(" ") + threadNames[t] + " ") != std::string::npos) {
                perThread[t].push_back(written);
            }
        }
    }
    for (int t = 0; t < 2; ++t) {
        std::vector<std::string> expected;
        for (uint64_t i = 0; i < 4; ++i) {
            expected.push_back(line(tids[t], threadNames[t], i, i + 1));
        }
        EXPECT_EQ(perThread[t], expected) << threadNames[t];
    }
}

TEST(RecordBuffer, ManagerRemovesOnlyRegisteredBuffers)
{
    kxtest::HotspotFiles files;
    kxhotspot::BufferManager& manager = kxhotspot::BufferManager::instance();
    kxhotspot::Buffer first(manager, 1);
    kxhotspot::Buffer second(manager, 1);
    first.add(kxhotspot::Record{ 1, 2, "first", nullptr });
    second.add(kxhotspot::Record{ 3, 4, "second", nullptr });
    // Capacity 1 is already used by the first record, so a second add is refused.
    EXPECT_FALSE(second.add(kxhotspot::Record{ 5, 6, "over", nullptr }));
    manager.remove(&first);
    manager.remove(&first);
    manager.showLog();
    manager.remove(&second);
    // Only second's record reaches the file. Neither remove call on first writes its record, and
    // the refused record never appears.
    EXPECT_EQ(files.cpuLines(), std::vector<std::string>{ line(second.tid, "second", 3, 4) });
}

// Bytes of the buffer's storage that are resident in memory.
size_t residentBytes(const kxhotspot::Buffer& buffer)
{
    // mincore marks resident pages in bit 0 of each byte. The range is rounded up to whole pages,
    // so it covers every byte of capacity records.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = (buffer.capacity * sizeof(kxhotspot::Record) + page - 1) / page;
    std::vector<unsigned char> state(pages);
    EXPECT_EQ(::mincore(buffer.records.data(), pages * page, state.data()), 0);
    size_t resident = 0;
    for (unsigned char flags : state) {
        resident += (flags & 1) != 0 ? page : 0;
    }
    return resident;
}

TEST(RecordBuffer, StorageBecomesResidentAsRecordsAreWritten)
{
    kxtest::HotspotFiles files;
    constexpr size_t batch = kxhotspot::RecordStorage::batchRecords * sizeof(kxhotspot::Record);
    struct Step {
        size_t records;  // written so far
        size_t resident; // bytes
    };
    const struct {
        size_t capacity;
        std::vector<Step> steps;
    } cases[] = {
        { 262144, { { 0, batch }, { 1, batch }, { 2048, batch }, { 2049, 2 * batch }, { 5000, 3 * batch },
                      { 262144, 262144 * sizeof(kxhotspot::Record) } } },
        // Not a whole number of pages: the last batch ends with the last page.
        { 3000, { { 0, batch }, { 2049, 3000 * sizeof(kxhotspot::Record) / 4096 * 4096 + 4096 },
                    { 3000, 3000 * sizeof(kxhotspot::Record) / 4096 * 4096 + 4096 } } },
    };
    // The expected byte counts above assume 4096-byte pages.
    ASSERT_EQ(::sysconf(_SC_PAGESIZE), 4096);
    for (const auto& c : cases) {
        kxhotspot::Buffer buffer(kxhotspot::BufferManager::instance(), c.capacity);
        size_t written = 0;
        for (const Step& step : c.steps) {
            for (; written < step.records; ++written) {
                ASSERT_TRUE(buffer.add(kxhotspot::Record{ written, written + 1, "r", nullptr }));
            }
            EXPECT_EQ(residentBytes(buffer), step.resident) << c.capacity << " records, " << written << " written";
        }
        // A full buffer refuses one more record. The last slot still holds record capacity - 1, so
        // none was lost.
        EXPECT_FALSE(buffer.add(kxhotspot::Record{ 0, 1, "over", nullptr }));
        const kxhotspot::Record* records = buffer.records.data();
        EXPECT_EQ(records[c.capacity - 1].start, c.capacity - 1);
        kxhotspot::BufferManager::instance().remove(&buffer);
    }
}

TEST(RecordBuffer, ClockIsTheRealTimeClockInNanoseconds)
{
    timespec before;
    ::clock_gettime(CLOCK_REALTIME, &before);
    const uint64_t now = kxHotspotNow();
    timespec after;
    ::clock_gettime(CLOCK_REALTIME, &after);
    // kxHotspotNow must fall between two CLOCK_REALTIME readings converted to nanoseconds.
    EXPECT_GE(now, static_cast<uint64_t>(before.tv_sec) * 1000000000ull + before.tv_nsec);
    EXPECT_LE(now, static_cast<uint64_t>(after.tv_sec) * 1000000000ull + after.tv_nsec);
    EXPECT_EQ(kxHotspotThreadId(), static_cast<uint64_t>(::gettid()));
}

} // namespace
