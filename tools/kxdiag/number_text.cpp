/*
 * Small text helpers for the commands: a strict decimal parser bounded by the caller's maximum,
 * and a formatter of a count followed by its noun.
 */
#include "number_text.h"

#include <charconv>

namespace kxtool {

bool parseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value)
{
    std::uint64_t result = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, result);
    // Fails on empty text, a sign, any trailing character, or a value past max or past 64 bits;
    // value is left unchanged on failure.
    if (error != std::errc() || stop != end || result > max) {
        return false;
    }
    value = result;
    return true;
}

std::string counted(std::size_t count, const std::string& noun)
{
    // A noun ending in 's' takes "es" ("process" gives "processes"). back() is read, so noun must
    // not be empty.
    const char* plural = noun.back() == 's' ? "es" : "s";
    return std::to_string(count) + " " + noun + (count == 1 ? "" : plural);
}

} // namespace kxtool
