#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

// True in a child forked by inChild.
extern bool g_inForkedChild;

struct ChildOutcome {
    pid_t pid = -1;
    bool hung = false;
    // -1 when the child did not exit normally.
    int exitCode = -1;
    // What the child's body reported; empty when all was well.
    std::string failure;
};

// Forks; the child runs body and ends with exit(), static destruction and
// all, as a host's child would. What body returns (empty: all well) comes back
// through a pipe. A child that has not finished after ten seconds is killed
// and reported hung, so a test fails instead of hanging.
inline ChildOutcome inChild(const std::function<std::string()>& body)
{
    ChildOutcome outcome;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        outcome.failure = "pipe failed";
        return outcome;
    }
    // Nothing buffered in the parent is written again by the child.
    std::fflush(nullptr);
    outcome.pid = ::fork();
    if (outcome.pid == 0) {
        g_inForkedChild = true;
        ::close(pipeFds[0]);
        std::string failure = body();
        if (!failure.empty() && ::write(pipeFds[1], failure.data(), failure.size()) < 0) {
            std::exit(3);
        }
        ::close(pipeFds[1]);
        std::exit(failure.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    if (outcome.pid < 0) {
        ::close(pipeFds[0]);
        outcome.failure = "fork failed";
        return outcome;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(outcome.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(outcome.pid, SIGKILL);
            ::waitpid(outcome.pid, &status, 0);
            outcome.hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!outcome.hung && WIFEXITED(status)) {
        outcome.exitCode = WEXITSTATUS(status);
    }
    char buffer[1024];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        outcome.failure.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeFds[0]);
    return outcome;
}

// A hotspot line as a user reads it: "[KX_PROFILE] P-<pid> T-<tid> <name> <start> <end>".
struct HotspotLine {
    long pid = 0;
    unsigned long long tid = 0;
    std::string name;
};

inline std::vector<HotspotLine> parseHotspotLines(const std::vector<std::string>& lines)
{
    std::vector<HotspotLine> parsed;
    for (const std::string& text : lines) {
        HotspotLine line;
        std::istringstream in(text);
        std::string tag;
        std::string pid;
        std::string tid;
        in >> tag >> pid >> tid >> line.name;
        if (tag != "[KX_PROFILE]" || pid.compare(0, 2, "P-") != 0 || tid.compare(0, 2, "T-") != 0) {
            line.name = "unreadable: " + text;
        } else {
            line.pid = std::stol(pid.substr(2));
            line.tid = std::stoull(tid.substr(2));
        }
        parsed.push_back(line);
    }
    return parsed;
}

} // namespace kxtest
