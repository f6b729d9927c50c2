/*
 * Grows the heap block behind a thread's scope stack by doubling, and frees it.
 */
#include "hotspot/scope_stack.h"

#include <cstdlib>
#include <new>

namespace kxhotspot {

namespace {

// Most threads never nest deeper than this.
constexpr size_t initialDepth = 64;

} // namespace

void ScopeStack::grow()
{
    // Depth is taken before realloc, since the block may move and top must be rebuilt from the new
    // base.
    const size_t depth = static_cast<size_t>(top - base);
    const size_t room = base == nullptr ? initialDepth : 2 * static_cast<size_t>(limit - base);
    auto* block = static_cast<ScopeEntry*>(std::realloc(base, room * sizeof(ScopeEntry)));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    base = block;
    top = block + depth;
    limit = block + room;
}

void ScopeStack::release()
{
    std::free(base);
    base = top = limit = nullptr;
}

} // namespace kxhotspot
