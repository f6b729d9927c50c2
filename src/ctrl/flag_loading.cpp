/*
 * Loads every flag at start-up in fixed stages and handles later changes while the process runs.
 * Flag::init reads the environment from one snapshot, then env.ini, then derives flags from one
 * another in envSwap, applies two fixed bounds and relays the feature mask. One FlagChangeWatch
 * credits each stage with the flags it changed, and writeChangeReport then logs the flags that
 * were set and differ from their pre-load copies. Each rule in envSwap only fills a flag that
 * nothing set, and it marks the flag set itself. setFlagValue and reloadEnv change single flags
 * later, through the live environment or directly, and record the source.
 */
#include <kxdiag/ctrl.h>

#include "common/env_snapshot.h"
#include "common/qvs_log.h"
#include "ctrl/flag_source.h"
#include "ctrl/flag_value.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kxctrl {
namespace {

Flag& flagOf(Flag::Name name)
{
    return Flag::flags_[name];
}

// Reads the live environment, not init's snapshot; only the exact, case-sensitive text "ON"
// counts.
bool envIsOn(const char* name)
{
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "ON") == 0;
}

// Steps through both names until the upper-cased characters differ or the names end; a name that
// ends first sorts first, so "KORA" comes before "KORA_X".
bool lessIgnoringCase(const Flag* left, const Flag* right)
{
    for (const char *a = left->name, *b = right->name;; ++a, ++b) {
        int upperA = std::toupper(static_cast<unsigned char>(*a));
        int upperB = std::toupper(static_cast<unsigned char>(*b));
        if (upperA != upperB || upperA == 0) {
            return upperA < upperB;
        }
    }
}

// One line per flag that was set and now differs from the value it had
// before loading, sorted by name regardless of case.
void writeChangeReport()
{
    // Rows come only from flags that were set; logValueChange frees their copies, and the final
    // loop frees the remaining ones. The second release is harmless, since releaseCopy leaves a
    // null pointer.
    std::vector<Flag*> sorted;
    sorted.reserve(Flag::kFlagCount);
    for (int i = 0; i < Flag::kFlagCount; ++i) {
        sorted.push_back(&Flag::flags_[i]);
    }
    std::sort(sorted.begin(), sorted.end(), lessIgnoringCase);

    static const char* const rule = "|--------------------------------|-----------------|-----------------|\n";
    using kxcommon::qvsLog;
    using kxlog::kxLevel_enum;
    // The header and rules are at DEBUG, while the rows use INFO or WARN.
    qvsLog(kxLevel_enum::DEBUG, "| %-30s | %-15s | %-15s |\n", "KORA Environment Variable", "Actual Value",
        "Default Value");
    qvsLog(kxLevel_enum::DEBUG, "%s", rule);
    for (Flag* flag : sorted) {
        if (!flag->isDefault) {
            flag->logValueChange();
        }
    }
    qvsLog(kxLevel_enum::DEBUG, "%s", rule);
    // The copies of the flags left at their defaults are not needed either.
    for (Flag* flag : sorted) {
        impl::releaseCopy(flag->savedDefault);
    }
}

} // namespace

// The watch is made before any flag changes, so its baseline is the static defaults. Each flag's
// copy is taken before its environment value is stored, and the report later compares against that
// copy. init returns 1 in every case.
int Flag::init()
{
    const kxcommon::EnvSnapshot environment;
    impl::FlagChangeWatch watch;
    for (int i = 0; i < kFlagCount; ++i) {
        Flag& flag = flags_[i];
        flag.setDefaultValue();
        if (const char* value = environment.find(flag.name)) {
            flag.setValue(value);
        }
    }
    watch.attribute(FlagSource::ENVIRONMENT);
    // Fills only flags the environment left at their default.
    setValueFromFile();
    watch.attribute(FlagSource::ENV_INI);
    envSwap();
    // Raised to at least 1024, e.g. 512 becomes 1024. isDefault is left alone, so a flag still at
    // its default gets no report row, though the watch credits the change to DERIVED.
    if (::KORA_RING_BUFFER_SIZE < 1024) {
        ::KORA_RING_BUFFER_SIZE = 1024;
    }
    const char* queueTimeoutCheck = environment.find("ENABLE_QUEUE_TIMEOUT_CHECK");
    // Only when the timeout is 0 and the snapshot holds exactly "ON".
    if (queueTimeoutCheck && ::KORA_KERNEL_TIMEOUT == 0 && std::strcmp(queueTimeoutCheck, "ON") == 0) {
        ::KORA_KERNEL_TIMEOUT = 60000;
    }
    watch.attribute(FlagSource::DERIVED);
    // Whatever the feature mask update changes is credited as relayed.
    kxFeatureCtrl::updateFeatureMask();
    watch.attribute(FlagSource::RELAYED);
    writeChangeReport();
    return 1;
}

void Flag::envSwap()
{
    // Read before the MPS rule, which can turn it off; false keeps the sync and allocation
    // defaults below from being forced.
    bool directDispatch = ::KORA_DIRECT_DISPATCH;
    if (::KORA_MPS_MODE == 1) {
        ::KORA_DIRECT_DISPATCH = false;
        // Marked default again, so later rules treat direct dispatch as unset and the change
        // report skips it.
        flagOf(KORA_DIRECT_DISPATCH).isDefault = true;
        directDispatch = false;
    }

    // These rules only ever turn the target flags on.
    if (::KORA_LAUNCH_BLOCKING && std::strcmp(::KORA_LAUNCH_BLOCKING, "2") == 0) {
        ::INSERT_LAUNCH_DELAY = true;
    }
    if (::KORA_LAUNCH_BLOCKING && std::strcmp(::KORA_LAUNCH_BLOCKING, "3") == 0) {
        ::FORCE_API_SERIAL_EXEC = true;
    }
    if (::KORA_MODULE_LOADING && std::strcmp(::KORA_MODULE_LOADING, "EAGER") == 0) {
        ::MODULE_LOADING_EAGER = true;
    }
    // Bit 0 of the copy mode, e.g. 3 gives true and 2 false; this applies only when the copy mode
    // was set.
    if (!flagOf(KORA_H2D2H_COPY_MODE).isDefault) {
        ::RECT_COPY_BY_KERNEL = (::KORA_H2D2H_COPY_MODE & 1) != 0;
    }

    Flag& activeWait = flagOf(FORCE_ACTIVE_WAIT);
    // An unset FORCE_ACTIVE_WAIT follows KORA_CPU_THREAD_POLICY and is marked set only if the
    // value differs.
    if (activeWait.isDefault && ::FORCE_ACTIVE_WAIT != ::KORA_CPU_THREAD_POLICY) {
        ::FORCE_ACTIVE_WAIT = ::KORA_CPU_THREAD_POLICY;
        activeWait.isDefault = false;
    }

    // Direct dispatch fills an unset sync policy with 3 and an unset allocation policy with 2.
    if (directDispatch) {
        Flag& syncPolicy = flagOf(KORA_SYNC_POLICY);
        if (syncPolicy.isDefault) {
            ::KORA_SYNC_POLICY = 3;
            syncPolicy.isDefault = false;
        }
        Flag& allocationPolicy = flagOf(SOMA_ALLOCATION_POLICY);
        if (allocationPolicy.isDefault) {
            ::SOMA_ALLOCATION_POLICY = 2;
            allocationPolicy.isDefault = false;
        }
    }

    Flag& signalWait = flagOf(GPU_SIGNAL_WAIT);
    Flag& eventWait = flagOf(GPU_EVENT_WAIT);
    // Runs after the direct-dispatch rule, so a forced 3 turns both waits on. Bit 0 drives the
    // signal wait and bit 1 the event wait, e.g. 2 gives signal false and event true; policies
    // above 3 leave both alone.
    if (signalWait.isDefault && eventWait.isDefault && ::KORA_SYNC_POLICY <= 3) {
        bool signal = (::KORA_SYNC_POLICY & 1) != 0;
        bool event = (::KORA_SYNC_POLICY & 2) != 0;
        if (::GPU_SIGNAL_WAIT != signal || ::GPU_EVENT_WAIT != event) {
            ::GPU_SIGNAL_WAIT = signal;
            ::GPU_EVENT_WAIT = event;
            signalWait.isDefault = false;
            eventWait.isDefault = false;
        }
    }

    bool* const memstack[] = { &::HOTSPOT_MEMSTACK_LEVEL0, &::HOTSPOT_MEMSTACK_LEVEL1, &::HOTSPOT_MEMSTACK_LEVEL2 };
    const Name memstackNames[] = { HOTSPOT_MEMSTACK_LEVEL0, HOTSPOT_MEMSTACK_LEVEL1, HOTSPOT_MEMSTACK_LEVEL2 };
    bool memstackDefault = std::all_of(std::begin(memstackNames), std::end(memstackNames),
        [](Name name) { return flagOf(name).isDefault; });
    // Bit n sets level n, e.g. 5 gives levels 0 and 2 on and level 1 off, and all three are marked
    // set. A mask with no low bits changes nothing.
    if (memstackDefault && (::KORA_HOTSPOT_MEMSTACK & 7) != 0) {
        for (int bit = 0; bit < 3; ++bit) {
            *memstack[bit] = ((::KORA_HOTSPOT_MEMSTACK >> bit) & 1) != 0;
            flagOf(memstackNames[bit]).isDefault = false;
        }
    }

    Flag& umdTrace = flagOf(KORA_UMD_TRACE);
    Flag& profileMask = flagOf(FEATURE_MASK_PROFILE);
    // The two flags mirror each other: an unset trace takes the profile mask and its default
    // state, and a set trace overrides the mask.
    if (umdTrace.isDefault) {
        ::KORA_UMD_TRACE = ::FEATURE_MASK_PROFILE;
        umdTrace.isDefault = profileMask.isDefault;
    } else {
        ::FEATURE_MASK_PROFILE = ::KORA_UMD_TRACE;
        profileMask.isDefault = false;
    }

    Flag& cacheFlag = flagOf(KORA_DEVICE_MEM_CACHE_FLAG);
    // The KORA_ name, if unset, takes the value of the older name when only that one was set.
    if (cacheFlag.isDefault && !flagOf(DEVICE_MEM_CACHE_FLAG).isDefault) {
        ::KORA_DEVICE_MEM_CACHE_FLAG = ::DEVICE_MEM_CACHE_FLAG;
        cacheFlag.isDefault = false;
    }

    // CYCLE_TRACE_ENABLED wins over the DIDT variant, and neither one changes isDefault.
    if (envIsOn("CYCLE_TRACE_ENABLED")) {
        ::CYCLE_TRACE_MODE = 1;
    } else if (envIsOn("DIDT_OPT_CYCLE_TRACE_ENABLED")) {
        ::CYCLE_TRACE_MODE = 3;
    }
}

bool Flag::setFlagValue(const char* name, const char* value, bool setEnv)
{
    // The environment cannot hold a null name or value, and neither can a flag.
    if (name == nullptr || value == nullptr) {
        return false;
    }
    bool result = false;
    // Through the environment, success means the name is a flag with a variable, and the source is
    // credited as ENVIRONMENT. If setenv fails, the flag is set directly and credited as RUNTIME.
    if (setEnv && setenv(name, value, 1) == 0) {
        result = reloadEnv(name) != nullptr;
    } else {
        for (int i = 0; i < kFlagCount; ++i) {
            if (std::strcmp(flags_[i].name, name) == 0) {
                result = flags_[i].setValue(value);
                if (result) {
                    impl::setFlagSource(static_cast<Name>(i), FlagSource::RUNTIME);
                }
                break;
            }
        }
    }
    // Runs for any value and whatever the result, and it chains: setting KORA_MPS_MODE sets
    // KORA_DIRECT_DISPATCH to "0", which in turn sets SOMA_ALLOCATION_POLICY to "0". Only the
    // first flag's result is returned.
    if (std::strcmp(name, "KORA_MPS_MODE") == 0) {
        setFlagValue("KORA_DIRECT_DISPATCH", "0", setEnv);
    } else if (std::strcmp(name, "KORA_DIRECT_DISPATCH") == 0) {
        setFlagValue("SOMA_ALLOCATION_POLICY", "0", setEnv);
    }
    return result;
}

// Null for an unknown name or a placeholder. A known flag's addr is returned even when the
// variable is unset and nothing was stored.
void* Flag::reloadEnv(const char* name)
{
    auto found = keyMap_.find(name);
    if (found == keyMap_.end()) {
        return nullptr;
    }
    Flag& flag = flags_[found->second];
    if (const char* value = std::getenv(name); value && flag.setValue(value)) {
        impl::setFlagSource(found->second, FlagSource::ENVIRONMENT);
    }
    return flag.addr;
}

void* Flag::reloadMaskEnv(const char* name)
{
    void* addr = reloadEnv(name);
    // Made after the reload, so only the feature mask's changes are credited as relayed.
    impl::FlagChangeWatch watch;
    kxFeatureCtrl::updateFeatureMask();
    watch.attribute(FlagSource::RELAYED);
    return addr;
}

} // namespace kxctrl
