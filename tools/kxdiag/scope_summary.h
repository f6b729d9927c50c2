#pragma once

#include "profile_reader.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kxtool {

// Statistics of the durations (end - start, nanoseconds) of one scope name.
struct ScopeStats {
    std::string name;
    std::uint64_t count = 0;
    std::uint64_t totalHigh = 0; // the total as 128 bits: many long scopes can pass 2^64 ns
    std::uint64_t totalLow = 0;
    std::uint64_t mean = 0;      // rounded down to the nanosecond
    std::uint64_t p50 = 0;
    std::uint64_t p99 = 0;
    std::uint64_t max = 0;
};

// One entry per scope name, largest total first (ties by name).
std::vector<ScopeStats> summarizeScopes(const std::vector<ProfileEvent>& events);

// The nearest-rank percentile: the smallest value with at least percent % of the
// values at or below it, i.e. sorted[ceil(percent / 100 * n) - 1]. sorted must not be empty.
std::uint64_t nearestRank(const std::vector<std::uint64_t>& sorted, unsigned percent);

// An aligned table in microseconds with three decimals, the name last so that
// long names do not break the columns.
void writeScopeTable(const std::vector<ScopeStats>& stats, std::ostream& out);

} // namespace kxtool
