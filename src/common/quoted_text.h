#ifndef KXDIAG_COMMON_QUOTED_TEXT_H
#define KXDIAG_COMMON_QUOTED_TEXT_H

#include <string_view>

namespace kxcommon {

// The text between enclosing double quotes, when text is quoted with only
// blanks after the closing quote; false when the value is to be kept as given.
// Settings and flags read values by this one rule.
bool quotedPart(const char* text, std::string_view& inner);

} // namespace kxcommon

#endif
