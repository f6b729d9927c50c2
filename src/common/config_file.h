#ifndef KXDIAG_COMMON_CONFIG_FILE_H
#define KXDIAG_COMMON_CONFIG_FILE_H

#include <string>

namespace kxcommon {

// Where the configuration file name (log.ini, env.ini, tools.json) is looked
// up: $KORA_ETC_PATH/<name> when that exists, else $KORA_PATH/etc/<name>,
// else "".
std::string configFilePath(const std::string& name);

// The notes a reader of a configuration file writes about the file as a
// whole; instead says what stands in for its contents.
class ConfigFileNotes final {
public:
    ConfigFileNotes(std::string file, std::string instead);

    void notFound() const;
    void isDirectory(const std::string& path) const;
    // path could not be opened: it does not exist, or it cannot be read.
    void unreadable(const std::string& path) const;

private:
    std::string file;
    std::string instead;
};

} // namespace kxcommon

#endif
