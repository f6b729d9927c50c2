#include "log/rotat_timestamp_sink.h"

#include "common/fork_generation.h"
#include "common/own_file.h"

#include <spdlog/fmt/fmt.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <tuple>
#include <vector>

namespace spdlog {
namespace sinks {
namespace {

constexpr size_t maxFilesLimit = 200000;

// Log file stems are free text; only the fixed part of the pattern may act as
// a regular expression.
std::string escapeRegex(const std::string& text)
{
    static const std::string special = "\\^$.|?*+()[]{}";
    std::string escaped;
    escaped.reserve(text.size() * 2);
    for (char c : text) {
        if (special.find(c) != std::string::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string lastComponent(const std::string& file_path)
{
    const auto slash = file_path.rfind('/');
    return slash == std::string::npos ? file_path : file_path.substr(slash + 1);
}

bool isRegularFile(const std::string& dir, const dirent& entry)
{
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type == DT_REG;
    }
    struct stat st;
    return ::stat((dir + "/" + entry.d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

template <typename Mutex>
rotat_timestamp_sink<Mutex>::rotat_timestamp_sink(std::string path_arg, size_t max_size_arg, size_t max_files_arg,
    bool rotate_on_open, const file_event_handlers& handlers)
    : rotat_timestamp_sink(std::move(path_arg), max_size_arg, max_files_arg, rotate_on_open, handlers, file_list{})
{
}

template <typename Mutex>
rotat_timestamp_sink<Mutex>::rotat_timestamp_sink(std::string path_arg, size_t max_size_arg, size_t max_files_arg,
    bool rotate_on_open, const file_event_handlers& handlers, file_list previous)
    : path(std::move(path_arg))
    , max_size(max_size_arg)
    // With no file kept the retention loop could never make room; one file is
    // the least that can be written to.
    , max_files(max_files_arg == 0 ? 1 : max_files_arg)
    , file(watch_open_(handlers))
    , pid_text(std::to_string(::getpid()))
    , generation(kxcommon::forkGeneration())
{
    if (max_size_arg == 0) {
        throw_spdlog_ex("rotating sink constructor: max_size arg cannot be zero");
    }
    if (max_files_arg > maxFilesLimit) {
        throw_spdlog_ex("rotating sink constructor: max_files arg cannot exceed 200000");
    }
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir = ".";
        basename = path;
    } else {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        basename = path.substr(slash + 1);
    }
    std::unordered_set<std::string> spared;
    for (const auto& name : previous.files) {
        spared.insert(lastComponent(name));
    }
    if (rotate_on_open) {
        get_reg_();
        remove_last_log_file_(spared);
        written = 0;
    }
    files = std::move(previous.files);
    last_second = previous.last_second;
    same_second_count = previous.same_second_count;
    if (previous.path == path) {
        resume = std::move(previous.current);
    }
}

template <typename Mutex>
rotat_timestamp_sink<Mutex>::~rotat_timestamp_sink()
{
    kxcommon::withdrawCrashLogFile(this);
}

template <typename Mutex>
file_event_handlers rotat_timestamp_sink<Mutex>::watch_open_(const file_event_handlers& handlers)
{
    file_event_handlers watched = handlers;
    watched.after_open = [this, next = handlers.after_open](const filename_t& name, std::FILE* stream) {
        open_generation.store(kxcommon::forkGeneration());
        open_fd.store(::fileno(stream));
        open_stream.store(stream);
        if (next) {
            next(name, stream);
        }
    };
    watched.before_close = [this, next = handlers.before_close](const filename_t& name, std::FILE* stream) {
        open_stream.store(nullptr);
        open_fd.store(-1);
        if (next) {
            next(name, stream);
        }
    };
    return watched;
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::flushIfFree() noexcept
{
    std::unique_lock<Mutex> lock(base_sink<Mutex>::mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    // Holding the sink's lock, no other thread is inside the stream. A full
    // disk loses the lines here as it would anywhere.
    if (std::FILE* stream = open_stream.load()) {
        std::fflush(stream);
    }
}

template <typename Mutex>
int rotat_timestamp_sink<Mutex>::descriptor() const noexcept
{
    // A child's inherited stream is its parent's file.
    return open_generation.load() == kxcommon::forkGeneration() ? open_fd.load() : -1;
}

template <typename Mutex>
std::string rotat_timestamp_sink<Mutex>::filename()
{
    std::lock_guard<Mutex> lock(base_sink<Mutex>::mutex_);
    follow_fork_();
    ensure_open_();
    return file.filename();
}

template <typename Mutex>
typename rotat_timestamp_sink<Mutex>::file_list rotat_timestamp_sink<Mutex>::hand_over()
{
    std::lock_guard<Mutex> lock(base_sink<Mutex>::mutex_);
    follow_fork_();
    if (open_flag) {
        file.flush();
    }
    file_list list;
    list.path = path;
    list.current = file.filename();
    list.files.swap(files);
    list.last_second = last_second;
    list.same_second_count = same_second_count;
    return list;
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::sink_it_(const details::log_msg& msg)
{
    follow_fork_();
    ensure_open_();
    memory_buf_t formatted;
    base_sink<Mutex>::formatter_->format(msg, formatted);
    size_t new_size = written + formatted.size();
    if (new_size > max_size) {
        file.flush();
        // A line longer than max_size goes whole into an empty file.
        if (file.size() > 0) {
            rotate_();
            new_size = formatted.size();
        }
    }
    file.write(formatted);
    written = new_size;
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::flush_()
{
    follow_fork_();
    ensure_open_();
    file.flush();
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::follow_fork_()
{
    const unsigned now = kxcommon::forkGeneration();
    if (now == generation) {
        return;
    }
    // First use in a child. The inherited file and its list are the parent's:
    // the child starts over with files of its own. What the parent had
    // buffered was written before fork, so closing the child's copy of the
    // file writes nothing twice.
    generation = now;
    file.close();
    open_flag = false;
    parent_name = true;
    files.clear();
    resume.clear();
    written = 0;
    last_second = 0;
    same_second_count = 0;
    pid_text = std::to_string(::getpid());
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::ensure_open_()
{
    if (open_flag) {
        return;
    }
    // After a failed open the file keeps its name, already counted in files.
    std::string name = parent_name ? std::string() : file.filename();
    if (name.empty()) {
        if (!resume.empty() && kxcommon::claimOwnFile(resume) != kxcommon::Claim::TAKEN) {
            name = resume;
        } else {
            name = add_file_();
        }
        resume.clear();
        parent_name = false;
    }
    file.open(name, false);
    written = file.size();
    open_flag = true;
}

template <typename Mutex>
std::string rotat_timestamp_sink<Mutex>::add_file_()
{
    filename_t stem;
    filename_t ext;
    std::tie(stem, ext) = details::file_helper::split_by_extension(path);
    while (files.size() >= max_files) {
        std::remove(files.front().c_str());
        files.pop_front();
    }
    // The name is claimed before the file helper opens it in append mode,
    // which would follow a link or append to another user's file. A name
    // taken by something else goes the way of a second file in the same
    // second: the next count. In a shared directory with the sticky bit (as
    // world-writable directories are) nobody else can replace the claimed file
    // before it is opened.
    std::string name = kxcommon::claimFreeName(
        [&] { return fmt::format("{}.{}.{}{}", stem, pid_text, timestamp_(), ext); });
    files.push_back(name);
    return files.back();
}

template <typename Mutex>
std::string rotat_timestamp_sink<Mutex>::timestamp_()
{
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto second = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
    if (second == last_second) {
        ++same_second_count;
        return fmt::format("{}_{}", second, same_second_count);
    }
    last_second = second;
    same_second_count = 0;
    return std::to_string(second);
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::rotate_()
{
    file.close();
    open_flag = false;
    file.open(add_file_(), false);
    open_flag = true;
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::get_reg_()
{
    filename_t stem;
    filename_t ext;
    std::tie(stem, ext) = details::file_helper::split_by_extension(basename);
    std::string pattern;
    if (!stem.empty()) {
        pattern += "^" + escapeRegex(stem);
    }
    pattern += "\\." + pid_text + "\\.\\d{10,}(_\\d{1,})?";
    pattern += escapeRegex(ext);
    file_pattern.assign(pattern);
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::remove_last_log_file_(const std::unordered_set<std::string>& spared)
{
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) {
        return;
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(handle)) {
        if (isRegularFile(dir, *entry) && boost::regex_match(entry->d_name, file_pattern)) {
            leftovers.emplace_back(entry->d_name);
        }
    }
    ::closedir(handle);
    for (const auto& name : leftovers) {
        if (spared.count(name) == 0) {
            std::remove((dir + "/" + name).c_str());
        }
    }
}

template class rotat_timestamp_sink<std::mutex>;
template class rotat_timestamp_sink<details::null_mutex>;

} // namespace sinks
} // namespace spdlog
