// Flag values by type: the last byte picks the type, the byte before it the
// flag, the bytes in front are the text (or, with the top bit of the last
// byte, a null text).
#include "flag_state.h"
#include "fuzz_support.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <map>

using kxctrl::Flag;
using kxfuzz::check;

namespace {

const kxfuzz::FlagState& defaults()
{
    static const kxfuzz::FlagState state;
    return state;
}

// The flags with a variable, by type.
const std::map<Flag::Type, std::vector<Flag*>>& flagsByType()
{
    static const auto byType = [] {
        std::map<Flag::Type, std::vector<Flag*>> result;
        for (int i = 0; i < Flag::kFlagCount; ++i) {
            result[Flag::flags_[i].addr ? Flag::flags_[i].type : Flag::TYPE_NONE].push_back(&Flag::flags_[i]);
        }
        return result;
    }();
    return byType;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    defaults();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const uint8_t choice = input.ConsumeIntegral<uint8_t>();
    const uint8_t which = input.ConsumeIntegral<uint8_t>();
    const std::string text = input.ConsumeRemainingBytesAsString();

    const auto& byType = flagsByType();
    auto group = byType.begin();
    std::advance(group, (choice & 0x7F) % byType.size());
    Flag& flag = *group->second[which % group->second.size()];

    const char* value = (choice & 0x80) ? nullptr : text.c_str();
    const bool stored = flag.setValue(value);
    const bool expected = flag.addr != nullptr && (value != nullptr || flag.type == Flag::TYPE_STRING);
    check(stored == expected, "setValue result out of rule");
    const std::string shown = kxctrl::flagValueText(flag);
    check(flag.addr == nullptr || !shown.empty() || flag.type == Flag::TYPE_STRING, "a set flag shows no value");
    if (flag.addr && flag.type == Flag::TYPE_BOOL) {
        unsigned char raw;
        std::memcpy(&raw, flag.addr, 1);
        check(raw <= 1, "a bool flag holds neither 0 nor 1");
    }

    defaults().restore();
    return 0;
}
