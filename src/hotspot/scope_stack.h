#ifndef KXDIAG_HOTSPOT_SCOPE_STACK_H
#define KXDIAG_HOTSPOT_SCOPE_STACK_H

#include <cstddef>
#include <cstdint>

namespace kxhotspot {

// An open scope: the caller's name pointer (the text is not copied) and when it was pushed.
struct ScopeEntry {
    const char* name;
    uint64_t start;
};

// A thread's open scopes, innermost last. Kept in thread-local storage, so it
// is constant-initialised and trivially destructible: push and pop reach it
// without a guard or a wrapper call. The entries live on the heap in one block
// that doubles when it fills; its owner frees it with release().
class ScopeStack final {
public:
    bool empty() const { return top == base; }
    bool full() const { return top == limit; }
    // Requires !full().
    void push(const ScopeEntry& entry) { *top++ = entry; }
    // Requires !empty().
    ScopeEntry pop() { return *--top; }
    // Makes room for at least one more entry; throws std::bad_alloc.
    void grow();
    void release();

private:
    ScopeEntry* base = nullptr;
    ScopeEntry* top = nullptr;
    ScopeEntry* limit = nullptr;
};

} // namespace kxhotspot

#endif
