#pragma once

#include "common/crash_log_file.h"
#include "log/spdlog_config.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <boost/regex.hpp>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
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
// the parent's files are neither written nor deleted by the child.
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
    // Writes out what is buffered and gives up the list of files to a
    // successor: this sink deletes none of them afterwards.
    file_list hand_over();

    // For a fatal-signal handler: lock-free, and only what the sink has open.
    void flushIfFree() noexcept override;
    int descriptor() const noexcept override;

protected:
    void sink_it_(const details::log_msg& msg) override;
    void flush_() override;

private:
    // The handlers given, and besides them the open file kept where a
    // fatal-signal handler reads it.
    file_event_handlers watch_open_(const file_event_handlers& handlers);
    void follow_fork_();
    void ensure_open_();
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
    size_t written = 0;
    std::deque<std::string> files;
    // The open file, the stream and its descriptor, with the fork generation it
    // was opened in. Declared before file, whose destructor clears them.
    std::atomic<std::FILE*> open_stream{ nullptr };
    std::atomic<int> open_fd{ -1 };
    std::atomic<unsigned> open_generation{ 0 };
    details::file_helper file;
    std::string pid_text;
    // The fork generation of the process pid_text names.
    unsigned generation;
    uint64_t last_second = 0;
    uint64_t same_second_count = 0;
    // The predecessor's current file, opened instead of a new one at first use.
    std::string resume;
    // Set under the sink's mutex while a file is open; a failed open leaves it
    // clear so that the next write tries the same name again.
    bool open_flag = false;
    // Set in a child until its first file is named: the file helper still
    // holds the parent's name.
    bool parent_name = false;
};

using rotat_timestamp_sink_mt = rotat_timestamp_sink<std::mutex>;
using rotat_timestamp_sink_st = rotat_timestamp_sink<details::null_mutex>;

extern template class rotat_timestamp_sink<std::mutex>;
extern template class rotat_timestamp_sink<details::null_mutex>;

} // namespace sinks
} // namespace spdlog
