/*
 * Prints the tools configuration and maps each SNAPPER_FILE_TYPE to its log settings. Every show
 * writes its lines through cfgshow::line with a prefix; nested sections call their log's
 * LogCfg::show, which indents its own fields one cfgshow::tab further. ToolsCfg::show walks the
 * sections in a fixed order, each under a heading one tab in. getSnapperFileName, getLogCfg and
 * getSnapperFileSuffixType each switch on the same file type: the first two log an error for a
 * value outside the enum and return "" or a shared empty LogCfg.
 */
#include "snapper/cfg_show.h"
#include "snapper/json_read.h"

#include "common/directories.h"

#include <kxdiag/snapper_cfg.h>

namespace kxsnapper {

using cfgshow::flag;
using cfgshow::line;
using kxlog::kxLevel_enum;

namespace {

void reportBadType()
{
    kxcommon::qvsLog(kxLevel_enum::DEBUG, "erro SNAPPER_FILE_TYPE\n");
}

} // namespace

// Usable needs a directory plus non-zero size and rotate count; save is not consulted.
bool LogCfg::isUsable() const
{
    return !logDir.empty() && fileSize != 0 && rotate != 0;
}

// Ensures a trailing slash before home expansion: "" becomes "/", and "~/logs" becomes "~/logs/"
// before expandHome sees it.
std::string LogCfg::getRealDir(std::string dir)
{
    if (dir.empty() || dir.back() != '/') {
        dir += '/';
    }
    return kxcommon::expandHome(dir);
}

// The heading takes the caller's prefix; the four fields sit one cfgshow::tab deeper.
void LogCfg::show(std::string prefix)
{
    line(prefix + "log config:\t");
    line(cfgshow::tab + prefix + "save:\t" + flag(save));
    line(cfgshow::tab + prefix + "dir:\t" + logDir);
    line(cfgshow::tab + prefix + "fileSize(KB):\t" + std::to_string(fileSize));
    line(cfgshow::tab + prefix + "rotate:\t" + std::to_string(rotate));
}

void BaseLogCfg::show(std::string prefix)
{
    log.show(prefix);
}

void RingbufferTrace::show(std::string prefix)
{
    log.show(prefix);
}

void HangCfg::show(std::string prefix)
{
    line(prefix + "log:\t");
    log.show(prefix);
}

void DiagCfg::show(std::string prefix)
{
    line(prefix + "diag:\t");
    log.show(prefix);
}

void UmdHotSpot::show(std::string prefix)
{
    line(prefix + "period:\t" + std::to_string(period));
    line(prefix + "enable:\t" + flag(enable));
    line(prefix + "log:\t");
    log.show(prefix);
}

void GpuHotspot::show(std::string prefix)
{
    line(prefix + "event period(ms):\t" + std::to_string(eventPeriod));
    line(prefix + "period(s):\t" + std::to_string(period));
    line(prefix + "enable:\t" + flag(enable));
    // The metrics block, heading included, is printed only when at least one metric is configured.
    if (!metrics.empty()) {
        line(prefix + "metrics info:\t");
        for (const auto& [name, metric] : metrics) {
            line(prefix + "name:\t" + name);
            for (const auto& filter : metric.filters) {
                line(prefix + "filters:\t" + filter);
            }
            line(prefix + "autoFilterByName:\t" + flag(metric.autoFilterByName));
            line(prefix + "enableCdf:\t" + flag(metric.cdfEnable));
            line(prefix + "cdfBins:\t" + std::to_string(metric.cdfBins));
        }
    }
    line(prefix + "log:\t");
    log.show(prefix);
}

void TrapCfg::show(std::string prefix)
{
    line(prefix + "mode:\t" + std::to_string(mode));
    line(prefix + "cache size:\t" + std::to_string(cacheSize));
    line(prefix + "kernel size:\t" + std::to_string(whitelistKernels.size()));
    if (!whitelistKernels.empty()) {
        line(prefix + "kernel info:\t");
        for (const auto& [name, index] : whitelistKernels) {
            // Each whitelisted kernel prints as its name, then its index.
            line(prefix + "\t name-index:" + name + ", " + std::to_string(index));
        }
    }
    line(prefix + "log:\t");
    log.show(prefix);
}

void KernelImageDumpCfg::show(std::string prefix)
{
    line(prefix + "enable:\t" + flag(enable));
    line(prefix + "kernel size:\t" + std::to_string(whitelistKernels.size()));
    if (!whitelistKernels.empty()) {
        line(prefix + "whitelistKernels:\t");
        for (const auto& name : whitelistKernels) {
            line(prefix + "\t kernel name:" + name);
        }
    }
    line(prefix + "log:\t");
    log.show(prefix);
}

void HotSpotCfg::show(std::string prefix)
{
    // Each hotspot tool prints under its heading one tab deeper. cpu and mem show only their log,
    // and ringbuffer prints no heading of its own.
    const std::string inner = cfgshow::tab + prefix;
    line(prefix + "CpuHotSpot:\t");
    cpu.log.show(inner);
    line(prefix + "UmdSampling:\t");
    umd.show(inner);
    line(prefix + "MemoryTracing:\t");
    mem.log.show(inner);
    line(prefix + "GpuHotspot:\t");
    gpu.show(inner);
    ringbuffer.show(inner);
}

void CycleTraceCfg::show(std::string prefix)
{
    line(prefix + "kernels size " + std::to_string(kernels.size()) + ":");
    for (const auto& [name, repeat] : kernels) {
        line(prefix + "\tname-repate:" + name + "," + std::to_string(repeat));
    }
}

void CrashSnapshotCfg::show(std::string prefix)
{
    line(prefix + "enable:\t" + flag(enable));
    line(prefix + "data info:");
    // The rule data is shown one tab in from the enable line.
    data.show(prefix + "\t");
}

// Log file name per type. Any value the switch does not list is logged and yields "".
std::string ToolsCfg::getSnapperFileName(SNAPPER_FILE_TYPE type)
{
    switch (type) {
    case CPU_HOTSPOT: return "CpuHotSpot.log";
    case UMD_HOTSPOT: return "UmdHotSpot.log";
    case MEM_TRACING: return "memTracing.log";
    case TRACE: return "trace.log";
    case PROFILE: return "profile.log";
    case TRAP_INFO: return "trapInfo.log";
    case GPU_HOTSPOT: return "gpuHotspot.log";
    case HANG_DUMP: return "hangDump.log";
    case KERNEL_IMAGE_INFO: return "kernelImageInfo.log";
    case DIAGNOSE: return "diagnose.log";
    case RINGBUFFER_TRACE: return "ringbufferTrace.log";
    }
    reportBadType();
    return "";
}

// Returns pointers into this ToolsCfg, so writes through them change the configuration itself. An
// unlisted type gets the shared empty LogCfg rather than null, so callers can always dereference.
LogCfg* ToolsCfg::getLogCfg(SNAPPER_FILE_TYPE type)
{
    switch (type) {
    case CPU_HOTSPOT: return &hotspot.cpu.log;
    case UMD_HOTSPOT: return &hotspot.umd.log;
    case MEM_TRACING: return &hotspot.mem.log;
    case TRACE: return &trace.log;
    case PROFILE: return &profile.log;
    case TRAP_INFO: return &trap.log;
    case GPU_HOTSPOT: return &hotspot.gpu.log;
    case HANG_DUMP: return &hang.log;
    case KERNEL_IMAGE_INFO: return &kernelImageDump.log;
    case DIAGNOSE: return &diag.log;
    case RINGBUFFER_TRACE: return &hotspot.ringbuffer.log;
    }
    reportBadType();
    return nullLogCfg();
}

LogCfg* ToolsCfg::nullLogCfg()
{
    // One function-local static serves every bad-type call, so a write through it is seen by all
    // later ones.
    static LogCfg empty;
    return &empty;
}

bool ToolsCfg::getSnapperFileSuffixType(SNAPPER_FILE_TYPE type)
{
    // True for exactly four types: UMD_HOTSPOT, TRAP_INFO, HANG_DUMP and KERNEL_IMAGE_INFO.
    return type == UMD_HOTSPOT || type == TRAP_INFO || type == HANG_DUMP || type == KERNEL_IMAGE_INFO;
}

void ToolsCfg::show()
{
    // Seven sections are printed, each under its heading with one cfgshow::tab of indent.
    line("Trace config:");
    trace.show(cfgshow::tab);
    line("Profile config:");
    profile.show(cfgshow::tab);
    line("Trap config:");
    trap.show(cfgshow::tab);
    line("KernelImageDump config:");
    kernelImageDump.show(cfgshow::tab);
    line("Hang config:");
    hang.show(cfgshow::tab);
    line("Hotspot config:");
    hotspot.show(cfgshow::tab);
    line("Cycletrace config:");
    cycleTrace.show(cfgshow::tab);
}

} // namespace kxsnapper
