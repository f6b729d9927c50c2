#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxtool {

// The names the library gives the files of one family. Rotating files are
// "<stem>.<pid>.<second>[_<n>]<extension>" (the log file sink and the tools'
// output files); snapshot archives are "snapshot_<pid>.<rule>.<stamp>.zip"
// when a rule fires, "snapshot_<pid>_<rule>_<stamp>.zip" at the end of a
// collection window and "snapshot_<pid>.crash.<second>.zip" from a crash.
// Numbers are matched as the library prints them: decimal, no leading zeros,
// no "+".
class FileFamily final {
public:
    // The family of a rotating file configured as fileName, "umd.log" for example.
    static FileFamily rotated(const std::string& fileName);
    static FileFamily archives();

    // The process id in name when the library makes such a name for this family, otherwise 0.
    std::int32_t pidOf(std::string_view name) const;
    // fileName of a rotating family, "snapshot archives" for the archives.
    const std::string& label() const { return label_; }

private:
    FileFamily(bool archive, std::string label, std::string stem, std::string extension);

    bool archive_;
    std::string label_;
    std::string stem_;
    std::string extension_;
};

// A directory and the families the library writes into it.
struct WatchedDir {
    std::string path; // ends with "/"
    std::vector<FileFamily> families;
    bool missing = false; // set by collectProcessFiles
};

struct FoundFile {
    std::string dir; // ends with "/"
    std::string name;
    std::uint64_t size = 0;
    std::int64_t mtime = 0; // seconds since the epoch
    dev_t device = 0;
    ino_t inode = 0;

    std::string path() const { return dir + name; }
};

struct ProcessFiles {
    std::int32_t pid = 0;
    bool running = false;
    std::int64_t newest = 0; // latest mtime of its files
    std::uint64_t bytes = 0;
    std::vector<FoundFile> files; // oldest first
};

// Lists the regular files of dirs whose names one of the directory's families
// makes, grouped by process id, newest process first. Symbolic links, other
// kinds of entries and every other name are left out. A directory that does not
// exist is marked missing; one that cannot be read adds a line to problems.
std::vector<ProcessFiles> collectProcessFiles(std::vector<WatchedDir>& dirs, std::vector<std::string>& problems);

// Whether a process with this id exists (one of another user included).
bool isRunning(std::int32_t pid);

// Removes the file unless its directory entry is no longer the regular file
// that was listed (replaced by a link, a directory or another file). On failure
// error holds the reason.
bool removeListedFile(const FoundFile& file, std::string& error);

} // namespace kxtool
