#ifndef KXDIAG_COMMON_TIMESTAMPED_FILES_H
#define KXDIAG_COMMON_TIMESTAMPED_FILES_H

#include "common/fork_generation.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace kxcommon {

// The separators of a family's names. They are read each time a name is
// made: the snapper's are public members a host may change at any time.
struct NameSplits {
    // Between the stem and the process id.
    const std::string* pid;
    // Between the process id and the second.
    const std::string* time;
    // Between the second and a same-second count.
    const std::string* count;
};

// A family of files <stem>.<pid>.<second>[_<n>]<ext> (separators as
// NameSplits gives them; stem and extension split from one path by the
// logging library's rule, which is the owner's to apply), never renamed, so
// that processes sharing a directory never touch each other's files: the log
// sink's files and the snapper's output files. The family names each fresh
// file, remembers the files it made oldest first and deletes the oldest beyond
// its limit; opening and writing are the owner's, and so is the lock that
// guards the family.
//
// A second gets a count after its first name: the n-th further name made
// within it ends in _<n>, and a name found taken takes the next one. In a
// child of fork the family starts over as the child's own, named with the
// child's pid; the parent's files are neither remembered nor deleted there.
class TimestampedFiles final {
public:
    // What a family hands to the one that takes over from it.
    struct History {
        std::deque<std::string> files;
        uint64_t lastSecond = 0;
        uint64_t sameSecondCount = 0;
    };

    // A maxFiles of 0 keeps one file: the one being written.
    TimestampedFiles(std::string stem, std::string extension, size_t maxFiles, NameSplits splits);
    // Continues previous: its files count towards maxFiles and its seconds
    // and counts go on.
    TimestampedFiles(
        std::string stem, std::string extension, size_t maxFiles, NameSplits splits, History previous);

    // Deletes the oldest files until one more stays within the limit, then
    // returns the name create makes of the names it is given, one after
    // another (kxcommon::createFreeName, claimFreeName), and remembers it.
    // Nothing is remembered when create throws.
    std::string start(const std::function<std::string(const std::function<std::string()>&)>& create);
    // The second of a fresh name, with its same-second count.
    std::string timestamp();
    // For a full disk: forgets the oldest file and deletes it, unless it is
    // current or the only one; true when a file was deleted.
    bool dropOldest(const std::string& current);
    // True, once, on the first call in a child of fork: the family has
    // started over as the child's. One relaxed load otherwise.
    bool leaveParent()
    {
        const unsigned now = forkGeneration();
        if (now == generation) {
            return false;
        }
        startOver(now);
        return true;
    }
    // The files, seconds and counts, for a successor; this family is left empty.
    History handOver();
    // The files made and not yet deleted, oldest first.
    const std::deque<std::string>& made() const { return files; }
    // The process id the names carry, in decimal.
    const std::string& pid() const { return pidText; }

    // <stem><pid split><pid><time split>*<extension>: every file of a family
    // made by process pid.
    static std::string glob(const std::string& stem, const std::string& extension, int pid, NameSplits splits);
    // ".", "." and "_".
    static NameSplits dotted();

private:
    void startOver(unsigned now);

    std::string stem;
    std::string extension;
    size_t maxFiles;
    NameSplits splits;
    std::deque<std::string> files;
    std::string pidText;
    // The fork generation of the process pidText names.
    unsigned generation;
    uint64_t lastSecond = 0;
    uint64_t sameSecondCount = 0;
};

} // namespace kxcommon

#endif
