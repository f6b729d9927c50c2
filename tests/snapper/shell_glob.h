#pragma once

#include "snapper/zip_tools.h"

#include <string>

namespace kxtest {

// A file pattern for ZipTools::zip, which the shell expands: every '*' of
// pattern stays a wildcard, everything else is quoted.
inline std::string shellGlob(const std::string& pattern)
{
    std::string glob;
    std::string::size_type from = 0;
    for (;;) {
        const auto star = pattern.find('*', from);
        const std::string literal = pattern.substr(from, star == std::string::npos ? std::string::npos : star - from);
        if (!literal.empty()) {
            glob += kxsnapper::shellQuote(literal);
        }
        if (star == std::string::npos) {
            return glob;
        }
        glob += '*';
        from = star + 1;
    }
}

} // namespace kxtest
