/*
 * Reads the tool sections of tools.json into ToolsCfg leniently: every section is optional, and an
 * absent or wrong-typed value is noted with its path and leaves the default in place. parseToCfg
 * runs one decoder per section in a fixed order. Each finds its object through section(), decodes
 * its nested log through decodeSectionLog and decodeLog, then reads its own keys with the cj::take
 * helpers, whose empty result means keep the current value. The crash snapshot section alone is
 * typed strictly and read all-or-nothing. instance() gives one process-wide tool whose file is
 * read on its first call, guarded by a recursive mutex.
 */
#include "snapper/json_read.h"

#include <kxdiag/snapper_cfg.h>

#include <atomic>
#include <mutex>

namespace kxsnapper {

using kxlog::kxLevel_enum;
namespace cj = cfgjson;

namespace {

void debug(const char* text)
{
    kxcommon::qvsLog(kxLevel_enum::DEBUG, "%s", text);
}

// The consequence given with notes for absent or mistyped sections.
const char* const keepDefaults = "defaults used";

// A section that is absent or not an object leaves its member at the defaults. Inside
// a parent that is no object, that was said of the parent.
const Json::Value* section(const Json::Value& root, const char* key, const cj::Where& where)
{
    // The value is returned even when it is not an object, so callers must check the type again
    // before reading keys. For "kxTrace": 5, the wrong type is noted and the value is still
    // returned.
    const Json::Value* value = cj::member(root, key);
    if (value == nullptr) {
        if (root.isObject()) {
            cj::note(where.at(key), "missing", keepDefaults, false);
        }
    } else if (!value->isObject()) {
        cj::noteType(where.at(key), *value, "an object", keepDefaults);
    }
    return value;
}

// All four keys or nothing: a half-written log object must not leave a half-set file.
bool decodeLog(const Json::Value& value, LogCfg& out, const cj::Where& where)
{
    const std::string instead = "the whole log object is skipped, defaults used";
    if (!value.isObject()) {
        cj::noteType(where, value, "an object", instead);
        return false;
    }
    // Presence of all four keys is checked before any is read, so one absent key is reported alone
    // and decoding stops there.
    for (const char* key : { "logDir", "fileSize", "rotate", "save" }) {
        if (cj::member(value, key) == nullptr) {
            cj::note(where.at(key), "missing", instead, true);
            return false;
        }
    }
    // Decoded into a local and copied to out only at the end, so any rejection leaves out exactly
    // as it was.
    LogCfg log;
    const auto dir = cj::takeString(value, "logDir", where, instead);
    if (!dir) {
        return false;
    }
    log.logDir = *dir;
    const auto size = cj::takeInt(value, "fileSize", where, instead);
    if (!size) {
        return false;
    }
    log.fileSize = static_cast<uint64_t>(static_cast<int64_t>(*size));
    const auto rotate = cj::takeInt(value, "rotate", where, instead);
    if (!rotate) {
        return false;
    }
    log.rotate = static_cast<uint64_t>(static_cast<int64_t>(*rotate));
    const auto save = cj::takeBool(value, "save", where, instead);
    if (!save) {
        return false;
    }
    log.save = *save;
    out = log;
    return true;
}

// Absent: no log key, and the defaults stay. Failed: a log is present but rejected. Decoded: out
// was replaced.
enum class LogResult { Absent, Failed, Decoded };

LogResult decodeSectionLog(const Json::Value* section, BaseLogCfg& target, const cj::Where& where)
{
    // A null section gives Absent without a note; a non-object section's missing log was already
    // noted by section(), so it is noted here only for an object.
    const Json::Value* log = section != nullptr ? cj::member(*section, "log") : nullptr;
    if (log == nullptr) {
        if (section != nullptr && section->isObject()) {
            cj::note(where.at("log"), "missing", keepDefaults, false);
        }
        return LogResult::Absent;
    }
    return decodeLog(*log, target.log, where.at("log")) ? LogResult::Decoded : LogResult::Failed;
}

void decodeTrace(const Json::Value& root, TraceCfg& trace)
{
    // kxTrace logs twice on a rejected log and once when its log is absent; other plain sections
    // log only on rejection.
    const LogResult result = decodeSectionLog(section(root, "kxTrace", cj::root()), trace, cj::root().at("kxTrace"));
    if (result == LogResult::Failed) {
        debug("parse log mistack.\n");
    }
    if (result != LogResult::Decoded) {
        kxcommon::qvsLog(kxLevel_enum::DEBUG, "parse %s mistack.\n", "kxTrace");
    }
}

// The log of a plain section; the section itself is returned for its other keys.
const Json::Value* decodePlain(const Json::Value& root, const char* key, BaseLogCfg& target)
{
    // Decodes the section's log and returns the section, whatever its type, so callers can read
    // its other keys.
    const Json::Value* found = section(root, key, cj::root());
    if (decodeSectionLog(found, target, cj::root().at(key)) == LogResult::Failed) {
        debug("parse log mistack.\n");
    }
    return found;
}

void decodeTrap(const Json::Value& root, TrapCfg& trap)
{
    const Json::Value* found = decodePlain(root, "trapDump", trap);
    if (found == nullptr) {
        return;
    }
    const cj::Where where = cj::root().at("trapDump");
    // An absent or wrong-typed mode keeps the current value, and that value is quoted in the
    // consequence; cache below works the same way.
    if (const auto mode = cj::takeInt(*found, "mode", where, std::to_string(trap.mode) + " used")) {
        trap.mode = *mode;
    }
    if (const auto cache = cj::takeInt(*found, "cache", where, std::to_string(trap.cacheSize) + " used")) {
        trap.cacheSize = *cache;
    }
    if (const Json::Value* kernels = cj::takeArray(*found, "whitelistKernels", where, "no kernels listed")) {
        const cj::Where list = where.at("whitelistKernels");
        int index = 0;
        for (const auto& kernel : *kernels) {
            const cj::Where at = list.at(index++);
            // A null element has neither key and lists ("", 0) like an empty object.
            if (!kernel.isObject() && !kernel.isNull()) {
                cj::noteType(at, kernel, "an object", "element skipped");
                continue;
            }
            // Each object or null element is appended, with "" and 0 standing in for absent or
            // unreadable keys.
            trap.whitelistKernels.emplace_back(cj::takeString(kernel, "kernelName", at, "\"\" used").value_or(""),
                cj::takeInt(kernel, "index", at, "0 used").value_or(0));
        }
    }
}

// The kernel name of a list element; elements without one are skipped.
std::optional<std::string> kernelName(const Json::Value& kernel, const cj::Where& where)
{
    // Used by both kernelImageDump and the kernels lists: a non-object, or an element without a
    // readable name, yields nothing.
    if (!kernel.isObject()) {
        cj::noteType(where, kernel, "an object", "element skipped");
        return std::nullopt;
    }
    const auto name = cj::takeString(kernel, "kernelName", where, "element skipped");
    // The member check separates an absent name, noted here, from one of the wrong type.
    if (!name && cj::member(kernel, "kernelName") == nullptr) {
        cj::note(where.at("kernelName"), "missing", "element skipped", true);
    }
    return name;
}

void decodeKernelImage(const Json::Value& root, KernelImageDumpCfg& dump)
{
    const Json::Value* found = decodePlain(root, "kernelImageDump", dump);
    if (found == nullptr) {
        return;
    }
    const cj::Where where = cj::root().at("kernelImageDump");
    if (const auto enable = cj::takeBool(*found, "enable", where, "false used")) {
        dump.enable = *enable;
    }
    if (const Json::Value* kernels = cj::takeArray(*found, "whitelistKernels", where, "no kernels listed")) {
        const cj::Where list = where.at("whitelistKernels");
        int index = 0;
        for (const auto& kernel : *kernels) {
            // The index advances for skipped elements too, keeping paths aligned with array
            // positions.
            if (const auto name = kernelName(kernel, list.at(index++))) {
                dump.whitelistKernels.push_back(*name);
            }
        }
    }
}

// Reads one tool under kxHotspot. Anything but Decoded, an absent log included, is logged. The
// tool's value is returned for its own keys.
const Json::Value* decodeHotspotTool(const Json::Value& hotspot, const char* key, BaseLogCfg& target)
{
    const cj::Where where = cj::root().at("kxHotspot");
    const Json::Value* tool = section(hotspot, key, where);
    if (decodeSectionLog(tool, target, where.at(key)) != LogResult::Decoded) {
        kxcommon::qvsLog(kxLevel_enum::DEBUG, "parse hotspot %s fail", key);
    }
    return tool;
}

// Adds a GPU metric to metrics keyed by its "name"; without a name the key is "". Two elements
// with the same name write into one entry, and their filters accumulate.
void decodeMetric(const Json::Value& element, std::map<std::string, GpuHotspotMetricConfig>& metrics,
    const cj::Where& where)
{
    if (!element.isObject()) {
        cj::noteType(where, element, "an object", "metric skipped");
        return;
    }
    std::string name;
    if (cj::member(element, "name") != nullptr) {
        const auto text = cj::takeString(element, "name", where, "metric skipped");
        if (!text) {
            return;
        }
        name = *text;
    }
    // The entry appears only once something is set for it.
    auto entry = [&metrics, &name]() -> GpuHotspotMetricConfig& { return metrics[name]; };
    if (const auto autoFilter = cj::takeBool(element, "autoFilterByName", where, "false used")) {
        entry().autoFilterByName = *autoFilter;
    }
    if (const Json::Value* filters = cj::takeArray(element, "filters", where, "no filters")) {
        int index = 0;
        for (const auto& filter : *filters) {
            // convert yields the string only when the element is one; any other element is noted
            // and skipped.
            const auto text = cj::convert<std::string>(&filter, [](const Json::Value& v) { return v.asString(); });
            if (text) {
                entry().filters.push_back(*text);
            } else {
                const cj::Where list = where.at("filters");
                cj::noteType(list.at(index), filter, "a string", "filter skipped");
            }
            ++index;
        }
    }
    if (const Json::Value* cdf = cj::takeObject(element, "cdf", where, "cdf settings skipped")) {
        const cj::Where at = where.at("cdf");
        if (const auto enable = cj::takeBool(*cdf, "enable", at, "false used")) {
            entry().cdfEnable = *enable;
        }
        // bins overwrites the entry only when it is read as an integer; otherwise the entry's
        // current count stays.
        if (const auto bins = cj::takeInt(*cdf, "bins", at, "0 used")) {
            entry().cdfBins = *bins;
        }
    }
}

void decodeHotspot(const Json::Value& root, HotSpotCfg& hotspot)
{
    // An absent kxHotspot leaves all five tools at their defaults.
    const Json::Value* found = section(root, "kxHotspot", cj::root());
    if (found == nullptr) {
        return;
    }
    const cj::Where where = cj::root().at("kxHotspot");
    decodeHotspotTool(*found, "cpuHotSpot", hotspot.cpu);
    decodeHotspotTool(*found, "memoryTracing", hotspot.mem);
    decodeHotspotTool(*found, "ringbufferTrace", hotspot.ringbuffer);

    if (const Json::Value* umd = decodeHotspotTool(*found, "umdHotSpot", hotspot.umd)) {
        const cj::Where at = where.at("umdHotSpot");
        if (const auto enable = cj::takeBool(*umd, "enable", at, "false used")) {
            hotspot.umd.enable = *enable;
        }
        // An absent or wrong-typed period keeps the current value, which the consequence quotes.
        if (const auto period = cj::takeInt(*umd, "period", at, std::to_string(hotspot.umd.period) + " used")) {
            hotspot.umd.period = *period;
        }
    }

    if (const Json::Value* gpu = decodeHotspotTool(*found, "gpuHotspot", hotspot.gpu)) {
        const cj::Where at = where.at("gpuHotspot");
        if (const auto enable = cj::takeBool(*gpu, "enable", at, "false used")) {
            hotspot.gpu.enable = *enable;
        }
        if (const auto eventPeriod
            = cj::takeInt(*gpu, "eventPeriod", at, std::to_string(hotspot.gpu.eventPeriod) + " used")) {
            hotspot.gpu.eventPeriod = *eventPeriod;
        }
        if (const auto period = cj::takeInt(*gpu, "period", at, std::to_string(hotspot.gpu.period) + " used")) {
            hotspot.gpu.period = *period;
        }
        if (const Json::Value* metrics = cj::takeArray(*gpu, "metrics", at, "no metrics")) {
            int index = 0;
            for (const auto& element : *metrics) {
                const cj::Where list = at.at("metrics");
                decodeMetric(element, hotspot.gpu.metrics, list.at(index++));
            }
        }
    }
}

// Returns the "kernels" array of an object section, or null. An absent array is noted here; a
// wrong-typed one is handed to takeArray with its consequence.
const Json::Value* kernelList(const Json::Value& root, const char* key)
{
    const Json::Value* value = section(root, key, cj::root());
    if (value == nullptr || !value->isObject()) {
        return nullptr;
    }
    const cj::Where where = cj::root().at(key);
    const Json::Value* kernels = cj::takeArray(*value, "kernels", where, "no kernels listed");
    if (kernels == nullptr && cj::member(*value, "kernels") == nullptr) {
        cj::note(where.at("kernels"), "missing", "no kernels listed", false);
    }
    return kernels;
}

void decodeCycleTrace(const Json::Value& root, CycleTraceCfg& cycleTrace)
{
    if (const Json::Value* kernels = kernelList(root, "cycleTrace")) {
        const cj::Where section = cj::root().at("cycleTrace");
        const cj::Where list = section.at("kernels");
        int index = 0;
        for (const auto& kernel : *kernels) {
            const cj::Where at = list.at(index++);
            if (const auto name = kernelName(kernel, at)) {
                // repeat defaults to -1 when absent or unreadable; a later element with the same
                // name overwrites the earlier count.
                cycleTrace.kernels[*name] = cj::takeInt(kernel, "repeat", at, "-1 used").value_or(-1);
            }
        }
    }
}

void decodeDeviceImageMalloc(const Json::Value& root, std::unordered_set<std::string>& kernelsOut)
{
    if (const Json::Value* kernels = kernelList(root, "deviceImageMalloc")) {
        const cj::Where section = cj::root().at("deviceImageMalloc");
        const cj::Where list = section.at("kernels");
        int index = 0;
        for (const auto& kernel : *kernels) {
            if (const auto name = kernelName(kernel, list.at(index++))) {
                // The set collapses repeated names into one entry.
                kernelsOut.insert(*name);
            }
        }
    }
}

// Optional and off by default: an absent section is no note. Typed strictly,
// as a rule is: a crash handler is installed only as configured.
void decodeCrashSnapshot(const Json::Value& root, CrashSnapshotCfg& crash)
{
    // An absent or null section leaves crash untouched and is not noted.
    const Json::Value* found = cj::member(root, "crashSnapshot");
    if (found == nullptr || found->isNull()) {
        return;
    }
    const cj::Where where = cj::root().at("crashSnapshot");
    const char* const off = "crash snapshot off";
    if (!found->isObject()) {
        cj::noteType(where, *found, "an object", off);
        return;
    }
    // Decoded into a local and assigned only at the end, so any rejection below leaves crash as it
    // was.
    CrashSnapshotCfg read;
    const Json::Value* enable = cj::member(*found, "enable");
    if (enable == nullptr) {
        // Missing enable keeps read.enable at its default, and reading continues.
        cj::note(where.at("enable"), "missing", std::string("false used: ") + off, false);
    } else if (!enable->isBool()) {
        cj::noteType(where.at("enable"), *enable, "a bool", off);
        return;
    } else {
        read.enable = enable->asBool();
    }
    // A null "data" is read like an absent one, as a rule's is.
    const Json::Value* data = cj::member(*found, "data");
    if (data == nullptr || data->isNull()) {
        // Missing data matters only for an enabled snapshot, so it is noted only then.
        if (read.enable) {
            cj::note(where.at("data"), "missing", "nothing archived: the fatal-signal line and stack only", false);
        }
    } else if (!data->isObject()) {
        cj::noteType(where.at("data"), *data, "an object", off);
        return;
    } else if (!cj::decodeRuleData(*data, read.data, where.at("data"), off)) {
        return;
    }
    // Reached only when enable and data were both accepted or absent.
    crash = read;
}

} // namespace

// Sets up the builder but reads nothing; instance() reads the file later.
ToolsCfgTool::ToolsCfgTool(Unread) : builder(std::make_unique<Json::CharReaderBuilder>())
{
    (*builder)["collectComments"] = true;
}

ToolsCfgTool::ToolsCfgTool() : ToolsCfgTool(Unread{})
{
    parseToCfgFromPath(*builder, "tools.json");
}

ToolsCfgTool::ToolsCfgTool(const std::string& jsonText) : builder(std::make_unique<Json::CharReaderBuilder>())
{
    (*builder)["collectComments"] = true;
    parseToCfgFromStr(*builder, jsonText);
}

ToolsCfgTool::~ToolsCfgTool() = default;

ToolsCfgTool* ToolsCfgTool::instance()
{
    // tools.json is read after construction, not inside it: reading logs
    // lines that may fire a rule whose archive asks for this instance again
    // on the same thread, and a static under construction would wait for
    // itself. That nested call gets the configuration as far as it is read.
    static ToolsCfgTool tool{ Unread{} };
    // loaded is the lock-free fast path; loading, guarded by loadMutex, makes sure only one caller
    // ever starts the read.
    static std::atomic<bool> loaded{false};
    static bool loading = false;
    // Recursive for that nested call; held while reading (and so across its
    // log lines) because other threads must not see a half-read
    // configuration.
    static std::recursive_mutex loadMutex;
    // The acquire load pairs with the release store below, so a thread that sees loaded true also
    // sees the fully read cfg.
    if (!loaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::recursive_mutex> lock(loadMutex);
        // A thread that waited on the lock finds loading set and returns the read tool. A nested
        // call on the reading thread re-enters the recursive mutex, finds loading set, and returns
        // the partly read tool.
        if (!loading) {
            loading = true;
            tool.parseToCfgFromPath(*tool.builder, "tools.json");
            loaded.store(true, std::memory_order_release);
        }
    }
    return &tool;
}

// A non-object root is noted, but every decoder still runs, each finding its section absent. The
// result is always true, so callers cannot tell a defaulted configuration from a read one.
bool ToolsCfgTool::parseToCfg(const Json::Value& root)
{
    if (!root.isObject()) {
        cj::noteType(cj::root(), root, "an object", "defaults used");
    }
    decodeTrace(root, cfg.trace);
    decodePlain(root, "kxProfile", cfg.profile);
    decodeTrap(root, cfg.trap);
    decodeKernelImage(root, cfg.kernelImageDump);
    decodePlain(root, "hangDump", cfg.hang);
    decodePlain(root, "diagnose", cfg.diag);
    decodeHotspot(root, cfg.hotspot);
    decodeCycleTrace(root, cfg.cycleTrace);
    decodeDeviceImageMalloc(root, cfg.deviceImageMallocKernels);
    decodeCrashSnapshot(root, cfg.crashSnapshot);
    return true;
}

} // namespace kxsnapper
