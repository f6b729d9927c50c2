// Arbitrary text through the INI reader, as a file (BOM, CR and NUL bytes)
// and as text, then the lookups on the result.
#include "common/ini_reader.h"

#include "fuzz_support.h"

#include <sstream>

using kxfuzz::check;

// Parses the input once as text and once from a file, and requires the two results to hold the
// same sections, keys and values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A leading UTF-8 byte-order mark is cut from the text parse, so both parses see the same
    // content while the file reader must report the mark through hasBom.
    const bool bom = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF;

    mINI::INIStructure fromText;
    mINI::parseText(bom ? text.substr(3) : text, fromText);

    const std::string path = "ini_reader_fuzz.ini";
    // The relative path puts the file in the working directory.
    check(kxfuzz::writeFile(path, text), "cannot write the input file");
    mINI::INIStructure fromFile;
    mINI::INIReader reader(path);
    check(reader >> fromFile, "an existing file was not read");
    check(reader.hasBom == bom, "byte-order mark misdetected");
    check(fromFile.size() == fromText.size(), "file and text parse differently");

    // For each section of the file parse, the text parse must have a section of the same size, and
    // every key must read back the same from both.
    for (const auto& section : fromFile) {
        check(fromText.contains(section.first), "a section of the file is missing from the text");
        const auto other = fromText.get(section.first);
        check(other.size() == section.second.size(), "section sizes differ");
        for (const auto& item : section.second) {
            check(section.second.contains(item.first), "a stored key is not found");
            check(section.second.get(item.first) == item.second, "a stored key reads back differently");
            check(other.get(item.first) == item.second, "file and text values differ");
        }
    }

    // Every line on its own, as the parser sees it.
    std::istringstream lines(text);
    std::string line;
    std::pair<std::string, std::string> out;
    // Only the first 64 lines are checked; getline splits on '\n' only, so a CR stays at the end
    // of a line.
    for (int count = 0; count < 64 && std::getline(lines, line); ++count) {
        auto type = mINI::INIParser::parseLine(line, out);
        if (type != mINI::INIParser::PDataType::LINE_SECTION && type != mINI::INIParser::PDataType::LINE_KEY_VALUE) {
            // The same out pair is reused across lines, so after a key/value line has filled it, a
            // skipped line must empty it again.
            check(out.first.empty() && out.second.empty(), "parseLine filled out for a skipped line");
        }
    }
    return 0;
}
