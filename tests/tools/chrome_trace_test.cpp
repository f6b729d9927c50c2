/*
 * Checks the Chrome trace JSON that writeChromeTrace makes from profile events, which are either
 * built directly or read from text records by readProfile. Each test renders events to a string
 * with traceOf and parses that string strictly with parseJson. It then checks the parsed values,
 * or searches the raw text where exact formatting or numbers beyond double precision matter. The
 * cases cover nesting of scopes per process and thread, moving nanosecond clocks onto microsecond
 * time stamps with a base given as a string, escaping names into ASCII JSON, memory trace
 * arguments and an empty input.
 */
#include "chrome_trace.h"

#include "profile_reader.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace {

using kxtool::ProfileData;
using kxtool::ProfileEvent;

// A 19-digit nanosecond value added to every relative time that recordLine writes; being above
// 2^53 it cannot be held exactly in a double, which is why the trace's base is compared as a
// string.
constexpr std::uint64_t base = 1765269685123456789u;

// Duplicate keys and text after the root are rejected, so a trace that repeats a key or writes
// past its object fails the test; on failure the errors and the whole text are reported, and the
// partly parsed root is still returned so the caller's checks run.
Json::Value parseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = true;
    Json::Value root;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors << "\n" << text;
    return root;
}

// Renders into a string so a test can both parse the trace and search its exact text.
std::string traceOf(const std::vector<ProfileEvent>& events)
{
    std::ostringstream out;
    kxtool::writeChromeTrace(events, out);
    return out.str();
}

// Builds one line in the format readProfile reads: P- and T- ids, the name (which may hold spaces,
// as "grand child" does), then start and end as base plus the given nanoseconds; for example
// recordLine(200, 11, "x", 100, 200) ends in base+100 and base+200.
std::string recordLine(int pid, int tid, const std::string& name, std::uint64_t start, std::uint64_t end)
{
    return "[KX_PROFILE] P-" + std::to_string(pid) + " T-" + std::to_string(tid) + " " + name + " "
        + std::to_string(base + start) + " " + std::to_string(base + end) + "\n";
}

// Nanoseconds from a microsecond value of the JSON (exact for the small relative times used here).
std::int64_t nanos(const Json::Value& micros)
{
    return std::llround(micros.asDouble() * 1000.0);
}

// One complete scope of a thread in nanoseconds after the trace's time base, rebuilt from its ts
// and dur.
struct Span {
    std::string name;
    std::int64_t start;
    std::int64_t end;
};

// Nine records: four on thread 11 and three on thread 12 of process 100, and two on thread 11 of
// process 200, so the same tid in two processes must stay apart; child and root share start 5 and
// end 50, so only their order in the output tells which one holds the other.
TEST(ChromeTraceTest, ScopesOfRotatedFilesAndSeveralProcessesNestPerThread)
{
    // Records are written when a scope ends, so inner scopes come first; the
    // first process's records are spread over two rotated files.
    const std::string firstFile = recordLine(100, 11, "inner1a", 20, 300001) + recordLine(100, 11, "inner1", 10, 400000)
        + recordLine(100, 12, "grand child", 6, 7);
    const std::string secondFile = recordLine(100, 12, "child", 5, 50) + recordLine(100, 12, "root", 5, 50)
        + recordLine(100, 11, "inner2", 400000, 999999) + recordLine(100, 11, "outer", 0, 1000000);
    const std::string otherProcess = recordLine(200, 11, "y", 150, 180) + recordLine(200, 11, "x", 100, 200);
    ProfileData data;
    // All three streams are read into one ProfileData, so records of one process spread over two
    // files end up together.
    for (const std::string& file : { firstFile, secondFile, otherProcess }) {
        std::istringstream in(file);
        kxtool::readProfile(in, data);
    }
    ASSERT_EQ(data.malformed, 0u);
    ASSERT_EQ(data.events.size(), 9u);

    const std::string text = traceOf(data.events);
    const Json::Value root = parseJson(text);
    ASSERT_TRUE(root["traceEvents"].isArray());
    // The earliest record, "outer", is a microsecond after the base.
    EXPECT_EQ(root["otherData"]["timeBaseNs"].asString(), std::to_string(base - 1000));

    // Keyed by (pid, tid) because tid 11 appears in both processes; complete events become spans
    // and metadata events become names.
    std::map<std::pair<int, std::uint64_t>, std::vector<Span>> threads;
    std::map<std::pair<int, std::uint64_t>, std::string> threadNames;
    std::map<int, std::string> processNames;
    for (const Json::Value& event : root["traceEvents"]) {
        const auto key = std::make_pair(event["pid"].asInt(), event["tid"].asUInt64());
        // Metadata events name processes and threads; every other event must be a complete X event
        // with ts and dur in microseconds.
        if (event["ph"].asString() == "M") {
            if (event["name"].asString() == "process_name") {
                processNames[key.first] = event["args"]["name"].asString();
            } else {
                ASSERT_EQ(event["name"].asString(), "thread_name");
                threadNames[key] = event["args"]["name"].asString();
            }
            continue;
        }
        ASSERT_EQ(event["ph"].asString(), "X");
        const std::int64_t start = nanos(event["ts"]);
        threads[key].push_back({ event["name"].asString(), start, start + nanos(event["dur"]) });
    }
    EXPECT_EQ(processNames, (std::map<int, std::string> { { 100, "process 100" }, { 200, "process 200" } }));
    ASSERT_EQ(threadNames.size(), 3u);
    EXPECT_EQ(threadNames[std::make_pair(200, std::uint64_t { 11 })], "thread 11");
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[std::make_pair(100, std::uint64_t { 11 })].size(), 4u);
    EXPECT_EQ(threads[std::make_pair(100, std::uint64_t { 12 })].size(), 3u);
    EXPECT_EQ(threads[std::make_pair(200, std::uint64_t { 11 })].size(), 2u);

    // The expected enclosing scope of each name; outer, root and x are top-level and have no
    // entry.
    const std::map<std::string, std::string> parents = {
        { "inner1a", "inner1" }, { "inner1", "outer" }, { "inner2", "outer" },
        { "child", "root" }, { "grand child", "child" }, { "y", "x" },
    };
    for (const auto& [thread, spans] : threads) {
        // Within a thread, any two scopes are disjoint or one holds the other.
        for (const Span& a : spans) {
            for (const Span& b : spans) {
                // An end equal to the other's start counts as disjoint (inner1 ends at 400000, the
                // nanosecond inner2 starts), and a span compared with itself passes as nested.
                const bool disjoint = a.end <= b.start || b.end <= a.start;
                const bool nested = (a.start <= b.start && b.end <= a.end) || (b.start <= a.start && a.end <= b.end);
                EXPECT_TRUE(disjoint || nested) << a.name << " and " << b.name;
            }
        }
        for (const Span& child : spans) {
            const auto parent = parents.find(child.name);
            if (parent == parents.end()) {
                continue;
            }
            bool found = false;
            // Every span with the parent's name must enclose the child; found stays false if the
            // parent landed on another thread.
            for (const Span& candidate : spans) {
                if (candidate.name == parent->second) {
                    found = true;
                    EXPECT_LE(candidate.start, child.start) << child.name;
                    EXPECT_GE(candidate.end, child.end) << child.name;
                }
            }
            EXPECT_TRUE(found) << child.name << " has no " << parent->second << " on its thread";
        }
    }
    // An enclosing scope with the same start comes before the scope it holds.
    EXPECT_LT(text.find("\"name\":\"root\""), text.find("\"name\":\"child\""));
}

// timeBaseNs is expected 1000 ns below the earliest start, 9223372036854775000, so it is
// 9223372036854774000. early then gets ts 1.000 and dur 999 ns printed as 0.999. late starts at
// 2^63-1, giving ts 1.807, and ends at the largest uint64, a duration of 9223372036854775808 ns
// printed exactly as 9223372036854775.808. zero, in another process, gets ts 1.001 and dur 0.000.
TEST(ChromeTraceTest, TimesAreExactMicrosecondsAfterTheEarliestStart)
{
    std::vector<ProfileEvent> events(3);
    events[0] = { 1, 2, "late", 9223372036854775807u, 18446744073709551615u, false, {} };
    events[1] = { 1, 2, "early", 9223372036854775000u, 9223372036854775999u, false, {} };
    events[2] = { 3, 4, "zero", 9223372036854775001u, 9223372036854775001u, false, {} };
    const std::string text = traceOf(events);
    // Only checks that the text parses; the values are matched in the text because they exceed
    // double precision.
    parseJson(text);
    EXPECT_NE(text.find("\"name\":\"early\",\"cat\":\"kx_profile\",\"ph\":\"X\",\"pid\":1,\"tid\":2,"
                        "\"ts\":1.000,\"dur\":0.999}"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\"name\":\"late\",\"cat\":\"kx_profile\",\"ph\":\"X\",\"pid\":1,\"tid\":2,"
                        "\"ts\":1.807,\"dur\":9223372036854775.808}"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\"ts\":1.001,\"dur\":0.000}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"timeBaseNs\":\"9223372036854774000\""), std::string::npos) << text;
}

// A decimal integer, or microseconds with three decimals, as exact nanoseconds.
__int128 exactNanos(const std::string& text, bool micros)
{
    // decimals stays -1 until a first dot, which is allowed only for micros, and then counts the
    // digits after it; microseconds need exactly three and integers none. So "1.807" gives 1807
    // and "-1000" gives -1000, and __int128 holds a base plus any 64-bit value.
    __int128 value = 0;
    const bool negative = !text.empty() && text[0] == '-';
    int decimals = -1;
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        if (text[i] == '.' && micros && decimals < 0) {
            decimals = 0;
            continue;
        }
        EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
        value = value * 10 + (text[i] - '0');
        decimals += decimals >= 0 ? 1 : 0;
    }
    EXPECT_EQ(decimals, micros ? 3 : -1) << text;
    return negative ? -value : value;
}

// The DevTools trace engine takes a ts of 0 for a missing time stamp and never
// draws the scopes that start at the earliest instant; timeBaseNs + ts * 1000
// must still give every record's nanoseconds, read from the text as a user's
// script would (a double cannot hold them).
TEST(ChromeTraceTest, NoEventAtTsZeroAndTheBaseRecoversEveryStart)
{
    // The largest uint64; a start this high must come back unchanged.
    const std::uint64_t max = 18446744073709551615u;
    // The cases include duplicate starts, starts below and at one microsecond, and the full 0 to
    // 2^64-1 range, where the recovered sum goes beyond any int64.
    const struct {
        const char* what;
        std::vector<std::uint64_t> starts;
    } cases[] = {
        { "real-time clock", { base + 5, base, base, base + 999, base + 1000, base + 123456789 } },
        { "earliest below one microsecond", { 7, 0, 999, 1000 } },
        { "earliest at one microsecond", { 1000, 1001 } },
        { "span of the whole clock", { max, 0, 1ull << 63 } },
    };
    for (const auto& c : cases) {
        std::vector<ProfileEvent> events;
        std::map<std::string, std::uint64_t> expected;
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            const std::string name = "scope" + std::to_string(i);
            // Start equals end; the pid alternates between 1 and 2, so one base has to serve every
            // process.
            events.push_back({ static_cast<std::int32_t>(1 + i % 2), 2, name, c.starts[i], c.starts[i], false, {} });
            expected[name] = c.starts[i];
        }
        const std::string text = traceOf(events);
        const Json::Value root = parseJson(text);
        // With a start of 0 and every ts positive, start = base + ts*1000 forces a negative base,
        // so the string is parsed with its sign.
        const __int128 timeBase = exactNanos(root["otherData"]["timeBaseNs"].asString(), false);

        std::map<std::string, std::uint64_t> recovered;
        std::istringstream lines(text);
        // Scans the raw lines rather than the parsed doubles so 64-bit values stay exact, taking
        // the name from the same line as the ts; a line without a ts field is skipped.
        for (std::string line; std::getline(lines, line);) {
            const std::size_t ts = line.find(",\"ts\":");
            if (ts == std::string::npos) {
                continue;
            }
            // Adding 6 skips ,"ts": and the time then runs to the next comma, before dur.
            const std::size_t from = ts + 6;
            const std::string micros = line.substr(from, line.find(',', from) - from);
            EXPECT_GT(exactNanos(micros, true), 0) << c.what << ": " << line;
            // 8 is the length of "name":" and the name runs to the next quote.
            const std::size_t nameFrom = line.find("\"name\":\"") + 8;
            const __int128 start = timeBase + exactNanos(micros, true);
            ASSERT_GE(start, 0) << c.what << ": " << line;
            ASSERT_LE(start, static_cast<__int128>(max)) << c.what << ": " << line;
            recovered[line.substr(nameFrom, line.find('"', nameFrom) - nameFrom)] = static_cast<std::uint64_t>(start);
        }
        // The names are unique, so the maps match only if every start is recovered exactly.
        EXPECT_EQ(recovered, expected) << c.what;
        for (const Json::Value& event : root["traceEvents"]) {
            // No non-metadata event may have ts 0, which is why the base sits below the earliest
            // start.
            EXPECT_TRUE(event["ph"].asString() == "M" || event["ts"].asDouble() > 0) << c.what;
        }
    }
}

// The JSON parser decodes each name back. Valid text, including control bytes and DEL, must come
// back unchanged, while each rejected byte of a stray, overlong, surrogate, truncated or
// out-of-range sequence becomes one U+FFFD, so "cut\xe2\x82" yields two and
// "beyond\xf4\x90\x80\x80" four.
TEST(ChromeTraceTest, NamesAreEscapedIntoValidAsciiJson)
{
    const struct {
        std::string name;
        std::string decoded;
    } cases[] = {
        { "quote\" back\\slash", "quote\" back\\slash" },
        { std::string("ctl\x01\t\x1f\x7f", 7), std::string("ctl\x01\t\x1f\x7f", 7) },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80" },
        { "bad\xff", "bad\xef\xbf\xbd" },
        { "overlong\xc0\xaf", "overlong\xef\xbf\xbd\xef\xbf\xbd" },
        { "surrogate\xed\xa0\x80", "surrogate\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "cut\xe2\x82", "cut\xef\xbf\xbd\xef\xbf\xbd" },
        { "beyond\xf4\x90\x80\x80", "beyond\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
    };
    std::vector<ProfileEvent> events;
    for (const auto& c : cases) {
        events.push_back({ 1, 2, c.name, 10, 20, false, {} });
    }
    const std::string text = traceOf(events);
    for (char c : text) {
        ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << text;
    }
    const Json::Value root = parseJson(text);
    std::vector<std::string> names;
    for (const Json::Value& event : root["traceEvents"]) {
        if (event["ph"].asString() == "X") {
            names.push_back(event["name"].asString());
        }
    }
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        expected.push_back(c.decoded);
    }
    // Both lists are sorted because the order of events in the trace is not under test.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_NE(text.find("\"caf\\u00e9 \\u20ac \\ud83d\\ude00\""), std::string::npos) << text;
}

// Six values follow MEM_TRACE:, among them the largest uint32 and uint64 and a hex word; they must
// appear as value1 to value6 in args under category mem_trace, and the 150 ns from 100 to 250 must
// appear as dur 0.15.
TEST(ChromeTraceTest, MemoryTraceValuesBecomeArgs)
{
    std::istringstream in(
        "[KX_PROFILE] P-5 T-6 alloc 100 250 MEM_TRACE: 4294967295 1 18446744073709551615 3 4 0xff\n");
    ProfileData data;
    kxtool::readProfile(in, data);
    ASSERT_EQ(data.events.size(), 1u);
    const Json::Value root = parseJson(traceOf(data.events));
    const Json::Value* record = nullptr;
    // Keeps the last X event and skips the metadata events.
    for (const Json::Value& event : root["traceEvents"]) {
        if (event["ph"].asString() == "X") {
            record = &event;
        }
    }
    ASSERT_NE(record, nullptr);
    EXPECT_EQ((*record)["cat"].asString(), "mem_trace");
    const Json::Value& args = (*record)["args"];
    EXPECT_EQ(args["value1"].asUInt64(), 4294967295u);
    EXPECT_EQ(args["value2"].asString(), "1");
    EXPECT_EQ(args["value3"].asString(), "18446744073709551615");
    EXPECT_EQ(args["value4"].asString(), "3");
    EXPECT_EQ(args["value5"].asString(), "4");
    EXPECT_EQ(args["value6"].asString(), "0xff");
    EXPECT_NEAR((*record)["dur"].asDouble(), 0.15, 1e-9);
}

// An empty event list still yields traceEvents as an empty array and a records count of "0" as a
// string.
TEST(ChromeTraceTest, NoRecordsStillMakeAValidTrace)
{
    const Json::Value root = parseJson(traceOf({}));
    ASSERT_TRUE(root["traceEvents"].isArray());
    EXPECT_EQ(root["traceEvents"].size(), 0u);
    EXPECT_EQ(root["otherData"]["records"].asString(), "0");
}

} // namespace
