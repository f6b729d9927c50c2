#pragma once

// The library as a host gets it: libkxdiag.so, loaded by the dynamic linker,
// its entry points called through symbol lookup and its thread-local state
// reached the way the shared library was built to reach it. The benchmark
// executable itself links the library's objects, where the linker turns every
// thread-local access into the cheapest form, one no host of the shared
// library gets; the profiler's hot paths are therefore measured here.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kxbench {

class SharedKxdiag final {
public:
    // Loads the library on the first call; exits when it cannot.
    static const SharedKxdiag& instance()
    {
        static const SharedKxdiag library;
        return library;
    }

    void (*push)(const char* name);
    void (*pop)();
    void (*add)(const char* name, uint64_t start, uint64_t end, int type, ...);

private:
    SharedKxdiag()
    {
        // Local: the library's names must not stand in for the linked objects' own.
        handle = ::dlopen(KXDIAG_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", KXDIAG_SHARED_LIBRARY, ::dlerror());
            std::exit(2);
        }
        push = reinterpret_cast<decltype(push)>(symbol("kxHotspotPush"));
        pop = reinterpret_cast<decltype(pop)>(symbol("kxHotspotPop"));
        add = reinterpret_cast<decltype(add)>(symbol("kxHotspotAdd"));
    }

    void* symbol(const char* name) const
    {
        void* found = ::dlsym(handle, name);
        if (found == nullptr) {
            std::fprintf(stderr, "%s has no %s\n", KXDIAG_SHARED_LIBRARY, name);
            std::exit(2);
        }
        return found;
    }

    void* handle;
};

} // namespace kxbench
