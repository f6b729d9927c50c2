// A host that forks: the child's lines go to files named after the child, and
// no line reaches the files twice.
#include <kxdiag/log.h>

#include "log/default_sinks.h"
#include "log/log_config.h"

#include "fork_child.h"
#include "test_support.h"

#include <spdlog/sinks/sink.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

namespace api = kxlog::api;
using kxlog::kxLevel_enum;

// The three ways a forked child ends: returning from the lambda, calling _exit, or exec'ing
// another program.
enum class ChildEnd { Exit, QuickExit, Exec };

struct Row {
    const char* name;
    ChildEnd end;
};

// The text of every file in dir whose name starts with prefix.
std::vector<std::string> filesOf(const std::string& dir, const std::string& prefix)
{
    std::vector<std::string> texts;
    for (const auto& name : kxtest::listDir(dir)) {
        if (name.rfind(prefix, 0) == 0) {
            texts.push_back(kxtest::readFile(dir + "/" + name));
        }
    }
    return texts;
}

size_t occurrences(const std::vector<std::string>& texts, const std::string& line)
{
    size_t count = 0;
    for (const auto& text : texts) {
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++count;
        }
    }
    return count;
}

class LogFork : public ::testing::TestWithParam<Row> {};

TEST_P(LogFork, ChildWritesItsOwnFilesAndNoLineTwice)
{
    const Row row = GetParam();
    kxtest::TempDir dir;
    // The qv_ files are looked for under dir/logs, and the process works in dir.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    const std::string umdDir = dir.path() + "/umd";
    const std::string qvDir = dir.path() + "/logs";
    auto logger = api::registerLogger("HOST", true);
    ASSERT_EQ(api::updateLogSetting("log_dir=" + umdDir), "true");
    ASSERT_EQ(api::updateLogSetting("HOST=info"), "true");
    api::removeConsoleSink();
    api::startFileSink();
    // The default file sink is lowered to trace, so INFO lines reach it.
    kxlog::impl::g_defFileSink->set_level(spdlog::level::trace);
    // Buffered (the flush level is err) when the process forks.
    api::kxLog(logger, kxLevel_enum::INFO, "parent before fork");

    // runChild forks and runs the lambda in the child, reporting its pid, its exit code and
    // whether it hung.
    const auto end = kxtest::runChild([&] {
        if (row.end == ChildEnd::Exec) {
            ::execl("/bin/true", "true", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        api::kxLog(logger, kxLevel_enum::INFO, "child info");
        // The flush level: both lines are written at once, so _exit loses neither.
        api::kxLog(logger, kxLevel_enum::ERROR, "child error");
        if (row.end == ChildEnd::QuickExit) {
            ::_exit(0);
        }
        return 0;
    });
    ASSERT_FALSE(end.hung);
    ASSERT_EQ(end.exitCode, 0);
    const pid_t child = end.pid;
    api::kxLog(logger, kxLevel_enum::INFO, "parent after fork");
    // The parent flushes so that its lines are on disk before the files are read.
    api::flush(logger);

    const std::string parentPid = kxtest::pid();
    const std::string childPid = std::to_string(child);
    // The umd.<pid>.… files are checked in umdDir and the qv_…-<pid>.log files in qvDir.
    for (const auto& where : { std::make_pair(umdDir, std::string("umd.")), std::make_pair(qvDir, std::string("qv_")) }) {
        SCOPED_TRACE(where.first);
        const auto all = filesOf(where.first, where.second);
        const auto parentFiles = where.second == "umd."
            ? filesOf(where.first, "umd." + parentPid + ".")
            : std::vector<std::string>{};
        // "parent before fork" is still buffered in the parent at fork time, so the child holds a
        // copy too. Exactly one occurrence shows the child never wrote that copy out.
        EXPECT_EQ(occurrences(all, "parent before fork"), 1u);
        EXPECT_EQ(occurrences(all, "parent after fork"), 1u);
        const bool childLogged = row.end != ChildEnd::Exec;
        EXPECT_EQ(occurrences(all, "child error"), childLogged ? 1u : 0u);
        EXPECT_EQ(occurrences(all, "child info"), childLogged ? 1u : 0u);
        if (where.second == "umd.") {
            EXPECT_EQ(occurrences(parentFiles, "parent before fork"), 1u);
            // Neither child line may appear in the parent's umd files.
            EXPECT_EQ(occurrences(parentFiles, "child"), 0u);
            const auto childFiles = filesOf(where.first, "umd." + childPid + ".");
            EXPECT_EQ(occurrences(childFiles, "child error"), childLogged ? 1u : 0u);
            // A child that only execs leaves no file behind.
            EXPECT_EQ(childFiles.empty(), !childLogged);
        } else {
            const auto childFiles = [&] {
                std::vector<std::string> texts;
                for (const auto& name : kxtest::listDir(where.first)) {
                    // A name matches when it ends with "-<pid>.log", which is the pid's length
                    // plus 5 characters. For pid 4321, the nine characters "-4321.log" are
                    // compared at size() - 9. The length test keeps that offset from wrapping
                    // below zero.
                    if (name.size() > childPid.size() + 4
                        && name.compare(name.size() - childPid.size() - 5, childPid.size() + 5, "-" + childPid + ".log")
                            == 0) {
                        texts.push_back(kxtest::readFile(where.first + "/" + name));
                    }
                }
                return texts;
            }();
            EXPECT_EQ(occurrences(childFiles, "child error"), childLogged ? 1u : 0u);
            EXPECT_EQ(occurrences(childFiles, "parent"), 0u);
        }
    }
}

// A host that forks before its first line, as one calling system() early
// does: neither process is left with an empty log file.
TEST(LogForkBeforeFirstLine, LeavesNoEmptyFile)
{
    kxtest::TempDir dir;
    const std::string umdDir = dir.path() + "/umd";
    api::registerLogger("QUIET", true);
    ASSERT_EQ(api::updateLogSetting("log_dir=" + umdDir), "true");
    // Neither process logs a line, so no file may exist in umdDir, not even an empty one.
    const auto end = kxtest::runChild([] { return 0; });
    ASSERT_FALSE(end.hung);
    ASSERT_EQ(end.exitCode, 0);
    EXPECT_TRUE(kxtest::listDir(umdDir).empty()) << testing::PrintToString(kxtest::listDir(umdDir));
}

// The Row name becomes the test name suffix, such as
// Ends/LogFork.ChildWritesItsOwnFilesAndNoLineTwice/QuickExit.
INSTANTIATE_TEST_SUITE_P(Ends, LogFork,
    ::testing::Values(Row{ "Exit", ChildEnd::Exit }, Row{ "QuickExit", ChildEnd::QuickExit }, Row{ "Exec", ChildEnd::Exec }),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
