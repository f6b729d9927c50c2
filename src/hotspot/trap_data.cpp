#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>

#include "common/fork_locks.h"
#include "hotspot/hotspot_fork.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <random>

namespace {

// Names are random, so a taken one is simply drawn again; the bound keeps a
// directory full of planted names from stalling the save.
constexpr int maxNameAttempts = 64;

uint32_t drawRandomNumber()
{
    std::random_device device("default");
    std::mt19937 generator(device());
    std::uniform_int_distribution<uint32_t> distribution(1, 1000000);
    return distribution(generator);
}

void appendU64(std::string& out, uint64_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

HotspotTrapData& HotspotTrapData::getInstance()
{
    static HotspotTrapData instance;
    return instance;
}

namespace {

// Set once the instance is destroyed at exit: a fork after that has nothing to lock.
std::atomic<bool> g_trapDataGone{ false };

} // namespace

HotspotTrapData::~HotspotTrapData()
{
    g_trapDataGone.store(true);
    // Runs at exit while host threads may still block in either handshake:
    // both kinds of waiters leave before the members go, or exit would hang.
    {
        std::unique_lock<std::mutex> lock(fileMutex);
        fileReady = true;
        fileReadyCv.notify_all();
        waitersGoneCv.wait(lock, [this] { return fileWaiters == 0; });
    }
    std::unique_lock<std::mutex> lock(statusMutex);
    statusClosed = true;
    statusCv.notify_all();
    statusWaitersGoneCv.wait(lock, [this] { return statusWaiters == 0; });
}

void HotspotTrapData::addTrapData(const TrapData& record)
{
    std::lock_guard<std::mutex> lock(itemsMutex);
    items.push_back(record);
}

bool HotspotTrapData::generateFilename(std::string& out, std::string dir, std::string prefix, std::string suffix)
{
    return generateFilename(out, dir, prefix, suffix, drawRandomNumber);
}

bool HotspotTrapData::generateFilename(std::string& out, const std::string& dir, const std::string& prefix,
    const std::string& suffix, const std::function<uint32_t()>& draw)
{
    if (DIR* handle = ::opendir(dir.c_str())) {
        ::closedir(handle);
    } else if (::mkdir(dir.c_str(), 0755) != 0) {
        std::printf("Failed to create %s directory.\n", dir.c_str());
        return false;
    }
    out = dir + prefix + std::to_string(draw()) + suffix;
    return true;
}

std::string HotspotTrapData::serializeItems()
{
    std::lock_guard<std::mutex> lock(itemsMutex);
    std::string data;
    appendU64(data, items.size());
    for (const TrapData& record : items) {
        for (const std::string* field :
            {&record.field1, &record.field2, &record.field3, &record.field4, &record.field5, &record.field6}) {
            appendU64(data, field->size());
            data += *field;
        }
    }
    return data;
}

bool HotspotTrapData::saveTrapDataToFile()
{
    return saveTrapDataToFile(trapDir, drawRandomNumber);
}

bool HotspotTrapData::saveTrapDataToFile(const std::string& dir, const std::function<uint32_t()>& draw)
{
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < maxNameAttempts && fd < 0; ++attempt) {
        if (!generateFilename(name, dir, "trapData", ".bin", draw)) {
            return false;
        }
        // Never reuse or follow what is already there: the directory is
        // shared, and a planted link would redirect the write.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST && errno != ELOOP) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    bool written = writeAll(fd, serializeItems());
    if (::close(fd) != 0) {
        written = false;
    }
    if (!written) {
        ::unlink(name.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(fileMutex);
    fileName = name;
    fileReady = true;
    fileReadyCv.notify_all();
    return true;
}

std::string HotspotTrapData::getTrapDataFile()
{
    std::unique_lock<std::mutex> lock(fileMutex);
    ++fileWaiters;
    fileReadyCv.wait(lock, [this] { return fileReady; });
    std::string name = fileName;
    if (--fileWaiters == 0) {
        waitersGoneCv.notify_all();
    }
    return name;
}

void HotspotTrapData::setTrapProcessStatus(bool done)
{
    std::lock_guard<std::mutex> lock(statusMutex);
    processDone = done;
    if (done) {
        statusCv.notify_all();
    }
}

bool HotspotTrapData::waitTrapProcessFinish()
{
    std::unique_lock<std::mutex> lock(statusMutex);
    ++statusWaiters;
    statusCv.wait(lock, [this] { return processDone || statusClosed; });
    const bool done = processDone;
    if (--statusWaiters == 0) {
        statusWaitersGoneCv.notify_all();
    }
    return done;
}

// Locks in the order of their members: file, records, status. None is held
// while another is taken.
struct HotspotTrapDataFork {
    static void lock(HotspotTrapData& data)
    {
        data.fileMutex.lock();
        data.itemsMutex.lock();
        data.statusMutex.lock();
    }

    static void unlock(HotspotTrapData& data)
    {
        data.statusMutex.unlock();
        data.itemsMutex.unlock();
        data.fileMutex.unlock();
    }

    // The waiters counted and queued are the parent's threads, which the
    // child does not have: left as they are, the child's exit would wait for
    // them to leave, and destroying a condition variable with queued waiters
    // blocks. So the counts start at 0 and the condition variables anew.
    static void restartInChild(HotspotTrapData& data)
    {
        data.fileWaiters = 0;
        data.statusWaiters = 0;
        for (std::condition_variable* condition :
            { &data.fileReadyCv, &data.waitersGoneCv, &data.statusCv, &data.statusWaitersGoneCv }) {
            kxcommon::renewInChild(*condition);
        }
        kxcommon::releaseInChild(data.statusMutex);
        kxcommon::releaseInChild(data.itemsMutex);
        kxcommon::releaseInChild(data.fileMutex);
    }
};

namespace kxhotspot {

namespace {

// The instance that was locked before fork, if any.
HotspotTrapData* g_forkTrapData = nullptr;

} // namespace

void lockTrapDataForFork()
{
    // Created here if need be: a mere check for the instance could miss one
    // that another thread is creating right now and about to lock, where
    // getInstance waits for that thread.
    if (!g_trapDataGone.load()) {
        g_forkTrapData = &HotspotTrapData::getInstance();
        HotspotTrapDataFork::lock(*g_forkTrapData);
    }
}

void unlockTrapDataInParent()
{
    if (g_forkTrapData != nullptr) {
        HotspotTrapDataFork::unlock(*g_forkTrapData);
        g_forkTrapData = nullptr;
    }
}

void restartTrapDataInChild()
{
    if (g_forkTrapData != nullptr) {
        HotspotTrapDataFork::restartInChild(*g_forkTrapData);
        g_forkTrapData = nullptr;
    }
}

} // namespace kxhotspot

extern "C" {

void kxHotspotAddTrapData(const void* record)
{
    if (!record) {
        return;
    }
    try {
        HotspotTrapData::getInstance().addTrapData(*static_cast<const HotspotTrapData::TrapData*>(record));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxHotspotAddTrapData: record dropped: %s\n", e.what());
    }
}

void kxHotspotSaveTrapData(void)
{
    try {
        HotspotTrapData::getInstance().saveTrapDataToFile();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxHotspotSaveTrapData: save abandoned: %s\n", e.what());
    }
}

void kxHotspotGetTrapDataFile(void* fileName)
{
    if (!fileName) {
        return;
    }
    try {
        *static_cast<std::string*>(fileName) = HotspotTrapData::getInstance().getTrapDataFile();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxHotspotGetTrapDataFile: %s\n", e.what());
    }
}

void kxHotspotSetTrapProcessStatus(bool done)
{
    HotspotTrapData::getInstance().setTrapProcessStatus(done);
}

bool kxHotspotWaitTrapProcessFinish(void)
{
    return HotspotTrapData::getInstance().waitTrapProcessFinish();
}

} // extern "C"
