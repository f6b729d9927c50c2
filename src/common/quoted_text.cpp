/*
 * Skips leading spaces, requires a '"' followed by more text, and takes the last '"' as the
 * closing one; only spaces may follow it.
 */
#include "common/quoted_text.h"

#include <cstring>

namespace kxcommon {

bool quotedPart(const char* text, std::string_view& inner)
{
    const char* open = text;
    while (*open == ' ') {
        ++open;
    }
    if (*open != '"' || open[1] == '\0') {
        return false;
    }
    const char* close = std::strrchr(open, '"');
    // A lone quote, as in "\"abc", finds itself as the last quote and fails.
    if (close == open) {
        return false;
    }
    for (const char* rest = close + 1; *rest; ++rest) {
        if (*rest != ' ') {
            return false;
        }
    }
    inner = std::string_view(open + 1, static_cast<size_t>(close - open - 1));
    return true;
}

} // namespace kxcommon
