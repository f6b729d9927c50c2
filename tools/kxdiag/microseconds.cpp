/*
 * Turns a nanosecond count into microsecond text with exactly three decimals, working only on
 * decimal digit strings so that no precision is lost. Both overloads build a plain digit string
 * and hand it to withDecimalPoint, which pads it and inserts the point. The 128-bit overload gets
 * its digits by repeated long division of four 32-bit limbs.
 */
#include "microseconds.h"

#include <algorithm>

namespace kxtool {

namespace {

std::string withDecimalPoint(std::string digits)
{
    // Pads to at least four digits so the integer part is never empty: "5" becomes "0005", then
    // "0.005"; "1234" becomes "1.234".
    if (digits.size() < 4) {
        digits.insert(0, 4 - digits.size(), '0');
    }
    digits.insert(digits.size() - 3, 1, '.');
    return digits;
}

} // namespace

std::string formatMicroseconds(std::uint64_t nanoseconds)
{
    return withDecimalPoint(std::to_string(nanoseconds));
}

std::string formatMicroseconds(std::uint64_t high, std::uint64_t low)
{
    // Four 32-bit limbs, most significant first, divided by 10^9 until zero;
    // each remainder is one group of nine decimal digits.
    std::uint64_t limbs[4] = { high >> 32, high & 0xffffffffu, low >> 32, low & 0xffffffffu };
    const std::uint64_t group = 1000000000u;
    std::string reversed;
    bool nonZero = true;
    while (nonZero) {
        std::uint64_t remainder = 0;
        nonZero = false;
        for (std::uint64_t& limb : limbs) {
            // remainder is below 10^9 < 2^30, so shifting it left by 32 bits still fits in 64
            // bits.
            const std::uint64_t current = (remainder << 32) | limb;
            limb = current / group;
            remainder = current % group;
            nonZero = nonZero || limb != 0;
        }
        // Every group except the most significant keeps all nine digits, leading zeros included;
        // the last group stops when its remainder is used up, and i == 0 keeps one digit so zero
        // prints as "0". Example: low = 10^9 gives nine '0's on the first pass and "1" on the
        // second, reversed to "1000000000".
        for (int i = 0; i < 9 && (nonZero || remainder != 0 || i == 0); ++i) {
            reversed.push_back(static_cast<char>('0' + remainder % 10));
            remainder /= 10;
        }
    }
    std::reverse(reversed.begin(), reversed.end());
    return withDecimalPoint(reversed);
}

} // namespace kxtool
