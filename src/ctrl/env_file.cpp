/*
 * Loads env.ini's ExecutionControl section into the flags the environment left at their defaults,
 * and notes each part of the file that is ignored, overridden or not taken as written.
 * Flag::setValueFromFile finds and parses the file, then applies each listed flag through
 * getValueFromFile, which stores the text through impl::storeValue and asks numberFault whether
 * the text said what was stored. Flag::init runs it after the environment has been read, so a flag
 * already set there keeps that value and the file's entry is only noted.
 */
#include "ctrl/env_file.h"

#include "common/config_file.h"
#include "common/config_notes.h"
#include "common/directories.h"
#include "ctrl/flag_value.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>

namespace kxctrl {
namespace {

// The only flags env.ini can set, in the order they are applied.
const std::map<std::string, Flag::Name> g_envFromFile = {
    { "KORA_MPS_MODE", Flag::KORA_MPS_MODE },
    { "KORA_TRAP_HANDLER", Flag::KORA_TRAP_HANDLER },
};

const char* const sectionName = "ExecutionControl";

// Every note from this file carries "env.ini" as its file name.
void note(const std::string& element, const std::string& why, const std::string& instead, bool skipped)
{
    kxcommon::noteConfig("env.ini", element, why, instead, skipped);
}

// Renders the value now stored at addr for a note's "used" text; only bool and number types
// produce text, because numberFault never finds a fault for the others.
std::string storedText(Flag::Type type, const void* addr)
{
    switch (type) {
    case Flag::TYPE_BOOL: return *static_cast<const bool*>(addr) ? "true" : "false";
    case Flag::TYPE_INT: return std::to_string(*static_cast<const int32_t*>(addr));
    case Flag::TYPE_UINT: return std::to_string(*static_cast<const uint32_t*>(addr));
    case Flag::TYPE_SIZE: return std::to_string(*static_cast<const size_t*>(addr));
    case Flag::TYPE_UINT64: return std::to_string(*static_cast<const uint64_t*>(addr));
    default: return std::string();
    }
}

// Numbers are taken as far as they go: "12abc" is 12 and "abc" is 0. Says
// why the text was not taken as written, or nothing when it was ("false" is
// no number, but comes out false all the same).
std::string numberFault(Flag::Type type, const std::string& text)
{
    // A string or a placeholder type has no fault, and a bool written as exactly "true" or "false"
    // is taken as written.
    if (type == Flag::TYPE_STRING || type == Flag::TYPE_NONE
        || (type == Flag::TYPE_BOOL && (text == "true" || text == "false"))) {
        return std::string();
    }
    const char* begin = text.c_str();
    // Only the types whose parse accepts 0x are read as hex here; bool and size parse decimal, so
    // "0x10" for a size flag stops after "0", reports text after the number and stores 0.
    const bool hex = type != Flag::TYPE_BOOL && type != Flag::TYPE_SIZE && begin[0] == '0'
        && (begin[1] == 'x' || begin[1] == 'X');
    char* end = nullptr;
    // Reset so that ERANGE can only come from this conversion.
    errno = 0;
    const long long value = hex ? static_cast<long long>(std::strtoull(begin, &end, 16)) : std::strtoll(begin, &end, 10);
    // No digits at all, e.g. "abc": the flag holds 0, since the parse also stops at once.
    if (end == begin) {
        return type == Flag::TYPE_BOOL ? "is neither \"true\" nor a number" : "is not a number";
    }
    if (*end != '\0') {
        return "has text after the number";
    }
    // Bool, int and uint hold 32 bits, and either sign is accepted: "-1" for a uint and
    // "4294967295" for an int both pass, while "5000000000" for an int is out of range.
    const bool word = type == Flag::TYPE_BOOL || type == Flag::TYPE_INT || type == Flag::TYPE_UINT;
    const bool wide = hex ? static_cast<unsigned long long>(value) > UINT32_MAX : (value < INT32_MIN || value > UINT32_MAX);
    // ERANGE covers overflow of the 64-bit conversion itself, which also applies to size and
    // uint64 flags.
    if (errno == ERANGE || (word && wide)) {
        return "is out of range";
    }
    return std::string();
}

// What the file holds that loading never looks at.
void noteUnread(const mINI::INIStructure& ini)
{
    // Any other section is ignored as a whole, and in ExecutionControl each key not in
    // g_envFromFile is ignored.
    for (const auto& section : ini) {
        if (section.first != sectionName) {
            note("[" + section.first + "]", "only section ExecutionControl is read", "ignored", true);
            continue;
        }
        for (const auto& key : section.second) {
            if (g_envFromFile.count(key.first) == 0) {
                note(std::string(sectionName) + "." + key.first,
                    "only KORA_MPS_MODE and KORA_TRAP_HANDLER are read from env.ini", "ignored", true);
            }
        }
    }
    // A missing section is noted but not marked skipped, since the flags simply keep their values.
    if (!ini.contains(sectionName)) {
        note("[ExecutionControl]", "missing", "the flags keep their environment values or defaults", false);
    }
}

} // namespace

std::string getCfgFile(const std::string& name)
{
    return kxcommon::configFilePath(name);
}

// The value is looked up only in ExecutionControl; a fault is noted only after a successful store,
// so the note shows what the flag actually holds.
bool getValueFromFile(const mINI::INIStructure& ini, const std::string& key, Flag::Type type, void* addr)
{
    if (!ini.contains("ExecutionControl")) {
        return false;
    }
    const auto section = ini.get("ExecutionControl");
    if (!section.contains(key)) {
        return false;
    }
    const std::string value = section.get(key);
    // The INI structure goes away after loading; a stored string must not.
    const char* text = type == Flag::TYPE_STRING ? impl::keepText(value) : value.c_str();
    // Quotes of a string are stripped here, while numberFault sees the raw text.
    const bool stored = impl::storeValue(type, addr, text);
    if (stored) {
        const std::string fault = numberFault(type, value);
        if (!fault.empty()) {
            note(std::string(sectionName) + "." + key, "\"" + value + "\" " + fault,
                storedText(type, addr) + " used", true);
        }
    }
    return stored;
}

// Finds, checks and parses the file; a missing path, a directory or a failed parse each give their
// note and leave every flag as it is.
void Flag::setValueFromFile()
{
    const kxcommon::ConfigFileNotes notes("env.ini", "the flags keep their environment values or defaults");
    std::string path = getCfgFile("env.ini");
    if (path.empty()) {
        notes.notFound();
        return;
    }
    if (kxcommon::isDirectory(path)) {
        notes.isDirectory(path);
        return;
    }
    mINI::INIStructure ini;
    mINI::INIReader reader(path);
    if (!(reader >> ini)) {
        notes.unreadable(path);
        return;
    }
    noteUnread(ini);
    for (const auto& entry : g_envFromFile) {
        Flag& flag = flags_[entry.second];
        // The environment won for this flag, and the file's entry for it is noted as unused.
        if (!flag.isDefault && ini.get(sectionName).contains(entry.first)) {
            note(std::string(sectionName) + "." + entry.first, "the environment sets " + entry.first,
                "the environment's value used", false);
        }
        // Only flags still at their default and with a variable are filled; a successful store
        // marks the flag set, so the change report and the load attribution see it.
        if (flag.isDefault && flag.addr && getValueFromFile(ini, entry.first, flag.type, flag.addr)) {
            flag.isDefault = false;
        }
    }
}

} // namespace kxctrl
