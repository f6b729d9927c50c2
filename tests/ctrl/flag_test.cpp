/*
 * Tests how kxctrl::Flag parses text into the global variable each flag controls, and how it
 * reports a changed value. Each test reaches a flag's entry in the static Flag::flags_ table
 * through flag(), calls setValue, and checks the matching global such as ::KORA_BACK_TRACE. The
 * report tests call setDefaultValue, then setValue, then logValueChange, while a QvsCapture
 * collects the log lines. They also expect savedDefault to be set before the report and cleared
 * after it. All tests share the same table entries and globals, so a value one test leaves behind
 * is what the next test starts from.
 */
#include <kxdiag/ctrl.h>

#include "qvs_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kxctrl::Flag;

// Indexes the static flags_ table by the enum, so the reference is the library's own entry, and
// changes made through it persist for the rest of the process.
Flag& flag(Flag::Name name)
{
    return Flag::flags_[name];
}

// One parse case: the text given to setValue and the value the flag's variable must hold
// afterwards.
template <typename T>
struct Case {
    const char* text;
    T expected;
};

// Each case starts from the other end of the type's range, so a parse that
// stores nothing cannot pass.
TEST(FlagSetValue, Bool)
{
    // The expectations show the bool flag reads a leading decimal integer rather than words:
    // "TRUE" and "yes" give false, and "0x1" stops at the 0. Leading spaces are skipped, and only
    // the low 32 bits count, so 4294967296 (2^32) gives false and 4294967297 gives true.
    const Case<bool> cases[] = {
        { "true", true }, { "TRUE", false }, { "yes", false }, { "1", true }, { "2", true }, { "-1", true },
        { "0", false }, { "0x1", false }, { "", false }, { "  7abc", true }, { "4294967296", false },
        { "4294967297", true },
    };
    for (const auto& c : cases) {
        ::KORA_BACK_TRACE = !c.expected;
        // setValue returns true even for text with no number in it; only the stored value tells
        // the cases apart.
        EXPECT_TRUE(flag(Flag::KORA_BACK_TRACE).setValue(c.text)) << c.text;
        EXPECT_EQ(::KORA_BACK_TRACE, c.expected) << c.text;
    }
}

TEST(FlagSetValue, Int32)
{
    // A hex prefix in either case counts only at the very start: " 0x20" gives 0, and "020" is
    // decimal 20, not octal. Results wrap modulo 2^32, so 4294967298 gives 2 and 2147483648 gives
    // INT32_MIN.
    const Case<int32_t> cases[] = {
        { "0x20", 32 }, { "0X20", 32 }, { "020", 20 }, { "0xFFFFFFFF", -1 }, { "-5", -5 }, { "abc", 0 },
        { "", 0 }, { "12abc", 12 }, { " 0x20", 0 }, { "4294967298", 2 }, { "2147483648", INT32_MIN },
    };
    for (const auto& c : cases) {
        ::KORA_LAUNCH_MODE = ~c.expected;
        EXPECT_TRUE(flag(Flag::KORA_LAUNCH_MODE).setValue(c.text)) << c.text;
        EXPECT_EQ(::KORA_LAUNCH_MODE, c.expected) << c.text;
    }
}

TEST(FlagSetValue, Size)
{
    // Size flags read decimal only: "0x10" stops at the 0, "010" is ten, and "-1" wraps to
    // SIZE_MAX.
    const Case<size_t> cases[] = {
        { "4096", 4096 }, { "0x10", 0 }, { "010", 10 }, { "-1", SIZE_MAX }, { "x", 0 },
    };
    for (const auto& c : cases) {
        ::HOTSPOT_BUFFER_SIZE = ~c.expected;
        EXPECT_TRUE(flag(Flag::HOTSPOT_BUFFER_SIZE).setValue(c.text)) << c.text;
        EXPECT_EQ(::HOTSPOT_BUFFER_SIZE, c.expected) << c.text;
    }
}

TEST(FlagSetValue, Mask)
{
    // Mask flags take hex up to the full 64 bits, but decimal text saturates at INT64_MAX:
    // 18446744073709551615 gives 0x7FFFFFFFFFFFFFFF, the same as 9223372036854775807, while "-1"
    // still gives all ones.
    const Case<uint64_t> cases[] = {
        { "-1", UINT64_MAX }, { "0x0", 0 }, { "0x3", 3 }, { "0xFFFFFFFFFFFFFFFF", UINT64_MAX },
        { "18446744073709551615", 0x7FFFFFFFFFFFFFFFull }, { "9223372036854775807", 0x7FFFFFFFFFFFFFFFull },
        { "4294967296", 0x100000000ull }, { "17", 17 }, { "nothing", 0 },
    };
    for (const auto& c : cases) {
        ::FEATURE_MASK_PROFILE = ~c.expected;
        EXPECT_TRUE(flag(Flag::FEATURE_MASK_PROFILE).setValue(c.text)) << c.text;
        EXPECT_EQ(::FEATURE_MASK_PROFILE, c.expected) << c.text;
    }
}

TEST(FlagSetValue, StringQuotes)
{
    struct StringCase {
        const char* text;
        const char* expected;
        bool sameText; // the caller's pointer itself is stored
    };
    // Quotes are stripped only when the text, with surrounding spaces trimmed, begins and ends
    // with a double quote and is at least two characters long. Inner quotes stay, so "\"a\"b\""
    // gives a"b. A trailing tab, text after the closing quote, or a lone quote leaves the text as
    // given.
    const StringCase cases[] = {
        { "EAGER", "EAGER", true },
        { "\"EAGER\"", "EAGER", false },
        { "  \"EAGER\"  ", "EAGER", false },
        { "\" a b \"", " a b ", false },
        { "\"\"", "", false },
        { "\"a\"b\"", "a\"b", false },
        { "\"open", "\"open", true },
        { "\"", "\"", true },
        { "\"a\" x", "\"a\" x", true },
        { "\"a\"\t", "\"a\"\t", true },
        { "  plain", "  plain", true },
        { "", "", true },
    };
    for (const auto& c : cases) {
        ::KORA_MODULE_LOADING = "unset";
        EXPECT_TRUE(flag(Flag::KORA_MODULE_LOADING).setValue(c.text)) << c.text;
        ASSERT_NE(::KORA_MODULE_LOADING, nullptr) << c.text;
        EXPECT_STREQ(::KORA_MODULE_LOADING, c.expected) << c.text;
        EXPECT_EQ(::KORA_MODULE_LOADING == c.text, c.sameText) << c.text;
    }
    // For a string flag, null text is accepted and stores null.
    EXPECT_TRUE(flag(Flag::KORA_MODULE_LOADING).setValue(nullptr));
    EXPECT_EQ(::KORA_MODULE_LOADING, nullptr);
}

TEST(FlagSetValue, StrippedCopyOutlivesTheCallersText)
{
    // Stripping quotes needs a buffer of its own; overwriting the source in place shows the stored
    // value does not point into the caller's text.
    std::string text = "\"EAGER\"";
    ASSERT_TRUE(flag(Flag::KORA_MODULE_LOADING).setValue(text.c_str()));
    text.assign(text.size(), 'x');
    EXPECT_STREQ(::KORA_MODULE_LOADING, "EAGER");
}

TEST(FlagSetValue, ClearsIsDefaultOnlyForFlagsWithVariable)
{
    // The flag must still be at its default for the isDefault change below to prove anything.
    ASSERT_TRUE(flag(Flag::KORA_MPS_MODE).isDefault);
    EXPECT_TRUE(flag(Flag::KORA_MPS_MODE).setValue("0"));
    EXPECT_FALSE(flag(Flag::KORA_MPS_MODE).isDefault);

    // The expectations show these four names refuse any value, stay default, and hold no saved
    // default even after setDefaultValue.
    for (Flag::Name name : { Flag::FEATURE_MASK_DEBUG, Flag::DEBUG_TEST_FLAG, Flag::DEBUG_TEST_FLAG_UINT64,
             Flag::TEST_STG }) {
        EXPECT_FALSE(flag(name).setValue("1")) << flag(name).name;
        EXPECT_TRUE(flag(name).isDefault) << flag(name).name;
        flag(name).setDefaultValue();
        EXPECT_EQ(flag(name).savedDefault, nullptr) << flag(name).name;
    }
}

TEST(FlagSetValue, NullTextOfANumberChangesNothing)
{
    // For a numeric flag, null text is refused and leaves both the value (1 here) and isDefault
    // untouched.
    EXPECT_FALSE(flag(Flag::KORA_TRAP_HANDLER).setValue(nullptr));
    EXPECT_EQ(::KORA_TRAP_HANDLER, 1);
    EXPECT_TRUE(flag(Flag::KORA_TRAP_HANDLER).isDefault);
}

// Sets the flag's value and reports it against the value it had before.
std::vector<std::string> reportChange(Flag::Name name, const char* value)
{
    // Debug level lets both info and warn lines through; "%L %v" puts the short level letter
    // before each message.
    kxtest::QvsCapture capture(spdlog::level::debug, "%L %v");
    flag(name).setDefaultValue();
    // setValue and logValueChange must follow setDefaultValue, because the report consumes the
    // saved default; the second check sees null.
    EXPECT_NE(flag(name).savedDefault, nullptr);
    flag(name).setValue(value);
    flag(name).logValueChange();
    EXPECT_EQ(flag(name).savedDefault, nullptr);
    return capture.lines();
}

TEST(FlagReport, FormatsPerTypeAndLevelByPrefix)
{
    using Lines = std::vector<std::string>;
    // Each line holds the name, the new value and the old value in padded columns. Names starting
    // with DEBUG_ or HOTSPOT_ log at warn (W), the rest at info (I). A value longer than its
    // column, such as 18446744073709551615, pushes the following bars right. Signed flags print
    // signed, so 0xFFFFFFFE shows as -2, and quoted numeric text is parsed after its quotes are
    // stripped.
    EXPECT_EQ(reportChange(Flag::KORA_DIRECT_DISPATCH, "1"),
        Lines { "I | KORA_DIRECT_DISPATCH           | 1               | 0               |" });
    EXPECT_EQ(reportChange(Flag::DEBUG_TRACE_WAVE, "0xFFFFFFFE"),
        Lines { "W | DEBUG_TRACE_WAVE               | -2              | -1              |" });
    EXPECT_EQ(reportChange(Flag::HOTSPOT_BUFFER_SIZE, "-1"),
        Lines { "W | HOTSPOT_BUFFER_SIZE            | 18446744073709551615 | 262144          |" });
    EXPECT_EQ(reportChange(Flag::KORA_UMD_TRACE, "3"),
        Lines { "I | KORA_UMD_TRACE                 | 3               | 18446744073709551615 |" });
    EXPECT_EQ(reportChange(Flag::KORA_LAUNCH_BLOCKING, "\"2\""),
        Lines { "I | KORA_LAUNCH_BLOCKING           | 2               | 0               |" });
}

TEST(FlagReport, UnchangedValueWritesNothing)
{
    // A new value equal to the old one writes no line, whether given as "1" or as "true".
    EXPECT_TRUE(reportChange(Flag::KORA_TRAP_HANDLER, "1").empty());
    EXPECT_TRUE(reportChange(Flag::MEMSET_IN_MALLOC, "true").empty());
}

TEST(FlagReport, EqualStringAtAnotherAddressIsAChange)
{
    // A static array has an address of its own, so text equal to the old value still counts as a
    // change.
    static const char lazy[] = "LAZY";
    EXPECT_EQ(reportChange(Flag::KORA_MODULE_LOADING, lazy),
        std::vector<std::string> { "I | KORA_MODULE_LOADING            | LAZY            | LAZY            |" });
}

// The report compares text pointers: a quoted value is a fresh copy at every
// parse, so setting the same quoted text again is a change; handing over the
// very same unquoted text is not.
TEST(FlagReport, QuotedTextSetAgainIsAChange)
{
    static const char plain[] = "LAZY";
    static const char quoted[] = "\"LAZY\"";
    static const char padded[] = "  \"LAZY\" ";
    struct Case {
        const char* first;
        const char* second;
        size_t lines;
    };
    const Case cases[] = {
        { quoted, quoted, 1 },
        { quoted, padded, 1 },
        { padded, padded, 1 },
        { plain, quoted, 1 },
        { quoted, plain, 1 },
        { plain, plain, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        // The first text is set outside reportChange, and reportChange then sets the second.
        ASSERT_TRUE(flag(Flag::KORA_MODULE_LOADING).setValue(c.first));
        const std::vector<std::string> lines = reportChange(Flag::KORA_MODULE_LOADING, c.second);
        ASSERT_EQ(lines.size(), c.lines);
        if (c.lines == 1) {
            // Both columns read LAZY, because quoted text is stored stripped.
            EXPECT_EQ(lines[0], "I | KORA_MODULE_LOADING            | LAZY            | LAZY            |");
        }
    }
}

TEST(FlagReport, RespectsTheLoggersLevelAndReportsOnce)
{
    {
        // At warn level the info line is filtered out, yet the saved default is still consumed.
        kxtest::QvsCapture capture(spdlog::level::warn, "%L %v");
        flag(Flag::KORA_LAUNCH_MODE).setDefaultValue();
        flag(Flag::KORA_LAUNCH_MODE).setValue("5");
        flag(Flag::KORA_LAUNCH_MODE).logValueChange();
        EXPECT_TRUE(capture.lines().empty());
        EXPECT_EQ(flag(Flag::KORA_LAUNCH_MODE).savedDefault, nullptr);
    }
    kxtest::QvsCapture capture(spdlog::level::debug, "%L %v");
    flag(Flag::WGS_PER_AP).setDefaultValue();
    flag(Flag::WGS_PER_AP).setValue("5");
    flag(Flag::WGS_PER_AP).logValueChange();
    // The second call finds no saved default and writes nothing, so exactly one line is captured.
    flag(Flag::WGS_PER_AP).logValueChange();
    EXPECT_EQ(capture.lines().size(), 1u);
}

} // namespace
