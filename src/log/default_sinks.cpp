/*
 * Keeps the process's default console, rotating-file and ring-buffer sinks, each made on first
 * need, and attaches them to loggers found in spdlog's registry or in unRegistry. All attaching
 * goes through addSink, which refuses null sinks, duplicates and full lists. Stopping a sink sets
 * its level to off and leaves it attached, while removing detaches it from every registered
 * logger. Replacing the file or ring-buffer sink builds the new one, detaches the old, then adds
 * the new one to each registered logger.
 */
#include "log/default_sinks.h"

#include "common/immortal.h"
#include "log/level_names.h"
#include "log/log_config.h"
#include "log/log_state.h"
#include "log/logger_names.h"
#include "log/per_process_sink.h"
#include "log/sink_list.h"
#include "log/un_registry.h"

#include <kxdiag/log.h>

#include <spdlog/details/file_helper.h>
#include <spdlog/fmt/fmt.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <tuple>

namespace kxlog {
namespace impl {

namespace {
// The sink globals below are references to these values; an empty pointer means that sink is not
// made yet.
kxcommon::immortal<std::shared_ptr<spdlog::sinks::sink>> consoleSinkStore;
kxcommon::immortal<std::shared_ptr<spdlog::sinks::sink>> fileSinkStore;
kxcommon::immortal<std::shared_ptr<spdlog::sinks::sink>> ringBufferSinkStore;
} // namespace

std::shared_ptr<spdlog::sinks::sink>& g_defConsoleSink = consoleSinkStore.value;
std::shared_ptr<spdlog::sinks::sink>& g_defFileSink = fileSinkStore.value;
std::shared_ptr<spdlog::sinks::sink>& g_defRingBufferSink = ringBufferSinkStore.value;
size_t g_ringBufferSize = 1000;
bool g_ringBufStartFlg = false;
// 100 MiB per file and 10 files; a file sink copies both values when it is made.
size_t g_logFileSize = 104857600;
size_t g_logMaxFileCnt = 10;

namespace {

// Nineteen characters in local time, year-month-day_hour_minute_second, which fits the 32-byte
// buffer.
std::string localTimeTag()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d_%H_%M_%S", &local);
    return text;
}

// Names the rotating log file after the process; a child names its own again.
std::shared_ptr<spdlog::sinks::sink> makeRotatingFileSink(std::function<std::string()> nameFile)
{
    // Records only this first name; files the factory opens later do not update it.
    logFileName() = nameFile();
    auto first = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(logFileName(), g_logFileSize, g_logMaxFileCnt);
    // The factory returns the already opened sink on its first call and opens a file under a fresh
    // name on each later call, with size and count fixed now.
    auto sink = std::make_shared<per_process_sink>(
        [first, nameFile, size = g_logFileSize, count = g_logMaxFileCnt]() mutable -> spdlog::sink_ptr {
            if (first) {
                return std::move(first);
            }
            return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(nameFile(), size, count);
        });
    sink->set_formatter(makeFormatter(getDefaultPattern(TIME_CLOCK_MS, LOCATION_DEFAULT, THREAD_NONE)));
    return sink;
}

void ensureFileSink()
{
    if (!g_defFileSink) {
        g_defFileSink = getDefaultFileSink();
    }
}

void ensureRingBufferSink()
{
    if (!g_defRingBufferSink) {
        g_defRingBufferSink = getDefRingBufferSink();
    }
}

// Attaches the sink to every unified logger that lacks it.
void attachToUnified(const std::shared_ptr<spdlog::sinks::sink>& sink)
{
    // hasSink logs a warning on each logger that lacks the sink.
    for (const auto& name : registeredLoggerNames()) {
        if (!hasSink(sink, name)) {
            addSink(sink, name);
        }
    }
}

void detachFromUnified(const std::shared_ptr<spdlog::sinks::sink>& sink)
{
    for (const auto& name : registeredLoggerNames()) {
        removeSink(sink, name);
    }
}

bool isCustomized(const std::string& name)
{
    return static_cast<bool>(unRegistry::instance().get(name));
}

} // namespace

std::string& logFileName()
{
    // Never deleted, so it stays valid during static destruction.
    static std::string& name = *new std::string();
    return name;
}

std::shared_ptr<spdlog::logger> getLoggerFromAll(const std::string& name)
{
    // spdlog's registry is searched first, so it wins when both hold the name.
    if (auto logger = spdlog::get(name)) {
        return logger;
    }
    return unRegistry::instance().get(name);
}

bool addSink(const std::shared_ptr<spdlog::sinks::sink>& sink, std::string loggerName)
{
    if (!sink) {
        return false;
    }
    auto logger = getLoggerFromAll(loggerName);
    // With no logger, no sink list, or the sink already there, nothing changes and the result is
    // false.
    auto list = logger ? sinkListOf(*logger) : nullptr;
    if (!list || list->contains(sink)) {
        return false;
    }
    if (list->add(sink, maxSinksPerLogger)) {
        return true;
    }
    // Refused for want of room, or a racing add of the same sink won.
    if (list->size() >= maxSinksPerLogger) {
        // Logged on that logger only when the list is full; a lost race is silent.
        logger->log(spdlog::level::err, "exceed the max number of sink's capacity.");
    }
    return false;
}

void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink, std::string loggerName)
{
    // A null sink skips the lookup, so removing a sink that was never made does nothing.
    auto logger = sink ? getLoggerFromAll(loggerName) : nullptr;
    if (auto list = logger ? sinkListOf(*logger) : nullptr) {
        list->remove(sink);
    }
}

void replaceSink(const std::shared_ptr<spdlog::sinks::sink>& old, const std::shared_ptr<spdlog::sinks::sink>& fresh,
    std::string loggerName)
{
    auto logger = getLoggerFromAll(loggerName);
    auto list = logger ? sinkListOf(*logger) : nullptr;
    // If the list does not replace old, fresh goes through addSink instead.
    if (list && !list->replace(old, fresh)) {
        addSink(fresh, loggerName);
    }
}

bool hasSink(const std::shared_ptr<spdlog::sinks::sink>& sink, std::string loggerName)
{
    if (!sink) {
        return false;
    }
    auto logger = getLoggerFromAll(loggerName);
    if (!logger) {
        return false;
    }
    auto list = sinkListOf(*logger);
    if (list && list->contains(sink)) {
        return true;
    }
    // Only an existing logger that lacks the sink warns; a null sink or unknown name returns false
    // silently.
    logger->log(spdlog::level::warn, fmt::format("logger {} does not have this sink.", loggerName));
    return false;
}

void initDefaultSinks()
{
    const char* console = std::getenv("QVLOG_CONSOLE");
    // Only QVLOG_CONSOLE set to exactly "off" skips the console sink; nothing is attached here.
    if (!g_defConsoleSink && !(console && std::strcmp(console, "off") == 0)) {
        g_defConsoleSink = getDefaultConsoleSink();
    }
    ensureRingBufferSink();
}

std::vector<spdlog::sink_ptr> getDefaultSinks()
{
    initDefaultSinks();
    std::vector<spdlog::sink_ptr> sinks;
    if (g_defConsoleSink) {
        sinks.push_back(g_defConsoleSink);
    }
    // The ring-buffer sink is never in this list; g_dcSink joins only when set.
    if (auto file = std::atomic_load(&g_dcSink)) {
        sinks.push_back(std::move(file));
    }
    return sinks;
}

std::shared_ptr<spdlog::sinks::sink> getDefaultConsoleSink()
{
    // A console sink made after registration would otherwise print spdlog's
    // own pattern next to the loggers' lines.
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
    sink->set_formatter(makeFormatter(getRegisterPattern()));
    return sink;
}

std::shared_ptr<spdlog::sinks::sink> getDefaultFileSink()
{
    // Gives ./logs/qv_<time>-<pid>.log; the factory's later calls draw a new time and pid.
    return makeRotatingFileSink([] { return getDefLogFile("./logs", "qv", "log"); });
}

std::shared_ptr<spdlog::sinks::sink> getDefRingBufferSink()
{
    // Holds up to g_ringBufferSize formatted lines, 1000 unless set.
    return std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(g_ringBufferSize);
}

void addRingBufferSink(std::string loggerName)
{
    ensureRingBufferSink();
    addSink(g_defRingBufferSink, std::move(loggerName));
}

void removeRingBufferSink(std::string loggerName)
{
    removeSink(g_defRingBufferSink, std::move(loggerName));
}

void removeFileSink(std::string loggerName)
{
    removeSink(g_defFileSink, std::move(loggerName));
}

std::string getDefLogFile(const std::string& dir, const std::string& prefix, const std::string& extension)
{
    std::string name = dir;
    // "./logs" and "./logs/" both give "./logs/qv_<time>-1234.log" for pid 1234; an empty dir
    // gives "/".
    if (name.empty() || name.back() != '/') {
        name += '/';
    }
    return name + prefix + "_" + localTimeTag() + "-" + std::to_string(::getpid()) + "." + extension;
}

std::string addFileTag(const std::string& name)
{
    spdlog::filename_t stem;
    spdlog::filename_t extension;
    // "app.log" splits into "app" and ".log", giving "app_<time>-1234.log" for pid 1234.
    std::tie(stem, extension) = spdlog::details::file_helper::split_by_extension(name);
    return stem + "_" + localTimeTag() + "-" + std::to_string(::getpid()) + extension;
}

} // namespace impl

namespace api {

void startConsoleSink()
{
    using namespace impl;
    if (!g_defConsoleSink) {
        g_defConsoleSink = getDefaultConsoleSink();
    }
    // Only a switched-off sink gets lastLevel() back; any other level stays.
    if (g_defConsoleSink->level() == spdlog::level::off) {
        g_defConsoleSink->set_level(lastLevel());
    }
    // Already attached loggers are skipped, so repeated starts add nothing twice.
    attachToUnified(g_defConsoleSink);
}

void stopConsoleSink()
{
    if (impl::g_defConsoleSink) {
        // Stays attached, so startConsoleSink can bring it back without re-adding.
        impl::g_defConsoleSink->set_level(spdlog::level::off);
    }
}

void removeConsoleSink()
{
    if (impl::g_defConsoleSink) {
        // The global keeps the sink, and customised loggers keep it attached.
        impl::detachFromUnified(impl::g_defConsoleSink);
    }
}

void startFileSink()
{
    using namespace impl;
    ensureFileSink();
    // Unlike the console, the level is reset on every start.
    g_defFileSink->set_level(lastLevel());
    attachToUnified(g_defFileSink);
}

void stopFileSink()
{
    if (impl::g_defFileSink) {
        impl::g_defFileSink->set_level(spdlog::level::off);
    }
}

void setFileInfo(std::string fileName, size_t maxSize, size_t maxFiles)
{
    using namespace impl;
    // Set first: makeRotatingFileSink reads both, so the new file gets these limits.
    g_logFileSize = maxSize;
    g_logMaxFileCnt = maxFiles;
    // A throw here comes before the old sink is detached or replaced.
    auto sink = makeRotatingFileSink([fileName] { return addFileTag(fileName); });
    if (g_defFileSink) {
        detachFromUnified(g_defFileSink);
    }
    g_defFileSink = sink;
    for (const auto& name : registeredLoggerNames()) {
        // Loggers in unRegistry keep the old file sink; only registered ones get the new one.
        addSink(g_defFileSink, name);
    }
}

void startRingBuffer()
{
    using namespace impl;
    // Guards repeated starts only; addSink refuses duplicates anyway.
    if (g_ringBufStartFlg) {
        return;
    }
    for (const auto& name : registeredLoggerNames()) {
        addRingBufferSink(name);
    }
    g_ringBufStartFlg = true;
}

void stopRingBuffer()
{
    using namespace impl;
    g_ringBufStartFlg = false;
    for (const auto& name : registeredLoggerNames()) {
        removeRingBufferSink(name);
    }
}

void setRingBufferSize(size_t size)
{
    using namespace impl;
    // An equal size keeps the current sink and its lines.
    if (size == g_ringBufferSize) {
        return;
    }
    if (g_defRingBufferSink) {
        detachFromUnified(g_defRingBufferSink);
    }
    // Starts empty: the old sink's lines are no longer reachable through getRingBufferContext.
    g_defRingBufferSink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(size);
    for (const auto& name : registeredLoggerNames()) {
        addSink(g_defRingBufferSink, name);
    }
    g_ringBufferSize = size;
}

size_t getRingBufferSize()
{
    return impl::g_ringBufferSize;
}

std::vector<std::string> getRingBufferContext(size_t limit)
{
    // Both places in this file that make this sink make a ringbuffer_sink_mt, which the unchecked
    // cast relies on; a limit of 0 returns every stored line.
    auto sink = std::static_pointer_cast<spdlog::sinks::ringbuffer_sink_mt>(impl::g_defRingBufferSink);
    return sink ? sink->last_formatted(limit) : std::vector<std::string>();
}

void addDefalutSinkToLogger(std::string loggerName, bool console, bool file, bool ringBuffer)
{
    using namespace impl;
    // Registered loggers are ignored; only those in unRegistry change here.
    if (!isCustomized(loggerName)) {
        return;
    }
    if (console) {
        if (!g_defConsoleSink) {
            g_defConsoleSink = getDefaultConsoleSink();
        }
        addSink(g_defConsoleSink, loggerName);
    }
    if (file) {
        ensureFileSink();
        addSink(g_defFileSink, loggerName);
    }
    if (ringBuffer) {
        addRingBufferSink(loggerName);
    }
}

void removeDefalutSinkFromLogger(std::string loggerName, bool console, bool file, bool ringBuffer)
{
    using namespace impl;
    if (!isCustomized(loggerName)) {
        return;
    }
    if (console) {
        // removeSink ignores a console sink that was never made.
        removeSink(g_defConsoleSink, loggerName);
    }
    if (file) {
        removeFileSink(loggerName);
    }
    if (ringBuffer) {
        removeRingBufferSink(loggerName);
    }
}

void addCustomizedSinkToLogger(std::string loggerName, std::shared_ptr<spdlog::sinks::sink> sink)
{
    if (impl::isCustomized(loggerName)) {
        impl::addSink(sink, loggerName);
    }
}

void removeCustomizedSinkToLogger(std::string loggerName, std::shared_ptr<spdlog::sinks::sink> sink)
{
    if (impl::isCustomized(loggerName)) {
        impl::removeSink(sink, loggerName);
    }
}

void showAllInfo()
{
    using namespace impl;
    std::string text = "\n********** Unified Manage Log: **********\n";
    text += "logger info: \npid: " + std::to_string(::getpid()) + "\n";
    getAllLoggerName();
    auto app = spdlog::default_logger();
    auto describe = [&text](const spdlog::logger& logger) {
        // Numeric spdlog level, e.g. 2 for info.
        text += "\t level: " + std::to_string(static_cast<int>(logger.level())) + "\n";
        text += "\t sink num: " + std::to_string(sinksOf(logger).size()) + "\n";
    };
    for (const auto& name : registeredLoggerNames()) {
        text += "---------------------------------\n";
        auto logger = spdlog::get(name);
        // Marks the registered logger that is spdlog's default one.
        text += (logger && logger == app ? "default logger name: " : "logger name: ") + name + "\n";
        if (logger) {
            describe(*logger);
        }
    }
    text += "\nRing buffer size: " + std::to_string(g_ringBufferSize) + "\n";
    text += "Ring buffer stat: " + std::to_string(g_ringBufStartFlg ? 1 : 0) + "\n";
    text += "log file: " + logFileName() + "\n";
    text += "per file size(byte): " + std::to_string(g_logFileSize) + "\n";
    text += "max file count: " + std::to_string(g_logMaxFileCnt) + "\n";
    text += "\n********** Customized Log: **********\n";
    for (const auto& name : unregisteredLoggerNames()) {
        text += "---------------------------------\n";
        if (auto logger = unRegistry::instance().get(name)) {
            text += "logger name: " + name + "\n";
            describe(*logger);
        }
    }
    text += "\n";
    // The whole report goes out in one fwrite, then stdout is flushed.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace api
} // namespace kxlog
