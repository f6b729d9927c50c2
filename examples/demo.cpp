// Demonstration host: does what a driver does with the library, end to end.
// Run it through scripts/demo, which gives it a fresh home directory and the
// bundled configuration in etc/.
#include <kxdiag/ctrl.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>
#include <kxdiag/snapper_cfg.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <dirent.h>
#include <unistd.h>

namespace {

// Flushes stdout before and after the heading so it appears in order with other writers to the
// same stream, such as the shell command run at the end of main.
void section(const char* title)
{
    std::fflush(stdout);
    std::printf("\n== %s\n", title);
    std::fflush(stdout);
}

// Prints the names in dir that start with prefix; an empty prefix lists all of them except "." and
// "..". dir is printed directly before the name, so it must end in a slash.
void listFiles(const std::string& dir, const std::string& prefix)
{
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
        std::printf("  (%s does not exist)\n", dir.c_str());
        return;
    }
    while (dirent* entry = readdir(handle)) {
        std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0 && name != "." && name != "..") {
            std::printf("  %s%s\n", dir.c_str(), name.c_str());
        }
    }
    closedir(handle);
}

// A few nested scopes, as a runtime times an API call and what it does inside.
void launchKernels(const char* api, int kernels)
{
    // Every push is matched by a pop in reverse order, so the nesting stays balanced. The sleeps
    // give each kernel 0.7 ms of measurable scope time.
    kxHotspotPush(api);
    for (int i = 0; i < kernels; ++i) {
        kxHotspotPush("prepareArgs");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        kxHotspotPop();
        kxHotspotPush("submit");
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        kxHotspotPop();
    }
    kxHotspotPop();
}

} // namespace

int main()
{
    using kxlog::kxLevel_enum;

    section("loggers");
    // The library registered "QVS" while loading, which read log.ini.
    auto umd = kxlog::api::registerLogger("umd", true);
    kxLoggerHandle runtime = registerLogger("runtime", 1);
    kxlog::api::kxLog(umd, kxLevel_enum::INFO, "device %d opened", 0);
    kxlog::api::kxLog(umd, kxLevel_enum::DEBUG, "not shown: log.ini sets every logger to info");
    kxLog(runtime, static_cast<int>(kxLevel_enum::WARN), "kernel %s took %d ms longer than expected", "vecadd", 12);
    std::printf("levels: %s\n", kxlog::api::getLogLevel().c_str());

    section("flags (env.ini and the environment; the change report comes from the QVS logger)");
    // The variables are set before kxctrlInit so its flag read sees them. QVS is raised to debug
    // only around that call, so its change report is printed and later output stays at info.
    setenv("KORA_LAUNCH_BLOCKING", "2", 1);
    setenv("FEATURE_MASK_PROFILE", "0x3", 1);
    kxlog::api::setLevel("QVS", "debug");
    kxctrlInit();
    kxlog::api::setLevel("QVS", "info");
    std::printf("KORA_TRAP_HANDLER=%d (env.ini)  INSERT_LAUNCH_DELAY=%d (derived)  HOTSPOT_API_LEVEL1=%d (relayed)\n",
        KORA_TRAP_HANDLER, int(INSERT_LAUNCH_DELAY), int(HOTSPOT_API_LEVEL1));

    section("snapshot rules and profiling");
    kxsnapper::snapperInit();
    std::printf("rule 2 enabled: %s\n", kxsnapper::isRuleEnable(2) ? "yes" : "no");
    // The worker and the main thread each time their own scopes, so records come from two threads
    // at once.
    std::thread worker(launchKernels, "streamSynchronize", 2);
    launchKernels("launchKernel", 3);
    worker.join();
    // Writes the buffered scope records into the CPU hotspot file.
    kxHotspotTearDown();
    // Runs after teardown so the records it wrote reach the file before the directory is listed.
    kxsnapper::flush(kxsnapper::CPU_HOTSPOT);
    std::printf("profiled nested scopes on two threads\n");

    section("the line that fires rule 2");
    kxlog::api::kxLog(umd, kxLevel_enum::ERROR, "device lost while running kernel %s", "vecadd");
    // Flushed so the line is written out before the listing below looks for its effects.
    kxlog::api::flush(umd);

    section("where everything went");
    const std::string logDir = kxlog::api::getKxlogPath();
    std::printf("log files:\n");
    listFiles(logDir, "umd.");
    const std::string hotspotDir = kxsnapper::LogCfg::getRealDir(
        kxsnapper::ToolsCfgTool::instance()->cfg.getLogCfg(kxsnapper::CPU_HOTSPOT)->logDir);
    std::printf("hotspot files:\n");
    listFiles(hotspotDir, "");
    // Archives go to the "snapshot" directory beside the log directory.
    std::string snapshotDir = logDir + "../snapshot/";
    // realpath resolves the "..", so the printed path and the cd target are canonical. If the
    // directory does not exist, the unresolved path is kept and listFiles reports it missing.
    if (char* real = realpath(snapshotDir.c_str(), nullptr)) {
        snapshotDir = std::string(real) + "/";
        std::free(real);
    }
    std::printf("snapshot archives:\n");
    // Limits the listing to archives named with this process's id, leaving out those from earlier
    // runs in the same directory.
    const std::string archivePrefix = "snapshot_" + std::to_string(getpid()) + ".2.";
    listFiles(snapshotDir, archivePrefix);
    std::printf("archive members:\n");
    std::fflush(stdout);
    // Lists each archive's members indented by two spaces. If no archive matches, the glob stays
    // literal and unzip fails, so main returns 1.
    const std::string command = "cd '" + snapshotDir + "' && for a in " + archivePrefix + "*.zip; do unzip -Z1 \"$a\" | sed 's/^/  /'; done";
    return std::system(command.c_str()) == 0 ? 0 : 1;
}
