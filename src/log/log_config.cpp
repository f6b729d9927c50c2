#include "log/log_config.h"

#include "common/config_file.h"
#include "common/config_notes.h"
#include "common/crash_log_file.h"
#include "common/directories.h"
#include "common/immortal.h"
#include "common/leading_integer.h"
#include "log/default_sinks.h"
#include "log/level_names.h"
#include "log/log_state.h"
#include "log/logger_names.h"
#include "log/rotat_timestamp_sink.h"

#include <kxdiag/log.h>

#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace kxlog {
namespace impl {

using kxcommon::noteConfig;

namespace {
kxcommon::immortal<std::shared_ptr<spdlog::sinks::sink>> dcSinkStore;
} // namespace

std::shared_ptr<spdlog::sinks::sink>& g_dcSink = dcSinkStore.value;
std::atomic<bool> has_init_cfg{ false };

namespace {

using DcSink = spdlog::sinks::rotat_timestamp_sink_mt;

const char* const dcFileName = "umd.log";
const char* const defaultLogDir = "$HOME/qvlog/umd/";

// A numeric key of the global section and the values the file sink accepts.
struct NumberSetting {
    const char* key;
    const char* fallback;
    long low;
    long high;
};

// Bytes per file are file_size * 1024 in a 32-bit int, and a file needs room
// for at least one byte.
constexpr NumberSetting fileSizeSetting{ "file_size", "1000", 1, 2097151 };
// 0 keeps one file.
constexpr NumberSetting rotateSetting{ "rotate", "5", 0, 200000 };

std::string& logPathCache()
{
    static std::string& path = *new std::string();
    return path;
}

// Read as std::stoi reads: leading blanks, a sign and the digits that follow;
// whatever comes after them ("10k", "3x") is ignored. Only a text without a
// leading number and a value outside the setting's range are refused.
bool parseNumber(const std::string& text, const NumberSetting& setting, long& value)
{
    long parsed = 0;
    if (!kxcommon::leadingInteger(text, parsed) || parsed < setting.low || parsed > setting.high) {
        return false;
    }
    value = parsed;
    return true;
}

long numberOrDefault(const mINI::INIMap<std::string>& global, const NumberSetting& setting)
{
    long value = 0;
    if (!parseNumber(global.get(setting.key), setting, value)) {
        value = std::strtol(setting.fallback, nullptr, 10);
    }
    return value;
}

std::string failure(const std::string& command, const std::string& reason)
{
    return "false;commad:" + command + ";reason:" + reason;
}

// Makes sink the log-file sink, also for a crash capture.
void storeDcSink(std::shared_ptr<spdlog::sinks::sink> sink)
{
    kxcommon::publishCrashLogFile(static_cast<DcSink*>(sink.get()));
    std::atomic_store(&g_dcSink, std::move(sink));
}

// The configured log-file sink, continuing after the files of previous; empty
// when its directory is unusable.
std::shared_ptr<DcSink> makeDcSink(const mINI::INIStructure& cfg, DcSink::file_list previous);

// The new sink takes over the files of the old one, so a change of size or
// count deletes none of this process's files, and it takes the old one's place
// in each list, so the log file is still written before a log filter runs.
// Threads that loaded a list before the change write through the old sink,
// which passes their lines on to the new one.
void replaceDcSink(mINI::INIStructure& cfg, const std::set<std::string>& names)
{
    auto old = std::static_pointer_cast<DcSink>(std::atomic_load(&g_dcSink));
    auto make = [&cfg](DcSink::file_list previous) { return makeDcSink(cfg, std::move(previous)); };
    std::shared_ptr<spdlog::sinks::sink> fresh = old ? old->hand_over(make) : make(DcSink::file_list{});
    storeDcSink(fresh);
    for (const auto& name : names) {
        replaceSink(old, fresh, name);
    }
}

std::string handleCommand(const std::string& command)
{
    auto equals = command.find('=');
    if (equals == std::string::npos) {
        return failure(command, "can not find = in command");
    }
    std::string key = command.substr(0, equals);
    std::string value = command.substr(equals + 1);
    if (key.empty()) {
        return failure(command, "key is not find in command");
    }
    if (value.empty()) {
        return failure(command, "value is not find in command");
    }

    // Registration is held off too: a logger registered while the file sink
    // changes would get the old one.
    std::lock_guard<std::recursive_mutex> registering(registrationMutex());
    std::lock_guard<std::recursive_mutex> lock(cfgMutex());
    if (!has_init_cfg) {
        initCfg();
    }
    getAllLoggerName();
    auto names = registeredLoggerNames();
    auto& cfg = getCfgObj();

    if (key == "log_dir" || key == fileSizeSetting.key || key == rotateSetting.key) {
        if (cfg["global"].get(key) == value) {
            return "true";
        }
        for (const NumberSetting* setting : { &fileSizeSetting, &rotateSetting }) {
            long parsed = 0;
            if (key == setting->key && !parseNumber(value, *setting, parsed)) {
                return failure(command,
                    key + " must be a whole number from " + std::to_string(setting->low) + " to "
                        + std::to_string(setting->high));
            }
        }
        cfg["global"][key] = value;
        replaceDcSink(cfg, names);
        return "true";
    }

    if (key == "default") {
        if (cfg["module"].get(key) == value) {
            return "true";
        }
        cfg["module"][key] = value;
        auto level = spdlog::level::from_str(value);
        for (const auto& name : names) {
            if (auto logger = spdlog::get(name)) {
                logger->set_level(level);
            }
        }
        return "true";
    }

    if (!cfg["module"].contains(key) && names.count(key) == 0) {
        return failure(command, "not a define key");
    }
    if (auto logger = spdlog::get(key)) {
        logger->set_level(spdlog::level::from_str(value));
        cfg["module"][key] = value;
        return "true";
    }
    return failure(command, key + " has not been registered yet.");
}

} // namespace

std::recursive_mutex& cfgMutex()
{
    static std::recursive_mutex& mutex = *new std::recursive_mutex();
    return mutex;
}

std::string getDefaultPattern(TimePattern time, LocationPattern, ThreadPattern thread)
{
    std::string pattern;
    switch (time) {
    case TIME_DATE: pattern += "[%D]"; break;
    case TIME_CLOCK_MS: pattern += "[%T.%e]"; break;
    case TIME_EPOCH: pattern += "[%E]"; break;
    case TIME_DATE_CLOCK_MS: pattern += "[%D %T.%e]"; break;
    default: break;
    }
    pattern += "[%n]";
    switch (thread) {
    case THREAD_PROCESS: pattern += "[P-%P]"; break;
    case THREAD_THREAD: pattern += "[T-%t]"; break;
    case THREAD_BOTH: pattern += "[P-%P,T-%t]"; break;
    default: break;
    }
    pattern += "[%^%L%$]%v";
    return pattern;
}

std::string getRegisterPattern()
{
    const char* pattern = std::getenv("QVLOG_PATTERN");
    if (pattern && *pattern) {
        return pattern;
    }
    return getDefaultPattern(TIME_CLOCK_MS, LOCATION_DEFAULT, THREAD_NONE);
}

mINI::INIStructure& getCfgObj()
{
    static mINI::INIStructure& cfg = *new mINI::INIStructure();
    return cfg;
}

std::string getCfgFile(const std::string& fileName)
{
    return kxcommon::configFilePath(fileName);
}

bool readFileCfg(mINI::INIStructure& cfg)
{
    const kxcommon::ConfigFileNotes notes("log.ini", "built-in defaults used");
    std::string path = getCfgFile("log.ini");
    if (path.empty()) {
        notes.notFound();
        return false;
    }
    cfg.clear();
    if (kxcommon::isDirectory(path)) {
        notes.isDirectory(path);
    }
    mINI::INIReader reader(path);
    if (!(reader >> cfg)) {
        notes.unreadable(path);
        return false;
    }
    if (cfg.size() == 0) {
        noteConfig("log.ini", "file", path + " has no section", "built-in defaults used", false);
    }
    return true;
}

void fixCfg(mINI::INIStructure& cfg)
{
    // Without a file every key is missing; that is said once, by readFileCfg.
    const bool fromFile = cfg.size() != 0;
    auto noteMissing = [fromFile](const std::string& element, const std::string& instead) {
        if (fromFile) {
            noteConfig("log.ini", element, "missing", instead + " used", false);
        }
    };
    auto& global = cfg["global"];
    if (!global.contains("log_dir")) {
        noteMissing("global.log_dir", std::string("\"") + defaultLogDir + "\"");
        global["log_dir"] = defaultLogDir;
    }
    for (const NumberSetting* setting : { &fileSizeSetting, &rotateSetting }) {
        if (!global.contains(setting->key)) {
            noteMissing(std::string("global.") + setting->key, std::string("\"") + setting->fallback + "\"");
            global[setting->key] = setting->fallback;
            continue;
        }
        // A bad number here must not throw: the first registration runs while
        // the library is being loaded.
        long value = 0;
        std::string text = global.get(setting->key);
        if (!parseNumber(text, *setting, value)) {
            std::fprintf(stderr, "[LogService] %s = \"%s\" in log.ini is not a number from %ld to %ld, using %s\n",
                setting->key, text.c_str(), setting->low, setting->high, setting->fallback);
            noteConfig("log.ini", std::string("global.") + setting->key,
                "\"" + text + "\" is not a whole number from " + std::to_string(setting->low) + " to "
                    + std::to_string(setting->high),
                std::string("\"") + setting->fallback + "\" used", true);
            global[setting->key] = setting->fallback;
        }
    }
    if (!cfg.contains("module")) {
        noteMissing("module", "default = \"err\"");
        cfg["module"]["default"] = "err";
    }
    // Levels are applied when each logger registers; any text that is no level name means off.
    for (const auto& entry : cfg.get("module")) {
        if (spdlog::level::from_str(entry.second) == spdlog::level::off && entry.second != "off") {
            noteConfig("log.ini", "module." + entry.first, "\"" + entry.second + "\" is not a level name",
                "level off used", true);
        }
    }
}

void initCfg()
{
    std::lock_guard<std::recursive_mutex> lock(cfgMutex());
    has_init_cfg = true;
    auto& cfg = getCfgObj();
    readFileCfg(cfg);
    fixCfg(cfg);
    if (!std::atomic_load(&g_dcSink)) {
        storeDcSink(getDcSink(cfg));
    }
}

void initCfgOnce()
{
    std::lock_guard<std::recursive_mutex> lock(cfgMutex());
    if (!has_init_cfg) {
        initCfg();
    }
}

std::string getCfgLogDir(const mINI::INIStructure& cfg)
{
    std::string dir = cfg.get("global").get("log_dir");
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return kxcommon::expandHome(dir);
}

std::shared_ptr<spdlog::sinks::sink> getDcSink(const mINI::INIStructure& cfg)
{
    return makeDcSink(cfg, DcSink::file_list{});
}

namespace {

std::shared_ptr<DcSink> makeDcSink(const mINI::INIStructure& cfg, DcSink::file_list previous)
{
    std::string dir = getCfgLogDir(cfg);
    if (kxcommon::makeDirectories(dir, 0755)) {
        noteConfig("log.ini", "global.log_dir", "cannot create directory \"" + dir + "\"", "file logging off", true);
        std::fprintf(stderr, "[LogService] File logging is disabled due to failure on creating directory \"%s\" \n",
            dir.c_str());
        return nullptr;
    }
    if (::access(dir.c_str(), W_OK) != 0) {
        noteConfig("log.ini", "global.log_dir", "directory \"" + dir + "\" is not writable", "file logging off",
            true);
        std::fprintf(stderr,
            "[LogService] File logging is disabled due to no permission to access directory \"%s\" \n", dir.c_str());
        return nullptr;
    }
    auto global = cfg.get("global");
    auto maxSize = static_cast<size_t>(numberOrDefault(global, fileSizeSetting) * 1024);
    auto maxFiles = static_cast<size_t>(numberOrDefault(global, rotateSetting));
    auto sink = std::make_shared<spdlog::sinks::rotat_timestamp_sink_mt>(dir + dcFileName, maxSize, maxFiles, true,
        spdlog::file_event_handlers{}, std::move(previous));
    sink->set_formatter(makeFormatter(getDefaultPattern(TIME_CLOCK_MS, LOCATION_DEFAULT, THREAD_NONE)));
    return sink;
}

} // namespace

bool setLevelFromCfg(std::shared_ptr<spdlog::logger>& logger)
{
    mINI::INIStructure cfg;
    {
        std::lock_guard<std::recursive_mutex> lock(cfgMutex());
        cfg = getCfgObj();
    }
    if (!cfg.contains("module")) {
        return false;
    }
    auto module = cfg.get("module");
    if (module.contains(logger->name())) {
        logger->set_level(spdlog::level::from_str(module.get(logger->name())));
    } else if (module.contains("default")) {
        logger->set_level(spdlog::level::from_str(module.get("default")));
    }
    return true;
}

std::string dealReporterMsg(std::string command)
{
    try {
        return handleCommand(command);
    } catch (const std::exception& e) {
        return failure(command, e.what());
    }
}

std::string currentLogFileName()
{
    auto sink = std::static_pointer_cast<spdlog::sinks::rotat_timestamp_sink_mt>(std::atomic_load(&g_dcSink));
    return sink ? sink->filename() : std::string();
}

} // namespace impl

namespace api {

std::string updateLogSetting(std::string command)
{
    return impl::dealReporterMsg(std::move(command));
}

std::string getLogLevel()
{
    impl::getAllLoggerName();
    std::string result = "true";
    for (const auto& name : impl::registeredLoggerNames()) {
        if (auto logger = spdlog::get(name)) {
            auto level = spdlog::level::to_string_view(logger->level());
            result += ";" + name + "=" + std::string(level.data(), level.size());
        }
    }
    return result;
}

// Never throws.
void flushLogFile()
{
    // Only the file sink's own lock: a log filter's callback holds its sink's
    // lock, and flushing a whole logger would wait for that one.
    if (auto sink = std::atomic_load(&impl::g_dcSink)) {
        // A full disk: what could not be written is lost either way, and the
        // caller is about to read what is there.
        try {
            sink->flush();
        } catch (const std::exception&) {
        }
    }
}

std::string getLogDir()
{
    std::lock_guard<std::recursive_mutex> lock(impl::cfgMutex());
    const auto& cfg = impl::getCfgObj();
    if (!cfg.contains("global")) {
        return "false;config has no section global";
    }
    auto global = cfg.get("global");
    if (!global.contains("log_dir")) {
        return "false;setction global has no log_dir";
    }
    return "true;" + global.get("log_dir");
}

std::string getLogSetting(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(impl::cfgMutex());
    const auto global = impl::getCfgObj().get("global");
    if (!global.contains(key)) {
        return "false;setting " + key + " is not set";
    }
    return "true;" + global.get(key);
}

std::string getKxlogPath()
{
    std::lock_guard<std::recursive_mutex> lock(impl::cfgMutex());
    auto& cache = impl::logPathCache();
    if (cache.empty()) {
        if (!impl::has_init_cfg) {
            impl::initCfg();
        }
        cache = impl::getCfgLogDir(impl::getCfgObj());
    }
    return cache;
}

} // namespace api
} // namespace kxlog
