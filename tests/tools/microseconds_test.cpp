/*
 * Checks that kxtool::formatMicroseconds renders a nanosecond count as microseconds with exactly
 * three decimals, with no rounding through floating point. Each count is tried both as one 64-bit
 * value and as the two-argument form with a zero first word. Wider sums are then built from the
 * two-argument form.
 */
#include "microseconds.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(MicrosecondsTest, ConvertsNanosecondsExactly)
{
    const struct {
        std::uint64_t ns;
        const char* text;
    } cases[] = {
        { 0, "0.000" },
        { 1, "0.001" },
        { 999, "0.999" },
        { 1000, "1.000" },
        { 1001, "1.001" },
        { 123456789, "123456.789" },
        { 1765269685123456789u, "1765269685123456.789" },
        { 1765269685123456001u, "1765269685123456.001" },
        { 9007199254740993u, "9007199254740.993" },    // 2^53 + 1: a double would drop the 1
        { 9223372036854775807u, "9223372036854775.807" }, // 2^63 - 1
        { 9223372036854775808u, "9223372036854775.808" }, // 2^63
        { 18446744073709551615u, "18446744073709551.615" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kxtool::formatMicroseconds(c.ns), c.text) << c.ns;
        // With a zero first argument, the two-argument form must give the same text as the
        // one-argument form.
        EXPECT_EQ(kxtool::formatMicroseconds(0, c.ns), c.text) << c.ns;
    }
}

TEST(MicrosecondsTest, ConvertsWideSumsExactly)
{
    // The first argument counts units of 2^64 ns. (1, 0) is 18446744073709551616 ns, and (1, 10^9)
    // adds one second. Two UINT64_MAX words are 2^128 − 1 ns.
    EXPECT_EQ(kxtool::formatMicroseconds(1, 0), "18446744073709551.616");
    EXPECT_EQ(kxtool::formatMicroseconds(1, 1000000000), "18446744074709551.616");
    EXPECT_EQ(kxtool::formatMicroseconds(UINT64_MAX, UINT64_MAX), "340282366920938463463374607431768211.455");
}

} // namespace
