#pragma once

#include "common/config_notes.h"
#include "common/qvs_log.h"

#include <kxdiag/log.h>
#include <kxdiag/snapper.h>
#include <kxdiag/snapper_cfg.h>

#include <json/json.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

// tools.json is written by hand. jsoncpp throws when a value cannot be converted to the
// type asked for, or when a non-object is indexed by key; these readers turn every such
// case into "absent" so a typo never escapes into the host process.
namespace kxsnapper {
namespace cfgjson {

// The member named key, or null when value is not an object or has no such member.
inline const Json::Value* member(const Json::Value& value, const char* key)
{
    if (!value.isObject()) {
        return nullptr;
    }
    return value.find(key, key + std::strlen(key));
}

template <typename T, typename Convert>
std::optional<T> convert(const Json::Value* value, Convert conv)
{
    if (value == nullptr) {
        return std::nullopt;
    }
    try {
        return conv(*value);
    } catch (const Json::Exception&) {
        return std::nullopt;
    }
}

// Converting reads: what jsoncpp can convert is taken, the rest counts as absent.
inline std::optional<int> asInt(const Json::Value& obj, const char* key)
{
    return convert<int>(member(obj, key), [](const Json::Value& v) { return v.asInt(); });
}

inline std::optional<bool> asBool(const Json::Value& obj, const char* key)
{
    return convert<bool>(member(obj, key), [](const Json::Value& v) { return v.asBool(); });
}

inline std::optional<std::string> asString(const Json::Value& obj, const char* key)
{
    return convert<std::string>(member(obj, key), [](const Json::Value& v) { return v.asString(); });
}

// The member when it is of the named JSON type, else null.
inline const Json::Value* array(const Json::Value& obj, const char* key)
{
    const Json::Value* v = member(obj, key);
    return v != nullptr && v->isArray() ? v : nullptr;
}

inline const Json::Value* object(const Json::Value& obj, const char* key)
{
    const Json::Value* v = member(obj, key);
    return v != nullptr && v->isObject() ? v : nullptr;
}

// Where a value sits in tools.json. Built on the stack as the decoders go down;
// the text is composed only when a note is written.
struct Where {
    const Where* parent;
    const char* key; // null for an array element
    int index;

    // A child points at its parent, so children are taken only of named Wheres.
    Where at(const char* member) const& { return Where{ isRoot() ? nullptr : this, member, 0 }; }
    Where at(int element) const& { return Where{ isRoot() ? nullptr : this, nullptr, element }; }
    Where at(const char*) && = delete;
    Where at(int) && = delete;
    bool isRoot() const { return parent == nullptr && key == nullptr && index < 0; }

    std::string text() const
    {
        if (isRoot()) {
            return "document";
        }
        std::string prefix = parent != nullptr ? parent->text() : std::string();
        if (key == nullptr) {
            return prefix + "[" + std::to_string(index) + "]";
        }
        return prefix.empty() ? std::string(key) : prefix + "." + key;
    }
};

inline const Where& root()
{
    static constexpr Where documentRoot{ nullptr, nullptr, -1 };
    return documentRoot;
}

// A value as the note shows it: texts quoted and cut short, containers by kind.
inline std::string describe(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue: return "null";
    case Json::arrayValue: return "an array";
    case Json::objectValue: return "an object";
    case Json::stringValue: {
        std::string text = value.asString();
        if (text.size() > 40) {
            text = text.substr(0, 40) + "...";
        }
        return "\"" + text + "\"";
    }
    default: {
        const std::string text = value.toStyledString();
        return text.substr(0, text.find('\n'));
    }
    }
}

inline void note(const Where& where, const std::string& why, const std::string& instead, bool skipped)
{
    kxcommon::noteConfig("tools.json", where.text(), why, instead, skipped);
}

// A present value of the wrong kind that the reader does not take.
inline void noteType(const Where& where, const Json::Value& value, const char* expected, const std::string& instead)
{
    note(where, describe(value) + " is not " + expected, instead, true);
}

// The converting reads above, with a note when a present value cannot be converted.
template <typename T, typename Read>
std::optional<T> take(const Json::Value& obj, const char* key, const Where& where, const char* expected,
    const std::string& instead, Read read)
{
    const Json::Value* value = member(obj, key);
    std::optional<T> result = read(obj, key);
    if (value != nullptr && !result) {
        noteType(where.at(key), *value, expected, instead);
    }
    return result;
}

inline std::optional<int> takeInt(const Json::Value& obj, const char* key, const Where& where, const std::string& instead)
{
    return take<int>(obj, key, where, "an integer", instead, asInt);
}

inline std::optional<bool> takeBool(const Json::Value& obj, const char* key, const Where& where, const std::string& instead)
{
    return take<bool>(obj, key, where, "a bool", instead, asBool);
}

inline std::optional<std::string> takeString(const Json::Value& obj, const char* key, const Where& where,
    const std::string& instead)
{
    return take<std::string>(obj, key, where, "a string", instead, asString);
}

// The member when it is an array; a member of another kind gets a note.
inline const Json::Value* takeArray(const Json::Value& obj, const char* key, const Where& where, const std::string& instead)
{
    const Json::Value* value = member(obj, key);
    if (value != nullptr && !value->isArray()) {
        noteType(where.at(key), *value, "an array", instead);
        return nullptr;
    }
    return value;
}

inline const Json::Value* takeObject(const Json::Value& obj, const char* key, const Where& where,
    const std::string& instead)
{
    const Json::Value* value = member(obj, key);
    if (value != nullptr && !value->isObject()) {
        noteType(where.at(key), *value, "an object", instead);
        return nullptr;
    }
    return value;
}

// The flags of a "data" object (a rule's, the crash snapshot's), typed
// strictly: false, with a note, at the first flag that is not a bool.
inline bool decodeRuleData(const Json::Value& data, CfgRuleData& out, const Where& where, const std::string& instead)
{
    const std::pair<const char*, bool*> flags[] = {
        {"kxLog", &out.log},
        {"kxHotSpot", &out.hotSpot},
        {"kxProfiler", &out.profiler},
        {"kxTracer", &out.tracer},
        {"trap", &out.trap},
    };
    for (const auto& [key, target] : flags) {
        if (const Json::Value* value = member(data, key)) {
            if (!value->isBool()) {
                noteType(where.at(key), *value, "a bool", instead);
                return false;
            }
            *target = value->asBool();
        }
    }
    return true;
}

} // namespace cfgjson
} // namespace kxsnapper
