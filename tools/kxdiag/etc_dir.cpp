/*
 * Implements useEtcDir: after checking the directory, it sets KORA_ETC_PATH and a marker variable
 * and replaces the process with a fresh run of the same executable through /proc/self/exe. In that
 * second run, the marker together with a matching KORA_ETC_PATH makes it return etcDirInUse so the
 * command goes on. Clearing the marker there keeps it from being inherited by anything the command
 * starts.
 */
#include "etc_dir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace kxtool {

namespace {

// Set in the environment of the re-executed tool so that it does not re-execute again.
const char* const reexecMarker = "KXDIAG_ETC_REEXEC";

} // namespace

int useEtcDir(const std::string& command, const std::string& dir, const std::vector<std::string>& args,
    std::ostream& err)
{
    std::error_code ignored;
    // An empty name fails as well; filesystem errors are ignored and count as "not a directory".
    if (dir.empty() || !std::filesystem::is_directory(dir, ignored)) {
        err << "kxdiag " << command << ": --etc: '" << dir << "' is not a directory\n";
        return 2;
    }
    const char* marker = std::getenv(reexecMarker);
    const char* current = std::getenv("KORA_ETC_PATH");
    // All three conditions must hold; a marker with a different KORA_ETC_PATH, for example from a
    // run given another --etc, leads to a fresh re-run.
    if (marker != nullptr && current != nullptr && dir == current) {
        ::unsetenv(reexecMarker);
        return etcDirInUse;
    }
    if (::setenv("KORA_ETC_PATH", dir.c_str(), 1) != 0 || ::setenv(reexecMarker, "1", 1) != 0) {
        err << "kxdiag " << command << ": cannot set KORA_ETC_PATH: " << std::strerror(errno) << "\n";
        return 1;
    }
    std::vector<char*> argv;
    // argv[0] is always the fixed word kxdiag, not the name this process was started under.
    argv.push_back(const_cast<char*>("kxdiag"));
    argv.push_back(const_cast<char*>(command.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // Flushed because execv replaces the process image, and output still buffered in cout would be
    // lost.
    std::cout.flush();
    ::execv("/proc/self/exe", argv.data());
    // Reached only when execv failed, since on success it does not return.
    err << "kxdiag " << command << ": cannot re-run itself with KORA_ETC_PATH=" << dir << ": " << std::strerror(errno)
        << "\n";
    return 1;
}

} // namespace kxtool
