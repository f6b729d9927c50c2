// Runs the built `kxdiag ls` and `kxdiag clean` on a tree of log files, tool
// files and snapshot archives of finished and running processes.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using kxtest::ProcessResult;
using kxtest::TempDir;

// Seconds per day; ages are counted in seconds before now.
const std::int64_t day = 86400;

// A process id that belonged to a process which has ended.
pid_t endedPid()
{
    // The child exits at once and is reaped before its id is returned, so that pid no longer
    // belongs to a live child of this test.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Every entry under root, "name -> target" for links, "name/" for directories.
std::set<std::string> tree(const std::string& root)
{
    // Records the tree as relative names so a test can compare it before and after a command; by
    // default recursive_directory_iterator does not descend through a symlinked directory, so a
    // link is listed only with its target.
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().lexically_relative(root).string();
        if (entry.is_symlink()) {
            name += " -> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            name += "/";
        }
        entries.insert(name);
    }
    return entries;
}

// Each test gets a temporary home with the configured directories and a child that stays alive
// until TearDown, the one process that counts as running.
class FilesTest : public ::testing::Test {
protected:
    // files are in the order addProcess writes them, with files[0] the first log file.
    struct Process {
        pid_t pid;
        std::int64_t age; // seconds since its newest file was written
        std::vector<std::string> files; // relative to the home directory
    };

    void SetUp() override
    {
        // The child only sleeps in pause until TearDown kills it with SIGKILL.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;) {
                ::pause();
            }
        }
        runningChild = pid;
        // etc holds the configuration; the other four are the directories ls is expected to
        // report.
        for (const char* dir : { "etc", "logs", "hs", "trace", "snapshot" }) {
            ::mkdir(home.file(dir).c_str(), 0755);
        }
        // Sends the library's logs to logs under the home, which the tests expect $HOME to resolve
        // to.
        kxtest::writeFile(home.file("etc/log.ini"), "[global]\nlog_dir = $HOME/logs\n");
        // Trace files go to trace and both hotspot outputs go to hs, which is why ls names
        // CpuHotSpot.log and memTracing.log for hs.
        kxtest::writeFile(home.file("etc/tools.json"), R"({
            "kxTrace": { "log": { "logDir": "$HOME/trace", "fileSize": 10, "rotate": 2, "save": true } },
            "kxHotspot": {
                "cpuHotSpot": { "log": { "logDir": "$HOME/hs", "fileSize": 10, "rotate": 2, "save": true } },
                "memoryTracing": { "log": { "logDir": "$HOME/hs", "fileSize": 10, "rotate": 2, "save": false } }
            }
        })");
    }

    void TearDown() override
    {
        // runningChild is set only after a successful fork; the child is killed and reaped so it
        // does not outlive the test.
        if (runningChild > 0) {
            ::kill(runningChild, SIGKILL);
            ::waitpid(runningChild, nullptr, 0);
        }
    }

    // The files the library makes for a process, of length size, written age seconds ago (the
    // log file a minute earlier, so that the newest file decides).
    Process addProcess(pid_t pid, std::int64_t age, std::size_t size = 10)
    {
        const std::string id = std::to_string(pid);
        // pid % 1000 keeps the seconds field between 1765000000 and 1765000999, so processes
        // usually differ in it.
        const std::string second = std::to_string(1765000000 + pid % 1000);
        // Nine files: three rotated logs, two hotspot files, one trace file, and archives in the
        // dotted, underscored and crash forms.
        Process process { pid, age, {
            "logs/umd." + id + "." + second + ".log",
            "logs/umd." + id + "." + second + "_1.log",
            "logs/umd." + id + "." + second + "_12.log",
            "hs/CpuHotSpot." + id + "." + second + ".log",
            "hs/memTracing." + id + "." + second + "_2.log",
            "trace/trace." + id + "." + second + ".log",
            "snapshot/snapshot_" + id + ".2.1700.zip",
            "snapshot/snapshot_" + id + "_3_1800.zip",
            "snapshot/snapshot_" + id + ".crash." + second + ".zip",
        } };
        for (std::size_t i = 0; i < process.files.size(); ++i) {
            // File i holds size + i bytes, so with size 10 the nine files hold 10 to 18 bytes, 126
            // in all; the first log file is 60 seconds older.
            write(process.files[i], std::string(size + i, 'x'), age + (i == 0 ? 60 : 0));
        }
        return process;
    }

    void write(const std::string& relative, const std::string& content, std::int64_t age)
    {
        const std::string path = home.file(relative);
        kxtest::writeFile(path, content);
        // Both access and modification times are set to now - age.
        const timespec times[2] = { { now - age, 0 }, { now - age, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }

    // Files of names the library does not make, links and directories, all of which must survive.
    void addForeignEntries(pid_t ended)
    {
        const std::string id = std::to_string(ended);
        const std::string second = "1765000000";
        // Each name breaks one naming rule or sits in another family's directory, and all are 100
        // days old under an ended pid, so only name or place keeps them.
        for (const std::string& name : std::vector<std::string> {
                 "logs/umd.log", "logs/notes.txt", "logs/umd." + id + "." + second + ".log.bak",
                 "logs/umd." + id + "." + second + ".txt", "logs/umd." + id + "." + second + "_0.log",
                 "logs/umd." + id + "." + second + "_01.log", "logs/umd.0" + id + "." + second + ".log",
                 "logs/Umd." + id + "." + second + ".log", "logs/umd." + id + ".x.log",
                 // Right names in the wrong directory.
                 "logs/CpuHotSpot." + id + "." + second + ".log", "logs/snapshot_" + id + ".2.1700.zip",
                 "hs/trace." + id + "." + second + ".log", "hs/CpuHotSpot." + id + "." + second + ".log.1",
                 "trace/umd." + id + "." + second + ".log", "snapshot/snapshot_" + id + ".2.1700.zip.tmp",
                 "snapshot/snapshot_" + id + ".2.zip", "snapshot/snapshot_" + id + "_2.1700.zip",
                 "snapshot/zi4rT9aB" }) {
            write(name, "foreign", 100 * day);
        }
        kxtest::writeFile(outside.file("target.log"), "kept outside");
        // Links named like the library's files, to a file out of the directory and to nothing.
        ASSERT_EQ(::symlink(outside.file("target.log").c_str(),
                      home.file("logs/umd." + id + "." + second + "_5.log").c_str()),
            0);
        ASSERT_EQ(::symlink(outside.file("target.log").c_str(), home.file("snapshot/snapshot_" + id + ".1.1.zip").c_str()),
            0);
        ASSERT_EQ(::symlink("missing", home.file("hs/CpuHotSpot." + id + "." + second + "_3.log").c_str()), 0);
        ASSERT_EQ(::symlink(outside.path().c_str(), home.file("logs/umd." + id + "." + second + "_6.log").c_str()), 0);
        // A directory named like a log file, holding one.
        const std::string dir = home.file("logs/umd." + id + "." + second + "_7.log");
        ::mkdir(dir.c_str(), 0755);
        // The file inside has a valid log name but sits one level below logs.
        write("logs/umd." + id + "." + second + "_7.log/umd." + id + "." + second + ".log", "inside", 100 * day);
    }

    ProcessResult kxdiag(const std::vector<std::string>& args)
    {
        // Runs the built tool with home as the working directory and an environment built from the
        // home and etc directories.
        return kxtest::runProcess(KXDIAG_TOOL, args, kxtest::baseEnv(home.path(), home.file("etc")), home.path());
    }

    std::set<std::string> without(std::set<std::string> entries, const std::vector<Process>& processes)
    {
        for (const Process& process : processes) {
            for (const std::string& file : process.files) {
                EXPECT_EQ(entries.erase(file), 1u) << file;
            }
        }
        return entries;
    }

    // The lines clean prints for the files of these processes.
    std::string removedLines(const std::vector<Process>& processes, const std::string& verb)
    {
        // The set orders the lines as sortedLines does, so print order does not matter; sizes are
        // read now, so this must run before the files are removed.
        std::set<std::string> lines;
        for (const Process& process : processes) {
            for (const std::string& file : process.files) {
                lines.insert(verb + " " + home.file(file) + " (" + std::to_string(fs::file_size(home.file(file)))
                    + " bytes)");
            }
        }
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        return text;
    }

    static std::string sortedLines(const std::string& text, std::string& last)
    {
        // The last line is the summary, returned through last; the others are sorted and
        // deduplicated, and empty text gives an empty result and empty last.
        std::vector<std::string> lines = kxtest::splitLines(text);
        last = lines.empty() ? "" : lines.back();
        if (!lines.empty()) {
            lines.pop_back();
        }
        std::set<std::string> sorted(lines.begin(), lines.end());
        std::string joined;
        for (const std::string& line : sorted) {
            joined += line + "\n";
        }
        return joined;
    }

    // Taken when the fixture is built; every age is measured from it.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    TempDir home;
    TempDir outside;
    pid_t runningChild = -1;
};

TEST_F(FilesTest, LsListsTheFilesOfEachProcessNewestFirst)
{
    // The running process has the oldest files, 100 to 108 bytes, so it must come after every
    // ended process.
    const Process running = addProcess(runningChild, 30 * day, 100);
    std::vector<Process> ended;
    for (const std::int64_t age : std::vector<std::int64_t> { 3600 * 1, 2 * day, 5 * day }) {
        ended.push_back(addProcess(endedPid(), age));
    }
    addForeignEntries(ended[0].pid);

    const ProcessResult result = kxdiag({ "ls" });
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    const std::string& out = result.out;
    EXPECT_EQ(out.rfind("directories:\n", 0), 0u) << out;
    EXPECT_NE(out.find(home.file("logs/") + "      umd.log\n"), std::string::npos) << out;
    EXPECT_NE(out.find(home.file("hs/") + "        CpuHotSpot.log, memTracing.log\n"), std::string::npos) << out;
    EXPECT_NE(out.find(home.file("trace/") + "     trace.log\n"), std::string::npos) << out;
    EXPECT_NE(out.find(home.file("snapshot/") + "  snapshot archives\n"), std::string::npos) << out;

    // Newest process first, the running one last: its files are the oldest.
    std::vector<std::size_t> at;
    for (const Process& process : ended) {
        // The header is searched with its newlines so one pid cannot match inside another.
        at.push_back(out.find("\nprocess " + std::to_string(process.pid) + ", ended\n"));
        ASSERT_NE(at.back(), std::string::npos) << out;
    }
    at.push_back(out.find("\nprocess " + std::to_string(running.pid) + ", running\n"));
    ASSERT_NE(at.back(), std::string::npos) << out;
    // Rising positions mean ended processes appear newest first, followed by the running one.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << out;

    std::uint64_t bytes = 0;
    std::size_t files = 0;
    for (const Process& process : ended) {
        for (const std::string& file : process.files) {
            // Each ended file is listed as two spaces, its size, two spaces and its full path.
            EXPECT_NE(out.find("  " + std::to_string(fs::file_size(home.file(file))) + "  " + home.file(file) + "\n"),
                std::string::npos)
                << file << "\n" << out;
            bytes += fs::file_size(home.file(file));
            ++files;
        }
    }
    for (const std::string& file : running.files) {
        EXPECT_NE(out.find(home.file(file) + "\n"), std::string::npos) << file;
        bytes += fs::file_size(home.file(file));
        ++files;
    }
    // The running process's log file, listed first as its oldest, with its local time.
    char stamp[32];
    const std::time_t written = static_cast<std::time_t>(now - 30 * day - 60);
    std::tm parts {};
    ::localtime_r(&written, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    EXPECT_NE(out.find("running\n  " + std::string(stamp) + "  100  " + home.file(running.files[0]) + "\n"),
        std::string::npos)
        << out;
    // Here 36 files: the running process's nine hold 936 bytes and three ended processes add 126
    // each, 1314 bytes in all.
    EXPECT_EQ(kxtest::splitLines(out).back(), "4 processes (1 running), " + std::to_string(files) + " files, "
            + std::to_string(bytes) + " bytes")
        << out;
    // Of the foreign entries only the files inside the directories of the right family show.
    EXPECT_EQ(out.find("foreign"), std::string::npos);
    // None of these markers occurs in the path of a process file made above, so finding one means
    // a foreign entry was listed.
    for (const char* name : { "notes.txt", ".bak", "_0.log", "_01.log", "_5.log", "_6.log", "_7.log", ".zip.tmp", "zi4rT9aB",
             "_3.log", ".log.1", "logs/CpuHotSpot", "logs/snapshot_", "hs/trace.", "trace/umd.", "Umd." }) {
        EXPECT_EQ(out.find(name), std::string::npos) << name << "\n" << out;
    }
}

TEST_F(FilesTest, CleanKeepsRunningRecentAndForeignFiles)
{
    // Ended ages run from one hour to 20 days; the running process is older than all of them and
    // must still be kept.
    const Process running = addProcess(runningChild, 30 * day);
    std::vector<Process> ended;
    for (const std::int64_t age : std::vector<std::int64_t> { 3600 * 1, 2 * day, 5 * day, 10 * day, 20 * day }) {
        ended.push_back(addProcess(endedPid(), age));
    }
    addForeignEntries(ended[0].pid);
    const std::set<std::string> before = tree(home.path());
    const std::set<std::string> outsideBefore = tree(outside.path());

    // Five ended processes are fewer than the twenty kept by default.
    ProcessResult result = kxdiag({ "clean" });
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "removed 0 files of 0 processes, 0 bytes freed; kept 6 processes (1 running)\n");
    EXPECT_EQ(tree(home.path()), before);

    const std::vector<Process> oldest(ended.begin() + 2, ended.end());
    // --keep 2 keeps the two newest ended processes and the running one, so the 5, 10 and 20 day
    // processes go: 27 files and 3 × 126 = 378 bytes; --dry-run only prints "would remove" lines.
    result = kxdiag({ "clean", "--keep", "2", "--dry-run" });
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::string last;
    EXPECT_EQ(sortedLines(result.out, last), removedLines(oldest, "would remove"));
    std::uint64_t bytes = 0;
    for (const Process& process : oldest) {
        for (const std::string& file : process.files) {
            bytes += fs::file_size(home.file(file));
        }
    }
    EXPECT_EQ(last, "would remove 27 files of 3 processes, " + std::to_string(bytes)
            + " bytes; kept 3 processes (1 running)");
    EXPECT_EQ(tree(home.path()), before);

    const std::string expectedLines = removedLines(oldest, "removed");
    // The --keep=2 form must behave like --keep 2.
    result = kxdiag({ "clean", "--keep=2" });
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sortedLines(result.out, last), expectedLines);
    EXPECT_EQ(last, "removed 27 files of 3 processes, " + std::to_string(bytes)
            + " bytes freed; kept 3 processes (1 running)");
    EXPECT_EQ(tree(home.path()), without(before, oldest));

    // Without anything to keep, only the running process's files and the foreign entries remain.
    result = kxdiag({ "clean", "--keep", "0" });
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The foreign entries share ended[0]'s pid and outlast its files, and the link targets outside
    // the home must stay untouched.
    EXPECT_EQ(tree(home.path()), without(before, ended));
    EXPECT_EQ(tree(outside.path()), outsideBefore);
    EXPECT_EQ(kxtest::readFile(outside.file("target.log")), "kept outside");
    for (const std::string& file : running.files) {
        EXPECT_TRUE(fs::exists(home.file(file))) << file;
    }
}

TEST_F(FilesTest, OlderThanKeepsEveryProcessWithAYoungerFile)
{
    std::vector<Process> ended;
    for (const std::int64_t age : std::vector<std::int64_t> { 3600 * 1, 2 * day, 4 * day, 10 * day }) {
        ended.push_back(addProcess(endedPid(), age));
    }
    // A process whose log file is old but whose archive is new stays whole.
    const Process mixed = addProcess(endedPid(), 20 * day);
    // The crash archive, the last file, is rewritten one day old.
    write(mixed.files.back(), "new archive", 1 * day);
    const std::set<std::string> before = tree(home.path());
    // ended[2] at 4 days and ended[3] at 10 days are past the 3-day limit; ended[0], ended[1] and
    // mixed each have a younger file, so with --keep 0 only the age limit keeps them.
    const std::string expectedLines = removedLines({ ended[2], ended[3] }, "removed");

    // --etc finds the same directories as KORA_ETC_PATH.
    const ProcessResult result = kxtest::runProcess(KXDIAG_TOOL,
        { "clean", "--etc", home.file("etc"), "--keep", "0", "--older-than", "3" }, kxtest::baseEnv(home.path()),
        home.path());
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::string last;
    EXPECT_EQ(sortedLines(result.out, last), expectedLines);
    // The first run, before it re-runs itself for --etc, loads the library with
    // the built-in log directory, which the library creates as it loads.
    std::set<std::string> after = tree(home.path());
    after.erase("qvlog/");
    after.erase("qvlog/umd/");
    EXPECT_EQ(after, without(before, { ended[2], ended[3] }));
    // 18 files are the two processes' nine each.
    EXPECT_EQ(last.rfind("removed 18 files of 2 processes, ", 0), 0u) << last;
    // The fixture's child has no files in this test, so kept are ended[0], ended[1] and mixed,
    // with none running.
    EXPECT_NE(last.find("; kept 3 processes (0 running)"), std::string::npos) << last;
}

TEST_F(FilesTest, TwentyEndedProcessesAreKeptByDefault)
{
    std::vector<Process> ended;
    for (int i = 0; i < 22; ++i) {
        // Ages rise by 10 minutes, so ended[20] and ended[21] are the two oldest, beyond the
        // default twenty.
        ended.push_back(addProcess(endedPid(), (i + 1) * 600));
    }
    const std::set<std::string> before = tree(home.path());
    const std::vector<Process> oldest { ended[20], ended[21] };
    const std::string expectedLines = removedLines(oldest, "removed");
    const ProcessResult result = kxdiag({ "clean" });
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    std::string last;
    EXPECT_EQ(sortedLines(result.out, last), expectedLines);
    EXPECT_EQ(tree(home.path()), without(before, oldest));
}

TEST_F(FilesTest, AnUnreadableDirectoryIsReportedAndTheRestListed)
{
    const Process ended = addProcess(endedPid(), day);
    // snapshot becomes a regular file, which must be reported as an error, while a missing trace
    // directory is only marked in the listing.
    fs::remove_all(home.file("snapshot"));
    kxtest::writeFile(home.file("snapshot"), "not a directory");
    fs::remove_all(home.file("trace"));

    const ProcessResult result = kxdiag({ "ls" });
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(result.err, "kxdiag ls: cannot read '" + home.file("snapshot/") + "': Not a directory\n");
    EXPECT_NE(result.out.find(home.file("trace/") + "     trace.log (missing)\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(home.file(ended.files[0])), std::string::npos) << result.out;
    // Only the three logs and two hs files count, 10 to 14 bytes, 60 in all; the error sets exit
    // code 1 yet the rest is still listed.
    EXPECT_EQ(kxtest::splitLines(result.out).back(), "1 process (0 running), 5 files, "
            + std::to_string(10 * 5 + 0 + 1 + 2 + 3 + 4) + " bytes");
}

TEST_F(FilesTest, HelpAndUsageErrors)
{
    // Both commands answer --help with exit 0 and a usage line that offers --etc.
    for (const std::string command : { "ls", "clean" }) {
        const ProcessResult help = kxdiag({ command, "--help" });
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind("usage: kxdiag " + command + " [--etc DIR]", 0), 0u) << help.out;
    }
    // Unknown options, an option ls lacks, a stray argument, a missing or nonexistent --etc
    // directory, --keep values other than a plain non-negative integer, and fractional or empty
    // --older-than values.
    const std::vector<std::vector<std::string>> wrong = {
        { "ls", "--bogus" },
        { "ls", "--keep", "3" },
        { "ls", "extra" },
        { "ls", "--etc" },
        { "ls", "--etc", home.file("nowhere") },
        { "clean", "-x" },
        { "clean", "--keep" },
        { "clean", "--keep", "x" },
        { "clean", "--keep", "-1" },
        { "clean", "--keep", "2x" },
        { "clean", "--older-than", "1.5" },
        { "clean", "--older-than", "" },
        { "clean", "--dry-run", "extra" },
    };
    const std::set<std::string> before = tree(home.path());
    // Each usage error exits 2 with empty stdout and a single stderr line prefixed by the command,
    // and leaves every file as it was.
    for (const auto& args : wrong) {
        const ProcessResult result = kxdiag(args);
        EXPECT_EQ(result.exitCode, 2) << args[1];
        EXPECT_EQ(result.out, "") << args[1];
        EXPECT_EQ(kxtest::splitLines(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("kxdiag " + args[0] + ": ", 0), 0u) << result.err;
    }
    EXPECT_EQ(tree(home.path()), before);

    // An option that takes no value, given one, is named as written.
    const ProcessResult valued = kxdiag({ "clean", "--dry-run=yes" });
    EXPECT_EQ(valued.exitCode, 2);
    EXPECT_EQ(valued.err, "kxdiag clean: unknown option '--dry-run=yes' (try 'kxdiag clean --help')\n");
    EXPECT_EQ(tree(home.path()), before);
}

} // namespace
