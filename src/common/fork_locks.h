#ifndef KXDIAG_COMMON_FORK_LOCKS_H
#define KXDIAG_COMMON_FORK_LOCKS_H

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>

namespace kxcommon {

// In a child of fork, gives back a lock the forking thread took before the
// fork (in a pthread_atfork prepare handler). A plain mutex is unlocked.
inline void releaseInChild(std::mutex& lock)
{
    lock.unlock();
}

// A recursive mutex remembers the parent's thread as its owner and refuses the
// child's unlock (EPERM): it is initialised anew. The unlock is still made
// first, for the thread checker, whose record of the owner is what it
// follows; building a new object over the old one in place would leave the
// lock held in that record, and every later lock would be reported.
inline void releaseInChild(std::recursive_mutex& lock)
{
    pthread_mutex_unlock(lock.native_handle());
    pthread_mutexattr_t recursive;
    pthread_mutexattr_init(&recursive);
    pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(lock.native_handle(), &recursive);
    pthread_mutexattr_destroy(&recursive);
}

// In a child of fork, makes a lock free that a thread of the parent, which the
// child does not have, may have held at the fork.
inline void renewInChild(std::mutex& lock)
{
    pthread_mutex_init(lock.native_handle(), nullptr);
}

// In a child of fork, a condition variable free of waiters: it may count a
// thread of the parent as one, and destroying it would wait for that thread.
// The old object is overwritten, never destroyed; it holds nothing but its
// own bytes.
inline void renewInChild(std::condition_variable& condition)
{
    ::new (static_cast<void*>(&condition)) std::condition_variable();
}

} // namespace kxcommon

#endif
