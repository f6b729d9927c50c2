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

    // ".", "." and "_". Inline: the log sink makes its family, and so these,
    // on every line.
    static NameSplits dotted()
    {
        // Never destroyed: a sink may still name a file while the process exits.
        static const std::string& dot = *new std::string(".");
        static const std::string& underscore = *new std::string("_");
        return NameSplits{ &dot, &dot, &underscore };
    }
};

// A family of files <stem>.<pid>.<second>[_<n>]<ext> (separators as
// NameSplits gives them; stem and extension split from the owner's path by
// the logging library's rule), never renamed, so that processes sharing a
// directory never touch each other's files: the log sink's files and the
// snapper's output files. The family names each fresh file, remembers the
// files it made oldest first and deletes the oldest beyond the owner's limit;
// opening and writing are the owner's.
//
// The family holds no state: it works on the owner's own fields, which it is
// made over for the length of one call, under the lock the owner guards them
// with. Second is the type of the owner's last second.
//
// A second gets a count after its first name: the n-th further name made
// within it ends in _<n>, and a name found taken takes the next one. In a
// child of fork the family starts over as the child's own, named with the
// child's pid; the parent's files are neither remembered nor deleted there.
template <typename Second>
class TimestampedFiles final {
public:
    // Makes the file under the names it is given, one after another, until one
    // is free (kxcommon::createFreeName, claimFreeName), and returns its name.
    using Create = std::function<std::string(const std::function<std::string()>&)>;

    // files: the owner's files, oldest first; lastSecond and sameSecondCount:
    // the second of the last name made and how many more names it gave; pid:
    // the process id the names carry, in decimal; generation: the fork
    // generation of the process pid names.
    TimestampedFiles(std::deque<std::string>& files_arg, Second& lastSecond_arg, uint64_t& sameSecondCount_arg,
        std::string& pid_arg, unsigned& generation_arg, NameSplits splits_arg)
        : files(files_arg)
        , lastSecond(lastSecond_arg)
        , sameSecondCount(sameSecondCount_arg)
        , pid(pid_arg)
        , generation(generation_arg)
        , splits(splits_arg)
    {
    }

    // Deletes the oldest files until one more stays within maxFiles (a
    // maxFiles of 0 keeps the one being started), then returns the name create
    // makes of the family's names for path, and remembers it; stamp gives
    // the second part of each name (the owner's timestamp, which is the
    // family's). Nothing is remembered when create throws.
    std::string start(const std::string& path, size_t maxFiles, const std::function<std::string()>& stamp,
        const Create& create);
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

private:
    void startOver(unsigned now);

    std::deque<std::string>& files;
    Second& lastSecond;
    uint64_t& sameSecondCount;
    std::string& pid;
    unsigned& generation;
    NameSplits splits;
};

// The snapper's seconds are signed, the log sink's unsigned.
extern template class TimestampedFiles<int64_t>;
extern template class TimestampedFiles<uint64_t>;

// <stem><pid split><pid><time split>*<ext>, stem and extension split from
// path: every file of a family made by process pid.
std::string timestampedFilesGlob(const std::string& path, int pid, NameSplits splits);

} // namespace kxcommon

#endif
