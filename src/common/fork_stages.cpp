/*
 * Keeps one prepare, parent and child handler per stage in atomic slots and registers a single
 * pthread_atfork trio that walks them: prepare in stage order, parent and child in reverse order,
 * skipping empty slots. The first setForkHandlers call registers the trio; later calls only fill
 * their own slots.
 */
#include "common/fork_stages.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace kxcommon {
namespace {

constexpr size_t stageCount = static_cast<size_t>(ForkStage::Count);

// Constant-initialised: stages register from static initialisers of other
// units, in any order.
std::atomic<void (*)()> g_prepare[stageCount];
std::atomic<void (*)()> g_parent[stageCount];
std::atomic<void (*)()> g_child[stageCount];
std::atomic<bool> g_registered{ false };

void run(std::atomic<void (*)()>& handler)
{
    if (auto function = handler.load(std::memory_order_acquire)) {
        function();
    }
}

void prepareAll()
{
    for (size_t stage = 0; stage < stageCount; ++stage) {
        run(g_prepare[stage]);
    }
}

void parentAll()
{
    // Counts down from stageCount so the unsigned index never wraps below zero; stage - 1 is the
    // slot run.
    for (size_t stage = stageCount; stage > 0; --stage) {
        run(g_parent[stage - 1]);
    }
}

void childAll()
{
    for (size_t stage = stageCount; stage > 0; --stage) {
        run(g_child[stage - 1]);
    }
}

} // namespace

bool setForkHandlers(ForkStage stage, ForkHandlers handlers) noexcept
{
    const auto index = static_cast<size_t>(stage);
    g_prepare[index].store(handlers.prepare, std::memory_order_release);
    g_parent[index].store(handlers.parent, std::memory_order_release);
    g_child[index].store(handlers.child, std::memory_order_release);
    // The exchange lets only the first caller register, even among concurrent callers; later
    // callers return true without registering again.
    if (!g_registered.exchange(true)) {
        return pthread_atfork(prepareAll, parentAll, childAll) == 0;
    }
    return true;
}

} // namespace kxcommon
