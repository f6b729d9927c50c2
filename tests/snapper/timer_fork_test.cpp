#include "snapper/timer.h"

#include <kxdiag/snapper.h>

#include "fork_child.h"
#include "timer_recorder.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

// Kept out of the ThreadSanitizer run: its children start threads after a
// multi-threaded fork, which that runtime does not support.
namespace {

using kxsnapper::Timer;
using kxtest::kPatience;
using kxtest::Recorder;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A child made by fork while the process-wide timer's worker waits or runs a
// handler: whether or not the child uses the timer, it finishes at exit()
// (whose static destruction stops the timer), its own events run on a worker of
// its own, and the parent's events stay the parent's.
TEST(TimerFork, ChildUsesItsOwnWorkerAndExits)
{
    Timer& timer = Timer::instance();
    std::atomic<int> parentTicks{ 0 };
    const auto periodic = timer.add(Clock::now(), [&](std::uint64_t) { ++parentTicks; }, 20ms);
    const auto far = timer.add(Clock::now() + 1h, [](std::uint64_t) {}, 0us);

    struct Row {
        const char* name;
        bool handlerRunning; // the worker is inside a handler at fork
        bool childUsesTimer;
    };
    for (const Row row : { Row{ "waiting, used", false, true }, Row{ "waiting, unused", false, false },
             Row{ "running, used", true, true }, Row{ "running, unused", true, false } }) {
        Recorder started;
        Recorder finished;
        if (row.handlerRunning) {
            timer.add(Clock::now(), [&](std::uint64_t) {
                started.push(1);
                std::this_thread::sleep_for(300ms);
                finished.push(1);
            }, 0us);
            ASSERT_TRUE(started.waitFor(1)) << row.name;
        }
        const auto end = kxtest::runChild([&] {
            if (!row.childUsesTimer) {
                return 0;
            }
            const int ticksAtFork = parentTicks.load();
            Recorder own;
            timer.add(Clock::now() + 10ms, [&](std::uint64_t id) { own.push(id); }, 0us);
            if (!own.waitFor(1)) {
                return 1;
            }
            std::this_thread::sleep_for(100ms);
            // The parent's periodic event, copied into the child, does not run here.
            return parentTicks.load() == ticksAtFork ? 0 : 2;
        });
        EXPECT_FALSE(end.hung) << row.name;
        EXPECT_EQ(end.exitCode, 0) << row.name;
        if (row.handlerRunning) {
            ASSERT_TRUE(finished.waitFor(1)) << row.name;
        }
    }

    // The parent is unaffected: its events go on and new ones run.
    const int ticks = parentTicks.load();
    Recorder after;
    timer.add(Clock::now(), [&](std::uint64_t id) { after.push(id); }, 0us);
    EXPECT_TRUE(after.waitFor(1));
    EXPECT_TRUE(kxtest::waitUntil([&] { return parentTicks.load() != ticks; }));
    EXPECT_GT(parentTicks.load(), ticks);
    EXPECT_TRUE(timer.remove(periodic));
    EXPECT_TRUE(timer.remove(far));
}

// A child whose parent never started the worker, or which forks again itself
// after using the timer: every generation finishes at exit().
TEST(TimerFork, ChildrenOfChildrenExit)
{
    const auto end = kxtest::runChild([] {
        Recorder own;
        kxsnapper::add(0ul, [&](unsigned long id) { own.push(id); }, 0ul);
        if (!own.waitFor(1)) {
            return 1;
        }
        const auto grandchild = kxtest::runChild([] {
            Recorder deeper;
            kxsnapper::add(0ul, [&](unsigned long id) { deeper.push(id); }, 0ul);
            return deeper.waitFor(1) ? 0 : 1;
        });
        return !grandchild.hung && grandchild.exitCode == 0 ? 0 : 2;
    });
    EXPECT_FALSE(end.hung);
    EXPECT_EQ(end.exitCode, 0);
}

// A handler that forks and returns in the child: the child's one thread is a
// copy of the parent's worker, and it neither runs the parent's events nor
// waits for more; it ends, and the child with it.
TEST(TimerFork, ChildForkedInsideAHandlerEndsWhenTheHandlerReturns)
{
    Timer& timer = Timer::instance();
    std::atomic<int> parentTicks{ 0 };
    const auto periodic = timer.add(Clock::now() + 50ms, [&](std::uint64_t) { ++parentTicks; }, 20ms);
    Recorder forked;
    timer.add(Clock::now(), [&](std::uint64_t) {
        const pid_t child = kxtest::forkChild();
        if (child != 0) {
            forked.push(static_cast<std::uint64_t>(child));
        }
    }, 0us);
    ASSERT_TRUE(forked.waitFor(1));
    const auto end = kxtest::waitChild(static_cast<pid_t>(forked.get()[0]));
    EXPECT_FALSE(end.hung);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_TRUE(timer.remove(periodic));
}

} // namespace
