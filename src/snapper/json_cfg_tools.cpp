#include "snapper/json_read.h"

#include "common/config_file.h"
#include "common/directories.h"

#include <kxdiag/snapper_cfg.h>

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <sstream>

namespace kxsnapper {

using kxlog::kxLevel_enum;

namespace {

// A decoder is meant to swallow every fault of the document; this is the last line
// that keeps anything it missed inside the library.
bool decodeGuarded(JsonCfgTools& tools, const Json::Value& root)
{
    try {
        return tools.parseToCfg(root);
    } catch (const std::exception& e) {
        kxcommon::noteConfig("tools.json", "file", std::string("decoding failed: ") + e.what(),
            "what was decoded before is used", true);
        return false;
    }
}

// jsoncpp reports most faults through the result but throws on some, such as nesting
// deeper than its stack limit; both count as a parse error.
bool parseStream(Json::CharReaderBuilder& builder, std::istream& in, Json::Value& root, std::string& errors)
{
    try {
        return Json::parseFromStream(builder, in, &root, &errors);
    } catch (const std::exception& e) {
        errors = e.what();
        return false;
    }
}

const char* const defaultsUsed = "built-in defaults used";

void noteFile(const std::string& why, bool skipped)
{
    kxcommon::noteConfig("tools.json", "file", why, defaultsUsed, skipped);
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first line of jsoncpp's report names the place of the first fault.
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace

std::string JsonCfgTools::getCfgFile(const std::string& name)
{
    return kxcommon::configFilePath(name);
}

bool JsonCfgTools::checkPath(const std::string& path)
{
    return access(path.c_str(), R_OK) == 0;
}

bool JsonCfgTools::parseJsonFromPath(const std::string& path, Json::CharReaderBuilder& builder, Json::Value& root)
{
    if (path.empty() || !checkPath(path)) {
        return false;
    }
    // Opening a FIFO blocks until a writer comes and a device such as
    // /dev/zero never ends: only a regular file is read. A directory opens but
    // reads as nothing, so it is parsed as empty text and reported like any
    // other text that is no JSON.
    std::ifstream file;
    std::istringstream nothing;
    std::istream* in = &nothing;
    if (isRegularFile(path)) {
        file.open(path);
        if (!file) {
            return false;
        }
        in = &file;
    } else if (!kxcommon::isDirectory(path)) {
        noteFile(path + " is not a regular file", true);
        return false;
    }
    std::string errors;
    if (!parseStream(builder, *in, root, errors)) {
        if (!kxcommon::isDirectory(path)) {
            noteFile("not valid JSON: " + firstLine(errors), true);
        }
        kxcommon::qvsLog(kxLevel_enum::INFO, "some mistakes when parse json file: %s\n", errors.c_str());
        return false;
    }
    return true;
}

bool JsonCfgTools::parseJsonFromStr(const std::string& text, Json::CharReaderBuilder& builder, Json::Value& root)
{
    if (text.empty()) {
        return false;
    }
    std::istringstream in(text);
    std::string errors;
    if (!parseStream(builder, in, root, errors)) {
        kxcommon::qvsLog(kxLevel_enum::INFO, "read json str erro:%s\n", errors.c_str());
        return false;
    }
    return true;
}

bool JsonCfgTools::parseToCfgFromPath(Json::CharReaderBuilder& builder, const std::string& name)
{
    const std::string path = getCfgFile(name);
    const kxcommon::ConfigFileNotes notes("tools.json", defaultsUsed);
    if (path.empty()) {
        notes.notFound();
    } else if (!checkPath(path)) {
        notes.unreadable(path);
    }
    if (path.empty() || !checkPath(path)) {
        kxcommon::qvsLog(kxLevel_enum::INFO, "can not get cfg file:%s!\n", name.c_str());
        return false;
    }
    Json::Value root;
    if (kxcommon::isDirectory(path)) {
        notes.isDirectory(path);
    }
    if (!parseJsonFromPath(path, builder, root)) {
        return false;
    }
    if (!decodeGuarded(*this, root)) {
        kxcommon::qvsLog(kxLevel_enum::INFO, "transfer file:%s to config erro.\n", path.c_str());
        return false;
    }
    return true;
}

bool JsonCfgTools::parseToCfgFromStr(Json::CharReaderBuilder& builder, const std::string& text)
{
    Json::Value root;
    if (!parseJsonFromStr(text, builder, root)) {
        return false;
    }
    if (!decodeGuarded(*this, root)) {
        kxcommon::qvsLog(kxLevel_enum::INFO, "decode json str erro.\n");
        return false;
    }
    return true;
}

} // namespace kxsnapper
