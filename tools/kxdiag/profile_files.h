#pragma once

#include "profile_reader.h"

#include <ostream>
#include <string>
#include <vector>

namespace kxtool {

// Reads CPU hotspot files (any number of rotated files, of any number of
// processes) into one list of events. Each file with malformed lines gets one
// line on err: "<file>: N malformed lines, first at line L (<reason>)".
// A file that cannot be read stops the reading with one error line on err,
// prefixed by command; the result is then false.
bool readProfileFiles(const std::vector<std::string>& paths, const std::string& command,
    std::vector<ProfileEvent>& events, std::ostream& err);

} // namespace kxtool
