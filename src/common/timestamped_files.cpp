#include "common/timestamped_files.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace kxcommon {

TimestampedFiles::TimestampedFiles(std::string stem_arg, std::string extension_arg, size_t maxFiles_arg,
    NameSplits splits_arg)
    : TimestampedFiles(std::move(stem_arg), std::move(extension_arg), maxFiles_arg, splits_arg, History{})
{
}

TimestampedFiles::TimestampedFiles(std::string stem_arg, std::string extension_arg, size_t maxFiles_arg,
    NameSplits splits_arg, History previous)
    : stem(std::move(stem_arg))
    , extension(std::move(extension_arg))
    // With no file kept the retention loop could never make room; one file is
    // the least that can be written to.
    , maxFiles(maxFiles_arg == 0 ? 1 : maxFiles_arg)
    , splits(splits_arg)
    , files(std::move(previous.files))
    , pidText(std::to_string(::getpid()))
    , generation(forkGeneration())
    , lastSecond(previous.lastSecond)
    , sameSecondCount(previous.sameSecondCount)
{
}

std::string TimestampedFiles::start(const std::function<std::string(const std::function<std::string()>&)>& create)
{
    while (files.size() >= maxFiles) {
        std::remove(files.front().c_str());
        files.pop_front();
    }
    files.push_back(create([this] { return stem + *splits.pid + pidText + *splits.time + timestamp() + extension; }));
    return files.back();
}

std::string TimestampedFiles::timestamp()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto second = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    if (second == lastSecond) {
        ++sameSecondCount;
        return std::to_string(second) + *splits.count + std::to_string(sameSecondCount);
    }
    lastSecond = second;
    sameSecondCount = 0;
    return std::to_string(second);
}

bool TimestampedFiles::dropOldest(const std::string& current)
{
    if (files.size() < 2 || files.front() == current) {
        return false;
    }
    const bool removed = std::remove(files.front().c_str()) == 0;
    files.pop_front();
    return removed;
}

TimestampedFiles::History TimestampedFiles::handOver()
{
    History history;
    history.files.swap(files);
    history.lastSecond = lastSecond;
    history.sameSecondCount = sameSecondCount;
    return history;
}

std::string TimestampedFiles::glob(const std::string& stem, const std::string& extension, int pid, NameSplits splits)
{
    return stem + *splits.pid + std::to_string(pid) + *splits.time + "*" + extension;
}

NameSplits TimestampedFiles::dotted()
{
    // Never destroyed: a sink may still name a file while the process exits.
    static const std::string& dot = *new std::string(".");
    static const std::string& underscore = *new std::string("_");
    return NameSplits{ &dot, &dot, &underscore };
}

void TimestampedFiles::startOver(unsigned now)
{
    // The inherited list names the parent's files: the child's retention must
    // never reach them.
    generation = now;
    files.clear();
    lastSecond = 0;
    sameSecondCount = 0;
    pidText = std::to_string(::getpid());
}

} // namespace kxcommon
