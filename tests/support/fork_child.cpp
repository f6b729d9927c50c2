/*
 * Runs test bodies in processes made by fork and reports how they ended. forkChild flushes stdio
 * first and marks the child, and waitChild polls the child against a deadline. runChild turns the
 * body's return value into the exit code. inChild instead carries the body's failure text back to
 * the parent through a pipe. The flag set in the child is read by the leak checker hook at the
 * end, which is compiled only under AddressSanitizer.
 */
#include "fork_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// This is clang's way of reporting AddressSanitizer.
#define KXTEST_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro under AddressSanitizer.
#define KXTEST_LEAK_CHECKED 1
#endif

namespace kxtest {
namespace {

bool g_inForkedChild = false;

} // namespace

pid_t forkChild()
{
    // Flushing every output stream before fork keeps the child from writing out a second copy of
    // data the parent had buffered.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        g_inForkedChild = true;
    }
    return child;
}

ChildEnd waitChild(pid_t child, int timeoutSeconds)
{
    ChildEnd end;
    end.pid = child;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // With WNOHANG, waitpid returns 0 while the child still runs; polling every 10 ms means a 10 s
    // timeout allows about 1000 checks.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            end.hung = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // When neither case applies, exitCode stays -1 and signal stays 0.
    if (WIFEXITED(status)) {
        end.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

ChildEnd runChild(const std::function<int()>& body, int timeoutSeconds)
{
    const pid_t child = forkChild();
    if (child < 0) {
        return ChildEnd{};
    }
    if (child == 0) {
        int code = 100;
        try {
            code = body();
        } catch (...) {
            // Exit code 101 marks a body that threw; the exception goes no further into the
            // parent's test code.
            code = 101;
        }
        // The child exits here and never returns into the caller.
        std::exit(code);
    }
    return waitChild(child, timeoutSeconds);
}

ChildEnd inChild(const std::function<std::string()>& body, int timeoutSeconds, ChildExit ending)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ChildEnd end;
        end.failure = "pipe failed";
        return end;
    }
    const pid_t child = forkChild();
    if (child == 0) {
        ::close(pipeFds[0]);
        // A throw must not go on into the parent's test code.
        std::string failure;
        try {
            failure = body();
        } catch (const std::exception& e) {
            failure = std::string("exception: ") + e.what();
        } catch (...) {
            failure = "exception";
        }
        // The exit status is 0 for empty text, 1 when there is failure text, and 3 when that text
        // could not be written to the pipe.
        int status = failure.empty() ? 0 : 1;
        if (!failure.empty() && ::write(pipeFds[1], failure.data(), failure.size()) < 0) {
            status = 3;
        }
        ::close(pipeFds[1]);
        if (ending == ChildExit::Immediately) {
            ::_exit(status);
        }
        std::exit(status);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        ChildEnd end;
        end.failure = "fork failed";
        return end;
    }
    // The parent's write end is already closed, so the read loop reaches end of file once the
    // child has exited; the text is read only after the wait.
    ChildEnd end = waitChild(child, timeoutSeconds);
    char buffer[1024];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        end.failure.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeFds[0]);
    return end;
}

} // namespace kxtest

#ifdef KXTEST_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>

// The leak checker runs again at a forked child's exit, where the parent's
// other threads and their stacks are gone: what only they referenced would be
// reported as leaked. Children check behaviour; leaks are the parent's check.
// Exported, or the leak checker would not find it in the executable.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off()
{
    // Returns 1 only in a forked child, which turns leak checking off at its exit; the parent
    // keeps the check.
    return kxtest::g_inForkedChild ? 1 : 0;
}
#endif
