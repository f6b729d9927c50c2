/*
 * Tests how the snapper tools configuration is decoded from JSON text into a ToolsCfg, through a
 * ToolsCfgTool built either from a string or with no arguments from a tools.json found via
 * configuration paths. Each decoding test builds one tool and inspects its cfg member: defaults
 * when sections are absent, full values from a data fixture, and what survives malformed, mistyped
 * or over-nested input without an exception escaping. Messages logged during decoding are captured
 * by a kxtest::QvsMessages created before the tool, so it must exist when the constructor runs.
 * The rest checks the static tables that map each SNAPPER_FILE_TYPE to a file name, a suffix type
 * and a log section, LogCfg usability and $HOME expansion, and the exact text that show() prints
 * to stdout.
 */
#include <kxdiag/snapper.h>

#include "cfg_capture.h"
#include "config_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <type_traits>

namespace {

using namespace kxsnapper;

// Returns the text of a fixture file from the directory named by the KXDIAG_SNAPPER_DATA macro;
// the path is built with a single "/" between directory and name.
std::string dataFile(const std::string& name)
{
    return kxtest::readFile(std::string(KXDIAG_SNAPPER_DATA) + "/" + name);
}

// The state a log section keeps when its log object is absent or rejected: empty directory, zero
// size, zero rotation, save off. The LogCfg tests below show such a log is never usable, because
// the directory is empty.
void expectDefaultLog(const LogCfg& log)
{
    EXPECT_EQ(log.logDir, "");
    EXPECT_EQ(log.fileSize, 0u);
    EXPECT_EQ(log.rotate, 0u);
    EXPECT_FALSE(log.save);
}

// Checks all four log fields at once, so one call per section covers the whole object.
void expectLog(const LogCfg& log, const std::string& dir, uint64_t size, uint64_t rotate, bool save)
{
    EXPECT_EQ(log.logDir, dir);
    EXPECT_EQ(log.fileSize, size);
    EXPECT_EQ(log.rotate, rotate);
    EXPECT_EQ(log.save, save);
}

TEST(ToolsCfgDecode, EmptyDocumentKeepsEveryDefault)
{
    // Created before the tool so that it sees the messages logged while the constructor decodes.
    kxtest::QvsMessages messages;
    ToolsCfgTool tool("{}");
    ToolsCfg& cfg = tool.cfg;
    // Walks every file type by value from CPU_HOTSPOT to RINGBUFFER_TRACE; this relies on the enum
    // being contiguous, which the file-table test below also uses when it indexes an eleven-entry
    // array by type.
    for (int type = CPU_HOTSPOT; type <= RINGBUFFER_TRACE; ++type) {
        expectDefaultLog(*cfg.getLogCfg(static_cast<SNAPPER_FILE_TYPE>(type)));
    }
    EXPECT_EQ(cfg.trap.mode, 0);
    EXPECT_EQ(cfg.trap.cacheSize, 65536);
    EXPECT_TRUE(cfg.trap.whitelistKernels.empty());
    EXPECT_FALSE(cfg.kernelImageDump.enable);
    EXPECT_FALSE(cfg.hotspot.umd.enable);
    EXPECT_EQ(cfg.hotspot.umd.period, 0);
    EXPECT_FALSE(cfg.hotspot.gpu.enable);
    EXPECT_EQ(cfg.hotspot.gpu.eventPeriod, 1000);
    EXPECT_EQ(cfg.hotspot.gpu.period, 5);
    EXPECT_TRUE(cfg.hotspot.gpu.metrics.empty());
    EXPECT_TRUE(cfg.cycleTrace.kernels.empty());
    EXPECT_TRUE(cfg.deviceImageMallocKernels.empty());
    // An empty document still reports the absent kxTrace section, while the log-level message is
    // not expected here: no log object was given to be rejected.
    EXPECT_TRUE(messages.has("parse kxTrace mistack.\n"));
    EXPECT_FALSE(messages.has("parse log mistack."));
}

TEST(ToolsCfgDecode, FullDocumentFillsEverySection)
{
    ToolsCfgTool tool(dataFile("tools_full.json"));
    ToolsCfg& cfg = tool.cfg;
    // The "$HOME" stays literal in the decoded value; expansion happens only in
    // LogCfg::getRealDir.
    expectLog(cfg.trace.log, "$HOME/kx/trace", 1024, 3, true);
    expectLog(cfg.profile.log, "/tmp/kx/profile/", 2048, 4, false);
    expectLog(cfg.trap.log, "/tmp/kx/trap", 64, 2, true);
    expectLog(cfg.kernelImageDump.log, "/tmp/kx/image", 128, 1, false);
    expectLog(cfg.hang.log, "/tmp/kx/hang", 16, 5, true);
    expectLog(cfg.diag.log, "/tmp/kx/diag", 32, 6, false);
    expectLog(cfg.hotspot.cpu.log, "/tmp/kx/cpu", 100, 7, true);
    expectLog(cfg.hotspot.mem.log, "/tmp/kx/mem", 200, 8, false);
    expectLog(cfg.hotspot.ringbuffer.log, "/tmp/kx/ring", 300, 9, true);
    expectLog(cfg.hotspot.umd.log, "/tmp/kx/umd", 400, 10, true);
    expectLog(cfg.hotspot.gpu.log, "/tmp/kx/gpu", 500, 11, false);

    EXPECT_EQ(cfg.trap.mode, 2);
    EXPECT_EQ(cfg.trap.cacheSize, 4096);
    using Pairs = std::vector<std::pair<std::string, int>>;
    // A vector of pairs, so both the order of the fixture's elements and any repeated names are
    // checked.
    EXPECT_EQ(cfg.trap.whitelistKernels, (Pairs{{"gemm", 1}, {"conv", 0}}));

    EXPECT_TRUE(cfg.kernelImageDump.enable);
    EXPECT_EQ(cfg.kernelImageDump.whitelistKernels, (std::vector<std::string>{"gemm", "softmax"}));

    EXPECT_TRUE(cfg.hotspot.umd.enable);
    EXPECT_EQ(cfg.hotspot.umd.period, 3);

    const GpuHotspot& gpu = cfg.hotspot.gpu;
    EXPECT_TRUE(gpu.enable);
    EXPECT_EQ(gpu.eventPeriod, 250);
    EXPECT_EQ(gpu.period, 9);
    ASSERT_EQ(gpu.metrics.size(), 2u);  // an element with nothing but a name adds no metric
    const GpuHotspotMetricConfig& busy = gpu.metrics.at("sm_busy");
    EXPECT_EQ(busy.filters, (std::vector<std::string>{"gemm", "conv", "pool"}));
    EXPECT_FALSE(busy.autoFilterByName);  // the later element wins
    EXPECT_FALSE(busy.cdfEnable);
    const GpuHotspotMetricConfig& dram = gpu.metrics.at("dram_read");
    EXPECT_TRUE(dram.filters.empty());
    EXPECT_TRUE(dram.cdfEnable);
    EXPECT_EQ(dram.cdfBins, 16);

    // A map, so the comparison ignores fixture order, and a repeated kernel name would keep only
    // one entry.
    EXPECT_EQ(cfg.cycleTrace.kernels, (std::map<std::string, int>{{"gemm", 2}, {"conv", -1}, {"softmax", 5}}));
    // An unordered_set: neither order nor duplicates in the fixture are checked.
    EXPECT_EQ(cfg.deviceImageMallocKernels, (std::unordered_set<std::string>{"gemm", "conv"}));
}

// Every key of a log object is required: one missing leaves the whole section at its defaults.
TEST(ToolsCfgDecode, LogObjectMissingOneKeyLeavesDefaults)
{
    // keys and values are parallel arrays; each pass drops the key at index missing.
    const std::string keys[] = {"logDir", "fileSize", "rotate", "save"};
    const std::string values[] = {"\"/tmp/d\"", "10", "2", "true"};
    for (int missing = 0; missing < 4; ++missing) {
        std::string log;
        for (int i = 0; i < 4; ++i) {
            if (i != missing) {
                // A comma is written only before the second and later entries. For example,
                // missing == 1 yields "logDir":"/tmp/d","rotate":2,"save":true.
                log += (log.empty() ? "" : ",") + ("\"" + keys[i] + "\":" + values[i]);
            }
        }
        SCOPED_TRACE("missing " + keys[missing]);
        kxtest::QvsMessages messages;
        // The same incomplete log object goes into three different sections, showing the all-keys
        // rule holds in each rather than in one decoder only.
        ToolsCfgTool tool("{\"kxTrace\":{\"log\":{" + log + "}},\"hangDump\":{\"log\":{" + log
            + "}},\"kxHotspot\":{\"cpuHotSpot\":{\"log\":{" + log + "}}}}");
        expectDefaultLog(tool.cfg.trace.log);
        expectDefaultLog(tool.cfg.hang.log);
        expectDefaultLog(tool.cfg.hotspot.cpu.log);
        // Each of the three sections leaves its own message, so all three are expected in a single
        // run.
        EXPECT_TRUE(messages.has("parse log mistack.\n"));
        EXPECT_TRUE(messages.has("parse kxTrace mistack.\n"));
        EXPECT_TRUE(messages.has("parse hotspot cpuHotSpot fail"));
    }
}

TEST(ToolsCfgDecode, NegativeSizesAreSignExtended)
{
    // fileSize -1 and rotate -2 are stored in 64-bit unsigned fields: -1 sign-extends to all ones
    // (UINT64_MAX, 2^64-1) and -2 to UINT64_MAX - 1.
    ToolsCfgTool tool(R"({"kxProfile":{"log":{"logDir":"/d","fileSize":-1,"rotate":-2,"save":false}}})");
    EXPECT_EQ(tool.cfg.profile.log.fileSize, UINT64_MAX);
    EXPECT_EQ(tool.cfg.profile.log.rotate, UINT64_MAX - 1);
}

// Values of a type jsoncpp cannot convert count as absent; elements of the wrong type are
// skipped. None of it may throw out of the library.
TEST(ToolsCfgDecode, MalformedValuesAreAbsentNotFatal)
{
    // check gets the decoded cfg and asserts only what that case is about.
    struct Case {
        const char* name;
        const char* json;
        std::function<void(const ToolsCfg&)> check;
    };
    const Case cases[] = {
        {"string size", R"({"kxTrace":{"log":{"logDir":"/t","fileSize":"big","rotate":2,"save":true}}})",
            [](const ToolsCfg& c) { expectDefaultLog(c.trace.log); }},
        {"object dir", R"({"kxTrace":{"log":{"logDir":{},"fileSize":1,"rotate":2,"save":true}}})",
            [](const ToolsCfg& c) { expectDefaultLog(c.trace.log); }},
        {"string save", R"({"hangDump":{"log":{"logDir":"/t","fileSize":1,"rotate":2,"save":"yes"}}})",
            [](const ToolsCfg& c) { expectDefaultLog(c.hang.log); }},
        {"size out of range", R"({"diagnose":{"log":{"logDir":"/t","fileSize":1e30,"rotate":2,"save":true}}})",
            [](const ToolsCfg& c) { expectDefaultLog(c.diag.log); }},
        {"log is an array", R"({"kxTrace":{"log":[1,2]}})", [](const ToolsCfg& c) { expectDefaultLog(c.trace.log); }},
        {"section is an array", R"({"kxTrace":[1],"trapDump":[{"mode":1}]})",
            [](const ToolsCfg& c) {
                expectDefaultLog(c.trace.log);
                EXPECT_EQ(c.trap.mode, 0);
            }},
        {"trap values", R"({"trapDump":{"mode":"fast","cache":[1],"whitelistKernels":
              [5,"k",{"kernelName":{"a":1},"index":"x"},{"kernelName":"ok","index":3}]}})",
            [](const ToolsCfg& c) {
                // Mode "fast" and cache [1] cannot be converted, so both keep their defaults (0
                // and 65536).
                EXPECT_EQ(c.trap.mode, 0);
                EXPECT_EQ(c.trap.cacheSize, 65536);
                using Pairs = std::vector<std::pair<std::string, int>>;
                // 5 and "k" are skipped as non-objects. The object with a non-string name and a
                // non-integer index still lists one pair with both fields defaulted. Only the last
                // element keeps real values.
                EXPECT_EQ(c.trap.whitelistKernels, (Pairs{{"", 0}, {"ok", 3}}));
            }},
        {"whitelist is an object", R"({"trapDump":{"whitelistKernels":{"kernelName":"k"}}})",
            [](const ToolsCfg& c) { EXPECT_TRUE(c.trap.whitelistKernels.empty()); }},
        {"kernel image values", R"({"kernelImageDump":{"enable":"yes","whitelistKernels":
              [1,{"kernelName":[]},{"kernelName":"k"}]}})",
            [](const ToolsCfg& c) {
                EXPECT_FALSE(c.kernelImageDump.enable);
                EXPECT_EQ(c.kernelImageDump.whitelistKernels, std::vector<std::string>{"k"});
            }},
        {"umd values", R"({"kxHotspot":{"umdHotSpot":{"enable":{},"period":"3"}}})",
            [](const ToolsCfg& c) {
                EXPECT_FALSE(c.hotspot.umd.enable);
                EXPECT_EQ(c.hotspot.umd.period, 0);
            }},
        {"hotspot is a number", R"({"kxHotspot":7})",
            [](const ToolsCfg& c) { EXPECT_EQ(c.hotspot.gpu.eventPeriod, 1000); }},
        {"gpu values", R"({"kxHotspot":{"gpuHotspot":{"enable":[],"eventPeriod":1e12,"period":"x","metrics":
              [3,{"name":{},"filters":["a"]},{"name":"m","filters":["a",{},7],"cdf":"on","autoFilterByName":"n"}]}}})",
            [](const ToolsCfg& c) {
                const GpuHotspot& gpu = c.hotspot.gpu;
                EXPECT_FALSE(gpu.enable);
                EXPECT_EQ(gpu.eventPeriod, 1000);
                EXPECT_EQ(gpu.period, 5);
                ASSERT_EQ(gpu.metrics.size(), 1u);
                // The number 7 is converted to the string "7" while the object {} is dropped. The
                // element whose name is an object adds no metric, which is why the size is 1.
                EXPECT_EQ(gpu.metrics.at("m").filters, (std::vector<std::string>{"a", "7"}));
                EXPECT_FALSE(gpu.metrics.at("m").autoFilterByName);
            }},
        {"metrics is an object", R"({"kxHotspot":{"gpuHotspot":{"metrics":{"name":"m","cdf":{"bins":3}}}}})",
            [](const ToolsCfg& c) { EXPECT_TRUE(c.hotspot.gpu.metrics.empty()); }},
        {"cycle trace values", R"({"cycleTrace":{"kernels":[1,{"kernelName":"k","repeat":"x"},{"kernelName":{}}]}})",
            [](const ToolsCfg& c) { EXPECT_EQ(c.cycleTrace.kernels, (std::map<std::string, int>{{"k", -1}})); }},
        {"cycle trace kernels is an object", R"({"cycleTrace":{"kernels":{"kernelName":"k"}}})",
            [](const ToolsCfg& c) { EXPECT_TRUE(c.cycleTrace.kernels.empty()); }},
        {"device image values", R"({"deviceImageMalloc":{"kernels":[null,"k",{"kernelName":[1]},{"kernelName":"d"}]}})",
            [](const ToolsCfg& c) { EXPECT_EQ(c.deviceImageMallocKernels, std::unordered_set<std::string>{"d"}); }},
        {"root is an array", R"([{"kxTrace":{"log":{"logDir":"/t","fileSize":1,"rotate":2,"save":true}}}])",
            [](const ToolsCfg& c) { expectDefaultLog(c.trace.log); }},
        {"root is a string", R"("tools")", [](const ToolsCfg& c) { EXPECT_EQ(c.trap.cacheSize, 65536); }},
        {"nesting beyond the parser's limit", nullptr, [](const ToolsCfg& c) { expectDefaultLog(c.trace.log); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null json marks the nesting case: 5000 opening and 5000 closing brackets are generated
        // here instead of being spelled out as a literal.
        const std::string json = c.json != nullptr ? c.json : std::string(5000, '[') + std::string(5000, ']');
        std::unique_ptr<ToolsCfgTool> tool;
        // Construction happens inside the macro so that any exception fails the test. The
        // unique_ptr lets the object outlive the macro for the check.
        ASSERT_NO_THROW(tool = std::make_unique<ToolsCfgTool>(json));
        c.check(tool->cfg);
    }
}

// The crash snapshot is typed as strictly as a rule: anything malformed leaves
// it off rather than half configured.
TEST(ToolsCfgDecode, CrashSnapshotIsOnOnlyWhenWellFormedAndEnabled)
{
    struct Case {
        const char* section;
        bool enable;
        bool log;
        bool hotSpot;
    };
    // Fields are enable, data.log, data.hotSpot. A wrong type anywhere, even a number for
    // kxHotSpot, turns enable off as well; a null or missing data leaves only the data flags off.
    const Case cases[] = {
        { nullptr, false, false, false },
        { R"({"enable": true, "data": {"kxLog": true, "kxHotSpot": true, "trap": false}})", true, true, true },
        { R"({"enable": false, "data": {"kxLog": true}})", false, true, false },
        { R"({"enable": true})", true, false, false },
        { R"({"enable": true, "data": null})", true, false, false },
        { R"({"data": {"kxLog": true}})", false, true, false },
        { R"({"enable": "yes", "data": {"kxLog": true}})", false, false, false },
        { R"({"enable": true, "data": {"kxLog": true, "kxHotSpot": 1}})", false, false, false },
        { R"({"enable": true, "data": [true]})", false, false, false },
        { R"([{"enable": true}])", false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section != nullptr ? c.section : "absent");
        // Wraps each case as {"crashSnapshot": <section>}; the absent case decodes "{}".
        ToolsCfgTool tool(c.section != nullptr ? std::string(R"({"crashSnapshot": )") + c.section + "}" : "{}");
        const CrashSnapshotCfg& crash = tool.cfg.crashSnapshot;
        EXPECT_EQ(crash.enable, c.enable);
        EXPECT_EQ(crash.data.log, c.log);
        EXPECT_EQ(crash.data.hotSpot, c.hotSpot);
        // No case turns on trap, profiler or tracer, not even the one that gives trap explicitly
        // as false.
        EXPECT_FALSE(crash.data.trap || crash.data.profiler || crash.data.tracer);
    }
}

// Every trap whitelist element that is an object or null lists one pair; a
// missing name is "" and a missing index 0.
TEST(ToolsCfgDecode, TrapWhitelistElementsWithoutKeysGetEmptyNameAndIndexZero)
{
    using Pairs = std::vector<std::pair<std::string, int>>;
    struct Case {
        const char* element;
        Pairs listed;
    };
    const Case cases[] = {
        {"null", {{"", 0}}},
        {"{}", {{"", 0}}},
        {R"({"kernelName":"k"})", {{"k", 0}}},
        {R"({"index":2})", {{"", 2}}},
        {R"({"kernelName":"k","index":2})", {{"k", 2}}},
        {"5", {}},
        {R"("k")", {}},
        {"[]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // Each case is the sole element of trapDump's whitelistKernels array.
        ToolsCfgTool tool(std::string(R"({"trapDump":{"whitelistKernels":[)") + c.element + "]}}");
        EXPECT_EQ(tool.cfg.trap.whitelistKernels, c.listed);
    }
}

// The default constructor is public: a host can read tools.json into its own
// object, found where the singleton finds it.
TEST(ToolsCfgTool, DefaultConstructorReadsToolsJson)
{
    // Checked at compile time, so a non-public default constructor fails the build rather than the
    // run.
    static_assert(std::is_default_constructible_v<ToolsCfgTool>);
    kxtest::TempDir etc;
    kxtest::TempDir kora;
    // Both candidate files exist throughout, so the differing modes (1 and 2) show which one a
    // case read.
    ASSERT_EQ(mkdir(kora.file("etc").c_str(), 0755), 0);
    kxtest::writeFile(etc.file("tools.json"), R"({"trapDump":{"mode":1}})");
    kxtest::writeFile(kora.file("etc/tools.json"), R"({"trapDump":{"mode":2}})");
    struct Case {
        const char* name;
        std::string etc;
        std::string kora;
        int mode;
    };
    const Case cases[] = {
        {"KORA_ETC_PATH", etc.path(), kora.path(), 1},
        {"KORA_PATH/etc", "", kora.path(), 2},
        {"neither", "", "", 0},
    };
    // The paths start out as null and are set per case. Going by the case names, the first case
    // gives both locations and expects mode 1, so the KORA_ETC_PATH file wins when both are given.
    const kxtest::ConfigPaths paths(nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paths.set(c.etc.c_str(), c.kora.c_str());
        ToolsCfgTool tool;
        // With neither path, no file is read and mode keeps its default 0; cacheSize stays 65536
        // in all three cases.
        EXPECT_EQ(tool.cfg.trap.mode, c.mode);
        EXPECT_EQ(tool.cfg.trap.cacheSize, 65536);
    }
}

TEST(ToolsCfgDecode, InvalidTextIsReported)
{
    // Built with spdlog::level::info instead of the default level the other tests use.
    kxtest::QvsMessages messages(spdlog::level::info);
    ToolsCfgTool tool("{\"kxTrace\": ");
    EXPECT_TRUE(messages.has("read json str erro:"));
    // Text that fails to parse still leaves a fully defaulted configuration behind.
    EXPECT_EQ(tool.cfg.trap.cacheSize, 65536);
}

TEST(ToolsCfgFiles, NamesMembersAndSuffixTypes)
{
    struct Row {
        SNAPPER_FILE_TYPE type;
        const char* name;
        bool json;
    };
    // Rows are in enum order, so each row's type equals its position; the members array below
    // depends on the same order.
    const Row rows[] = {
        {CPU_HOTSPOT, "CpuHotSpot.log", false},
        {UMD_HOTSPOT, "UmdHotSpot.log", true},
        {MEM_TRACING, "memTracing.log", false},
        {TRACE, "trace.log", false},
        {PROFILE, "profile.log", false},
        {TRAP_INFO, "trapInfo.log", true},
        {GPU_HOTSPOT, "gpuHotspot.log", false},
        {HANG_DUMP, "hangDump.log", true},
        {KERNEL_IMAGE_INFO, "kernelImageInfo.log", true},
        {DIAGNOSE, "diagnose.log", false},
        {RINGBUFFER_TRACE, "ringbufferTrace.log", false},
    };
    ToolsCfg cfg;
    // Indexed by file type, giving each type the section that owns its log.
    const BaseLogCfg* members[] = {&cfg.hotspot.cpu, &cfg.hotspot.umd, &cfg.hotspot.mem, &cfg.trace, &cfg.profile,
        &cfg.trap, &cfg.hotspot.gpu, &cfg.hang, &cfg.kernelImageDump, &cfg.diag, &cfg.hotspot.ringbuffer};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ToolsCfg::getSnapperFileName(row.type), row.name);
        EXPECT_EQ(ToolsCfg::getSnapperFileSuffixType(row.type), row.json);
        // getLogCfg returns the address of the section's own log field, so comparing pointers
        // checks it is not a copy.
        EXPECT_EQ(cfg.getLogCfg(row.type), &members[row.type]->log);
        // Each section also records its own file type.
        EXPECT_EQ(members[row.type]->type, row.type);
    }
}

TEST(ToolsCfgFiles, UnknownTypeGetsNothing)
{
    kxtest::QvsMessages messages;
    ToolsCfg cfg;
    // 11 is one past RINGBUFFER_TRACE, the last row of the table above.
    const auto unknown = static_cast<SNAPPER_FILE_TYPE>(11);
    EXPECT_EQ(ToolsCfg::getSnapperFileName(unknown), "");
    // An unknown type gets the shared sentinel from nullLogCfg(), compared by address.
    EXPECT_EQ(cfg.getLogCfg(unknown), ToolsCfg::nullLogCfg());
    // The sentinel must not be usable, so callers that test isUsable() write nothing for an
    // unknown type.
    EXPECT_FALSE(cfg.getLogCfg(unknown)->isUsable());
    EXPECT_FALSE(ToolsCfg::getSnapperFileSuffixType(unknown));
    EXPECT_TRUE(messages.has("erro SNAPPER_FILE_TYPE\n"));
}

TEST(LogCfg, UsableNeedsDirectorySizeAndRotation)
{
    // Fields are directory, size, rotation, save. save does not affect usability; clearing any of
    // the other three makes the log unusable.
    EXPECT_TRUE((LogCfg{"/d", 1, 1, false}).isUsable());
    EXPECT_FALSE((LogCfg{"", 1, 1, true}).isUsable());
    EXPECT_FALSE((LogCfg{"/d", 0, 1, true}).isUsable());
    EXPECT_FALSE((LogCfg{"/d", 1, 0, true}).isUsable());
}

TEST(LogCfg, RealDirExpandsTheFirstHomeAndEndsWithSlash)
{
    struct Case {
        const char* home;
        const char* dir;
        const char* expected;
    };
    // Only the first $HOME is replaced, and the result is not normalised. With HOME "/h",
    // "/a/$HOME/b/$HOME" becomes "/a//h/b/$HOME/". An empty directory becomes "/", and a relative
    // one stays relative.
    const Case cases[] = {
        {"/home/u", "$HOME/logs", "/home/u/logs/"},
        {"/h", "/a/$HOME/b/$HOME", "/a//h/b/$HOME/"},
        {"/h", "/tmp/x/", "/tmp/x/"},
        {"/h", "", "/"},
        {"/h", "rel/dir", "rel/dir/"},
    };
    // HOME starts out null here and each case sets it before calling getRealDir.
    const kxtest::ScopedEnv home("HOME", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        home.set(c.home);
        EXPECT_EQ(LogCfg::getRealDir(c.dir), c.expected);
    }
}

// An empty HOME is no home: the tool files go where the log files go, not
// under the root directory.
TEST(LogCfg, RealDirWithoutHomeOrWithAnEmptyOneUsesThePasswordDatabase)
{
    // The password entry for the real user id; its pw_dir is the expected fallback home.
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const kxtest::ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(LogCfg::getRealDir("$HOME/x"), std::string(user->pw_dir) + "/x/");
    // Set to an empty string, HOME must give the same result as an unset one.
    home.set("");
    EXPECT_EQ(LogCfg::getRealDir("$HOME/logs"), std::string(user->pw_dir) + "/logs/");
}

TEST(ToolsCfgShow, FullConfigurationText)
{
    ToolsCfgTool tool(dataFile("tools_full.json"));
    // stdoutOf collects what show() prints while the lambda runs.
    const std::string text = kxtest::stdoutOf([&] { tool.cfg.show(); });
    // Compared byte for byte with a fixture, so any change to show()'s format needs that fixture
    // updated too.
    EXPECT_EQ(text, dataFile("tools_full_show.txt"));
}

TEST(ToolsCfgShow, DefaultsShowNoListHeaders)
{
    ToolsCfg cfg;
    const std::string text = kxtest::stdoutOf([&] { cfg.show(); });
    // With empty lists the list headers are left out entirely. The kernels count line and the
    // cache size line are still printed.
    EXPECT_EQ(text.find("kernel info:"), std::string::npos);
    EXPECT_EQ(text.find("whitelistKernels:"), std::string::npos);
    EXPECT_EQ(text.find("metrics info:"), std::string::npos);
    EXPECT_NE(text.find("\tkernels size 0:\n"), std::string::npos);
    EXPECT_NE(text.find("\tcache size:\t65536\n"), std::string::npos);
}

TEST(ToolsCfgShow, HangAndDiagTitles)
{
    ToolsCfg cfg;
    cfg.diag.log = LogCfg{"/d", 1, 2, true};
    // The prefix "P" is printed before the title and again after the tab on each indented line.
    // The diag section prints its own title line before the log block.
    EXPECT_EQ(kxtest::stdoutOf([&] { cfg.diag.show("P"); }),
        "Pdiag:\t\nPlog config:\t\n\tPsave:\t1\n\tPdir:\t/d\n\tPfileSize(KB):\t1\n\tProtate:\t2\n");
    // The hang section starts straight with the log title, with no section title of its own.
    EXPECT_EQ(kxtest::stdoutOf([&] { cfg.hang.show("P"); }).substr(0, 6), "Plog:\t");
}

} // namespace
