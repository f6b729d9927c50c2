// A process that forks must not write a line twice (once from the parent's
// buffer, once from the child's copy of it), and its child must not inherit a
// lock some other thread of the parent held at that moment. So, around fork,
// the logging road is held still: its locks are taken and the buffered lines
// of its file sinks written out, then released on both sides. The child's
// handler does no I/O and starts no thread, so a child that only calls exec
// pays nothing; the sinks named after the process follow the child at its
// first line (see the fork generation).
#include "common/fork_locks.h"
#include "common/fork_stages.h"
#include "log/default_sinks.h"
#include "log/kfi_redirect.h"
#include "log/log_config.h"
#include "log/log_state.h"
#include "log/rotat_timestamp_sink.h"

#include <spdlog/details/console_globals.h>
#include <spdlog/sinks/base_sink.h>

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>

namespace kxlog {
namespace impl {
namespace {

using locked_sink = spdlog::sinks::base_sink<std::mutex>;

// Reaches the lock and the unlocked flush of a spdlog sink, which spdlog keeps
// to the sink's own classes.
struct sink_access : locked_sink {
    static std::mutex& mutex_of(locked_sink& sink) { return sink.*(&sink_access::mutex_); }
    static void flush_locked(locked_sink& sink) { (sink.*(&sink_access::flush_))(); }
};

// What prepare holds until fork returns. Sized for the sinks it visits; the
// references keep them alive while their locks are held.
struct ForkHold {
    std::array<std::shared_ptr<spdlog::sinks::sink>, 5> sinks;
    std::array<std::mutex*, 5> locks{};
    size_t count = 0;
};

ForkHold& forkHold()
{
    static ForkHold& hold = *new ForkHold();
    return hold;
}

void prepare()
{
    // The order the code nests them in: registration, then configuration
    // (registerLogger reads log.ini; updateLogSetting replaces the file sink),
    // then the sinks. The redistributing sink writes into its file sink
    // under its own lock, so it comes before that file sink.
    registrationMutex().lock();
    cfgMutex().lock();
    auto& hold = forkHold();
    hold.count = 0;
    for (auto sink : { kfi::g_KFI_dist_sink, kfi::g_KFI_file_sink, std::atomic_load(&g_dcSink), g_defFileSink,
             g_defRingBufferSink }) {
        auto* locked = dynamic_cast<locked_sink*>(sink.get());
        if (!locked) {
            continue;
        }
        // The log file is written only when open: a process that forks before
        // its first line gets no empty file. A child drops its copy of that
        // sink's buffer, so a line coming between this and the lock is still
        // written once, by the parent.
        auto* logFile = dynamic_cast<spdlog::sinks::rotat_timestamp_sink_mt*>(locked);
        // A full disk: what cannot be written now is the parent's to retry.
        try {
            if (logFile) {
                logFile->flush_if_open();
            }
        } catch (const std::exception&) {
        }
        auto& lock = sink_access::mutex_of(*locked);
        lock.lock();
        try {
            if (!logFile) {
                sink_access::flush_locked(*locked);
            }
        } catch (const std::exception&) {
        }
        hold.sinks[hold.count] = std::move(sink);
        hold.locks[hold.count] = &lock;
        ++hold.count;
    }
    // The console sinks write and flush each line under this one lock.
    spdlog::details::console_mutex::mutex().lock();
}

void releaseInParent()
{
    spdlog::details::console_mutex::mutex().unlock();
    auto& hold = forkHold();
    for (size_t i = hold.count; i > 0; --i) {
        hold.locks[i - 1]->unlock();
    }
    cfgMutex().unlock();
    registrationMutex().unlock();
}

void releaseInChild()
{
    kxcommon::releaseInChild(spdlog::details::console_mutex::mutex());
    auto& hold = forkHold();
    for (size_t i = hold.count; i > 0; --i) {
        kxcommon::releaseInChild(*hold.locks[i - 1]);
    }
    kxcommon::releaseInChild(cfgMutex());
    kxcommon::releaseInChild(registrationMutex());
}

const bool g_forkHandlers =
    kxcommon::setForkHandlers(kxcommon::ForkStage::Logging, { prepare, releaseInParent, releaseInChild });

} // namespace
} // namespace impl
} // namespace kxlog
