#include "snapper/timer.h"

#include "common/fork_generation.h"
#include "common/qvs_log.h"
#include "snapper/fork_guard.h"

#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <exception>
#include <limits>
#include <new>
#include <utility>

namespace kxsnapper {

namespace {

using detail::Clock;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

// from + delta (delta >= 0), held at the clock's end instead of overflowing: an
// event that far away simply never comes due.
Clock::time_point later(Clock::time_point from, microseconds delta)
{
    const auto longest = std::chrono::duration_cast<microseconds>(nanoseconds::max());
    if (delta >= longest) {
        return Clock::time_point::max();
    }
    const nanoseconds step = delta;
    if (from > Clock::time_point::max() - step) {
        return Clock::time_point::max();
    }
    return from + step;
}

microseconds toMicroseconds(std::uint64_t count)
{
    const auto most = static_cast<std::uint64_t>(std::numeric_limits<microseconds::rep>::max());
    return microseconds(static_cast<microseconds::rep>(count < most ? count : most));
}

void logFailure(std::uint64_t id, const char* what)
{
    kxcommon::qvsLog(kxlog::kxLevel_enum::DEBUG, "timer event %llu failed: %s\n", static_cast<unsigned long long>(id),
        what);
}

// A throwing handler must not take the worker, and with it the process, down.
void call(const Timer::Handler& handler, std::uint64_t id)
{
    try {
        handler(id);
    } catch (const std::exception& e) {
        logFailure(id, e.what());
    } catch (...) {
        logFailure(id, "unknown exception");
    }
}

} // namespace

namespace {

Timer& processTimer()
{
    static Timer timer;
    return timer;
}

} // namespace

Timer& Timer::instance()
{
    static std::atomic<bool> made{ false };
    // Only this one: a timer of its own is its owner's to keep out of forks.
    impl::ForkGuard::makeOnce(made, [] {
        impl::ForkGuard::enlist(
            &processTimer(), impl::ForkHooks{ tryLockForFork, [](void*) {}, unlockAfterFork, renewInChild });
    });
    return processTimer();
}

Timer::Timer() : generation(kxcommon::forkGeneration()) {}

bool Timer::tryLockForFork(void* timer)
{
    return static_cast<Timer*>(timer)->mutex.try_lock();
}

void Timer::unlockAfterFork(void* timer)
{
    static_cast<Timer*>(timer)->mutex.unlock();
}

void Timer::renewInChild(void* timer)
{
    Timer& self = *static_cast<Timer*>(timer);
    kxcommon::releaseInChild(self.mutex);
    self.forgetParentThread();
}

void Timer::forgetParentThread()
{
    // The old thread handle may not be destroyed: it is joinable, and its
    // destructor would terminate the process. It holds nothing but its bytes.
    new (&worker) std::thread;
    kxcommon::renewInChild(wakeUp);
}

// The child does not run the events it inherited. Their handlers act for the
// parent, which still runs them: closing the parent's collection windows
// (archives named and filled by the parent's timing) and periodic sampling.
// Run here too they would do that work twice, and at no time the parent chose:
// the child has no worker until its first add(), so a one-shot event would
// fire whenever that happens and a periodic one would catch up in a burst. A
// child that wants timed work schedules its own; until its first add() it pays
// nothing.
void Timer::leaveParent()
{
    const unsigned now = kxcommon::forkGeneration();
    if (generation == now) {
        return;
    }
    generation = now;
    forgetParentThread();
    timeEvents.clear();
    freeIds.clear();
    // Every slot is free again, the lowest id handed out first.
    for (auto slot = events.size(); slot > 0; --slot) {
        auto& event = events[slot - 1];
        event.valid = false;
        event.handler = nullptr;
        freeIds.push_back(slot - 1);
    }
}

// Every notify happens under the lock: a handler may call exit(), which
// destroys the timer on the worker thread while another thread is still
// inside add() or remove(); the lock orders that thread's last use of the
// condition variable before its destruction.
Timer::~Timer()
{
    // First: a fork made from now on leaves this timer alone.
    impl::ForkGuard::discharge(this);
    std::thread stopping;
    {
        std::lock_guard<std::mutex> lock(mutex);
        leaveParent();
        done = true;
        stopping = std::move(worker);
        wakeUp.notify_all();
    }
    if (!stopping.joinable()) {
        return;
    }
    if (stopping.get_id() == std::this_thread::get_id()) {
        // A handler ended the process (exit() runs the static destructors on
        // this very thread): joining itself would abort, and the worker never
        // returns to its loop anyway.
        stopping.detach();
    } else {
        stopping.join();
    }
}

std::uint64_t Timer::add(Clock::time_point when, Handler&& handler, microseconds period)
{
    std::uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        leaveParent();
        // The first event starts the worker: a process that never uses a
        // timer never gets its thread. It waits for the lock we hold, so it
        // only ever sees fully constructed members.
        if (!worker.joinable() && !done) {
            worker = std::thread([this, startedIn = generation] { run(startedIn); });
        }
        if (freeIds.empty()) {
            id = events.size();
            events.emplace_back();
        } else {
            id = freeIds.back();
            freeIds.pop_back();
        }
        auto& event = events[id];
        event.id = id;
        event.start = when;
        event.period = period;
        event.handler = std::move(handler);
        event.valid = true;
        timeEvents.insert(detail::Time_event{ when, id });
        wakeUp.notify_all();
    }
    return id;
}

std::uint64_t Timer::add(std::uint64_t when, Handler&& handler, std::uint64_t period)
{
    return add(later(Clock::now(), toMicroseconds(when)), std::move(handler), toMicroseconds(period));
}

bool Timer::remove(std::uint64_t id)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        leaveParent();
        if (id >= events.size()) {
            return false;
        }
        auto& event = events[id];
        event.valid = false;
        event.handler = nullptr;
        // Not found means the handler is running (the worker frees the id when it
        // returns) or the id is free already.
        for (auto it = timeEvents.begin(); it != timeEvents.end(); ++it) {
            if (it->ref == id) {
                timeEvents.erase(it);
                freeIds.push_back(id);
                break;
            }
        }
        wakeUp.notify_all();
    }
    return true;
}

void Timer::run(unsigned startedIn)
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!done) {
        if (timeEvents.empty()) {
            wakeUp.wait(lock);
            continue;
        }
        const auto first = timeEvents.begin();
        // A copy: the entry may be erased while the wait has the lock released.
        const Clock::time_point due = first->next;
        if (Clock::now() < due) {
            wakeUp.wait_until(lock, due);
            continue;
        }
        const std::uint64_t id = first->ref;
        timeEvents.erase(first);
        // The handler may remove its own event, which drops the slot's copy.
        const Handler handler = events[id].handler;
        lock.unlock();
        call(handler, id);
        lock.lock();
        if (startedIn != kxcommon::forkGeneration()) {
            // The handler forked and this is the child: its one thread, not a
            // worker of its timer (which starts with the child's next add()).
            // It must not run the parent's events; it ends, and with it the
            // child, as a thread of the child's own would.
            return;
        }
        // events may have grown while unlocked: index again.
        auto& event = events[id];
        if (event.valid && event.period.count() > 0) {
            // Advance from the previous due time so a late event catches up.
            timeEvents.insert(detail::Time_event{ later(due, event.period), id });
        } else {
            event.valid = false;
            event.handler = nullptr;
            freeIds.push_back(id);
        }
    }
}

unsigned long add(unsigned long when, std::function<void(unsigned long)>&& handler, unsigned long period)
{
    return Timer::instance().add(when, std::move(handler), period);
}

unsigned long add(std::chrono::steady_clock::time_point when, std::function<void(unsigned long)>&& handler,
    std::chrono::microseconds period)
{
    return Timer::instance().add(when, std::move(handler), period);
}

bool remove(unsigned long id)
{
    return Timer::instance().remove(id);
}

} // namespace kxsnapper
