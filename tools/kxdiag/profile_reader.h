#pragma once

// Reader of the "[KX_PROFILE]" records of CPU hotspot files. A record is one line:
//
//   [KX_PROFILE] P-<pid> T-<tid> <name> <start> <end>
//   [KX_PROFILE] P-<pid> T-<tid> <name> <start> <end> MEM_TRACE: <v1> <v2> <v3> <v4> <v5> 0x<v6>
//
// The name is printed unquoted and may hold spaces, so it is everything between
// "T-<tid> " and the single spaces before the last two numbers of the record.
// A line carrying " MEM_TRACE: " (the last occurrence counts) is a memory-trace record.
// Numbers are plain decimal digits (v6 hexadecimal) within the printed type's range.
// Lines that do not start with the marker are not records and are skipped.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace kxtool {

struct MemTraceValues {
    std::uint32_t value1 = 0;
    std::uint64_t value2 = 0;
    std::uint64_t value3 = 0;
    std::uint64_t value4 = 0;
    std::uint64_t value5 = 0;
    std::uint32_t value6 = 0;
};

struct ProfileEvent {
    std::int32_t pid = 0;
    std::uint64_t tid = 0;
    std::string name;
    std::uint64_t start = 0; // nanoseconds of the real-time clock
    std::uint64_t end = 0;
    bool hasMemTrace = false;
    MemTraceValues memTrace;
};

struct MalformedLine {
    std::uint64_t lineNumber = 0; // 1-based, within the stream it came from
    std::string reason;
    std::string text;             // the start of the line, cut to a readable length
};

struct ProfileData {
    std::vector<ProfileEvent> events;
    std::uint64_t lines = 0;          // lines read, records or not
    std::uint64_t malformed = 0;      // marker lines that are not valid records
    std::vector<MalformedLine> firstMalformed; // the first few, for the report

    static constexpr std::size_t keptMalformed = 5;
};

// Lines longer than this are reported malformed without being held in memory.
constexpr std::size_t maxProfileLineLength = 64 * 1024;

// Parses one line without its newline. Returns false for anything that is not a
// complete, valid record; event is then unspecified.
bool parseProfileLine(std::string_view line, ProfileEvent& event);

// Why a line is not a valid record (a short fixed text), or nullptr when it is one.
const char* profileLineError(std::string_view line, ProfileEvent& event);

// Appends the records of in to data. Malformed lines are counted, never fatal.
// A last line without its newline was cut short by the writer and is malformed.
void readProfile(std::istream& in, ProfileData& data);

} // namespace kxtool
