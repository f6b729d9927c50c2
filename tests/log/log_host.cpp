// A host process for load-time behaviour: runs the logging operations named
// on its command line, in order.
#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using kxlog::api::kxlogger;

std::map<std::string, std::shared_ptr<kxlogger>> loggers;

// Logs until the process ends, as runtime threads nobody joins do: through
// its own handle, the snapshot logger and the flat default logger in turn.
void logForever(std::shared_ptr<kxlogger> logger, int id)
{
    for (unsigned long i = 0;; ++i) {
        kxlog::api::kxLog(logger, kxlog::kxLevel_enum::ERROR, "thread %d line %lu", id, i);
        kxlog::api::kxLog(kxsnapper::utils::g_snapperlog, kxlog::kxLevel_enum::ERROR, "thread %d line %lu", id, i);
        ::kxLog(nullptr, 4, "thread %d line %lu", id, i);
    }
}

int usage(const char* op)
{
    std::fprintf(stderr, "log_host: bad operation '%s'\n", op);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string op = argv[i];
        auto arg = [&](int n) -> const char* { return i + n < argc ? argv[i + n] : ""; };
        if (op == "reg") {  // reg NAME DEFAULT_SINKS
            loggers[arg(1)] = kxlog::api::registerLogger(arg(1), std::atoi(arg(2)) != 0);
            i += 2;
        } else if (op == "log") {  // log NAME LEVEL TEXT
            kxlog::api::kxLog(loggers[arg(1)], static_cast<kxlog::kxLevel_enum>(std::atoi(arg(2))), "%s", arg(3));
            i += 3;
        } else if (op == "flat") {  // flat LEVEL TEXT, on the default logger
            ::kxLog(nullptr, std::atoi(arg(1)), "%s", arg(2));
            i += 2;
        } else if (op == "mask") {
            std::printf("mask=%x\n", kxlog::g_logMask);
        } else if (op == "level") {  // level NAME
            std::printf("level %s=%s\n", arg(1), kxlog::api::getLogLevel(arg(1)).c_str());
            i += 1;
        } else if (op == "get") {  // get NAME: an already registered logger
            loggers[arg(1)] = kxlog::api::getLogger(arg(1));
            i += 1;
        } else if (op == "pid") {
            std::printf("pid=%d\n", static_cast<int>(getpid()));
        } else if (op == "path") {
            std::printf("path=%s\n", kxlog::api::getKxlogPath().c_str());
        } else if (op == "update") {  // update COMMAND
            std::printf("update=%s\n", kxlog::api::updateLogSetting(arg(1)).c_str());
            i += 1;
        } else if (op == "startconsole") {
            kxlog::api::startConsoleSink();
        } else if (op == "kfi") {  // kfi NAME PATH_VARIABLE
            kxlog::kfi::initKfiSinks(loggers[arg(1)], arg(2));
            i += 2;
        } else if (op == "kficonsole") {  // kficonsole NAME TO_STDERR
            kxlog::kfi::configConsole(loggers[arg(1)], std::atoi(arg(2)) != 0);
            i += 2;
        } else if (op == "tofile") {
            std::printf("tofile=%d\n", kxlog::kfi::isLogToFile() ? 1 : 0);
        } else if (op == "lines") {  // lines NAME LEVEL COUNT TEXT: COUNT lines "TEXT <i>"
            for (int n = 0; n < std::atoi(arg(3)); ++n) {
                kxlog::api::kxLog(
                    loggers[arg(1)], static_cast<kxlog::kxLevel_enum>(std::atoi(arg(2))), "%s %d", arg(4), n);
            }
            i += 4;
        } else if (op == "sleep") {  // sleep MILLISECONDS
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg(1))));
            i += 1;
        } else if (op == "threads") {  // threads NAME COUNT: logging until the process ends
            for (int n = 0; n < std::atoi(arg(2)); ++n) {
                std::thread(logForever, loggers[arg(1)], n).detach();
            }
            i += 2;
        } else if (op == "fill") {  // fill PATH: a file taking all the space left on its disk
            int fd = ::open(arg(1), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            static const char block[4096] = {};
            while (fd >= 0 && ::write(fd, block, sizeof(block)) > 0) {
            }
            ::close(fd);
            i += 1;
        } else if (op == "touch") {  // touch PATH: an empty file PATH, telling a test how far the host is
            ::close(::open(arg(1), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            i += 1;
        } else if (op == "await") {  // await PATH: waits up to a minute for PATH to exist, else exits 3
            int tries = 0;
            for (; tries < 3000 && ::access(arg(1), F_OK) != 0; ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (tries == 3000) {
                std::fprintf(stderr, "log_host: %s did not appear\n", arg(1));
                return 3;
            }
            i += 1;
        } else if (op == "remove") {  // remove PATH
            ::unlink(arg(1));
            i += 1;
        } else if (op == "kill") {  // ends at once, as SIGKILL does
            std::fflush(stdout);
            std::raise(SIGKILL);
        } else if (op == "exit") {  // leaves without flushing anything
            std::fflush(stdout);
            _exit(0);
        } else {
            return usage(op.c_str());
        }
    }
    std::fflush(stdout);
    return 0;
}
