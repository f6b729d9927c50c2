// A host process that dies: runs the operations named on its command line, in
// order, the last of which usually ends it by a fatal signal. Core dumps are
// off, so the tests leave none behind.
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using kxlog::api::kxlogger;

std::map<std::string, std::shared_ptr<kxlogger>> loggers;

constexpr int kFatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };

// What the operation "remember" saw.
struct sigaction g_remembered[5];
stack_t g_rememberedStack;

// The file the host's own SIGSEGV handler creates.
const char* g_marker = nullptr;

// How the interposed backtrace_symbols_fd below faults: 0 not at all.
enum class FaultInCapture { NONE, SEGV, ABORT };
FaultInCapture g_faultInCapture = FaultInCapture::NONE;
using BacktraceSymbolsFd = void (*)(void* const*, int, int);
BacktraceSymbolsFd g_realBacktraceSymbolsFd = nullptr;

int usage(const char* op)
{
    std::fprintf(stderr, "crash_host: bad operation '%s'\n", op);
    return 2;
}

void ownSegvHandler(int signal)
{
    const int fd = open(g_marker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        const char text[] = "host handler ran\n";
        (void)!write(fd, text, sizeof(text) - 1);
        close(fd);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// The fault is the point: no checker may stop it first (two threads fault at
// once in one test, which the thread checker would call a race).
__attribute__((no_sanitize("undefined", "thread"))) void nullWrite()
{
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

// Recurses until the stack is gone.
__attribute__((no_sanitize("address", "undefined"))) int overflow(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) { // never: depth only grows, but the compiler cannot tell
        return 0;
    }
    return overflow(depth + 1) + frame[0];
}

bool sameDisposition(const struct sigaction& a, const struct sigaction& b)
{
    return a.sa_handler == b.sa_handler && a.sa_flags == b.sa_flags;
}

} // namespace

// Stands in for a fault inside the capture: the handler calls this after
// writing the fatal-signal line.
extern "C" void backtrace_symbols_fd(void* const* buffer, int size, int fd)
{
    switch (g_faultInCapture) {
    case FaultInCapture::SEGV:
        nullWrite();
        break;
    case FaultInCapture::ABORT:
        std::abort();
    case FaultInCapture::NONE:
        break;
    }
    g_realBacktraceSymbolsFd(buffer, size, fd);
}

int main(int argc, char** argv)
{
    const rlimit noCore{ 0, 0 };
    setrlimit(RLIMIT_CORE, &noCore);
    g_realBacktraceSymbolsFd = reinterpret_cast<BacktraceSymbolsFd>(dlsym(RTLD_NEXT, "backtrace_symbols_fd"));
    for (int i = 1; i < argc; ++i) {
        std::string op = argv[i];
        auto arg = [&](int n) -> const char* { return i + n < argc ? argv[i + n] : ""; };
        if (op == "reg") { // reg NAME
            loggers[arg(1)] = kxlog::api::registerLogger(arg(1), true);
            i += 1;
        } else if (op == "log") { // log NAME LEVEL TEXT
            kxlog::api::kxLog(loggers[arg(1)], static_cast<kxlog::kxLevel_enum>(std::atoi(arg(2))), "%s", arg(3));
            i += 3;
        } else if (op == "hotspot") { // hotspot TEXT: a line in the CPU hotspot file, flushed
            kxsnapper::record(std::string(arg(1)) + "\n", kxsnapper::CPU_HOTSPOT);
            kxsnapper::flush(kxsnapper::CPU_HOTSPOT);
            i += 1;
        } else if (op == "init") {
            kxsnapper::snapperInit();
        } else if (op == "pid") {
            std::printf("pid=%d\n", static_cast<int>(getpid()));
            std::fflush(stdout);
        } else if (op == "own-handler") { // own-handler MARKER: a SIGSEGV handler that creates MARKER
            g_marker = argv[i + 1];
            struct sigaction own {};
            own.sa_handler = ownSegvHandler;
            sigemptyset(&own.sa_mask);
            sigaction(SIGSEGV, &own, nullptr);
            i += 1;
        } else if (op == "remember") { // the fatal signals' dispositions and the alternate stack
            for (size_t n = 0; n < 5; ++n) {
                sigaction(kFatalSignals[n], nullptr, &g_remembered[n]);
            }
            sigaltstack(nullptr, &g_rememberedStack);
        } else if (op == "compare") { // prints "unchanged=1" when nothing differs from "remember"
            bool same = true;
            for (size_t n = 0; n < 5; ++n) {
                struct sigaction now {};
                sigaction(kFatalSignals[n], nullptr, &now);
                same = same && sameDisposition(now, g_remembered[n]);
            }
            stack_t stack{};
            sigaltstack(nullptr, &stack);
            same = same && stack.ss_flags == g_rememberedStack.ss_flags && stack.ss_sp == g_rememberedStack.ss_sp;
            std::printf("unchanged=%d\n", same ? 1 : 0);
            std::fflush(stdout);
        } else if (op == "fault-in-capture") { // fault-in-capture segv|abort
            g_faultInCapture = std::strcmp(arg(1), "abort") == 0 ? FaultInCapture::ABORT : FaultInCapture::SEGV;
            i += 1;
        } else if (op == "fault-when") { // fault-when PATH: another thread writes through null once PATH exists
            std::thread([path = std::string(arg(1))] {
                while (access(path.c_str(), F_OK) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                nullWrite();
            }).detach();
            i += 1;
        } else if (op == "segv") {
            nullWrite();
        } else if (op == "overflow") {
            std::printf("%d\n", overflow(0));
        } else if (op == "abort") {
            std::abort();
        } else {
            return usage(op.c_str());
        }
    }
    std::fflush(stdout);
    return 0;
}
