#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace kxtest {

// How a child made by fork ended.
struct ChildEnd {
    pid_t pid = -1;
    bool hung = false;  // still running after the timeout, then killed
    int exitCode = -1;  // -1 when it did not exit normally
};

// Waits for child; one that has not ended within timeoutSeconds is killed and
// reported hung.
inline ChildEnd waitChild(pid_t child, int timeoutSeconds = 10)
{
    ChildEnd end;
    end.pid = child;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (::waitpid(end.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(end.pid, SIGKILL);
            ::waitpid(end.pid, &status, 0);
            end.hung = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) {
        end.exitCode = WEXITSTATUS(status);
    }
    return end;
}

// Runs body in a child made by fork, which ends with exit(body()) so that its
// static destruction runs as in any host's child, and waits for it.
inline ChildEnd runChild(const std::function<int()>& body, int timeoutSeconds = 10)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        return ChildEnd{};
    }
    if (child == 0) {
        int code = 100;
        try {
            code = body();
        } catch (...) {
            code = 101;
        }
        std::exit(code);
    }
    return waitChild(child, timeoutSeconds);
}

} // namespace kxtest
