#ifndef KXDIAG_SNAPPER_FORK_GUARD_H
#define KXDIAG_SNAPPER_FORK_GUARD_H

#include "common/fork_locks.h"

#include <memory>
#include <mutex>

namespace spdlog {
namespace details {
class file_helper;
} // namespace details
} // namespace spdlog

namespace kxsnapper {
namespace impl {

// What fork does to one enlisted object, all without throwing. tryLock takes
// the object's lock without waiting; flush writes out what it has buffered (the
// object is locked then); unlock gives the lock back in the parent; renew makes
// the lock usable in the child, where it is still marked as held by a thread
// that does not exist there. renew runs in the child between fork and the
// child's own code: it must not do I/O, allocate or start a thread.
struct ForkHooks {
    bool (*tryLock)(void* object);
    void (*flush)(void* object);
    void (*unlock)(void* object);
    void (*renew)(void* object);
};

// The snapper's objects whose lock a child must not inherit held and whose
// buffered output it must not write a second time: the output files, the
// locks of the file manager, the archivers, the rule managers and rule data
// managers, and the process-wide timer. Before fork every enlisted object is
// locked and flushed; after it the parent unlocks them and the child renews
// them.
//
// Lock order: the list's own mutex, then the objects in the order they were
// enlisted (creation order). Nothing is waited for while one of them is held:
// when an object's lock is taken (a thread writes it, runs one of its event
// handlers or a rule's timer handler, which may create or destroy other
// objects of the list), every lock taken so far is given back and the round
// starts over. A thread holding one of these may therefore take any other of
// them without deadlocking a fork.
//
// All of them are taken before the logging service's locks, which a file's
// event handler, a rule's handler or a window's switch reach while holding
// one (never the other way round): the handlers here are registered with the
// first object enlisted, after the logging service registered its own while
// the library loaded, and pthread_atfork runs the last registered prepare
// first.
//
// The list is never destroyed: a fork during static destruction finds only
// the objects still alive.
class ForkGuard final {
public:
    static void enlist(void* object, const ForkHooks& hooks);
    // A lock with nothing buffered behind it.
    template <class Mutex>
    static void enlistLock(Mutex& mutex)
    {
        enlist(&mutex,
            ForkHooks{ [](void* object) { return static_cast<Mutex*>(object)->try_lock(); }, [](void*) {},
                [](void* object) { static_cast<Mutex*>(object)->unlock(); },
                [](void* object) { kxcommon::releaseInChild(*static_cast<Mutex*>(object)); } });
    }
    // A new T that is never destroyed, so that its member mutex stays
    // enlisted for every fork until exit.
    template <class T>
    static T& enlistedForever()
    {
        T* made = new T;
        enlistLock(made->mutex);
        return *made;
    }
    // An output file: its recursive lock, and the stream it flushes while
    // open. The members are named by the file's class, which may keep them
    // private.
    template <class File, std::recursive_mutex File::*Lock, std::unique_ptr<spdlog::details::file_helper> File::*Stream,
        bool File::*Opened>
    static void enlistOutputFile(File* file)
    {
        enlist(file,
            ForkHooks{ [](void* object) { return (static_cast<File*>(object)->*Lock).try_lock(); },
                [](void* object) {
                    File& self = *static_cast<File*>(object);
                    // A full disk keeps the bytes in the buffer; the fork goes on.
                    try {
                        if (self.*Opened) {
                            (self.*Stream)->flush();
                        }
                    } catch (...) {
                    }
                },
                [](void* object) { (static_cast<File*>(object)->*Lock).unlock(); },
                [](void* object) { kxcommon::releaseInChild(static_cast<File*>(object)->*Lock); } });
    }
    // Nothing when object is not enlisted. Waits while a fork is being made.
    static void discharge(void* object);
};

} // namespace impl
} // namespace kxsnapper

#endif
