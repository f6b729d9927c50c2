// The first line of Version.txt, read by setEidSdkVersion from KORA_PATH.
#include "log/eid_logger.h"

#include <kxdiag/kxdiag.h>

#include "fuzz_support.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

using kxfuzz::check;

// KORA_PATH is set once to the working directory, which is where Version.txt is written.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char cwd[PATH_MAX];
    check(::getcwd(cwd, sizeof cwd) != nullptr, "no working directory");
    ::setenv("KORA_PATH", cwd, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Only the first line is compared; with no newline, it is the whole text.
    const std::string line = text.substr(0, text.find('\n'));

    const std::string digits = kxlog::api::versionDigits(line);
    check(digits.find(':') == std::string::npos, "version digits carry a ':'");

    check(kxfuzz::writeFile("Version.txt", text), "cannot write Version.txt");
    ::setEidSdkVersion();
    // If versionDigits gives "123", sdkVersionStr must be "SDK.123" once the file has been read.
    check(kxlog::api::sdkVersionStr() == "SDK." + digits, "setEidSdkVersion and versionDigits disagree");

    std::vector<std::string> pieces;
    // The separator is the input's first byte, or ':' for empty input.
    kxlog::api::stringSplit(text, static_cast<char>(size ? data[0] : ':'), pieces);
    for (const auto& piece : pieces) {
        // No piece may be empty, even where separators are repeated or at the ends.
        check(!piece.empty(), "stringSplit kept an empty piece");
    }
    return 0;
}
