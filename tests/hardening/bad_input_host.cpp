// A host process that uses the library the way a driver does, step by step,
// whatever configuration and environment it was started with. Each step prints
// "step <name> ok" once it returned; at the end the host checks that logging
// and the flags still work and prints "host ok".
//
// Arguments: "fill" logs and records enough to fill a small disk.
#include <kxdiag/ctrl.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>
#include <kxdiag/numa.h>
#include <kxdiag/settings.h>
#include <kxdiag/snapper.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <thread>
#include <unordered_map>

#include <unistd.h>

namespace {

using kxlog::kxLevel_enum;

// The text of the probe line the test looks for on standard output.
constexpr const char* probeText = "bad-input-probe: logging still works";

void step(const char* name)
{
    std::printf("step %s ok\n", name);
    std::fflush(stdout);
}

void logAtEveryLevel(const std::shared_ptr<kxlog::api::kxlogger>& logger, kxLoggerHandle flat)
{
    for (int level = 0; level <= 5; ++level) {
        kxlog::api::kxLog(logger, static_cast<kxLevel_enum>(level), "namespaced line at level %d", level);
        ::kxLog(flat, level, "flat line at level %d", level);
    }
}

void hotspotScopes(int count)
{
    for (int i = 0; i < count; ++i) {
        kxHotspotPush("bad-input-outer");
        kxHotspotPush("bad-input-inner");
        kxHotspotPop();
        kxHotspotPop();
    }
}

long coarseSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<long>(now.tv_sec);
}

} // namespace

int main(int argc, char** argv)
{
    const bool fill = argc > 1 && std::strcmp(argv[1], "fill") == 0;
    std::printf("pid=%d\n", static_cast<int>(getpid()));

    auto umd = kxlog::api::registerLogger("umd", true);
    kxLoggerHandle flat = ::registerLogger("bad-input-flat", 1);
    logAtEveryLevel(umd, flat);
    kxlog::api::kxLog(umd, kxLevel_enum::ERROR, "bad-input-marker: first error line");
    step("loggers");

    kxctrlInit();
    step("ctrl");

    kxsnapper::snapperInit();
    step("snapper");

    std::thread other(hotspotScopes, fill ? 20000 : 50);
    hotspotScopes(fill ? 20000 : 50);
    other.join();
    step("hotspot");

    kxHotspotTearDown();
    step("teardown");

    // record hands the file's write errors (a full disk) to its caller.
    try {
        kxsnapper::record("bad-input-record: one line\n", kxsnapper::CPU_HOTSPOT);
        kxsnapper::record(kxsnapper::CPU_HOTSPOT, "bad-input-record: formatted %d\n", 42);
    } catch (const std::exception& e) {
        std::printf("record failed: %s\n", e.what());
    }
    step("record");

    for (const char* command : { "default=info", "umd=debug", "rotate=3", "no-equals", "bad-input-flat=warn" }) {
        std::printf("update %s -> %s\n", command, kxlog::api::updateLogSetting(command).c_str());
    }
    step("update");

    kxsnapper::reportRule(2, coarseSeconds());
    step("report");

    kxSettings* settings = kxSettings::getInstance();
    if (settings) {
        const char* installed = settings->getInstalledPath();
        const unsigned long* cacheSize = settings->getCacheSize();
        const bool* test = settings->getTest();
        std::printf("settings installed=%s cache=%lu test=%d\n", installed ? installed : "(null)",
            cacheSize ? *cacheSize : 0UL, test ? static_cast<int>(*test) : -1);
    }
    step("settings");

    std::unordered_map<int, int> gpuToNode{ { 0, 0 } };
    kxnuma::printNumaInfo(gpuToNode);
    step("numa");

    kxlog::api::kxLog(umd, kxLevel_enum::ERROR, "bad-input-marker: device lost on gpu 0");
    step("rule-line");

    if (fill) {
        std::string text(900, 'f');
        int failures = 0;
        for (int i = 0; i < 400; ++i) {
            kxlog::api::kxLog(umd, kxLevel_enum::ERROR, "fill %d %s", i, text.c_str());
            try {
                kxsnapper::record(text + "\n", kxsnapper::CPU_HOTSPOT);
            } catch (const std::exception&) {
                ++failures;
            }
        }
        try {
            kxsnapper::flush(kxsnapper::CPU_HOTSPOT);
        } catch (const std::exception&) {
            ++failures;
        }
        std::printf("fill: %d failed records\n", failures);
        step("fill");
    }

    // The library must still serve its callers. A pass-through logger prints
    // the probe undecorated on standard output (or into the file named by
    // BAD_INPUT_KFI_FILE).
    auto probe = kxlog::api::registerLogger("bad-input-probe", false);
    kxlog::kfi::initKfiSinks(probe, "BAD_INPUT_KFI_FILE");
    kxlog::api::setLevel("bad-input-probe", "info");
    kxlog::kfi::configConsole(probe, false);
    kxlog::api::kxLog(probe, kxLevel_enum::ERROR, "%s", probeText);
    kxlog::api::flush(probe);

    bool ok = true;
    if (!kxctrlSetFlagValue("KORA_MPS_MODE", "1") || KORA_MPS_MODE != 1 || KORA_DIRECT_DISPATCH) {
        std::printf("check failed: KORA_MPS_MODE cannot be set\n");
        ok = false;
    }
    if (KORA_RING_BUFFER_SIZE < 1024) {
        std::printf("check failed: KORA_RING_BUFFER_SIZE=%d\n", KORA_RING_BUFFER_SIZE);
        ok = false;
    }
    if (!kxsnapper::utils::g_snapperlog || kxlog::api::getLogLevel().rfind("true", 0) != 0) {
        std::printf("check failed: the snapshot logger is gone\n");
        ok = false;
    }
    if (kxSettings::getInstance() == nullptr) {
        std::printf("check failed: no settings store\n");
        ok = false;
    }
    if (!ok) {
        return 1;
    }
    std::printf("host ok\n");
    std::fflush(stdout);
    return 0;
}
