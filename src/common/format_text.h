#ifndef KXDIAG_COMMON_FORMAT_TEXT_H
#define KXDIAG_COMMON_FORMAT_TEXT_H

#include <cstdarg>
#include <string>

namespace kxcommon {

// Appends the printf-style text of any length, up to an embedded NUL, to out.
// False, with out unchanged, when the format cannot be applied. Short texts
// cost no allocation beyond out's own.
bool appendFormat(std::string& out, const char* format, va_list args);

// The text, or "" for a null format or one that cannot be applied.
std::string formatText(const char* format, va_list args);

} // namespace kxcommon

#endif
