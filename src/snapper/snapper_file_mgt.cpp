/*
 * Keeps one lazily built output file helper per snapper file type inside a single process-wide
 * manager, and routes the free record and flush calls to it. getFileHelper reads a slot's filled
 * flag without the lock first, and only on a miss takes createMutex, checks again, builds a JSON
 * or plain helper from that type's log config, then publishes it with a release store. The last
 * slot is never filled here, so out-of-range types get a null pointer. Each record call returns
 * false when there is no helper or formatting fails, and true once the text is handed to the
 * helper.
 */
#include <kxdiag/snapper.h>

#include "common/format_text.h"
#include "snapper/fork_guard.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>

namespace kxsnapper {

namespace {

// Files whose last lines matter most after a crash reach the disk at every write.
bool forcesFlush(SNAPPER_FILE_TYPE type)
{
    // A helper for any of these three types is switched to flush after every write as soon as it
    // is built.
    return type == TRAP_INFO || type == HANG_DUMP || type == DIAGNOSE;
}

SnapperFileMgt& theManager()
{
    // A function-local static is built on the first call, and the language makes that first build
    // thread-safe.
    static SnapperFileMgt manager;
    return manager;
}

} // namespace

SnapperFileMgt* SnapperFileMgt::instance()
{
    static std::atomic<bool> made{ false };
    impl::ForkGuard::makeOnce(made, [] { theManager(); });
    return &theManager();
}

// Enlisted before any of its files: a thread creating one holds the lock.
SnapperFileMgt::SnapperFileMgt(ToolsCfg& cfg_arg) : cfg(cfg_arg)
{
    impl::ForkGuard::enlistLock(createMutex);
}

SnapperFileMgt::SnapperFileMgt() : SnapperFileMgt(ToolsCfgTool::instance()->cfg) {}

SnapperFileMgt::~SnapperFileMgt()
{
    impl::ForkGuard::discharge(&createMutex);
}

std::shared_ptr<SnapperFileHelper>& SnapperFileMgt::getFileHelper(SNAPPER_FILE_TYPE type)
{
    // Types past the last file type have no slot: they share the empty one.
    size_t slot = std::min<size_t>(type, slotCount - 1);
    // This acquire load pairs with the release store made after creation, so a reader that sees
    // true also sees the finished helper. For example, with slotCount 8, type 12 maps to slot 7
    // and returns the empty pointer without locking.
    if (slot == slotCount - 1 || filled[slot].load(std::memory_order_acquire)) {
        return helpers[slot];
    }
    std::lock_guard<std::mutex> lock(createMutex);
    // Another thread may have filled the slot while this one waited for the lock.
    if (filled[slot].load(std::memory_order_relaxed)) {
        return helpers[slot];
    }
    const LogCfg* log = cfg.getLogCfg(type);
    // The slot stays unfilled and the caller gets a null pointer, so a later call tries the config
    // again.
    if (!log->isUsable()) {
        return helpers[slot];
    }
    std::string name = ToolsCfg::getSnapperFileName(type);
    std::string dir = LogCfg::getRealDir(log->logDir);
    std::shared_ptr<SnapperFileHelper> helper;
    if (ToolsCfg::getSnapperFileSuffixType(type)) {
        helper = std::make_shared<JsonFileHelper>(name, dir, log->fileSize, log->rotate, log->save);
    } else {
        helper = std::make_shared<SnapperFileHelper>(name, dir, log->fileSize, log->rotate, log->save);
    }
    if (forcesFlush(type)) {
        helper->setFlushEachWrite(true);
    }
    helpers[slot] = std::move(helper);
    filled[slot].store(true, std::memory_order_release);
    return helpers[slot];
}

void SnapperFileMgt::flush(SNAPPER_FILE_TYPE type)
{
    // Only a filled slot is read, so flushing never creates a file object.
    if (type >= slotCount - 1 || !filled[type].load(std::memory_order_acquire)) {
        return;
    }
    helpers[type]->flush();
}

bool record(const std::string& text, SNAPPER_FILE_TYPE type)
{
    // The shared_ptr is copied, so the helper stays alive through the write even if the slot is
    // replaced.
    std::shared_ptr<SnapperFileHelper> file = SnapperFileMgt::instance()->getFileHelper(type);
    if (!file) {
        return false;
    }
    file->write(text);
    return true;
}

bool record(char* data, size_t length, SNAPPER_FILE_TYPE type)
{
    std::shared_ptr<SnapperFileHelper> file = SnapperFileMgt::instance()->getFileHelper(type);
    if (!file) {
        return false;
    }
    file->write(data, length);
    return true;
}

bool record(SNAPPER_FILE_TYPE type, const char* format, ...)
{
    std::shared_ptr<SnapperFileHelper> file = SnapperFileMgt::instance()->getFileHelper(type);
    if (!file || format == nullptr) {
        return false;
    }
    std::string text;
    va_list args;
    va_start(args, format);
    // When formatting fails, nothing is written and the call reports false.
    const bool formatted = kxcommon::appendFormat(text, format, args);
    va_end(args);
    if (!formatted) {
        return false;
    }
    file->write(text);
    return true;
}

bool record(const std::string& text, std::shared_ptr<fileHelper>& file)
{
    // The helper is held in a local copy, so it cannot be released during the write if the
    // caller's pointer is reset meanwhile.
    std::shared_ptr<fileHelper> kept = file;
    if (!kept) {
        return false;
    }
    kept->write(text);
    return true;
}

void flush(SNAPPER_FILE_TYPE type)
{
    SnapperFileMgt::instance()->flush(type);
}

} // namespace kxsnapper
