#pragma once

// Helpers shared by the fuzz targets. scripts/fuzz runs every target in a
// fresh temporary directory with a private HOME and KORA_ETC_PATH inside it;
// nothing a target does may reach outside that directory.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <streambuf>
#include <string>
#include <string_view>

namespace kxfuzz {

// A directory or file setting the library would create or write: only paths
// that stay under the working directory (or the private HOME) pass.
inline bool isConfinedPath(std::string_view path)
{
    if (path.find('\0') != std::string_view::npos) {
        path = path.substr(0, path.find('\0'));
    }
    // Leading blanks are not trimmed by every reader; test the text as it is
    // and as a trimmed reader would see it.
    size_t first = path.find_first_not_of(" \t\r\n\f\v");
    std::string_view trimmed = first == std::string_view::npos ? std::string_view() : path.substr(first);
    for (std::string_view text : { path, trimmed }) {
        if (!text.empty() && (text[0] == '/' || text[0] == '~')) {
            return false;
        }
    }
    return path.find("..") == std::string_view::npos;
}

// Writes text to a file in the working directory; false when that fails.
inline bool writeFile(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// Swallows what it is given, for show() texts.
class NullBuffer final : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// A fuzz target finding: abort so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what)
{
    if (!condition) {
        fail(what);
    }
}

} // namespace kxfuzz
