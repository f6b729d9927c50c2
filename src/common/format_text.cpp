/*
 * Formats printf-style text into a string: first into a 512-byte stack buffer, and for longer text
 * by a second pass straight into the string's grown tail, which needs its own copy of the argument
 * list.
 */
#include "common/format_text.h"

#include <cstdio>
#include <cstring>

namespace kxcommon {

bool appendFormat(std::string& out, const char* format, va_list args)
{
    char inlineBuffer[512];
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(inlineBuffer, sizeof(inlineBuffer), format, args);
    if (length >= 0) {
        const auto size = static_cast<size_t>(length);
        if (size < sizeof(inlineBuffer)) {
            // The text is cut at an embedded NUL: "x%cy" with a zero character gives a length of
            // 3, but only "x" is appended.
            out.append(inlineBuffer, strnlen(inlineBuffer, size));
        } else {
            const size_t start = out.size();
            out.resize(start + size);
            std::vsnprintf(&out[start], size + 1, format, again);
            out.resize(start + strnlen(&out[start], size));
        }
    }
    va_end(again);
    return length >= 0;
}

std::string formatText(const char* format, va_list args)
{
    std::string text;
    if (format != nullptr) {
        appendFormat(text, format, args);
    }
    return text;
}

} // namespace kxcommon
