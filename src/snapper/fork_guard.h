#ifndef KXDIAG_SNAPPER_FORK_GUARD_H
#define KXDIAG_SNAPPER_FORK_GUARD_H

#include "common/fork_locks.h"

#include <atomic>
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

// The hooks of a lock with nothing buffered behind it.
template <class Mutex>
ForkHooks lockHooks()
{
    return ForkHooks{ [](void* object) { return static_cast<Mutex*>(object)->try_lock(); }, [](void*) {},
        [](void* object) { static_cast<Mutex*>(object)->unlock(); },
        [](void* object) { kxcommon::releaseInChild(*static_cast<Mutex*>(object)); } };
}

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
// one (never the other way round): see kxcommon::ForkStage.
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
        enlist(&mutex, lockHooks<Mutex>());
    }
    // Held while a process-wide object is made for the first time, so that
    // fork waits until it is made: a child forked meanwhile would wait for
    // ever on that object's initialisation (a function-local static). The
    // first lock of the list.
    // Recursive: making one object may make another.
    static std::recursive_mutex& makingLock();
    // Process-wide objects are made the first time under makingLock, not in
    // a function-local static's initialisation of their own: see makingLock.
    //
    // The T of slot, made and its member mutex enlisted at the first call;
    // never destroyed, so it stays enlisted for every fork until exit.
    template <class T>
    static T& enlistedForever(std::atomic<T*>& slot)
    {
        T* made = slot.load(std::memory_order_acquire);
        if (made == nullptr) {
            std::lock_guard<std::recursive_mutex> lock(makingLock());
            made = slot.load(std::memory_order_relaxed);
            if (made == nullptr) {
                made = new T;
                enlistLock(made->mutex);
                slot.store(made, std::memory_order_release);
            }
        }
        return *made;
    }
    // Runs make at the first call, for an object make reaches in a
    // function-local static.
    template <class Make>
    static void makeOnce(std::atomic<bool>& made, Make&& make)
    {
        if (!made.load(std::memory_order_acquire)) {
            std::lock_guard<std::recursive_mutex> lock(makingLock());
            if (!made.load(std::memory_order_relaxed)) {
                make();
                made.store(true, std::memory_order_release);
            }
        }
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
