#pragma once

#include "common/spdlog_config.h"

#include <spdlog/logger.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kxlog {
namespace impl {

// Most sinks one logger takes.
constexpr size_t maxSinksPerLogger = 15;

// The sinks loggers share. All are constant-initialised: registrations from
// static initialisers may create them before this file's initialisers run;
// and never destroyed: threads may log while the process exits.
extern std::shared_ptr<spdlog::sinks::sink>& g_defConsoleSink;
extern std::shared_ptr<spdlog::sinks::sink>& g_defFileSink;
extern std::shared_ptr<spdlog::sinks::sink>& g_defRingBufferSink;
extern size_t g_ringBufferSize;
extern bool g_ringBufStartFlg;
extern size_t g_logFileSize;
extern size_t g_logMaxFileCnt;
// Name of the rotating log file, set when g_defFileSink is made.
std::string& logFileName();

// spdlog's registry first, then unRegistry.
std::shared_ptr<spdlog::logger> getLoggerFromAll(const std::string& name);
// False for an empty sink, an unknown logger, a sink already attached or a full list.
bool addSink(const std::shared_ptr<spdlog::sinks::sink>& sink, std::string loggerName);
void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink, std::string loggerName);
// Puts fresh where old stands in the logger's list, so the order of the other
// sinks around it stays; a logger without old gets fresh added, an empty fresh
// only removes old.
void replaceSink(const std::shared_ptr<spdlog::sinks::sink>& old, const std::shared_ptr<spdlog::sinks::sink>& fresh,
    std::string loggerName);
// False, with a warning on the logger, when a known logger lacks the sink.
bool hasSink(const std::shared_ptr<spdlog::sinks::sink>& sink, std::string loggerName);

void initDefaultSinks();
// The sinks a logger registered with default sinks starts with: the console
// sink, then the configured log-file sink, each when it exists.
std::vector<spdlog::sink_ptr> getDefaultSinks();
std::shared_ptr<spdlog::sinks::sink> getDefaultConsoleSink();
std::shared_ptr<spdlog::sinks::sink> getDefaultFileSink();
std::shared_ptr<spdlog::sinks::sink> getDefRingBufferSink();
void addRingBufferSink(std::string loggerName);
void removeRingBufferSink(std::string loggerName);
void removeFileSink(std::string loggerName);

// <dir>/<prefix>_<local time>-<pid>.<extension>
std::string getDefLogFile(const std::string& dir, const std::string& prefix, const std::string& extension);
// <stem>_<local time>-<pid><extension>
std::string addFileTag(const std::string& name);

} // namespace impl
} // namespace kxlog
