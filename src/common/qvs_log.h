#ifndef KXDIAG_COMMON_QVS_LOG_H
#define KXDIAG_COMMON_QVS_LOG_H

#include <kxdiag/log.h>

#include <cstdarg>
#include <memory>
#include <optional>
#include <string>

namespace kxcommon {

// The library's own lines go to the logger "QVS", which is off unless log.ini
// or QVLOG_LEVEL turns it on.

// "QVS", registered at the first call (from a static initialiser while the
// library loads), or null when it could not be. Never destroyed: threads the
// host did not join still log through it while the process exits.
const std::shared_ptr<kxlog::api::kxlogger>& qvsLogger();

// Whether "QVS" writes lines of this level: callers that build a line at some
// cost ask first.
bool qvsLogs(kxlog::kxLevel_enum level);

// Writes a line to "QVS" as kxLog does, formatting nothing when the level is
// not written there.
void qvsLog(kxlog::kxLevel_enum level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void qvsLogArgs(kxlog::kxLevel_enum level, const char* format, va_list args);

// The line as qvsLog would write it, formatted now to be written later (once a
// lock is let go); nothing when "QVS" does not write this level.
std::optional<std::string> qvsLine(kxlog::kxLevel_enum level, const char* format, va_list args);

} // namespace kxcommon

#endif
