#include "snapper/crash_snapshot.h"

#include "common/crash_log_file.h"
#include "common/own_file.h"
#include "snapper/zip_tools.h"

#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

// Everything the handler does is async-signal-safe, except where the platform
// offers nothing better: backtrace (its unwinder is loaded at installation, so
// it does not allocate in the handler) and the try-lock and flush of the log
// file (see CrashLogFile). What needs memory or a lock (paths, the zip
// program, the environment of zip) is prepared at installation into fixed
// buffers; the handler only fills in the process id, the second and the
// names it finds in the directories.

namespace kxsnapper {

using detail::snapLog;
using kxlog::kxLevel_enum;

namespace {

constexpr int kFatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr size_t kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
// Longest a capture may keep a dying process alive.
constexpr unsigned kWatchdogSeconds = 10;
constexpr size_t kPathSize = 4096;
// Log, three hotspot files, tracer, profiler, trap.
constexpr size_t kMaxSelections = 8;
constexpr size_t kMaxMembers = 1024;
// zip -q -j <archive>, before the members.
constexpr size_t kZipArguments = 4;
constexpr size_t kPoolSize = 256 * 1024;
constexpr size_t kAltStackSize = 64 * 1024;
constexpr int kMaxFrames = 64;

// Text in a fixed buffer; what does not fit is cut and marks it full.
template <size_t N>
struct Text {
    char data[N];
    size_t length;
    bool cut;

    void clear()
    {
        length = 0;
        cut = false;
        data[0] = '\0';
    }
    Text& add(const char* text)
    {
        for (; *text != '\0'; ++text) {
            if (length + 1 >= N) {
                cut = true;
                break;
            }
            data[length++] = *text;
        }
        data[length] = '\0';
        return *this;
    }
    Text& addDecimal(unsigned long long value)
    {
        // Filled from its end.
        char digits[24];
        char* first = digits + sizeof(digits) - 1;
        *first = '\0';
        do {
            *--first = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        return add(first);
    }
    Text& addHex(uintptr_t value)
    {
        char digits[2 + 2 * sizeof(value) + 1] = "0x";
        size_t count = 2;
        bool leading = true;
        for (int shift = static_cast<int>(8 * sizeof(value)) - 4; shift >= 0; shift -= 4) {
            const unsigned nibble = static_cast<unsigned>(value >> shift) & 0xf;
            if (leading && nibble == 0 && shift != 0) {
                continue;
            }
            leading = false;
            digits[count++] = "0123456789abcdef"[nibble];
        }
        digits[count] = '\0';
        return add(digits);
    }
};

// Names <dir><stem><pid><middle>*<suffix> of one kind of file.
struct Selection {
    Text<kPathSize> dir; // ends in '/'
    Text<256> stem;
    Text<64> middle;
    Text<64> suffix;
};

// The entries getdents64 returns.
struct DirectoryEntry {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
};

// Zero-initialised storage: nothing runs to construct it, so a handler may use
// it at any time. Written at installation before a handler is installed, read
// by the one capture afterwards.
struct Capture {
    struct sigaction saved[kSignalCount];
    Selection selections[kMaxSelections];
    size_t selectionCount;
    // Empty when nothing is archived.
    Text<kPathSize> zip;
    Text<kPathSize> zipDir;
    // The snapshot directory is shared: the archive is made 0600.
    bool privateArchive;
    Text<kPathSize + 8> pathVariable;
    char* environment[2];

    // The thread capturing; 0 until a fatal signal arrives.
    std::atomic<long> capturer;
    std::atomic<bool> finished;
    volatile sig_atomic_t signal;
    volatile pid_t child;
    struct sigaction savedAlarm;
    void* frames[kMaxFrames];
    Text<kPathSize> archive;
    char* argv[kZipArguments + kMaxMembers + 1];
    size_t argc;
    char pool[kPoolSize];
    size_t poolUsed;
    alignas(8) char entries[16384];
};

Capture g_capture;
std::once_flag g_installOnce;

static_assert(std::atomic<long>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

long currentThread()
{
    return syscall(SYS_gettid);
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    }
    return "?";
}

void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// Ends the process by signal, as it would have ended without the library; a
// zip still running goes with it.
[[noreturn]] void dieBy(int signal)
{
    const pid_t child = g_capture.child;
    if (child > 0) {
        kill(child, SIGKILL);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // The init process of a PID namespace ignores a signal it sends itself
    // when it has no handler for it.
    _exit(128 + signal);
}

void watchdogExpired(int)
{
    dieBy(g_capture.signal);
}

void armWatchdog()
{
    struct sigaction expire {};
    expire.sa_handler = watchdogExpired;
    sigemptyset(&expire.sa_mask);
    expire.sa_flags = SA_ONSTACK;
    sigaction(SIGALRM, &expire, &g_capture.savedAlarm);
    // The host may block SIGALRM; within the handler this thread takes it.
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    alarm(kWatchdogSeconds);
}

void disarmWatchdog()
{
    alarm(0);
    sigaction(SIGALRM, &g_capture.savedAlarm, nullptr);
}

void restoreDispositions()
{
    for (size_t i = 0; i < kSignalCount; ++i) {
        sigaction(kFatalSignals[i], &g_capture.saved[i], nullptr);
    }
}

void writeReport(int fd, const char* line, size_t length, int frames)
{
    if (fd < 0) {
        return;
    }
    writeAll(fd, line, length);
    backtrace_symbols_fd(g_capture.frames, frames, fd);
}

// memcmp, strlen and memcpy are async-signal-safe (POSIX.1-2016).
bool startsWith(const char* text, const char* prefix, size_t length)
{
    return std::memcmp(text, prefix, length) == 0;
}

// The name is <stem><pid><middle>, anything, <suffix>.
bool matches(const Selection& selection, const char* pid, size_t pidLength, const char* name)
{
    const size_t length = std::strlen(name);
    const size_t fixed = selection.stem.length + pidLength + selection.middle.length;
    if (length < fixed + selection.suffix.length) {
        return false;
    }
    return startsWith(name, selection.stem.data, selection.stem.length) &&
        startsWith(name + selection.stem.length, pid, pidLength) &&
        startsWith(name + selection.stem.length + pidLength, selection.middle.data, selection.middle.length) &&
        startsWith(name + length - selection.suffix.length, selection.suffix.data, selection.suffix.length);
}

void addMember(const Selection& selection, const char* name)
{
    const size_t nameLength = std::strlen(name);
    const size_t size = selection.dir.length + nameLength + 1;
    if (g_capture.argc >= kZipArguments + kMaxMembers || g_capture.poolUsed + size > kPoolSize) {
        return;
    }
    char* member = g_capture.pool + g_capture.poolUsed;
    std::memcpy(member, selection.dir.data, selection.dir.length);
    std::memcpy(member + selection.dir.length, name, nameLength + 1);
    g_capture.poolUsed += size;
    g_capture.argv[g_capture.argc++] = member;
}

// The files of one selection, as a rule's archive takes them: regular files
// of this process's user, never what a link points to.
void collect(const Selection& selection, const char* pid, size_t pidLength)
{
    const int dir = open(selection.dir.data, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    for (;;) {
        const long got = syscall(SYS_getdents64, dir, g_capture.entries, sizeof(g_capture.entries));
        if (got <= 0) {
            break;
        }
        for (long at = 0; at < got;) {
            const char* record = g_capture.entries + at;
            at += reinterpret_cast<const DirectoryEntry*>(record)->length;
            const char* name = record + offsetof(DirectoryEntry, name);
            if (!matches(selection, pid, pidLength, name)) {
                continue;
            }
            struct stat st;
            if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && kxcommon::isOwnRegular(st)) {
                addMember(selection, name);
            }
        }
    }
    close(dir);
}

[[noreturn]] void runZip()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    if (g_capture.privateArchive) {
        umask(077);
    }
    execve(g_capture.zip.data, g_capture.argv, g_capture.environment);
    _exit(127);
}

// zip -q -j <archive> <files>, run without a shell. The child is made by the
// clone system call itself: fork would run the pthread_atfork handlers, which
// take locks the crashing thread may hold.
void archive()
{
    if (g_capture.zip.length == 0) {
        return;
    }
    Text<16> pid;
    pid.clear();
    pid.addDecimal(static_cast<unsigned long long>(getpid()));
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    g_capture.archive.clear();
    g_capture.archive.add(g_capture.zipDir.data)
        .add("/snapshot_")
        .add(pid.data)
        .add(".crash.")
        .addDecimal(static_cast<unsigned long long>(now.tv_sec))
        .add(".zip");
    if (g_capture.archive.cut) {
        return;
    }
    g_capture.argv[0] = g_capture.zip.data;
    g_capture.argv[1] = const_cast<char*>("-q");
    g_capture.argv[2] = const_cast<char*>("-j");
    g_capture.argv[3] = g_capture.archive.data;
    g_capture.argc = kZipArguments;
    g_capture.poolUsed = 0;
    for (size_t i = 0; i < g_capture.selectionCount; ++i) {
        collect(g_capture.selections[i], pid.data, pid.length);
    }
    if (g_capture.argc == kZipArguments) {
        return;
    }
    g_capture.argv[g_capture.argc] = nullptr;
    const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0) {
        runZip();
    }
    if (child < 0) {
        return;
    }
    g_capture.child = static_cast<pid_t>(child);
    int status = 0;
    while (waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {
    }
    g_capture.child = 0;
}

void capture(int signal, const siginfo_t* info)
{
    armWatchdog();
    int logFd = -1;
    if (kxcommon::CrashLogFile* log = kxcommon::crashLogFile()) {
        log->flushIfFree();
        logFd = log->descriptor();
    }
    // The fault address where the kernel raised the signal; a signal another
    // process or thread sent has none.
    const uintptr_t address = info != nullptr && info->si_code > 0 ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    Text<160> line;
    line.clear();
    line.add("fatal signal ")
        .addDecimal(static_cast<unsigned long long>(signal))
        .add(" (")
        .add(signalName(signal))
        .add(") at ")
        .addHex(address)
        .add(", thread ")
        .addDecimal(static_cast<unsigned long long>(currentThread()))
        .add("\n");
    const int frames = backtrace(g_capture.frames, kMaxFrames);
    writeReport(logFd, line.data, line.length, frames);
    writeReport(STDERR_FILENO, line.data, line.length, frames);
    archive();
    disarmWatchdog();
}

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    const long self = currentThread();
    long expected = 0;
    if (g_capture.capturer.compare_exchange_strong(expected, self)) {
        g_capture.signal = signal;
        capture(signal, info);
        restoreDispositions();
        g_capture.finished.store(true);
    } else if (expected == self) {
        // A fault inside the capture: the rest of it is given up.
        dieBy(g_capture.signal);
    } else {
        // Another thread: one capture per process. It ends with the host's
        // dispositions back, and usually with the process gone.
        while (!g_capture.finished.load()) {
            timespec pause{ 0, 10 * 1000 * 1000 };
            nanosleep(&pause, nullptr);
        }
    }
    // A signal sent by a process or thread (kill, abort) is sent again; a
    // fault recurs when the faulting instruction is retried, now meeting the
    // host's disposition with the kernel's own account of it.
    if (info == nullptr || info->si_code <= 0) {
        raise(signal);
    }
    errno = savedErrno;
}

template <size_t N>
bool fits(Text<N>& target, const std::string& text)
{
    target.clear();
    target.add(text.c_str());
    return !target.cut;
}

void addSelection(const std::string& dir, const std::string& stem, const std::string& middle, const std::string& suffix)
{
    if (g_capture.selectionCount == kMaxSelections) {
        return;
    }
    Selection& selection = g_capture.selections[g_capture.selectionCount];
    if (!fits(selection.dir, dir) || !fits(selection.stem, stem) || !fits(selection.middle, middle) ||
        !fits(selection.suffix, suffix)) {
        snapLog(kxLevel_enum::DEBUG, "crash snapshot leaves out %s%s*%s: name too long\n", dir.c_str(), stem.c_str(),
            suffix.c_str());
        return;
    }
    ++g_capture.selectionCount;
}

// A tool's saved output files: the rotation glob of a rule's archive, its
// process id taken out so that the capture puts in its own (a forked child's).
void selectTool(const BaseLogCfg& tool, int pid)
{
    if (!tool.log.save) {
        return;
    }
    const std::string pidText = std::to_string(pid);
    const std::string glob = SnapperFileHelper::getReg(ToolsCfg::getSnapperFileName(tool.type), pid);
    const auto star = glob.find('*');
    const auto at = star == std::string::npos ? std::string::npos : glob.rfind(pidText, star);
    if (at == std::string::npos) {
        return;
    }
    const size_t middle = at + pidText.size();
    addSelection(LogCfg::getRealDir(tool.log.logDir), glob.substr(0, at), glob.substr(middle, star - middle),
        glob.substr(star + 1));
}

void selectFiles(const CfgRuleData& data, const ToolsCfg& cfg)
{
    const int pid = static_cast<int>(getpid());
    for (const RuleDataType kind : data.toDataType()) {
        switch (kind) {
        case DATA_LOG:
            addSelection(kxlog::api::getKxlogPath(), "umd.", ".", ".log");
            break;
        case DATA_HOTSPOT:
            selectTool(cfg.hotspot.cpu, pid);
            selectTool(cfg.hotspot.umd, pid);
            selectTool(cfg.hotspot.mem, pid);
            break;
        case DATA_TRACER:
            selectTool(cfg.trace, pid);
            break;
        case DATA_PROFILER:
            selectTool(cfg.profile, pid);
            break;
        case DATA_TRAP:
            selectTool(cfg.trap, pid);
            break;
        case DATA_HANG:
            break;
        }
    }
}

// zip as the shell would find it on PATH now; empty when there is none.
std::string findZip(const char* path)
{
    if (path == nullptr) {
        return "";
    }
    const std::string dirs = path;
    for (size_t from = 0; from <= dirs.size();) {
        size_t colon = dirs.find(':', from);
        if (colon == std::string::npos) {
            colon = dirs.size();
        }
        const std::string dir = dirs.substr(from, colon - from);
        from = colon + 1;
        if (dir.empty()) {
            continue;
        }
        const std::string candidate = dir + "/zip";
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

void prepare(const CrashSnapshotCfg& cfg, ZipTools& zip)
{
    // backtrace loads its unwinder on first use, and that allocates.
    void* frame = nullptr;
    backtrace(&frame, 1);

    selectFiles(cfg.data, ToolsCfgTool::instance()->cfg);
    const char* path = std::getenv("PATH");
    if (path != nullptr && g_capture.pathVariable.add("PATH=").add(path).cut) {
        g_capture.pathVariable.clear();
    }
    g_capture.environment[0] = g_capture.pathVariable.length != 0 ? g_capture.pathVariable.data : nullptr;
    g_capture.environment[1] = nullptr;
    // The snapshot directory is made now, as a rule's first archive makes it.
    if (g_capture.selectionCount == 0 || !zip.checkCondition()) {
        return;
    }
    g_capture.privateArchive = zip.sharedDirectory();
    if (!fits(g_capture.zipDir, zip.getZipDir()) || !fits(g_capture.zip, findZip(path))) {
        g_capture.zip.clear();
    }
}

void installHandlers()
{
    // The dispositions replaced are read first: a handler running at once
    // on another thread finds them.
    for (size_t i = 0; i < kSignalCount; ++i) {
        sigaction(kFatalSignals[i], nullptr, &g_capture.saved[i]);
    }
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (const int signal : kFatalSignals) {
        sigaction(signal, &action, nullptr);
    }
}

// Below the stack a page without access: an overflow of the handler faults
// instead of writing over whatever lies there.
void giveAlternateStack()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
        return; // the host's own
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
        -1, 0);
    if (memory == MAP_FAILED) {
        return;
    }
    mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = kAltStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(memory, kAltStackSize + page);
    }
}

} // namespace

void installCrashSnapshot(const CrashSnapshotCfg& cfg, ZipTools& zip)
{
    if (!cfg.enable) {
        return;
    }
    std::call_once(g_installOnce, [&] {
        prepare(cfg, zip);
        installHandlers();
    });
    giveAlternateStack();
}

} // namespace kxsnapper
