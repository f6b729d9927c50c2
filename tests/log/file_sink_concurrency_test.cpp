#include <kxdiag/log.h>

#include "log/level_names.h"
#include "log/rotat_timestamp_sink.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kxlog::kxLevel_enum;

// How often each thread's each line was seen.
using Seen = std::vector<std::vector<int>>;

// Every line of every thread was seen exactly once; the first that was not
// fails the test.
void expectEachLineOnce(const Seen& seen)
{
    for (size_t t = 0; t < seen.size(); ++t) {
        for (size_t i = 0; i < seen[t].size(); ++i) {
            if (seen[t][i] != 1) {
                ADD_FAILURE() << "thread " << t << " line " << i << " seen " << seen[t][i] << " times";
                return;
            }
        }
    }
}

TEST(FileSinkConcurrency, EveryLineArrivesOnceAndWholeAcrossRotations)
{
    constexpr int threads = 4;
    constexpr int linesPerThread = 50000;
    kxtest::TempDir dir;
    // 64 KiB files; far more files allowed than the run makes, so nothing is deleted.
    auto sink = std::make_shared<spdlog::sinks::rotat_timestamp_sink_mt>(dir.file("umd.log"), 64 * 1024, 100000,
        true, spdlog::file_event_handlers{});
    auto logger = kxlog::api::registerLogger("concurrent", false);
    kxlog::api::addCustomizedSinkToLogger("concurrent", sink);
    sink->set_formatter(kxlog::impl::makeFormatter("%v"));

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &logger] {
            for (int i = 0; i < linesPerThread; ++i) {
                kxlog::api::kxLog(logger, kxLevel_enum::ERROR, "thread %d line %06d ..........end", t, i);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    kxlog::api::flush(logger);

    Seen seen(threads, std::vector<int>(linesPerThread, 0));
    size_t files = 0;
    size_t bad = 0;
    for (const auto& name : kxtest::listDir(dir.path())) {
        ++files;
        for (const auto& line : kxtest::splitLines(kxtest::readFile(dir.file(name)))) {
            int t = -1;
            int i = -1;
            int consumed = 0;
            if (std::sscanf(line.c_str(), "thread %d line %d ..........end%n", &t, &i, &consumed) != 2
                || consumed != static_cast<int>(line.size()) || t < 0 || t >= threads || i < 0
                || i >= linesPerThread) {
                if (++bad < 5) {
                    ADD_FAILURE() << "torn line in " << name << ": " << line;
                }
                continue;
            }
            ++seen[t][i];
        }
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(files, 50u);
    expectEachLineOnce(seen);
}

// The platform changes the file settings while its threads log: the file sink
// is replaced under them again and again, and threads that loaded the old one
// still write through it. No line may be lost, torn or written twice, and no
// thread may wait forever.
TEST(FileSinkConcurrency, SettingsChangeWhileThreadsLog)
{
    constexpr int threads = 4;
    constexpr int linesPerThread = 5000;
    constexpr int minUpdates = 200;
    constexpr int maxUpdates = 200000;
    kxtest::TempDir dir;
    // Far more files allowed than the run makes, so every line stays.
    ASSERT_EQ(kxlog::api::updateLogSetting("log_dir=" + dir.path()), "true");
    ASSERT_EQ(kxlog::api::updateLogSetting("rotate=1000"), "true");
    ASSERT_EQ(kxlog::api::updateLogSetting("file_size=16"), "true");
    auto logger = kxlog::api::registerLogger("settings", true);
    kxlog::api::removeConsoleSink();

    std::atomic<int> working{ threads };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &logger, &working] {
            for (int i = 0; i < linesPerThread; ++i) {
                kxlog::api::kxLog(logger, kxLevel_enum::ERROR, "thread %d line %06d", t, i);
            }
            --working;
        });
    }
    // Updates go on for as long as any thread logs, however the threads are
    // scheduled; the bound only keeps a very slow run from updating on and on.
    std::string failed;
    for (int u = 0; (u < minUpdates || working.load() > 0) && u < maxUpdates && failed.empty(); ++u) {
        const std::string command = u % 2 == 0 ? "rotate=" + std::to_string(1000 + u % 4 / 2)
                                               : "file_size=" + std::to_string(16 + u % 4 / 2);
        if (kxlog::api::updateLogSetting(command) != "true") {
            failed = command;
        }
    }
    for (auto& worker : workers) {
        worker.join();
    }
    ASSERT_EQ(failed, "") << "a settings update failed";
    kxlog::api::flush(logger);

    const std::regex shape(R"(\[\d\d:\d\d:\d\d\.\d{3}\]\[(\w+)\]\[[A-Z]\](.*))");
    const std::regex message(R"(thread (\d) line (\d{6}))");
    Seen seen(threads, std::vector<int>(linesPerThread, 0));
    size_t bad = 0;
    for (const auto& name : kxtest::listDir(dir.path())) {
        for (const auto& line : kxtest::splitLines(kxtest::readFile(dir.file(name)))) {
            std::smatch whole;
            std::smatch parts;
            if (std::regex_match(line, whole, shape) && whole[1].str() != "settings") {
                continue;
            }
            const std::string rest = whole.empty() ? std::string() : whole[2].str();
            if (whole.empty() || !std::regex_match(rest, parts, message)) {
                if (++bad < 5) {
                    ADD_FAILURE() << "torn line in " << name << ": " << line;
                }
                continue;
            }
            ++seen[std::stoi(parts[1].str())][std::stoi(parts[2].str())];
        }
    }
    EXPECT_EQ(bad, 0u);
    expectEachLineOnce(seen);
}

} // namespace
