#ifndef KXDIAG_HOTSPOT_RECORD_STORAGE_H
#define KXDIAG_HOTSPOT_RECORD_STORAGE_H

#include <cstddef>

namespace kxhotspot {

struct Record;

// Room for a buffer's records: address space for the whole capacity is
// reserved up front, so a buffer never moves, but pages become resident only
// as the writer reaches them. They are made resident one batch at a time ahead
// of the writer, one system call per batch instead of a page fault per page.
// A capacity below one batch comes from the heap instead.
class RecordStorage final {
public:
    // Records made resident at once; the first batch comes with the storage.
    static constexpr size_t batchRecords = 2048;

    // Throws std::bad_alloc when capacity records cannot be reserved.
    explicit RecordStorage(size_t capacity);
    ~RecordStorage();
    RecordStorage(const RecordStorage&) = delete;
    RecordStorage& operator=(const RecordStorage&) = delete;

    Record* data() const { return records; }
    // Records from the start that are resident (at most the capacity).
    size_t resident() const { return residentRecords; }
    // Makes the next batch resident; returns the new resident count.
    size_t growResident();

private:
    Record* records;
    size_t capacity;
    size_t mappedBytes;
    size_t residentRecords = 0;
};

} // namespace kxhotspot

#endif
