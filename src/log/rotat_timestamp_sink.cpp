#include "log/rotat_timestamp_sink.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/details/os.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Lets go of a lock held by the caller for a scope, and takes it back.
template <typename Mutex>
class unlocked final {
public:
    explicit unlocked(Mutex& mutex_arg)
        : mutex(mutex_arg)
    {
        mutex.unlock();
    }
    ~unlocked() { mutex.lock(); }
    unlocked(const unlocked&) = delete;
    unlocked& operator=(const unlocked&) = delete;

private:
    Mutex& mutex;
};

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
    , file(handlers)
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
    }
    files = std::move(previous.files);
    last_second = previous.last_second;
    same_second_count = previous.same_second_count;
    if (previous.path == path) {
        resume = std::move(previous.current);
    }
    file.on_full([this] { return make_room_(); });
}

template <typename Mutex>
rotat_timestamp_sink<Mutex>::~rotat_timestamp_sink()
{
    kxcommon::withdrawCrashLogFile(this);
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::flushIfFree() noexcept
{
    std::unique_lock<Mutex> lock(base_sink<Mutex>::mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    // Holding the sink's lock, no other thread is inside the file. It
    // writes with write(2); a full disk loses the lines here as anywhere.
    file.flush();
}

template <typename Mutex>
int rotat_timestamp_sink<Mutex>::descriptor() const noexcept
{
    return file.signal_descriptor();
}

template <typename Mutex>
std::string rotat_timestamp_sink<Mutex>::filename()
{
    std::shared_ptr<rotat_timestamp_sink> next;
    {
        std::lock_guard<Mutex> lock(base_sink<Mutex>::mutex_);
        if (!handed_over) {
            follow_fork_();
            ensure_open_();
            return file.filename();
        }
        next = successor;
    }
    return next ? next->filename() : std::string();
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::flush_if_open()
{
    std::shared_ptr<rotat_timestamp_sink> next;
    {
        std::lock_guard<Mutex> lock(base_sink<Mutex>::mutex_);
        if (!handed_over) {
            follow_fork_();
            file.flush();
            return;
        }
        next = successor;
    }
    if (next) {
        next->flush_if_open();
    }
}

template <typename Mutex>
std::shared_ptr<rotat_timestamp_sink<Mutex>> rotat_timestamp_sink<Mutex>::hand_over(
    const std::function<std::shared_ptr<rotat_timestamp_sink>(file_list)>& make)
{
    // make runs under this sink's lock, so that no line comes between the
    // files changing hands and the forwarding to their new owner; it only
    // makes a sink and touches files, it logs nothing.
    std::lock_guard<Mutex> lock(base_sink<Mutex>::mutex_);
    if (handed_over) {
        return successor;
    }
    follow_fork_();
    file_list list;
    list.path = path;
    list.current = file.is_open() ? file.filename() : resume;
    file.close();
    list.files.swap(files);
    list.last_second = last_second;
    list.same_second_count = same_second_count;
    successor = make(std::move(list));
    handed_over = true;
    return successor;
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::sink_it_(const details::log_msg& msg)
{
    if (handed_over) {
        // Once handed over, a sink's state never changes again, so it lets go
        // of its lock (base_sink::log holds it, and gets it back on return)
        // before its successor takes its own: no thread holds the locks of
        // two file sinks at once.
        if (auto next = successor) {
            unlocked<Mutex> released(base_sink<Mutex>::mutex_);
            next->log(msg);
        }
        return;
    }
    follow_fork_();
    ensure_open_();
    memory_buf_t formatted;
    base_sink<Mutex>::formatter_->format(msg, formatted);
    // A line longer than max_size goes whole into an empty file.
    if (file.size() + formatted.size() > max_size && file.size() > 0) {
        rotate_();
    }
    file.write(formatted);
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::flush_()
{
    if (handed_over) {
        if (auto next = successor) {
            unlocked<Mutex> released(base_sink<Mutex>::mutex_);
            next->flush();
        }
        return;
    }
    follow_fork_();
    ensure_open_();
    file.flush();
}

template <typename Mutex>
kxcommon::TimestampedFiles<uint64_t> rotat_timestamp_sink<Mutex>::family_()
{
    return kxcommon::TimestampedFiles<uint64_t>(
        files, last_second, same_second_count, pid_text, generation, kxcommon::NameSplits::dotted());
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::follow_fork_()
{
    if (!family_().leaveParent()) {
        return;
    }
    // First use in a child. The inherited file and its list are the parent's:
    // the child starts over with files of its own. What the parent had
    // buffered is the parent's to write; the child's copy is dropped.
    file.discard();
    resume.clear();
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::ensure_open_()
{
    if (file.is_open()) {
        return;
    }
    if (!resume.empty()) {
        const std::string name = std::move(resume);
        resume.clear();
        if (file.reopen(name)) {
            return;
        }
    }
    add_file_();
}

template <typename Mutex>
bool rotat_timestamp_sink<Mutex>::make_room_()
{
    return family_().dropOldest(file.filename());
}

template <typename Mutex>
std::string rotat_timestamp_sink<Mutex>::add_file_()
{
    const auto stamp = [this] { return timestamp_(); };
    return family_().start(path, max_files, stamp, [this](const std::function<std::string()>& next) {
        details::os::create_dir(dir);
        return file.create(next);
    });
}

template <typename Mutex>
std::string rotat_timestamp_sink<Mutex>::timestamp_()
{
    return family_().timestamp();
}

template <typename Mutex>
void rotat_timestamp_sink<Mutex>::rotate_()
{
    file.close();
    add_file_();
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
    // A file another process holds open is locked shared. A live process
    // with this pid (in another PID namespace) has its older files here too,
    // under names just as these, so one locked file spares them all. The
    // files are deleted while locked exclusively, so a writer that creates
    // one meanwhile takes another name.
    std::vector<std::pair<int, std::string>> locked;
    bool live = false;
    for (const auto& name : leftovers) {
        if (spared.count(name) != 0) {
            continue;
        }
        std::string full = dir + "/" + name;
        const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            live = true;
            break;
        }
        locked.emplace_back(fd, std::move(full));
    }
    for (const auto& entry : locked) {
        if (!live) {
            std::remove(entry.second.c_str());
        }
        ::close(entry.first);
    }
}

template class rotat_timestamp_sink<std::mutex>;
template class rotat_timestamp_sink<details::null_mutex>;

} // namespace sinks
} // namespace spdlog
