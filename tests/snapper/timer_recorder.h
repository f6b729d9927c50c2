#pragma once

#include "test_support.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <mutex>
#include <vector>

namespace kxtest {

// Collects values from timer handlers and lets the test wait for a number of them.
class Recorder {
public:
    // Notifies under the lock: a test may destroy the recorder as soon as its
    // wait returns, and the handler must be done with it by then.
    void push(std::uint64_t value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(value);
        changed.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return values.size() >= count; });
    }
    std::vector<std::uint64_t> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> values;
};

} // namespace kxtest
