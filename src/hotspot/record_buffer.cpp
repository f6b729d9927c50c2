#include "hotspot/record_buffer.h"

#include "common/fork_generation.h"
#include "common/fork_locks.h"
#include "common/qvs_log.h"
#include "hotspot/hotspot_fork.h"
#include "hotspot/scope_stack.h"

#include <kxdiag/ctrl.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <new>

namespace kxhotspot {

namespace {

// Initial-exec: reached at a fixed offset from the thread pointer, where the
// default model for a shared library calls __tls_get_addr on every access.
// Constant-initialised and trivially destructible, so no wrapper call either.
thread_local ScopeStack g_stack [[gnu::tls_model("initial-exec")]];
thread_local bool g_record_pushed [[gnu::tls_model("initial-exec")]] = false;
thread_local Buffer* curr_buffer_ [[gnu::tls_model("initial-exec")]] = nullptr;
thread_local uint64_t cachedThreadId [[gnu::tls_model("initial-exec")]] = 0;

// The clock read behind kxHotspotNow, without the call through the library's
// own exported symbol.
inline uint64_t now()
{
    timespec time;
    ::clock_gettime(CLOCK_REALTIME, &time);
    return static_cast<uint64_t>(time.tv_sec) * 1000000000ull + static_cast<uint64_t>(time.tv_nsec);
}

// Frees the thread's scope entries when the thread ends.
struct ScopeStackOwner {
    ~ScopeStackOwner() { g_stack.release(); }
};

__attribute__((noinline)) void growStack()
{
    thread_local ScopeStackOwner owner;
    (void)owner;
    g_stack.grow();
}

// A capacity of 0 would leave every buffer full at birth; one record is the least that works.
size_t configuredCapacity()
{
    return std::max<size_t>(HOTSPOT_BUFFER_SIZE, 1);
}

bool writesEachRecord()
{
    return HOTSPOT_REAL_TIME_DUMP && !HOTSPOT_REAL_TIME_DUMP_WHEN_FULL;
}

// The capacity used instead of a configured one that could not be reserved,
// so that only the first buffer searches for it and reports it.
struct CapacityFallback {
    size_t configured = 0;
    size_t usable = 0;
};

std::mutex g_fallbackMutex;
CapacityFallback g_fallback;

size_t capacityFor(size_t configured)
{
    std::lock_guard<std::mutex> lock(g_fallbackMutex);
    return g_fallback.configured == configured ? g_fallback.usable : configured;
}

void reportSmallerCapacity(size_t configured, size_t usable)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(g_fallbackMutex);
        first = g_fallback.configured != configured;
        g_fallback = CapacityFallback{ configured, usable };
    }
    if (first) {
        kxcommon::qvsLog(kxlog::kxLevel_enum::ERROR,
            ": [ERROR] cannot allocate a hotspot buffer of %zu records (HOTSPOT_BUFFER_SIZE), using buffers of %zu "
            "records\n",
            configured, usable);
    }
}

// Makes a new buffer current: of the configured capacity, or of the largest
// half of it that can be reserved. Throws std::bad_alloc when not even one
// record can.
Buffer* newCurrentBuffer()
{
    const size_t configured = configuredCapacity();
    size_t capacity = capacityFor(configured);
    for (;;) {
        try {
            curr_buffer_ = new Buffer(BufferManager::instance(), capacity);
            break;
        } catch (const std::bad_alloc&) {
            if (capacity == 1) {
                throw;
            }
            capacity /= 2;
        }
    }
    if (capacity < configured) {
        reportSmallerCapacity(configured, capacity);
    }
    return curr_buffer_;
}

// The thread has no buffer yet, or full is full: the record goes into a new one.
__attribute__((noinline)) void addToNewBuffer(const Record& record, Buffer* full)
{
    Buffer* next = nullptr;
    try {
        next = newCurrentBuffer();
    } catch (const std::bad_alloc&) {
        // Not even one record can be kept: its line is written now rather than lost.
        writeRecordLine(static_cast<int32_t>(::getpid()), kxHotspotThreadId(), record);
        delete record.extension;
        return;
    }
    next->add(record);
    if (full != nullptr && HOTSPOT_REAL_TIME_DUMP && HOTSPOT_REAL_TIME_DUMP_WHEN_FULL) {
        full->manager.dumpAndRelease(full);
        return;
    }
    if (writesEachRecord()) {
        next->dumpOneRecord(record);
    }
}

// Appends a record to the calling thread's buffer, writing lines as the
// real-time dump flags ask.
inline void addRecord(uint64_t start, uint64_t end, const char* name, MemTraceInfo* extension)
{
    Buffer* current = curr_buffer_;
    if (current != nullptr && current->add(start, end, name, extension)) {
        if (writesEachRecord()) {
            current->dumpOneRecord(current->records.data()[current->count - 1]);
        }
        return;
    }
    addToNewBuffer(Record{ start, end, name, extension }, current);
}

} // namespace

Buffer::Buffer(BufferManager& manager_arg, size_t capacity_arg)
    : pid(static_cast<int32_t>(::getpid())), tid(kxHotspotThreadId()), capacity(capacity_arg), manager(manager_arg),
      records(capacity_arg), writable(records.resident())
{
    manager.append(this);
}

Buffer::~Buffer()
{
    for (size_t i = 0; i < count; ++i) {
        delete records.data()[i].extension;
    }
}

bool Buffer::addBeyondResident(const Record& record)
{
    if (count >= capacity) {
        return false;
    }
    writable = records.growResident();
    records.data()[count++] = record;
    return true;
}

bool Buffer::build(Record& record, const char* name, uint64_t start, uint64_t end, KX_HOTSPOT_RECORD_TYPE type,
    va_list* args)
{
    if (type > KX_HOTSPOT_RECORD_MEM_TRACE) {
        kxcommon::qvsLog(kxlog::kxLevel_enum::ERROR, ": [ERROR] failed to build record, unkown record type %d\n",
            static_cast<int>(type));
        return false;
    }
    MemTraceInfo* extension = nullptr;
    if (type == KX_HOTSPOT_RECORD_MEM_TRACE) {
        extension = new MemTraceInfo{};
        extension->type = KX_HOTSPOT_RECORD_MEM_TRACE;
        extension->value1 = va_arg(*args, uint32_t);
        extension->value2 = va_arg(*args, uint64_t);
        extension->value3 = va_arg(*args, uint64_t);
        extension->value4 = va_arg(*args, uint64_t);
        extension->value5 = va_arg(*args, uint64_t);
        extension->value6 = va_arg(*args, uint32_t);
    }
    record = Record{ start, end, name, extension };
    return true;
}

void Buffer::dumpOneRecord(const Record& record) const
{
    writeRecordLine(pid, tid, record);
}

void writeRecordLine(int32_t pid, uint64_t tid, const Record& record)
{
    const auto start = static_cast<unsigned long long>(record.start);
    const auto end = static_cast<unsigned long long>(record.end);
    const auto threadId = static_cast<size_t>(tid);
    if (record.extension == nullptr) {
        kxsnapper::record(kxsnapper::CPU_HOTSPOT, "[KX_PROFILE] P-%d T-%zu %s %llu %llu\n", pid, threadId,
            record.name, start, end);
        return;
    }
    const MemTraceInfo& mem = *record.extension;
    if (mem.type != KX_HOTSPOT_RECORD_MEM_TRACE) {
        kxcommon::qvsLog(kxlog::kxLevel_enum::ERROR, ": [ERROR] failed to dump record, unkown record type %d\n",
            static_cast<int>(mem.type));
        return;
    }
    kxsnapper::record(kxsnapper::CPU_HOTSPOT, "[KX_PROFILE] P-%d T-%zu %s %llu %llu MEM_TRACE: %u %lu %lu %lu %lu 0x%x\n",
        pid, threadId, record.name, start, end, mem.value1, static_cast<unsigned long>(mem.value2),
        static_cast<unsigned long>(mem.value3), static_cast<unsigned long>(mem.value4),
        static_cast<unsigned long>(mem.value5), mem.value6);
}

void Buffer::dump() const
{
    const Record* filled = records.data();
    for (size_t i = 0; i < count; ++i) {
        dumpOneRecord(filled[i]);
    }
}

BufferManager& BufferManager::instance()
{
    static BufferManager* manager = new BufferManager();
    return *manager;
}

namespace {

// The parent's threads may have been halfway through adding a record, so the
// records are not read: their memory-trace extensions stay with the parent's
// heap, only the storage goes.
void freeInherited(const std::vector<Buffer*>& inherited)
{
    for (Buffer* buffer : inherited) {
        buffer->count = 0;
        delete buffer;
    }
}

} // namespace

std::vector<Buffer*> BufferManager::takeInherited()
{
    std::vector<Buffer*> inherited;
    const unsigned current = kxcommon::forkGeneration();
    if (generation != current) {
        generation = current;
        inherited.swap(buffers);
    }
    return inherited;
}

void BufferManager::append(Buffer* buffer)
{
    std::vector<Buffer*> inherited;
    {
        std::lock_guard<std::mutex> lock(mutex);
        inherited = takeInherited();
        buffers.push_back(buffer);
    }
    freeInherited(inherited);
}

void BufferManager::unregister(Buffer* buffer)
{
    std::vector<Buffer*> inherited;
    {
        std::lock_guard<std::mutex> lock(mutex);
        inherited = takeInherited();
        auto found = std::find(buffers.begin(), buffers.end(), buffer);
        if (found != buffers.end()) {
            buffers.erase(found);
        }
    }
    freeInherited(inherited);
}

void BufferManager::remove(Buffer* buffer)
{
    // Not while a write-out reads the buffer its caller may free next.
    std::lock_guard<std::mutex> writing(writeMutex);
    unregister(buffer);
}

void BufferManager::showLog()
{
    std::lock_guard<std::mutex> writing(writeMutex);
    std::vector<Buffer*> registered;
    std::vector<Buffer*> inherited;
    {
        std::lock_guard<std::mutex> lock(mutex);
        inherited = takeInherited();
        registered = buffers;
    }
    freeInherited(inherited);
    for (const Buffer* buffer : registered) {
        buffer->dump();
    }
}

void BufferManager::dumpAndRelease(Buffer* buffer)
{
    std::lock_guard<std::mutex> writing(writeMutex);
    unregister(buffer);
    std::unique_ptr<Buffer> released(buffer);
    released->dump();
}

void BufferManager::lockForFork()
{
    mutex.lock();
}

void BufferManager::unlockInParent()
{
    mutex.unlock();
}

void BufferManager::unlockInChild()
{
    mutex.unlock();
    // A holder in the parent does not exist here.
    kxcommon::renewInChild(writeMutex);
}

void lockBuffersForFork()
{
    BufferManager::instance().lockForFork();
    g_fallbackMutex.lock();
}

void unlockBuffersInParent()
{
    g_fallbackMutex.unlock();
    BufferManager::instance().unlockInParent();
}

void restartBuffersInChild()
{
    g_fallbackMutex.unlock();
    BufferManager::instance().unlockInChild();
    // The forking thread is the child's only one: its buffer holds the
    // parent's records, and its kernel id changed.
    curr_buffer_ = nullptr;
    cachedThreadId = 0;
}

} // namespace kxhotspot

extern "C" {

uint64_t kxHotspotNow(void)
{
    return kxhotspot::now();
}

uint64_t kxHotspotThreadId(void)
{
    uint64_t id = kxhotspot::cachedThreadId;
    if (id == 0) {
        id = static_cast<uint64_t>(::syscall(SYS_gettid));
        kxhotspot::cachedThreadId = id;
    }
    return id;
}

void kxHotspotPush(const char* name)
{
    using namespace kxhotspot;
    try {
        g_record_pushed = true;
        if (g_stack.full()) {
            growStack();
        }
        g_stack.push(ScopeEntry{ name, now() });
    } catch (...) {
        // Out of memory: this scope goes untimed; its pop finds the enclosing one.
    }
}

void kxHotspotPop(void)
{
    using namespace kxhotspot;
    try {
        if (g_stack.empty()) {
            kxcommon::qvsLog(kxlog::kxLevel_enum::ERROR,
                ": [ERROR] stack is empty, profile data may be incorrect, ignore this pop operation\n");
            return;
        }
        const uint64_t end = now();
        const ScopeEntry top = g_stack.pop();
        g_record_pushed = !g_stack.empty();
        addRecord(top.start, end, top.name, nullptr);
    } catch (...) {
        // The hotspot file could not take a line written at once.
    }
}

bool kxHotspotAlreadyPushed(void)
{
    return kxhotspot::g_record_pushed;
}

void kxHotspotAdd(const char* name, uint64_t start, uint64_t end, int type, ...)
{
    try {
        kxhotspot::Record record;
        va_list args;
        va_start(args, type);
        const bool built =
            kxhotspot::Buffer::build(record, name, start, end, static_cast<kxhotspot::KX_HOTSPOT_RECORD_TYPE>(type), &args);
        va_end(args);
        if (!built) {
            // The thread's buffer exists after any add, rejected or not.
            if (kxhotspot::curr_buffer_ == nullptr) {
                kxhotspot::newCurrentBuffer();
            }
            return;
        }
        kxhotspot::addRecord(record.start, record.end, record.name, record.extension);
    } catch (...) {
        // No memory for a memory-trace extension, or the hotspot file could
        // not take a line: the caller goes on.
    }
}

} // extern "C"
