/*
 * Directory helpers that never throw: directory checks, creation with a caller-chosen mode, and
 * "$HOME" expansion. makeDirectories calls mkdir on each growing prefix of the path. homeDirectory
 * prefers HOME and falls back to the password database. expandHome replaces only the first
 * "$HOME".
 */
#include "common/directories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace kxcommon {

bool isDirectory(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

std::error_code makeDirectories(const std::string& dir, mode_t mode)
{
    // std::filesystem::create_directories always asks for mode 0777.
    if (!isDirectory(dir)) {
        std::filesystem::path made;
        for (const auto& name : std::filesystem::path(dir)) {
            made /= name;
            // EEXIST is tolerated so that existing prefixes such as "/" are passed over; an
            // existing non-directory is caught by the final check.
            if (::mkdir(made.c_str(), mode) != 0 && errno != EEXIST) {
                return std::error_code(errno, std::generic_category());
            }
        }
    }
    // For "a/b" where b is a regular file, mkdir reports EEXIST, the loop ends, and this returns
    // not_a_directory.
    return isDirectory(dir) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
}

std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return home;
    }
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when there is no fixed limit, so 16384 bytes are used instead.
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    // With no home found, expandHome simply deletes "$HOME".
    return "";
}

std::string expandHome(std::string path)
{
    const std::string::size_type home = path.find("$HOME");
    if (home != std::string::npos) {
        // 5 is the length of "$HOME".
        path.replace(home, 5, homeDirectory());
    }
    return path;
}

} // namespace kxcommon
