#ifndef KXDIAG_HOTSPOT_HOTSPOT_FORK_H
#define KXDIAG_HOTSPOT_HOTSPOT_FORK_H

namespace kxhotspot {

// The profiler's part of fork, one set per source that owns locks: each takes
// its locks before fork and releases them on both sides; in the child it also
// forgets what belongs to the parent's threads. The order is fixed in
// hotspot_fork.cpp. The child's steps only touch memory: no I/O, no thread.

// Buffer list and capacity fallback; the forking thread's buffer and id.
void lockBuffersForFork();
void unlockBuffersInParent();
void restartBuffersInChild();

// Snapshot store of the current context and the name filter caches.
void lockContextForFork();
void unlockContextInParent();
void restartContextInChild();

// Trap file, trap records and trap status; their waiters.
void lockTrapDataForFork();
void unlockTrapDataInParent();
void restartTrapDataInChild();

} // namespace kxhotspot

#endif
