/*
 * Parses "[KX_PROFILE]" record lines from a stream into ProfileEvent values. readProfile pulls
 * lines through LineSplitter, which caps each line at maxProfileLineLength, skips lines without
 * the marker and passes the rest to profileLineError. Invalid lines are counted through
 * addMalformed with a reason and a sanitized excerpt; valid ones are appended to data.events.
 * profileLineError reads the P- and T- fields left to right, strips an optional MEM_TRACE tail,
 * and then takes start and end from the right so that the name may hold spaces.
 */
#include "profile_reader.h"

#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace kxtool {

namespace {

constexpr std::string_view marker = "[KX_PROFILE]";
constexpr std::string_view memTraceMarker = " MEM_TRACE: ";
constexpr std::size_t excerptLength = 120;

bool parseHex32(std::string_view text, std::uint32_t& value)
{
    // Needs a lowercase "0x" prefix; from_chars in base 16 then needs at least one digit and
    // rejects values past 32 bits and any trailing text.
    if (text.substr(0, 2) != "0x") {
        return false;
    }
    text.remove_prefix(2);
    std::uint32_t result = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, result, 16);
    if (error != std::errc() || stop != end) {
        return false;
    }
    value = result;
    return true;
}

// Takes the text up to the next single space, or to the end when last is set.
bool nextField(std::string_view& rest, std::string_view& field, bool last)
{
    if (last) {
        field = rest;
        rest = {};
        return true;
    }
    // Without a following space a non-last field fails. Two spaces in a row give an empty field,
    // which the number parsers reject.
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    field = rest.substr(0, space);
    rest.remove_prefix(space + 1);
    return true;
}

bool parseMemTrace(std::string_view text, MemTraceValues& values)
{
    std::string_view field;
    std::uint64_t number = 0;
    const auto max32 = std::numeric_limits<std::uint32_t>::max();
    const auto max64 = std::numeric_limits<std::uint64_t>::max();
    // value1 is capped at 32 bits and value2 to value5 at 64 bits; value6 is all the text after
    // the fifth space, so anything after its hex digits makes the parse fail.
    if (!nextField(text, field, false) || !parseDecimal(field, max32, number)) {
        return false;
    }
    values.value1 = static_cast<std::uint32_t>(number);
    for (std::uint64_t* wide : { &values.value2, &values.value3, &values.value4, &values.value5 }) {
        if (!nextField(text, field, false) || !parseDecimal(field, max64, *wide)) {
            return false;
        }
    }
    return nextField(text, field, true) && parseHex32(field, values.value6);
}

std::string excerpt(std::string_view line)
{
    std::string text(line.substr(0, excerptLength));
    for (char& c : text) {
        // Control bytes and DEL become '?' so a report stays one line per entry; bytes of 0x80 and
        // above are kept.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    if (line.size() > excerptLength) {
        text += "...";
    }
    return text;
}

void addMalformed(ProfileData& data, std::uint64_t lineNumber, const char* reason, std::string_view line)
{
    ++data.malformed;
    // Only the first keptMalformed (5) lines are stored, while malformed counts all of them.
    if (data.firstMalformed.size() < ProfileData::keptMalformed) {
        data.firstMalformed.push_back({ lineNumber, reason, excerpt(line) });
    }
}

bool isRecordLine(std::string_view line)
{
    return line.substr(0, marker.size()) == marker;
}

// Splits a stream into lines without ever holding more than maxProfileLineLength
// bytes of one line.
class LineSplitter {
public:
    // chunk holds 64 KiB read ahead; pos and len mark its unread part.
    explicit LineSplitter(std::streambuf* buffer) : source(buffer), chunk(64 * 1024) {}

    // False at the end of the stream. complete is false for a last line without
    // newline; tooLong is true when the line was cut to the limit.
    bool next(std::string& line, bool& complete, bool& tooLong)
    {
        line.clear();
        complete = false;
        tooLong = false;
        bool any = false;
        for (;;) {
            if (pos == len && !refill()) {
                // A last line without newline returns true with complete false; the next call
                // finds no bytes and returns false.
                return any;
            }
            any = true;
            const char* begin = chunk.data() + pos;
            const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', len - pos));
            const std::size_t take = newline ? static_cast<std::size_t>(newline - begin) : len - pos;
            // room is what is left under the cap. Once it reaches 0, the rest of the line is
            // dropped but pos still moves past it, so the next line starts after the newline.
            // Example: a 70000-byte line fills 65536 bytes from the first chunk; the next 4464
            // bytes exceed a room of 0, which sets tooLong.
            const std::size_t room = maxProfileLineLength - std::min(line.size(), maxProfileLineLength);
            if (take > room) {
                tooLong = true;
            }
            line.append(begin, std::min(take, room));
            pos += take;
            if (newline) {
                ++pos;
                complete = true;
                return true;
            }
        }
    }

private:
    bool refill()
    {
        if (source == nullptr) {
            return false;
        }
        const std::streamsize got = source->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        pos = 0;
        // A short read just gives fewer bytes; zero or a negative count ends the stream.
        len = got > 0 ? static_cast<std::size_t>(got) : 0;
        return len > 0;
    }

    std::streambuf* source;
    std::vector<char> chunk;
    std::size_t pos = 0;
    std::size_t len = 0;
};

} // namespace

const char* profileLineError(std::string_view line, ProfileEvent& event)
{
    if (!isRecordLine(line)) {
        return "missing [KX_PROFILE] marker";
    }
    std::string_view rest = line.substr(marker.size());
    // Strips one trailing '\r' so that CRLF files parse.
    if (!rest.empty() && rest.back() == '\r') {
        rest.remove_suffix(1);
    }
    std::string_view field;
    std::uint64_t number = 0;
    // Exactly one space must follow the marker.
    if (rest.substr(0, 3) != " P-") {
        return "missing P- field";
    }
    rest.remove_prefix(3);
    // Bounded by int32 max so that the cast below is exact.
    if (!nextField(rest, field, false) || !parseDecimal(field, std::numeric_limits<std::int32_t>::max(), number)) {
        return "bad process id";
    }
    event.pid = static_cast<std::int32_t>(number);
    if (rest.substr(0, 2) != "T-") {
        return "missing T- field";
    }
    rest.remove_prefix(2);
    if (!nextField(rest, field, false) || !parseDecimal(field, std::numeric_limits<std::uint64_t>::max(), event.tid)) {
        return "bad thread id";
    }

    event.hasMemTrace = false;
    // With rfind, a name containing " MEM_TRACE: " still parses when a real tail follows it. A
    // tail that fails to parse makes the line malformed; it is not retried as part of the name.
    const std::size_t memAt = rest.rfind(memTraceMarker);
    if (memAt != std::string_view::npos) {
        if (!parseMemTrace(rest.substr(memAt + memTraceMarker.size()), event.memTrace)) {
            return "bad MEM_TRACE values";
        }
        event.hasMemTrace = true;
        rest = rest.substr(0, memAt);
    }

    // start and end are the last two space-separated fields. Example: rest "my scope 100 250"
    // gives start 100, end 250 and name "my scope".
    const std::size_t endAt = rest.rfind(' ');
    if (endAt == std::string_view::npos || endAt == 0) {
        return "missing fields";
    }
    // endAt - 1 cannot wrap because endAt > 0 here.
    const std::size_t startAt = rest.rfind(' ', endAt - 1);
    if (startAt == std::string_view::npos) {
        return "missing fields";
    }
    const auto max64 = std::numeric_limits<std::uint64_t>::max();
    if (!parseDecimal(rest.substr(startAt + 1, endAt - startAt - 1), max64, event.start)) {
        return "bad start time";
    }
    if (!parseDecimal(rest.substr(endAt + 1), max64, event.end)) {
        return "bad end time";
    }
    // startAt 0 means rest began with the space before start, as after "T-5" followed by two
    // spaces. This is checked after the numbers, so bad numbers are reported first.
    if (startAt == 0) {
        return "empty name";
    }
    if (event.end < event.start) {
        return "end before start";
    }
    // On failure the name is left as it was, while the fields parsed before the error may already
    // be overwritten.
    event.name.assign(rest.substr(0, startAt));
    return nullptr;
}

bool parseProfileLine(std::string_view line, ProfileEvent& event)
{
    return profileLineError(line, event) == nullptr;
}

void readProfile(std::istream& in, ProfileData& data)
{
    LineSplitter splitter(in.rdbuf());
    std::string line;
    bool complete = false;
    bool tooLong = false;
    std::uint64_t lineNumber = 0;
    ProfileEvent event;
    while (splitter.next(line, complete, tooLong)) {
        ++lineNumber;
        // data.lines counts every line and grows across calls; lineNumber restarts at 1 for each
        // stream.
        ++data.lines;
        // Lines without the marker are skipped even when too long or unterminated.
        if (!isRecordLine(line)) {
            continue;
        }
        // Too long is reported ahead of truncated, and only whole lines reach the parser.
        if (tooLong) {
            addMalformed(data, lineNumber, "line too long", line);
        } else if (!complete) {
            addMalformed(data, lineNumber, "truncated last line (no newline)", line);
        } else if (const char* error = profileLineError(line, event)) {
            addMalformed(data, lineNumber, error, line);
        } else {
            // event is reused for every line, so each record is copied in here; hasMemTrace is
            // reset by profileLineError each time.
            data.events.push_back(event);
        }
    }
}

} // namespace kxtool
