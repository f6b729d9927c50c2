#include "snapper/fork_guard.h"

#include "common/fork_stages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kxsnapper {
namespace impl {

namespace {

struct Roll {
    std::mutex mutex;
    std::recursive_mutex making;
    std::vector<std::pair<void*, ForkHooks>> members;
};

// Constant-initialised, and made at first use without a function-local
// static: a child forked while another thread ran a static's initialisation
// would wait on it for ever. Leaked on purpose, see ForkGuard.
std::atomic<Roll*> g_roll{ nullptr };
// The list the forking thread's prepare took, for its parent and child
// handlers, which run on that thread (in the child, on its copy). Per
// thread: two threads may fork at once, and the C library may run their
// prepare handlers together (the list's lock then makes one wait).
thread_local Roll* g_heldRoll = nullptr;

Roll& roll()
{
    Roll* current = g_roll.load(std::memory_order_acquire);
    if (current != nullptr) {
        return *current;
    }
    Roll* made = new Roll;
    made->members.emplace_back(&made->making, lockHooks<std::recursive_mutex>());
    if (!g_roll.compare_exchange_strong(current, made, std::memory_order_acq_rel)) {
        delete made;
        return *current;
    }
    return *made;
}

void releaseFirst(Roll& list, size_t count)
{
    while (count > 0) {
        --count;
        list.members[count].second.unlock(list.members[count].first);
    }
}

// Made here if nothing made it yet: its locks must be held even then, or
// another thread could make and lock its first object while this thread
// forks.
void prepare()
{
    g_heldRoll = &roll();
    Roll& list = *g_heldRoll;
    unsigned rounds = 0;
    for (;;) {
        list.mutex.lock();
        size_t taken = 0;
        while (taken < list.members.size() && list.members[taken].second.tryLock(list.members[taken].first)) {
            ++taken;
        }
        if (taken == list.members.size()) {
            break;
        }
        // The holder may need the list or a lock we took: let it finish. An
        // archive being made holds its lock for as long as zip runs, so a
        // holder that does not let go soon is waited for without spinning.
        releaseFirst(list, taken);
        list.mutex.unlock();
        if (++rounds < 100) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (auto& member : list.members) {
        member.second.flush(member.first);
    }
}

void parent()
{
    Roll& list = *g_heldRoll;
    releaseFirst(list, list.members.size());
    list.mutex.unlock();
}

void child()
{
    Roll& list = *g_heldRoll;
    for (auto& member : list.members) {
        member.second.renew(member.first);
    }
    kxcommon::releaseInChild(list.mutex);
}

const bool g_registered = kxcommon::setForkHandlers(kxcommon::ForkStage::Snapper, { prepare, parent, child });

} // namespace

void ForkGuard::enlist(void* object, const ForkHooks& hooks)
{
    Roll& list = roll();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.members.emplace_back(object, hooks);
}

std::recursive_mutex& ForkGuard::makingLock()
{
    return roll().making;
}

void ForkGuard::discharge(void* object)
{
    Roll& list = roll();
    std::lock_guard<std::mutex> lock(list.mutex);
    const auto found = std::find_if(list.members.begin(), list.members.end(),
        [object](const std::pair<void*, ForkHooks>& member) { return member.first == object; });
    if (found != list.members.end()) {
        list.members.erase(found);
    }
}

} // namespace impl
} // namespace kxsnapper
