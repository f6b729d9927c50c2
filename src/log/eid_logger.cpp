/*
 * Writes numbered error events to the system log through one process-wide EidLogger and hands each
 * event above WARN to a registered callback. The C entry points check their arguments and call
 * getInstance, which registers the syslog-backed logger the first time it is used. log maps the
 * node id to a device id and that to a PCI bus id, builds the event text, and writes it. The
 * sink's formatter reads the module code from a thread-local that log sets only for that write,
 * and reads the version text under its own mutex. The maps, callback and logger are guarded by the
 * instance mutex.
 */
#include "log/eid_logger.h"

#include "log/level_names.h"
#include "log/sink_list.h"

#include <fmt/format.h>
#include <spdlog/details/registry.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>

namespace kxlog {
namespace api {

thread_local std::string currentModuleEnumString;

std::string& sdkVersionStr()
{
    // Allocated and never freed, so the string stays usable while the process exits.
    static std::string& version = *new std::string();
    return version;
}

namespace {

// Guards sdkVersionStr alone: the formatter reads it while an event is
// written, which happens outside the event-ID logger's own lock.
std::mutex& sdkVersionMutex()
{
    static std::mutex& mutex = *new std::mutex();
    return mutex;
}

} // namespace

const char* moduleCode(int module)
{
    switch (module) {
    case KORA_MODULE_UMD:
        return "UMD";
    case KORA_MODULE_CCL:
        return "CCL";
    case KORA_MODULE_ACL:
        return "ACL";
    default:
        return "SDK";
    }
}

void CustomModuleEnumFormatter::format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest)
{
    // Outside an EidLogger::log write the thread-local is empty, so %M adds nothing for other
    // messages.
    dest.append(currentModuleEnumString.data(), currentModuleEnumString.data() + currentModuleEnumString.size());
}

std::unique_ptr<spdlog::custom_flag_formatter> CustomModuleEnumFormatter::clone() const
{
    return std::make_unique<CustomModuleEnumFormatter>();
}

void CustomSdkVersionFormatter::format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest)
{
    std::lock_guard<std::mutex> lock(sdkVersionMutex());
    const std::string& version = sdkVersionStr();
    dest.append(version.data(), version.data() + version.size());
}

std::unique_ptr<spdlog::custom_flag_formatter> CustomSdkVersionFormatter::clone() const
{
    return std::make_unique<CustomSdkVersionFormatter>();
}

std::unique_ptr<spdlog::formatter> makeEidFormatter(const std::string& pattern)
{
    // Built here rather than by makeFormatter: syslog records carry no line end.
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "");
    // The custom flags must be added before set_pattern, because the pattern is parsed against the
    // flags known at that moment.
    formatter->add_flag<impl::normal_level_flag>('N')
        .add_flag<CustomModuleEnumFormatter>('M')
        .add_flag<CustomSdkVersionFormatter>('*')
        .set_pattern(pattern);
    return formatter;
}

customSyslogSink::customSyslogSink(const std::string& ident)
    : spdlog::sinks::syslog_sink<std::mutex>(ident, 0, LOG_USER, true)
{
    set_formatter(makeEidFormatter("[%P.%t] %*.%M.%N %v"));
}

customSyslogSink::~customSyslogSink() = default;

EidLogger& EidLogger::getInstance()
{
    static EidLogger& instance = *new EidLogger();
    // Test and registration under one lock: two threads logging their first
    // event at once register once.
    std::lock_guard<std::mutex> lock(instance.mutex);
    if (!instance.logger) {
        try {
            // Runs with the instance mutex already held, which is why the locked variant is called
            // and not registerLogger.
            instance.registerLocked("kora", "KORA.EID");
        } catch (const spdlog::spdlog_ex& e) {
            // The name is taken in spdlog's registry (a host registered it).
            // The logger is stored all the same, so this and every later
            // call still reach syslog and the callback.
            std::fprintf(stderr, "[LogService] event-ID logger kept outside the registry: %s\n", e.what());
        }
    }
    return instance;
}

void EidLogger::registerLogger(const std::string& ident, const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    registerLocked(ident, name);
}

void EidLogger::registerLocked(const std::string& ident, const std::string& name)
{
    auto sink = std::make_shared<customSyslogSink>(ident);
    auto created = kxlog::impl::makeListedLogger(name, { std::move(sink) });
    std::string program;
    getProgramName(program);
    // For example, a program named app gives "(app)", which log puts in front of every message.
    programTag = "(" + program + ")";
    // Stored before registering: a name already in the registry must not
    // leave the event path without a logger.
    logger = created;
    spdlog::details::registry::instance().register_logger(std::move(created));
}

void EidLogger::log(kxLevel_enum level, KoraModuleEnum module, int nodeId, uint32_t eventId,
    const std::string& message, const std::string& detail1, const std::string& detail2)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!logger) {
        std::cerr << "Logger not registered" << std::endl;
        return;
    }

    // With no mapping for nodeId, the first entry of the unordered map is used instead and its
    // node id is reported. If the map is empty, both nodeId and deviceId end up as -1.
    int deviceId = -1;
    auto node = nodeToDevice.find(static_cast<uint32_t>(nodeId));
    if (node == nodeToDevice.end()) {
        std::cerr << "kxEidLog:Invalid gpuNodeId" << "(nodeId:" << nodeId << ")" << std::endl;
        node = nodeToDevice.begin();
        nodeId = -1;
    }
    if (node != nodeToDevice.end()) {
        nodeId = static_cast<int>(node->first);
        deviceId = static_cast<int>(node->second);
    }

    // If deviceId has no bus id, the entry with the smallest device id is used. With no entries at
    // all, this all-zero default is kept.
    std::string busId = "0000:00:00.0";
    auto bus = devicePciBusIds.find(deviceId);
    if (bus != devicePciBusIds.end()) {
        busId = bus->second;
    } else {
        std::cerr << "Failed to get devicePCIBusId" << "(deviceId:" << deviceId << ")" << std::endl;
        if (!devicePciBusIds.empty()) {
            busId = devicePciBusIds.begin()->second;
        }
    }

    // For example, bus "0000:03:00.0", event 0x3012, tag "(app)" and message "x" give "EID
    // (0000:03:00.0): 0x3012, (app)x".
    std::string text = fmt::format("EID ({}): 0x{:X}, {}", busId, eventId, programTag + message);
    if (!detail1.empty()) {
        text += ", " + detail1;
    }
    if (!detail2.empty()) {
        text += ", " + detail2;
    }
    const char* code = moduleCode(module);
    // Set just before the write so that the %M formatter on this thread can read it.
    currentModuleEnumString = code;
    // The NUL travels with the text: syslog stops before it, the callback gets it.
    text.push_back('\0');

    const auto spdLevel = static_cast<spdlog::level::level_enum>(level);
    // The callback is copied while the lock is held, so a setCallback call after the unlock does
    // not affect this event.
    kxEidLogCallback notify = level > kxLevel_enum::WARN ? callback : nullptr;
    // Keeps the logger alive even if unregisterLogger runs on another thread after the unlock.
    const auto writer = logger;
    // Written after the lock is released: a log filter on this logger may
    // log an event itself.
    lock.unlock();
    try {
        writer->log(spdLevel, spdlog::string_view_t(text.data(), text.size()));
    } catch (...) {
        // Cleared before rethrowing so this module code does not appear in a later message on the
        // same thread.
        currentModuleEnumString.clear();
        throw;
    }
    currentModuleEnumString.clear();
    // The callback may itself log an event or change the maps.
    if (notify) {
        // event still ends with the NUL pushed earlier, and event.size() counts it. "KORA.UMD EID
        // (...)" therefore reaches the callback NUL-terminated.
        std::string event = std::string("KORA.") + code + " " + text;
        notify(nodeId, event.data(), event.size());
    }
}

void EidLogger::addDeviceId(uint32_t nodeId, uint32_t deviceId)
{
    std::lock_guard<std::mutex> lock(mutex);
    // emplace leaves an existing mapping in place, so the first device id recorded for a node is
    // the one that stays.
    nodeToDevice.emplace(nodeId, deviceId);
}

void EidLogger::addDevicePCIBusId(int deviceId, const std::string& busId)
{
    std::lock_guard<std::mutex> lock(mutex);
    // As with node mappings, a second bus id for the same device is ignored.
    devicePciBusIds.emplace(deviceId, busId);
}

namespace {

// For example, ("7", 2) gives "07" and ("123", 2) gives "123".
std::string zeroPadded(const std::string& part, size_t width)
{
    // A part longer than its width is kept whole.
    return part.size() >= width ? part : std::string(width - part.size(), '0') + part;
}

} // namespace

std::string versionDigits(const std::string& line)
{
    const bool dotted = line.find('.') != std::string::npos;
    const bool dashed = line.find('-') != std::string::npos;
    if (line.find("Version:") == std::string::npos || (!dotted && !dashed)) {
        return "";
    }
    std::vector<std::string> pieces;
    stringSplit(line, ':', pieces);
    if (pieces.size() != 2) {
        return "";
    }
    std::vector<std::string> parts;
    if (dotted) {
        stringSplit(pieces[1], '.', parts);
        if (parts.size() == 2) {
            return parts[0];
        }
        if (parts.size() == 4) {
            return zeroPadded(parts[0], 2) + zeroPadded(parts[1], 3) + zeroPadded(parts[2], 1)
                + zeroPadded(parts[3], 2);
        }
        return "";
    }
    stringSplit(pieces[1], '-', parts);
    return parts.size() == 2 ? parts[0] : "";
}

void EidLogger::setEidSdkVersion()
{
    const char* root = std::getenv("KORA_PATH");
    // KORA_PATH replaces the /opt/kora root when it is set.
    const std::string path = std::string(root ? root : "/opt/kora") + "/Version.txt";
    std::string version = "SDK.";
    std::ifstream file(path);
    if (!file.is_open()) {
        // A missing or unreadable file gives "SDK.20000000". A readable file whose first line does
        // not parse leaves just "SDK.".
        version += "20000000";
    } else {
        std::string line;
        std::getline(file, line);
        version += versionDigits(line);
    }
    // The file is read before the lock is taken, so the formatter is blocked only for the
    // assignment.
    std::lock_guard<std::mutex> lock(sdkVersionMutex());
    sdkVersionStr() = std::move(version);
}

void EidLogger::setCallback(kxEidLogCallback newCallback)
{
    std::lock_guard<std::mutex> lock(mutex);
    callback = newCallback;
}

bool EidLogger::isRegister()
{
    std::lock_guard<std::mutex> lock(mutex);
    return logger != nullptr;
}

void EidLogger::unregisterLogger()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!logger) {
        return;
    }
    // The logger is dropped from spdlog's registry by name and then released here. After that, log
    // reports that no logger is registered until getInstance registers one again.
    spdlog::details::registry::instance().drop(logger->name());
    logger.reset();
}

void EidLogger::setLevel(kxLevel_enum level)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (logger) {
        logger->set_level(static_cast<spdlog::level::level_enum>(level));
    }
}

std::string EidLogger::getLoggerName()
{
    std::lock_guard<std::mutex> lock(mutex);
    return logger ? logger->name() : "Logger not registered";
}

std::shared_ptr<spdlog::logger> EidLogger::getLogger()
{
    std::lock_guard<std::mutex> lock(mutex);
    return logger;
}

bool EidLogger::should_log(kxLevel_enum level)
{
    return logger->should_log(static_cast<spdlog::level::level_enum>(level));
}

void EidLogger::setPattern(const std::string& newPattern)
{
    std::lock_guard<std::mutex> lock(mutex);
    pattern = newPattern;
    if (logger) {
        // The new pattern is compiled with the same custom flags. Without a logger it is only
        // stored.
        logger->set_formatter(makeEidFormatter(pattern));
    }
}

void getProgramName(std::string& out)
{
    char path[PATH_MAX];
    // readlink adds no NUL, so the string is built from the returned length. The -1 keeps the copy
    // within the buffer.
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length < 0) {
        std::perror("readlink");
        return;
    }
    std::string full(path, static_cast<size_t>(length));
    size_t slash = full.rfind('/');
    out = slash == std::string::npos ? full : full.substr(slash + 1);
}

void stringSplit(const std::string& text, char delimiter, std::vector<std::string>& out)
{
    out.clear();
    size_t start = 0;
    // Using <= lets the last piece be taken once find fails. Empty pieces are skipped, so "a::b"
    // gives ["a","b"] and "Version:" gives ["Version"].
    while (start <= text.size()) {
        size_t stop = text.find(delimiter, start);
        if (stop == std::string::npos) {
            stop = text.size();
        }
        if (stop > start) {
            out.push_back(text.substr(start, stop - start));
        }
        start = stop + 1;
    }
}

} // namespace api
} // namespace kxlog

namespace {

using kxlog::api::EidLogger;

void reportFailure(const char* entryPoint, const std::exception& e)
{
    std::fprintf(stderr, "[LogService] %s failed: %s\n", entryPoint, e.what());
}

bool validLevel(int level)
{
    // The range is inclusive at both ends, so VERB and OFF are both accepted.
    return level >= static_cast<int>(kxlog::kxLevel_enum::VERB) && level <= static_cast<int>(kxlog::kxLevel_enum::OFF);
}

} // namespace

extern "C" {

void kxEidLog(int level, int module, int gpuNodeId, uint32_t eventId, const char* message, const char* detail1,
    const char* detail2)
{
    try {
        // The instance, and so the registration, is created before the level is checked.
        // Exceptions derived from std::exception are reported to stderr and do not cross the C
        // boundary.
        EidLogger& eid = EidLogger::getInstance();
        if (!validLevel(level)) {
            std::fprintf(stderr, "kxEidLog: invalid level %d\n", level);
            return;
        }
        // The event id is ORed with 0x3000, so 0x12 is logged as 0x3012. Null strings become empty
        // ones, which means missing details are simply left out.
        eid.log(static_cast<kxlog::kxLevel_enum>(level), static_cast<kxlog::api::KoraModuleEnum>(module), gpuNodeId,
            eventId | 0x3000u, message ? message : "", detail1 ? detail1 : "", detail2 ? detail2 : "");
    } catch (const std::exception& e) {
        reportFailure("kxEidLog", e);
    }
}

void registerEidLogCallback(kxEidLogCallback callback)
{
    try {
        EidLogger::getInstance().setCallback(callback);
    } catch (const std::exception& e) {
        reportFailure("registerEidLogCallback", e);
    }
}

void setEidLoggerDevicePCIBusId(int deviceId, const char* pciBusId)
{
    try {
        EidLogger& eid = EidLogger::getInstance();
        // Negative device ids and null bus ids are ignored without any message.
        if (deviceId < 0 || !pciBusId) {
            return;
        }
        eid.addDevicePCIBusId(deviceId, pciBusId);
    } catch (const std::exception& e) {
        reportFailure("setEidLoggerDevicePCIBusId", e);
    }
}

void setEidLoggerDeviceId(int gpuNodeId, int deviceId)
{
    try {
        // Negative values wrap when converted to uint32_t, for example -1 becomes 4294967295. They
        // then match only a node stored with that same wrapped value.
        EidLogger::getInstance().addDeviceId(static_cast<uint32_t>(gpuNodeId), static_cast<uint32_t>(deviceId));
    } catch (const std::exception& e) {
        reportFailure("setEidLoggerDeviceId", e);
    }
}

void setEidSdkVersion(void)
{
    try {
        // The version file is read again on each call, and the latest read replaces the text that
        // the formatter uses.
        EidLogger::getInstance().setEidSdkVersion();
    } catch (const std::exception& e) {
        reportFailure("setEidSdkVersion", e);
    }
}

} // extern "C"
