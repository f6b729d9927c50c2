// Runs the built `kxdiag check` on real configuration directories.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using kxtest::ProcessResult;
using kxtest::TempDir;
using kxtest::writeFile;

// Every key is valid; the clean test expects file_size 2000 to show as 2000 KiB, rotate 3 as 3
// files kept, and $HOME/logs to expand under the fixture's home.
const char* const cleanLogIni = "[global]\nlog_dir = $HOME/logs\nfile_size = 2000\nrotate = 3\n[module]\ndefault = info\n";
// Holds only the two keys that, per the broken-case notes, are read from env.ini; the trap handler
// is written in hex.
const char* const cleanEnvIni = "[ExecutionControl]\nKORA_MPS_MODE = 1\nKORA_TRAP_HANDLER = 0x2\n";
// Covers every section the tool checks, including a comment line. Snapshot item 1 lists rule 2,
// which the alarm list defines, so the clean run reports 0 skipped and 0 defaulted.
const char* const cleanToolsJson = R"({
  // comments are allowed
  "kxTrace": { "log": { "logDir": "$HOME/trace", "fileSize": 100, "rotate": 2, "save": true } },
  "kxProfile": { "log": { "logDir": "$HOME/profile", "fileSize": 100, "rotate": 2, "save": false } },
  "trapDump": { "log": { "logDir": "$HOME/trap", "fileSize": 10, "rotate": 1, "save": true }, "mode": 1, "cache": 4096,
                "whitelistKernels": [ { "kernelName": "kA", "index": 3 } ] },
  "kernelImageDump": { "log": { "logDir": "$HOME/img", "fileSize": 10, "rotate": 1, "save": false }, "enable": true,
                       "whitelistKernels": [ { "kernelName": "kB" } ] },
  "hangDump": { "log": { "logDir": "$HOME/hang", "fileSize": 10, "rotate": 1, "save": true } },
  "diagnose": { "log": { "logDir": "$HOME/diag", "fileSize": 10, "rotate": 1, "save": true } },
  "kxHotspot": {
    "cpuHotSpot": { "log": { "logDir": "$HOME/hs", "fileSize": 10, "rotate": 1, "save": true } },
    "memoryTracing": { "log": { "logDir": "$HOME/hs", "fileSize": 10, "rotate": 1, "save": true } },
    "ringbufferTrace": { "log": { "logDir": "$HOME/hs", "fileSize": 10, "rotate": 1, "save": true } },
    "umdHotSpot": { "log": { "logDir": "$HOME/hs", "fileSize": 10, "rotate": 1, "save": true }, "enable": true, "period": 2 },
    "gpuHotspot": { "log": { "logDir": "$HOME/hs", "fileSize": 10, "rotate": 1, "save": true }, "enable": true,
                    "metrics": [ { "name": "cycles", "filters": [ "a" ], "cdf": { "enable": true, "bins": 8 } } ] }
  },
  "cycleTrace": { "kernels": [ { "kernelName": "kC", "repeat": 4 } ] },
  "crashSnapshot": { "enable": true, "data": { "kxLog": true, "kxTracer": true } },
  "deviceImageMalloc": { "kernels": [ { "kernelName": "kD" } ] },
  "snapshot": {
    "snapshotId": [ { "id": 1, "name": "first", "type": "alarm", "enable": true, "rules": [ 2 ],
                      "policy": { "offset": 0, "duration": 60, "repetitions": 3 } } ],
    "rule": { "alarm": [ { "id": 2, "name": "keyword", "duration": 5, "data": { "kxLog": true },
                           "condition": { "kora_module": "QVS", "log_level": "error", "log_keywords": "boom" } } ] }
  }
})";

// Each test gets a fresh root that serves as the tool's HOME and working directory, with an etc
// subdirectory for the configuration files.
class CheckTest : public ::testing::Test {
protected:
    // root is built with the fixture, so its directory already exists when etc is created inside
    // it.
    void SetUp() override
    {
        ::mkdir(etcDir().c_str(), 0755);
    }

    std::string etcDir() const { return root.file("etc"); }
    std::string home() const { return root.path(); }

    void writeEtc(const std::string& name, const std::string& content) const
    {
        writeFile(etcDir() + "/" + name, content);
    }

    // The arguments follow "check". extraEnv entries overwrite those from baseEnv, so a test can
    // add KORA_ETC_PATH or KORA_PATH or replace a base variable.
    ProcessResult check(const std::vector<std::string>& args,
        const std::map<std::string, std::string>& extraEnv = {}) const
    {
        auto env = kxtest::baseEnv(home());
        for (const auto& entry : extraEnv) {
            env[entry.first] = entry.second;
        }
        std::vector<std::string> all{ "check" };
        all.insert(all.end(), args.begin(), args.end());
        return kxtest::runProcess(KXDIAG_TOOL, all, env, root.path());
    }

    // Names the fixture's etc explicitly, so no KORA_* variable plays a part.
    ProcessResult checkEtc() const { return check({ "--etc", etcDir() }); }

    TempDir root;
};

// Notes the tool prints about one file of the given kind.
struct BrokenCase {
    // Text for SCOPED_TRACE, so a failure names the case.
    const char* label;
    // File name inside the case's etc directory.
    const char* file;
    const char* content;
    // Must appear somewhere in stdout; other output is not compared.
    const char* note;
    // Expected exit status. Rows such as "missing keys" expect 0, showing that some notes do not
    // fail the check.
    int exitCode;
};

// Several notes are prefixes that stop before a path or a parser message the test cannot predict:
// "log_dir is a file", "truncated json", "int out of range". "log_dir is a file" points log_dir at
// the configuration file itself, so creating the directory must fail. The "no section" note starts
// at "/etc/log.ini" because the printed path ends there.
const BrokenCase brokenCases[] = {
    { "bad file_size", "log.ini", "[global]\nlog_dir = $HOME/l\nfile_size = abc\nrotate = 5\n[module]\ndefault = err\n",
        "log.ini: global.file_size: \"abc\" is not a whole number from 1 to 2097151; \"1000\" used\n", 1 },
    { "bad rotate", "log.ini", "[global]\nlog_dir = $HOME/l\nfile_size = 10\nrotate = -3\n[module]\ndefault = err\n",
        "log.ini: global.rotate: \"-3\" is not a whole number from 0 to 200000; \"5\" used\n", 1 },
    { "missing keys", "log.ini", "[global]\nlog_dir = $HOME/l\n",
        "log.ini: global.file_size: missing; \"1000\" used\n", 0 },
    { "missing module section", "log.ini", "[global]\nlog_dir = $HOME/l\nfile_size = 10\nrotate = 1\n",
        "log.ini: module: missing; default = \"err\" used\n", 0 },
    { "unknown level", "log.ini", "[global]\nlog_dir = $HOME/l\nfile_size = 10\nrotate = 1\n[module]\nQVS = INFO\n",
        "log.ini: module.QVS: \"INFO\" is not a level name; level off used\n", 1 },
    { "log_dir is a file", "log.ini", "[global]\nlog_dir = $HOME/etc/log.ini\nfile_size = 10\nrotate = 1\n",
        "log.ini: global.log_dir: cannot create directory \"", 1 },
    { "no section", "log.ini", "file_size = 10\n", "/etc/log.ini has no section; built-in defaults used\n", 0 },
    { "no ExecutionControl section", "env.ini", "; nothing here\n",
        "env.ini: [ExecutionControl]: missing; the flags keep their environment values or defaults\n", 0 },
    { "garbage int", "env.ini", "[ExecutionControl]\nKORA_TRAP_HANDLER = lots\n",
        "env.ini: ExecutionControl.KORA_TRAP_HANDLER: \"lots\" is not a number; 0 used\n", 1 },
    { "int with trailing text", "env.ini", "[ExecutionControl]\nKORA_MPS_MODE = 1x\n",
        "env.ini: ExecutionControl.KORA_MPS_MODE: \"1x\" has text after the number; 1 used\n", 1 },
    { "int out of range", "env.ini", "[ExecutionControl]\nKORA_MPS_MODE = 99999999999\n",
        "env.ini: ExecutionControl.KORA_MPS_MODE: \"99999999999\" is out of range;", 1 },
    { "flag not read from the file", "env.ini", "[ExecutionControl]\nKORA_LAUNCH_MODE = 2\n",
        "env.ini: ExecutionControl.KORA_LAUNCH_MODE: only KORA_MPS_MODE and KORA_TRAP_HANDLER are read from env.ini; "
        "ignored\n",
        1 },
    { "other section", "env.ini", "[executioncontrol]\nKORA_MPS_MODE = 1\n",
        "env.ini: [executioncontrol]: only section ExecutionControl is read; ignored\n", 1 },
    { "truncated json", "tools.json", "{ \"kxTrace\": { \"log\": ", "tools.json: file: not valid JSON: ", 1 },
    { "document not an object", "tools.json", "[ 1, 2 ]",
        "tools.json: document: an array is not an object; defaults used\n", 1 },
    { "wrong-typed section", "tools.json", "{ \"kxProfile\": [] }",
        "tools.json: kxProfile: an array is not an object; defaults used\n", 1 },
    { "half a log object", "tools.json",
        "{ \"kxTrace\": { \"log\": { \"logDir\": \"/tmp\", \"fileSize\": 1, \"rotate\": 1 } } }",
        "tools.json: kxTrace.log.save: missing; the whole log object is skipped, defaults used\n", 1 },
    { "unconvertible log value", "tools.json",
        "{ \"kxTrace\": { \"log\": { \"logDir\": \"/tmp\", \"fileSize\": \"big\", \"rotate\": 1, \"save\": true } } }",
        "tools.json: kxTrace.log.fileSize: \"big\" is not an integer; the whole log object is skipped, defaults used\n",
        1 },
    { "wrong-typed metric cdf", "tools.json",
        "{ \"kxHotspot\": { \"gpuHotspot\": { \"metrics\": [ { \"name\": \"m\", \"cdf\": 3 } ] } } }",
        "tools.json: kxHotspot.gpuHotspot.metrics[0].cdf: 3 is not an object; cdf settings skipped\n", 1 },
    { "kernel without a name", "tools.json", "{ \"cycleTrace\": { \"kernels\": [ { \"repeat\": 2 } ] } }",
        "tools.json: cycleTrace.kernels[0].kernelName: missing; element skipped\n", 1 },
    { "wrong-typed rule", "tools.json",
        "{ \"snapshot\": { \"snapshotId\": [], \"rule\": { \"alarm\": [ 5 ] } } }",
        "tools.json: snapshot.rule.alarm[0]: 5 is not an object; rule skipped\n", 1 },
    { "rule id as text", "tools.json",
        "{ \"snapshot\": { \"snapshotId\": [], \"rule\": { \"event\": [ { \"id\": \"3\", \"name\": \"r\" } ] } } }",
        "tools.json: snapshot.rule.event[0].id: \"3\" is not an integer; rule skipped\n", 1 },
    { "bad rule duration", "tools.json",
        "{ \"snapshot\": { \"snapshotId\": [], \"rule\": { \"alarm\": [ { \"id\": 3, \"name\": \"r\", \"duration\": "
        "\"10\" } ] } } }",
        "tools.json: snapshot.rule.alarm[0].duration: \"10\" is not an integer; rule skipped\n", 1 },
    { "rule data flag not a bool", "tools.json",
        "{ \"snapshot\": { \"snapshotId\": [], \"rule\": { \"alarm\": [ { \"id\": 3, \"name\": \"r\", \"data\": { "
        "\"kxLog\": 1 } } ] } } }",
        "tools.json: snapshot.rule.alarm[0].data.kxLog: 1 is not a bool; rule skipped\n", 1 },
    { "rule level not a level name", "tools.json",
        "{ \"snapshot\": { \"snapshotId\": [], \"rule\": { \"alarm\": [ { \"id\": 2, \"name\": \"r\", \"condition\": { "
        "\"kora_module\": \"QVS\", \"log_level\": \"LOUD\", \"log_keywords\": \"x\" } } ] } } }",
        "tools.json: snapshot.rule.alarm[0].condition.log_level: \"LOUD\" is not a level name; the rule's log filter "
        "is never installed\n",
        1 },
    { "duplicate rule id", "tools.json",
        "{ \"snapshot\": { \"snapshotId\": [], \"rule\": { \"alarm\": [ { \"id\": 2, \"name\": \"a\" } ], \"event\": [ "
        "{ \"id\": 2, \"name\": \"b\" } ] } } }",
        "tools.json: snapshot.rule.event[0].id: rule 2 is already defined; rule skipped\n", 1 },
    { "item without rules", "tools.json",
        "{ \"snapshot\": { \"snapshotId\": [ { \"id\": 1 } ], \"rule\": { \"alarm\": [] } } }",
        "tools.json: snapshot.snapshotId[0].rules: missing; snapshot item skipped\n", 1 },
    { "item naming an unknown rule", "tools.json",
        "{ \"snapshot\": { \"snapshotId\": [ { \"id\": 1, \"enable\": true, \"rules\": [ 9 ] } ], \"rule\": { "
        "\"alarm\": [] } } }",
        "tools.json: snapshot.snapshotId: item 1 lists rule 9, which no rule defines; that rule never fires\n", 1 },
    { "bad item type and policy", "tools.json",
        "{ \"snapshot\": { \"snapshotId\": [ { \"id\": 1, \"type\": \"Alarm\", \"rules\": [], \"policy\": { "
        "\"offset\": \"5\" } } ], \"rule\": { \"alarm\": [] } } }",
        "tools.json: snapshot.snapshotId[0].policy.offset: \"5\" is not an integer; 0 used: no limit\n", 1 },
    { "crash snapshot enable not a bool", "tools.json", "{ \"crashSnapshot\": { \"enable\": \"yes\" } }",
        "tools.json: crashSnapshot.enable: \"yes\" is not a bool; crash snapshot off\n", 1 },
    { "crash snapshot data flag not a bool", "tools.json",
        "{ \"crashSnapshot\": { \"enable\": true, \"data\": { \"kxLog\": 1 } } }",
        "tools.json: crashSnapshot.data.kxLog: 1 is not a bool; crash snapshot off\n", 1 },
    { "crash snapshot without data", "tools.json", "{ \"crashSnapshot\": { \"enable\": true } }",
        "tools.json: crashSnapshot.data: missing; nothing archived: the fatal-signal line and stack only\n", 0 },
    { "rule section without lists", "tools.json", "{ \"snapshot\": { \"snapshotId\": [], \"rule\": {} } }",
        "tools.json: snapshot.rule: has neither alarm nor event; no rules and no snapshot items\n", 1 },
};

TEST_F(CheckTest, BrokenConfigurationsGiveOneNoteEach)
{
    // Each case runs in its own TempDir with its own HOME and etc, so a file from one case never
    // reaches the next; the fixture's root goes unused.
    for (const BrokenCase& broken : brokenCases) {
        SCOPED_TRACE(broken.label);
        TempDir dir;
        const std::string etc = dir.file("etc");
        ::mkdir(etc.c_str(), 0755);
        writeFile(etc + "/" + broken.file, broken.content);
        auto env = kxtest::baseEnv(dir.path());
        // The directory is both HOME and the working directory, and only the case's one file
        // exists in etc.
        const ProcessResult result = kxtest::runProcess(KXDIAG_TOOL, { "check", "--etc", etc }, env, dir.path());
        // Prints both streams on a mismatch, so the tool's notes show with the wrong status.
        EXPECT_EQ(result.exitCode, broken.exitCode) << result.out << result.err;
        EXPECT_NE(result.out.find(broken.note), std::string::npos) << result.out;
    }
}

TEST_F(CheckTest, CleanConfigurationShowsWhatIsUsedAndExitsZero)
{
    writeEtc("log.ini", cleanLogIni);
    writeEtc("env.ini", cleanEnvIni);
    writeEtc("tools.json", cleanToolsJson);
    const ProcessResult result = checkEtc();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // Loading env.ini logs a change report at info, which must not precede the output.
    EXPECT_EQ(result.out.rfind("Configuration files", 0), 0u) << result.out.substr(0, 300);
    // The file table indents two spaces and pads the name to a column before the full path.
    EXPECT_NE(result.out.find("  log.ini     " + etcDir() + "/log.ini\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("log_dir:        $HOME/logs\n"), std::string::npos) << result.out;
    // The configured log_dir shows as written above and expanded here, with $HOME replaced by
    // home() and a trailing slash added.
    EXPECT_NE(result.out.find("log directory:  " + home() + "/logs/\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("file_size:      2000 KiB"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("rotate:         3 files kept"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("QVS=info"), std::string::npos) << result.out;
    // The library's own displays.
    EXPECT_NE(result.out.find("Trace config:\n\tlog config:\t\n\t\tsave:\t1\n\t\tdir:\t$HOME/trace\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\t\tname-repate:kC,4\n"), std::string::npos) << result.out;
    // kxLog and kxTracer set to true in crashSnapshot.data appear as enableLog 1 and enableTracer
    // 1; flags the JSON leaves out show 0.
    EXPECT_NE(result.out.find("== Crash snapshot ==\nenable:\t1\ndata info:\n\tenableLog:\t1\n\tenableHotSpot:\t0\n"
                              "\tenableProfiler:\t0\n\tenableTracer:\t1\n\tenableTrap:0\n"),
        std::string::npos)
        << result.out;
    // Rule 2 and snapshot item 1 come from the snapshot section of the clean tools.json.
    EXPECT_NE(result.out.find("===============Rules==============\nID:2\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\t\tlog msg:\tboom\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("===============SnapShot==============\nID:1\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n0 skipped, 0 defaulted\n"), std::string::npos) << result.out;
    // log.ini was read while the library loaded: its directory exists.
    struct stat st;
    // Checks a side effect: the $HOME/logs from log.ini exists after the run.
    EXPECT_EQ(::stat((home() + "/logs").c_str(), &st), 0);
}

TEST_F(CheckTest, MissingFilesAreDefaultsNotFaults)
{
    const ProcessResult result = checkEtc();
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("  env.ini     not found\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("log.ini: file: not found"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("tools.json: file: not found"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("===============No Rules=============="), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("== Crash snapshot ==\nenable:\t0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("log directory:  " + home() + "/qvlog/umd/\n"), std::string::npos) << result.out;
}

TEST_F(CheckTest, TheEnvironmentOutranksEnvIni)
{
    writeEtc("env.ini", cleanEnvIni);
    // The etc directory is found through KORA_ETC_PATH rather than --etc, and KORA_MPS_MODE=0 in
    // the environment conflicts with the 1 in env.ini.
    const ProcessResult result = check({}, { { "KORA_ETC_PATH", etcDir() }, { "KORA_MPS_MODE", "0" } });
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(
                  "env.ini: ExecutionControl.KORA_MPS_MODE: the environment sets KORA_MPS_MODE; the environment's value used\n"),
        std::string::npos)
        << result.out;
}

// Three runs show the lookup order: --etc over KORA_ETC_PATH, KORA_ETC_PATH over KORA_PATH, and
// KORA_PATH/etc when KORA_ETC_PATH holds no file.
TEST_F(CheckTest, FilesAreFoundWhereTheLibraryLooks)
{
    writeEtc("log.ini", "[global]\nlog_dir = $HOME/from-etc\n");
    TempDir other;
    const std::string otherEtc = other.file("etc");
    ::mkdir(otherEtc.c_str(), 0755);
    writeFile(otherEtc + "/log.ini", "[global]\nlog_dir = $HOME/from-kora-path\n");
    TempDir empty;

    // --etc wins over KORA_ETC_PATH already set.
    ProcessResult result = check({ "--etc", etcDir() }, { { "KORA_ETC_PATH", empty.path() } });
    EXPECT_NE(result.out.find("  log.ini     " + etcDir() + "/log.ini\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("log_dir:        $HOME/from-etc\n"), std::string::npos) << result.out;

    // Both KORA_ETC_PATH and KORA_PATH/etc hold a log.ini; from-etc shows KORA_ETC_PATH wins.
    result = check({}, { { "KORA_ETC_PATH", etcDir() }, { "KORA_PATH", other.path() } });
    EXPECT_NE(result.out.find("log_dir:        $HOME/from-etc\n"), std::string::npos) << result.out;

    // Nothing in KORA_ETC_PATH: KORA_PATH/etc, whether the file is there or not.
    result = check({}, { { "KORA_ETC_PATH", empty.path() }, { "KORA_PATH", other.path() } });
    EXPECT_NE(result.out.find("  log.ini     " + otherEtc + "/log.ini\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("log_dir:        $HOME/from-kora-path\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  env.ini     " + otherEtc + "/env.ini (missing)\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("env.ini: file: " + otherEtc + "/env.ini does not exist;"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

// Directories stand where env.ini and tools.json should be, so neither can be read as a file and
// the run exits 1; log.ini is simply absent.
TEST_F(CheckTest, UnreadableFilesAreSkipped)
{
    ::mkdir((etcDir() + "/env.ini").c_str(), 0755);
    ::mkdir((etcDir() + "/tools.json").c_str(), 0755);
    const ProcessResult result = checkEtc();
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("env.ini: file: " + etcDir() + "/env.ini is a directory;"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("tools.json: file: " + etcDir() + "/tools.json is a directory; built-in defaults used\n"),
        std::string::npos)
        << result.out;
}

TEST_F(CheckTest, UsageErrorsAreOneLineAndExitTwo)
{
    // --help is no error: exit 0 with the usage line at the very start of stdout.
    ProcessResult result = check({ "--help" });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("usage: kxdiag check [--etc DIR]\n", 0), 0u) << result.out;

    // The unknown option, --etc without a value, a directory that does not exist, a stray operand,
    // "--" and an empty --etc= value are all usage errors.
    const std::vector<std::vector<std::string>> wrong = {
        { "--bogus" }, { "--etc" }, { "--etc", root.file("nowhere") }, { "extra" }, { "--" }, { "--etc=" } };
    for (const auto& args : wrong) {
        result = check(args);
        // args[0] names the case in the failure message, so both --etc cases show as "--etc".
        EXPECT_EQ(result.exitCode, 2) << args[0];
        EXPECT_TRUE(result.out.empty()) << result.out;
        // splitLines adds no element for a trailing newline, so a size of 1 means exactly one line
        // of error text.
        EXPECT_EQ(kxtest::splitLines(result.err).size(), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("kxdiag check: ", 0), 0u) << result.err;
    }
}

} // namespace
