#include "snapper/json_read.h"

#include <kxdiag/snapper_cfg.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

namespace kxsnapper {

using kxlog::kxLevel_enum;

namespace {

std::string envValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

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

void noteFile(const std::string& why, bool skipped)
{
    kxcommon::noteConfig("tools.json", "file", why, "built-in defaults used", skipped);
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
    const std::string etc = envValue("KORA_ETC_PATH");
    if (!etc.empty()) {
        std::string path = etc + "/" + name;
        if (access(path.c_str(), F_OK) == 0) {
            return path;
        }
    }
    const std::string kora = envValue("KORA_PATH");
    if (!kora.empty()) {
        return kora + "/etc/" + name;
    }
    return "";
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
    } else if (!isDirectory(path)) {
        noteFile(path + " is not a regular file", true);
        return false;
    }
    std::string errors;
    if (!parseStream(builder, *in, root, errors)) {
        if (!isDirectory(path)) {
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
    if (path.empty()) {
        noteFile("not found (KORA_ETC_PATH and KORA_PATH name no " + name + ")", false);
    } else if (!checkPath(path)) {
        const bool exists = access(path.c_str(), F_OK) == 0;
        noteFile(path + (exists ? " cannot be read" : " does not exist"), exists);
    }
    if (path.empty() || !checkPath(path)) {
        kxcommon::qvsLog(kxLevel_enum::INFO, "can not get cfg file:%s!\n", name.c_str());
        return false;
    }
    Json::Value root;
    if (isDirectory(path)) {
        noteFile(path + " is a directory", true);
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
