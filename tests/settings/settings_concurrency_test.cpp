// The store is queried from many threads of the platform at once.
#include <kxdiag/settings.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SettingsConcurrency, FirstUseAndRealtimeReadsFromManyThreads)
{
    setenv("FRONT_TEST3", "1", 1);
    setenv("KORA_CACHE_PATH", "/cache/here", 1);
    unsetenv("FRONT_TEST4");
    // Releasing the store after setting the variables makes the threads' first getInstance calls
    // its first use, made from six threads at once.
    kxSettings::release();

    std::atomic<bool> go{ false };
    std::atomic<int> wrong{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            // Each thread spins here so all six begin querying as close together as they can.
            while (!go.load()) {
            }
            for (int i = 0; i < 2000; ++i) {
                kxSettings* store = kxSettings::getInstance();
                const bool* realtime = store->getTestWithRealtime();
                const bool* withDefault = store->getTestWithRltAndDef();
                const char* cachePath = store->getCachePath();
                // Each of the 6 × 2000 = 12000 rounds must return non-null pointers, both flags
                // true and the exact cache path, or it is counted as wrong.
                if (!realtime || !*realtime || !withDefault || !*withDefault || !cachePath ||
                    std::string(cachePath) != "/cache/here") {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // Release again so later tests do not inherit this store.
    kxSettings::release();
}

// A realtime query follows the environment; the cached ones keep the value
// the store was created with.
TEST(SettingsConcurrency, RealtimeFollowsTheEnvironmentBetweenQueries)
{
    setenv("FRONT_TEST3", "1", 1);
    kxSettings::release();
    kxSettings* store = kxSettings::getInstance();
    EXPECT_TRUE(*store->getTestWithRealtime());
    setenv("FRONT_TEST3", "0", 1);
    // The same store, queried again after the change, reads the new value.
    EXPECT_FALSE(*store->getTestWithRealtime());
    unsetenv("FRONT_TEST3");
    // With the variable unset, the realtime query gives a null pointer, not false.
    EXPECT_EQ(store->getTestWithRealtime(), nullptr);
    setenv("FRONT_TEST3", "true", 1);
    // "true" also reads as true, like "1".
    EXPECT_TRUE(*store->getTestWithRealtime());
    kxSettings::release();
}

} // namespace
