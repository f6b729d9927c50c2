#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kxtest {

// How long a test waits for something that must happen.
constexpr std::chrono::seconds kPatience{ 5 };

// Polls done until it holds; false when it still does not after patience.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

struct ProcessResult {
    int exitCode = -1;   // -1 when the process did not exit normally
    int signal = 0;      // the signal that ended it, 0 otherwise
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs program with exactly the given environment (nothing inherited) in cwd;
// kills it after timeoutSeconds.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
    const std::map<std::string, std::string>& env, const std::string& cwd, int timeoutSeconds = 60);

// The environment a host starts with: PATH, a private HOME and no KORA_* or QVLOG_* variables.
std::map<std::string, std::string> baseEnv(const std::string& home);
// The same, with KORA_ETC_PATH naming the host's configuration directory etc.
std::map<std::string, std::string> baseEnv(const std::string& home, const std::string& etc);

// This process's id as the library writes it into file names; a forked child
// gets its own.
std::string pid();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// Names in a directory (not "." and ".."), sorted; empty when it cannot be read.
std::vector<std::string> listDir(const std::string& path);
// The paths of the files in dir whose whole name matches the regular
// expression, sorted by name.
std::vector<std::string> filesMatching(const std::string& dir, const std::string& pattern);
// What the files hold, one after another.
std::string readFiles(const std::vector<std::string>& paths);
std::vector<std::string> splitLines(const std::string& text);
// How often part occurs in text, overlapping occurrences included.
size_t countOf(const std::string& text, const std::string& part);

// The member names of a zip archive, sorted, as unzip lists them; empty when
// the archive cannot be read.
std::vector<std::string> archiveMembers(const std::string& archive);
// What a member of a zip archive holds, as unzip extracts it.
std::string archiveMember(const std::string& archive, const std::string& member);

// The ids of user "nobody" (65534 where the password database has none). Tests
// run as root become that user where permission bits have to count.
struct UserIds {
    uid_t uid;
    gid_t gid;
};
UserIds nobodyIds();

} // namespace kxtest
