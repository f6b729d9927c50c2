#pragma once

#include "test_support.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace kxtest {

// The line this process writes for a record: "[KX_PROFILE] P-<pid> T-<tid> <name> <start> <end>".
inline std::string line(uint64_t tid, const std::string& name, uint64_t start, uint64_t end)
{
    return "[KX_PROFILE] P-" + pid() + " T-" + std::to_string(tid) + " " + name + " " +
        std::to_string(start) + " " + std::to_string(end);
}

// A hotspot line as a user reads it: "[KX_PROFILE] P-<pid> T-<tid> <name> <start> <end>".
struct HotspotLine {
    long pid = 0;
    unsigned long long tid = 0;
    std::string name;
};

inline std::vector<HotspotLine> parseHotspotLines(const std::vector<std::string>& lines)
{
    std::vector<HotspotLine> parsed;
    for (const std::string& text : lines) {
        HotspotLine line;
        std::istringstream in(text);
        std::string tag;
        std::string pid;
        std::string tid;
        in >> tag >> pid >> tid >> line.name;
        if (tag != "[KX_PROFILE]" || pid.compare(0, 2, "P-") != 0 || tid.compare(0, 2, "T-") != 0) {
            line.name = "unreadable: " + text;
        } else {
            line.pid = std::stol(pid.substr(2));
            line.tid = std::stoull(tid.substr(2));
        }
        parsed.push_back(line);
    }
    return parsed;
}

} // namespace kxtest
