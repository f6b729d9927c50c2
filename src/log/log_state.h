#pragma once

#include "common/spdlog_config.h"

#include <spdlog/common.h>

#include <atomic>
#include <mutex>

namespace kxlog {
namespace api {
// Flush level taken once from the FLUSH_LEVEL item of QVLOG_LEVEL.
extern std::atomic<spdlog::level::level_enum> g_flushLevel;
} // namespace api
namespace impl {
// Level remembered by stopAllLogger for startAllLogger.
extern std::atomic<spdlog::level::level_enum> g_lastLevel;
// The level of the last logger of spdlog's registry, other than the default
// logger, whose level is not OFF; OFF when there is none.
spdlog::level::level_enum lastLevel();
// Serialises registrations, so two threads registering one name at once get
// the same logger instead of a duplicate-name error. Taken before the
// configuration's lock.
std::recursive_mutex& registrationMutex();
} // namespace impl
} // namespace kxlog
