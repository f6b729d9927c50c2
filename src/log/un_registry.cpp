/*
 * Holds loggers by name apart from spdlog's registry, in a map guarded by map_mutex, together with
 * per-name levels and a global level loaded from QVLOG_LEVEL. Every member holds map_mutex for its
 * whole run. apply_all holds it while the callback runs, so a callback must not call back into
 * this registry: the mutex is not recursive.
 */
#include "log/un_registry.h"

#include "log/level_names.h"

#include <spdlog/common.h>

#include <cstdlib>
#include <cstring>

namespace kxlog {
namespace impl {

unRegistry& unRegistry::instance()
{
    // Never destroyed: threads may log while the process exits.
    static unRegistry& registry = *new unRegistry();
    return registry;
}

void unRegistry::register_logger(std::shared_ptr<spdlog::logger> logger)
{
    std::lock_guard<std::mutex> lock(map_mutex);
    const std::string& name = logger->name();
    // A duplicate name throws spdlog_ex and leaves the existing logger in place.
    if (loggers.find(name) != loggers.end()) {
        throw spdlog::spdlog_ex("logger with name '" + name + "' already exists");
    }
    loggers[name] = std::move(logger);
}

std::shared_ptr<spdlog::logger> unRegistry::get(const std::string& name)
{
    std::lock_guard<std::mutex> lock(map_mutex);
    auto found = loggers.find(name);
    return found == loggers.end() ? nullptr : found->second;
}

void unRegistry::drop(const std::string& name)
{
    std::lock_guard<std::mutex> lock(map_mutex);
    loggers.erase(name);
}

void unRegistry::drop_all()
{
    std::lock_guard<std::mutex> lock(map_mutex);
    loggers.clear();
}

void unRegistry::flush_all()
{
    // The flushes run under map_mutex, through apply_all.
    apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
}

void unRegistry::apply_all(const std::function<void(const std::shared_ptr<spdlog::logger>&)>& fun)
{
    std::lock_guard<std::mutex> lock(map_mutex);
    for (auto& entry : loggers) {
        fun(entry.second);
    }
}

void unRegistry::set_level(spdlog::level::level_enum level, const std::string& name)
{
    std::lock_guard<std::mutex> lock(map_mutex);
    auto found = loggers.find(name);
    if (found != loggers.end()) {
        found->second->set_level(level);
    }
}

void unRegistry::load_env_levels()
{
    const char* text = std::getenv("QVLOG_LEVEL");
    // An unset, empty or over-512-character value leaves all levels as they are.
    if (!text || !*text || std::strlen(text) > 512) {
        return;
    }
    LevelList list = parseLevelList(text);
    auto global = list.global;
    // A null global means the list had no global item, so global_level keeps its current value.
    set_levels(std::move(list.levels), global ? &*global : nullptr);
}

void unRegistry::set_levels(std::unordered_map<std::string, spdlog::level::level_enum> newLevels,
    const spdlog::level::level_enum* global)
{
    std::lock_guard<std::mutex> lock(map_mutex);
    // The per-name table is replaced whole, not merged.
    levels = std::move(newLevels);
    if (global) {
        global_level = *global;
    }
    for (auto& entry : loggers) {
        auto found = levels.find(entry.first);
        if (found != levels.end()) {
            entry.second->set_level(found->second);
        } else if (global && entry.first != "KFI") {
            entry.second->set_level(*global);
        }
    }
}

} // namespace impl
} // namespace kxlog
