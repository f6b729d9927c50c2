#pragma once

#include "test_support.h"

#include <kxdiag/log.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace kxtest {

// The log files of a process (this one unless given) in the log directory,
// as the archives name them, sorted.
inline std::vector<std::string> myLogFiles(pid_t process = getpid())
{
    const std::string prefix = "umd." + std::to_string(process) + ".";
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
