/*
 * Helpers that run the tool as a child process, manage scratch directories and inspect files and
 * zip archives for the tests. TempDir makes a unique directory with mkdtemp and deletes it
 * recursively on destruction through removeTree, which walks it with listDir. runProcess forks and
 * execs with exactly the environment it is given (usually built by baseEnv) and collects stdout
 * and stderr through poll until both pipes close or the deadline passes. archiveMembers and
 * archiveMember run unzip through popen, single-quoting each argument with quoted.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kxtest {

namespace {

// Deletes without following symbolic links: lstat reports a link as a non-directory, so unlink
// removes the link and not its target. A path that does not exist returns at once, and failures of
// chmod, rmdir or unlink are ignored.
void removeTree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // Restores owner permissions first, so a directory a test made unreadable or unwritable
        // can still be listed and emptied; otherwise listDir would return nothing and rmdir would
        // fail on the non-empty directory.
        chmod(path.c_str(), 0700);
        for (const auto& name : listDir(path)) {
            removeTree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

} // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; with TMPDIR=/scratch the pattern is
    // /scratch/kxdiag-test-XXXXXX.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kxdiag-test-XXXXXX";
    // mkdtemp rewrites the trailing X characters in place, so it needs a writable, NUL-terminated
    // copy of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    }
    dir = buffer.data();
}

TempDir::~TempDir()
{
    removeTree(dir);
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
    const std::map<std::string, std::string>& env, const std::string& cwd, int timeoutSeconds)
{
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC closes the original pipe ends in the child at execve; only the dup2 copies on fds
    // 1 and 2 stay open, because dup2 clears the flag on the copies.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // argv and envp hold pointers into program, args and envStrings, so all of these must outlive
    // the execve call.
    std::vector<std::string> envStrings;
    for (const auto& entry : env) {
        envStrings.push_back(entry.first + "=" + entry.second);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : envStrings) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // Standard input comes from /dev/null, so a program that reads input sees end of file
        // instead of blocking on the test's stdin.
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
        }
        // The child exits with 126 when cwd cannot be entered and 127 when execve fails, and the
        // caller sees these as ordinary exit codes.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its write ends; otherwise read never returns 0 and the loop would run
    // until the deadline even after the child exits.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    int open = 2;
    while (open > 0) {
        // The remaining time is recomputed on every pass; at zero or below, the child gets SIGKILL
        // and timedOut is set.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // Each poll waits at most one second, or less when the deadline is nearer: 350 ms left
        // gives a 350 ms timeout. EINTR just loops again, and any other error leaves the loop.
        int ready = poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Closed entries hold fd -1, which poll skips. POLLHUP and POLLERR are handled like
            // POLLIN, so a hang-up triggers the read that returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buffer[65536];
            // Each ready pipe is read once per pass, so both pipes are drained in turn and the
            // child cannot stall on a full stderr pipe while stdout is being read.
            ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else {
                // End of file or a read error retires that pipe; the loop ends once both are
                // retired.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // After a timeout or a poll failure, the read ends that are still open are closed here.
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    // Blocks until the child ends; after a timeout, the SIGKILL ends it, so exitCode stays -1 and
    // signal is 9.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::map<std::string, std::string> baseEnv(const std::string& home)
{
    std::map<std::string, std::string> env;
    const char* path = std::getenv("PATH");
    env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
    env["HOME"] = home;
    // Sanitizer options and TMPDIR pass through, so a sanitized build and any TempDir the child
    // makes behave as in the test process; nothing else is inherited.
    for (const char* keep : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR" }) {
        if (const char* value = std::getenv(keep)) {
            env[keep] = value;
        }
    }
    return env;
}

std::map<std::string, std::string> baseEnv(const std::string& home, const std::string& etc)
{
    std::map<std::string, std::string> env = baseEnv(home);
    env["KORA_ETC_PATH"] = etc;
    return env;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // done is checked before the deadline, so a condition that already holds returns true even
    // with zero patience. It is checked every 10 ms, so the wait can overrun patience by one sleep
    // plus one call.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string pid()
{
    return std::to_string(getpid());
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    // A missing or unreadable file yields an empty string, just like an empty file.
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    // Truncates an existing file; if the file cannot be opened, nothing is written and nothing is
    // reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> listDir(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    // readdir returns names in no fixed order; sorting makes listings and filesMatching results
    // reproducible.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> filesMatching(const std::string& dir, const std::string& pattern)
{
    // regex_match needs the whole name to match: "a.*\.log" matches "a1.log" but not "xa1.log".
    const std::regex name(pattern);
    std::vector<std::string> found;
    for (const std::string& entry : listDir(dir)) {
        if (std::regex_match(entry, name)) {
            found.push_back(dir + "/" + entry);
        }
    }
    return found;
}

std::string readFiles(const std::vector<std::string>& paths)
{
    std::string text;
    for (const std::string& path : paths) {
        text += readFile(path);
    }
    return text;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // getline drops each newline, and a trailing newline adds no empty line: "a\n\nb\n" gives "a",
    // "" and "b".
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t found = 0;
    // The search resumes one character after each hit, so overlaps count: "aa" occurs twice in
    // "aaa". An empty part matches at every position from 0 to size, giving size + 1.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

UserIds nobodyIds()
{
    const passwd* nobody = getpwnam("nobody");
    return nobody ? UserIds{ nobody->pw_uid, nobody->pw_gid } : UserIds{ 65534, 65534 };
}

namespace {

// A single-quoted shell word for text.
std::string quoted(const std::string& text)
{
    // Each quote character becomes '\'', which closes the quote, adds an escaped quote and reopens
    // it: it's becomes 'it'\''s'.
    std::string word = "'";
    for (char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

// What a command prints on standard output.
std::string commandOutput(const std::string& command)
{
    std::string out;
    // popen runs the command through /bin/sh; if the pipe cannot be opened, the result is empty.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    // Reads until fread returns 0 at end of file or on error. The exit status from pclose is
    // ignored, so a failing command yields whatever it printed.
    for (size_t got; (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        out.append(buffer, got);
    }
    pclose(pipe);
    return out;
}

} // namespace

std::vector<std::string> archiveMembers(const std::string& archive)
{
    // unzip -Z1 prints one member name per line; its errors go to /dev/null, so an unreadable
    // archive gives an empty list.
    std::vector<std::string> names = splitLines(commandOutput("unzip -Z1 " + quoted(archive) + " 2>/dev/null"));
    std::sort(names.begin(), names.end());
    return names;
}

std::string archiveMember(const std::string& archive, const std::string& member)
{
    // unzip -p writes the member's bytes to stdout unchanged; an unknown member or archive gives
    // an empty string.
    return commandOutput("unzip -p " + quoted(archive) + " " + quoted(member) + " 2>/dev/null");
}

} // namespace kxtest
