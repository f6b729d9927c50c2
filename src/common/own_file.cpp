#include "common/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/common.h>

#include <cerrno>

namespace kxcommon {

namespace {

constexpr int maxNameTries = 1000;

} // namespace

bool isOwnRegular(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

Claim claimOwnFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        // ELOOP: a symbolic link; EISDIR, ENXIO (a fifo without reader): not a file; EACCES on a
        // name that exists: someone else's file.
        const int error = errno;
        struct stat st;
        if (error == ELOOP || error == EISDIR || error == ENXIO || ::lstat(path.c_str(), &st) == 0) {
            return Claim::TAKEN;
        }
        return Claim::FAILED;
    }
    struct stat st;
    const bool own = ::fstat(fd, &st) == 0 && isOwnRegular(st);
    ::close(fd);
    return own ? Claim::OWN : Claim::TAKEN;
}

std::string claimFreeName(const std::function<std::string()>& nextName)
{
    for (int tries = 0;; ++tries) {
        std::string name = nextName();
        if (claimOwnFile(name) != Claim::TAKEN) {
            return name;
        }
        if (tries == maxNameTries) {
            spdlog::throw_spdlog_ex("Failed opening file " + name + " for writing", EEXIST);
        }
    }
}

} // namespace kxcommon
