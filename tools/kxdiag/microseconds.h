#pragma once

#include <cstdint>
#include <string>

namespace kxtool {

// Nanoseconds as exact microseconds: the integer part, ".", three digits.
// Integer arithmetic only: a double loses the last digits of real-time clock values.
std::string formatMicroseconds(std::uint64_t nanoseconds);

// The same for a 128-bit count of nanoseconds, given as its high and low halves
// (sums of many durations may not fit in 64 bits).
std::string formatMicroseconds(std::uint64_t high, std::uint64_t low);

} // namespace kxtool
