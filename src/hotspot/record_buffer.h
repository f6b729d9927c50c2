#ifndef KXDIAG_HOTSPOT_RECORD_BUFFER_H
#define KXDIAG_HOTSPOT_RECORD_BUFFER_H

#include "hotspot/record_storage.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kxhotspot {

enum KX_HOTSPOT_RECORD_TYPE : int {
    KX_HOTSPOT_RECORD_PLAIN = 0,
    KX_HOTSPOT_RECORD_MEM_TRACE = 1,
};

// The extra values of a memory-trace record; the library only prints them.
struct MemTraceInfo {
    uint32_t type;
    uint32_t value1;
    uint64_t value2;
    uint64_t value3;
    uint64_t value4;
    uint64_t value5;
    uint32_t value6;
};

// One timed interval. Copied by value into buffers, so it stays 32 bytes.
struct Record {
    uint64_t start;
    uint64_t end;
    const char* name;
    MemTraceInfo* extension;
};
static_assert(sizeof(Record) == 32, "records are copied as 32 bytes");

class BufferManager;

// A thread's fixed-capacity store of records. Only its own thread fills it, so
// adding needs no lock. Its storage becomes resident as it fills, a batch at a
// time, so a thread that records little holds little.
class Buffer final {
public:
    // Registers itself with manager. Throws std::bad_alloc when capacity
    // records cannot be reserved; nothing is registered then.
    Buffer(BufferManager& manager, size_t capacity);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // False when full. Field by field: a record assembled in memory first and
    // copied as a whole would be read back before its stores could forward.
    bool add(uint64_t start, uint64_t end, const char* name, MemTraceInfo* extension)
    {
        if (count < writable) {
            Record& slot = records.data()[count++];
            slot.start = start;
            slot.end = end;
            slot.name = name;
            slot.extension = extension;
            return true;
        }
        return addBeyondResident(Record{ start, end, name, extension });
    }
    bool add(const Record& record) { return add(record.start, record.end, record.name, record.extension); }
    // Fills record as kxHotspotAdd does; false (logged) for a type above 1.
    static bool build(Record& record, const char* name, uint64_t start, uint64_t end, KX_HOTSPOT_RECORD_TYPE type,
        va_list* args);
    void dumpOneRecord(const Record& record) const;
    void dump() const;

    int32_t pid;
    uint64_t tid;
    uint64_t capacity;
    BufferManager& manager;
    // capacity slots, the first count of them filled in order of addition.
    RecordStorage records;
    size_t count = 0;

private:
    bool addBeyondResident(const Record& record);

    // Slots that can be written without growing the resident part.
    size_t writable;
};

// Every live buffer of this process, in order of creation. Never destroyed,
// so threads still recording while the process exits find it intact.
class BufferManager {
public:
    static BufferManager& instance();

    void append(Buffer* buffer);
    // A pointer that is not registered changes nothing.
    void remove(Buffer* buffer);
    // Writes every record of every buffer; the buffers keep their records.
    void showLog();
    // Unregisters a full buffer, writes its lines and frees it, as one
    // write-out: no other write-out interleaves with its lines.
    void dumpAndRelease(Buffer* buffer);

    // Around fork: the list lock is taken before and released on both sides;
    // a child also makes the write-out lock anew, whoever held it stayed with
    // the parent.
    void lockForFork();
    void unlockInParent();
    void unlockInChild();

private:
    BufferManager() = default;

    // Requires mutex. Takes the parent's buffers off the list when this is a
    // child's first use of it; they are this process's memory but not its
    // records, and are freed once the lock is released.
    std::vector<Buffer*> takeInherited();
    // Requires writeMutex.
    void unregister(Buffer* buffer);

    std::vector<Buffer*> buffers;
    // The fork generation the buffers were registered in.
    unsigned generation = 0;
    // Guards buffers and generation. Held for list edits only, never while
    // writing or while taking another lock, so fork can take it at any time.
    std::mutex mutex;
    // Serialises write-outs, so that their lines never interleave and no
    // buffer is freed while a write-out reads it. Held while lines go into the
    // hotspot file, so fork does not take it. Taken before mutex. The error
    // line for a record of unknown type is logged under it; only a record
    // made by hand can have one, never one the profiler builds.
    std::mutex writeMutex;
};

// Writes one record's line for a buffer of process pid and thread tid.
void writeRecordLine(int32_t pid, uint64_t tid, const Record& record);

} // namespace kxhotspot

#endif
