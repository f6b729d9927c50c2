/*
 * Tests kxctrl flag loading. kxctrlInit takes each flag from the environment or env.ini, runs
 * rules that derive flags from others, relays feature-mask bits to single flags and logs a table
 * of the changed flags. reloadEnv, reloadMaskEnv and setFlagValue change flags later. Every case
 * runs in the Loading fixture, whose QvsCapture gathers the logged table. Checks read the global
 * flag variables directly, and read the Flag::flags_ table to see whether a flag still counts as
 * default and, in the last test, which step its value is credited to.
 */
#include <kxdiag/ctrl.h>
#include <kxdiag/kxdiag.h>

#include "ctrl/env_file.h"
#include "config_dir.h"
#include "qvs_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

using kxctrl::Flag;
using Env = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

Flag& flag(Flag::Name name)
{
    // Returns the table entry itself, so tests can call setValue on it and read its fields.
    return Flag::flags_[name];
}

bool isSet(Flag::Name name)
{
    // A flag counts as set once its entry is no longer marked default, whether a variable gave it
    // or a rule filled it.
    return !flag(name).isDefault;
}

// Starts every case from an environment that names no flag and points the
// configuration lookup at an empty private directory.
class Loading : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears each flag's own variable so that values from the shell or an earlier case cannot
        // leak in.
        for (int i = 0; i < Flag::kFlagCount; ++i) {
            unsetenv(Flag::flags_[i].name);
        }
        // These are read by the rules but are not flag names. KORA_PATH is cleared so that env.ini
        // can only come from etc.
        for (const char* name : { "ENABLE_QUEUE_TIMEOUT_CHECK", "CYCLE_TRACE_ENABLED", "DIDT_OPT_CYCLE_TRACE_ENABLED",
                 "KORA_PATH" }) {
            unsetenv(name);
        }
    }

    static void put(const Env& env)
    {
        for (const auto& entry : env) {
            setenv(entry.first.c_str(), entry.second.c_str(), 1);
        }
    }

    void writeEnvIni(const std::string& content) { etc.write("env.ini", content); }

    kxtest::ConfigDir etc;
    kxtest::QvsCapture capture{ spdlog::level::debug, "%L %v" };
};

// One row of the report as the report formats it.
std::string row(char level, const std::string& name, const std::string& actual, const std::string& original)
{
    char text[256];
    // Pads the name to 30 columns and both values to 15, matching kHeader and kRule.
    std::snprintf(text, sizeof(text), "%c | %-30s | %-15s | %-15s |", level, name.c_str(), actual.c_str(),
        original.c_str());
    return text;
}

// Header and rule are logged at debug level, so a logger at warn prints neither.
const std::string kHeader = "D | KORA Environment Variable      | Actual Value    | Default Value   |";
const std::string kRule = "D |--------------------------------|-----------------|-----------------|";

// ---- derivation rules and relays, one environment per case ----

struct Derivation {
    const char* title;
    Env env;
    std::function<void()> check;
};

class Derivations : public Loading, public ::testing::WithParamInterface<Derivation> {};

TEST_P(Derivations, AfterInit)
{
    put(GetParam().env);
    EXPECT_EQ(kxctrlInit(), 1);
    GetParam().check();
}

// Each case sets only its own variables before init. Among the rows without comments,
// KORA_RING_BUFFER_SIZE values below 1024, negative ones included, are raised to 1024, while 4096
// is kept.
const Derivation kDerivations[] = {
    { "MpsModeTurnsDirectDispatchOff", { { "KORA_MPS_MODE", "1" }, { "KORA_DIRECT_DISPATCH", "1" } },
        [] {
            // MPS mode wins over a given KORA_DIRECT_DISPATCH=1. That flag returns to its default
            // and no longer counts as set, so neither policy is filled and signal wait stays off.
            EXPECT_FALSE(::KORA_DIRECT_DISPATCH);
            EXPECT_FALSE(isSet(Flag::KORA_DIRECT_DISPATCH));
            EXPECT_EQ(::KORA_SYNC_POLICY, 0u);
            EXPECT_EQ(::SOMA_ALLOCATION_POLICY, 1);
            EXPECT_FALSE(::GPU_SIGNAL_WAIT);
        } },
    { "DirectDispatchFillsSyncAndAllocationPolicies", { { "KORA_DIRECT_DISPATCH", "1" } },
        [] {
            // With no policy given, direct dispatch fills sync policy 3 and allocation policy 2; 3
            // has bits 0 and 1, so both wait flags turn on.
            EXPECT_TRUE(::KORA_DIRECT_DISPATCH);
            EXPECT_EQ(::KORA_SYNC_POLICY, 3u);
            EXPECT_EQ(::SOMA_ALLOCATION_POLICY, 2);
            EXPECT_TRUE(::GPU_SIGNAL_WAIT);
            EXPECT_TRUE(::GPU_EVENT_WAIT);
            EXPECT_TRUE(isSet(Flag::KORA_SYNC_POLICY) && isSet(Flag::SOMA_ALLOCATION_POLICY));
        } },
    { "DirectDispatchKeepsPoliciesThatWereSet",
        { { "KORA_DIRECT_DISPATCH", "1" }, { "KORA_SYNC_POLICY", "1" }, { "SOMA_ALLOCATION_POLICY", "4" } },
        [] {
            // Given policies are kept. Sync policy 1 has only bit 0, so signal wait is on and
            // event wait stays off.
            EXPECT_EQ(::KORA_SYNC_POLICY, 1u);
            EXPECT_EQ(::SOMA_ALLOCATION_POLICY, 4);
            EXPECT_TRUE(::GPU_SIGNAL_WAIT);
            EXPECT_FALSE(::GPU_EVENT_WAIT);
        } },
    { "SyncPolicyAboveThreeLeavesTheWaitFlags", { { "KORA_SYNC_POLICY", "5" } },
        [] {
            // Policies above 3 are outside the rule, so both wait flags stay at their defaults and
            // unset.
            EXPECT_FALSE(::GPU_SIGNAL_WAIT);
            EXPECT_FALSE(::GPU_EVENT_WAIT);
            EXPECT_FALSE(isSet(Flag::GPU_SIGNAL_WAIT) || isSet(Flag::GPU_EVENT_WAIT));
        } },
    { "SyncPolicyBitOneIsEventWait", { { "KORA_SYNC_POLICY", "2" } },
        [] {
            // Policy 2 has only bit 1, so event wait turns on, and signal wait is written as
            // false, which still marks it set.
            EXPECT_FALSE(::GPU_SIGNAL_WAIT);
            EXPECT_TRUE(::GPU_EVENT_WAIT);
            EXPECT_TRUE(isSet(Flag::GPU_SIGNAL_WAIT) && isSet(Flag::GPU_EVENT_WAIT));
        } },
    { "SyncPolicyLeavesWaitFlagsWhenOneWasSet", { { "KORA_SYNC_POLICY", "3" }, { "GPU_EVENT_WAIT", "0" } },
        [] {
            // Naming either wait flag stops the rule for both, so bit 0 of 3 no longer turns
            // signal wait on.
            EXPECT_FALSE(::GPU_SIGNAL_WAIT);
            EXPECT_FALSE(::GPU_EVENT_WAIT);
        } },
    { "LaunchBlockingTwoInsertsDelay", { { "KORA_LAUNCH_BLOCKING", "2" } },
        [] {
            // KORA_LAUNCH_BLOCKING=2 turns on the launch delay but leaves that flag marked
            // default; 3 serialises instead.
            EXPECT_TRUE(::INSERT_LAUNCH_DELAY);
            EXPECT_FALSE(isSet(Flag::INSERT_LAUNCH_DELAY));
            EXPECT_FALSE(::FORCE_API_SERIAL_EXEC);
        } },
    { "LaunchBlockingQuotedThreeSerialises", { { "KORA_LAUNCH_BLOCKING", "\"3\"" } },
        [] {
            // Quotes around the value are removed before it is compared, so "\"3\"" acts as 3.
            EXPECT_TRUE(::FORCE_API_SERIAL_EXEC);
            EXPECT_FALSE(::INSERT_LAUNCH_DELAY);
        } },
    { "EagerModuleLoading", { { "KORA_MODULE_LOADING", "EAGER" } },
        [] {
            // The value must be exactly EAGER; the next case shows that eager does nothing.
            EXPECT_TRUE(::MODULE_LOADING_EAGER);
            EXPECT_FALSE(isSet(Flag::MODULE_LOADING_EAGER));
        } },
    { "ModuleLoadingMatchesExactly", { { "KORA_MODULE_LOADING", "eager" } },
        [] { EXPECT_FALSE(::MODULE_LOADING_EAGER); } },
    { "CopyModeBitZeroSelectsKernelCopy", { { "KORA_H2D2H_COPY_MODE", "3" } },
        [] {
            // 3 has bit 0 set, so the kernel copy is chosen without marking the target set. The
            // next case shows that a clear bit 0 beats even RECT_COPY_BY_KERNEL=1 from the
            // environment.
            EXPECT_TRUE(::RECT_COPY_BY_KERNEL);
            EXPECT_FALSE(isSet(Flag::RECT_COPY_BY_KERNEL));
        } },
    { "CopyModeWithoutBitZero", { { "KORA_H2D2H_COPY_MODE", "2" }, { "RECT_COPY_BY_KERNEL", "1" } },
        [] { EXPECT_FALSE(::RECT_COPY_BY_KERNEL); } },
    { "CpuThreadPolicyGoesToActiveWait", { { "KORA_CPU_THREAD_POLICY", "2" } },
        [] {
            // Policy 2 is copied into FORCE_ACTIVE_WAIT and marks it set, unless that flag was
            // given; the next case keeps its 5.
            EXPECT_EQ(::FORCE_ACTIVE_WAIT, 2);
            EXPECT_TRUE(isSet(Flag::FORCE_ACTIVE_WAIT));
        } },
    { "ActiveWaitThatWasSetWins", { { "KORA_CPU_THREAD_POLICY", "2" }, { "FORCE_ACTIVE_WAIT", "5" } },
        [] { EXPECT_EQ(::FORCE_ACTIVE_WAIT, 5); } },
    { "MemstackBitsGoToTheLevels", { { "KORA_HOTSPOT_MEMSTACK", "5" } },
        [] {
            // 5 is binary 101, so levels 0 and 2 turn on, and level 1, though false, is marked
            // set. A value with none of the low three bits, such as 8, touches nothing.
            EXPECT_TRUE(::HOTSPOT_MEMSTACK_LEVEL0);
            EXPECT_FALSE(::HOTSPOT_MEMSTACK_LEVEL1);
            EXPECT_TRUE(::HOTSPOT_MEMSTACK_LEVEL2);
            EXPECT_TRUE(isSet(Flag::HOTSPOT_MEMSTACK_LEVEL1));
        } },
    { "MemstackWithoutLowBits", { { "KORA_HOTSPOT_MEMSTACK", "8" } },
        [] { EXPECT_FALSE(isSet(Flag::HOTSPOT_MEMSTACK_LEVEL0)); } },
    { "MemstackLevelsLeftWhenOneWasSet", { { "KORA_HOTSPOT_MEMSTACK", "7" }, { "HOTSPOT_MEMSTACK_LEVEL2", "0" } },
        [] {
            // One level given in the environment stops the rule for all three, so bit 0 of 7
            // leaves level 0 off.
            EXPECT_FALSE(::HOTSPOT_MEMSTACK_LEVEL0);
            EXPECT_FALSE(::HOTSPOT_MEMSTACK_LEVEL2);
        } },
    { "UmdTraceWinsOverProfileMask", { { "KORA_UMD_TRACE", "0x3" }, { "FEATURE_MASK_PROFILE", "0xF0" } },
        [] {
            // KORA_UMD_TRACE replaces the given profile mask, and 0x3 relays bits 0 and 1 to API
            // levels 0 and 1. Targets whose bits are clear are written false, yet they count as
            // set.
            EXPECT_EQ(::FEATURE_MASK_PROFILE, 3u);
            EXPECT_EQ(::KORA_UMD_TRACE, 3u);
            EXPECT_TRUE(::HOTSPOT_API_LEVEL0 && ::HOTSPOT_API_LEVEL1);
            EXPECT_FALSE(::HOTSPOT_API_LEVEL2 || ::HOTSPOT_HOSTQUEUE_LEVEL0 || ::HOTSPOT_REAL_TIME_DUMP);
            EXPECT_TRUE(isSet(Flag::HOTSPOT_REAL_TIME_DUMP));
        } },
    { "ProfileTargetNamedInTheEnvironmentKeepsItsValue",
        { { "KORA_UMD_TRACE", "0x3" }, { "HOTSPOT_API_LEVEL1", "0" }, { "HOTSPOT_MEMORY_LEVEL3", "1" } },
        [] {
            // A relay target named in the environment keeps that value against the mask, whether
            // its mask bit is set or clear.
            EXPECT_TRUE(::HOTSPOT_API_LEVEL0);
            EXPECT_FALSE(::HOTSPOT_API_LEVEL1);
            EXPECT_TRUE(::HOTSPOT_MEMORY_LEVEL3);
        } },
    { "ProfileMaskIsCopiedToUmdTrace", { { "FEATURE_MASK_PROFILE", "0x8000000000000001" } },
        [] {
            // Without KORA_UMD_TRACE, the whole 64-bit profile mask is copied into it, top bit
            // included, and the trace flag is marked set.
            EXPECT_EQ(::KORA_UMD_TRACE, 0x8000000000000001u);
            EXPECT_TRUE(isSet(Flag::KORA_UMD_TRACE));
            EXPECT_TRUE(::HOTSPOT_API_LEVEL0 && ::HOTSPOT_REAL_TIME_DUMP);
            EXPECT_FALSE(::HOTSPOT_REAL_TIME_DUMP_WHEN_FULL);
        } },
    { "UnsetMasksRelayNothing", {},
        [] {
            // With no mask given, no relay runs. The loop treats every flag from
            // HOTSPOT_API_LEVEL0 to HOTSPOT_REAL_TIME_DUMP as a bool that stays false and default.
            EXPECT_FALSE(isSet(Flag::KORA_UMD_TRACE));
            for (int i = Flag::HOTSPOT_API_LEVEL0; i <= Flag::HOTSPOT_REAL_TIME_DUMP; ++i) {
                EXPECT_FALSE(*static_cast<bool*>(Flag::flags_[i].addr)) << Flag::flags_[i].name;
                EXPECT_TRUE(Flag::flags_[i].isDefault) << Flag::flags_[i].name;
            }
            EXPECT_TRUE(::MEMSET_IN_MALLOC);
            EXPECT_FALSE(::USE_NULL_HARDWARE);
        } },
    { "CustomizeAndTestMasksRelayTheirBits", { { "FEATURE_MASK_CUSTOMIZE", "0x14" }, { "FEATURE_MASK_TEST", "0xC" } },
        [] {
            // The customize and test masks feed their own targets. API level 0 stays off because
            // neither the trace nor the profile mask was given.
            EXPECT_FALSE(::MEMSET_IN_MALLOC);
            EXPECT_TRUE(::RECT_COPY_BY_KERNEL);
            EXPECT_FALSE(::KXTX_TARGET_INIT);
            EXPECT_TRUE(::FORCE_COMP_PERF_ENABLE);
            EXPECT_FALSE(::EXTEND_SDMA_CHANNEL);
            EXPECT_TRUE(::USE_NULL_HARDWARE && ::USE_NULL_COMPUTE);
            EXPECT_FALSE(::HOTSPOT_API_LEVEL0);
        } },
    // The copy-mode bit leaves the target at its default, so a given mask overrides it.
    { "CustomizeMaskOverridesTheCopyModeBit",
        { { "KORA_H2D2H_COPY_MODE", "1" }, { "FEATURE_MASK_CUSTOMIZE", "0" } },
        [] {
            EXPECT_FALSE(::RECT_COPY_BY_KERNEL);
            // The explicit mask of 0 clears the target and marks it set.
            EXPECT_TRUE(isSet(Flag::RECT_COPY_BY_KERNEL));
        } },
    { "OlderCacheFlagName", { { "DEVICE_MEM_CACHE_FLAG", "8" } },
        [] {
            // The older name fills KORA_DEVICE_MEM_CACHE_FLAG and marks it set; when both names
            // are given, the newer name's value is kept.
            EXPECT_EQ(::KORA_DEVICE_MEM_CACHE_FLAG, 8);
            EXPECT_TRUE(isSet(Flag::KORA_DEVICE_MEM_CACHE_FLAG));
        } },
    { "NewerCacheFlagNameWins", { { "DEVICE_MEM_CACHE_FLAG", "8" }, { "KORA_DEVICE_MEM_CACHE_FLAG", "2" } },
        [] { EXPECT_EQ(::KORA_DEVICE_MEM_CACHE_FLAG, 2); } },
    { "CycleTrace", { { "CYCLE_TRACE_ENABLED", "ON" }, { "DIDT_OPT_CYCLE_TRACE_ENABLED", "ON" } },
        [] {
            // Exactly "ON" in CYCLE_TRACE_ENABLED gives mode 1, even with the DIDT variable on.
            // The next case shows that "on" falls through, so the DIDT variable alone gives 3.
            EXPECT_EQ(::CYCLE_TRACE_MODE, 1);
            EXPECT_FALSE(isSet(Flag::CYCLE_TRACE_MODE));
        } },
    { "DidtCycleTrace", { { "CYCLE_TRACE_ENABLED", "on" }, { "DIDT_OPT_CYCLE_TRACE_ENABLED", "ON" } },
        [] { EXPECT_EQ(::CYCLE_TRACE_MODE, 3); } },
    { "SmallRingBufferIsRaised", { { "KORA_RING_BUFFER_SIZE", "100" } },
        [] { EXPECT_EQ(::KORA_RING_BUFFER_SIZE, 1024); } },
    { "NegativeRingBufferIsRaised", { { "KORA_RING_BUFFER_SIZE", "-5" } },
        [] { EXPECT_EQ(::KORA_RING_BUFFER_SIZE, 1024); } },
    { "LargeRingBufferIsKept", { { "KORA_RING_BUFFER_SIZE", "4096" } },
        [] { EXPECT_EQ(::KORA_RING_BUFFER_SIZE, 4096); } },
    { "QueueTimeoutCheck", { { "ENABLE_QUEUE_TIMEOUT_CHECK", "ON" } },
        [] {
            // Exactly "ON" sets a 60000 timeout without marking it set. A given timeout is kept,
            // and "on" leaves the default of 0.
            EXPECT_EQ(::KORA_KERNEL_TIMEOUT, 60000);
            EXPECT_FALSE(isSet(Flag::KORA_KERNEL_TIMEOUT));
        } },
    { "QueueTimeoutCheckKeepsAGivenTimeout", { { "ENABLE_QUEUE_TIMEOUT_CHECK", "ON" }, { "KORA_KERNEL_TIMEOUT", "5" } },
        [] { EXPECT_EQ(::KORA_KERNEL_TIMEOUT, 5); } },
    { "QueueTimeoutCheckNeedsExactlyOn", { { "ENABLE_QUEUE_TIMEOUT_CHECK", "on" } },
        [] { EXPECT_EQ(::KORA_KERNEL_TIMEOUT, 0); } },
    { "EmptyValueSetsAnIntFlagToZero", { { "KORA_TRAP_HANDLER", "" } },
        [] {
            // An empty value reads as 0 and still counts as set. The next case shows that the
            // default is 1 and that lower-case names are ignored.
            EXPECT_EQ(::KORA_TRAP_HANDLER, 0);
            EXPECT_TRUE(isSet(Flag::KORA_TRAP_HANDLER));
        } },
    { "EnvironmentNamesAreCaseSensitive", { { "kora_trap_handler", "0" } },
        [] { EXPECT_EQ(::KORA_TRAP_HANDLER, 1); } },
};

// Each instance is named after its title, so a failure names the rule.
INSTANTIATE_TEST_SUITE_P(Rules, Derivations, ::testing::ValuesIn(kDerivations),
    [](const ::testing::TestParamInfo<Derivation>& info) { return std::string(info.param.title); });

// ---- the change report ----

TEST_F(Loading, ReportListsSetFlagsThatChangedSortedByName)
{
    put({ { "KORA_DIRECT_DISPATCH", "1" }, { "KORA_TRAP_HANDLER", "1" }, { "KORA_LAUNCH_BLOCKING", "2" } });
    kxctrlInit();
    EXPECT_EQ(capture.lines(),
        (Lines { kHeader, kRule, row('W', "GPU_EVENT_WAIT", "1", "0"), row('W', "GPU_SIGNAL_WAIT", "1", "0"),
            row('I', "KORA_DIRECT_DISPATCH", "1", "0"), row('I', "KORA_LAUNCH_BLOCKING", "2", "0"),
            row('I', "KORA_SYNC_POLICY", "3", "0"), row('W', "SOMA_ALLOCATION_POLICY", "2", "1"), kRule }));
    // Once the report has been logged, no flag keeps a savedDefault.
    for (int i = 0; i < Flag::kFlagCount; ++i) {
        EXPECT_EQ(Flag::flags_[i].savedDefault, nullptr) << Flag::flags_[i].name;
    }
}

TEST_F(Loading, ReportOrderIgnoresCaseAsUpperCase)
{
    // In upper case 'O' sorts before '_'; in lower case it would be the other way round.
    put({ { "DEVICE_MEM_CACHE_FLAG", "8" }, { "DEVICE_MEMORY_POOL_BLOCK_SIZE", "5" } });
    kxctrlInit();
    // DEVICE_MEM_CACHE_FLAG's 8 is also carried to the newer name, and both are listed against a
    // default of 4.
    EXPECT_EQ(capture.lines(),
        (Lines { kHeader, kRule, row('W', "DEVICE_MEMORY_POOL_BLOCK_SIZE", "5", "0"),
            row('W', "DEVICE_MEM_CACHE_FLAG", "8", "4"), row('I', "KORA_DEVICE_MEM_CACHE_FLAG", "8", "4"), kRule }));
}

TEST_F(Loading, MpsModeReportsWithoutDirectDispatch)
{
    put({ { "KORA_MPS_MODE", "1" }, { "KORA_DIRECT_DISPATCH", "1" } });
    kxctrlInit();
    // MPS mode put direct dispatch back to its default, so only the MPS mode row remains.
    EXPECT_EQ(capture.lines(), (Lines { kHeader, kRule, row('I', "KORA_MPS_MODE", "1", "0"), kRule }));
}

TEST_F(Loading, ReportIsSilentBelowTheLoggersLevel)
{
    // A second capture at warn level sees only the W rows.
    kxtest::QvsCapture quiet(spdlog::level::warn, "%L %v");
    put({ { "KORA_DIRECT_DISPATCH", "1" } });
    kxctrlInit();
    EXPECT_EQ(quiet.lines(), (Lines { row('W', "GPU_EVENT_WAIT", "1", "0"), row('W', "GPU_SIGNAL_WAIT", "1", "0"),
                                 row('W', "SOMA_ALLOCATION_POLICY", "2", "1") }));
}

// ---- env.ini ----

TEST_F(Loading, EnvIniSetsItsTwoFlagsBelowTheEnvironment)
{
    // env.ini supplies only KORA_MPS_MODE and KORA_TRAP_HANDLER. KORA_LAUNCH_MODE=7 is ignored,
    // the environment's 2 beats the file's 1, and 0x2 reads as 2.
    writeEnvIni("[ExecutionControl]\nKORA_MPS_MODE=1\nKORA_TRAP_HANDLER=0x2\nKORA_LAUNCH_MODE=7\n");
    put({ { "KORA_MPS_MODE", "2" } });
    kxctrlInit();
    EXPECT_EQ(::KORA_MPS_MODE, 2);
    EXPECT_EQ(::KORA_TRAP_HANDLER, 2);
    EXPECT_TRUE(isSet(Flag::KORA_TRAP_HANDLER));
    EXPECT_EQ(::KORA_LAUNCH_MODE, 1);
    EXPECT_FALSE(isSet(Flag::KORA_LAUNCH_MODE));
}

TEST_F(Loading, EnvIniMpsModeTurnsDirectDispatchOff)
{
    // Spaces around section name, key and value are trimmed, and MPS mode from the file triggers
    // the same dispatch rule as MPS mode from the environment.
    writeEnvIni("  [ ExecutionControl ]  \n  KORA_MPS_MODE  =  1  \n");
    put({ { "KORA_DIRECT_DISPATCH", "1" } });
    kxctrlInit();
    EXPECT_EQ(::KORA_MPS_MODE, 1);
    EXPECT_FALSE(::KORA_DIRECT_DISPATCH);
    EXPECT_EQ(::KORA_SYNC_POLICY, 0u);
}

TEST_F(Loading, EnvIniSectionAndKeyMatchExactly)
{
    // Section and key names must match exactly. Keys in other sections and near-miss names are
    // ignored, so both flags stay default.
    writeEnvIni("[executioncontrol]\nKORA_MPS_MODE=1\n[Other]\nKORA_TRAP_HANDLER=0\n"
                "[ExecutionControl]\nkora_mps_mode=1\nKORA_TRAP_HANDLERS=0\n");
    kxctrlInit();
    EXPECT_EQ(::KORA_MPS_MODE, 0);
    EXPECT_EQ(::KORA_TRAP_HANDLER, 1);
    EXPECT_FALSE(isSet(Flag::KORA_MPS_MODE) || isSet(Flag::KORA_TRAP_HANDLER));
}

TEST_F(Loading, EnvIniFallsBackToKoraPath)
{
    kxtest::TempDir root;
    ASSERT_EQ(mkdir(root.file("etc").c_str(), 0755), 0);
    kxtest::writeFile(root.file("etc/env.ini"), "[ExecutionControl]\nKORA_TRAP_HANDLER=3\n");
    // With no env.ini in the fixture's etc, the file under $KORA_PATH/etc is read.
    setenv("KORA_PATH", root.path().c_str(), 1);
    kxctrlInit();
    EXPECT_EQ(::KORA_TRAP_HANDLER, 3);
}

TEST_F(Loading, ConfigFileLookup)
{
    // An empty string means neither place has the file while KORA_PATH is unset.
    EXPECT_EQ(kxctrl::getCfgFile("env.ini"), "");
    writeEnvIni("");
    EXPECT_EQ(kxctrl::getCfgFile("env.ini"), etc.file("env.ini"));
    setenv("KORA_PATH", "/nowhere", 1);
    // With KORA_PATH set, a file found in neither place still yields its path under
    // $KORA_PATH/etc.
    EXPECT_EQ(kxctrl::getCfgFile("missing.ini"), "/nowhere/etc/missing.ini");
    unsetenv("KORA_ETC_PATH");
    // Once KORA_ETC_PATH is unset, the KORA_PATH path is given even for the env.ini that etc
    // holds.
    EXPECT_EQ(kxctrl::getCfgFile("env.ini"), "/nowhere/etc/env.ini");
}

// ---- later changes ----

TEST_F(Loading, EnvironmentRespectingPassOverridesAllButEnvironmentNames)
{
    // 0xF relays to API levels 0 to 3, and HOTSPOT_DEVICE_LEVEL0 is named in the environment.
    put({ { "KORA_UMD_TRACE", "0xF" }, { "HOTSPOT_DEVICE_LEVEL0", "1" } });
    kxctrlInit();
    ASSERT_TRUE(::HOTSPOT_API_LEVEL3 && ::HOTSPOT_DEVICE_LEVEL0);
    // updateCnt counts relay passes; init ran the first.
    ASSERT_EQ(kxctrl::kxFeatureCtrl::updateCnt, 1);
    // Set by other means than the environment: the next pass overrides it.
    flag(Flag::HOTSPOT_SIGNAL_LEVEL0).setValue("1");

    setenv("FEATURE_MASK_PROFILE", "0x0", 1);
    // reloadMaskEnv returns the mask's address. This second pass, with mask 0, clears the relay
    // targets but keeps the level named in the environment, and KORA_UMD_TRACE keeps 0xF.
    EXPECT_EQ(Flag::reloadMaskEnv("FEATURE_MASK_PROFILE"), static_cast<void*>(&::FEATURE_MASK_PROFILE));
    EXPECT_EQ(::FEATURE_MASK_PROFILE, 0u);
    EXPECT_FALSE(::HOTSPOT_API_LEVEL0 || ::HOTSPOT_API_LEVEL3 || ::HOTSPOT_SIGNAL_LEVEL0);
    EXPECT_TRUE(::HOTSPOT_DEVICE_LEVEL0);
    EXPECT_EQ(::KORA_UMD_TRACE, 0xFu);
}

TEST_F(Loading, FirstRelayPassRespectsFlagsThatWereSet)
{
    // Without init, no relay pass has run yet, so the first one, from reloadMaskEnv, keeps API
    // level 1 at the 0 that setValue gave.
    ASSERT_EQ(kxctrl::kxFeatureCtrl::updateCnt, 0);
    flag(Flag::HOTSPOT_API_LEVEL1).setValue("0");
    setenv("FEATURE_MASK_PROFILE", "0x3", 1);
    Flag::reloadMaskEnv("FEATURE_MASK_PROFILE");
    EXPECT_EQ(kxctrl::kxFeatureCtrl::updateCnt, 1);
    EXPECT_TRUE(::HOTSPOT_API_LEVEL0);
    EXPECT_FALSE(::HOTSPOT_API_LEVEL1);
}

TEST_F(Loading, ReloadEnv)
{
    EXPECT_EQ(Flag::reloadEnv("NOT_A_FLAG"), nullptr);
    EXPECT_EQ(Flag::reloadEnv("TEST_STG"), nullptr);
    // Unknown names and TEST_STG give null. A known flag gives its variable's address, and
    // reloading with no variable leaves the flag default.
    EXPECT_EQ(Flag::reloadEnv("KORA_LAUNCH_MODE"), static_cast<void*>(&::KORA_LAUNCH_MODE));
    EXPECT_FALSE(isSet(Flag::KORA_LAUNCH_MODE));
    setenv("KORA_LAUNCH_MODE", "4", 1);
    Flag::reloadEnv("KORA_LAUNCH_MODE");
    EXPECT_EQ(::KORA_LAUNCH_MODE, 4);
    unsetenv("KORA_LAUNCH_MODE");
    Flag::reloadEnv("KORA_LAUNCH_MODE");
    // Unsetting the variable and reloading keeps the last value read.
    EXPECT_EQ(::KORA_LAUNCH_MODE, 4);
    EXPECT_EQ(Flag::reloadMaskEnv("NOT_A_FLAG"), nullptr);
}

TEST_F(Loading, SetFlagValueGoesThroughTheEnvironment)
{
    kxctrlInit();
    // The environment keeps the raw quoted text, while the flag holds it unquoted.
    EXPECT_TRUE(kxctrlSetFlagValue("KORA_MODULE_LOADING", "\"EAGER\""));
    EXPECT_STREQ(::KORA_MODULE_LOADING, "EAGER");
    EXPECT_STREQ(std::getenv("KORA_MODULE_LOADING"), "\"EAGER\"");
    // Only the flag itself changes: no derivation rule runs.
    EXPECT_FALSE(::MODULE_LOADING_EAGER);
    EXPECT_TRUE(kxctrlSetFlagValue("KORA_SYNC_POLICY", "3"));
    EXPECT_EQ(::KORA_SYNC_POLICY, 3u);
    EXPECT_FALSE(::GPU_SIGNAL_WAIT);
}

TEST_F(Loading, SetFlagValueOfMpsModeAlsoClearsDispatchAndAllocation)
{
    put({ { "KORA_DIRECT_DISPATCH", "1" } });
    kxctrlInit();
    ASSERT_TRUE(::KORA_DIRECT_DISPATCH);
    ASSERT_EQ(::SOMA_ALLOCATION_POLICY, 2);
    // Setting MPS mode, even to 0, turns direct dispatch off, sets allocation policy to 0 and
    // writes "0" to both variables.
    EXPECT_TRUE(kxctrlSetFlagValue("KORA_MPS_MODE", "0"));
    EXPECT_EQ(::KORA_MPS_MODE, 0);
    EXPECT_FALSE(::KORA_DIRECT_DISPATCH);
    EXPECT_EQ(::SOMA_ALLOCATION_POLICY, 0);
    EXPECT_STREQ(std::getenv("KORA_DIRECT_DISPATCH"), "0");
    EXPECT_STREQ(std::getenv("SOMA_ALLOCATION_POLICY"), "0");
}

TEST_F(Loading, SetFlagValueOfDirectDispatchClearsAllocation)
{
    // Without init, direct dispatch set this way leaves allocation policy at 0, not the 2 that the
    // init rule fills, and leaves sync policy at 0.
    EXPECT_TRUE(kxctrlSetFlagValue("KORA_DIRECT_DISPATCH", "1"));
    EXPECT_TRUE(::KORA_DIRECT_DISPATCH);
    EXPECT_EQ(::SOMA_ALLOCATION_POLICY, 0);
    EXPECT_EQ(::KORA_SYNC_POLICY, 0u);
}

TEST_F(Loading, SetFlagValueRefusals)
{
    // An unknown name is refused, yet its variable is still written to the environment.
    EXPECT_FALSE(kxctrlSetFlagValue("NOT_A_FLAG", "1"));
    EXPECT_STREQ(std::getenv("NOT_A_FLAG"), "1");
    EXPECT_FALSE(kxctrlSetFlagValue("TEST_STG", "x"));
    EXPECT_FALSE(kxctrlSetFlagValue("BAD=NAME", "1"));

    // A null name or value is refused before anything changes: neither variable is written, and
    // MPS mode stays default.
    EXPECT_FALSE(kxctrlSetFlagValue(nullptr, "1"));
    EXPECT_FALSE(kxctrlSetFlagValue("KORA_MPS_MODE", nullptr));
    EXPECT_EQ(std::getenv("KORA_MPS_MODE"), nullptr);
    EXPECT_EQ(std::getenv("KORA_DIRECT_DISPATCH"), nullptr);
    EXPECT_EQ(::KORA_MPS_MODE, 0);
    EXPECT_FALSE(isSet(Flag::KORA_MPS_MODE));
}

TEST_F(Loading, SetFlagValueWithoutEnvironment)
{
    // With false, the flag changes but the environment is not written; allocation policy reads 0
    // and its variable is not written either.
    EXPECT_TRUE(Flag::setFlagValue("KORA_MPS_MODE", "3", false));
    EXPECT_EQ(::KORA_MPS_MODE, 3);
    EXPECT_EQ(std::getenv("KORA_MPS_MODE"), nullptr);
    EXPECT_EQ(::SOMA_ALLOCATION_POLICY, 0);
    EXPECT_EQ(std::getenv("SOMA_ALLOCATION_POLICY"), nullptr);
    EXPECT_FALSE(Flag::setFlagValue("NOT_A_FLAG", "1", false));
    // A flag without variable takes nothing, so it does not report success.
    EXPECT_FALSE(Flag::setFlagValue("DEBUG_TEST_FLAG", "1", false));
}

} // namespace

// ---- where each value came from ----

TEST_F(Loading, SourcesCreditTheStepThatGaveTheValue)
{
    writeEnvIni("[ExecutionControl]\nKORA_TRAP_HANDLER=3\nKORA_MPS_MODE=5\n");
    put({ { "KORA_MPS_MODE", "1" }, { "KORA_LAUNCH_BLOCKING", "2" }, { "FEATURE_MASK_PROFILE", "0x1" },
        { "KORA_RING_BUFFER_SIZE", "16" } });
    kxctrlInit();
    using kxctrl::FlagSource;
    const std::vector<std::pair<Flag::Name, FlagSource>> expected = {
        { Flag::KORA_MPS_MODE, FlagSource::ENVIRONMENT },     // the environment beats env.ini
        { Flag::KORA_TRAP_HANDLER, FlagSource::ENV_INI },
        { Flag::INSERT_LAUNCH_DELAY, FlagSource::DERIVED },    // from KORA_LAUNCH_BLOCKING=2
        { Flag::KORA_DIRECT_DISPATCH, FlagSource::DEFAULT },   // MPS mode resets it to its default
        { Flag::KORA_RING_BUFFER_SIZE, FlagSource::DERIVED },  // raised to the minimum
        { Flag::KORA_UMD_TRACE, FlagSource::DERIVED },         // copied from the profile mask
        { Flag::HOTSPOT_API_LEVEL0, FlagSource::RELAYED },
        { Flag::HOTSPOT_API_LEVEL1, FlagSource::RELAYED },     // relayed as false
        { Flag::MALLOC_THRESHOLD, FlagSource::DEFAULT },
    };
    for (const auto& [name, source] : expected) {
        EXPECT_EQ(kxctrl::flagSource(name), source) << flag(name).name;
    }
    // flagValueText prints the value as it stands after the rules: the raised 1024, a bool as
    // true, and an empty string for TEST_STG.
    EXPECT_EQ(kxctrl::flagValueText(flag(Flag::KORA_RING_BUFFER_SIZE)), "1024");
    EXPECT_EQ(kxctrl::flagValueText(flag(Flag::INSERT_LAUNCH_DELAY)), "true");
    EXPECT_EQ(kxctrl::flagValueText(flag(Flag::KORA_LAUNCH_BLOCKING)), "2");
    EXPECT_EQ(kxctrl::flagValueText(flag(Flag::TEST_STG)), "");

    EXPECT_TRUE(Flag::setFlagValue("MALLOC_THRESHOLD", "7", false));
    // A change made through setFlagValue after init is credited to RUNTIME.
    EXPECT_EQ(kxctrl::flagSource(Flag::MALLOC_THRESHOLD), FlagSource::RUNTIME);
    setenv("KORA_TRAP_HANDLER", "9", 1);
    Flag::reloadEnv("KORA_TRAP_HANDLER");
    // Reloading from the environment credits ENVIRONMENT, even though env.ini gave the value
    // first.
    EXPECT_EQ(kxctrl::flagSource(Flag::KORA_TRAP_HANDLER), FlagSource::ENVIRONMENT);
    EXPECT_STREQ(kxctrl::flagSourceName(FlagSource::ENV_INI), "env.ini");
}
