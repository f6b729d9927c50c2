// log.ini completion over fuzzed log.ini text, and updateLogSetting commands.
// The last byte picks the mode; the bytes in front are the text. Directory
// settings are confined to the working directory: absolute paths and ".." are
// refused before the library sees them.
#include "log/log_config.h"

#include <kxdiag/log.h>

#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <sstream>

using kxfuzz::check;

namespace {

// Writes the text as the library's log.ini, reads and completes it, and checks what completion
// must guarantee; makeSink also builds the sink when the directory is confined.
void completeIni(const std::string& text, bool makeSink)
{
    // Through the file the library reads: KORA_ETC_PATH/log.ini.
    const char* etc = std::getenv("KORA_ETC_PATH");
    check(etc && *etc, "KORA_ETC_PATH is not set (run the target through scripts/fuzz)");
    check(kxfuzz::writeFile(std::string(etc) + "/log.ini", text), "cannot write log.ini");
    mINI::INIStructure cfg;
    // The file was just written, so reading it must succeed.
    check(kxlog::impl::readFileCfg(cfg), "log.ini was not read");

    mINI::INIStructure fromText;
    mINI::parseText(text, fromText);
    // The library's file read and the plain text parse must give the same number of sections.
    check(fromText.size() == cfg.size(), "log.ini read differently from its text");

    // This is taken before fixCfg, which may add the module section.
    const bool hadModule = cfg.contains("module");
    kxlog::impl::fixCfg(cfg);
    const auto global = cfg.get("global");
    for (const char* key : { "log_dir", "file_size", "rotate" }) {
        check(global.contains(key), "fixCfg left a global key out");
    }
    check(cfg.contains("module"), "fixCfg left the module section out");
    if (!hadModule) {
        // A module section added by fixCfg must default to "err".
        check(cfg.get("module").get("default") == "err", "a missing module section got another default");
    }
    // Completing twice changes nothing.
    mINI::INIStructure again = cfg;
    // A copy is completed a second time; file_size and rotate must come out unchanged.
    kxlog::impl::fixCfg(again);
    check(again.get("global").get("file_size") == global.get("file_size")
            && again.get("global").get("rotate") == global.get("rotate"),
        "fixCfg is not stable");

    const std::string dir = kxlog::impl::getCfgLogDir(cfg);
    check(!dir.empty() && dir.back() == '/', "log directory without trailing '/'");
    // global is the section as completed, so the sink is built only when the final log_dir has no
    // leading '/' or '~' and no "..".
    if (makeSink && kxfuzz::isConfinedPath(global.get("log_dir"))) {
        kxlog::impl::getDcSink(cfg);
    }
}

// One command per line.
void runCommands(const std::string& text)
{
    std::istringstream lines(text);
    std::string command;
    // At most 16 commands are run; a line without '=' is passed on as it is.
    for (int count = 0; count < 16 && std::getline(lines, command); ++count) {
        auto equals = command.find('=');
        if (equals != std::string::npos) {
            std::string key = command.substr(0, equals);
            // The key is trimmed before it is compared, so " log_dir =/x" is caught as well; the
            // value goes to isConfinedPath untrimmed, and that function tests it both raw and
            // trimmed.
            mINI::INIStringUtil::trim(key);
            if (key == "log_dir" && !kxfuzz::isConfinedPath(command.substr(equals + 1))) {
                continue;
            }
        }
        const std::string reply = kxlog::api::updateLogSetting(command);
        // rfind(..., 0) == 0 is a prefix test, so a refusal must start with "false;commad:", the
        // command and ";reason:", spelled as the code has it.
        check(reply == "true" || reply.rfind("false;commad:" + command + ";reason:", 0) == 0,
            "updateLogSetting replied out of form");
    }
    const std::string levels = kxlog::api::getLogLevel();
    check(levels.rfind("true", 0) == 0, "getLogLevel out of form");
    // Only the calls are exercised here; their results are not checked.
    kxlog::api::getLogDir();
    kxlog::api::getKxlogPath();
}

} // namespace

// Both loggers are registered once per process, one with true and one with false.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Loggers whose names commands may carry.
    kxlog::api::registerLogger("FUZZ", true);
    kxlog::api::registerLogger("FUZZ_PLAIN", false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const uint8_t mode = input.ConsumeIntegral<uint8_t>();
    const std::string text = input.ConsumeRemainingBytesAsString();
    // For example, a last byte of 0x05 gives 5 % 3 = 2 and runs the commands.
    switch (mode % 3) {
    case 0: completeIni(text, false); break;
    case 1: completeIni(text, true); break;
    default: runCommands(text); break;
    }
    return 0;
}
