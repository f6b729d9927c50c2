/*
 * Finds a named configuration file and records notes about a file that could not be used.
 * configFilePath takes the KORA_ETC_PATH copy only when stat finds an entry there, and otherwise
 * builds the KORA_PATH/etc path without checking it. ConfigFileNotes forwards each fault to
 * noteConfig with the stored file name and fallback text.
 */
#include "common/config_file.h"

#include "common/config_notes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace kxcommon {

std::string configFilePath(const std::string& name)
{
    const char* etc = std::getenv("KORA_ETC_PATH");
    if (etc != nullptr && *etc != '\0') {
        std::string path = std::string(etc) + "/" + name;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            return path;
        }
    }
    const char* root = std::getenv("KORA_PATH");
    if (root != nullptr && *root != '\0') {
        // Not checked for existence; a failed open here is reported through unreadable.
        return std::string(root) + "/etc/" + name;
    }
    return std::string();
}

ConfigFileNotes::ConfigFileNotes(std::string file, std::string instead)
    : file(std::move(file))
    , instead(std::move(instead))
{
}

void ConfigFileNotes::notFound() const
{
    noteConfig(file, "file", "not found (KORA_ETC_PATH and KORA_PATH name no " + file + ")", instead, false);
}

void ConfigFileNotes::isDirectory(const std::string& path) const
{
    noteConfig(file, "file", path + " is a directory", instead, true);
}

void ConfigFileNotes::unreadable(const std::string& path) const
{
    const bool exists = ::access(path.c_str(), F_OK) == 0;
    // Marked skipped only when the path exists but cannot be read; a missing path counts as a
    // fallback.
    noteConfig(file, "file", path + (exists ? " cannot be read" : " does not exist"), instead, exists);
}

} // namespace kxcommon
