/*
 * Implements the public logging entry points. registerLogger builds a logger once per name under a
 * process-wide recursive mutex, either with the default sinks and log.ini levels or with no sinks.
 * It then applies QVLOG_LEVEL, the first registration's pattern and the flush level. kxLog and
 * kxLogEntire test the level before formatting and write through a bounded or unbounded body.
 * Stopping all loggers remembers one level in g_lastLevel so that a later start can restore it.
 */
#include <kxdiag/log.h>

#include "common/config_notes.h"
#include "log/default_sinks.h"
#include "log/kx_registry.h"
#include "log/kxlogger_impl.h"
#include "log/level_names.h"
#include "log/log_call.h"
#include "log/log_config.h"
#include "log/log_filter.h"
#include "log/log_state.h"
#include "log/logger_names.h"
#include "log/sink_list.h"
#include "log/un_registry.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>

namespace kxlog {

// Read from QVLOG_MASK as hexadecimal at each new registration; "ff" gives 255.
uint32_t g_logMask = 0x7FFFFFFF;

namespace api {
// OFF means QVLOG_LEVEL gave no flush level; oncePerProcess sets it.
std::atomic<spdlog::level::level_enum> g_flushLevel{ spdlog::level::off };
} // namespace api

namespace impl {
// The level startAllLogger restores; OFF means none is remembered.
std::atomic<spdlog::level::level_enum> g_lastLevel{ spdlog::level::off };

namespace {

std::string envText(const char* name)
{
    const char* value = std::getenv(name);
    // Unset and empty both give an empty text, which callers treat as not given.
    return value ? std::string(value) : std::string();
}

void loadLogMask()
{
    std::string mask = envText("QVLOG_MASK");
    if (!mask.empty()) {
        g_logMask = static_cast<uint32_t>(std::strtoull(mask.c_str(), nullptr, 16));
    }
}

std::shared_ptr<spdlog::logger> makeEntity(const std::string& name, std::vector<spdlog::sink_ptr> sinks,
    const std::string& pattern)
{
    auto entity = makeListedLogger(name, std::move(sinks));
    // New loggers start at ERROR for both level and flush until a later step changes them.
    entity->set_level(spdlog::level::err);
    entity->flush_on(spdlog::level::err);
    entity->set_formatter(makeFormatter(pattern));
    return entity;
}

void oncePerProcess(const std::string& pattern)
{
    static std::once_flag once;
    // Only the first registration's pattern reaches APP, and FLUSH_LEVEL is read once, so later
    // changes to QVLOG_LEVEL do not move it.
    std::call_once(once, [&pattern] {
        if (auto app = spdlog::default_logger()) {
            app->set_formatter(makeFormatter(pattern));
        }
        api::g_flushLevel = getFlushLevel(envText("QVLOG_LEVEL"));
    });
}

void applyFlushLevel(spdlog::logger& entity)
{
    auto flushLevel = api::g_flushLevel.load();
    // OFF leaves the ERROR flush level from makeEntity, while "FLUSH_LEVEL=warn" makes each new
    // logger flush on WARN and above.
    if (flushLevel != spdlog::level::off) {
        entity.flush_on(flushLevel);
    }
}

std::shared_ptr<api::kxlogger> registerWithDefaultSinks(const std::string& name, const std::string& pattern)
{
    // The config must be loaded before setLevelFromCfg reads its module section.
    initCfgOnce();
    auto entity = makeEntity(name, getDefaultSinks(), pattern);
    setLevelFromCfg(entity);
    auto handle = std::make_shared<api::kxlogger>(name);
    handle->getImpl().setEntity(entity);
    kxRegistry::instance().register_logger(handle);
    setFilter(name);
    // Applied after the log.ini level, so QVLOG_LEVEL wins for the names it lists.
    std::string levels = envText("QVLOG_LEVEL");
    if (!levels.empty()) {
        loadLevels(levels);
    }
    getAllLoggerName();
    oncePerProcess(pattern);
    applyFlushLevel(*entity);
    return handle;
}

std::shared_ptr<api::kxlogger> registerWithoutDefaultSinks(const std::string& name, const std::string& pattern)
{
    // Handed to unRegistry only, not to kxRegistry, so getLogger and the lookup in registerLogger
    // do not find this handle.
    auto entity = makeEntity(name, {}, pattern);
    unRegistry::instance().register_logger(entity);
    unRegistry::instance().load_env_levels();
    setFilter(name);
    getAllLoggerName();
    auto handle = std::make_shared<api::kxlogger>(name);
    handle->getImpl().setEntity(entity);
    oncePerProcess(pattern);
    applyFlushLevel(*entity);
    return handle;
}

} // namespace

std::recursive_mutex& registrationMutex()
{
    static std::recursive_mutex& mutex = *new std::recursive_mutex();
    return mutex;
}

spdlog::level::level_enum lastLevel()
{
    auto app = spdlog::default_logger();
    auto result = spdlog::level::off;
    // The result is the level of the last non-APP logger, in spdlog's iteration order, whose level
    // is not OFF; with none it stays OFF.
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) {
        if (logger != app && logger->level() != spdlog::level::off) {
            result = logger->level();
        }
    });
    return result;
}

} // namespace impl

namespace api {

std::shared_ptr<kxlogger> registerLogger(std::string name, bool useDefaultSinks)
{
    std::shared_ptr<kxlogger> existing;
    {
        std::lock_guard<std::recursive_mutex> lock(impl::registrationMutex());
        existing = impl::kxRegistry::instance().get(name);
        if (!existing) {
            impl::loadLogMask();
            std::string pattern = impl::getRegisterPattern();
            // The new logger is built and returned while the lock is held, so two threads
            // registering one name get one logger.
            return useDefaultSinks ? impl::registerWithDefaultSinks(name, pattern)
                                   : impl::registerWithoutDefaultSinks(name, pattern);
        }
    }
    // Written after the lock is released: a filter on this logger may call
    // back into registration, on this thread or another.
    auto& entity = *impl::entityOf(*existing);
    // Warns about the repeat only when WARN would be written or a backtrace buffer would keep it.
    if (entity.level() <= spdlog::level::warn || entity.should_backtrace()) {
        kxLog(existing, kxLevel_enum::WARN, "re register again.");
    }
    return existing;
}

std::shared_ptr<kxlogger> getLogger(const std::string& name)
{
    return impl::kxRegistry::instance().get(name);
}

std::shared_ptr<kxlogger> default_logger()
{
    return impl::kxRegistry::instance().default_logger();
}

void unRegisterLogger(std::string name)
{
    impl::kxRegistry::instance().drop(name);
    impl::unRegistry::instance().drop(name);
}

// The level is tested before va_start so that a filtered call costs little
// more than shouldLog.
#define KXLOG_FORWARD(logger, level, format, write)                                \
    do {                                                                          \
        if (!(logger)) {                                                          \
            return;                                                               \
        }                                                                         \
        auto& entity = *impl::entityOf(*(logger));                                \
        auto spdLevel = impl::toSpdLevel(level);                                  \
        if (!impl::passesLevel(entity, spdLevel)) {                               \
            return;                                                               \
        }                                                                         \
        va_list args;                                                             \
        va_start(args, format);                                                   \
        write(entity, spdLevel, format, args);                                    \
        va_end(args);                                                             \
    } while (false)

// Bounded to maxMessageLength bytes; a null handle or a filtered level returns before any
// formatting.
void kxLog(const std::shared_ptr<kxlogger>& logger, kxLevel_enum level, const char* format, ...)
{
    KXLOG_FORWARD(logger, level, format, impl::logBounded);
}

void kxLog(const std::shared_ptr<kxlogger>&& logger, kxLevel_enum level, const char* format, ...)
{
    KXLOG_FORWARD(logger, level, format, impl::logBounded);
}

// Same as kxLog, but the message is never cut.
void kxLogEntire(const std::shared_ptr<kxlogger>& logger, kxLevel_enum level, const char* format, ...)
{
    KXLOG_FORWARD(logger, level, format, impl::logUnbounded);
}

void kxLogEntire(const std::shared_ptr<kxlogger>&& logger, kxLevel_enum level, const char* format, ...)
{
    KXLOG_FORWARD(logger, level, format, impl::logUnbounded);
}

#undef KXLOG_FORWARD

void kxLogArgs(const std::shared_ptr<kxlogger>& logger, kxLevel_enum level, const char* format, va_list args)
{
    if (!logger) {
        return;
    }
    auto& entity = *impl::entityOf(*logger);
    // Unlike kxLog, a backtrace buffer does not keep a filtered message.
    if (!entity.should_log(impl::toSpdLevel(level))) {
        return;
    }
    impl::logBounded(entity, impl::toSpdLevel(level), format, args);
}

void flush(std::shared_ptr<kxlogger> logger)
{
    if (logger) {
        impl::entityOf(*logger)->flush();
    }
}

void setLevel(kxLevel_enum level)
{
    spdlog::set_level(impl::toSpdLevel(level));
}

void setLevel(std::string loggerName, std::string levelName)
{
    if (auto logger = spdlog::get(loggerName)) {
        // An unknown level name sets OFF, as spdlog's from_str answers.
        logger->set_level(spdlog::level::from_str(levelName));
    }
}

std::string getLogLevel(std::string loggerName)
{
    auto logger = spdlog::get(loggerName);
    // An unregistered name reports off.
    auto level = logger ? logger->level() : spdlog::level::off;
    auto name = spdlog::level::to_string_view(level);
    return std::string(name.data(), name.size());
}

void stopAllLogger()
{
    auto level = impl::lastLevel();
    // When every logger is already off, the earlier remembered level is kept, so stopping twice
    // and then starting still restores it.
    if (level != spdlog::level::off) {
        impl::g_lastLevel = level;
    }
    setLevel(kxLevel_enum::OFF);
}

void startAllLogger()
{
    auto remembered = impl::g_lastLevel.load();
    // spdlog::set_level puts every logger, APP included, on this one level.
    if (remembered != spdlog::level::off) {
        spdlog::set_level(remembered);
        return;
    }
    // Without a remembered level, the current level of a non-APP logger is spread to all loggers
    // and remembered.
    auto level = impl::lastLevel();
    if (level != spdlog::level::off) {
        impl::g_lastLevel = level;
        spdlog::set_level(level);
    }
}

void loadEnvLevel()
{
    std::string levels = impl::envText("QVLOG_LEVEL");
    if (!levels.empty()) {
        impl::loadLevels(levels);
    }
    // Runs for unRegistry even when QVLOG_LEVEL is empty.
    impl::unRegistry::instance().load_env_levels();
}

void loadEnvPattern()
{
    std::string pattern = impl::envText("QVLOG_PATTERN");
    if (!pattern.empty()) {
        setPattern(pattern);
    }
}

void setPattern(std::string pattern)
{
    // spdlog::set_formatter reaches every registered logger, and makeFormatter keeps %N usable in
    // the new pattern.
    spdlog::set_formatter(impl::makeFormatter(pattern));
}

std::vector<ConfigNote> getConfigNotes()
{
    return kxcommon::configNotes();
}

std::size_t getDroppedConfigNotes()
{
    return kxcommon::droppedConfigNotes();
}

void clearConfigNotes()
{
    kxcommon::clearConfigNotes();
}

} // namespace api
} // namespace kxlog
