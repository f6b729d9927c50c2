#include "ctrl/flag_value.h"

#include "common/quoted_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

namespace kxctrl {
namespace impl {
namespace {

bool hasHexPrefix(const char* text)
{
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// "true", or any text whose base-10 value has non-zero low 32 bits; so "TRUE"
// and "yes" are false, while "2" is true.
bool parseBool(const char* text)
{
    return std::strcmp(text, "true") == 0 || static_cast<uint32_t>(std::strtol(text, nullptr, 10)) != 0;
}

// Hexadecimal with a 0x prefix, else decimal (no octal: "020" is 20); only
// the low 32 bits are kept.
uint32_t parseWord(const char* text)
{
    return static_cast<uint32_t>(std::strtol(text, nullptr, hasHexPrefix(text) ? 16 : 10));
}

// Decimal through the signed conversion, so "-1" is all ones and larger
// decimal texts saturate at the signed maximum.
uint64_t parseMask(const char* text)
{
    if (hasHexPrefix(text)) {
        return std::strtoull(text, nullptr, 16);
    }
    return static_cast<uint64_t>(std::strtoll(text, nullptr, 10));
}

// Quoted strings lose their quotes by the settings' rule. Each parse stores a
// copy of its own, so the change report, which compares the text pointers,
// sees a quoted value set again as a change.
const char* stripQuotes(const char* text)
{
    std::string_view inner;
    if (text == nullptr || !kxcommon::quotedPart(text, inner)) {
        return text;
    }
    return keepText(std::string(inner));
}

} // namespace

std::size_t valueWidth(Flag::Type type)
{
    switch (type) {
    case Flag::TYPE_BOOL:
        return sizeof(bool);
    case Flag::TYPE_INT:
        return sizeof(int32_t);
    case Flag::TYPE_UINT:
        return sizeof(uint32_t);
    case Flag::TYPE_SIZE:
        return sizeof(size_t);
    case Flag::TYPE_UINT64:
        return sizeof(uint64_t);
    case Flag::TYPE_STRING:
        return sizeof(const char*);
    default:
        return 0;
    }
}

bool storeValue(Flag::Type type, void* addr, const char* text)
{
    if (text == nullptr && type != Flag::TYPE_STRING) {
        return false;
    }
    switch (type) {
    case Flag::TYPE_BOOL:
        *static_cast<bool*>(addr) = parseBool(text);
        return true;
    case Flag::TYPE_INT:
        *static_cast<int32_t*>(addr) = static_cast<int32_t>(parseWord(text));
        return true;
    case Flag::TYPE_UINT:
        *static_cast<uint32_t*>(addr) = parseWord(text);
        return true;
    case Flag::TYPE_SIZE:
        *static_cast<size_t*>(addr) = static_cast<size_t>(std::strtol(text, nullptr, 10));
        return true;
    case Flag::TYPE_UINT64:
        *static_cast<uint64_t*>(addr) = parseMask(text);
        return true;
    case Flag::TYPE_STRING:
        *static_cast<const char**>(addr) = text ? stripQuotes(text) : nullptr;
        return true;
    default:
        return false;
    }
}

const char* keepText(const std::string& text)
{
    // Never destroyed: the pointers handed out must outlive every reader. A
    // deque never moves its elements, so their texts stay where they are.
    static auto* kept = new std::deque<std::string>();
    // Held only to append: kxctrlSetFlagValue may come from any thread.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(text);
    return kept->back().c_str();
}

void* copyValue(Flag::Type type, const void* addr)
{
    auto* copy = new unsigned char[valueWidth(type)];
    std::memcpy(copy, addr, valueWidth(type));
    return copy;
}

void releaseCopy(void*& copy)
{
    delete[] static_cast<unsigned char*>(copy);
    copy = nullptr;
}

} // namespace impl
} // namespace kxctrl
