#ifndef KXDIAG_COMMON_FORK_STAGES_H
#define KXDIAG_COMMON_FORK_STAGES_H

namespace kxcommon {

// The parts of the library that hold their locks across fork, in the order
// their prepare handlers run; the parent and child handlers run in the
// reverse order. An outer part may call into an inner one while holding its
// own locks (a snapper file logs a line; logging never calls the snapper), so
// the outer part takes its locks first: otherwise a thread holding an outer
// lock could wait on an inner one already held by the forking thread.
enum class ForkStage { Snapper, Logging, Hotspot, Count };

struct ForkHandlers {
    void (*prepare)();
    void (*parent)();
    void (*child)();
};

// Called from a static initialiser, once per stage. One pthread_atfork
// registration runs every stage in order, so the order never depends on
// which part was used first, and no part registers while another thread
// forks (a registration waits for the fork to end).
bool setForkHandlers(ForkStage stage, ForkHandlers handlers) noexcept;

} // namespace kxcommon

#endif
