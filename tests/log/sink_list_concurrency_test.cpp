// Sinks are started, stopped, added and removed while other threads log
// through the same loggers.
#include <kxdiag/log.h>

#include "log/default_sinks.h"
#include "log/kxlogger_impl.h"
#include "log/sink_list.h"

#include "test_support.h"

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace api = kxlog::api;
namespace impl = kxlog::impl;
using kxlog::kxLevel_enum;

// Counts the writers' lines it is given (the library's own warnings about
// sinks a logger lacks pass by too); never locks.
class CountingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    // Read only after the writer threads are joined, so the total is final by then.
    int count() const { return lines.load(); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        if (std::string(msg.payload.data(), msg.payload.size()).rfind("writer ", 0) == 0) {
            lines.fetch_add(1);
        }
    }
    void flush_() override {}

private:
    // The null mutex means `base_sink` takes no lock, so several writers may reach `sink_it_` at
    // once; the atomic keeps the count exact.
    std::atomic<int> lines{ 0 };
};

// Four threads each log 2000 lines through a logger with default sinks and through one with
// customized sinks. Meanwhile the main thread keeps starting, stopping, adding and removing other
// sinks. Each kept counting sink must still see all 4 × 2000 = 8000 lines.
TEST(SinkListConcurrency, EditsWhileFourThreadsLogLoseNoLineOfAKeptSink)
{
    kxtest::TempDir dir;
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    auto unified = api::registerLogger("BUSY", true);
    auto customized = api::registerLogger("BUSY.CUSTOM", false);
    impl::entityOf(*unified)->set_level(spdlog::level::info);
    impl::entityOf(*customized)->set_level(spdlog::level::info);
    api::removeConsoleSink();
    auto keptUnified = std::make_shared<CountingSink>();
    auto keptCustom = std::make_shared<CountingSink>();
    ASSERT_TRUE(impl::addSink(keptUnified, "BUSY"));
    api::addCustomizedSinkToLogger("BUSY.CUSTOM", keptCustom);

    constexpr int writers = 4;
    constexpr int lines = 2000;
    std::atomic<bool> go{ false };
    std::atomic<int> running{ writers };
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; ++t) {
        threads.emplace_back([&, t] {
            // Each writer spins here until the main thread sets `go`, so all of them start
            // together and overlap the edits as much as possible.
            while (!go.load()) {
            }
            for (int i = 0; i < lines; ++i) {
                api::kxLog(unified, kxLevel_enum::INFO, "writer %d line %d", t, i);
                api::kxLog(customized, kxLevel_enum::INFO, "writer %d line %d", t, i);
            }
            running.fetch_sub(1);
        });
    }
    go = true;
    int rounds = 0;
    // At least 20 rounds run even if the writers finish early, and rounds go on as long as any
    // writer is still logging.
    while (running.load() > 0 || rounds < 20) {
        api::startFileSink();
        api::startRingBuffer();
        api::startConsoleSink();
        api::stopConsoleSink();
        // The size cycles through 100 to 106, so the ring buffer is resized on every round.
        api::setRingBufferSize(static_cast<size_t>(100 + rounds % 7));
        auto extra = std::make_shared<spdlog::sinks::null_sink_mt>();
        // Each add in the round is undone by a matching remove below, so when the writers are done
        // only the kept sink should remain on BUSY.CUSTOM.
        api::addCustomizedSinkToLogger("BUSY.CUSTOM", extra);
        api::addDefalutSinkToLogger("BUSY.CUSTOM", false, true, true);
        api::removeCustomizedSinkToLogger("BUSY.CUSTOM", extra);
        api::removeDefalutSinkFromLogger("BUSY.CUSTOM", false, true, true);
        api::removeConsoleSink();
        api::stopRingBuffer();
        api::stopFileSink();
        ++rounds;
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(keptUnified->count(), writers * lines);
    EXPECT_EQ(keptCustom->count(), writers * lines);
    // Only the sinks that stayed are left.
    EXPECT_EQ(impl::sinksOf(*impl::entityOf(*customized)).size(), 1u);
}

// Eight threads make four attempts each, 32 in all. `addSink` returns false once the logger is
// full. The accepted count and the final list must therefore both equal `maxSinksPerLogger`.
TEST(SinkListConcurrency, RacingAddsFillALoggerToItsCapacityExactly)
{
    api::registerLogger("CROWDED", false);
    constexpr int adders = 8;
    std::atomic<int> accepted{ 0 };
    std::atomic<bool> go{ false };
    std::vector<std::thread> threads;
    for (int t = 0; t < adders; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < 4; ++i) {
                if (impl::addSink(std::make_shared<spdlog::sinks::null_sink_mt>(), "CROWDED")) {
                    accepted.fetch_add(1);
                }
            }
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(accepted.load(), static_cast<int>(impl::maxSinksPerLogger));
    EXPECT_EQ(impl::sinksOf(*impl::getLoggerFromAll("CROWDED")).size(), impl::maxSinksPerLogger);
}

} // namespace
