/*
 * Manages one output file whose path is built from a directory and name, optionally with the
 * process id, a local time stamp and a per-second index. Nothing is opened until the first write.
 * Every public entry takes the recursive lock and calls leaveParent first. That lets a child of
 * fork notice it was forked, drop the stream it inherited when the name carries the pid, and build
 * a new path. Each file is enlisted with ForkGuard, so a fork always finds it locked and flushed.
 * Recording is switched directly or through an environment variable read by loadEnv.
 */
#include "snapper/file_helper.h"

#include "common/directories.h"
#include "common/fork_generation.h"
#include "common/own_file.h"
#include "snapper/fork_guard.h"

#include <spdlog/fmt/fmt.h>

#include <stdio_ext.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <tuple>

namespace kxsnapper {
namespace impl {

// A nonzero result of makeDirectories is taken as failure; an empty dir counts as not created, so
// it never reaches access.
DirStatus prepareDir(const std::string& dir)
{
    if (dir.empty() || kxcommon::makeDirectories(dir, 0755)) {
        return DirStatus::NOT_CREATED;
    }
    return ::access(dir.c_str(), W_OK) == 0 ? DirStatus::OK : DirStatus::NOT_WRITABLE;
}

spdlog::file_event_handlers toFileEventHandlers(const FileHelperEventHandlers& handlers)
{
    spdlog::file_event_handlers converted;
    converted.before_open = handlers.beforeOpen;
    converted.after_open = handlers.afterOpen;
    converted.before_close = handlers.beforeClose;
    converted.after_close = handlers.afterClose;
    return converted;
}

// after_open records the stream before calling the owner's handler, and does so even while quiet.
// The closing handlers record nothing and are skipped while quiet, which is how dropInherited
// closes silently.
spdlog::file_event_handlers toFileEventHandlers(
    const FileHelperEventHandlers& handlers, std::FILE** stream, const bool* quiet)
{
    spdlog::file_event_handlers converted;
    converted.before_open = handlers.beforeOpen;
    converted.after_open = [stream, next = handlers.afterOpen](const spdlog::filename_t& name, std::FILE* file) {
        *stream = file;
        if (next) {
            next(name, file);
        }
    };
    converted.before_close = [quiet, next = handlers.beforeClose](const spdlog::filename_t& name, std::FILE* file) {
        if (next && !*quiet) {
            next(name, file);
        }
    };
    converted.after_close = [stream, quiet, next = handlers.afterClose](const spdlog::filename_t& name) {
        *stream = nullptr;
        if (next && !*quiet) {
            next(name);
        }
    };
    return converted;
}

void dropInherited(spdlog::details::file_helper& file, std::FILE*& stream, bool& quiet)
{
    if (stream != nullptr) {
        __fpurge(stream);
    }
    quiet = true;
    file.close();
    quiet = false;
    stream = nullptr;
}

// Example: "Enable" is lowered to "enable" and gives true; "yes" gives nothing, so the current
// setting stays.
std::optional<bool> recordSwitch(const std::string& variableName)
{
    if (variableName.empty()) {
        return std::nullopt;
    }
    const char* value = std::getenv(variableName.c_str());
    std::string text = value ? value : "";
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    if (text == "enable") {
        return true;
    }
    if (text == "disable") {
        return false;
    }
    return std::nullopt;
}

} // namespace impl

// A directory that cannot be prepared turns recording off for good, because setRecored returns
// early on it. A file made without recording gets its path at the first setRecored(true).
// Enlisting comes last, once every member a fork hook touches is set.
fileHelper::fileHelper(std::string name_arg, std::string dir_arg, bool addPid_arg, bool addTime_arg,
    bool truncate_arg, bool recording_arg, bool addIndex_arg, FileHelperEventHandlers handlers)
    : name(std::move(name_arg))
    , dir(std::move(dir_arg))
    , addPid(addPid_arg)
    , addTime(addTime_arg)
    , truncate(truncate_arg)
    , recording(recording_arg)
    , addIndex(addIndex_arg)
    , generation(kxcommon::forkGeneration())
    , file(std::make_unique<spdlog::details::file_helper>(impl::toFileEventHandlers(handlers, &stream, &quietClose)))
    , accessOk(checkAccess(dir))
{
    if (!accessOk) {
        recording = false;
    } else if (recording) {
        path = addSuffix(addPid, addTime, addIndex);
    }
    enlistForFork();
}

fileHelper::~fileHelper()
{
    // Discharging first means a fork in progress finishes before the object leaves the list, and
    // later forks never touch it.
    impl::ForkGuard::discharge(this);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
}

void fileHelper::enlistForFork()
{
    impl::ForkGuard::enlistOutputFile<fileHelper, &fileHelper::mutex, &fileHelper::file, &fileHelper::opened>(this);
}

void fileHelper::leaveParent()
{
    // The generation differs only when this process is a child forked since the last check.
    const unsigned now = kxcommon::forkGeneration();
    if (generation == now) {
        return;
    }
    generation = now;
    // A name without the process id is one file for both processes, as its
    // owner asked: the child goes on appending through its copy of the stream.
    if (!addPid) {
        return;
    }
    impl::dropInherited(*file, stream, quietClose);
    opened = false;
    // An empty path means recording never started; otherwise the child gets a name with its own
    // pid.
    if (!path.empty()) {
        path = addSuffix(addPid, addTime, addIndex);
    }
}

bool fileHelper::checkAccess(const std::string& dir)
{
    switch (impl::prepareDir(dir)) {
    case impl::DirStatus::NOT_CREATED:
        std::fprintf(stderr, "[FileService] Snapshot is disabled due to failure on creating directory \"%s\" \n",
            dir.c_str());
        return false;
    case impl::DirStatus::NOT_WRITABLE:
        std::fprintf(stderr, "[FileService] Snapshot is disabled due to no access to directory \"%s\" \n",
            dir.c_str());
        return false;
    case impl::DirStatus::OK:
        break;
    }
    return true;
}

std::string fileHelper::addSuffix(bool pid, bool time, bool index)
{
    // dir and name are joined as they are, so dir needs its trailing separator.
    std::string full = dir + name;
    if (!pid && !time) {
        return full;
    }
    std::string base;
    std::string extension;
    std::tie(base, extension) = spdlog::details::file_helper::split_by_extension(full);
    if (pid) {
        // Example: "/logs/run.log" with pid 42 and time gives "/logs/run.42.<stamp>.log"; the
        // extension stays last.
        base += "." + std::to_string(::getpid());
    }
    if (time) {
        std::time_t stamp = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&stamp, &local);
        char text[64];
        std::strftime(text, sizeof(text), "%Y-%m-%d_%H_%M_%S", &local);
        base += ".";
        base += text;
        if (index) {
            // The index only exists alongside a time stamp; without time it is ignored.
            int n = addFileIndex(static_cast<long>(stamp), base);
            if (n != 0) {
                base += "." + std::to_string(n);
            }
        }
    }
    return base + extension;
}

fileHelper::FileRecord& fileHelper::files()
{
    static std::atomic<FileRecord*> record{ nullptr };
    // The registry's mutex is enlisted, so a fork never inherits it held.
    return impl::ForkGuard::enlistedForever(record);
}

// Counts restart each time the second changes. Within one second the same base gives 0, then 1, 2
// and so on. Example: two names in second S get no suffix and then ".1".
int fileHelper::addFileIndex(long stamp, const std::string& base)
{
    FileRecord& registry = files();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (stamp != registry.lastStamp) {
        registry.lastStamp = stamp;
        registry.counts.clear();
        registry.counts[base] = 0;
        return 0;
    }
    auto found = registry.counts.find(base);
    if (found != registry.counts.end()) {
        return ++found->second;
    }
    registry.counts[base] = 0;
    return 0;
}

void fileHelper::setRecored(bool on)
{
    if (!accessOk) {
        return;
    }
    if (on) {
        // The name is fixed by the first start; writers read it under the same lock.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        leaveParent();
        if (path.empty()) {
            path = addSuffix(addPid, addTime, addIndex);
        }
    }
    // Turning recording off leaves the file open; the next start reuses the same path.
    recording = on;
}

void fileHelper::setEnv(const std::string& variableName)
{
    env = variableName;
}

void fileHelper::loadEnv()
{
    if (const std::optional<bool> on = impl::recordSwitch(env)) {
        setRecored(*on);
    }
}

void fileHelper::write(const std::string& text)
{
    if (!recording) {
        return;
    }
    // The text is copied before the lock is taken, so the lock covers only the open and the write.
    spdlog::memory_buf_t buffer;
    buffer.append(text.data(), text.data() + text.size());
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
    if (switching) {
        // From an event handler of this file while it opens: the text has no
        // settled file to go to.
        return;
    }
    if (!opened) {
        // If open throws, opened stays false and the next write tries again; the mark is still
        // cleared.
        impl::SwitchMark mark(switching);
        claimPath();
        file->open(path, truncate);
        opened = true;
    }
    file->write(buffer);
}

void fileHelper::claimPath()
{
    // A path the caller named keeps its meaning; a made one is predictable,
    // and the file helper's append mode would follow a link planted there.
    if (!addPid && !addTime) {
        return;
    }
    bool first = true;
    // Every call after the first treats the previous name as taken. Without an index this throws
    // EEXIST. With one, a new addSuffix in the same second bumps the counter.
    path = kxcommon::claimFreeName([&] {
        if (!first) {
            if (!addIndex) {
                spdlog::throw_spdlog_ex("Failed opening file " + path + " for writing", EEXIST);
            }
            path = addSuffix(addPid, addTime, addIndex);
        }
        first = false;
        return path;
    });
}

void fileHelper::flush()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
    // Flushing a file that was never opened would flush every stream of the process.
    if (opened && !switching) {
        file->flush();
    }
}

size_t fileHelper::size()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
    // An unopened file reports 0 rather than asking the helper.
    return opened ? file->size() : 0;
}

std::string fileHelper::filename()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
    return path;
}

std::shared_ptr<fileHelper> init(const std::string& name, bool addPid, bool addTime, bool truncate)
{
    // These files always record from the start, use the logging service's directory, take no index
    // and have no event handlers.
    return std::make_shared<fileHelper>(
        name, kxlog::api::getKxlogPath(), addPid, addTime, truncate, true, false, FileHelperEventHandlers{});
}

} // namespace kxsnapper
