// CPU hotspot files as the kxdiag tool reads them: single lines and whole streams.
#include "profile_reader.h"

#include "fuzz_support.h"

#include <sstream>

using kxfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // When there is no newline, find returns npos and the whole text is taken.
    const std::string_view firstLine = std::string_view(text).substr(0, text.find('\n'));

    kxtool::ProfileEvent event;
    const bool parsed = kxtool::parseProfileLine(firstLine, event);
    kxtool::ProfileEvent again;
    // profileLineError must return null exactly when parseProfileLine accepts the line.
    check(parsed == (kxtool::profileLineError(firstLine, again) == nullptr),
        "parseProfileLine and profileLineError disagree");
    if (parsed) {
        // Parsing the same line twice must give equal values in every field compared.
        check(again.name == event.name && again.start == event.start && again.end == event.end
                && again.pid == event.pid && again.tid == event.tid && again.hasMemTrace == event.hasMemTrace,
            "the same line parsed twice differs");
    }

    std::istringstream stream(text);
    kxtool::ProfileData profile;
    // The whole text is read, including the first line tested above.
    kxtool::readProfile(stream, profile);
    // Each event and each malformed record takes its own line, so together they cannot exceed the
    // line count.
    check(profile.events.size() + profile.malformed <= profile.lines, "more records than lines");
    // The malformed lines kept are bounded both by keptMalformed and by the number found.
    check(profile.firstMalformed.size() <= kxtool::ProfileData::keptMalformed
            && profile.firstMalformed.size() <= profile.malformed,
        "too many malformed lines kept");
    for (const auto& line : profile.firstMalformed) {
        // Line numbers count from 1 and may not pass the number of lines read.
        check(line.lineNumber >= 1 && line.lineNumber <= profile.lines, "malformed line number out of range");
        check(!line.reason.empty(), "malformed line without a reason");
    }
    return 0;
}
