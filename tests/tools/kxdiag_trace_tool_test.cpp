// Runs the built kxdiag tool for its trace and summary commands.
#include "test_support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>

namespace {

using kxtest::ProcessResult;
using kxtest::TempDir;

// Runs the tool with the temporary dir as its working directory, so a relative -o file and the
// written inputs share one directory.
class KxdiagTraceToolTest : public ::testing::Test {
protected:
    ProcessResult run(const std::vector<std::string>& args)
    {
        return kxtest::runProcess(KXDIAG_TOOL, args, kxtest::baseEnv(home.path()), dir.path());
    }

    // Writes a hotspot input file into the working directory and returns its full path.
    std::string hotspotFile(const std::string& name, const std::string& content)
    {
        const std::string path = dir.file(name);
        kxtest::writeFile(path, content);
        return path;
    }

    TempDir home;
    TempDir dir;
};

// failIfExtra makes trailing text after the JSON document a parse failure. The EXPECT lets the
// test go on with whatever did parse.
Json::Value parseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    Json::Value root;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    return root;
}

// Counts only complete ("X") events.
int completeEvents(const Json::Value& root)
{
    int count = 0;
    for (const Json::Value& event : root["traceEvents"]) {
        count += event["ph"].asString() == "X" ? 1 : 0;
    }
    return count;
}

TEST_F(KxdiagTraceToolTest, TraceWritesOneJsonOfAllFilesAndReportsMalformedLines)
{
    // The inner record is written before the outer one that encloses it.
    const std::string first = hotspotFile("CpuHotSpot.100.1765269685.log",
        "[KX_PROFILE] P-100 T-1 inner 1765269685000000100 1765269685000000200\n"
        "[KX_PROFILE] P-100 T-1 outer 1765269685000000000 1765269685000001000\n");
    const std::string second = hotspotFile("CpuHotSpot.100.1765269685_1.log",
        "[KX_PROFILE] P-100 T-1 next 1765269685000002000 1765269685000003000\n"
        "garbage that is not a record\n"
        "[KX_PROFILE] P-100 T-1 broken 9 1\n"
        "[KX_PROFILE] P-100 T-1 cut 1765269685000004000");
    const std::string other = hotspotFile("CpuHotSpot.200.1765269686.log",
        "[KX_PROFILE] P-200 T-7 other 1765269686000000000 1765269686000000500 MEM_TRACE: 1 2 3 4 5 0x6\n");

    const ProcessResult result = run({ "trace", first, second, other, "-o", "out.json" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // Only the file with malformed lines is reported, with one line on standard error, while the
    // exit code stays 0.
    EXPECT_EQ(result.err, second + ": 2 malformed lines, first at line 3 (end before start)\n");
    const std::string text = kxtest::readFile(dir.file("out.json"));
    const Json::Value root = parseJson(text);
    // inner, outer, next and other.
    EXPECT_EQ(completeEvents(root), 4);
    // The earliest scope a microsecond after the base, not at ts 0.
    EXPECT_NE(text.find("\"name\":\"outer\",\"cat\":\"kx_profile\",\"ph\":\"X\",\"pid\":100,\"tid\":1,"
                        "\"ts\":1.000,\"dur\":1.000}"),
        std::string::npos)
        << text;
    // The base is the earliest start, 1765269685000000000, minus 1000 ns, giving
    // 1765269684999999000. Outer then lands at ts 1.000 µs with a dur of 1000 ns = 1.000 µs.
    // Reading the base as a string keeps all 19 digits exact.
    EXPECT_EQ(root["otherData"]["timeBaseNs"].asString(), "1765269684999999000");

    // Without -o the JSON goes to standard output. "--" ends the options, so the next word is
    // still read as a file.
    const ProcessResult toStdout = run({ "trace", "--", first });
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_EQ(toStdout.err, "");
    EXPECT_EQ(completeEvents(parseJson(toStdout.out)), 2);
}

TEST_F(KxdiagTraceToolTest, SummaryPrintsTheTableOfAllFiles)
{
    std::string first;
    std::string second;
    // Record d lasts d × 1000 ns = d µs. d % 3 spreads the records over threads 0, 1 and 2, and
    // records 1–50 and 51–100 go to two files.
    for (int d = 1; d <= 100; ++d) {
        const std::string line = "[KX_PROFILE] P-1 T-" + std::to_string(d % 3) + " step 1000 "
            + std::to_string(1000 + d * 1000) + "\n";
        (d <= 50 ? first : second) += line;
    }
    const ProcessResult result = run({ "summary", hotspotFile("a.log", first), hotspotFile("b.log", second) });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // total = 1 + … + 100 = 5050 µs, mean 50.5. Nearest rank over 100 values puts p50 at rank 50
    // (50 µs) and p99 at rank 99 (99 µs). max is 100.
    EXPECT_EQ(result.out,
        "100 records, 1 scope, 1 process, 3 threads\n"
        "durations in microseconds; p50 and p99 by nearest rank; sorted by total\n"
        "count     total    mean     p50     p99      max  scope\n"
        "  100  5050.000  50.500  50.000  99.000  100.000  step\n");
}

TEST_F(KxdiagTraceToolTest, HelpAndArgumentErrors)
{
    // Both commands take the same help and argument checks.
    for (const std::string command : { "trace", "summary" }) {
        const ProcessResult help = run({ command, "--help" });
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out.rfind("usage: kxdiag " + command + " FILE...", 0), 0u) << help.out;

        const ProcessResult none = run({ command });
        EXPECT_EQ(none.exitCode, 2);
        EXPECT_EQ(none.err, "kxdiag " + command + ": no input files (try 'kxdiag " + command + " --help')\n");

        const ProcessResult unknown = run({ command, "--bogus", "x.log" });
        EXPECT_EQ(unknown.exitCode, 2);
        EXPECT_EQ(unknown.err, "kxdiag " + command + ": unknown option '--bogus' (try 'kxdiag " + command + " --help')\n");

        // A lone "-" is an option (standard input is not read) unless it follows "--".
        const ProcessResult dash = run({ command, "x.log", "-" });
        EXPECT_EQ(dash.exitCode, 2);
        EXPECT_EQ(dash.err, "kxdiag " + command + ": unknown option '-' (try 'kxdiag " + command + " --help')\n");
        // After "--", "-" is a plain file name, so the failure moves from argument parsing (exit
        // 2) to reading (exit 1).
        const ProcessResult dashFile = run({ command, "--", "-" });
        EXPECT_EQ(dashFile.exitCode, 1);
        EXPECT_EQ(dashFile.err, "kxdiag " + command + ": cannot read '-': No such file or directory\n");
    }
    // -o as the last argument has no file name after it.
    const ProcessResult noName = run({ "trace", "x.log", "-o" });
    EXPECT_EQ(noName.exitCode, 2);
    EXPECT_EQ(noName.err, "kxdiag trace: option '-o' needs a file name (try 'kxdiag trace --help')\n");
    // A second output, either as --output= or as a second -o even with no name after it, is
    // reported as more than one output file.
    for (const std::vector<std::string>& twice :
        { std::vector<std::string>{ "trace", "x.log", "-o", "a.json", "--output=b.json" },
            std::vector<std::string>{ "trace", "x.log", "-o", "a.json", "-o" } }) {
        const ProcessResult result = run(twice);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.err, "kxdiag trace: more than one output file (try 'kxdiag trace --help')\n");
    }
}

TEST_F(KxdiagTraceToolTest, UnreadableInputsAndOutputsFailWithOneLine)
{
    const std::string good = hotspotFile("good.log", "[KX_PROFILE] P-1 T-1 a 1 2\n");
    for (const std::string command : { "trace", "summary" }) {
        const ProcessResult missing = run({ command, good, "missing.log" });
        EXPECT_EQ(missing.exitCode, 1);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err, "kxdiag " + command + ": cannot read 'missing.log': No such file or directory\n");

        // Naming a directory fails with the system's "Is a directory" message.
        const ProcessResult directory = run({ command, dir.path() });
        EXPECT_EQ(directory.exitCode, 1);
        EXPECT_EQ(directory.err, "kxdiag " + command + ": cannot read '" + dir.path() + "': Is a directory\n");
    }
    // A missing output directory is a write failure with exit code 1.
    const ProcessResult noOutput = run({ "trace", good, "--output=no/such/dir/out.json" });
    EXPECT_EQ(noOutput.exitCode, 1);
    EXPECT_EQ(noOutput.err, "kxdiag trace: cannot write 'no/such/dir/out.json': No such file or directory\n");

    // An unreadable input fails before the output file is created, so the directory still holds
    // only good.log.
    const ProcessResult notWritten = run({ "trace", good, "missing.log", "-o", "never.json" });
    EXPECT_EQ(notWritten.exitCode, 1);
    EXPECT_EQ(kxtest::listDir(dir.path()), std::vector<std::string> { "good.log" });
}

} // namespace
