#pragma once

#include <kxdiag/ctrl.h>
#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/snapper.h>

#include "config_dir.h"
#include "qvs_capture.h"
#include "test_support.h"

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace kxtest {

// When the hotspot lines are written: at teardown, each record at once, or
// each buffer once it is full.
struct DumpFlags {
    const char* label;
    bool realTime;
    bool whenFull;
};

inline void PrintTo(const DumpFlags& flags, std::ostream* out)
{
    *out << flags.label;
}

// Buffers of capacity records, written as flags say.
inline void setDumpMode(const DumpFlags& flags, uint64_t capacity)
{
    HOTSPOT_BUFFER_SIZE = capacity;
    HOTSPOT_REAL_TIME_DUMP = flags.realTime;
    HOTSPOT_REAL_TIME_DUMP_WHEN_FULL = flags.whenFull;
}

// A context profiling the metrics, each produced by produce, with the
// configuration image; null when a callback cannot be registered.
inline kxhotspot::HotspotContext* startProfiling(const char* image,
    std::initializer_list<kxhotspot::HotspotRAWMetric> metrics, kxhotspot::HotspotCallback produce)
{
    static volatile int words[kxhotspot::HOTSPOT_METRIC_COUNT] = {};
    setenv("KXHOTSPOT_CONFIG_IMAGE", image, 1);
    for (const auto metric : metrics) {
        if (!kxhotspot::HotspotContext::registerHotspotCallback(metric, produce, &words[metric])) {
            return nullptr;
        }
    }
    kxhotspot::HotspotContext* context = kxhotspot::init();
    kxHotspotEnableProfiling();
    return context;
}

// Points tools.json and HOME at temporary directories before the snapper file
// manager exists, so the CPU hotspot and memory tracing files land in $HOME/out.
class HotspotFiles {
public:
    HotspotFiles()
    {
        etc.write("tools.json", R"({
            "kxHotspot": {
                "cpuHotSpot": { "log": { "logDir": "$HOME/out", "fileSize": 4096, "rotate": 2, "save": true } },
                "memoryTracing": { "log": { "logDir": "$HOME/out", "fileSize": 4096, "rotate": 2, "save": true } }
            }
        })");
    }

    // The lines written so far into the file family whose name starts with stem.
    std::vector<std::string> lines(const std::string& stem, kxsnapper::SNAPPER_FILE_TYPE type) const
    {
        kxsnapper::flush(type);
        const std::string out = home.path() + "/out/";
        std::string text;
        for (const auto& name : listDir(out)) {
            if (name.compare(0, stem.size() + 1, stem + ".") == 0) {
                text += readFile(out + name);
            }
        }
        return splitLines(text);
    }

    std::vector<std::string> cpuLines() const { return lines("CpuHotSpot", kxsnapper::CPU_HOTSPOT); }
    // The CPU hotspot files' lines, per file name.
    std::map<std::string, std::vector<std::string>> cpuLinesByFile() const
    {
        kxsnapper::flush(kxsnapper::CPU_HOTSPOT);
        const std::string out = home.path() + "/out/";
        std::map<std::string, std::vector<std::string>> files;
        for (const auto& name : listDir(out)) {
            if (name.compare(0, 11, "CpuHotSpot.") == 0) {
                files[name] = splitLines(readFile(out + name));
            }
        }
        return files;
    }
    std::string memText() const
    {
        std::string text;
        for (const auto& line : lines("memTracing", kxsnapper::MEM_TRACING)) {
            text += line + "\n";
        }
        return text;
    }

private:
    ConfigDir etc;
    TempDir home;
    ScopedEnv homeEnv{ "HOME", home.path() };
};

} // namespace kxtest
