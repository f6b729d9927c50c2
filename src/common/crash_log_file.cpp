#include "common/crash_log_file.h"

#include <atomic>

namespace kxcommon {
namespace {

// Lock-free on every platform the library builds for, so a signal handler may read it.
std::atomic<CrashLogFile*> g_published{ nullptr };
static_assert(std::atomic<CrashLogFile*>::is_always_lock_free);

} // namespace

void publishCrashLogFile(CrashLogFile* file) noexcept
{
    g_published.store(file, std::memory_order_release);
}

void withdrawCrashLogFile(CrashLogFile* file) noexcept
{
    g_published.compare_exchange_strong(file, nullptr, std::memory_order_acq_rel);
}

CrashLogFile* crashLogFile() noexcept
{
    return g_published.load(std::memory_order_acquire);
}

} // namespace kxcommon
