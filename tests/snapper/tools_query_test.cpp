/*
 * Checks the snapper queries for tool settings against a tools.json written into a private
 * configuration directory. The first test uses a full file from the test data, and the second uses
 * an empty object, which yields the defaults. Output arguments start with stale values, so each
 * check shows whether a query replaces, empties or merges what the caller passed in. The fixture
 * also unsets KORA_PATH for each test, which leaves the ConfigDir's directory, named by
 * KORA_ETC_PATH, as the configured place.
 */
#include <kxdiag/snapper.h>

#include "config_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace kxsnapper;

// Each test runs in its own process, so each loads its own tools.json on the first query.
class ToolsQuery : public testing::Test {
protected:
    // Replaces tools.json in the fixture's directory; since loading happens on the first query,
    // call this before any query in the test.
    void load(const std::string& json) { etc.write("tools.json", json); }

    kxtest::ConfigDir etc;
    // KORA_PATH stays unset while the fixture lives and is restored when it is destroyed.
    kxtest::ScopedEnv noKoraPath{ "KORA_PATH", nullptr };
};

TEST_F(ToolsQuery, CopiesTheConfiguredValues)
{
    load(kxtest::readFile(std::string(KXDIAG_SNAPPER_DATA) + "/tools_full.json"));

    int mode = -1;
    int cache = -1;
    // The "stale" entry must be gone afterwards, so the list is replaced as a whole, not appended
    // to.
    std::vector<std::tuple<std::string, int>> trapKernels{{"stale", 9}};
    EXPECT_TRUE(getTrapDumpConfig(mode, cache, trapKernels));
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(cache, 4096);
    EXPECT_EQ(trapKernels, (std::vector<std::tuple<std::string, int>>{{"gemm", 1}, {"conv", 0}}));

    bool enable = false;
    std::vector<std::string> imageKernels{"stale"};
    EXPECT_TRUE(getKernelImageDumpConfig(enable, imageKernels));
    EXPECT_TRUE(enable);
    EXPECT_EQ(imageKernels, (std::vector<std::string>{"gemm", "softmax"}));

    EXPECT_TRUE(isUmdTracingEnabled());
    EXPECT_EQ(getTraceKernels(), (std::map<std::string, int>{{"gemm", 2}, {"conv", -1}, {"softmax", 5}}));
    EXPECT_EQ(getDeviceImageMallocKernels(), (std::unordered_set<std::string>{"gemm", "conv"}));

    using Metric = std::tuple<std::vector<std::string>, bool, bool, int>;
    // "x" is not in the file and "sm_busy" is, so afterwards "x" keeps its value, "sm_busy" is
    // overwritten whole and "dram_read" is added: the map is merged by key, not cleared.
    std::unordered_map<std::string, Metric> metrics{
        {"x", Metric{{"kept"}, true, true, 1}}, {"sm_busy", Metric{{"old"}, true, true, 99}}};
    bool gpuEnable = false;
    int eventPeriod = 0;
    int period = 0;
    EXPECT_TRUE(getGpuHotspotConfig(gpuEnable, eventPeriod, period, metrics));
    EXPECT_TRUE(gpuEnable);
    EXPECT_EQ(eventPeriod, 250);
    EXPECT_EQ(period, 9);
    ASSERT_EQ(metrics.size(), 3u);
    EXPECT_EQ(metrics.at("x"), (Metric{{"kept"}, true, true, 1}));
    EXPECT_EQ(metrics.at("sm_busy"), (Metric{{"gemm", "conv", "pool"}, false, false, 0}));
    EXPECT_EQ(metrics.at("dram_read"), (Metric{{}, false, true, 16}));
}

TEST_F(ToolsQuery, EmptyConfigurationEmptiesTheCallersLists)
{
    load("{}");
    int mode = -1;
    int cache = -1;
    // Even with no trap kernels configured, the stale entry is removed.
    std::vector<std::tuple<std::string, int>> trapKernels{{"stale", 9}};
    EXPECT_TRUE(getTrapDumpConfig(mode, cache, trapKernels));
    // With nothing configured, the mode falls back to 0 and the cache to 65536.
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(cache, 65536);
    EXPECT_TRUE(trapKernels.empty());

    bool enable = true;
    std::vector<std::string> imageKernels{"stale"};
    EXPECT_TRUE(getKernelImageDumpConfig(enable, imageKernels));
    EXPECT_FALSE(enable);
    EXPECT_TRUE(imageKernels.empty());
    EXPECT_FALSE(isUmdTracingEnabled());
    EXPECT_TRUE(getTraceKernels().empty());
    EXPECT_TRUE(getDeviceImageMallocKernels().empty());

    // The map starts empty here, so this test does not show what an empty file does to entries the
    // caller already had.
    std::unordered_map<std::string, std::tuple<std::vector<std::string>, bool, bool, int>> metrics;
    bool gpuEnable = true;
    int eventPeriod = 0;
    int period = 0;
    EXPECT_TRUE(getGpuHotspotConfig(gpuEnable, eventPeriod, period, metrics));
    EXPECT_FALSE(gpuEnable);
    // These are the defaults for the event period and the period.
    EXPECT_EQ(eventPeriod, 1000);
    EXPECT_EQ(period, 5);
    EXPECT_TRUE(metrics.empty());
}

} // namespace
