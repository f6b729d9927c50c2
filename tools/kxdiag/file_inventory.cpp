/*
 * Recognises the file names the library produces, lists the matching regular files per process,
 * and deletes a listed file only while it is still that same file. FileFamily::pidOf takes a name
 * apart with small parsing helpers. collectProcessFiles runs each directory entry through the
 * directory's families, stats it without following links, and groups the hits by pid. It then
 * sorts the files oldest first and the processes newest first. The device and inode stored in each
 * FoundFile let removeListedFile refuse an entry that was replaced in the meantime.
 */
#include "file_inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>

namespace kxtool {

namespace {

// A number as std::to_string prints it: an optional "-" when negative is
// allowed, then digits without a leading zero; "-0" is never printed.
bool isPrinted(std::string_view text, bool negative, std::int64_t& value)
{
    const bool minus = !text.empty() && text.front() == '-';
    if (minus && !negative) {
        return false;
    }
    // from_chars itself takes leading zeros and "-0".
    const std::string_view digits = text.substr(minus ? 1 : 0);
    // Rejects "007" and "-0" but accepts a lone "0": "0" passes, while "00" and "-0" fail.
    if (!digits.empty() && digits.front() == '0' && (digits.size() > 1 || minus)) {
        return false;
    }
    std::int64_t parsed = 0;
    const char* end = text.data() + text.size();
    // Fails on an empty string, on a leading "+", and on values past the int64 range; stop != end
    // rejects trailing text such as "12a".
    const auto [stop, error] = std::from_chars(text.data(), end, parsed);
    if (error != std::errc() || stop != end) {
        return false;
    }
    // value is written only on success.
    value = parsed;
    return true;
}

// The same check for callers that only need to know whether the text is valid.
bool isPrinted(std::string_view text, bool negative)
{
    std::int64_t value = 0;
    return isPrinted(text, negative, value);
}

// A process id as the library prints getpid(): 1 to INT32_MAX.
std::int32_t pidIn(std::string_view text)
{
    std::int64_t value = 0;
    // Returns 0 on failure, a value outside the accepted 1 to INT32_MAX range.
    if (!isPrinted(text, false, value) || value < 1 || value > INT32_MAX) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

// Three fields separated by the separator, none of them empty of separators.
bool splitThree(std::string_view text, char separator, std::string_view (&parts)[3])
{
    for (int i = 0; i < 2; ++i) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) {
            return false;
        }
        parts[i] = text.substr(0, at);
        text.remove_prefix(at + 1);
    }
    parts[2] = text;
    return text.find(separator) == std::string_view::npos;
}

bool cutAffixes(std::string_view& text, std::string_view prefix, std::string_view suffix)
{
    // The size check comes first, so neither substr call can go out of range.
    if (text.size() < prefix.size() + suffix.size() || text.substr(0, prefix.size()) != prefix
        || text.substr(text.size() - suffix.size()) != suffix) {
        return false;
    }
    text = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    return true;
}

// Deleter for unique_ptr, so the directory stream is closed on every way out of the loop.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

FileFamily::FileFamily(bool archive, std::string label, std::string stem, std::string extension)
    : archive_(archive), label_(std::move(label)), stem_(std::move(stem)), extension_(std::move(extension))
{
}

// Splits at the last dot: "umd.log" gives stem "umd" and extension ".log"; a name with no dot, or
// only a leading one like ".log", keeps the whole name as stem with an empty extension.
FileFamily FileFamily::rotated(const std::string& fileName)
{
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return FileFamily(false, fileName, fileName, "");
    }
    return FileFamily(false, fileName, fileName.substr(0, dot), fileName.substr(dot));
}

FileFamily FileFamily::archives()
{
    return FileFamily(true, "snapshot archives", "snapshot_", ".zip");
}

std::int32_t FileFamily::pidOf(std::string_view name) const
{
    if (archive_) {
        // Strips "snapshot_" and ".zip": "snapshot_42.7.1700.zip" leaves "42.7.1700".
        if (!cutAffixes(name, stem_, extension_)) {
            return 0;
        }
        std::string_view parts[3];
        // The fields are split either all by dots or all by underscores; "42.7_9" fails both ways.
        if (!splitThree(name, '.', parts) && !splitThree(name, '_', parts)) {
            return 0;
        }
        // The rule id is an int, the stamp a signed 64-bit second; a crash
        // archive has "crash" for the rule and the second of the crash.
        std::int64_t rule = 0;
        // The crash form needs a dot after the pid and a non-negative second, as in
        // "42.crash.1700"; "42_crash_1700" falls through and fails because "crash" is not a
        // number.
        const bool crash = parts[1] == "crash" && name[parts[0].size()] == '.' && isPrinted(parts[2], false);
        // Otherwise the rule must fit in int32, and the stamp may be negative.
        if (!crash &&
            (!isPrinted(parts[1], true, rule) || rule < INT32_MIN || rule > INT32_MAX || !isPrinted(parts[2], true))) {
            return 0;
        }
        // The pid must still be in the range 1 to INT32_MAX.
        return pidIn(parts[0]);
    }
    // For "umd.log", "umd.42.1700_2.log" leaves "42.1700_2", which yields pid 42.
    if (!cutAffixes(name, stem_ + ".", extension_)) {
        return 0;
    }
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) {
        return 0;
    }
    std::string_view second = name.substr(dot + 1);
    // The second may carry "_<n>", n from 1, for a later file of the same second.
    const auto underscore = second.find('_');
    if (underscore != std::string_view::npos) {
        std::int64_t count = 0;
        // The counter starts at 1, so "_0" and "_01" are refused.
        if (!isPrinted(second.substr(underscore + 1), false, count) || count == 0) {
            return 0;
        }
        second = second.substr(0, underscore);
    }
    // The second must be non-negative; an extra dot, as in "42.1.2", fails because "1.2" is not a
    // number.
    if (!isPrinted(second, false)) {
        return 0;
    }
    return pidIn(name.substr(0, dot));
}

// A map keyed by pid gathers the files of one process from every directory into one entry.
std::vector<ProcessFiles> collectProcessFiles(std::vector<WatchedDir>& dirs, std::vector<std::string>& problems)
{
    std::map<std::int32_t, ProcessFiles> byPid;
    for (WatchedDir& watched : dirs) {
        // errno is reset so the ENOENT test reads the value opendir left behind.
        errno = 0;
        std::unique_ptr<DIR, DirCloser> dir(::opendir(watched.path.c_str()));
        if (!dir) {
            if (errno == ENOENT) {
                watched.missing = true;
            } else {
                problems.push_back("cannot read '" + watched.path + "': " + std::strerror(errno));
            }
            continue;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            std::int32_t pid = 0;
            for (const FileFamily& family : watched.families) {
                // The first family that recognises the name decides; later families are still
                // called, but their result is ignored.
                pid = pid != 0 ? pid : family.pidOf(name);
            }
            // The stat is done relative to the open directory, so it checks the entry just read.
            struct stat st;
            // Not following links: a link never counts, wherever it points.
            if (pid == 0 || ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
                || !S_ISREG(st.st_mode)) {
                continue;
            }
            // operator[] creates the entry on the first file seen for a pid.
            ProcessFiles& process = byPid[pid];
            process.pid = pid;
            // Only whole seconds of mtime are kept; device and inode are stored for
            // removeListedFile.
            process.files.push_back({ watched.path, std::string(name), static_cast<std::uint64_t>(st.st_size),
                static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_dev, st.st_ino });
        }
    }

    std::vector<ProcessFiles> processes;
    for (auto& [pid, process] : byPid) {
        // Equal mtimes are ordered by path, so the result does not depend on readdir order.
        std::sort(process.files.begin(), process.files.end(), [](const FoundFile& a, const FoundFile& b) {
            return a.mtime != b.mtime ? a.mtime < b.mtime : a.path() < b.path();
        });
        for (const FoundFile& file : process.files) {
            process.newest = std::max(process.newest, file.mtime);
            process.bytes += file.size;
        }
        // Whether the process runs is checked once, at listing time.
        process.running = isRunning(pid);
        processes.push_back(std::move(process));
    }
    std::sort(processes.begin(), processes.end(), [](const ProcessFiles& a, const ProcessFiles& b) {
        // Equal newest times put the higher pid first.
        return a.newest != b.newest ? a.newest > b.newest : a.pid > b.pid;
    });
    return processes;
}

bool isRunning(std::int32_t pid)
{
    // Signal 0 only tests whether the process exists; EPERM means it exists but belongs to another
    // user, so it counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool removeListedFile(const FoundFile& file, std::string& error)
{
    // Opening the directory once and using the *at calls keeps the stat and the unlink on the same
    // directory, even if its path is swapped in between.
    const int dir = ::open(file.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool removed = false;
    if (::fstatat(dir, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode) || st.st_dev != file.device || st.st_ino != file.inode) {
        error = "no longer the file that was listed";
    } else if (::unlinkat(dir, file.name.c_str(), 0) != 0) {
        error = std::strerror(errno);
    } else {
        removed = true;
    }
    ::close(dir);
    // The directory descriptor is closed on every path before this return.
    return removed;
}

} // namespace kxtool
