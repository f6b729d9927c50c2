// QVLOG_LEVEL texts: the key/value split, the level list, the flush level,
// and both registries loading them from the environment.
#include "log/level_names.h"

#include <kxdiag/log.h>

#include "fuzz_support.h"

#include <cstdlib>

using kxfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool ignored = text.empty() || text.size() > 512;

    const auto items = kxlog::impl::extractKeyVals(text);
    const auto list = kxlog::impl::parseLevelList(text);
    const auto flush = kxlog::impl::getFlushLevel(text);

    if (ignored) {
        check(items.empty() && list.levels.empty() && !list.global, "an ignored text gave levels");
        check(flush == spdlog::level::off, "an ignored text gave a flush level");
    }
    check(list.levels.count("FLUSH_LEVEL") == 0, "FLUSH_LEVEL taken as a logger");
    for (const auto& level : list.levels) {
        check(!level.first.empty(), "a named level without a name");
        check(items.count(level.first) == 1, "a level for a name that is not in the list");
        check(level.second >= spdlog::level::trace && level.second <= spdlog::level::off, "level out of range");
    }
    if (list.global) {
        check(items.count("") == 1, "a global level without an unnamed item");
    }
    if (items.count("FLUSH_LEVEL") == 0) {
        check(flush == spdlog::level::off, "a flush level without FLUSH_LEVEL");
    }

    kxlog::impl::loadLevels(text);
    // The environment cannot carry a NUL byte; the text up to one is what a process would see.
    ::setenv("QVLOG_LEVEL", text.c_str(), 1);
    kxlog::api::loadEnvLevel();
    ::unsetenv("QVLOG_LEVEL");
    return 0;
}
