/*
 * Reads INI text into an INIStructure: the text is split into lines, each line is trimmed and
 * classified by parseLine, and merge writes key/value pairs into the latest section, creating each
 * section when its header appears. A file is opened only when stat shows a regular file; the first
 * >> reads it whole, strips a UTF-8 BOM (setting hasBom) and closes it.
 */
#include "common/ini_reader.h"

#include <sys/stat.h>

#include <iterator>

namespace mINI {

namespace INIStringUtil {

void trim(std::string& text)
{
    static const char* const blanks = " \t\n\r\f\v";
    // On an all-blank string find_last_not_of gives npos, and npos + 1 wraps to 0, so this first
    // erase empties it.
    text.erase(text.find_last_not_of(blanks) + 1);
    text.erase(0, text.find_first_not_of(blanks));
}

} // namespace INIStringUtil

namespace INIParser {

namespace {

// Positions of unescaped '=': every "\=" is masked while searching.
size_t findAssignment(const std::string& line)
{
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '=') {
            // Skips the '=' of "\=", so "a\=b=c" splits at index 4, giving the key "a=b" after
            // unescaping and the value "c".
            ++i;
            continue;
        }
        if (line[i] == '=') {
            return i;
        }
    }
    return std::string::npos;
}

void unescapeAssignments(std::string& key)
{
    size_t pos = 0;
    while ((pos = key.find("\\=", pos)) != std::string::npos) {
        key.replace(pos, 2, "=");
        ++pos;
    }
}

} // namespace

PDataType parseLine(std::string line, std::pair<std::string, std::string>& out)
{
    out.first.clear();
    out.second.clear();
    INIStringUtil::trim(line);
    if (line.empty()) {
        return PDataType::LINE_EMPTY;
    }
    if (line[0] == ';') {
        return PDataType::LINE_COMMENT;
    }
    if (line[0] == '[') {
        // A ';' anywhere in a header line cuts it, so "[x;y=1]" becomes "[x", has no ']' left, and
        // falls through to be classified as LINE_OTHER.
        auto comment = line.find(';');
        if (comment != std::string::npos) {
            line.erase(comment);
        }
        auto closing = line.rfind(']');
        if (closing != std::string::npos) {
            // The section is the text between the first character and the last ']', trimmed, so "[
            // a ] b" gives "a" and drops what follows ']'.
            std::string section = line.substr(1, closing - 1);
            INIStringUtil::trim(section);
            out.first = section;
            return PDataType::LINE_SECTION;
        }
    }
    auto assignment = findAssignment(line);
    if (assignment == std::string::npos) {
        return PDataType::LINE_OTHER;
    }
    std::string key = line.substr(0, assignment);
    std::string value = line.substr(assignment + 1);
    INIStringUtil::trim(key);
    unescapeAssignments(key);
    INIStringUtil::trim(value);
    out.first = key;
    out.second = value;
    return PDataType::LINE_KEY_VALUE;
}

} // namespace INIParser

namespace {

std::vector<std::string> splitLines(const std::string& content)
{
    std::vector<std::string> lines;
    if (content.empty()) {
        return lines;
    }
    std::string line;
    for (char c : content) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r' && c != '\0') {
            line += c;
        }
    }
    // The last line is pushed even when empty, so "a\n" gives two lines, "a" and "".
    lines.push_back(line);
    return lines;
}

void merge(const std::vector<std::string>& lines, INIStructure& data)
{
    std::string section;
    bool inSection = false;
    std::pair<std::string, std::string> parsed;
    for (const auto& line : lines) {
        switch (INIParser::parseLine(line, parsed)) {
        case INIParser::PDataType::LINE_SECTION:
            section = parsed.first;
            inSection = true;
            // Creates the section even when no key follows it.
            data[section];
            break;
        case INIParser::PDataType::LINE_KEY_VALUE:
            // Keys that come before the first section header are dropped.
            if (inSection) {
                data[section][parsed.first] = parsed.second;
            }
            break;
        default:
            break;
        }
    }
}

} // namespace

INIReader::INIReader(const std::string& path)
{
    // Only a regular file is read: opening a FIFO blocks until a writer comes,
    // a directory throws on the first read and a device may never end.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        stream.open(path, std::ios::in | std::ios::binary);
    }
}

std::vector<std::string> INIReader::readFile()
{
    // The size only decides whether to read at all: an empty file, or a failed tellg of -1, reads
    // nothing.
    stream.seekg(0, std::ios::end);
    auto size = stream.tellg();
    stream.seekg(0, std::ios::beg);
    std::string content;
    if (size > 0) {
        content.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    }
    stream.close();
    if (content.size() >= 3 && static_cast<unsigned char>(content[0]) == 0xEF
        && static_cast<unsigned char>(content[1]) == 0xBB && static_cast<unsigned char>(content[2]) == 0xBF) {
        hasBom = true;
        content.erase(0, 3);
    }
    return splitLines(content);
}

bool INIReader::operator>>(INIStructure& data)
{
    if (!stream.is_open()) {
        return false;
    }
    merge(readFile(), data);
    return true;
}

void parseText(const std::string& text, INIStructure& data)
{
    merge(splitLines(text), data);
}

} // namespace mINI
