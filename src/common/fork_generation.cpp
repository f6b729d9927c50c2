#include "common/fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace kxcommon {
namespace {

// Constant-initialised: the handler is registered while the library loads.
std::atomic<unsigned> g_generation{ 0 };

void bumpInChild()
{
    g_generation.fetch_add(1, std::memory_order_relaxed);
}

// Registered at load rather than at first use: a child forked before anything
// asked for the generation must still count as one.
const bool g_registered = pthread_atfork(nullptr, nullptr, bumpInChild) == 0;

} // namespace

unsigned forkGeneration() noexcept
{
    return g_generation.load(std::memory_order_relaxed);
}

} // namespace kxcommon
