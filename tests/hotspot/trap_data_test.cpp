/*
 * Exercises the trap-data store, whose records hold six strings. kxHotspotAddTrapData adds a
 * record, kxHotspotSaveTrapData writes every record added so far to a new binary file, and
 * kxHotspotGetTrapDataFile gives that file's name, waiting in another thread until a save happens.
 * The file holds a 64-bit count, then each field as a 64-bit length followed by its bytes;
 * parseTrapFile reads that layout back and checks for trailing bytes. Other tests drive
 * HotspotTrapData directly with a supplied number generator, to check that taken names are
 * skipped, and cover the process-status handshake and release at exit. The fixture deletes every
 * file its saves produced.
 */
#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>

#include "test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

namespace {

using Record = HotspotTrapData::TrapData;

// Removes the trap files a case made.
class TrapData : public testing::Test {
protected:
    void TearDown() override
    {
        for (const std::string& name : created) {
            ::unlink(name.c_str());
        }
    }

    std::string saveAndGetName()
    {
        // Every save's file name is recorded so that TearDown can remove it.
        kxHotspotSaveTrapData();
        std::string name;
        kxHotspotGetTrapDataFile(&name);
        created.push_back(name);
        return name;
    }

    std::vector<std::string> created;
};

uint64_t readU64(const std::string& data, size_t& offset)
{
    // Reads 8 bytes in host byte order. On short data it records a failure and returns 0, but
    // still advances the offset so the caller's end check also fails.
    uint64_t value = 0;
    EXPECT_LE(offset + sizeof value, data.size());
    if (offset + sizeof value <= data.size()) {
        std::memcpy(&value, data.data() + offset, sizeof value);
    }
    offset += sizeof value;
    return value;
}

std::vector<Record> parseTrapFile(const std::string& data)
{
    size_t offset = 0;
    uint64_t count = readU64(data, offset);
    std::vector<Record> records;
    // The offset check stops the loop once a short read has passed the end of the data.
    for (uint64_t i = 0; i < count && offset <= data.size(); ++i) {
        Record record;
        for (std::string* field :
            {&record.field1, &record.field2, &record.field3, &record.field4, &record.field5, &record.field6}) {
            uint64_t length = readU64(data, offset);
            if (offset + length > data.size()) {
                ADD_FAILURE() << "string runs past the end of the file";
                return records;
            }
            field->assign(data, offset, length);
            offset += length;
        }
        records.push_back(record);
    }
    EXPECT_EQ(offset, data.size()) << "trailing bytes";
    return records;
}

bool sameRecord(const Record& a, const Record& b)
{
    return a.field1 == b.field1 && a.field2 == b.field2 && a.field3 == b.field3 && a.field4 == b.field4
        && a.field5 == b.field5 && a.field6 == b.field6;
}

TEST_F(TrapData, TwoRecordsAreWrittenWithLengthsAndBytes)
{
    const Record first{"pc=0x10", "kernel_a", "", "sq", "wave 3", "ctx"};
    // Empty fields and binary bytes must survive as they are. The null add that follows leaves
    // nothing, so the file holds two records.
    const Record second{"", "", "", "", "", "\x01\x02 binary\n"};
    kxHotspotAddTrapData(&first);
    kxHotspotAddTrapData(&second);
    kxHotspotAddTrapData(nullptr);

    std::string name = saveAndGetName();
    std::smatch match;
    // The number in the name must fall between 1 and 1000000.
    ASSERT_TRUE(std::regex_match(name, match, std::regex("/tmp/kxHotspot/trapData([0-9]+)\\.bin"))) << name;
    long number = std::stol(match[1]);
    EXPECT_GE(number, 1);
    EXPECT_LE(number, 1000000);

    struct stat info {};
    ASSERT_EQ(::lstat(name.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The file is a regular file readable and writable only by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::string data = kxtest::readFile(name);
    // The first record's fields take 7+8+0+2+6+3 bytes and the second's binary field 10 (two
    // control bytes, a space, binary and a newline). The total is 8 + 96 + 36 = 140 bytes.
    size_t stringBytes = 7 + 8 + 0 + 2 + 6 + 3 + 10;
    EXPECT_EQ(data.size(), 8 + 2 * (6 * 8) + stringBytes);
    std::vector<Record> records = parseTrapFile(data);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(sameRecord(records[0], first));
    EXPECT_TRUE(sameRecord(records[1], second));
}

TEST_F(TrapData, SaveWithoutRecordsHoldsCountZero)
{
    std::string data = kxtest::readFile(saveAndGetName());
    // With no records the file is just an 8-byte zero count.
    EXPECT_EQ(data, std::string(8, '\0'));
}

TEST_F(TrapData, EverySaveHoldsAllRecordsInANewFile)
{
    const Record first{"1", "2", "3", "4", "5", "6"};
    const Record second{"a", "b", "c", "d", "e", "f"};
    kxHotspotAddTrapData(&first);
    std::string firstName = saveAndGetName();
    kxHotspotAddTrapData(&second);
    std::string secondName = saveAndGetName();

    // Each save makes a new file. The second file repeats the first record and adds the second,
    // and the name query returns the newest file.
    EXPECT_NE(firstName, secondName);
    EXPECT_EQ(parseTrapFile(kxtest::readFile(firstName)).size(), 1u);
    std::vector<Record> records = parseTrapFile(kxtest::readFile(secondName));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(sameRecord(records[0], first));
    EXPECT_TRUE(sameRecord(records[1], second));

    std::string latest;
    kxHotspotGetTrapDataFile(&latest);
    EXPECT_EQ(latest, secondName);
}

TEST_F(TrapData, GetFileWaitsForASaveInAnotherThread)
{
    std::atomic<bool> returned{false};
    std::string waited;
    std::thread waiter([&] {
        kxHotspotGetTrapDataFile(&waited);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // After 200 ms with no save, the waiting thread must still be blocked.
    EXPECT_FALSE(returned.load());

    kxHotspotSaveTrapData();
    waiter.join();
    created.push_back(waited);
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(::access(waited.c_str(), R_OK), 0) << waited;
}

TEST_F(TrapData, ProcessStatusHandshake)
{
    kxHotspotSetTrapProcessStatus(true);
    // With the status already true, the wait returns at once in the same thread.
    EXPECT_TRUE(kxHotspotWaitTrapProcessFinish());

    kxHotspotSetTrapProcessStatus(false);
    std::atomic<int> finished{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            EXPECT_TRUE(kxHotspotWaitTrapProcessFinish());
            ++finished;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Setting false again must not release the two waiters; only true does.
    kxHotspotSetTrapProcessStatus(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(finished.load(), 0);

    kxHotspotSetTrapProcessStatus(true);
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(finished.load(), 2);
}

// A host that returns from main while one thread waits for the trap file and
// another for the end of processing: exit releases both (no file was saved,
// processing never finished) instead of hanging.
TEST(TrapDataExit, WaitersInBothHandshakesAreReleasedWhenMainReturns)
{
    kxtest::TempDir home;
    kxtest::ProcessResult result =
        kxtest::runProcess(TRAP_EXIT_HOST, {}, kxtest::baseEnv(home.path()), home.path(), 20);
    ASSERT_FALSE(result.timedOut) << "the host hung at exit";
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "file=[] finished=0\n");
}

TEST_F(TrapData, RecordsFromSeveralThreadsAreAllKept)
{
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<std::thread> adders;
    for (int t = 0; t < threads; ++t) {
        adders.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                Record record{std::to_string(t), std::to_string(i), "", "", "", ""};
                kxHotspotAddTrapData(&record);
            }
        });
    }
    for (std::thread& adder : adders) {
        adder.join();
    }
    // Four threads of 500 records each: all 2000 records must reach the file.
    EXPECT_EQ(parseTrapFile(kxtest::readFile(saveAndGetName())).size(), size_t{threads * perThread});
}

// Numbers handed out in order, the last one repeated.
std::function<uint32_t()> numbers(std::vector<uint32_t> sequence)
{
    // The position is shared, so copies of the returned function continue one sequence. For
    // example, {7, 8, 9} yields 7, 8, 9, 9 and so on.
    auto next = std::make_shared<size_t>(0);
    return [sequence, next] {
        uint32_t value = sequence[std::min(*next, sequence.size() - 1)];
        ++*next;
        return value;
    };
}

TEST_F(TrapData, TakenNamesAreNeverFollowedOrOverwritten)
{
    kxtest::TempDir dir;
    const std::string victim = dir.file("victim");
    kxtest::writeFile(victim, "keep me");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("trapData7.bin").c_str()), 0);
    kxtest::writeFile(dir.file("trapData8.bin"), "older file");
    const Record record{"x", "", "", "", "", ""};
    HotspotTrapData& trap = HotspotTrapData::getInstance();
    trap.addTrapData(record);

    // Number 7 names a symlink and 8 an existing file. Both are skipped untouched, so the record
    // goes to trapData9.bin.
    ASSERT_TRUE(trap.saveTrapDataToFile(dir.path() + "/", numbers({7, 8, 9})));
    EXPECT_EQ(kxtest::readFile(victim), "keep me");
    EXPECT_EQ(kxtest::readFile(dir.file("trapData8.bin")), "older file");
    struct stat info {};
    ASSERT_EQ(::lstat(dir.file("trapData7.bin").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(trap.getTrapDataFile(), dir.file("trapData9.bin"));
    EXPECT_EQ(parseTrapFile(kxtest::readFile(dir.file("trapData9.bin"))).size(), 1u);
}

TEST_F(TrapData, FailedSavesKeepTheLastName)
{
    kxtest::TempDir dir;
    HotspotTrapData& trap = HotspotTrapData::getInstance();
    ASSERT_TRUE(trap.saveTrapDataToFile(dir.path() + "/", numbers({1})));
    const std::string saved = dir.file("trapData1.bin");

    // Every drawn name is taken.
    EXPECT_FALSE(trap.saveTrapDataToFile(dir.path() + "/", numbers({1})));

    testing::internal::CaptureStdout();
    const std::string missing = dir.path() + "/no/such/";
    EXPECT_FALSE(trap.saveTrapDataToFile(missing, numbers({2})));
    // A directory two levels deep that does not exist fails with this message on stdout.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to create " + missing + " directory.\n");

    // Neither failed save changes the last name or leaves a file behind.
    EXPECT_EQ(trap.getTrapDataFile(), saved);
    EXPECT_EQ(kxtest::listDir(dir.path()), std::vector<std::string>{"trapData1.bin"});
}

TEST_F(TrapData, GenerateFilenameCreatesOneLevel)
{
    kxtest::TempDir dir;
    HotspotTrapData& trap = HotspotTrapData::getInstance();
    std::string name = "unchanged";
    const std::string sub = dir.path() + "/sub/";
    // One missing directory level is created. The name becomes the directory, the prefix, a number
    // and the suffix.
    ASSERT_TRUE(trap.generateFilename(name, sub, "p", ".s"));
    EXPECT_TRUE(std::regex_match(name, std::regex(sub + "p[0-9]+\\.s"))) << name;
    struct stat info {};
    ASSERT_EQ(::stat(sub.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));

    name = "unchanged";
    testing::internal::CaptureStdout();
    // Two missing levels fail and leave the name as it was. The captured output is thrown away.
    EXPECT_FALSE(trap.generateFilename(name, dir.path() + "/a/b/", "p", ".s"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(name, "unchanged");
}

} // namespace
