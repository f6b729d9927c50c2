/*
 * Parses environment text into typed values for the five explicitly instantiated Setting types.
 * Each setting holds a current value, an optional default and an isSet flag. getValue hands out a
 * pointer only once a default or a set value exists, and reload lets realtime settings follow the
 * environment.
 */
#include <kxdiag/settings.h>

#include "common/quoted_text.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

// Returns text itself when it is null, unquoted or the copy fails; otherwise it returns a new
// malloc'd copy of the quoted part, so only a result that differs from text is a fresh allocation.
const char* removeQuotes(const char* text)
{
    std::string_view inner;
    if (!text || !kxcommon::quotedPart(text, inner)) {
        return text;
    }
    char* copy = static_cast<char*>(std::malloc(inner.size() + 1));
    if (!copy) {
        return text;
    }
    std::memcpy(copy, inner.data(), inner.size());
    copy[inner.size()] = '\0';
    return copy;
}

SettingBase::~SettingBase() = default;

template <typename T>
Setting<T>::Setting(std::string envName, bool realtime, Type type)
    : envName(std::move(envName))
    , realtime(realtime)
    , type(type)
{
}

// A bool is true for "true" or for text strtol reads as nonzero, so "1" gives true and "yes" gives
// false. TYPE_UINT64 is read in base 16, so "10" stores 16.
template <typename T>
bool Setting<T>::parse(const char* text, T& out) const
{
    if (!text) {
        return false;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        if (type != TYPE_STRING) {
            return false;
        }
        std::string_view inner;
        if (kxcommon::quotedPart(text, inner)) {
            out.assign(inner.data(), inner.size());
        } else {
            out = text;
        }
        return true;
    } else {
        unsigned long long number = 0;
        switch (type) {
        case TYPE_BOOL:
            number = std::strcmp(text, "true") == 0
                || static_cast<int32_t>(std::strtol(text, nullptr, 10)) != 0;
            break;
        case TYPE_INT:
        case TYPE_UINT:
        case TYPE_SIZE:
            number = static_cast<unsigned long long>(std::strtol(text, nullptr, 10));
            break;
        case TYPE_UINT64:
            number = std::strtoull(text, nullptr, 16);
            break;
        default:
            return false;
        }
        if constexpr (std::is_same_v<T, bool>) {
            out = number != 0;
        } else {
            out = static_cast<T>(number);
        }
        return true;
    }
}

template <typename T>
bool Setting<T>::setValue(const char* text)
{
    if (!parse(text, value)) {
        return false;
    }
    isSet = true;
    return true;
}

// Text that fails to parse leaves value unchanged, and that value still becomes the default.
template <typename T>
bool Setting<T>::setDefaultValue(const char* text)
{
    parse(text, value);
    defaultValue = value;
    hasDefault = true;
    return true;
}

template <typename T>
const void* Setting<T>::getValue()
{
    if (!hasDefault && !isSet) {
        return nullptr;
    }
    if constexpr (std::is_same_v<T, std::string>) {
        return value.c_str();
    } else {
        return &value;
    }
}

template <typename T>
std::string& Setting<T>::name()
{
    return envName;
}

template <typename T>
bool Setting<T>::isRealtime()
{
    return realtime;
}

// A failed parse keeps the old value, because parsed starts as a copy of it. When the variable is
// unset, the value falls back to the default and isSet is cleared, so a setting without a default
// then reads as nullptr.
template <typename T>
bool Setting<T>::reload()
{
    // Writes only what changed: readers of a realtime value then race with
    // nothing while the environment stays as it is.
    const char* text = std::getenv(envName.c_str());
    if (text) {
        T parsed = value;
        parse(text, parsed);
        if (!(parsed == value)) {
            value = std::move(parsed);
        }
        if (!isSet) {
            isSet = true;
        }
        return true;
    }
    if (hasDefault && !(value == defaultValue)) {
        value = defaultValue;
    }
    if (isSet) {
        isSet = false;
    }
    return false;
}

template class Setting<std::string>;
template class Setting<bool>;
template class Setting<int>;
template class Setting<unsigned int>;
template class Setting<unsigned long>;
