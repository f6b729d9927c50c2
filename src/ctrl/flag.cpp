/*
 * Defines the flag variables themselves, the flags_ table describing them and the keyMap_ from
 * names to enumerators, plus the per-flag methods that store a value and keep and report a copy of
 * the value a flag had before loading. setDefaultValue takes that copy, and logValueChange
 * compares it with the current bytes, logs a row when they differ and then frees it. A placeholder
 * in the list has a record and a key but no variable, so its addr is null and the methods skip it.
 */
#include <kxdiag/ctrl.h>

#include "common/qvs_log.h"
#include "ctrl/flag_value.h"

#include <cstring>

// The flag variables, with C linkage so the platform finds them under their
// plain names. Their defaults are static initialisers: no code has to run
// before the platform may read them.
#define KXCTRL_DEFINE_VARIABLE(name, type, value) KXDIAG_API KXCTRL_CTYPE_##type name = value;
// Placeholders get no variable.
#define KXCTRL_NO_VARIABLE(name, type)
extern "C" {
KXCTRL_FLAG_LIST(KXCTRL_DEFINE_VARIABLE, KXCTRL_NO_VARIABLE)
}
#undef KXCTRL_DEFINE_VARIABLE
#undef KXCTRL_NO_VARIABLE

namespace kxctrl {

// Inside Flag's scope the bare names are the Name enumerators, hence "::".
#define KXCTRL_RECORD(name, type, value) { #name, &::name, Flag::TYPE_##type, true, nullptr },
#define KXCTRL_PLACEHOLDER_RECORD(name, type) { #name, nullptr, Flag::TYPE_##type, true, nullptr },
// One record per listed flag, then a terminator whose null name and TYPE_NONE type end the table.
Flag Flag::flags_[kFlagCount + 1] = {
    KXCTRL_FLAG_LIST(KXCTRL_RECORD, KXCTRL_PLACEHOLDER_RECORD)
    { nullptr, nullptr, Flag::TYPE_NONE, true, nullptr },
};
#undef KXCTRL_RECORD
#undef KXCTRL_PLACEHOLDER_RECORD

#define KXCTRL_KEY(name, ...) { #name, Flag::name },
// Placeholders are keyed too; reloadEnv then finds them but gets a null addr.
std::unordered_map<std::string, Flag::Name> Flag::keyMap_ = { KXCTRL_FLAG_LIST(KXCTRL_KEY, KXCTRL_KEY) };
#undef KXCTRL_KEY

namespace {

// Reads a T from untyped storage by copying its bytes.
template <typename T>
T valueAt(const void* addr)
{
    T value;
    std::memcpy(&value, addr, sizeof(T));
    return value;
}

// A string flag may hold a null pointer, which printf must not see.
const char* printable(const char* text)
{
    return text ? text : "(null)";
}

} // namespace

// A placeholder, or a null text for a non-string flag, is refused before isDefault changes;
// otherwise the flag counts as set before the text is parsed.
bool Flag::setValue(const char* text)
{
    if (addr == nullptr || (text == nullptr && type != TYPE_STRING)) {
        return false;
    }
    isDefault = false;
    return impl::storeValue(type, addr, text);
}

// The new copy is taken before the old one is released, so calling this again simply replaces the
// copy.
void Flag::setDefaultValue()
{
    if (addr == nullptr || impl::valueWidth(type) == 0) {
        return;
    }
    void* copy = impl::copyValue(type, addr);
    impl::releaseCopy(savedDefault);
    savedDefault = copy;
}

// Compares raw bytes of the variable's width, so a string flag counts as changed whenever its
// pointer differs. A name starting with "KORA" logs at INFO, any other at WARN; the saved copy is
// freed whether or not a row was written.
void Flag::logValueChange()
{
    if (addr == nullptr || savedDefault == nullptr) {
        return;
    }
    std::size_t width = impl::valueWidth(type);
    if (width != 0 && std::memcmp(addr, savedDefault, width) != 0) {
        using kxlog::kxLevel_enum;
        using kxcommon::qvsLog;
        auto level = std::strncmp(name, "KORA", 4) == 0 ? kxLevel_enum::INFO : kxLevel_enum::WARN;
        switch (type) {
        case TYPE_BOOL:
            qvsLog(level, "| %-30s | %-15d | %-15d |\n", name, int(valueAt<bool>(addr)),
                int(valueAt<bool>(savedDefault)));
            break;
        case TYPE_INT:
        case TYPE_UINT:
            qvsLog(level, "| %-30s | %-15d | %-15d |\n", name, valueAt<int32_t>(addr), valueAt<int32_t>(savedDefault));
            break;
        case TYPE_SIZE:
            qvsLog(level, "| %-30s | %-15zu | %-15zu |\n", name, valueAt<size_t>(addr), valueAt<size_t>(savedDefault));
            break;
        case TYPE_UINT64:
            qvsLog(level, "| %-30s | %-15llu | %-15llu |\n", name,
                static_cast<unsigned long long>(valueAt<uint64_t>(addr)),
                static_cast<unsigned long long>(valueAt<uint64_t>(savedDefault)));
            break;
        case TYPE_STRING:
            qvsLog(level, "| %-30s | %-15s | %-15s |\n", name, printable(valueAt<const char*>(addr)),
                printable(valueAt<const char*>(savedDefault)));
            break;
        default:
            break;
        }
    }
    impl::releaseCopy(savedDefault);
}

// Nothing to release: the variables are static, and kept texts live as long as the process.
void Flag::tearDown() {}

} // namespace kxctrl
