#pragma once

#include "snapper/zip_tools.h"
#include "test_support.h"

#include <kxdiag/log.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace kxtest {

// The member names of a zip archive, sorted, as unzip lists them; empty when
// the archive cannot be read.
inline std::vector<std::string> archiveMembers(const std::string& archive)
{
    std::vector<std::string> names;
    FILE* pipe = popen(("unzip -Z1 " + kxsnapper::shellQuote(archive) + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return names;
    }
    char line[4096];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string name = line;
        name.erase(name.find_last_not_of("\r\n") + 1);
        names.push_back(name);
    }
    pclose(pipe);
    std::sort(names.begin(), names.end());
    return names;
}

// What a member of a zip archive holds, as unzip extracts it.
inline std::string archiveMember(const std::string& archive, const std::string& member)
{
    std::string content;
    FILE* pipe = popen(
        ("unzip -p " + kxsnapper::shellQuote(archive) + " " + kxsnapper::shellQuote(member) + " 2>/dev/null").c_str(),
        "r");
    if (pipe == nullptr) {
        return content;
    }
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        content.append(buffer, got);
    }
    pclose(pipe);
    return content;
}

// This process's log files in the log directory, as the archives name them.
inline std::vector<std::string> myLogFiles()
{
    const std::string prefix = "umd." + std::to_string(getpid()) + ".";
    std::vector<std::string> mine;
    for (const std::string& name : listDir(kxlog::api::getKxlogPath())) {
        if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log") {
            mine.push_back(name);
        }
    }
    return mine;
}

// Where the archives of this process go: beside the log directory.
inline std::string snapshotDir()
{
    return kxlog::api::getKxlogPath() + "/../snapshot";
}

} // namespace kxtest
