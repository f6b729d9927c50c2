/*
 * Archives log files into zip archives through the system's zip run by the shell, and buffers
 * diagnostic messages so none is written while the object's lock is held. Each public request
 * makes a HeldMessages first and takes the recursive mutex second, so the lock is released before
 * the held messages are flushed. An archive request checks that zip exists, sets up the snapshot
 * directory once, then works on a hidden copy of the archive that replaces it by rename. Scans of
 * the log directory pick this process's own regular files by the "umd.<pid>" prefix and keep only
 * those new or changed since the last scan, and the per-process state is renewed after fork.
 */
#include "snapper/zip_tools.h"

#include "common/directories.h"
#include "common/fork_generation.h"
#include "common/own_file.h"
#include "common/qvs_log.h"
#include "snapper/fork_guard.h"

#include <kxdiag/snapper.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wordexp.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace kxsnapper {
namespace detail {
namespace {

// The outermost live HeldMessages on this thread; null means snapLog writes at once.
thread_local HeldMessages* t_holder = nullptr;

} // namespace

void snapLog(kxlog::kxLevel_enum level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // When qvsLine gives no text the message is dropped, whether or not it would be held.
    std::optional<std::string> text = kxcommon::qvsLine(level, format, args);
    va_end(args);
    if (!text) {
        return;
    }
    if (t_holder != nullptr) {
        t_holder->keep(level, std::move(*text));
    } else {
        kxcommon::qvsLog(level, "%s", text->c_str());
    }
}

HeldMessages::HeldMessages()
{
    // Only the first holder on the thread registers; nested ones keep owner false, so their
    // destructors flush nothing and messages collect in the outermost one.
    if (t_holder == nullptr) {
        t_holder = this;
        owner = true;
    }
}

HeldMessages::~HeldMessages()
{
    if (!owner) {
        return;
    }
    // Cleared before flushing, so the pointer never outlives this object and later snapLog calls
    // on this thread write directly.
    t_holder = nullptr;
    for (const auto& message : messages) {
        kxcommon::qvsLog(message.first, "%s", message.second.c_str());
    }
}

void HeldMessages::keep(kxlog::kxLevel_enum level, std::string text)
{
    messages.emplace_back(level, std::move(text));
}

} // namespace detail

using detail::snapLog;
using kxlog::kxLevel_enum;

std::string shellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

namespace {

// Only regular files of this process's user go into an archive: in a shared
// directory a link or another user's file may stand under a name we match.
bool keptInArchive(const std::string& path, const struct stat& st)
{
    if (kxcommon::isOwnRegular(st)) {
        return true;
    }
    snapLog(kxLevel_enum::DEBUG, "leave out %s: not a regular file of this user\n", path.c_str());
    return false;
}

// The parent directory and the last component of a path, read as dirname and
// basename read them: trailing slashes do not count, a bare name lies in "."
// and "/" is its own parent and last component.
std::pair<std::string, std::string> splitLastComponent(const std::string& path)
{
    using Parts = std::pair<std::string, std::string>;
    // Example: "/a/b//" gives lastEnd 3 ('b'), slash 2, parentEnd 1, so ("/a", "b"); "/x" has no
    // parent text left, so ("/", "x"). An empty path gives (".", ".") and "///" gives ("/", "/").
    const size_t lastEnd = path.find_last_not_of('/');
    if (lastEnd == std::string::npos) {
        return path.empty() ? Parts{ ".", "." } : Parts{ "/", "/" };
    }
    const size_t slash = path.rfind('/', lastEnd);
    if (slash == std::string::npos) {
        return { ".", path.substr(0, lastEnd + 1) };
    }
    const size_t parentEnd = path.find_last_not_of('/', slash);
    return { parentEnd == std::string::npos ? "/" : path.substr(0, parentEnd + 1),
        path.substr(slash + 1, lastEnd - slash) };
}

// The snapshot directory stands but cannot be used.
void reportUnusableDir(const std::string& zipDir)
{
    snapLog(kxLevel_enum::INFO, "[ZipService] Snapshot is disabled due to failure on creating directory \"%s\" \n",
        zipDir.c_str());
}

// The snapshot directory, or one of its parents, could not be made.
void reportUncreatedDir(const std::string& zipDir, const std::error_code& error)
{
    snapLog(kxLevel_enum::INFO,
        "[ZipService] Snapshot is disabled due to failure on creating parent directory \"%s\" "
        "(errcode:%d,errmsg:%s) \n",
        zipDir.c_str(), error.value(), error.message().c_str());
}

} // namespace

// The zip probe runs once here; with pid 12 the log prefix is "umd.12".
ZipTools::ZipTools()
    : hasZip(hasInstallZip()), pid(static_cast<int>(getpid())), logPrefix("umd." + std::to_string(pid)),
      generation(kxcommon::forkGeneration()), logDir(kxlog::api::getKxlogPath())
{
    // Registers the mutex with ForkGuard so it is taken around fork; the destructor withdraws it
    // with discharge.
    impl::ForkGuard::enlistLock(mutex);
}

ZipTools::~ZipTools()
{
    impl::ForkGuard::discharge(&mutex);
}

void ZipTools::leaveParent()
{
    // A child of fork sees a new generation, so its pid and prefix are renewed and the file lists
    // cleared; zipDir, sharedDir and the once-only directory setup carry over from the parent.
    const unsigned now = kxcommon::forkGeneration();
    if (generation == now) {
        return;
    }
    generation = now;
    pid = static_cast<int>(getpid());
    logPrefix = "umd." + std::to_string(pid);
    files.clear();
}

bool ZipTools::hasInstallZip()
{
    // system returns 0 only when the shell exits 0, i.e. zip was found; "which" is the fallback
    // for shells lacking "command -v".
    if (std::system("command -v zip > /dev/null 2>&1") == 0) {
        return true;
    }
    return std::system("which zip > /dev/null 2>&1") == 0;
}

bool ZipTools::checkCondition()
{
    // Declared before the lock so the lock is released first and the held messages are written
    // after it.
    detail::HeldMessages held;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!hasZip) {
        snapLog(kxLevel_enum::DEBUG, "cannot find zip in system, please install zip first.\n");
        return false;
    }
    // The directory is set up at most once per object; later calls return the first result even
    // after setLogDir.
    std::call_once(dirOnce, [this] { dirOk = mkSnapperDir(logDir); });
    return dirOk;
}

bool ZipTools::mkSnapperDir(std::string dir)
{
    detail::HeldMessages held;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Not normalized: a logDir of "/var/log/kx" gives "/var/log/kx/../snapshot".
    zipDir = dir + "/../" + "snapshot";
    // Archives hold log files, which name and show what the process did. Where
    // the snapshot directory's parent is shared (world-writable, as a common
    // /tmp/kora-logs beside it is), the directory is made 0700 and each
    // archive 0600, so no other user can read or replace them, and a directory
    // that is not ours (someone else may have made it first) is not used.
    // Elsewhere the directory and archives keep the usual permissions, which
    // users sharing a private tree may rely on.
    struct stat parent;
    // A parent that cannot be stat'ed counts as not shared.
    sharedDir = stat((dir + "/..").c_str(), &parent) == 0 && (parent.st_mode & S_IWOTH) != 0;
    struct stat st;
    if (sharedDir) {
        // lstat does not follow a link, so a link standing at the name is not taken for a missing
        // directory.
        if (lstat(zipDir.c_str(), &st) != 0) {
            if (mkdir(zipDir.c_str(), 0700) == 0) {
                return true;
            }
            // EEXIST means the name appeared between lstat and mkdir; the ownership check below
            // then decides.
            if (errno != EEXIST) {
                reportUncreatedDir(zipDir, std::error_code(errno, std::generic_category()));
                return false;
            }
        }
        // Must be a real directory, owned by the effective user and writable; a link to a
        // directory fails S_ISDIR under lstat.
        if (lstat(zipDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            access(zipDir.c_str(), W_OK) == 0) {
            return true;
        }
        reportUnusableDir(zipDir);
        return false;
    }
    // Outside a shared parent any existing, writable path is used; otherwise it is made with its
    // parents.
    if (stat(zipDir.c_str(), &st) == 0) {
        if (access(zipDir.c_str(), W_OK) == 0) {
            return true;
        }
        reportUnusableDir(zipDir);
        return false;
    }
    const std::error_code error = kxcommon::makeDirectories(zipDir, 0777);
    if (!error) {
        return true;
    }
    reportUncreatedDir(zipDir, error);
    return false;
}

bool ZipTools::doZipCmd(std::string cmd)
{
    // Cleared so errno read after system comes from this call only.
    errno = 0;
    const int status = std::system(cmd.c_str());
    const int error = errno;
    if (status == 0) {
        snapLog(kxLevel_enum::DEBUG, "zip cmd:%s\n", cmd.c_str());
        return true;
    }
    // -1 means system could not start the child or get its status.
    if (status == -1) {
        snapLog(kxLevel_enum::DEBUG, "can not execute:%s\n", cmd.c_str());
        return false;
    }
    // 127 is what system and the shell report when the shell or the command cannot be run.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        snapLog(kxLevel_enum::DEBUG, "probably can not invoke shell.\n");
        return false;
    }
    if (error != 0 && error != ENOENT) {
        snapLog(kxLevel_enum::INFO, "excute %s with erro:%d, %d-%s.\n", cmd.c_str(), status, error,
            std::strerror(error));
    } else {
        snapLog(kxLevel_enum::DEBUG, "execut invalid cmd:[ %s ], because %d-%s.\n", cmd.c_str(), error,
            std::strerror(error));
    }
    return false;
}

bool ZipTools::zip(std::string options, std::string name, std::string files)
{
    detail::HeldMessages held;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!checkCondition()) {
        return false;
    }
    // An empty result means no acceptable file matched, so zip is not run and no archive is
    // touched.
    const std::string checked = ownFiles(files);
    if (checked.empty()) {
        return false;
    }
    return updateArchive(name, [&](const std::string& part) {
        // checked already begins with a space, as ownFiles joins each name after one.
        return "zip " + options + " " + shellQuote(zipDir + "/" + part) + checked + " 1>/dev/null 2>/dev/null";
    });
}

std::string ZipTools::ownFiles(const std::string& patterns)
{
    // The patterns are expanded here rather than by zip's shell: in a shared
    // log directory another user can plant a link or a file of their own under
    // a name the pattern matches, and zip would store what the link points to.
    wordexp_t words;
    // WRDE_NOCMD makes wordexp fail on command substitution, so such patterns archive nothing.
    if (wordexp(patterns.c_str(), &words, WRDE_NOCMD) != 0) {
        snapLog(kxLevel_enum::DEBUG, "cannot expand file names:%s\n", patterns.c_str());
        return "";
    }
    std::string checked;
    for (size_t i = 0; i < words.we_wordc; ++i) {
        const std::string path = words.we_wordv[i];
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            // wordexp leaves an unmatched pattern as literal text, which lstat then fails to find.
            continue; // a pattern that matched nothing
        }
        if (keptInArchive(path, st)) {
            checked += " " + shellQuote(path);
        }
    }
    wordfree(&words);
    return checked;
}

bool ZipTools::zip(std::vector<RuleDataType> kinds, int id, int64_t stamp)
{
    detail::HeldMessages held;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Done before the scan so a child of fork looks for its own "umd.<pid>" files.
    leaveParent();
    if (!checkCondition()) {
        return false;
    }
    updateFiles(kinds);
    const std::string name = getZipFileName(pid, id, stamp);
    // An empty command means the scan found nothing new or changed: success with no archive made.
    if (getZipCmd(kinds, name).empty()) {
        return true;
    }
    return updateArchive(name, [&](const std::string& part) { return getZipCmd(kinds, part); });
}

std::string ZipTools::archiveFileName(const std::string& name)
{
    const auto slash = name.rfind('/');
    // The dot is searched only after the last slash: "logs/a.b/c" has none there and becomes
    // "logs/a.b/c.zip", while "snapshot_12_3_99" becomes "snapshot_12_3_99.zip".
    const auto dot = name.find('.', slash == std::string::npos ? 0 : slash);
    return dot == std::string::npos ? name + ".zip" : name;
}

bool ZipTools::updateArchive(const std::string& name, const std::function<std::string(const std::string&)>& commandOn)
{
    const std::string final = archiveFileName(name);
    // Hidden, and with an extension of its own so that zip takes the name as it is.
    const std::string part = "." + final + ".part";
    const std::string finalPath = zipDir + "/" + final;
    const std::string partPath = zipDir + "/" + part;
    std::error_code error;
    // A copy left by an earlier failed run is dropped first; an existing archive is copied so zip
    // adds to it instead of starting afresh.
    std::filesystem::remove(partPath, error);
    if (std::filesystem::exists(finalPath, error) &&
        !std::filesystem::copy_file(finalPath, partPath, std::filesystem::copy_options::overwrite_existing, error)) {
        snapLog(kxLevel_enum::DEBUG, "cannot copy %s to %s: %d-%s.\n", finalPath.c_str(), partPath.c_str(),
            error.value(), error.message().c_str());
        std::filesystem::remove(partPath, error);
        return false;
    }
    // On failure only the copy is removed; the archive under its final name stays as it was.
    if (!doZipCmd(commandOn(part))) {
        std::filesystem::remove(partPath, error);
        return false;
    }
    if (sharedDir) {
        // Set before the rename so the archive appears under its name already 0600.
        chmod(partPath.c_str(), 0600);
    }
    // Both names lie in zipDir, so rename replaces the old archive in one step and readers see
    // either the old or the new one.
    if (std::rename(partPath.c_str(), finalPath.c_str()) != 0) {
        const int failure = errno;
        snapLog(kxLevel_enum::DEBUG, "cannot rename %s to %s: %d-%s.\n", partPath.c_str(), finalPath.c_str(),
            failure, std::strerror(failure));
        std::filesystem::remove(partPath, error);
        return false;
    }
    return true;
}

std::string ZipTools::getZipFileName(int pid, int id, int64_t stamp)
{
    // pid 12, id 3 and stamp 99 give "snapshot_12_3_99".
    return "snapshot_" + std::to_string(pid) + "_" + std::to_string(id) + "_" + std::to_string(stamp);
}

std::string ZipTools::getZipCmd(const std::vector<RuleDataType>& kinds, const std::string& name)
{
    detail::HeldMessages held;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    std::string list;
    // Kinds are taken in the given order; kinds never scanned are skipped.
    for (const RuleDataType kind : kinds) {
        const auto found = files.find(kind);
        if (found == files.end()) {
            continue;
        }
        for (const FileInfo& info : found->second) {
            list += " " + shellQuote(info.path);
        }
    }
    if (list.empty()) {
        return "";
    }
    // -j stores each file without its directory, so equal file names from different directories
    // meet under one member name.
    return "zip -q -j " + shellQuote(zipDir + "/" + name) + " " + list + " 1>/dev/null 2>/dev/null";
}

void ZipTools::updateFiles(const std::vector<RuleDataType>& kinds)
{
    for (const RuleDataType kind : kinds) {
        getLasteFile(kind);
    }
}

void ZipTools::getLasteFile(RuleDataType kind)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
    // Only DATA_LOG is scanned; other kinds keep their entry as it is.
    if (kind == DATA_LOG) {
        getLasteSnapperFile(logDir, DATA_LOG, logPrefix);
    }
}

void ZipTools::getLasteSnapperFile(const std::string& dir, RuleDataType kind, const std::string& prefix)
{
    detail::HeldMessages held;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
    // Creates the entry if absent; it is replaced at the end by the files this scan took, which
    // the next scan compares against.
    std::vector<FileInfo>& known = files[kind];
    std::vector<FileInfo> found;
    if (dir.empty()) {
        known = std::move(found);
        return;
    }
    std::error_code error;
    std::filesystem::directory_iterator entries(dir, error);
    // increment stops on an error and keeps what was gathered; a directory that cannot be opened
    // yields an empty list.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string fileName = entries->path().filename().string();
        const auto dot = fileName.rfind('.');
        // Needs a dot, the prefix at the start and the last dot at or after the prefix's end: with
        // prefix "umd.12", the name "umd.12" alone is skipped since its last dot is at 3.
        if (dot == std::string::npos || fileName.compare(0, prefix.size(), prefix) != 0 || dot < prefix.size()) {
            continue;
        }
        // The prefix ends where a part of the name ends: the files of process
        // 12 are umd.12.*, and umd.123.* are another process's.
        const bool wholePart = prefix.empty() || prefix.back() == '.' || fileName[prefix.size()] == '.';
        if (!wholePart) {
            continue;
        }
        const std::string path = entries->path().string();
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (!keptInArchive(path, st)) {
            continue;
        }
        FileInfo info{ path, static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime) };
        bool unchanged = false;
        for (const FileInfo& old : known) {
            // Same path, size and mtime counts as unchanged, and such a file is left out of the
            // archive.
            if (old.path == info.path && old.size == info.size && old.mtime == info.mtime) {
                unchanged = true;
                break;
            }
        }
        if (!unchanged) {
            found.push_back(std::move(info));
        }
    }
    known = std::move(found);
}

void ZipTools::getLasteLog(const std::string& dir, RuleDataType kind)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
    getLasteSnapperFile(dir, kind, logPrefix);
}

std::string ZipTools::getZipCmd(const std::string& packDir, const std::string& archiveDir, const std::string& name)
{
    // For packDir "/var/log/run/" the command runs cd '/var/log' and zips './run', so members
    // begin with run/; a relative archiveDir is then taken from the parent directory.
    const auto [parent, last] = splitLastComponent(packDir);
    return "cd " + shellQuote(parent) + "; zip -q " + shellQuote(archiveDir + "/" + name) + " -r " +
        shellQuote("./" + last) + " 1>/dev/null 2>/dev/null";
}

bool ZipTools::removeDir(const std::string& path)
{
    std::error_code error;
    // A missing path returns false without a message; only a failed removal is logged.
    if (!std::filesystem::exists(path, error)) {
        return false;
    }
    std::filesystem::remove_all(path, error);
    if (error) {
        snapLog(kxLevel_enum::DEBUG, "cannot remove path %s,reason:%d\n", path.c_str(), error.value());
        return false;
    }
    return true;
}

std::string ZipTools::getZipDir()
{
    // Taken under the lock so the value read is not one checkCondition is setting at the same
    // moment.
    detail::HeldMessages held;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return zipDir;
}

bool ZipTools::sharedDirectory()
{
    detail::HeldMessages held;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return sharedDir;
}

void ZipTools::setLogDir(std::string dir)
{
    detail::HeldMessages held;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    logDir = std::move(dir);
}

} // namespace kxsnapper
