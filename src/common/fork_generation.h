#ifndef KXDIAG_COMMON_FORK_GENERATION_H
#define KXDIAG_COMMON_FORK_GENERATION_H

namespace kxcommon {

// How many forks separate this process from the one that loaded the library:
// 0 there, one more in each child. Objects that name files after the process
// or own threads remember the generation they were made in and, on first use
// in a child, start over as that child's own. Reading it costs one relaxed
// load, so hot paths may check it; bumping it is all a child does at fork, so
// a child that only calls exec pays nothing more.
unsigned forkGeneration() noexcept;

} // namespace kxcommon

#endif
