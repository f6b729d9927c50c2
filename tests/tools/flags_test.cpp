// kxdiag flags, run as a process: every flag with its value, default and source.
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
    std::string type, value, defaultValue, source;
};

// Reads each line as five whitespace-separated words and keys the row by the first. A line with
// fewer words is dropped, and a repeated name overwrites the earlier row. The header also has five
// words, which is why the first test counts it as a row.
std::map<std::string, Row> parseTable(const std::string& out)
{
    std::map<std::string, Row> rows;
    for (const std::string& line : kxtest::splitLines(out)) {
        std::istringstream in(line);
        std::string name;
        Row row;
        if (in >> name >> row.type >> row.value >> row.defaultValue >> row.source) {
            rows[name] = row;
        }
    }
    return rows;
}

class FlagsCommand : public ::testing::Test {
protected:
    kxtest::ProcessResult run(const std::map<std::string, std::string>& extra, const std::vector<std::string>& args)
    {
        // Starts from the base environment for the temporary home, then adds each test's own
        // variables.
        auto env = kxtest::baseEnv(home.path());
        env.insert(extra.begin(), extra.end());
        // The tool runs with the temporary home as its working directory.
        return kxtest::runProcess(KXDIAG_TOOL, args, env, home.path());
    }

    kxtest::TempDir home;
    // Holds env.ini or log.ini, handed to the tool through --etc or KORA_ETC_PATH.
    kxtest::TempDir etc;
};

TEST_F(FlagsCommand, ListsEveryFlagWithWhereItsValueCameFrom)
{
    // KORA_MPS_MODE is 5 here but 1 in the environment; the expected row shows the environment
    // wins. KORA_TRAP_HANDLER is set only here, so its source is env.ini.
    kxtest::writeFile(etc.file("env.ini"), "[ExecutionControl]\nKORA_TRAP_HANDLER=3\nKORA_MPS_MODE=5\n");
    auto result = run({ { "KORA_MPS_MODE", "1" }, { "KORA_LAUNCH_BLOCKING", "2" }, { "FEATURE_MASK_PROFILE", "0x2" } },
        { "flags", "--etc", etc.path() });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto rows = parseTable(result.out);
    EXPECT_EQ(rows.size(), 146u) << "header and 145 flags";

    struct Expected {
        const char* name;
        const char* type;
        const char* value;
        const char* defaultValue;
        const char* source;
    };
    // Covers each source the table reports: environment, env.ini, derived, relayed, default, and
    // "-" for a flag with no value at all.
    const Expected expected[] = {
        { "KORA_MPS_MODE", "int32", "1", "0", "environment" },
        { "KORA_TRAP_HANDLER", "int32", "3", "1", "env.ini" },
        { "INSERT_LAUNCH_DELAY", "bool", "true", "false", "derived" },
        { "KORA_UMD_TRACE", "uint64", "2", "18446744073709551615", "derived" },
        { "HOTSPOT_API_LEVEL0", "bool", "false", "false", "relayed" },
        { "HOTSPOT_API_LEVEL1", "bool", "true", "false", "relayed" },
        { "KORA_MODULE_LOADING", "string", "LAZY", "LAZY", "default" },
        { "KORA_RING_BUFFER_SIZE", "int32", "1024", "1024", "default" },
        { "TEST_STG", "string", "-", "-", "-" },
    };
    for (const Expected& row : expected) {
        // Stops here for a missing flag, because the rows[] lookup below would otherwise insert an
        // empty Row and report four misleading mismatches.
        ASSERT_TRUE(rows.count(row.name)) << row.name;
        const Row& got = rows[row.name];
        EXPECT_EQ(got.type, row.type) << row.name;
        EXPECT_EQ(got.value, row.value) << row.name;
        EXPECT_EQ(got.defaultValue, row.defaultValue) << row.name;
        EXPECT_EQ(got.source, row.source) << row.name;
    }
}

TEST_F(FlagsCommand, KoraEtcPathIsUsedWithoutEtcOption)
{
    kxtest::writeFile(etc.file("env.ini"), "[ExecutionControl]\nKORA_TRAP_HANDLER=7\n");
    // The library's change report is logged at info: it must not land in the table.
    kxtest::writeFile(etc.file("log.ini"), "[module]\ndefault = info\n");
    // No --etc option is given, so only KORA_ETC_PATH can point the tool at env.ini.
    auto result = run({ { "KORA_ETC_PATH", etc.path() } }, { "flags" });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // rfind at position 0 checks that the output starts with the header, so no log line was
    // printed before the table.
    EXPECT_EQ(result.out.rfind("FLAG ", 0), 0u) << result.out.substr(0, 300);
    auto rows = parseTable(result.out);
    EXPECT_EQ(rows["KORA_TRAP_HANDLER"].value, "7");
    EXPECT_EQ(rows["KORA_TRAP_HANDLER"].source, "env.ini");
}

TEST_F(FlagsCommand, HelpAndBadArguments)
{
    auto help = run({}, { "flags", "--help" });
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: kxdiag flags"), std::string::npos);

    // Covers an unknown option, --etc with no directory, a bare "--" and a stray word.
    for (const std::vector<std::string>& args : { std::vector<std::string>{ "flags", "--bogus" },
             std::vector<std::string>{ "flags", "--etc" }, std::vector<std::string>{ "flags", "--" },
             std::vector<std::string>{ "flags", "extra" } }) {
        auto result = run({}, args);
        // Each bad argument list gives exit code 2, exactly one error line and nothing on standard
        // output.
        EXPECT_EQ(result.exitCode, 2) << args.back();
        EXPECT_EQ(kxtest::splitLines(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
}

} // namespace
