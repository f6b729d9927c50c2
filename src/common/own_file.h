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

// True when what lstat or fstat found is a regular file owned by the
// effective user.
bool isOwnRegular(const struct stat& st);

} // namespace kxcommon

#endif
