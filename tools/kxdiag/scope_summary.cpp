/*
 * Groups events by name and, for each name, computes the count, a 128-bit total, the mean,
 * nearest-rank p50 and p99, and the max, then prints them as an aligned table. summarizeScopes
 * walks names in std::map order and stable-sorts by total, so equal totals stay in name order.
 * writeScopeTable formats every duration through formatMicroseconds and takes its rows in the
 * order of stats.
 */
#include "scope_summary.h"

#include "microseconds.h"

#include <algorithm>
#include <array>
#include <map>

namespace kxtool {

namespace {

// Floor of (high:low) / divisor, for a quotient known to fit in 64 bits
// (a mean never exceeds the largest value summed).
std::uint64_t divideWide(std::uint64_t high, std::uint64_t low, std::uint64_t divisor)
{
    std::uint64_t remainder = 0;
    std::uint64_t quotient = 0;
    // Shift-subtract division one bit at a time, starting from the top bit of high. When carry is
    // set, the true remainder is at least 2^64 and so exceeds divisor, and the wrapping
    // subtraction still gives the right value. divisor must be nonzero, as each map entry below
    // has at least one value.
    for (int bit = 127; bit >= 0; --bit) {
        const bool carry = (remainder >> 63) != 0;
        const std::uint64_t next = bit >= 64 ? (high >> (bit - 64)) & 1u : (low >> bit) & 1u;
        remainder = (remainder << 1) | next;
        quotient <<= 1;
        if (carry || remainder >= divisor) {
            remainder -= divisor;
            quotient |= 1u;
        }
    }
    return quotient;
}

std::string printableName(const std::string& name)
{
    // Control bytes and DEL become '?' so that a name cannot break a table line.
    std::string text = name;
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return text;
}

} // namespace

std::uint64_t nearestRank(const std::vector<std::uint64_t>& sorted, unsigned percent)
{
    const std::size_t n = sorted.size();
    // ceil(percent * n / 100) without the product overflowing.
    std::size_t rank = n / 100 * percent + (n % 100 * percent + 99) / 100;
    // The floor of 1 makes percent 0 pick the smallest value; the min with n caps percents above
    // 100.
    rank = std::max<std::size_t>(rank, 1);
    return sorted[std::min(rank, n) - 1];
}

std::vector<ScopeStats> summarizeScopes(const std::vector<ProfileEvent>& events)
{
    std::map<std::string, std::vector<std::uint64_t>> durations;
    for (const ProfileEvent& event : events) {
        // Cannot wrap for events from profileLineError, which rejects end < start.
        durations[event.name].push_back(event.end - event.start);
    }
    std::vector<ScopeStats> result;
    result.reserve(durations.size());
    for (auto& [name, values] : durations) {
        std::sort(values.begin(), values.end());
        ScopeStats stats;
        stats.name = name;
        stats.count = values.size();
        for (std::uint64_t value : values) {
            // A sum smaller than the value just added has wrapped past 2^64, so one is carried
            // into totalHigh.
            stats.totalLow += value;
            if (stats.totalLow < value) {
                ++stats.totalHigh;
            }
        }
        stats.mean = divideWide(stats.totalHigh, stats.totalLow, stats.count);
        stats.p50 = nearestRank(values, 50);
        stats.p99 = nearestRank(values, 99);
        // values is sorted, so the last entry is the largest.
        stats.max = values.back();
        result.push_back(std::move(stats));
    }
    std::stable_sort(result.begin(), result.end(), [](const ScopeStats& a, const ScopeStats& b) {
        if (a.totalHigh != b.totalHigh) {
            return a.totalHigh > b.totalHigh;
        }
        return a.totalLow > b.totalLow;
    });
    return result;
}

void writeScopeTable(const std::vector<ScopeStats>& stats, std::ostream& out)
{
    constexpr std::size_t columns = 6;
    using Row = std::array<std::string, columns>;
    const Row header = { "count", "total", "mean", "p50", "p99", "max" };
    std::vector<Row> rows;
    rows.reserve(stats.size());
    std::array<std::size_t, columns> width {};
    for (std::size_t i = 0; i < columns; ++i) {
        width[i] = header[i].size();
    }
    for (const ScopeStats& scope : stats) {
        rows.push_back({ std::to_string(scope.count), formatMicroseconds(scope.totalHigh, scope.totalLow),
            formatMicroseconds(scope.mean), formatMicroseconds(scope.p50), formatMicroseconds(scope.p99),
            formatMicroseconds(scope.max) });
        for (std::size_t i = 0; i < columns; ++i) {
            width[i] = std::max(width[i], rows.back()[i].size());
        }
    }
    auto writeRow = [&](const Row& row, const std::string& name) {
        std::string line;
        for (std::size_t i = 0; i < columns; ++i) {
            // Each cell is right-aligned to its column width, with two spaces between columns; the
            // name follows unpadded.
            line.append(width[i] - row[i].size() + (i == 0 ? 0 : 2), ' ');
            line += row[i];
        }
        out << line << "  " << name << "\n";
    };
    out << "durations in microseconds; p50 and p99 by nearest rank; sorted by total\n";
    writeRow(header, "scope");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // rows[i] belongs to stats[i] because both were built in the same order.
        writeRow(rows[i], printableName(stats[i].name));
    }
}

} // namespace kxtool
