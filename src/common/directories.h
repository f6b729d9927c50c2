#ifndef KXDIAG_COMMON_DIRECTORIES_H
#define KXDIAG_COMMON_DIRECTORIES_H

#include <sys/types.h>

#include <string>
#include <system_error>

namespace kxcommon {

// Whether path names a directory, following symbolic links.
bool isDirectory(const std::string& path);

// mkdir -p: makes every missing directory of dir with mode, less the umask.
// The error of the first directory that could not be made, or ENOTDIR when
// dir is no directory in the end; empty when it is one.
std::error_code makeDirectories(const std::string& dir, mode_t mode);

// $HOME, or the user's home directory from the password database when HOME
// is unset or empty; "" when neither names one.
std::string homeDirectory();

// path with its first "$HOME" replaced by homeDirectory().
std::string expandHome(std::string path);

} // namespace kxcommon

#endif
