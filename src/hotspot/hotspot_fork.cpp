#include "hotspot/hotspot_fork.h"

#include "common/fork_stages.h"

namespace kxhotspot {

namespace {

// Locks taken before fork, always in this order and released in reverse:
//   1. the buffer list, 2. the capacity fallback      (record_buffer.cpp)
//   3. the context's snapshot store, 4. the name filter caches
//                                                     (hotspot_context.cpp)
//   5. the trap file, 6. the trap records, 7. the trap status (trap_data.cpp)
// Each is a leaf: held for memory work only, never while another lock is
// taken or the profiler calls out of itself (files, log lines, callbacks). So
// a thread holding one always lets go, whatever the rest of the library takes
// at fork before or after these. Not taken: the buffers' write-out lock, held
// while lines go into the hotspot file; the child makes it anew instead.
// The buffer list lock, first taken and last released, also keeps the
// handlers of two threads forking at once apart: the C library may run them
// concurrently, and the later steps remember what they locked in globals.
void prepare()
{
    lockBuffersForFork();
    lockContextForFork();
    lockTrapDataForFork();
}

void parent()
{
    unlockTrapDataInParent();
    unlockContextInParent();
    unlockBuffersInParent();
}

void child()
{
    restartTrapDataInChild();
    restartContextInChild();
    restartBuffersInChild();
}

// Registered at load: a fork may come before any use of the profiler.
const bool g_registered = kxcommon::setForkHandlers(kxcommon::ForkStage::Hotspot, { prepare, parent, child });

} // namespace

} // namespace kxhotspot
