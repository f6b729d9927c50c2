#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kxtool {

// A whole number of decimal digits only, at most max: the numbers of hotspot
// records and of the commands' options.
bool parseDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value);

// "1 file", "2 files", "3 processes": the counts in the commands' summary lines.
std::string counted(std::size_t count, const std::string& noun);

} // namespace kxtool
