#include "common/qvs_log.h"

#include "common/format_text.h"

#include <cstdio>
#include <exception>

namespace kxcommon {
namespace {

std::shared_ptr<kxlog::api::kxlogger> registerQvs()
{
    // Runs while the library is being loaded: a throw here would kill the host.
    try {
        return kxlog::api::registerLogger("QVS", true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[LogService] cannot register the logger QVS: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[LogService] cannot register the logger QVS\n");
    }
    return nullptr;
}

} // namespace

const std::shared_ptr<kxlog::api::kxlogger>& qvsLogger()
{
    static const std::shared_ptr<kxlog::api::kxlogger>& logger =
        *new std::shared_ptr<kxlog::api::kxlogger>(registerQvs());
    return logger;
}

bool qvsLogs(kxlog::kxLevel_enum level)
{
    const auto& logger = qvsLogger();
    return logger && logger->shouldLog(level);
}

void qvsLog(kxlog::kxLevel_enum level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    qvsLogArgs(level, format, args);
    va_end(args);
}

void qvsLogArgs(kxlog::kxLevel_enum level, const char* format, va_list args)
{
    // kxLogArgs tests the level before formatting and takes a null logger.
    kxlog::api::kxLogArgs(qvsLogger(), level, format, args);
}

std::optional<std::string> qvsLine(kxlog::kxLevel_enum level, const char* format, va_list args)
{
    if (!qvsLogs(level)) {
        return std::nullopt;
    }
    return formatText(format, args);
}

} // namespace kxcommon
