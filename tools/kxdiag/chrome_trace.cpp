#include "chrome_trace.h"

#include "microseconds.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kxtool {

namespace {

void appendEscape(std::string& out, std::uint32_t unit)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += hex[(unit >> shift) & 0xf];
    }
}

void appendCodePoint(std::string& out, std::uint32_t codePoint)
{
    if (codePoint >= 0x10000) {
        const std::uint32_t offset = codePoint - 0x10000;
        appendEscape(out, 0xd800 + (offset >> 10));
        appendEscape(out, 0xdc00 + (offset & 0x3ff));
    } else {
        appendEscape(out, codePoint);
    }
}

// Decodes one UTF-8 sequence at text[pos]; returns its length, or 0 when it is
// not a valid, shortest-form sequence of a scalar value.
std::size_t decodeUtf8(std::string_view text, std::size_t pos, std::uint32_t& codePoint)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1fu;
        minimum = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0fu;
        minimum = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07u;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - pos < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xc0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3fu);
    }
    if (codePoint < minimum || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
        return 0;
    }
    return length;
}

void appendNumberField(std::string& out, const char* key, const std::string& value)
{
    out += ",\"";
    out += key;
    out += "\":";
    out += value;
}

void appendProcessName(std::string& out, std::int32_t pid)
{
    const std::string id = std::to_string(pid);
    out += "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + id + ",\"tid\":0,\"args\":{\"name\":\"process " + id
        + "\"}}";
}

void appendThreadName(std::string& out, std::int32_t pid, std::uint64_t tid)
{
    const std::string id = std::to_string(tid);
    out += "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + std::to_string(pid) + ",\"tid\":" + id
        + ",\"args\":{\"name\":\"thread " + id + "\"}}";
}

// 64-bit memory-trace values go out as decimal strings: JavaScript viewers
// would round numbers beyond 2^53.
void appendMemTraceArgs(std::string& out, const MemTraceValues& values)
{
    static const char hex[] = "0123456789abcdef";
    std::string value6;
    std::uint32_t rest = values.value6;
    do {
        value6.insert(value6.begin(), hex[rest & 0xf]);
        rest >>= 4;
    } while (rest != 0);
    out += ",\"args\":{\"value1\":" + std::to_string(values.value1);
    out += ",\"value2\":\"" + std::to_string(values.value2) + "\"";
    out += ",\"value3\":\"" + std::to_string(values.value3) + "\"";
    out += ",\"value4\":\"" + std::to_string(values.value4) + "\"";
    out += ",\"value5\":\"" + std::to_string(values.value5) + "\"";
    out += ",\"value6\":\"0x" + value6 + "\"}";
}

// Nanoseconds from the earliest start to the first event's ts. The DevTools
// trace engine takes a ts of exactly 0 for a missing time stamp and leaves the
// scopes that begin at the earliest instant out of the trace window.
constexpr std::uint64_t leadNs = 1000;

// start - earliest + leadNs, exact even where the sum passes 2^64.
std::string relativeMicroseconds(std::uint64_t start, std::uint64_t earliest)
{
    const std::uint64_t low = start - earliest + leadNs;
    return formatMicroseconds(low < leadNs ? 1 : 0, low);
}

// earliest - leadNs as a signed decimal: adding ts * 1000 to it gives a
// record's absolute nanoseconds.
std::string timeBase(std::uint64_t earliest)
{
    return earliest >= leadNs ? std::to_string(earliest - leadNs) : "-" + std::to_string(leadNs - earliest);
}

void appendCompleteEvent(std::string& out, const ProfileEvent& event, std::uint64_t earliest)
{
    out += "{\"name\":";
    appendJsonString(out, event.name);
    out += event.hasMemTrace ? ",\"cat\":\"mem_trace\"" : ",\"cat\":\"kx_profile\"";
    out += ",\"ph\":\"X\"";
    appendNumberField(out, "pid", std::to_string(event.pid));
    appendNumberField(out, "tid", std::to_string(event.tid));
    appendNumberField(out, "ts", relativeMicroseconds(event.start, earliest));
    appendNumberField(out, "dur", formatMicroseconds(event.end - event.start));
    if (event.hasMemTrace) {
        appendMemTraceArgs(out, event.memTrace);
    }
    out += "}";
}

} // namespace

void appendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            if (byte == '"' || byte == '\\') {
                out += '\\';
                out += static_cast<char>(byte);
            } else if (byte < 0x20 || byte == 0x7f) {
                appendEscape(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++pos;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = decodeUtf8(text, pos, codePoint);
        if (length == 0) {
            appendEscape(out, 0xfffd);
            ++pos;
        } else {
            appendCodePoint(out, codePoint);
            pos += length;
        }
    }
    out += '"';
}

void writeChromeTrace(const std::vector<ProfileEvent>& events, std::ostream& out)
{
    // Per thread in start order, an enclosing scope before the scopes it holds.
    // A thread's records are written as its scopes end, so of two scopes with the
    // same start and end the later record is the enclosing one.
    std::vector<const ProfileEvent*> order;
    order.reserve(events.size());
    std::uint64_t earliest = events.empty() ? leadNs : events.front().start;
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        order.push_back(&*event);
        earliest = std::min(earliest, event->start);
    }
    std::stable_sort(order.begin(), order.end(), [](const ProfileEvent* a, const ProfileEvent* b) {
        if (a->pid != b->pid) {
            return a->pid < b->pid;
        }
        if (a->tid != b->tid) {
            return a->tid < b->tid;
        }
        if (a->start != b->start) {
            return a->start < b->start;
        }
        return a->end > b->end;
    });

    std::string text = "{\"traceEvents\":[";
    const char* separator = "\n";
    const ProfileEvent* previous = nullptr;
    for (const ProfileEvent* event : order) {
        if (previous == nullptr || previous->pid != event->pid) {
            text += separator;
            separator = ",\n";
            appendProcessName(text, event->pid);
        }
        if (previous == nullptr || previous->pid != event->pid || previous->tid != event->tid) {
            text += separator;
            appendThreadName(text, event->pid, event->tid);
        }
        text += separator;
        separator = ",\n";
        appendCompleteEvent(text, *event, earliest);
        previous = event;
        if (text.size() >= 64 * 1024) {
            out << text;
            text.clear();
        }
    }
    text += "\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":{\"timeBaseNs\":\"" + timeBase(earliest)
        + "\",\"records\":\"" + std::to_string(events.size()) + "\"}}\n";
    out << text;
}

} // namespace kxtool
