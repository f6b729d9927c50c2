#ifndef KXDIAG_COMMON_LEADING_INTEGER_H
#define KXDIAG_COMMON_LEADING_INTEGER_H

#include <cctype>
#include <charconv>
#include <string_view>
#include <system_error>

namespace kxcommon {

// Reads the leading decimal integer of a configuration value the way strtol
// and std::stoi read it: leading white space, an optional sign, the digits up
// to the first other character; what follows is ignored. Unlike strtol it
// does not clamp quietly: no digits, or a value outside T, is a failure and
// leaves value alone.
template <typename T>
bool leadingInteger(std::string_view text, T& value)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    // from_chars takes a minus sign but not a plus sign; "+-1" has no digits
    // after its sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return false;
        }
    }
    T parsed{};
    if (std::from_chars(text.data(), text.data() + text.size(), parsed).ec != std::errc()) {
        return false;
    }
    value = parsed;
    return true;
}

} // namespace kxcommon

#endif
