// Filters watch loggers that many threads write to, while other filters are
// being installed and loggers registered.
#include <kxdiag/log.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace api = kxlog::api;
using kxlog::kxLevel_enum;

TEST(LogFilterConcurrency, EveryMatchingLineReachesItsFilterOnce)
{
    // Only ERROR lines from WATCHED that contain the keyword may count. The WARN lines are below
    // the filter level, and the "all fine" lines lack the keyword.
    auto watched = api::registerLogger("WATCHED", true);
    api::setLevel(kxLevel_enum::VERB);
    api::removeConsoleSink();
    std::atomic<int> matches{ 0 };
    std::atomic<int> lateMatches{ 0 };
    api::setLogFilter("error", "device lost", "WATCHED", [&](std::string text) {
        if (text.find("device lost") != std::string::npos) {
            matches.fetch_add(1);
        }
    });

    constexpr int writers = 4;
    constexpr int lines = 500;
    // go is a spin gate: no thread logs until every thread has been started, so writing, filter
    // installation and registration overlap.
    std::atomic<bool> go{ false };
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
            }
            for (int i = 0; i < lines; ++i) {
                api::kxLog(watched, kxLevel_enum::ERROR, "writer %d: device lost %d", t, i);
                api::kxLog(watched, kxLevel_enum::WARN, "writer %d: device lost below the level", t);
                api::kxLog(watched, kxLevel_enum::ERROR, "writer %d: all fine %d", t, i);
            }
        });
    }
    // Meanwhile: a filter for a logger that registers later, and that logger's traffic.
    threads.emplace_back([&] {
        while (!go.load()) {
        }
        // The filter is set before LATE exists, so it waits for LATE. It must attach during
        // registration, while the other threads are logging, so that none of the 500 lines misses
        // it.
        api::setLogFilter("error", "late", "LATE", [&](std::string) { lateMatches.fetch_add(1); });
        auto late = api::registerLogger("LATE", true);
        for (int i = 0; i < lines; ++i) {
            api::kxLog(late, kxLevel_enum::ERROR, "late line %d", i);
        }
    });
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    // Exactly 4 × 500 = 2000: a dropped or doubled callback changes the count.
    EXPECT_EQ(matches.load(), writers * lines);
    EXPECT_EQ(lateMatches.load(), lines);
}

} // namespace
