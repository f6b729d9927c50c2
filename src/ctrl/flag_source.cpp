/*
 * Records, for each flag, which loading stage or run-time call last changed it, in a table of
 * relaxed atomics that any thread may read. FlagChangeWatch finds changes by comparing text
 * snapshots that join the default marker to the value, and it credits each differing flag through
 * setFlagSource. flagValueText gives the same text for other readers.
 */
#include "ctrl/flag_source.h"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace kxctrl {
namespace {

// Zero is DEFAULT, so the table is right before any loading has run.
std::array<std::atomic<FlagSource>, Flag::kFlagCount> g_flagSources {};

// The marker counts too, so a flag whose value stays but becomes set, e.g. "d:0" turning into
// "s:0", is credited.
std::string stateOf(const Flag& flag)
{
    return (flag.isDefault ? "d:" : "s:") + flagValueText(flag);
}

template <typename T>
T valueAt(const void* addr)
{
    T value;
    std::memcpy(&value, addr, sizeof(T));
    return value;
}

} // namespace

FlagSource flagSource(Flag::Name name)
{
    // Out-of-range names read as DEFAULT instead of indexing past the table.
    if (name < 0 || name >= Flag::kFlagCount) {
        return FlagSource::DEFAULT;
    }
    return g_flagSources[name].load(std::memory_order_relaxed);
}

const char* flagSourceName(FlagSource source)
{
    switch (source) {
    case FlagSource::DEFAULT:
        return "default";
    case FlagSource::ENVIRONMENT:
        return "environment";
    case FlagSource::ENV_INI:
        return "env.ini";
    case FlagSource::DERIVED:
        return "derived";
    case FlagSource::RELAYED:
        return "relayed";
    case FlagSource::RUNTIME:
        return "run time";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

std::string flagValueText(const Flag& flag)
{
    if (flag.addr == nullptr) {
        return std::string();
    }
    // Large enough for the 20 digits of the largest uint64.
    char text[32];
    switch (flag.type) {
    case Flag::TYPE_BOOL:
        return valueAt<bool>(flag.addr) ? "true" : "false";
    case Flag::TYPE_INT:
        std::snprintf(text, sizeof text, "%" PRId32, valueAt<int32_t>(flag.addr));
        return text;
    case Flag::TYPE_UINT:
        std::snprintf(text, sizeof text, "%" PRIu32, valueAt<uint32_t>(flag.addr));
        return text;
    case Flag::TYPE_SIZE:
        std::snprintf(text, sizeof text, "%zu", valueAt<size_t>(flag.addr));
        return text;
    case Flag::TYPE_UINT64:
        std::snprintf(text, sizeof text, "%" PRIu64, valueAt<uint64_t>(flag.addr));
        return text;
    case Flag::TYPE_STRING: {
        const char* value = valueAt<const char*>(flag.addr);
        return value ? value : "(null)";
    }
    default:
        return std::string();
    }
}

namespace impl {

void setFlagSource(Flag::Name name, FlagSource source)
{
    if (name >= 0 && name < Flag::kFlagCount) {
        g_flagSources[name].store(source, std::memory_order_relaxed);
    }
}

FlagChangeWatch::FlagChangeWatch()
{
    states.reserve(Flag::kFlagCount);
    for (int i = 0; i < Flag::kFlagCount; ++i) {
        states.push_back(stateOf(Flag::flags_[i]));
    }
}

void FlagChangeWatch::attribute(FlagSource source)
{
    for (int i = 0; i < Flag::kFlagCount; ++i) {
        std::string now = stateOf(Flag::flags_[i]);
        // Only changed entries take the new baseline, so each attribute call sees changes made
        // since the previous one.
        if (now != states[i]) {
            setFlagSource(static_cast<Flag::Name>(i), source);
            states[i] = std::move(now);
        }
    }
}

} // namespace impl
} // namespace kxctrl
