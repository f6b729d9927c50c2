// A host process for the capture road: runs the operations named on its
// command line, in order, the way a component of the platform would.
#include "snapper/rule_data_mgt.h"
#include "snapper/zip_tools.h"

#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using kxlog::api::kxlogger;

std::map<std::string, std::shared_ptr<kxlogger>> loggers;

int usage(const char* op)
{
    std::fprintf(stderr, "capture_host: bad operation '%s'\n", op);
    return 2;
}

// A log window of seconds opened by a rule data manager that no shared
// pointer owns; text is logged at DEBUG on logger inside it. Returns when the
// timer has closed the window, or after 10 seconds; the manager's destructor
// waits for the archive the close is making.
bool logWindow(int id, long stamp, int seconds, const std::string& logger, const char* text)
{
    kxsnapper::ZipTools zipTool;
    kxsnapper::RuleDataMgt mgt;
    mgt.setZipTool(&zipTool);
    kxsnapper::CfgRuleData data;
    data.log = true;
    mgt.dataStart(id, stamp, data, seconds);
    kxlog::api::kxLog(loggers[logger], kxlog::kxLevel_enum::DEBUG, "%s", text);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mgt.activeCount(kxsnapper::DATA_LOG) != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return mgt.activeCount(kxsnapper::DATA_LOG) == 0;
}

// The index of the "join" that ends the operations of a child begun at from.
int joinOf(int argc, char** argv, int from)
{
    int at = from;
    while (at < argc && std::string(argv[at]) != "join") {
        ++at;
    }
    return at;
}

// Waits up to 10 seconds for child and prints how it ended.
void reportChild(pid_t child)
{
    int status = 0;
    bool hung = true;
    for (int n = 0; n < 500; ++n) {
        if (waitpid(child, &status, WNOHANG) == child) {
            hung = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (hung) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    std::printf("child=%d hung=%d exit=%d\n", static_cast<int>(child), hung ? 1 : 0,
        !hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

} // namespace

int main(int argc, char** argv)
{
    // Set by fork: how the child ends when it reaches its "join".
    std::string childEnd;
    for (int i = 1; i < argc; ++i) {
        std::string op = argv[i];
        auto arg = [&](int n) -> const char* { return i + n < argc ? argv[i + n] : ""; };
        if (op == "reg") { // reg NAME
            loggers[arg(1)] = kxlog::api::registerLogger(arg(1), true);
            i += 1;
        } else if (op == "log") { // log NAME LEVEL TEXT
            kxlog::api::kxLog(loggers[arg(1)], static_cast<kxlog::kxLevel_enum>(std::atoi(arg(2))), "%s", arg(3));
            i += 3;
        } else if (op == "fill") { // fill NAME LEVEL COUNT TEXT: COUNT lines "TEXT <n>"
            for (int n = 0; n < std::atoi(arg(3)); ++n) {
                kxlog::api::kxLog(
                    loggers[arg(1)], static_cast<kxlog::kxLevel_enum>(std::atoi(arg(2))), "%s %d", arg(4), n);
            }
            i += 4;
        } else if (op == "init") {
            kxsnapper::snapperInit();
        } else if (op == "report") { // report ID STAMP
            kxsnapper::reportRule(std::atoi(arg(1)), std::atol(arg(2)));
            i += 2;
        } else if (op == "enabled") { // enabled ID
            std::printf("enabled %s=%d\n", arg(1), kxsnapper::isRuleEnable(std::atoi(arg(1))) ? 1 : 0);
            i += 1;
        } else if (op == "update") { // update COMMAND
            std::printf("update=%s\n", kxlog::api::updateLogSetting(arg(1)).c_str());
            i += 1;
        } else if (op == "window") { // window ID STAMP SECONDS NAME TEXT
            std::printf("window=%d\n", logWindow(std::atoi(arg(1)), std::atol(arg(2)), std::atoi(arg(3)), arg(4),
                                           arg(5)) ? 1 : 0);
            i += 5;
        } else if (op == "pidfile") { // pidfile PATH: the process id, written before anything is logged
            std::FILE* out = std::fopen(arg(1), "w");
            if (out == nullptr) {
                return usage(op.c_str());
            }
            std::fprintf(out, "%d\n", static_cast<int>(getpid()));
            std::fclose(out);
            i += 1;
        } else if (op == "await") { // await PATH: waits up to 30 seconds for PATH to exist
            for (int n = 0; n < 1500 && access(arg(1), F_OK) != 0; ++n) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            i += 1;
        } else if (op == "pid") {
            std::printf("pid=%d\n", static_cast<int>(getpid()));
        } else if (op == "scope") { // scope NAME: times a scope
            kxHotspotPush(arg(1));
            kxHotspotPop();
            i += 1;
        } else if (op == "fork") { // fork END ... join: the operations up to join run in a child ending by END
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                childEnd = arg(1);
                i += 1;
                if (childEnd == "exec") {
                    execl("/bin/true", "true", static_cast<char*>(nullptr));
                    _exit(127);
                }
                continue;
            }
            i = joinOf(argc, argv, i);
            reportChild(child);
        } else if (op == "join") { // only a child gets here
            std::fflush(stdout);
            if (childEnd == "quick") {
                _exit(0);
            }
            std::exit(0);
        } else {
            return usage(op.c_str());
        }
    }
    std::fflush(stdout);
    return 0;
}
