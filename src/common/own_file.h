#ifndef KXDIAG_COMMON_OWN_FILE_H
#define KXDIAG_COMMON_OWN_FILE_H

#include <sys/stat.h>

#include <functional>
#include <string>

namespace kxcommon {

enum class Claim {
    // The name is a regular file of this process's user now: created, or already there.
    OWN,
    // Something else stands under the name: a symbolic link, a directory, a
    // file of another user. It must not be written to; take another name.
    TAKEN,
    // The name could not be opened for another reason (no directory, no
    // permission); whoever opens it next reports the failure.
    FAILED,
};

// Log and output files are made in directories other users may share, under
// names they can predict. Creates path without following a symbolic link in
// its last component, or finds it already there; only a regular file owned by
// the effective user counts as this process's file. The file is left empty or
// as it was, and closed again.
Claim claimOwnFile(const std::string& path);

// The first of the names nextName makes one after another that is not
// taken, claimed. The names a library makes (a second, then a count) are
// predictable, so another user may have planted links under the next ones;
// after a thousand taken names the directory is given up with
// spdlog::spdlog_ex "Failed opening file <name> for writing", as a file that
// cannot be opened is.
std::string claimFreeName(const std::function<std::string()>& nextName);

// Log files are written by processes that may share a directory and a pid
// (containers in separate PID namespaces), and a wall clock may step back to a
// second already used: a fresh name is therefore created exclusively, never
// appended to. Returns a descriptor open for appending on the first name
// nextName makes that did not exist, created without following a link and
// locked shared (flock), so that another process's startup cleanup, which
// deletes only what it can lock exclusively, leaves it alone while it is open;
// the lock goes with the last descriptor of the open file. A name that exists,
// or one being deleted by such a cleanup, takes the next name. Fails as
// claimFreeName does after a thousand names, and at once with
// spdlog::spdlog_ex "Failed opening file <name> for writing" when the name
// cannot be created for any other reason (no directory, no permission, no
// space).
int createFreeName(const std::function<std::string()>& nextName, std::string& name);

// Opens path, a regular file of the effective user, for appending, creating
// it when missing, locked shared as createFreeName's files are; -1 with errno
// set otherwise.
int openOwnFile(const std::string& path);

// True when what lstat or fstat found is a regular file owned by the
// effective user.
bool isOwnRegular(const struct stat& st);

} // namespace kxcommon

#endif
