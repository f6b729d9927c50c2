#include "log/log_file.h"

#include "common/fork_generation.h"
#include "common/own_file.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kxlog {
namespace impl {
namespace {

constexpr size_t bufferSize = 8192;
// Lines wait in the buffer for at most about this long while the process logs.
constexpr int64_t writeIntervalMs = 1000;

// The coarse clock is read from the vDSO without a system call, cheap enough
// for every line.
int64_t coarseMilliseconds()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool lacksSpace(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

} // namespace

log_file::log_file(const spdlog::file_event_handlers& handlers_arg)
    : handlers(handlers_arg)
{
}

log_file::~log_file()
{
    close();
}

std::string log_file::create(const std::function<std::string()>& next)
{
    close();
    std::string created;
    const int descriptor = kxcommon::createFreeName(
        [&] {
            std::string candidate = next();
            if (handlers.before_open) {
                handlers.before_open(candidate);
            }
            return candidate;
        },
        created);
    opened(descriptor, created);
    return created;
}

bool log_file::reopen(const std::string& file_name)
{
    close();
    if (handlers.before_open) {
        handlers.before_open(file_name);
    }
    const int descriptor = kxcommon::openOwnFile(file_name);
    if (descriptor < 0) {
        return false;
    }
    opened(descriptor, file_name);
    // A file left ending inside a line gets the next line on a line of its own.
    char last = '\n';
    torn = on_disk > 0 && ::pread(fd, &last, 1, static_cast<off_t>(on_disk - 1)) == 1 && last != '\n';
    return true;
}

void log_file::opened(int descriptor, const std::string& file_name)
{
    fd = descriptor;
    shared_generation.store(kxcommon::forkGeneration());
    shared_fd.store(fd);
    name = file_name;
    torn = false;
    buffered = 0;
    if (!buffer) {
        buffer.reset(new char[bufferSize]);
    }
    call_with_stream(handlers.after_open);
    struct stat st;
    on_disk = ::fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

void log_file::write(const spdlog::memory_buf_t& line)
{
    const size_t length = line.size();
    if (length > bufferSize - buffered) {
        flush();
    }
    if (length >= bufferSize) {
        write_out(line.data(), length);
        last_write_ms = coarseMilliseconds();
        return;
    }
    std::memcpy(buffer.get() + buffered, line.data(), length);
    buffered += length;
    if (coarseMilliseconds() - last_write_ms >= writeIntervalMs) {
        flush();
    }
}

void log_file::flush()
{
    if (buffered == 0 || fd < 0) {
        return;
    }
    const size_t length = buffered;
    // Written or lost: either way the buffer is free again.
    buffered = 0;
    write_out(buffer.get(), length);
    last_write_ms = coarseMilliseconds();
}

void log_file::close()
{
    if (fd < 0) {
        return;
    }
    flush();
    call_with_stream(handlers.before_close);
    shared_fd.store(-1);
    ::close(fd);
    fd = -1;
    if (handlers.after_close) {
        handlers.after_close(name);
    }
}

void log_file::discard()
{
    buffered = 0;
    if (fd >= 0) {
        shared_fd.store(-1);
        ::close(fd);
        fd = -1;
    }
}

int log_file::signal_descriptor() const noexcept
{
    // A child's inherited file is its parent's.
    return shared_generation.load() == kxcommon::forkGeneration() ? shared_fd.load() : -1;
}

void log_file::on_full(std::function<bool()> make_room_arg)
{
    make_room = std::move(make_room_arg);
}

bool log_file::write_out(const char* data, size_t length)
{
    auto writeAll = [this](const char* bytes, size_t count, int& error) {
        size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            error = n < 0 ? errno : EIO;
            if (error == EINTR) {
                continue;
            }
            // Each call removes one older file; when none is left the
            // lines are lost.
            if (!(lacksSpace(error) && make_room && make_room())) {
                break;
            }
        }
        return done;
    };
    int error = 0;
    if (torn) {
        if (writeAll("\n", 1, error) != 1) {
            write_failed(data, 0, length, error);
            return false;
        }
        torn = false;
        ++on_disk;
    }
    const size_t written = writeAll(data, length, error);
    if (written != length) {
        write_failed(data, written, length, error);
        return false;
    }
    on_disk += length;
    if (failing) {
        failing = false;
        std::fprintf(stderr, "[LogService] Writing log file \"%s\" works again; %zu lines were lost\n", name.c_str(),
            lost_lines);
        lost_lines = 0;
    }
    return true;
}

void log_file::write_failed(const char* data, size_t written, size_t length, int error)
{
    // Of a line cut short only the part before it stays: the file is cut back
    // to the end of the last whole line, or, where that fails, the next line
    // starts on a line of its own.
    size_t kept = written;
    if (written > 0 && data[written - 1] != '\n') {
        const void* newline = ::memrchr(data, '\n', written);
        kept = newline ? static_cast<size_t>(static_cast<const char*>(newline) - data) + 1 : 0;
        if (::ftruncate(fd, static_cast<off_t>(on_disk + kept)) != 0) {
            kept = written;
            torn = true;
        }
    }
    on_disk += kept;
    lost_lines += static_cast<size_t>(std::count(data + kept, data + length, '\n'));
    if (!failing) {
        failing = true;
        std::fprintf(stderr, "[LogService] Writing log file \"%s\" failed: %s; lines are lost until it works again\n",
            name.c_str(), std::strerror(error));
    }
}

void log_file::call_with_stream(const std::function<void(const std::string&, std::FILE*)>& handler)
{
    if (!handler) {
        return;
    }
    // The handlers take a stream; they get one of their own on the same file.
    const int copy = ::dup(fd);
    std::FILE* stream = copy >= 0 ? ::fdopen(copy, "a") : nullptr;
    if (!stream) {
        if (copy >= 0) {
            ::close(copy);
        }
        return;
    }
    handler(name, stream);
    std::fclose(stream);
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        on_disk = static_cast<size_t>(st.st_size);
    }
}

} // namespace impl
} // namespace kxlog
