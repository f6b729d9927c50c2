// Bad configuration files, environments and directories, one host process per
// case: the host must neither crash nor hang, and the library must keep
// serving it (see bad_input_host.cpp).
#include "test_support.h"

#include <kxdiag/ctrl.h>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <regex>

namespace {

using kxtest::ProcessResult;
using kxtest::TempDir;

// Must match the host's probe text; the test looks for it, followed by a newline, on the host's
// standard output.
constexpr const char* probeText = "bad-input-probe: logging still works";
// Must match the line the host logs at error level through the umd logger; rule 2 in toolsJson
// watches umd error lines for the keywords "device lost".
constexpr const char* ruleLine = "bad-input-marker: device lost on gpu 0";

// One host run: its directories, environment and command line.
struct HostRun {
    // Fresh temporary directories for each run: home and etc go to baseEnv, work is the child's
    // working directory, and scratch receives the logs, snapshots and tool files the checks read.
    TempDir home;
    TempDir work;
    TempDir etc;
    TempDir scratch;
    // The whole environment handed to the child; it starts from baseEnv, and preparations add or
    // erase entries.
    std::map<std::string, std::string> env;
    // Replaced by /usr/bin/unshare or /usr/bin/setpriv when a case wraps the host; the host's path
    // then moves into args.
    std::string program = BAD_INPUT_HOST;
    std::vector<std::string> args;
    // A non-empty reason makes the test skip before the host is started.
    std::string skip;  // set by a preparation that cannot run here
    // Only when set does dropPrivileges run, after the preparation.
    bool unprivileged = false;  // the case relies on permission bits

    // All output paths live under scratch; the default log.ini and tools.json point at these.
    std::string logDir() const { return scratch.path() + "/logs/umd"; }
    std::string snapshotDir() const { return scratch.path() + "/logs/snapshot"; }
    std::string toolDir() const { return scratch.path() + "/tools/hotspot"; }
};

// extraGlobal is inserted inside [global] before [module], so each entry must end in a newline.
// For example, extraGlobal "rotate = 3\n" gives "[global]\nlog_dir = D\nrotate =
// 3\n[module]\ndefault = info\nQVS = info\n".
std::string logIni(const std::string& logDir, const std::string& extraGlobal = "", const std::string& qvsLevel = "info")
{
    return "[global]\nlog_dir = " + logDir + "\n" + extraGlobal + "[module]\ndefault = info\nQVS = " + qvsLevel
        + "\n";
}

// The hotspot log goes to toolDir in 4096-byte files with 4 rotations. Rule 2 collects logs and
// hotspot data when umd logs an error containing "device lost", and snapshot 1 applies rule 2. The
// directory is spliced into the raw string as is.
std::string toolsJson(const std::string& toolDir)
{
    return R"({
  "kxHotspot": {"cpuHotSpot": {"log": {"logDir": ")" + toolDir + R"(", "fileSize": 4096, "rotate": 4, "save": true}}},
  "snapshot": {
    "rule": {"alarm": [{"id": 2, "name": "device lost", "data": {"kxLog": true, "kxHotSpot": true},
      "condition": {"kora_module": "umd", "log_level": "error", "log_keywords": "device lost"}}]},
    "snapshotId": [{"id": 1, "name": "driver errors", "type": "alarm", "enable": true, "rules": [2],
      "policy": {"offset": 0, "duration": 0, "repetitions": 3}}]
  }
})";
}

// Every file in dir whose name starts with prefix, concatenated.
std::string filesText(const std::string& dir, const std::string& prefix)
{
    std::string text;
    for (const auto& name : kxtest::listDir(dir)) {
        // rfind(prefix, 0) == 0 is a starts-with test. Files are joined in listDir's order, and
        // missing matches give empty text, so a find on it fails.
        if (name.rfind(prefix, 0) == 0) {
            text += kxtest::readFile(dir + "/" + name);
        }
    }
    return text;
}

std::vector<std::string> zipsIn(const std::string& dir)
{
    std::vector<std::string> zips;
    for (const auto& name : kxtest::listDir(dir)) {
        // The size check skips a name that is only ".zip" and keeps compare in range.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0) {
            zips.push_back(name);
        }
    }
    return zips;
}

void expectLogFileWithRuleLine(const HostRun& run)
{
    // Only files whose names start with "umd." count, which are the umd logger's own files in the
    // log directory.
    EXPECT_NE(filesText(run.logDir(), "umd.").find(ruleLine), std::string::npos)
        << "no log file with the rule line in " << run.logDir();
}

void expectHotspotFile(const HostRun& run)
{
    // The hotspot scopes of the host leave [KX_PROFILE] records; "formatted 42" comes from the
    // host's second record call.
    std::string text = filesText(run.toolDir(), "CpuHotSpot.");
    EXPECT_NE(text.find("[KX_PROFILE]"), std::string::npos) << "no hotspot records in " << run.toolDir();
    EXPECT_NE(text.find("bad-input-record: formatted 42"), std::string::npos);
}

void expectStderrOnce(const ProcessResult& result, const std::string& text)
{
    // Exactly one occurrence: a message that is missing or repeated both fail.
    EXPECT_EQ(kxtest::countOf(result.err, text), 1u) << "stderr:\n" << result.err;
}

void replaceWithFifo(const std::string& path)
{
    // unlink's result is ignored, since the path may not exist; only creating the FIFO must
    // succeed.
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
}

void replaceWithLink(const std::string& path, const std::string& target)
{
    // The link points at the target, so opening the configuration path reads the target instead.
    unlink(path.c_str());
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
}

void replaceWithDirectory(const std::string& path)
{
    // Whatever file was at the path goes first; the directory must then be made.
    unlink(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
}

// Random bytes, NULs included, with a few very long lines.
std::string binaryGarbage(size_t size, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so a failure reproduces.
    std::mt19937 random(seed);
    std::string text;
    // Reserves room for the three long lines as well.
    text.reserve(size + 3 * 300000);
    while (text.size() < size) {
        text.push_back(static_cast<char>(random() & 0xff));
    }
    for (int i = 0; i < 3; ++i) {
        // "=[x"[i] picks '=', '[' and 'x' in turn, giving three lines of 300000 equal characters
        // after the random bytes.
        text += "\n" + std::string(300000, "=[x"[i]) + "\n";
    }
    return text;
}

// Values no flag type can take as meant.
const std::vector<std::string>& garbageValues()
{
    // Cases cycle through this list by index, so each flag gets a different entry; 22 values in
    // all.
    static const std::vector<std::string> values = { "", " ", "-", "0x", "0xZZ", "--1", "-99999999999999999999999999",
        "99999999999999999999999999", "1e999", "nan", "\"unterminated", "\"\"  x", "true\"", "TRUE", "-1",
        std::string(5000, '9'), "\x01\x02\xff\xfe", "  -0x8000000000000000", "0b101", "1,2", "%s%n%s%n",
        std::string(3000, 'A') };
    return values;
}

// Runs the host in its own user and mount namespace, with the log and tool
// directories on a 64 KiB tmpfs, and has it log and record until it is full.
void onSmallDisk(HostRun& run)
{
    // The tmpfs is mounted over this directory under scratch, inside the new namespace only.
    std::string mount = run.scratch.file("small");
    mkdir(mount.c_str(), 0755);
    // With --map-root-user the child is root in its user namespace and may mount. In the shell,
    // "sh" becomes $0 and the mount point $1; a failed mount exits 99, and shift drops $1 so exec
    // runs the remaining arguments.
    std::vector<std::string> unshare = { "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
        "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 99; shift; exec \"$@\"", "sh", mount };
    // A trial run with /bin/true finds out whether namespaces and tmpfs mounts are allowed here
    // before the case depends on them.
    std::vector<std::string> probe = unshare;
    probe.push_back("/bin/true");
    auto tried = kxtest::runProcess("/usr/bin/unshare", probe, run.env, run.work.path(), 30);
    if (tried.exitCode != 0) {
        run.skip = "cannot mount a small tmpfs in a user namespace here: " + tried.err;
        return;
    }
    // log.ini and tools.json are rewritten so that both output trees land on the 64 KiB tmpfs.
    kxtest::writeFile(run.etc.file("log.ini"), logIni(mount + "/logs/umd"));
    kxtest::writeFile(run.etc.file("tools.json"), toolsJson(mount + "/tools/hotspot"));
    // The final command line is the same wrapper followed by the host and "fill", so the host runs
    // inside the mounted namespace.
    run.args = unshare;
    run.args.push_back(run.program);
    run.args.push_back("fill");
    run.program = "/usr/bin/unshare";
}

void chownTree(const std::string& path, uid_t uid, gid_t gid)
{
    // lchown and lstat act on a link itself, so the walk neither changes nor descends into what a
    // symlink points at. Errors are ignored.
    lchown(path.c_str(), uid, gid);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        for (const auto& name : kxtest::listDir(path)) {
            chownTree(path + "/" + name, uid, gid);
        }
    }
}

// Permission bits do not stop root from writing: run as root, the host is
// started as user nobody instead, which is given the run's directories and so
// meets the modes the case chose.
void dropPrivileges(HostRun& run)
{
    // A non-root test process already meets the permission bits, so nothing changes.
    if (geteuid() != 0) {
        return;
    }
    const kxtest::UserIds nobody = kxtest::nobodyIds();
    // All four directories go to nobody, so the host can still use them apart from the modes the
    // case set.
    for (const TempDir* dir : { &run.home, &run.work, &run.etc, &run.scratch }) {
        chownTree(dir->path(), nobody.uid, nobody.gid);
    }
    // setpriv switches real and effective IDs and drops supplementary groups; "--" ends its
    // options before the command.
    std::vector<std::string> setpriv = { "--reuid=" + std::to_string(nobody.uid),
        "--regid=" + std::to_string(nobody.gid), "--clear-groups", "--" };
    std::vector<std::string> probe = setpriv;
    // In the shell, $0 is the host and $1 is scratch: nobody must be able to run the host and
    // write scratch, or the case is skipped rather than failing for an unrelated reason.
    probe.insert(probe.end(), { "/bin/sh", "-c", "test -x \"$0\" && test -w \"$1\"", run.program,
                                  run.scratch.path() });
    auto tried = kxtest::runProcess("/usr/bin/setpriv", probe, run.env, run.work.path(), 30);
    if (tried.exitCode != 0) {
        run.skip = "user nobody cannot run the host or write its directories here: " + tried.err;
        return;
    }
    // The host and any arguments a preparation set follow the setpriv options.
    setpriv.push_back(run.program);
    setpriv.insert(setpriv.end(), run.args.begin(), run.args.end());
    run.args = setpriv;
    run.program = "/usr/bin/setpriv";
}

// title also names the test instance, so it may hold only letters, digits and underscores. prepare
// edits the run before launch, and check runs after the common checks.
struct Case {
    std::string title;
    std::function<void(HostRun&)> prepare;
    std::function<void(const HostRun&, const ProcessResult&)> check;
};

// Lets gtest print a parameter by its title instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.title;
}

std::vector<Case> cases()
{
    // For cases where surviving and the common checks in the test body are the whole expectation.
    auto noCheck = [](const HostRun&, const ProcessResult&) {};
    auto logIniWith = [](const std::string& extraGlobal) {
        // The returned preparation replaces the default log.ini, keeping the run's own log
        // directory.
        return [extraGlobal](HostRun& run) {
            kxtest::writeFile(run.etc.file("log.ini"), logIni(run.logDir(), extraGlobal));
        };
    };
    // Takes a function of the run, because the JSON often embeds that run's directories.
    auto toolsJsonText = [](std::function<std::string(const HostRun&)> text) {
        return [text](HostRun& run) { kxtest::writeFile(run.etc.file("tools.json"), text(run)); };
    };
    auto badNumber = [](const std::string& key, const std::string& value) {
        return [key, value](const HostRun& run, const ProcessResult& result) {
            // The message quotes the key and its value exactly as written in log.ini; logging must
            // still reach the log directory.
            expectStderrOnce(result, "[LogService] " + key + " = \"" + value + "\" in log.ini is not a number");
            expectLogFileWithRuleLine(run);
        };
    };
    // What follows the leading number is ignored, without a word.
    auto leadingNumberTaken = [](const HostRun& run, const ProcessResult& result) {
        // No [LogService] text may appear on stderr at all.
        EXPECT_EQ(kxtest::countOf(result.err, "[LogService]"), 0u) << "stderr:\n" << result.err;
        expectLogFileWithRuleLine(run);
    };
    // No tool file can be made: the rule's archives hold the log files alone.
    auto logsStillWrittenAndArchived = [](const HostRun& run, const ProcessResult&) {
        expectLogFileWithRuleLine(run);
        // At least one archive must exist, and every member must be a umd log file.
        const auto zips = zipsIn(run.snapshotDir());
        EXPECT_FALSE(zips.empty());
        for (const auto& zip : zips) {
            for (const auto& member : kxtest::archiveMembers(run.snapshotDir() + "/" + zip)) {
                EXPECT_EQ(member.rfind("umd.", 0), 0u) << member;
            }
        }
    };
    // Cases that know the directory append it, quoted and with a trailing slash, to this prefix.
    const std::string createFailure = "[LogService] File logging is disabled due to failure on creating directory";

    // The numeric log.ini cases, judging by their checks: negative, too large, or trailing letters
    // past the accepted range give a "not a number" message, while trailing letters after an
    // in-range number, and "1e9", are read as the leading number without a message. The range runs
    // at least from file_size 1 with rotate 0 up to file_size 2097151 with rotate 200000.
    std::vector<Case> table = {
        { "Baseline",
            [](HostRun&) {},
            [](const HostRun& run, const ProcessResult& result) {
                expectLogFileWithRuleLine(run);
                expectHotspotFile(run);
                // The baseline expects exactly one archive from the rule line the host logs.
                EXPECT_EQ(zipsIn(run.snapshotDir()).size(), 1u) << "no archive in " << run.snapshotDir();
                // Any "...Service] " complaint on stderr fails the untouched configuration.
                EXPECT_EQ(result.err.find("Service] "), std::string::npos) << result.err;
            } },

        // Log and tool directories that cannot be made or written.
        { "LogDirUnderProc",
            [](HostRun& run) { kxtest::writeFile(run.etc.file("log.ini"), logIni("/proc/kxdiag-nowhere/umd")); },
            [createFailure](const HostRun& run, const ProcessResult& result) {
                // Nothing can be created under /proc. File logging is refused with this path,
                // while tools.json is untouched, so hotspot files still appear.
                EXPECT_NE(kxtest::countOf(result.err, createFailure + " \"/proc/kxdiag-nowhere/umd/\""), 0u) << result.err;
                expectHotspotFile(run);
            } },
        { "LogDirBelowAFile",
            [](HostRun& run) {
                kxtest::writeFile(run.scratch.file("afile"), "not a directory\n");
                kxtest::writeFile(run.etc.file("log.ini"), logIni(run.scratch.file("afile/umd")));
            },
            [createFailure](const HostRun& run, const ProcessResult& result) {
                // The regular file standing in for a parent directory makes creation fail.
                EXPECT_NE(kxtest::countOf(result.err, createFailure), 0u) << result.err;
                // The file's text must be unchanged, so the library never writes through or over
                // it.
                EXPECT_EQ(kxtest::readFile(run.scratch.file("afile")), "not a directory\n");
                expectHotspotFile(run);
            } },
        { "LogDirIsAFile",
            [](HostRun& run) {
                mkdir((run.scratch.path() + "/logs").c_str(), 0755);
                // A regular file sits exactly where the log directory should be.
                kxtest::writeFile(run.logDir(), "a file\n");
                kxtest::writeFile(run.etc.file("log.ini"), logIni(run.logDir()));
            },
            [createFailure](const HostRun& run, const ProcessResult& result) {
                EXPECT_NE(kxtest::countOf(result.err, createFailure), 0u) << result.err;
                EXPECT_EQ(kxtest::readFile(run.logDir()), "a file\n");
            } },
        { "LogDirNotWritable",
            [](HostRun& run) {
                // Mode 0555 binds only a process that is not root, so the case asks for
                // dropPrivileges.
                run.unprivileged = true;
                mkdir((run.scratch.path() + "/logs").c_str(), 0755);
                // The log directory exists but cannot be written, which gives a different message
                // from a failed creation.
                mkdir(run.logDir().c_str(), 0555);
            },
            [](const HostRun&, const ProcessResult& result) {
                EXPECT_NE(kxtest::countOf(result.err, "[LogService] File logging is disabled due to no permission"), 0u)
                    << result.err;
            } },
        { "LogParentNotWritable",
            [](HostRun& run) {
                run.unprivileged = true;
                // The parent cannot be written, so the umd directory below it cannot be made.
                mkdir((run.scratch.path() + "/logs").c_str(), 0555);
            },
            [createFailure](const HostRun&, const ProcessResult& result) {
                EXPECT_NE(kxtest::countOf(result.err, createFailure), 0u) << result.err;
            } },
        { "ToolDirUnderProc",
            toolsJsonText([](const HostRun&) { return toolsJson("/proc/kxdiag-nowhere/hotspot"); }),
            logsStillWrittenAndArchived },
        { "ToolDirBelowAFile",
            [](HostRun& run) {
                kxtest::writeFile(run.scratch.file("afile"), "not a directory\n");
                // Only tools.json is broken here, so the umd logs must still be written.
                kxtest::writeFile(run.etc.file("tools.json"), toolsJson(run.scratch.file("afile/hotspot")));
            },
            [](const HostRun& run, const ProcessResult&) {
                expectLogFileWithRuleLine(run);
                EXPECT_EQ(kxtest::readFile(run.scratch.file("afile")), "not a directory\n");
            } },
        { "ToolDirNotWritable",
            [](HostRun& run) {
                run.unprivileged = true;
                mkdir((run.scratch.path() + "/tools").c_str(), 0755);
                // The empty check below shows no hotspot file was written into the read-only tool
                // directory.
                mkdir(run.toolDir().c_str(), 0555);
            },
            [](const HostRun& run, const ProcessResult&) {
                expectLogFileWithRuleLine(run);
                EXPECT_TRUE(kxtest::listDir(run.toolDir()).empty());
            } },

        // log.ini numbers that are no numbers, or out of range.
        { "LogIniFileSizeNegative", logIniWith("file_size = -1\n"), badNumber("file_size", "-1") },
        { "LogIniFileSizeHuge", logIniWith("file_size = 99999999999999999999\n"),
            badNumber("file_size", "99999999999999999999") },
        { "LogIniFileSizeTrailingLetters", logIniWith("file_size = 12abc\n"), leadingNumberTaken },
        { "LogIniRotateExponent", logIniWith("rotate = 1e9\n"), leadingNumberTaken },
        { "LogIniFileSizeTrailingLettersOutOfRange", logIniWith("file_size = 3000000k\n"),
            badNumber("file_size", "3000000k") },
        { "LogIniSmallestFileNoneKept", logIniWith("file_size = 1\nrotate = 0\n"), noCheck },
        { "LogIniLargestFileMostKept", logIniWith("file_size = 2097151\nrotate = 200000\n"),
            [](const HostRun& run, const ProcessResult&) { expectLogFileWithRuleLine(run); } },
        { "LogIniBinaryGarbageThenSections",
            [](HostRun& run) {
                // The 64 KiB of random bytes come before valid sections, so the parser must get
                // past the garbage to find log_dir.
                kxtest::writeFile(run.etc.file("log.ini"), binaryGarbage(1 << 16, 7) + "\n" + logIni(run.logDir()));
            },
            [](const HostRun& run, const ProcessResult&) { expectLogFileWithRuleLine(run); } },
        { "LogIniOnlyGarbage",
            [](HostRun& run) { kxtest::writeFile(run.etc.file("log.ini"), binaryGarbage(1 << 18, 11)); },
            noCheck },

        // Configuration paths that are no regular files: a FIFO blocks whoever
        // opens it, /dev/zero never ends, a directory fails on reading.
        { "LogIniIsAFifo", [](HostRun& run) { replaceWithFifo(run.etc.file("log.ini")); }, noCheck },
        { "LogIniIsDevZero", [](HostRun& run) { replaceWithLink(run.etc.file("log.ini"), "/dev/zero"); }, noCheck },
        { "LogIniIsADirectory", [](HostRun& run) { replaceWithDirectory(run.etc.file("log.ini")); }, noCheck },
        { "ToolsJsonIsAFifo", [](HostRun& run) { replaceWithFifo(run.etc.file("tools.json")); }, noCheck },
        { "ToolsJsonIsDevZero", [](HostRun& run) { replaceWithLink(run.etc.file("tools.json"), "/dev/zero"); },
            noCheck },
        { "ToolsJsonIsADirectory", [](HostRun& run) { replaceWithDirectory(run.etc.file("tools.json")); }, noCheck },
        { "EnvIniIsAFifo", [](HostRun& run) { replaceWithFifo(run.etc.file("env.ini")); }, noCheck },
        { "EnvIniIsDevZero", [](HostRun& run) { replaceWithLink(run.etc.file("env.ini"), "/dev/zero"); }, noCheck },
        { "EnvIniIsADirectory", [](HostRun& run) { replaceWithDirectory(run.etc.file("env.ini")); }, noCheck },

        // tools.json: cut short, wrong types, huge.
        { "ToolsJsonTruncated",
            toolsJsonText([](const HostRun& run) {
                std::string text = toolsJson(run.toolDir());
                // Half the text is invalid JSON, so no hotspot log and no rule apply: no tool
                // files and no archives.
                return text.substr(0, text.size() / 2);
            }),
            [](const HostRun& run, const ProcessResult&) {
                expectLogFileWithRuleLine(run);
                EXPECT_TRUE(kxtest::listDir(run.toolDir()).empty());
                EXPECT_TRUE(zipsIn(run.snapshotDir()).empty());
            } },
        { "ToolsJsonWrongTypesEverywhere",
            toolsJsonText([](const HostRun& run) {
                // Every known key carries a JSON type other than the one it needs; the host only
                // has to survive.
                return R"({
  "kxTrace": [1, 2], "kxProfile": "profile", "hangDump": 7, "diagnose": {"log": []},
  "trapDump": {"log": {"logDir": 5, "fileSize": "big", "rotate": [], "save": "yes"}, "mode": "m", "cache": {},
    "whitelistKernels": [1, "k", null, {"kernelName": 5, "index": "i"}]},
  "kernelImageDump": {"log": "x", "enable": "sure", "whitelistKernels": [null, {"kernelName": []}, 3]},
  "kxHotspot": {
    "cpuHotSpot": {"log": {"logDir": ")" + run.toolDir() + R"(", "fileSize": "4096", "rotate": "4", "save": "true"}},
    "memoryTracing": [], "ringbufferTrace": {"log": {"logDir": [], "fileSize": {}, "rotate": null, "save": 1}},
    "umdHotSpot": {"enable": "x", "period": "y", "log": 3},
    "gpuHotspot": {"enable": [], "eventPeriod": {}, "period": "p",
      "metrics": [1, "m", {"name": 5, "filters": [1, {}, null], "cdf": [], "autoFilterByName": "no"},
                  {"name": {}, "cdf": {"enable": "y", "bins": "many"}}]}},
  "cycleTrace": {"kernels": [1, {"kernelName": 3, "repeat": "r"}, {"kernelName": [], "repeat": {}}]},
  "deviceImageMalloc": {"kernels": {"a": 1}},
  "snapshot": {
    "rule": {"alarm": [1, "r", null, {"id": "2", "name": 2}, {"id": 2, "name": "n", "data": [], "condition": "c"},
                       {"id": 3, "name": "n", "duration": "10", "data": {"kxLog": "yes"}},
                       {"id": 4, "name": "n", "condition": {"kora_module": 1, "log_level": [], "log_keywords": {}}}],
             "event": {"id": 5}},
    "snapshotId": [1, null, "s", {"id": 1, "rules": ["2", {}, 2, null], "policy": [], "enable": "true"},
                   {"id": 2, "rules": [4], "enable": true, "policy": {"offset": "1", "duration": [], "repetitions": {}}},
                   {"id": "x", "rules": 3}, {"id": 3, "rules": {"a": 2}, "enable": true}]
  }
})";
            }),
            noCheck },
        { "ToolsJsonExtremeNumbers",
            toolsJsonText([](const HostRun& run) {
                // Values sit at and beyond the int32 limits, as well as negative sizes and counts.
                return R"({
  "kxHotspot": {"cpuHotSpot": {"log": {"logDir": ")" + run.toolDir() + R"(", "fileSize": 1, "rotate": 1, "save": true}},
    "umdHotSpot": {"enable": true, "period": -2147483648, "log": {"logDir": ")" + run.toolDir()
                    + R"(", "fileSize": -1, "rotate": -1, "save": true}},
    "gpuHotspot": {"eventPeriod": 2147483648, "period": -1, "metrics": [{"name": "m", "cdf": {"bins": -1}}]}},
  "trapDump": {"mode": 99999999999, "cache": -5, "log": {"logDir": ")" + run.toolDir()
                    + R"(", "fileSize": 2147483647, "rotate": 2147483647, "save": true}},
  "cycleTrace": {"kernels": [{"kernelName": "k", "repeat": -2147483648}]},
  "snapshot": {"rule": {"alarm": [{"id": -2147483648, "name": "n", "duration": 2147483647}]},
    "snapshotId": [{"id": 1, "enable": true, "rules": [-2147483648, 2147483647],
      "policy": {"offset": -1, "duration": -2147483648, "repetitions": -1}}]}
})";
            }),
            [](const HostRun& run, const ProcessResult&) {
                expectLogFileWithRuleLine(run);
                // 1 KiB files, one kept: the newest holds the last records.
                EXPECT_EQ(kxtest::listDir(run.toolDir()).size(), 1u);
            } },
        { "ToolsJsonSectionsOfTheWrongKind",
            toolsJsonText([](const HostRun&) {
                // Whole sections are arrays, numbers or objects in the wrong place.
                return R"({"kxHotspot": [1], "trapDump": [], "cycleTrace": {"kernels": 3}, "deviceImageMalloc": 1,
                  "snapshot": {"rule": [], "snapshotId": {}}})";
            }),
            noCheck },
        { "ToolsJsonRuleListsOfTheWrongKind",
            toolsJsonText([](const HostRun&) {
                // The alarm list is an object and the event list a string.
                return R"({"snapshot": {"rule": {"alarm": {"id": 2}, "event": "e"}, "snapshotId": [{"id": 1}]}})";
            }),
            noCheck },
        { "ToolsJsonRootIsAnArray", toolsJsonText([](const HostRun&) { return std::string("[1, 2, {\"snapshot\": []}]"); }),
            noCheck },
        { "ToolsJsonRootIsANumber", toolsJsonText([](const HostRun&) { return std::string("42"); }), noCheck },
        { "ToolsJsonFiveMegabytesOfNesting",
            toolsJsonText([](const HostRun&) {
                // 5 << 20 is 5242880 opening brackets, followed by as many closing ones, inside
                // "snapshot"; logging must still work afterwards.
                return "{\"snapshot\": " + std::string(5u << 20, '[') + std::string(5u << 20, ']') + "}";
            }),
            [](const HostRun& run, const ProcessResult&) { expectLogFileWithRuleLine(run); } },
        { "ToolsJsonFiveMegabytesOfNestedObjects",
            toolsJsonText([](const HostRun&) {
                // 500000 levels of {"a": are closed by 500000 braces around a single 1, about 3 MB
                // of text.
                std::string text;
                for (int i = 0; i < 500000; ++i) {
                    text += "{\"a\":";
                }
                return text + "1" + std::string(500000, '}');
            }),
            noCheck },
        { "ToolsJsonHugeRuleList",
            toolsJsonText([](const HostRun& run) {
                // 15000 rules all match the host's rule line, and snapshot 1 lists every id; logs
                // and hotspot files must still be written.
                std::string rules;
                std::string ids;
                for (int id = 1; id <= 15000; ++id) {
                    rules += (id > 1 ? "," : "") + std::string("{\"id\": ") + std::to_string(id)
                        + ", \"name\": \"rule\", \"data\": {\"kxLog\": true}, \"condition\": {\"kora_module\": "
                          "\"umd\", \"log_level\": \"error\", \"log_keywords\": \"device lost\"}}";
                    ids += (id > 1 ? "," : "") + std::to_string(id);
                }
                return "{\"kxHotspot\": {\"cpuHotSpot\": {\"log\": {\"logDir\": \"" + run.toolDir()
                    + "\", \"fileSize\": 4096, \"rotate\": 4, \"save\": true}}}, \"snapshot\": {\"rule\": {\"alarm\": ["
                    + rules + "]}, \"snapshotId\": [{\"id\": 1, \"enable\": true, \"rules\": [" + ids
                    + "], \"policy\": {\"repetitions\": 3}}]}}";
            }),
            [](const HostRun& run, const ProcessResult&) {
                expectLogFileWithRuleLine(run);
                expectHotspotFile(run);
            } },

        // Every flag set to garbage, in env.ini and in the environment.
        { "EveryFlagGarbage",
            [](HostRun& run) {
                std::string ini = "[ExecutionControl]\n";
                const auto& values = garbageValues();
                // flags_ ends at an entry with a null name. Flag i gets values[i % 22] in env.ini
                // and values[(i + 1) % 22] in the environment, so the two sources differ; flag 0
                // gets "" in the file and " " in the environment.
                for (size_t i = 0; kxctrl::Flag::flags_[i].name != nullptr; ++i) {
                    const std::string name = kxctrl::Flag::flags_[i].name;
                    const std::string& value = values[i % values.size()];
                    ini += name + " = " + value + "\n";
                    run.env[name] = values[(i + 1) % values.size()];
                }
                kxtest::writeFile(run.etc.file("env.ini"), ini);
            },
            [](const HostRun& run, const ProcessResult&) { expectLogFileWithRuleLine(run); } },
        { "EveryFlagGarbageInEnvIniOnly",
            [](HostRun& run) {
                std::string ini = "[ExecutionControl]\n";
                for (size_t i = 0; kxctrl::Flag::flags_[i].name != nullptr; ++i) {
                    // The offset of 5 gives each flag other garbage than the previous case, and
                    // binary garbage after the section follows the last flag line.
                    ini += std::string(kxctrl::Flag::flags_[i].name) + " = "
                        + garbageValues()[(i + 5) % garbageValues().size()] + "\n";
                }
                kxtest::writeFile(run.etc.file("env.ini"), ini + binaryGarbage(1 << 14, 3));
            },
            noCheck },

        // The logging variables.
        { "QvlogLevelTenThousandCharacters",
            [](HostRun& run) {
                std::string levels;
                // Runs until at least 10000 characters; when i is a multiple of 3 the entry is
                // "nonsense;", otherwise "verbose,", so logger0 gets nonsense and logger1 verbose.
                for (int i = 0; levels.size() < 10000; ++i) {
                    levels += "logger" + std::to_string(i) + "=" + (i % 3 ? "verbose," : "nonsense;");
                }
                run.env["QVLOG_LEVEL"] = levels;
            },
            [](const HostRun& run, const ProcessResult&) { expectLogFileWithRuleLine(run); } },
        { "QvlogLevelPunctuation",
            [](HostRun& run) {
                std::string levels;
                while (levels.size() < 10000) {
                    // One punctuation chunk repeated until at least 10000 characters.
                    levels += "=,;:=%s%n\x01 ,,==";
                }
                run.env["QVLOG_LEVEL"] = levels;
            },
            noCheck },
        { "QvlogPatternLongAndOdd",
            [](HostRun& run) {
                // Huge width specifiers and unknown flag characters, repeated to 10000 characters,
                // then a dangling % at the end.
                std::string pattern = "%-99999999v%99999999n%Q%Z%{}{:>99999}";
                while (pattern.size() < 10000) {
                    pattern += "%v%n%N%^%$%@%!%#%*%&%+%E%";
                }
                run.env["QVLOG_PATTERN"] = pattern + "%";
            },
            noCheck },
        { "QvlogPatternOnlyPercent", [](HostRun& run) { run.env["QVLOG_PATTERN"] = "%"; }, noCheck },
        { "QvlogMaskGarbage",
            [](HostRun& run) {
                // A mask with more hex digits than 64 bits hold, followed by 5000 letters, plus a
                // 3000-character console setting.
                run.env["QVLOG_MASK"] = "0x1FFFFFFFFFFFFFFFFFFFFFFFF" + std::string(5000, 'z');
                run.env["QVLOG_CONSOLE"] = std::string(3000, 'o');
            },
            noCheck },

        { "ConfigurationPathsGarbage",
            [](HostRun& run) {
                // KORA_ETC_PATH is unusable, and KORA_PATH names a regular file.
                run.env["KORA_ETC_PATH"] = std::string(5000, '/') + std::string(5000, 'e') + "\x01\xff";
                run.env["KORA_PATH"] = run.scratch.file("afile");
                kxtest::writeFile(run.scratch.file("afile"), "not a directory\n");
            },
            [](const HostRun& run, const ProcessResult&) {
                // Logging must then be found under home's qvlog/umd instead of the configured
                // directory.
                EXPECT_NE(filesText(run.home.path() + "/qvlog/umd", "umd.").find(ruleLine), std::string::npos);
            } },

        // No HOME: the password database gives the home directory; with an
        // absolute log_dir nothing may land there.
        { "HomeUnset",
            [](HostRun& run) { run.env.erase("HOME"); },
            [](const HostRun& run, const ProcessResult& result) {
                expectLogFileWithRuleLine(run);
                expectHotspotFile(run);
                std::smatch pid;
                // The host prints its pid first; files of this run are recognised by the pid
                // between dots or underscores in their names.
                ASSERT_TRUE(std::regex_search(result.out, pid, std::regex("pid=(\\d+)")));
                // Without HOME, the real home comes from the password database; nothing of this
                // run may appear in its qvlog directories, since log_dir is absolute.
                const passwd* user = getpwuid(getuid());
                ASSERT_NE(user, nullptr);
                std::string home = user->pw_dir;
                for (const char* sub : { "/qvlog", "/qvlog/umd", "/qvlog/snapshot", "/qvlog/hotspot" }) {
                    for (const auto& name : kxtest::listDir(home + sub)) {
                        EXPECT_EQ(name.find("." + pid[1].str() + "."), std::string::npos) << home + sub + "/" + name;
                        EXPECT_EQ(name.find("_" + pid[1].str() + "_"), std::string::npos) << home + sub + "/" + name;
                    }
                }
            } },

        { "HomeUncreatableWithoutConfiguration",
            [](HostRun& run) {
                // /proc allows no new directories, and without KORA_ETC_PATH the directory under
                // HOME is the one attempted.
                run.env["HOME"] = "/proc/kxdiag-nowhere";
                run.env.erase("KORA_ETC_PATH");
            },
            [](const HostRun&, const ProcessResult& result) {
                // Expects the creation failure for the directory under that HOME, quoted and with
                // a trailing slash.
                EXPECT_NE(result.err.find("[LogService] File logging is disabled due to failure on creating directory "
                                          "\"/proc/kxdiag-nowhere/qvlog/umd/\""),
                    std::string::npos);
            } },

        // No zip on the search path while rule 2 fires.
        { "ZipMissing",
            [](HostRun& run) {
                // PATH names only an empty directory, so no zip program can be found.
                mkdir(run.scratch.file("bin").c_str(), 0755);
                run.env["PATH"] = run.scratch.file("bin");
                // Debug level for the QVS module, needed for the missing-zip message to be
                // written.
                kxtest::writeFile(run.etc.file("log.ini"), logIni(run.logDir(), "", "debug"));
            },
            [](const HostRun& run, const ProcessResult& result) {
                expectLogFileWithRuleLine(run);
                EXPECT_TRUE(zipsIn(run.snapshotDir()).empty());
                // The message may go to standard output or into the umd log files, so both are
                // searched.
                std::string said = result.out + filesText(run.logDir(), "umd.");
                EXPECT_NE(said.find("cannot find zip in system"), std::string::npos) << result.out;
            } },

        // Writes that fail.
        { "ProbeFileIsDevFull", [](HostRun& run) { run.env["BAD_INPUT_KFI_FILE"] = "/dev/full"; }, noCheck },
        { "DiskFull", onSmallDisk,
            [](const HostRun&, const ProcessResult& result) {
                // The host must finish filling even when writes fail.
                EXPECT_NE(result.out.find("step fill ok"), std::string::npos);
                // The hotspot records of the teardown fill the disk first.
                EXPECT_NE(result.out.find(": [ERROR] hotspot records not written: "), std::string::npos);
            } },
        { "DiskFullWritingEachRecordAtOnce",
            [](HostRun& run) {
                // Set before onSmallDisk, because its trial run and the final run both use this
                // environment.
                run.env["HOTSPOT_REAL_TIME_DUMP"] = "1";
                onSmallDisk(run);
            },
            [](const HostRun&, const ProcessResult& result) {
                EXPECT_NE(result.out.find("step fill ok"), std::string::npos);
            } },
        { "PathsLongerThanPathMax",
            [](HostRun& run) {
                // 40 components of 200 characters add over 8000 characters, longer than the
                // 4096-byte PATH_MAX on Linux.
                std::string tooLong = run.scratch.path();
                for (int i = 0; i < 40; ++i) {
                    tooLong += "/" + std::string(200, 'd');
                }
                kxtest::writeFile(run.etc.file("log.ini"), logIni(tooLong + "/umd"));
                kxtest::writeFile(run.etc.file("tools.json"), toolsJson(tooLong + "/hotspot"));
            },
            [](const HostRun&, const ProcessResult& result) {
                // Only the refusal message is required; hotspot output is not checked.
                EXPECT_NE(result.err.find("[LogService] File logging is disabled"), std::string::npos);
            } },
    };
    return table;
}

class BadInputTest : public testing::TestWithParam<Case> {};

// Every case runs the same host; they differ only in what prepare changes and in the final check.
TEST_P(BadInputTest, HostSurvivesAndLibraryKeepsWorking)
{
    const Case& c = GetParam();
    HostRun run;
    run.env = kxtest::baseEnv(run.home.path(), run.etc.path());
    // The default configuration is written before prepare, so a case replaces only the file it
    // means to break.
    kxtest::writeFile(run.etc.file("log.ini"), logIni(run.logDir()));
    kxtest::writeFile(run.etc.file("tools.json"), toolsJson(run.toolDir()));
    c.prepare(run);
    // Comes after prepare, so that setpriv wraps whatever program and arguments the case set, and
    // chownTree also covers the files it made.
    if (run.unprivileged) {
        dropPrivileges(run);
    }
    if (!run.skip.empty()) {
        GTEST_SKIP() << run.skip;
    }

    // A 60-second limit turns a hang into a timedOut failure instead of blocking the suite.
    auto result = kxtest::runProcess(run.program, run.args, run.env, run.work.path(), 60);
    // Only the first 4000 characters of each stream are shown on failure, to keep the message
    // readable.
    SCOPED_TRACE("stdout:\n" + result.out.substr(0, 4000) + "\nstderr:\n" + result.err.substr(0, 4000));
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
    // "fill" is left out, since only the disk-full cases run it; each remaining step must have
    // returned.
    for (const char* step : { "loggers", "ctrl", "snapper", "hotspot", "teardown", "record", "update", "report",
             "settings", "numa", "rule-line" }) {
        EXPECT_NE(result.out.find(std::string("step ") + step + " ok\n"), std::string::npos) << step;
    }
    EXPECT_NE(result.out.find("host ok\n"), std::string::npos);
    // With BAD_INPUT_KFI_FILE set the probe goes to that file, so standard output is not checked
    // for it.
    if (run.env.count("BAD_INPUT_KFI_FILE") == 0) {
        EXPECT_NE(result.out.find(std::string(probeText) + "\n"), std::string::npos);
    }
    // The case's own check runs last, after the common survival checks.
    c.check(run, result);
}

// Each instance is named by its case title, such as
// Matrix/BadInputTest.HostSurvivesAndLibraryKeepsWorking/Baseline.
INSTANTIATE_TEST_SUITE_P(Matrix, BadInputTest, testing::ValuesIn(cases()),
    [](const testing::TestParamInfo<Case>& info) { return info.param.title; });

} // namespace
