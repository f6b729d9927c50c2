#include "common/own_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/common.h>

#include <cerrno>

namespace kxcommon {

namespace {

constexpr int maxNameTries = 1000;

// Opened to append, never through a symbolic link in the last component, and
// never blocking on a fifo; created 0644 when missing.
int openToAppend(const std::string& path, int moreFlags = 0)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | moreFlags, 0644);
}

[[noreturn]] void failOpening(const std::string& name, int error)
{
    spdlog::throw_spdlog_ex("Failed opening file " + name + " for writing", error);
}

// A shared lock never waits for another: only a cleanup holds one exclusively,
// and only while it deletes the file.
bool lockShared(int fd)
{
    return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
}

bool isOwnRegularFile(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && isOwnRegular(st);
}

} // namespace

bool isOwnRegular(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

Claim claimOwnFile(const std::string& path)
{
    const int fd = openToAppend(path);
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
    const bool own = isOwnRegularFile(fd);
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
            failOpening(name, EEXIST);
        }
    }
}

int createFreeName(const std::function<std::string()>& nextName, std::string& name)
{
    for (int tries = 0;; ++tries) {
        name = nextName();
        const int fd = openToAppend(name, O_EXCL);
        if (fd >= 0 && lockShared(fd)) {
            return fd;
        }
        // EEXIST also stands for a link or anything else under the name;
        // a lock refused means a cleanup is deleting the file just made.
        const int error = fd >= 0 ? EEXIST : errno;
        if (fd >= 0) {
            ::close(fd);
        }
        if (error != EEXIST || tries == maxNameTries) {
            failOpening(name, error);
        }
    }
}

int openOwnFile(const std::string& path)
{
    const int fd = openToAppend(path);
    if (fd < 0) {
        return -1;
    }
    if (!isOwnRegularFile(fd) || !lockShared(fd)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

} // namespace kxcommon
