#include "hotspot/record_storage.h"

#include "hotspot/record_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KXDIAG_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KXDIAG_LEAK_CHECKED 1
#endif
#ifdef KXDIAG_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace kxhotspot {

namespace {

// The leak checker scans the heap for pointers, not private mappings: records
// point to their memory-trace extensions, which it would otherwise take for
// leaks.
void watchForPointers(const void* begin, size_t bytes)
{
#ifdef KXDIAG_LEAK_CHECKED
    __lsan_register_root_region(begin, bytes);
#else
    (void)begin;
    (void)bytes;
#endif
}

void unwatchForPointers(const void* begin, size_t bytes)
{
#ifdef KXDIAG_LEAK_CHECKED
    __lsan_unregister_root_region(begin, bytes);
#else
    (void)begin;
    (void)bytes;
#endif
}

size_t pageSize()
{
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

RecordStorage::RecordStorage(size_t capacity_arg) : capacity(capacity_arg)
{
    if (capacity == 0 || capacity > (SIZE_MAX - pageSize()) / sizeof(Record)) {
        throw std::bad_alloc();
    }
    const size_t bytes = capacity * sizeof(Record);
    if (bytes < batchRecords * sizeof(Record)) {
        // Less than a batch: the heap wastes less than whole pages would,
        // and its pages become resident as they are written anyway.
        records = static_cast<Record*>(std::malloc(bytes));
        if (records == nullptr) {
            throw std::bad_alloc();
        }
        mappedBytes = 0;
        residentRecords = capacity;
        return;
    }
    const size_t page = pageSize();
    mappedBytes = (bytes + page - 1) / page * page;
    // Not MAP_NORESERVE: the kernel refuses a capacity it could never back,
    // as it would refuse the same allocation from the heap.
    void* mapped = ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Huge pages would make a thread that records one scope hold 2 MiB.
    ::madvise(mapped, mappedBytes, MADV_NOHUGEPAGE);
    records = static_cast<Record*>(mapped);
    watchForPointers(records, mappedBytes);
    growResident();
}

RecordStorage::~RecordStorage()
{
    if (mappedBytes == 0) {
        std::free(records);
    } else {
        unwatchForPointers(records, mappedBytes);
        ::munmap(records, mappedBytes);
    }
}

size_t RecordStorage::growResident()
{
    const size_t from = residentRecords;
    const size_t to = std::min(capacity, from + batchRecords);
    if (to == from) {
        return residentRecords;
    }
    char* begin = reinterpret_cast<char*>(records + from);
    char* end = reinterpret_cast<char*>(records + to);
    // Whole pages only; a page shared with the previous batch is resident already.
    const size_t page = pageSize();
    const uintptr_t first = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
    const uintptr_t last = std::min((reinterpret_cast<uintptr_t>(end) + page - 1) / page * page,
        reinterpret_cast<uintptr_t>(records) + mappedBytes);
    if (last > first) {
        // A kernel without it, or short of memory now, leaves the pages to
        // fault in one by one as records are written.
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    }
    residentRecords = to;
    return residentRecords;
}

} // namespace kxhotspot
