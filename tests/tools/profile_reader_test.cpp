/*
 * Tests the hotspot record parser, first line by line and then over whole streams.
 * parseProfileLine fills a ProfileEvent from one "[KX_PROFILE] P-… T-… name start end" line with
 * an optional MEM_TRACE tail. profileLineError gives the reason a line is refused. readProfile
 * reads a stream into a ProfileData, counting lines and malformed records and keeping a bounded
 * sample of them. Calls on further streams append to the same ProfileData with line numbers
 * restarting per stream.
 */
#include "number_text.h"
#include "profile_reader.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using kxtool::ProfileData;
using kxtool::ProfileEvent;

TEST(ProfileReaderTest, ParsesPlainRecordsWithAnyName)
{
    struct Case {
        std::string line;
        std::int32_t pid;
        std::uint64_t tid;
        std::string name;
        std::uint64_t start;
        std::uint64_t end;
    };
    // The name is everything between the thread id and the last two numbers. It may hold spaces,
    // keep padding next to the single separators, or be a number itself. A trailing carriage
    // return is dropped. Leading zeros in numbers are allowed, and numbers may reach their full
    // type range.
    const Case cases[] = {
        { "[KX_PROFILE] P-1234 T-5678 launch 100 250", 1234, 5678, "launch", 100, 250 },
        { "[KX_PROFILE] P-1 T-2 kernel launch 7 7", 1, 2, "kernel launch", 7, 7 },
        { "[KX_PROFILE] P-1 T-2  padded  7 8", 1, 2, " padded ", 7, 8 },
        { "[KX_PROFILE] P-1 T-2 12 34 56", 1, 2, "12", 34, 56 },
        { "[KX_PROFILE] P-1 T-2 x 1 2\r", 1, 2, "x", 1, 2 },
        { "[KX_PROFILE] P-2147483647 T-18446744073709551615 max 0 18446744073709551615", 2147483647,
            18446744073709551615u, "max", 0, 18446744073709551615u },
        { "[KX_PROFILE] P-007 T-0 z 0001765269685123456789 1765269685123456790", 7, 0, "z",
            1765269685123456789u, 1765269685123456790u },
        { "[KX_PROFILE] P-1 T-2 na\xff\tme 1 2", 1, 2, "na\xff\tme", 1, 2 },
    };
    for (const Case& c : cases) {
        ProfileEvent event;
        ASSERT_TRUE(kxtool::parseProfileLine(c.line, event)) << c.line;
        EXPECT_EQ(event.pid, c.pid) << c.line;
        EXPECT_EQ(event.tid, c.tid) << c.line;
        EXPECT_EQ(event.name, c.name) << c.line;
        EXPECT_EQ(event.start, c.start) << c.line;
        EXPECT_EQ(event.end, c.end) << c.line;
        EXPECT_FALSE(event.hasMemTrace) << c.line;
    }
}

TEST(ProfileReaderTest, ParsesMemoryTraceValues)
{
    ProfileEvent event;
    // Values 1–5 are decimal and value 6 is hex with a "0x" prefix. Value 1 reaches 4294967295 and
    // value 3 the full 64-bit range.
    ASSERT_TRUE(kxtool::parseProfileLine(
        "[KX_PROFILE] P-9 T-8 alloc buf 100 250 MEM_TRACE: 4294967295 1 18446744073709551615 3 4 0xff", event));
    EXPECT_EQ(event.name, "alloc buf");
    EXPECT_EQ(event.start, 100u);
    EXPECT_EQ(event.end, 250u);
    ASSERT_TRUE(event.hasMemTrace);
    EXPECT_EQ(event.memTrace.value1, 4294967295u);
    EXPECT_EQ(event.memTrace.value2, 1u);
    EXPECT_EQ(event.memTrace.value3, 18446744073709551615u);
    EXPECT_EQ(event.memTrace.value4, 3u);
    EXPECT_EQ(event.memTrace.value5, 4u);
    EXPECT_EQ(event.memTrace.value6, 255u);

    // The name may itself hold the marker: the last one separates the values.
    ASSERT_TRUE(kxtool::parseProfileLine(
        "[KX_PROFILE] P-9 T-8 a MEM_TRACE: b 1 2 MEM_TRACE: 0 0 0 0 0 0xFFFFFFFF", event));
    EXPECT_EQ(event.name, "a MEM_TRACE: b");
    EXPECT_EQ(event.memTrace.value6, 0xffffffffu);
}

TEST(ProfileReaderTest, RejectsMalformedRecordsWithAReason)
{
    struct Case {
        std::string line;
        std::string reason;
    };
    // The first failing check gives the reason. For "launch 1  250", the start field is the empty
    // word between the two spaces. For "1 2", the line has two numbers but no name. "P-2147483648"
    // is one past the int32 maximum. MEM_TRACE needs exactly six values, with value 6 written as a
    // lowercase "0x" followed by hex digits that fit in 32 bits.
    const Case cases[] = {
        { "KX_PROFILE P-1 T-2 x 1 2", "missing [KX_PROFILE] marker" },
        { "", "missing [KX_PROFILE] marker" },
        { "[KX_PROFILE]", "missing P- field" },
        { "[KX_PROFILE] T-2 x 1 2", "missing P- field" },
        { "[KX_PROFILE] P-1", "bad process id" },
        { "[KX_PROFILE] P--1 T-2 x 1 2", "bad process id" },
        { "[KX_PROFILE] P-2147483648 T-2 x 1 2", "bad process id" },
        { "[KX_PROFILE] P-1 x 1 2", "missing T- field" },
        { "[KX_PROFILE] P-1 T-2", "bad thread id" },
        { "[KX_PROFILE] P-1 T-18446744073709551616 x 1 2", "bad thread id" },
        { "[KX_PROFILE] P-1 T-2 x", "missing fields" },
        { "[KX_PROFILE] P-1 T-2 1 2", "missing fields" },
        { "[KX_PROFILE] P-1 T-2 x 100 2", "end before start" },
        { "[KX_PROFILE] P-1 T-2 launch 100 25x", "bad end time" },
        { "[KX_PROFILE] P-1 T-2 launch abc 250", "bad start time" },
        { "[KX_PROFILE] P-1 T-2 launch -1 250", "bad start time" },
        { "[KX_PROFILE] P-1 T-2 launch +1 250", "bad start time" },
        { "[KX_PROFILE] P-1 T-2 launch 1  250", "bad start time" },
        { "[KX_PROFILE] P-1 T-2 launch 1 18446744073709551616", "bad end time" },
        { "[KX_PROFILE] P-1 T-2 launch 99999999999999999999999 1", "bad start time" },
        { "[KX_PROFILE] P-1 T-2  1 2", "empty name" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: 1 2 3 4 5", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: 1 2 3 4 5 ff", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: 1 2 3 4 5 0x", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: 1 2 3 4 5 0x100000000", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: 4294967296 2 3 4 5 0x1", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: 1 2 3 4 5 0x1 7", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: 1 2 3 4 5 0X1", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: 1 2 3 4 5 0x-1", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: 1 2 3 4 5 0x+1", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: 1 2 3 4 5 0x1g", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-1 T-2 x 1 2 MEM_TRACE: +1 2 3 4 5 0x1", "bad MEM_TRACE values" },
        { "[KX_PROFILE] P-+1 T-2 x 1 2", "bad process id" },
        { "[KX_PROFILE] P-1 T-2 x 2 1 MEM_TRACE: 1 2 3 4 5 0x1", "end before start" },
    };
    for (const Case& c : cases) {
        ProfileEvent event;
        // profileLineError returns null only for a valid line, and parseProfileLine must refuse
        // every line that has a reason.
        const char* reason = kxtool::profileLineError(c.line, event);
        ASSERT_NE(reason, nullptr) << c.line;
        EXPECT_EQ(reason, c.reason) << c.line;
        EXPECT_FALSE(kxtool::parseProfileLine(c.line, event)) << c.line;
    }
}

// The numbers of records and of kxdiag clean's --keep and --older-than.
TEST(ProfileReaderTest, ParseDecimalTakesOnlyWholeDigitStringsUpToTheBound)
{
    struct Case {
        const char* text;
        std::uint64_t max;
        bool ok;
        std::uint64_t value;
    };
    const std::uint64_t max64 = UINT64_MAX;
    // Only plain digits are taken: no sign, no spaces, no hex prefix and no empty text. Any value
    // above max is refused, including one that overflows 64 bits.
    const Case cases[] = {
        { "0", 5, true, 0 },
        { "5", 5, true, 5 },
        { "6", 5, false, 0 },
        { "0005", 5, true, 5 },
        { "18446744073709551615", max64, true, max64 },
        { "18446744073709551616", max64, false, 0 },
        { "99999999999999999999999", max64, false, 0 },
        { "", max64, false, 0 },
        { "+1", max64, false, 0 },
        { "-0", max64, false, 0 },
        { " 1", max64, false, 0 },
        { "1 ", max64, false, 0 },
        { "1x", max64, false, 0 },
        { "0x1", max64, false, 0 },
    };
    for (const Case& c : cases) {
        // Seeded with 77 so that a write on refusal would show.
        std::uint64_t value = 77;
        EXPECT_EQ(kxtool::parseDecimal(c.text, c.max, value), c.ok) << '"' << c.text << '"';
        // A refused text leaves the value alone.
        EXPECT_EQ(value, c.ok ? c.value : 77u) << '"' << c.text << '"';
    }
}

TEST(ProfileReaderTest, ReadsAStreamCountingMalformedLinesAndSkippingOthers)
{
    // The banner and the empty line are not records and are only skipped, but each of the six
    // lines is counted.
    std::istringstream in("startup banner\n"
                          "[KX_PROFILE] P-1 T-2 a 1 2\n"
                          "\n"
                          "[KX_PROFILE] P-1 T-2 b 5 4\n"
                          "[KX_PROFILE] P-1 T-3 c 1 9 MEM_TRACE: 1 2 3 4 5 0x6\n"
                          "[KX_PROFILE] P-1 T-2 truncat");
    ProfileData data;
    kxtool::readProfile(in, data);
    EXPECT_EQ(data.lines, 6u);
    ASSERT_EQ(data.events.size(), 2u);
    EXPECT_EQ(data.events[0].name, "a");
    EXPECT_EQ(data.events[1].name, "c");
    EXPECT_TRUE(data.events[1].hasMemTrace);
    EXPECT_EQ(data.malformed, 2u);
    ASSERT_EQ(data.firstMalformed.size(), 2u);
    EXPECT_EQ(data.firstMalformed[0].lineNumber, 4u);
    EXPECT_EQ(data.firstMalformed[0].reason, "end before start");
    EXPECT_EQ(data.firstMalformed[0].text, "[KX_PROFILE] P-1 T-2 b 5 4");
    EXPECT_EQ(data.firstMalformed[1].lineNumber, 6u);
    EXPECT_EQ(data.firstMalformed[1].reason, "truncated last line (no newline)");
}

TEST(ProfileReaderTest, ALastRecordWithoutNewlineIsTakenAsCutShort)
{
    // The writer ends every record with a newline; a file still being written
    // may end inside a record whose numbers look valid ("250" of "2500").
    std::istringstream in("[KX_PROFILE] P-1 T-2 a 100 250");
    ProfileData data;
    kxtool::readProfile(in, data);
    EXPECT_TRUE(data.events.empty());
    EXPECT_EQ(data.malformed, 1u);
}

TEST(ProfileReaderTest, OverlongLinesAreBoundedAndKeepOnlyAFewSamples)
{
    std::string text;
    // The first line is an overlong record. The z line is overlong but not a record, so it is only
    // counted as a line. That gives 23 lines and 21 malformed records: 1 overlong plus 20 with end
    // before start.
    text += "[KX_PROFILE] P-1 T-2 " + std::string(kxtool::maxProfileLineLength * 3, 'n') + " 1 2\n";
    text += std::string(kxtool::maxProfileLineLength * 2, 'z') + "\n"; // not a record
    for (int i = 0; i < 20; ++i) {
        text += "[KX_PROFILE] P-1 T-2 x 9 1\n";
    }
    text += "[KX_PROFILE] P-1 T-2 ok 1 2\n";
    std::istringstream in(text);
    ProfileData data;
    kxtool::readProfile(in, data);
    EXPECT_EQ(data.lines, 23u);
    EXPECT_EQ(data.malformed, 21u);
    // Only keptMalformed samples are kept, however many lines are malformed, and the overlong
    // sample is shortened.
    ASSERT_EQ(data.firstMalformed.size(), ProfileData::keptMalformed);
    EXPECT_EQ(data.firstMalformed[0].reason, "line too long");
    EXPECT_LT(data.firstMalformed[0].text.size(), 200u);
    ASSERT_EQ(data.events.size(), 1u);
    EXPECT_EQ(data.events[0].name, "ok");
}

TEST(ProfileReaderTest, AppendsAcrossStreamsWithLineNumbersPerStream)
{
    ProfileData data;
    std::istringstream first("[KX_PROFILE] P-1 T-2 a 1 2\n");
    // In the second stream, "x" is skipped and the "b" record lacks its end time.
    std::istringstream second("x\n[KX_PROFILE] P-1 T-2 b 1\n[KX_PROFILE] P-3 T-4 c 1 2\n");
    kxtool::readProfile(first, data);
    kxtool::readProfile(second, data);
    ASSERT_EQ(data.events.size(), 2u);
    EXPECT_EQ(data.events[1].pid, 3);
    ASSERT_EQ(data.firstMalformed.size(), 1u);
    EXPECT_EQ(data.firstMalformed[0].lineNumber, 2u);
}

} // namespace
