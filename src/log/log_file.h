#pragma once

#include "common/spdlog_config.h"

#include <spdlog/common.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace kxlog {
namespace impl {

// The file a log sink appends to. It buffers and writes with write(2) itself
// instead of through stdio, because it must know which bytes reached the
// disk: a write that fails (a full disk) leaves whole lines only, or else the
// next line starts on a line of its own; only bytes written count towards the
// size; the failure is reported once on standard error and once more when
// writing works again. What is buffered is written when the buffer fills, on
// flush, and with the first line that comes a second or more after the last
// write, so a slowly logging process has its lines on disk within about a
// second without a thread of its own.
//
// The file event handlers run under the owning sink's lock, as spdlog's own
// file helper runs them: a handler sees the file at the moment it opens or
// closes, with no line written in between, which only the lock can promise.
// So a handler must not log through the sink that owns the file.
class log_file final {
public:
    explicit log_file(const spdlog::file_event_handlers& handlers);
    ~log_file();
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;

    // Creates the first name next makes that does not exist yet (see
    // kxcommon::createFreeName) and returns it; the directory must exist.
    // Raises spdlog::spdlog_ex when no name can be created.
    std::string create(const std::function<std::string()>& next);
    // Appends to name, a regular file of this user, creating it when missing;
    // false when it cannot be opened so.
    bool reopen(const std::string& name);
    void write(const spdlog::memory_buf_t& line);
    void flush();
    void close();
    // Closes without writing what is buffered: in a child process, where the
    // buffer holds the parent's lines.
    void discard();
    bool is_open() const { return fd >= 0; }
    // The descriptor of the file open in this process, or -1 (none open, or
    // only the parent's in a child of fork); read without the owner's lock,
    // from a fatal-signal handler.
    int signal_descriptor() const noexcept;
    const std::string& filename() const { return name; }
    // What the file holds once the buffer is written.
    size_t size() const { return on_disk + buffered; }
    // Called when the disk is full; true when it made room, and the write is
    // tried again.
    void on_full(std::function<bool()> make_room);

private:
    void opened(int descriptor, const std::string& file_name);
    // False when a write failed; what was lost is accounted for.
    bool write_out(const char* data, size_t length);
    void write_failed(const char* data, size_t written, size_t length, int error);
    void call_with_stream(const std::function<void(const std::string&, std::FILE*)>& handler);

    spdlog::file_event_handlers handlers;
    std::function<bool()> make_room;
    std::string name;
    int fd = -1;
    // fd and the fork generation it was opened in, for signal_descriptor.
    std::atomic<int> shared_fd{ -1 };
    std::atomic<unsigned> shared_generation{ 0 };
    size_t on_disk = 0;
    size_t buffered = 0;
    // Allocated at the first open.
    std::unique_ptr<char[]> buffer;
    // Coarse monotonic milliseconds of the last write to the file.
    int64_t last_write_ms = 0;
    // The file ends inside a line: the next write begins with a newline.
    bool torn = false;
    // Writing fails; reported once until it works again.
    bool failing = false;
    size_t lost_lines = 0;
};

} // namespace impl
} // namespace kxlog
