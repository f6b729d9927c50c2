/*
 * Keeps the list of files it has created under a timestamped naming scheme and bounds their
 * number: start deletes the oldest until there is room, then has create claim a fresh name built
 * from stem, pid, stamp and extension. timestamp adds a count when called again within one second,
 * and startOver clears the list and takes the current pid for a forked child.
 */
#include "common/timestamped_files.h"

#include "common/spdlog_config.h"

#include <spdlog/details/file_helper.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <tuple>
#include <utility>

namespace kxcommon {
namespace {

std::pair<std::string, std::string> splitByExtension(const std::string& path)
{
    std::string stem;
    std::string extension;
    std::tie(stem, extension) = spdlog::details::file_helper::split_by_extension(path);
    return { std::move(stem), std::move(extension) };
}

} // namespace

template <typename Second>
std::string TimestampedFiles<Second>::start(
    const std::string& path, size_t maxFiles, const std::function<std::string()>& stamp, const Create& create)
{
    const auto parts = splitByExtension(path);
    // With maxFiles 3 and three files listed, the oldest is removed before the new one is added,
    // leaving three; the empty check ends the loop when maxFiles is 0.
    while (!files.empty() && files.size() >= maxFiles) {
        std::remove(files.front().c_str());
        files.pop_front();
    }
    files.push_back(create([&] { return parts.first + *splits.pid + pid + *splits.time + stamp() + parts.second; }));
    return files.back();
}

template <typename Second>
std::string TimestampedFiles<Second>::timestamp()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto second = static_cast<Second>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    if (second == lastSecond) {
        ++sameSecondCount;
        // Within one second the stamps run as the second alone, then the second, the count
        // separator and 1, then 2, and so on.
        return std::to_string(second) + *splits.count + std::to_string(sameSecondCount);
    }
    lastSecond = second;
    sameSecondCount = 0;
    return std::to_string(second);
}

template <typename Second>
bool TimestampedFiles<Second>::dropOldest(const std::string& current)
{
    // Never drops the only file, nor the one still being written.
    if (files.size() < 2 || files.front() == current) {
        return false;
    }
    // The entry leaves the list even when remove fails, so that file is not tried again.
    const bool removed = std::remove(files.front().c_str()) == 0;
    files.pop_front();
    return removed;
}

template <typename Second>
void TimestampedFiles<Second>::startOver(unsigned now)
{
    // The inherited list names the parent's files: the child's retention must
    // never reach them.
    generation = now;
    files.clear();
    lastSecond = 0;
    sameSecondCount = 0;
    pid = std::to_string(::getpid());
}

template class TimestampedFiles<int64_t>;
template class TimestampedFiles<uint64_t>;

std::string timestampedFilesGlob(const std::string& path, int pid, NameSplits splits)
{
    const auto parts = splitByExtension(path);
    return parts.first + *splits.pid + std::to_string(pid) + *splits.time + "*" + parts.second;
}

} // namespace kxcommon
