/*
 * Tests kxtool::ArgumentReader, which walks an argument list one step per next call. Each step
 * returns an option id (a short option character or a long option's val) or one of the reader's
 * constants operand, unknown, missingValue or endOfOptions, and the walk finishes with end.
 * readAll records every step as a Read holding the id, the reader's text and optionsEnded, so a
 * whole parse compares as one vector against the expected table. The second test checks that a new
 * reader ignores where an earlier one stopped.
 */
#include "argument_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kxtool::ArgumentReader;

// Long-only options take ids from 256 up, above any character that could name a short option.
enum { OPT_ETC = 256, OPT_DRY_RUN };

// The table ends with an all-null entry. output and help reuse the ids 'o' and 'h' from the
// short-option string "ho:", so "-of" and "--output=g" report the same id.
const option longOptions[] = {
    { "etc", required_argument, nullptr, OPT_ETC },
    { "dry-run", no_argument, nullptr, OPT_DRY_RUN },
    { "output", required_argument, nullptr, 'o' },
    { "help", no_argument, nullptr, 'h' },
    { nullptr, 0, nullptr, 0 },
};

struct Read {
    int id;
    std::string text;
    bool optionsEnded;

    bool operator==(const Read& other) const
    {
        return id == other.id && text == other.text && optionsEnded == other.optionsEnded;
    }
};

// Lets gtest print a Read in failure messages, marking reads that came after the options ended.
std::ostream& operator<<(std::ostream& out, const Read& read)
{
    return out << "{" << read.id << ", \"" << read.text << "\"" << (read.optionsEnded ? ", ended" : "") << "}";
}

std::vector<Read> readAll(const std::vector<std::string>& args)
{
    std::vector<Read> reads;
    ArgumentReader reader(args, "ho:", longOptions);
    for (int id = reader.next(); id != ArgumentReader::end; id = reader.next()) {
        // h and dry-run take no value, so their text is recorded as empty whatever the reader
        // holds, and the table expects "".
        reads.push_back({ id, id == 'h' || id == OPT_DRY_RUN ? std::string() : reader.text(), reader.optionsEnded() });
    }
    return reads;
}

TEST(ArgumentReaderTest, ReadsOptionsAndOperandsInTheOrderGiven)
{
    constexpr int operand = ArgumentReader::operand;
    constexpr int unknown = ArgumentReader::unknown;
    constexpr int missing = ArgumentReader::missingValue;
    constexpr int dashes = ArgumentReader::endOfOptions;
    struct Case {
        std::vector<std::string> args;
        std::vector<Read> reads;
    };
    // Worked cases: "--et" resolves to etc as an unambiguous prefix; "--etc --help" takes "--help"
    // as the value; "--help=1" is unknown because help takes no value; "-hx" gives h and then
    // unknown "-x"; "--etc --" takes "--" as the value and does not end the options.
    const Case cases[] = {
        { {}, {} },
        { { "--etc", "d" }, { { OPT_ETC, "d", false } } },
        { { "--etc=d" }, { { OPT_ETC, "d", false } } },
        { { "--etc=" }, { { OPT_ETC, "", false } } },
        { { "--etc", "--help" }, { { OPT_ETC, "--help", false } } },
        { { "--et", "d", "--dry" }, { { OPT_ETC, "d", false }, { OPT_DRY_RUN, "", false } } },
        { { "a", "-o", "f", "b" }, { { operand, "a", false }, { 'o', "f", false }, { operand, "b", false } } },
        { { "-of", "--output=g" }, { { 'o', "f", false }, { 'o', "g", false } } },
        { { "x.log", "--help", "--bogus" }, { { operand, "x.log", false }, { 'h', "", false }, { unknown, "--bogus", false } } },
        { { "--bogus=1" }, { { unknown, "--bogus=1", false } } },
        { { "--help=1" }, { { unknown, "--help=1", false } } },
        { { "--dry-run=yes" }, { { unknown, "--dry-run=yes", false } } },
        { { "-x" }, { { unknown, "-x", false } } },
        { { "-hx" }, { { 'h', "", false }, { unknown, "-x", false } } },
        { { "--etc" }, { { missing, "--etc", false } } },
        { { "a", "-o" }, { { operand, "a", false }, { missing, "-o", false } } },
        { { "-", "" }, { { operand, "-", false }, { operand, "", false } } },
        { { "a", "--", "-h", "--etc", "--" },
            { { operand, "a", false }, { dashes, "--", true }, { operand, "-h", true }, { operand, "--etc", true },
                { operand, "--", true } } },
        { { "--" }, { { dashes, "--", true } } },
        { { "--etc", "--" }, { { OPT_ETC, "--", false } } },
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) {
            // Each argument is quoted in the failure message, so empty arguments such as "" stay
            // visible.
            joined += " '" + arg + "'";
        }
        EXPECT_EQ(readAll(c.args), c.reads) << joined;
    }
}

// A command may be parsed twice in one process (the tests of the commands do),
// also after a scan that stopped inside a cluster of short options.
TEST(ArgumentReaderTest, EachReaderStartsOver)
{
    {
        // The scan stops after 'h' with "q" still pending in the cluster; the reads that follow
        // must not resume from there.
        const std::vector<std::string> args{ "-hq" };
        ArgumentReader reader(args, "ho:", longOptions);
        ASSERT_EQ(reader.next(), 'h');
    }
    EXPECT_EQ(readAll({ "a" }), (std::vector<Read>{ { ArgumentReader::operand, "a", false } }));
    EXPECT_EQ(readAll({ "--", "x" }),
        (std::vector<Read>{ { ArgumentReader::endOfOptions, "--", true }, { ArgumentReader::operand, "x", true } }));
    EXPECT_EQ(readAll({ "-o", "f" }), (std::vector<Read>{ { 'o', "f", false } }));
}

} // namespace
