#pragma once

#include "common/crash_log_file.h"
#include "common/spdlog_config.h"
#include "common/timestamped_files.h"
#include "log/log_file.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <boost/regex.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace spdlog {
namespace sinks {

// Writes <stem>.<pid>.<second>[_<n>]<ext> files next to the given path and
// never renames one, so processes sharing a directory never touch each other's
// files. Starts a new file when the current one would exceed max_size and keeps
// at most max_files files of its own. Nothing is created before the first use.
// In a child process the first use starts a file named with the child's pid;
// the parent's files are neither written nor deleted by the child. A fresh
// name that exists already (a process with the same pid in another PID
// namespace, a clock stepped back) takes the next same-second count; the file
// being written is locked shared, and the cleanup of leftovers deletes nothing
// while another process with this pid holds one of them. On a full disk the
// sink's oldest files make room, down to the current one: retention trades
// the oldest lines for the newest, as it does when the limit is reached.
template <typename Mutex>
class rotat_timestamp_sink final : public base_sink<Mutex>, public kxcommon::CrashLogFile {
public:
    // The files a sink has made, for the sink that takes over from it.
    struct file_list {
        std::string path;
        std::string current;
        std::deque<std::string> files;
        uint64_t last_second = 0;
        uint64_t same_second_count = 0;
    };

    // rotate_on_open deletes the files an earlier sink of this process left on the path.
    rotat_timestamp_sink(std::string path, size_t max_size, size_t max_files, bool rotate_on_open,
        const file_event_handlers& handlers);
    // Continues after previous: its files count towards max_files and are never
    // taken for leftovers, and its current file is written on when it lies on
    // this path, so a change of settings loses no line and no file.
    rotat_timestamp_sink(std::string path, size_t max_size, size_t max_files, bool rotate_on_open,
        const file_event_handlers& handlers, file_list previous);
    ~rotat_timestamp_sink() override;

    // Opens the first file if needed.
    std::string filename();
    // Writes what is buffered without opening a file: at exit, a process that
    // logged nothing leaves no empty file behind.
    void flush_if_open();
    // Writes out what is buffered, closes the file and gives the list of files
    // to the sink make builds from it, which is returned. Threads may still
    // write through this sink after the change (they loaded a sink list
    // before it): their lines go on to the successor, so no line is lost and
    // no file has two writers; with no successor (file logging switched off)
    // they are dropped.
    std::shared_ptr<rotat_timestamp_sink> hand_over(
        const std::function<std::shared_ptr<rotat_timestamp_sink>(file_list)>& make);

    // For a fatal-signal handler: lock-free, and only what the sink has open.
    void flushIfFree() noexcept override;
    int descriptor() const noexcept override;

protected:
    void sink_it_(const details::log_msg& msg) override;
    void flush_() override;

private:
    // The family of this sink's files, over its own fields.
    kxcommon::TimestampedFiles<uint64_t> family_();
    void follow_fork_();
    void ensure_open_();
    // On a full disk: deletes the oldest file other than the current one.
    bool make_room_();
    std::string add_file_();
    std::string timestamp_();
    void rotate_();
    void get_reg_();
    // Names in spared are files of a predecessor in this process.
    void remove_last_log_file_(const std::unordered_set<std::string>& spared);

    std::string path;
    std::string dir;
    std::string basename;
    boost::regex file_pattern;
    size_t max_size;
    size_t max_files;
    std::deque<std::string> files;
    kxlog::impl::log_file file;
    std::string pid_text;
    // The fork generation of the process pid_text names.
    unsigned generation;
    uint64_t last_second = 0;
    uint64_t same_second_count = 0;
    // The predecessor's current file, opened instead of a new one at first use.
    std::string resume;
    // Set once the files are handed over; successor is empty when the
    // settings switched file logging off.
    bool handed_over = false;
    std::shared_ptr<rotat_timestamp_sink> successor;
};

using rotat_timestamp_sink_mt = rotat_timestamp_sink<std::mutex>;
using rotat_timestamp_sink_st = rotat_timestamp_sink<details::null_mutex>;

extern template class rotat_timestamp_sink<std::mutex>;
extern template class rotat_timestamp_sink<details::null_mutex>;

} // namespace sinks
} // namespace spdlog
