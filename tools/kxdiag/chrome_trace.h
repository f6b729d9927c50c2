#pragma once

#include "profile_reader.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kxtool {

// Writes the events as Chrome Trace Event JSON (object form), readable by
// chrome://tracing and the Perfetto UI: process_name and thread_name metadata
// for every pid and tid, then one complete ("X") event per record.
// ts is relative to the earliest start, whose absolute nanoseconds are kept as a
// string in otherData.timeBaseNs; ts and dur are exact microseconds.
void writeChromeTrace(const std::vector<ProfileEvent>& events, std::ostream& out);

// Appends text as a quoted JSON string of ASCII only: quotes, backslashes and
// control bytes escaped, other characters as \u escapes, invalid UTF-8 as U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

} // namespace kxtool
