// A host that dies by a fatal signal, as its support engineer meets it: the
// parent sees the signal, and the archive the host left is opened with unzip.
#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kxtest::ProcessResult;
using Clock = std::chrono::steady_clock;

const char* const kCrashOn = R"({"enable": true, "data": {"kxLog": true, "kxHotSpot": true}})";

class CrashSnapshot : public testing::Test {
protected:
    // tools.json with the given crashSnapshot section (none for nullptr) and
    // a saved CPU hotspot file.
    void configure(const char* crash)
    {
        kxtest::writeFile(etc.file("log.ini"), "[module]\ndefault = info\n");
        std::string tools = R"({"kxHotspot": {"cpuHotSpot": {"log": {"logDir": "$HOME/hs", "fileSize": 10,
            "rotate": 2, "save": true}}})";
        if (crash != nullptr) {
            tools += std::string(R"(, "crashSnapshot": )") + crash;
        }
        kxtest::writeFile(etc.file("tools.json"), tools + "}\n");
    }

    ProcessResult run(const std::vector<std::string>& args, const std::string& path = "")
    {
        auto env = kxtest::baseEnv(home.path(), etc.path());
        if (!path.empty()) {
            env["PATH"] = path;
        }
        // A sanitizer's own handlers would end the host before the library
        // passes the signal on; the host stands for a plain program.
        for (const char* options : { "ASAN_OPTIONS", "TSAN_OPTIONS" }) {
            std::string& value = env[options];
            value += std::string(value.empty() ? "" : ":")
                + "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0";
        }
        const auto start = Clock::now();
        ProcessResult result = kxtest::runProcess(CRASH_HOST, args, env, work.path());
        elapsed = Clock::now() - start;
        std::smatch found;
        EXPECT_TRUE(std::regex_search(result.out, found, std::regex("pid=(\\d+)"))) << result.out << result.err;
        pid = found[1].str();
        return result;
    }

    std::string logDir() const { return home.path() + "/qvlog/umd"; }
    std::string snapshotDir() const { return home.path() + "/qvlog/snapshot"; }

    std::string logText() const { return kxtest::readFiles(kxtest::filesMatching(logDir(), "umd\\." + pid + "\\..*")); }

    std::vector<std::string> crashArchives() const
    {
        return kxtest::filesMatching(snapshotDir(), "snapshot_" + pid + "\\.crash\\.\\d+\\.zip");
    }

    std::string archivedLog(const std::string& archive) const
    {
        std::string text;
        for (const std::string& member : kxtest::archiveMembers(archive)) {
            if (member.rfind("umd." + pid + ".", 0) == 0) {
                text += kxtest::archiveMember(archive, member);
            }
        }
        return text;
    }

    // The fatal-signal line of the host's main thread.
    std::string fatalLine(int signal, const char* name) const
    {
        return "fatal signal " + std::to_string(signal) + " (" + name + ") at 0x0, thread " + pid + "\n";
    }

    // A directory holding only an executable script named zip.
    std::string fakeZip(const std::string& script)
    {
        kxtest::writeFile(tools.file("zip"), "#!/bin/sh\n" + script);
        chmod(tools.file("zip").c_str(), 0755);
        return tools.path();
    }

    kxtest::TempDir home;
    kxtest::TempDir etc;
    kxtest::TempDir work;
    kxtest::TempDir tools;
    std::string pid;
    Clock::duration elapsed{};
};

// The stack holds at least one frame of the host itself.
void expectReport(const std::string& text, const std::string& fatal)
{
    const size_t at = text.find(fatal);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find("crash_host(", at), std::string::npos) << text;
}

std::string systemZip()
{
    for (const char* dir : { "/usr/bin", "/bin", "/usr/local/bin" }) {
        const std::string candidate = std::string(dir) + "/zip";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// A null write and abort(): the host dies by its signal, and its archive
// holds the line it logged last, then the fatal-signal line and the stack,
// with the saved hotspot file beside the log, as a rule's archive has them.
TEST_F(CrashSnapshot, ArchiveHoldsTheLastLinesTheFatalLineAndTheStack)
{
    struct Case {
        const char* op;
        int signal;
        const char* name;
    };
    for (const Case& c : { Case{ "segv", SIGSEGV, "SIGSEGV" }, Case{ "abort", SIGABRT, "SIGABRT" } }) {
        SCOPED_TRACE(c.op);
        configure(kCrashOn);
        const ProcessResult result =
            run({ "reg", "HOST", "init", "hotspot", "scope timed", "log", "HOST", "2", "about to fail", "pid", c.op });
        EXPECT_EQ(result.signal, c.signal) << result.err;
        EXPECT_NE(result.err.find(fatalLine(c.signal, c.name)), std::string::npos) << result.err;
        const auto archives = crashArchives();
        ASSERT_EQ(archives.size(), 1u) << logText();
        const std::string archived = archivedLog(archives.front());
        const size_t line = archived.find("[HOST][I]about to fail\n");
        ASSERT_NE(line, std::string::npos) << archived;
        expectReport(archived.substr(line), fatalLine(c.signal, c.name));
        std::string hotspot;
        for (const std::string& member : kxtest::archiveMembers(archives.front())) {
            if (member.rfind("CpuHotSpot." + pid + ".", 0) == 0) {
                hotspot += kxtest::archiveMember(archives.front(), member);
            }
        }
        EXPECT_EQ(hotspot, "scope timed\n");
    }
}

// A stack overflow of the thread that called snapperInit is captured on the
// alternate stack the capture gave it.
TEST_F(CrashSnapshot, StackOverflowOfTheInitThreadIsCaptured)
{
    configure(kCrashOn);
    const ProcessResult result = run({ "reg", "HOST", "init", "pid", "overflow" });
    EXPECT_EQ(result.signal, SIGSEGV) << result.err;
    const auto archives = crashArchives();
    ASSERT_EQ(archives.size(), 1u) << logText();
    const std::string archived = archivedLog(archives.front());
    const std::regex fatal("fatal signal 11 \\(SIGSEGV\\) at 0x[0-9a-f]+, thread " + pid + "\n");
    EXPECT_TRUE(std::regex_search(archived, fatal)) << archived;
    EXPECT_NE(archived.find("crash_host("), std::string::npos) << archived;
}

// The host's own SIGSEGV handler, installed before snapperInit, runs after
// the capture, and the host still dies by SIGSEGV.
TEST_F(CrashSnapshot, HandlerTheHostInstalledEarlierStillRuns)
{
    configure(kCrashOn);
    const std::string marker = work.file("marker");
    const ProcessResult result = run({ "own-handler", marker, "reg", "HOST", "init", "pid", "segv" });
    EXPECT_EQ(result.signal, SIGSEGV) << result.err;
    EXPECT_EQ(kxtest::readFile(marker), "host handler ran\n");
    EXPECT_EQ(crashArchives().size(), 1u);
}

// Off, absent or malformed, the capture installs nothing: the dispositions of
// the fatal signals and the alternate stack are what the host left.
TEST_F(CrashSnapshot, OnlyAnEnabledCaptureChangesDispositions)
{
    struct Case {
        const char* label;
        const char* crash;
        const char* expected;
    };
    const Case cases[] = {
        { "absent", nullptr, "unchanged=1\n" },
        { "disabled", R"({"enable": false, "data": {"kxLog": true}})", "unchanged=1\n" },
        { "malformed", R"({"enable": "yes", "data": {"kxLog": true}})", "unchanged=1\n" },
        { "enabled", kCrashOn, "unchanged=0\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        configure(c.crash);
        const ProcessResult result =
            run({ "own-handler", work.file("marker"), "remember", "reg", "HOST", "init", "compare", "pid" });
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(c.expected), std::string::npos) << result.out;
    }
}

// Without zip no archive is made; the log file still has the fatal-signal
// line and the stack.
TEST_F(CrashSnapshot, WithoutZipTheLogFileStillHasTheReport)
{
    configure(kCrashOn);
    kxtest::TempDir emptyPath;
    const ProcessResult result =
        run({ "reg", "HOST", "init", "log", "HOST", "2", "about to fail", "pid", "segv" }, emptyPath.path());
    EXPECT_EQ(result.signal, SIGSEGV) << result.err;
    const std::string text = logText();
    const size_t line = text.find("[HOST][I]about to fail\n");
    ASSERT_NE(line, std::string::npos) << text;
    expectReport(text.substr(line), fatalLine(SIGSEGV, "SIGSEGV"));
    EXPECT_TRUE(crashArchives().empty());
}

// A second fault inside the capture ends the process at once by the first
// signal, without waiting for the watchdog.
TEST_F(CrashSnapshot, FaultInsideTheCaptureEndsTheProcessByItsSignal)
{
    for (const char* second : { "segv", "abort" }) {
        SCOPED_TRACE(second);
        configure(kCrashOn);
        const ProcessResult result = run({ "reg", "HOST", "init", "pid", "fault-in-capture", second, "segv" });
        EXPECT_EQ(result.signal, SIGSEGV) << result.err;
        EXPECT_LT(elapsed, std::chrono::seconds(10));
        EXPECT_NE(logText().find(fatalLine(SIGSEGV, "SIGSEGV")), std::string::npos) << logText();
    }
}

// A zip that never returns: the watchdog ends the capture after about ten
// seconds, kills zip and the process dies by its signal.
TEST_F(CrashSnapshot, WatchdogEndsACaptureThatHangs)
{
    configure(kCrashOn);
    const std::string zipPid = work.file("zip.pid");
    const std::string path = fakeZip("echo $$ > '" + zipPid + "'\nexec sleep 600\n") + ":" + std::getenv("PATH");
    const ProcessResult result = run({ "reg", "HOST", "init", "pid", "segv" }, path);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, SIGSEGV) << result.err;
    EXPECT_GE(elapsed, std::chrono::seconds(9));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    EXPECT_NE(logText().find(fatalLine(SIGSEGV, "SIGSEGV")), std::string::npos) << logText();
    EXPECT_TRUE(crashArchives().empty());
    const int fake = std::atoi(kxtest::readFile(zipPid).c_str());
    ASSERT_GT(fake, 0);
    // Gone, or a zombie its new parent has not reaped yet.
    bool gone = false;
    for (int n = 0; n < 100 && !gone; ++n) {
        const std::string stat = kxtest::readFile("/proc/" + std::to_string(fake) + "/stat");
        gone = stat.empty() || stat.find(") Z ") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone);
}

// A thread that faults while another captures waits for that capture: one
// report, one archive, and the process dies by SIGSEGV.
TEST_F(CrashSnapshot, FaultOnAnotherThreadDuringTheCaptureWaitsForIt)
{
    const std::string zip = systemZip();
    ASSERT_FALSE(zip.empty());
    configure(kCrashOn);
    const std::string started = work.file("zip.started");
    const std::string path =
        fakeZip(": > '" + started + "'\nsleep 1\nexec " + zip + " \"$@\"\n") + ":" + std::getenv("PATH");
    const ProcessResult result = run({ "reg", "HOST", "init", "pid", "fault-when", started, "segv" }, path);
    EXPECT_EQ(result.signal, SIGSEGV) << result.err;
    EXPECT_EQ(kxtest::countOf(logText(), "fatal signal "), 1u) << logText();
    const auto archives = crashArchives();
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_NE(archivedLog(archives.front()).find(fatalLine(SIGSEGV, "SIGSEGV")), std::string::npos);
}

} // namespace
