// The logging objects are never destroyed, because threads the host did not
// join may still log while the process exits; so nothing closes the log files
// at exit. The configured log file keeps lines in a buffer of its own, written
// here; the other file sinks write through stdio, whose buffers the C library
// writes at exit. A line logged after this (by such a thread) is written if
// the buffer fills or a second has passed, else it is lost with the process,
// as it would be a moment later.
#include "log/log_config.h"
#include "log/rotat_timestamp_sink.h"

#include <cstdlib>
#include <memory>

namespace kxlog {
namespace impl {
namespace {

void flushAtExit()
{
    if (auto sink = std::static_pointer_cast<spdlog::sinks::rotat_timestamp_sink_mt>(std::atomic_load(&g_dcSink))) {
        sink->flush_if_open();
    }
}

// Registered while the library loads, so it runs after the destructors of the
// host's own statics, which may still log.
const bool g_flushAtExit = std::atexit(flushAtExit) == 0;

} // namespace
} // namespace impl
} // namespace kxlog
