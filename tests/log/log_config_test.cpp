/*
 * Tests how the log configuration is read, repaired and changed at run time. fixCfg fills missing
 * global and module defaults and replaces unusable numbers, writing one stderr note. getCfgLogDir
 * and getCfgFile turn settings into paths, and the query functions report levels and directories.
 * updateLogSetting validates a key=value command, then sets a level or rebuilds the shared file
 * sink g_dcSink and puts it in the old sink's place in each logger holding it. The last test
 * checks that the sink in force is what a crash capture sees.
 */
#include <kxdiag/log.h>

#include "common/crash_log_file.h"
#include "log/default_sinks.h"
#include "log/log_config.h"
#include "log/rotat_timestamp_sink.h"
#include "log/sink_list.h"
#include "log/un_registry.h"

#include "config_dir.h"
#include "test_support.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>

namespace {

namespace api = kxlog::api;
namespace impl = kxlog::impl;
using mINI::INIStructure;

std::string home()
{
    return std::getenv("HOME");
}

// True only when the name is in spdlog's registry and that logger's sink list holds this exact
// sink; an unknown name gives false.
bool holds(const std::string& loggerName, const spdlog::sink_ptr& sink)
{
    auto logger = spdlog::get(loggerName);
    auto list = logger ? impl::sinkListOf(*logger) : nullptr;
    return list && list->contains(sink);
}

TEST(FixCfg, AddsMissingDefaultsAndKeepsPresentValues)
{
    INIStructure empty;
    // An empty config gains log_dir, file_size 1000, rotate 5 and a module section holding only
    // default=err.
    impl::fixCfg(empty);
    EXPECT_EQ(empty.get("global").get("log_dir"), "$HOME/qvlog/umd/");
    EXPECT_EQ(empty.get("global").get("file_size"), "1000");
    EXPECT_EQ(empty.get("global").get("rotate"), "5");
    EXPECT_EQ(empty.get("module").get("default"), "err");
    EXPECT_EQ(empty.get("module").size(), 1u);

    INIStructure partial;
    partial["global"]["log_dir"] = "";
    partial["global"]["rotate"] = "7";
    partial["module"]["QVS"] = "info";
    // Present values stay, even an empty log_dir, and a module section that already exists gets no
    // default entry.
    impl::fixCfg(partial);
    EXPECT_EQ(partial.get("global").get("log_dir"), "");
    EXPECT_EQ(partial.get("global").get("rotate"), "7");
    EXPECT_EQ(partial.get("global").get("file_size"), "1000");
    EXPECT_FALSE(partial.get("module").contains("default"));
}

TEST(FixCfg, BadNumbersFallBackToTheirDefaultWithOneNote)
{
    // Each value lies outside file_size 1..2097151 or rotate 0..200000, or has no leading number
    // stoi accepts; each must become its default with exactly one stderr line naming the key and
    // the quoted value.
    const std::pair<const char*, const char*> bad[] = {
        { "file_size", "abc" }, { "file_size", "0" }, { "file_size", "-3" }, { "file_size", "2097152" },
        { "file_size", "99999999999999999999" }, { "file_size", "" }, { "file_size", "kb12" },
        { "rotate", "x" }, { "rotate", "-1" }, { "rotate", "200001" }, { "rotate", "+-0" }, { "rotate", "- 1" },
        { "rotate", "++1" },
    };
    for (const auto& c : bad) {
        INIStructure cfg;
        cfg["global"][c.first] = c.second;
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(impl::fixCfg(cfg));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(cfg.get("global").get(c.first), std::string(c.first) == "rotate" ? "5" : "1000") << c.second;
        EXPECT_EQ(err.rfind("[LogService] ", 0), 0u) << err;
        EXPECT_NE(err.find(c.first), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("\"") + c.second + "\""), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // The bounds themselves are accepted without a note.
    INIStructure good;
    good["global"]["file_size"] = "2097151";
    good["global"]["rotate"] = "0";
    testing::internal::CaptureStderr();
    impl::fixCfg(good);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(good.get("global").get("file_size"), "2097151");
    EXPECT_EQ(good.get("global").get("rotate"), "0");
}

// file_size and rotate count by their leading number, as std::stoi reads them:
// what follows it is ignored, in log.ini and in updateLogSetting alike.
TEST(FixCfg, NumbersCountByTheirLeadingDigits)
{
    struct Case {
        const char* fileSize;
        const char* rotate;
        size_t kib;
        size_t files;
    };
    // kib is the per-file limit and files the number of files left in the directory, which equals
    // the rotate value read by its leading number: 2e3 counts as 2, +1 as 1; fixCfg keeps the text
    // as written.
    const Case cases[] = {
        { "1k", "2x", 1, 2 },
        { "+2", "3", 2, 3 },
        { " 1 KiB", "+1", 1, 1 },
        { "3\t", "\t2 files", 3, 2 },
        { "0002", "2e3", 2, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fileSize) + " / " + c.rotate);
        kxtest::TempDir dir;
        INIStructure cfg;
        cfg["global"]["log_dir"] = dir.path();
        cfg["global"]["file_size"] = c.fileSize;
        cfg["global"]["rotate"] = c.rotate;
        testing::internal::CaptureStderr();
        impl::fixCfg(cfg);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(cfg.get("global").get("file_size"), c.fileSize);
        EXPECT_EQ(cfg.get("global").get("rotate"), c.rotate);

        auto sink = impl::getDcSink(cfg);
        ASSERT_TRUE(sink);
        {
            spdlog::logger logger("sizes", sink);
            // 200 lines of about 130 bytes come to roughly 26000 bytes, more than any case's files
            // times its limit (6 KiB at most), so every case rotates until old files are dropped.
            for (int i = 0; i < 200; ++i) {
                logger.error(std::string(100, 'x'));
            }
            logger.flush();
        }
        // The block destroys the logger and this reference is dropped before the directory is
        // listed.
        sink.reset();
        auto files = kxtest::listDir(dir.path());
        EXPECT_EQ(files.size(), c.files);
        size_t largest = 0;
        for (const auto& name : files) {
            const size_t size = kxtest::readFile(dir.path() + "/" + name).size();
            EXPECT_LE(size, c.kib * 1024) << name;
            largest = std::max(largest, size);
        }
        // Lines are about 130 bytes: a full file holds nearly the limit.
        EXPECT_GT(largest, c.kib * 1024 - 200);
    }

    api::registerLogger("A", true);
    for (const auto& c : cases) {
        // updateLogSetting accepts the same values and stores their text unchanged.
        EXPECT_EQ(api::updateLogSetting(std::string("file_size=") + c.fileSize), "true") << c.fileSize;
        EXPECT_EQ(impl::getCfgObj().get("global").get("file_size"), c.fileSize);
        EXPECT_EQ(api::updateLogSetting(std::string("rotate=") + c.rotate), "true") << c.rotate;
        EXPECT_EQ(impl::getCfgObj().get("global").get("rotate"), c.rotate);
    }
}

TEST(CfgLogDir, ExpandsTheFirstHomeAndEndsWithSlash)
{
    // Only the first $HOME is replaced, and a slash is appended when missing, so an empty value
    // becomes "/".
    const std::pair<std::string, std::string> cases[] = {
        { "/var/tmp/logs", "/var/tmp/logs/" },
        { "/var/tmp/logs/", "/var/tmp/logs/" },
        { "$HOME/a/$HOME", home() + "/a/$HOME/" },
        { "", "/" },
    };
    for (const auto& c : cases) {
        INIStructure cfg;
        cfg["global"]["log_dir"] = c.first;
        EXPECT_EQ(impl::getCfgLogDir(cfg), c.second) << c.first;
    }
    INIStructure cfg;
    cfg["global"]["log_dir"] = "$HOME/x";
    // With HOME unset, $HOME expands to the current user's directory from the password entry.
    unsetenv("HOME");
    const passwd* entry = getpwuid(getuid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(impl::getCfgLogDir(cfg), std::string(entry->pw_dir) + "/x/");
}

TEST(CfgFile, EtcPathFirstThenKoraPath)
{
    kxtest::TempDir etc;
    kxtest::TempDir root;
    const kxtest::ConfigPaths paths(nullptr, nullptr);
    // With neither location set there is no file; the etc location alone gives nothing while it
    // lacks log.ini.
    EXPECT_EQ(impl::getCfgFile("log.ini"), "");
    paths.set(etc.path().c_str(), nullptr);
    EXPECT_EQ(impl::getCfgFile("log.ini"), "");
    paths.set(etc.path().c_str(), root.path().c_str());
    // Taken whether or not it exists.
    EXPECT_EQ(impl::getCfgFile("log.ini"), root.path() + "/etc/log.ini");
    // Once the etc location holds log.ini it wins over the second location; an empty etc path
    // falls back to the second again.
    kxtest::writeFile(etc.file("log.ini"), "[global]\n");
    EXPECT_EQ(impl::getCfgFile("log.ini"), etc.path() + "/log.ini");
    paths.set("", root.path().c_str());
    EXPECT_EQ(impl::getCfgFile("log.ini"), root.path() + "/etc/log.ini");
}

TEST(Queries, LevelsDirAndPath)
{
    auto a = api::registerLogger("A", true);
    api::registerLogger("U", false);
    api::setLevel("A", "warning");
    // The level list covers APP, QVS and loggers registered with default sinks; U, registered
    // without them, is absent.
    EXPECT_EQ(api::getLogLevel(), "true;A=warning;APP=info;QVS=error");
    // getLogDir reports the configured text with $HOME unexpanded, while getKxlogPath expands it.
    EXPECT_EQ(api::getLogDir(), "true;$HOME/qvlog/umd/");
    EXPECT_EQ(api::getKxlogPath(), home() + "/qvlog/umd/");

    kxlog::api::kxLog(a, kxlog::kxLevel_enum::ERROR, "into the file");
    kxlog::api::flush(a);
    auto file = impl::currentLogFileName();
    // The current file is named umd.<pid>.<at least ten digits>.log inside the expanded directory.
    EXPECT_TRUE(std::regex_match(file,
        std::regex(home() + "/qvlog/umd/umd\\." + std::to_string(getpid()) + "\\.\\d{10,}\\.log")))
        << file;
    EXPECT_TRUE(std::regex_search(kxtest::readFile(file), std::regex(R"(\]\[A\]\[E\]into the file\n)")));

    auto& cfg = impl::getCfgObj();
    auto saved = cfg;
    // Clearing the shared config makes getLogDir fail with a reason; the saved copy is put back so
    // later tests see the original settings.
    cfg.clear();
    EXPECT_EQ(api::getLogDir(), "false;config has no section global");
    cfg["global"];
    EXPECT_EQ(api::getLogDir(), "false;setction global has no log_dir");
    cfg = saved;
}

TEST(UpdateLogSetting, MalformedAndUnknownCommands)
{
    api::registerLogger("A", true);
    impl::getCfgObj()["module"]["Ghost"] = "info";
    // Replies are "true" or "false;commad:<command>;reason:<why>"; a module key needs a registered
    // logger, and file_size and rotate are range-checked as in fixCfg.
    const std::pair<const char*, const char*> cases[] = {
        { "file_size", "false;commad:file_size;reason:can not find = in command" },
        { "=1", "false;commad:=1;reason:key is not find in command" },
        { "rotate=", "false;commad:rotate=;reason:value is not find in command" },
        { "unknownName=info", "false;commad:unknownName=info;reason:not a define key" },
        { "Ghost=info", "false;commad:Ghost=info;reason:Ghost has not been registered yet." },
        { "file_size=abc", "false;commad:file_size=abc;reason:file_size must be a whole number from 1 to 2097151" },
        { "file_size=2097152",
            "false;commad:file_size=2097152;reason:file_size must be a whole number from 1 to 2097151" },
        { "rotate=-1", "false;commad:rotate=-1;reason:rotate must be a whole number from 0 to 200000" },
        { "rotate=5", "true" },
        { "A=info", "true" },
    };
    auto sink = impl::g_dcSink;
    ASSERT_TRUE(sink);
    for (const auto& c : cases) {
        EXPECT_EQ(api::updateLogSetting(c.first), c.second);
    }
    // None of them made a new file sink.
    EXPECT_EQ(impl::g_dcSink, sink);
    EXPECT_TRUE(holds("A", sink));
    // The refused file_size commands left the stored value at 1000, while A=info both set the
    // level and was recorded under module.
    EXPECT_EQ(impl::getCfgObj().get("global").get("file_size"), "1000");
    EXPECT_EQ(api::getLogLevel("A"), "info");
    EXPECT_EQ(impl::getCfgObj().get("module").get("A"), "info");
}

TEST(UpdateLogSetting, DefaultLevelReachesEveryUnifiedLogger)
{
    api::registerLogger("A", true);
    api::registerLogger("U", false);
    // default=warn reaches A, APP and QVS, reported as "warning", but not U, which stays at err.
    EXPECT_EQ(api::updateLogSetting("default=warn"), "true");
    EXPECT_EQ(api::getLogLevel(), "true;A=warning;APP=warning;QVS=warning");
    EXPECT_EQ(impl::unRegistry::instance().get("U")->level(), spdlog::level::err);
}

TEST(UpdateLogSetting, FileSettingsReplaceTheFileSinkOfEveryUnifiedLogger)
{
    kxtest::TempDir dir;
    auto a = api::registerLogger("A", true);
    auto old = impl::g_dcSink;
    // A new log_dir builds a new file sink and swaps it into A and QVS in place of the old one;
    // after one logged line the directory holds exactly one file containing it.
    EXPECT_EQ(api::updateLogSetting("log_dir=" + dir.path() + "/logs"), "true");
    auto fresh = impl::g_dcSink;
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    for (const char* name : { "A", "QVS" }) {
        EXPECT_TRUE(holds(name, fresh)) << name;
        EXPECT_FALSE(holds(name, old)) << name;
    }
    EXPECT_EQ(api::getLogDir(), "true;" + dir.path() + "/logs");
    api::kxLog(a, kxlog::kxLevel_enum::ERROR, "moved");
    api::flush(a);
    auto files = kxtest::listDir(dir.path() + "/logs");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(kxtest::readFile(dir.path() + "/logs/" + files[0]).find("[A][E]moved"), std::string::npos);

    // The next sink takes the place of the one it replaces, before a sink added
    // later, and writes on in the same file.
    auto later = std::make_shared<spdlog::sinks::null_sink_mt>();
    ASSERT_TRUE(impl::addSink(later, "A"));
    auto sinks = impl::sinksOf(*spdlog::get("A"));
    const auto place = std::find(sinks.begin(), sinks.end(), fresh) - sinks.begin();
    // Changing file_size makes yet another sink, which takes the replaced sink's index while the
    // later null sink stays last.
    EXPECT_EQ(api::updateLogSetting("file_size=1"), "true");
    EXPECT_NE(impl::g_dcSink, fresh);
    sinks = impl::sinksOf(*spdlog::get("A"));
    ASSERT_LT(static_cast<size_t>(place), sinks.size());
    EXPECT_EQ(sinks[place], impl::g_dcSink);
    EXPECT_EQ(sinks.back(), later);
    api::kxLog(a, kxlog::kxLevel_enum::ERROR, "after the change");
    api::flush(a);
    // The directory still holds the same single file, so the new sink writes on in it.
    ASSERT_EQ(kxtest::listDir(dir.path() + "/logs"), files);
    EXPECT_NE(kxtest::readFile(dir.path() + "/logs/" + files[0]).find("[A][E]after the change"), std::string::npos);
}

// A crash capture finds the log file in force: the sink is published when it
// is made and again when a change of settings replaces it, and its descriptor
// is that of the file it writes.
TEST(UpdateLogSetting, TheFileSinkInForceIsPublishedForACrash)
{
    auto published = [] {
        // The sink in force is cast to the rotating sink type and then to its CrashLogFile base,
        // the pointer crashLogFile() must return.
        auto sink = std::static_pointer_cast<spdlog::sinks::rotat_timestamp_sink_mt>(impl::g_dcSink);
        return static_cast<kxcommon::CrashLogFile*>(sink.get());
    };
    ASSERT_TRUE(impl::g_dcSink);
    EXPECT_EQ(kxcommon::crashLogFile(), published());
    auto a = api::registerLogger("A", true);
    // Replacing the sink by a settings change publishes the new one.
    EXPECT_EQ(api::updateLogSetting("file_size=1"), "true");
    EXPECT_EQ(kxcommon::crashLogFile(), published());
    api::kxLog(a, kxlog::kxLevel_enum::ERROR, "written");
    const int fd = kxcommon::crashLogFile()->descriptor();
    ASSERT_GE(fd, 0);
    struct stat open {};
    struct stat named {};
    ASSERT_EQ(::fstat(fd, &open), 0);
    ASSERT_EQ(::stat(impl::currentLogFileName().c_str(), &named), 0);
    // Matching inode numbers show the published descriptor is open on the file currently named as
    // the log.
    EXPECT_EQ(open.st_ino, named.st_ino);
}

} // namespace
