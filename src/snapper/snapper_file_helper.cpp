#include "snapper/file_helper.h"

#include "common/own_file.h"
#include "common/timestamped_files.h"
#include "snapper/fork_guard.h"

#include <unistd.h>

#include <cstdlib>

namespace kxsnapper {

namespace {

constexpr uint64_t defaultMaxSizeKiB = 1000;
constexpr uint64_t defaultMaxFiles = 3;

// The separators are read at each name: they are public members a host may change.
kxcommon::NameSplits splits()
{
    return kxcommon::NameSplits{ &SnapperFileHelper::pidSplit_, &SnapperFileHelper::timeStampSplit_,
        &SnapperFileHelper::sameTimeFlagSplit_ };
}

// The family of a helper's files, over the helper's own fields.
kxcommon::TimestampedFiles<int64_t> familyOf(std::deque<std::string>& files, int64_t& lastSecond,
    uint64_t& sameSecondCount, std::string& pid, unsigned& generation)
{
    return kxcommon::TimestampedFiles<int64_t>(files, lastSecond, sameSecondCount, pid, generation, splits());
}

} // namespace

std::string SnapperFileHelper::pidSplit_ = ".";
std::string SnapperFileHelper::timeStampSplit_ = ".";
std::string SnapperFileHelper::sameTimeFlagSplit_ = "_";

SnapperFileHelper::SnapperFileHelper(std::string name_arg, std::string dir_arg, uint64_t maxSizeKiB,
    uint64_t maxFiles_arg, bool recording_arg, FileHelperEventHandlers handlers_arg)
    : name(std::move(name_arg))
    , dir(std::move(dir_arg))
    , path(dir + name)
    , maxSize(maxSizeKiB * 1024)
    // Retention must leave room for the file being written.
    , maxFiles(maxFiles_arg == 0 ? 1 : maxFiles_arg)
    , pid(std::to_string(::getpid()))
    , accessOk(checkAccess(dir))
    , recording(recording_arg && accessOk)
    , generation(kxcommon::forkGeneration())
    , file(std::make_unique<spdlog::details::file_helper>(
          impl::toFileEventHandlers(handlers_arg, &stream, &quietClose)))
    , handlers(std::move(handlers_arg))
{
    setFlushModeFromEnv();
    enlistForFork();
}

SnapperFileHelper::SnapperFileHelper(
    std::string name_arg, std::string dir_arg, uint64_t maxSizeKiB, uint64_t maxFiles_arg, bool recording_arg)
    : SnapperFileHelper(std::move(name_arg), std::move(dir_arg), maxSizeKiB, maxFiles_arg, recording_arg,
          FileHelperEventHandlers{})
{
}

SnapperFileHelper::SnapperFileHelper(std::string name_arg, std::string dir_arg, bool)
    : SnapperFileHelper(
          std::move(name_arg), std::move(dir_arg), defaultMaxSizeKiB, defaultMaxFiles, true, FileHelperEventHandlers{})
{
}

SnapperFileHelper::~SnapperFileHelper()
{
    impl::ForkGuard::discharge(this);
    // In a child that never wrote, the parent's file is let go here rather
    // than closed by the file object (which would run its closing handlers).
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
}

void SnapperFileHelper::enlistForFork()
{
    impl::ForkGuard::enlistOutputFile<SnapperFileHelper, &SnapperFileHelper::mutex, &SnapperFileHelper::file,
        &SnapperFileHelper::opened>(this);
}

void SnapperFileHelper::leaveParent()
{
    if (!familyOf(files, lastSecond, sameSecondCount, pid, generation).leaveParent()) {
        return;
    }
    impl::dropInherited(*file, stream, quietClose);
    opened = false;
    currentSize = 0;
}

std::string SnapperFileHelper::getReg(std::string path, int pid)
{
    return kxcommon::timestampedFilesGlob(path, pid, splits());
}

std::vector<std::string> SnapperFileHelper::getSplit()
{
    return { sameTimeFlagSplit_, timeStampSplit_, pidSplit_ };
}

bool SnapperFileHelper::checkAccess(const std::string& dir)
{
    return impl::prepareDir(dir) == impl::DirStatus::OK;
}

void SnapperFileHelper::write(const std::string& text)
{
    append(text.data(), text.size(), nullptr, 0);
}

void SnapperFileHelper::write(const char* data, size_t length)
{
    if (data == nullptr) {
        return;
    }
    append(data, length, nullptr, 0);
}

void SnapperFileHelper::append(const char* data, size_t length, const char* tail, size_t tailLength)
{
    if (!recording) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
    if (switching) {
        // From an event handler of this file: there is no settled file to
        // write into, and nesting a switch inside a switch would recurse.
        return;
    }
    if (!opened) {
        // A failed open leaves opened clear, so the next write tries again.
        impl::SwitchMark mark(switching);
        file->open(addFile(), false);
        opened = true;
        currentSize = file->size();
    }
    uint64_t textSize = length + tailLength;
    uint64_t newSize = currentSize + textSize;
    if (newSize > maxSize) {
        file->flush();
        // A text longer than the limit goes whole into an empty file.
        if (file->size() > 0) {
            rotate();
            newSize = textSize;
        }
    }
    doWrite(data, length, tail, tailLength);
    currentSize = newSize;
}

void SnapperFileHelper::doWrite(const char* data, size_t length, const char* tail, size_t tailLength)
{
    spdlog::memory_buf_t buffer;
    buffer.append(data, data + length);
    if (tailLength > 0) {
        buffer.append(tail, tail + tailLength);
    }
    file->write(buffer);
    if (flushEachWrite) {
        file->flush();
    }
}

void SnapperFileHelper::rotate()
{
    impl::SwitchMark mark(switching);
    opened = false;
    file->close();
    file->open(addFile(), false);
    opened = true;
}

std::string SnapperFileHelper::addFile()
{
    // Claimed before the file helper opens it in append mode, which would
    // follow a link planted under the name; a taken name goes the way of a
    // second file in the same second.
    const auto stamp = [this] { return timestamp(); };
    return familyOf(files, lastSecond, sameSecondCount, pid, generation).start(
        path, maxFiles, stamp, kxcommon::claimFreeName);
}

std::string SnapperFileHelper::timestamp()
{
    return familyOf(files, lastSecond, sameSecondCount, pid, generation).timestamp();
}

void SnapperFileHelper::flush()
{
    // Under the lock: a rotation may be replacing the open file.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    leaveParent();
    if (opened && !switching) {
        file->flush();
    }
}

void SnapperFileHelper::setRecored(bool on)
{
    if (accessOk) {
        recording = on;
    }
}

bool SnapperFileHelper::getRecored()
{
    return recording;
}

void SnapperFileHelper::setEnv(const std::string& variableName)
{
    env = variableName;
}

void SnapperFileHelper::loadEnv()
{
    if (const std::optional<bool> on = impl::recordSwitch(env)) {
        setRecored(*on);
    }
}

void SnapperFileHelper::setFlushModeFromEnv()
{
    const char* value = std::getenv("SNAPPER_FILE_FLUSH_MODE");
    if (value == nullptr || *value == '\0') {
        return;
    }
    std::string text(value);
    if (text.find_first_not_of("0123456789") != std::string::npos) {
        return;
    }
    // Leading zeros do not change the value; anything else left but "1" is not 1.
    size_t first = text.find_first_not_of('0');
    if (first != std::string::npos && text.compare(first, std::string::npos, "1") == 0) {
        setFlushEachWrite(true);
    }
}

void SnapperFileHelper::setFlushEachWrite(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    flushEachWrite = on;
}

void SnapperFileHelper::setEventHandler(FileHelperEventHandlers newHandlers)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    handlers = std::move(newHandlers);
}

} // namespace kxsnapper
