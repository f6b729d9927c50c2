/*
 * Reads each path in order, parses it with readProfile and moves its events onto the end of the
 * caller's list. A directory, or a file that cannot be opened, stops the loop at that path and
 * returns false, with the events of earlier files already appended. Malformed lines are reported
 * per file but never stop the reading.
 */
#include "profile_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kxtool {

bool readProfileFiles(const std::vector<std::string>& paths, const std::string& command,
    std::vector<ProfileEvent>& events, std::ostream& err)
{
    for (const std::string& path : paths) {
        std::error_code ec;
        // A directory is rejected here because opening one below need not fail; an error from
        // is_directory counts as not a directory.
        if (std::filesystem::is_directory(path, ec)) {
            err << command << ": cannot read '" << path << "': Is a directory\n";
            return false;
        }
        // Cleared so that a stale errno is not reported; the stream is not required to set errno,
        // hence the "cannot open" fallback.
        errno = 0;
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) {
            const int error = errno;
            err << command << ": cannot read '" << path << "': "
                << (error != 0 ? std::strerror(error) : "cannot open") << "\n";
            return false;
        }
        ProfileData data;
        readProfile(in, data);
        if (data.malformed != 0) {
            // Not empty whenever malformed is nonzero, because addMalformed stores the first
            // malformed lines it counts.
            const MalformedLine& first = data.firstMalformed.front();
            err << path << ": " << data.malformed << " malformed line" << (data.malformed == 1 ? "" : "s")
                << ", first at line " << first.lineNumber << " (" << first.reason << ")\n";
        }
        events.insert(events.end(), std::make_move_iterator(data.events.begin()),
            std::make_move_iterator(data.events.end()));
    }
    return true;
}

} // namespace kxtool
