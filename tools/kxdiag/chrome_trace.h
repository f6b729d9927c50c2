#pragma once

#include "profile_reader.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kxtool {

// Writes the events as Chrome Trace Event JSON (object form), readable by the
// Perfetto UI, the DevTools Performance panel and speedscope: process_name and
// thread_name metadata for every pid and tid, then one complete ("X") event per
// record. ts and dur are exact microseconds; the earliest start is at ts 1.000,
// never 0. otherData.timeBaseNs is a signed decimal string such that
// timeBaseNs + ts * 1000 is a record's absolute start in nanoseconds.
void writeChromeTrace(const std::vector<ProfileEvent>& events, std::ostream& out);

// Appends text as a quoted JSON string of ASCII only: quotes, backslashes and
// control bytes escaped, other characters as \u escapes, invalid UTF-8 as U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

} // namespace kxtool
