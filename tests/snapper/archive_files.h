#pragma once

#include "test_support.h"

#include <kxdiag/log.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace kxtest {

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
