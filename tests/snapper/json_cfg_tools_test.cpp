/*
 * Tests JsonCfgTools through Recorder, a decoder that counts its calls, keeps the last root and
 * accepts, refuses or throws on request. getCfgFile looks a name up under the etc path first, then
 * under the kora path's etc subdirectory, treating empty values as unset. parseToCfgFromPath and
 * parseToCfgFromStr read and parse the text, then hand the root to parseToCfg. Each failure is
 * reported through the captured messages and returns false, and no decoder exception escapes.
 * ToolsCfgTool::instance is checked loading real tools.json files, with comments and with the kora
 * fallback.
 */
#include <kxdiag/snapper.h>

#include "cfg_capture.h"
#include "config_dir.h"
#include "test_support.h"

#include <json/json.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using namespace kxsnapper;

// A decoder that keeps what it was given, or fails or throws on request.
class Recorder final : public JsonCfgTools {
public:
    // Accept makes parseToCfg return true, Refuse makes it return false, and Throw raises
    // runtime_error after recording the call.
    enum class Mode { Accept, Refuse, Throw };
    explicit Recorder(Mode m = Mode::Accept) : mode(m) {}

    bool parseToCfg(const Json::Value& root) override
    {
        // Counted before any throw, so calls shows whether decoding was reached at all; 0 means
        // parsing or the lookup stopped first.
        calls++;
        last = root;
        if (mode == Mode::Throw) {
            throw std::runtime_error("decoder bug");
        }
        return mode == Mode::Accept;
    }

    Mode mode;
    int calls = 0;
    Json::Value last;
};

TEST(CfgLookup, EtcPathFirstThenKoraPathEtc)
{
    kxtest::TempDir etc;
    kxtest::TempDir kora;
    kxtest::writeFile(etc.file("present.json"), "{}");
    const std::string etcDir = etc.path();
    const std::string koraDir = kora.path();
    struct Case {
        const char* name;
        const char* etc;
        const char* kora;
        std::string file;
        std::string expected;
    };
    // An existing file under etc wins. Failing that, the kora etc path is returned whether or not
    // the file is there. With only etc set and the file missing, or with nothing usable set, the
    // result is empty.
    const Case cases[] = {
        {"etc has the file", etcDir.c_str(), koraDir.c_str(), "present.json", etcDir + "/present.json"},
        {"etc lacks it: kora, existing or not", etcDir.c_str(), koraDir.c_str(), "absent.json",
            koraDir + "/etc/absent.json"},
        {"empty etc counts as unset", "", koraDir.c_str(), "present.json", koraDir + "/etc/present.json"},
        {"only etc, file missing", etcDir.c_str(), nullptr, "absent.json", ""},
        {"nothing set", nullptr, nullptr, "present.json", ""},
        {"empty kora counts as unset", nullptr, "", "present.json", ""},
    };
    Recorder tools;
    const kxtest::ConfigPaths paths(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One ConfigPaths serves all cases; set replaces both paths before each lookup.
        paths.set(c.etc, c.kora);
        EXPECT_EQ(tools.getCfgFile(c.file), c.expected);
    }
}

TEST(CfgLookup, NoPathReportsTheBareName)
{
    const kxtest::ConfigPaths paths(nullptr, nullptr);
    kxtest::QvsMessages messages(spdlog::level::info);
    Recorder tools;
    Json::CharReaderBuilder builder;
    // With no path the lookup is empty, the message names the bare file name, and the decoder is
    // never called.
    EXPECT_FALSE(tools.parseToCfgFromPath(builder, "tools.json"));
    EXPECT_EQ(messages.text(), "can not get cfg file:tools.json!\n\x1e\n");
    EXPECT_EQ(tools.calls, 0);
}

TEST(CfgLookup, MissingFileUnderKoraPathIsReported)
{
    kxtest::TempDir kora;
    const kxtest::ConfigPaths paths(nullptr, kora.path().c_str());
    kxtest::QvsMessages messages(spdlog::level::info);
    Recorder tools;
    Json::CharReaderBuilder builder;
    // The kora lookup yields a path even though nothing is there, yet the load still fails and
    // reports the file as not found.
    EXPECT_FALSE(tools.parseToCfgFromPath(builder, "tools.json"));
    EXPECT_TRUE(messages.has("can not get cfg file:tools.json!\n"));
}

// Root reads files whatever their mode, so a test run as root looks the file up
// as user nobody (real and effective; access() checks the real one), given the
// directory but not the file. The saved id stays root, to come back.
class AsUserNobody {
public:
    explicit AsUserNobody(const std::string& dir)
    {
        if (geteuid() != 0) {
            return;
        }
        const uid_t uid = kxtest::nobodyIds().uid;
        if (chown(dir.c_str(), uid, static_cast<gid_t>(-1)) != 0 || setresuid(uid, uid, 0) != 0) {
            throw std::runtime_error("cannot become user nobody");
        }
        dropped = true;
    }
    ~AsUserNobody()
    {
        // If root cannot be regained, every later test would run as nobody, so the process aborts
        // instead.
        if (dropped && setresuid(0, 0, 0) != 0) {
            std::abort();
        }
    }

private:
    bool dropped = false;
};

TEST(CfgLookup, UnreadableFileIsReported)
{
    const kxtest::ConfigDir etc;
    etc.write("tools.json", "{}");
    // With mode 0, a reader other than root cannot open the file, and the load reports it the same
    // way as a missing file.
    chmod(etc.file("tools.json").c_str(), 0);
    kxtest::QvsMessages messages(spdlog::level::info);
    Recorder tools;
    Json::CharReaderBuilder builder;
    {
        AsUserNobody nobody(etc.path());
        EXPECT_FALSE(tools.parseToCfgFromPath(builder, "tools.json"));
    }
    EXPECT_TRUE(messages.has("can not get cfg file:tools.json!\n"));
}

TEST(CfgLoad, CommentsAreAccepted)
{
    const kxtest::ConfigDir etc;
    etc.write("tools.json", "// tools of this machine\n{\n  /* trap */ \"trapDump\": {\"mode\": 3} // fast\n}\n");
    EXPECT_EQ(ToolsCfgTool::instance()->cfg.trap.mode, 3);
    EXPECT_EQ(ToolsCfgTool::instance(), ToolsCfgTool::instance());
}

TEST(CfgLoad, SingletonFallsBackToKoraPathEtc)
{
    const kxtest::ConfigDir etc;
    kxtest::TempDir kora;
    ASSERT_EQ(mkdir(kora.file("etc").c_str(), 0755), 0);
    kxtest::writeFile(kora.file("etc/tools.json"), R"({"trapDump": {"cache": 8}})");
    const kxtest::ScopedEnv koraPath("KORA_PATH", kora.path());
    // No tools.json is in the etc directory, so the singleton reads KORA_PATH/etc/tools.json,
    // where the cache key lands in cacheSize.
    EXPECT_EQ(ToolsCfgTool::instance()->cfg.trap.cacheSize, 8);
}

TEST(CfgLoad, ParseAndDecodeFailuresAreReported)
{
    const kxtest::ConfigDir etc;
    Json::CharReaderBuilder builder;

    etc.write("bad.json", "{\"a\": ");
    {
        kxtest::QvsMessages messages(spdlog::level::info);
        Recorder tools;
        // A syntax error stops before decoding. A refusal names the resolved path. A throwing
        // decoder gives false with no exception escaping. An accepting one receives the parsed
        // root.
        EXPECT_FALSE(tools.parseToCfgFromPath(builder, "bad.json"));
        EXPECT_TRUE(messages.has("some mistakes when parse json file: "));
        EXPECT_EQ(tools.calls, 0);
    }

    etc.write("good.json", "{\"a\": 1}");
    {
        kxtest::QvsMessages messages(spdlog::level::info);
        Recorder tools(Recorder::Mode::Refuse);
        EXPECT_FALSE(tools.parseToCfgFromPath(builder, "good.json"));
        EXPECT_TRUE(messages.has("transfer file:" + etc.file("good.json") + " to config erro.\n"));
    }
    {
        Recorder tools(Recorder::Mode::Throw);
        EXPECT_NO_THROW(EXPECT_FALSE(tools.parseToCfgFromPath(builder, "good.json")));
    }
    {
        Recorder tools;
        EXPECT_TRUE(tools.parseToCfgFromPath(builder, "good.json"));
        EXPECT_EQ(tools.last["a"].asInt(), 1);
    }
}

TEST(CfgLoad, TextFailuresAreReported)
{
    Json::CharReaderBuilder builder;
    {
        kxtest::QvsMessages messages(spdlog::level::info);
        Recorder tools;
        // Empty text fails with no message at all. Invalid text reports a read error, a refusal
        // reports a decode error, and a throw is caught as with files.
        EXPECT_FALSE(tools.parseToCfgFromStr(builder, ""));
        EXPECT_EQ(messages.text(), "");
        EXPECT_FALSE(tools.parseToCfgFromStr(builder, "[1,"));
        EXPECT_TRUE(messages.has("read json str erro:"));
    }
    {
        kxtest::QvsMessages messages(spdlog::level::info);
        Recorder tools(Recorder::Mode::Refuse);
        EXPECT_FALSE(tools.parseToCfgFromStr(builder, "{}"));
        EXPECT_EQ(messages.text(), "decode json str erro.\n\x1e\n");
    }
    {
        Recorder tools(Recorder::Mode::Throw);
        EXPECT_NO_THROW(EXPECT_FALSE(tools.parseToCfgFromStr(builder, "{}")));
    }
}

// What stands at the place of the file decides the one INFO line; a directory
// reads as empty text. FIFOs and devices are refused unread: they would hang.
TEST(CfgLoad, WhatStandsInPlaceOfTheFileIsReportedAtInfo)
{
    // What the JSON reader reports for empty input, expected in full for both the directory and
    // the empty file.
    const std::string emptyTextError = "* Line 1, Column 1\n  Syntax error: value, object or array expected.\n";
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string line; // empty: no INFO line
    };
    const Case cases[] = {
        { "directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
            "I some mistakes when parse json file: " + emptyTextError + "\n" },
        { "empty file", [](const std::string& path) { kxtest::writeFile(path, ""); },
            "I some mistakes when parse json file: " + emptyTextError + "\n" },
        { "broken JSON", [](const std::string& path) { kxtest::writeFile(path, "{\"a\": "); },
            "I some mistakes when parse json file: " },
        { "missing", [](const std::string&) {}, "I can not get cfg file:tools.json!\n" },
        { "FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "" },
    };
    // Each case gets a fresh etc directory with KORA_PATH unset, so the lookup finds only what
    // make placed. With the format of level letter then message, the text must start with the
    // case's INFO line, or for the FIFO hold no INFO line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kxtest::ConfigDir etc;
        const kxtest::ScopedEnv koraPath("KORA_PATH", nullptr);
        c.make(etc.file("tools.json"));
        kxtest::QvsCapture messages(spdlog::level::debug, "%L %v");
        Json::CharReaderBuilder builder;
        Recorder tools;
        EXPECT_NO_THROW(EXPECT_FALSE(tools.parseToCfgFromPath(builder, "tools.json")));
        EXPECT_EQ(tools.calls, 0);
        const std::string text = messages.text();
        if (c.line.empty()) {
            EXPECT_EQ(text.find("I "), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.rfind(c.line, 0), 0u) << text;
        }
    }
}

} // namespace
