#include "snapper/fork_guard.h"

#include <pthread.h>

#include <algorithm>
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
    std::vector<std::pair<void*, ForkHooks>> members;
};

void prepare();
void parent();
void child();

// Leaked on purpose, see ForkGuard. The handlers are registered with the first
// member: a process whose snapper never made a file or a timer pays nothing at
// fork.
Roll& roll()
{
    static Roll* const theRoll = [] {
        Roll* made = new Roll;
        pthread_atfork(prepare, parent, child);
        return made;
    }();
    return *theRoll;
}

void releaseFirst(Roll& list, size_t count)
{
    while (count > 0) {
        --count;
        list.members[count].second.unlock(list.members[count].first);
    }
}

void prepare()
{
    Roll& list = roll();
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
    Roll& list = roll();
    releaseFirst(list, list.members.size());
    list.mutex.unlock();
}

void child()
{
    Roll& list = roll();
    for (auto& member : list.members) {
        member.second.renew(member.first);
    }
    kxcommon::releaseInChild(list.mutex);
}

} // namespace

void ForkGuard::enlist(void* object, const ForkHooks& hooks)
{
    Roll& list = roll();
    std::lock_guard<std::mutex> lock(list.mutex);
    list.members.emplace_back(object, hooks);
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
