/*
 * Tests the scope summary: nearest-rank percentiles over sorted durations, per-name statistics
 * ordered by total, totals that pass 64 bits, and the exact text of the microsecond table. Each
 * test builds events through scope(), summarizes them and checks the statistics or the written
 * table.
 */
#include "scope_summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

namespace {

using kxtool::ProfileEvent;

// Every event gets the same first two fields and no memory-trace values, and ends duration
// nanoseconds after start, so only name and duration differ.
ProfileEvent scope(const std::string& name, std::uint64_t start, std::uint64_t duration)
{
    return { 1, 2, name, start, start + duration, false, {} };
}

TEST(ScopeSummaryTest, NearestRankPercentiles)
{
    // Nearest rank takes the value at rank ceil(percent * n / 100): for n 1001 at p99, 990.99
    // rounds up to rank 991; for n 101 at p50, 50.5 gives 51; for n 2 at p50, 1 gives the first
    // value.
    const struct {
        std::size_t n;
        unsigned percent;
        std::uint64_t expected; // values are 1..n
    } cases[] = {
        { 1, 50, 1 }, { 1, 99, 1 }, { 2, 50, 1 }, { 2, 99, 2 }, { 3, 50, 2 }, { 10, 99, 10 },
        { 100, 50, 50 }, { 100, 99, 99 }, { 101, 50, 51 }, { 200, 99, 198 }, { 1000, 99, 990 }, { 1001, 99, 991 },
    };
    for (const auto& c : cases) {
        std::vector<std::uint64_t> sorted(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            sorted[i] = i + 1;
        }
        EXPECT_EQ(kxtool::nearestRank(sorted, c.percent), c.expected) << "n " << c.n << " p" << c.percent;
    }
}

TEST(ScopeSummaryTest, StatisticsPerNameLargestTotalFirst)
{
    std::vector<ProfileEvent> events;
    std::vector<std::uint64_t> durations(100);
    for (std::size_t i = 0; i < durations.size(); ++i) {
        durations[i] = i + 1;
    }
    // A fixed seed keeps the run repeatable, and the shuffle shows that the statistics do not
    // depend on input order.
    std::shuffle(durations.begin(), durations.end(), std::mt19937(7));
    std::uint64_t start = 1765269685000000000u;
    for (std::uint64_t duration : durations) {
        events.push_back(scope("one to hundred", start, duration));
        start += 1000;
    }
    events.push_back(scope("single", start, 10000));
    events.push_back(scope("zero", start, 0));

    const std::vector<kxtool::ScopeStats> stats = kxtool::summarizeScopes(events);
    ASSERT_EQ(stats.size(), 3u);
    // The totals decide the order: 10000 for single, 5050 for one to hundred, 0 for zero.
    EXPECT_EQ(stats[0].name, "single");
    EXPECT_EQ(stats[1].name, "one to hundred");
    EXPECT_EQ(stats[2].name, "zero");
    const kxtool::ScopeStats& hundred = stats[1];
    EXPECT_EQ(hundred.count, 100u);
    EXPECT_EQ(hundred.totalHigh, 0u);
    EXPECT_EQ(hundred.totalLow, 5050u);
    // The mean is a whole number of nanoseconds: 5050 / 100 is truncated to 50.
    EXPECT_EQ(hundred.mean, 50u);
    EXPECT_EQ(hundred.p50, 50u);
    EXPECT_EQ(hundred.p99, 99u);
    EXPECT_EQ(hundred.max, 100u);
    EXPECT_EQ(stats[2].count, 1u);
    // A zero-length scope is still counted and keeps its own row.
    EXPECT_EQ(stats[2].max, 0u);
}

// Three durations of 2^64 - 2 pass 64 bits, so the total is held as a high and a low word. "big"
// must sort before "large" although each of its durations is shorter.
TEST(ScopeSummaryTest, TotalsBeyond64BitsStayExactAndSortFirst)
{
    const std::uint64_t huge = UINT64_MAX;
    const std::vector<ProfileEvent> events = { scope("big", 0, huge - 1), scope("big", 0, huge - 1),
        scope("big", 0, huge - 1), scope("large", 0, huge) };
    const std::vector<kxtool::ScopeStats> stats = kxtool::summarizeScopes(events);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].name, "big");
    // 3 * (2^64 - 2) = 2 * 2^64 + (2^64 - 6)
    EXPECT_EQ(stats[0].totalHigh, 2u);
    EXPECT_EQ(stats[0].totalLow, huge - 5);
    EXPECT_EQ(stats[0].mean, huge - 1);
    // A single duration of UINT64_MAX gives back exactly that mean.
    EXPECT_EQ(stats[1].mean, huge);
}

TEST(ScopeSummaryTest, TableIsAlignedInMicroseconds)
{
    std::vector<ProfileEvent> events;
    for (std::uint64_t d = 1; d <= 100; ++d) {
        events.push_back(scope("one to hundred", 0, d * 1000));
    }
    // The name holds control byte 0x01 and is 8 bytes long. The table prints that byte as '?'.
    events.push_back(scope(std::string("odd\x01name", 8), 0, 7));
    std::ostringstream out;
    kxtool::writeScopeTable(kxtool::summarizeScopes(events), out);
    // A total of 5050000 ns prints as 5050.000 and a mean of 50500 ns as 50.500. The 7 ns scope
    // prints as 0.007 in every column, and the columns are right-aligned to the widest value.
    EXPECT_EQ(out.str(),
        "durations in microseconds; p50 and p99 by nearest rank; sorted by total\n"
        "count     total    mean     p50     p99      max  scope\n"
        "  100  5050.000  50.500  50.000  99.000  100.000  one to hundred\n"
        "    1     0.007   0.007   0.007   0.007    0.007  odd?name\n");
}

} // namespace
