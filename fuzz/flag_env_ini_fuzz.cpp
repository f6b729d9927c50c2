// kxctrlInit over a fuzzed env.ini in KORA_ETC_PATH, from the built-in
// defaults each time.
#include <kxdiag/kxdiag.h>

#include "flag_state.h"
#include "fuzz_support.h"

#include <cstdlib>

using kxfuzz::check;

namespace {

const kxfuzz::FlagState& defaults()
{
    static const kxfuzz::FlagState state;
    return state;
}

std::string envIniPath()
{
    const char* etc = std::getenv("KORA_ETC_PATH");
    check(etc && *etc, "KORA_ETC_PATH is not set (run the target through scripts/fuzz)");
    return std::string(etc) + "/env.ini";
}

} // namespace

// Builds the defaults snapshot before any input runs kxctrlInit, so it holds the built-in values.
// It also fails early when KORA_ETC_PATH is missing.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    defaults();
    envIniPath();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = envIniPath();
    check(kxfuzz::writeFile(path, std::string(reinterpret_cast<const char*>(data), size)), "cannot write env.ini");
    // Init must succeed on any file content. Rendering every flag's value text then exercises
    // formatting on whatever was parsed.
    check(::kxctrlInit() == 1, "kxctrlInit failed");
    for (int i = 0; i < kxctrl::Flag::kFlagCount; ++i) {
        kxctrl::flagValueText(kxctrl::Flag::flags_[i]);
    }
    // Resets every flag so the next input parses from the built-in defaults.
    defaults().restore();
    return 0;
}
