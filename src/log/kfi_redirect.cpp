/*
 * Redirects a logger's output, once per process, either to a file named by an environment variable
 * or to a colour stdout and stderr pair. Whichever is chosen sits behind one distributing sink,
 * which replaces the logger's sink list. The four sinks live in never-destroyed stores and are
 * shared through the header's references. initKfiSinks must run first. configConsole does nothing
 * until the console pair exists; after that it routes lines to one stream by giving that stream
 * the logger's level and turning the other off.
 */
#include "log/kfi_redirect.h"

#include "common/immortal.h"
#include "log/default_sinks.h"
#include "log/kxlogger_impl.h"
#include "log/level_names.h"
#include "log/log_config.h"
#include "log/sink_list.h"

#include <kxdiag/log.h>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>

namespace kxlog {
namespace kfi {

namespace {
kxcommon::immortal<std::shared_ptr<spdlog::sinks::sink>> distSinkStore;
kxcommon::immortal<std::shared_ptr<spdlog::sinks::sink>> fileSinkStore;
kxcommon::immortal<std::shared_ptr<spdlog::sinks::sink>> stdoutSinkStore;
kxcommon::immortal<std::shared_ptr<spdlog::sinks::sink>> stderrSinkStore;
} // namespace

// Never destroyed: threads may log while the process exits.
std::shared_ptr<spdlog::sinks::sink>& g_KFI_dist_sink = distSinkStore.value;
std::shared_ptr<spdlog::sinks::sink>& g_KFI_file_sink = fileSinkStore.value;
std::shared_ptr<spdlog::sinks::sink>& g_KFI_stdout_sink = stdoutSinkStore.value;
std::shared_ptr<spdlog::sinks::sink>& g_KFI_stderr_sink = stderrSinkStore.value;

void doInitKfiSinks(std::shared_ptr<spdlog::logger>& logger, std::string pathVariable)
{
    // Runs on every call, a repeated one included, so the level and flush level go back to DEBUG
    // before QVLOG_LEVEL, if set, overrides them.
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    api::loadEnvLevel();
    // The published distributing sink marks a finished setup, so later calls keep the first choice
    // of file or console.
    if (g_KFI_dist_sink) {
        return;
    }
    // Built aside and published at the end: a file that cannot be opened
    // leaves nothing half made, and a later call can try again.
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::sinks::sink> file;
    std::shared_ptr<spdlog::sinks::sink> out;
    std::shared_ptr<spdlog::sinks::sink> err;
    // An unset variable selects console mode.
    const char* path = std::getenv(pathVariable.c_str());
    if (path) {
        // The file is opened for appending, not truncated.
        file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
        dist->add_sink(file);
    } else {
        // Both start at trace: until configConsole picks one, lines go to both.
        out = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();
        err = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>();
        dist->add_sink(out);
        dist->add_sink(err);
    }
    // The usual line pattern, kept when KORA_PRINTF_TIMESTAMP asks for it.
    dist->set_formatter(impl::makeFormatter(impl::getRegisterPattern()));
    g_KFI_file_sink = file;
    g_KFI_stdout_sink = out;
    g_KFI_stderr_sink = err;
    // Stored last because this is the flag tested above; earlier stores alone do not count as a
    // finished setup.
    g_KFI_dist_sink = dist;
    // When the logger has no sink list, the sinks are still published but the logger keeps the
    // sinks it had.
    if (auto list = impl::sinkListOf(*logger)) {
        list->assign({ g_KFI_dist_sink });
    }
}

void doConfigConsole(std::shared_ptr<spdlog::logger>& logger, bool toStderr)
{
    if (!g_KFI_stdout_sink || !g_KFI_stderr_sink) {
        return;
    }
    // The logger's level at this moment is copied. With toStderr true and level INFO, stderr takes
    // INFO and stdout OFF. A later change of the logger's level reaches neither sink.
    auto level = logger->level();
    g_KFI_stderr_sink->set_level(toStderr ? level : spdlog::level::off);
    g_KFI_stdout_sink->set_level(toStderr ? spdlog::level::off : level);
}

void initKfiSinks(std::shared_ptr<api::kxlogger>& logger, std::string pathVariable)
{
    auto& entity = impl::entityOf(*logger);
    // A copy, because doInitKfiSinks takes a non-const reference while entityOf gives a const one.
    auto target = entity;
    doInitKfiSinks(target, std::move(pathVariable));
    const char* timestamp = std::getenv("KORA_PRINTF_TIMESTAMP");
    // Unless KORA_PRINTF_TIMESTAMP is non-empty, the bare message pattern replaces the pattern
    // doInitKfiSinks set on the sinks.
    if (!timestamp || !*timestamp) {
        entity->set_formatter(impl::makeFormatter("%v"));
    }
}

void configConsole(std::shared_ptr<api::kxlogger>& logger, bool toStderr)
{
    auto target = impl::entityOf(*logger);
    doConfigConsole(target, toStderr);
}

bool isLogToFile()
{
    // True only after a setup that chose the file.
    return static_cast<bool>(g_KFI_file_sink);
}

} // namespace kfi
} // namespace kxlog
