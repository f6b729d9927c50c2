#include "fork_child.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KXTEST_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KXTEST_LEAK_CHECKED 1
#endif

namespace kxtest {

bool g_inForkedChild = false;

} // namespace kxtest

#ifdef KXTEST_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>

// The leak checker runs again at a forked child's exit, where the parent's
// other threads and their stacks are gone: what only they referenced would be
// reported as leaked. Children check behaviour; leaks are the parent's check.
extern "C" int __lsan_is_turned_off()
{
    return kxtest::g_inForkedChild ? 1 : 0;
}
#endif
