// The logging objects are never destroyed, because threads the host did not
// join may still log while the process exits; so nothing closes the log files
// at exit, and what their sinks hold is written here. A line logged after this
// (by such a thread) is written if the file's buffer fills or a second has
// passed, else it is lost with the process, as it would be a moment later.
#include "log/default_sinks.h"
#include "log/kfi_redirect.h"
#include "log/log_config.h"
#include "log/spdlog_config.h"

#include <spdlog/sinks/sink.h>

#include <cstdlib>
#include <exception>
#include <memory>

namespace kxlog {
namespace impl {
namespace {

void flushLogFiles()
{
    for (const auto& sink : { std::atomic_load(&g_dcSink), g_defFileSink, kfi::g_KFI_dist_sink }) {
        if (!sink) {
            continue;
        }
        // A full disk: nothing more can be done at exit.
        try {
            sink->flush();
        } catch (const std::exception&) {
        }
    }
}

// Registered while the library loads, so it runs after the destructors of the
// host's own statics, which may still log.
const bool g_flushAtExit = std::atexit(flushLogFiles) == 0;

} // namespace
} // namespace impl
} // namespace kxlog
