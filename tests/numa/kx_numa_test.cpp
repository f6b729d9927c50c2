/*
 * Tests the NUMA table written at info level through the "QVS" logger. A fake `NumaSource`
 * supplies the node count, the CPU and memory binding and the `numa_maps` text, and
 * `impl::printNumaInfo` turns these plus a GPU-to-node map into rows. The fixture captures the
 * rows with an ostream sink added to "QVS". Each row is a 20-character label followed by one
 * 10-character cell per node. The table has a header, then one row per GPU, then CpuBind and
 * MemBind, then four library rows. The report also fills gaps in the caller's GPU map, which the
 * tests check afterwards.
 */
#include <kxdiag/numa.h>
#include <kxdiag/snapper.h>

#include "log/default_sinks.h"
#include "log/level_names.h"
#include "numa/numa_report.h"

#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <climits>
#include <numa.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kxnuma::impl::NumaSource;

// A machine as the test describes it.
class FakeNuma final : public NumaSource {
public:
    bool isAvailable = true;
    int nodes = 2;
    std::vector<bool> run{true, true};
    std::vector<bool> mem{true, true};
    bool mapsReadable = true;
    std::string maps;

    bool available() override { return isAvailable; }
    // Returns the highest node index, not the count: `nodes = 2` yields 1.
    int maxNode() override { return nodes - 1; }
    std::vector<bool> runNodes(int) override { return run; }
    std::vector<bool> memNodes(int) override { return mem; }
    // A null stream stands for unreadable `numa_maps`; the report then leaves every library cell
    // blank.
    std::unique_ptr<std::istream> openNumaMaps() override
    {
        if (!mapsReadable) {
            return nullptr;
        }
        return std::make_unique<std::istringstream>(maps);
    }
};

// Collects what the snapshot logger writes, one entry per log call.
class NumaReport : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(kxsnapper::utils::g_snapperlog, nullptr);
        // With the variable unset no env line is logged, so the row counts in most tests start at
        // the header.
        unsetenv("KORA_VISIBLE_DEVICES");
        // The report is skipped when "QVS" is above info, as the first test shows; info is
        // restored here before each test.
        kxlog::api::setLevel("QVS", "info");
        sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        sink->set_formatter(kxlog::impl::makeFormatter("%v"));
        ASSERT_TRUE(kxlog::impl::addSink(sink, "QVS"));
    }
    // The ostream sink writes into the member `out`, so it must leave "QVS" before the fixture and
    // its stream are destroyed.
    void TearDown() override { kxlog::impl::removeSink(sink, "QVS"); }

    // Each log call ends with the report's own line end and the sink's.
    std::vector<std::string> lines()
    {
        std::vector<std::string> result;
        std::string text = out.str();
        // "A\n\nB\n\n" splits into {"A", "B"}; the loop ends when `start` reaches the size, so no
        // empty trailing entry is added.
        const std::string end = "\n\n";
        for (size_t start = 0; start < text.size();) {
            size_t stop = text.find(end, start);
            if (stop == std::string::npos) {
                result.push_back(text.substr(start));
                break;
            }
            result.push_back(text.substr(start, stop - start));
            start = stop + end.size();
        }
        return result;
    }

    std::ostringstream out;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink;
};

std::string pad(const std::string& text, size_t width)
{
    // Pads with spaces but never cuts: `pad("Gpu0", 20)` is 4 characters plus 16 spaces, and a
    // longer text comes back unchanged.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// None of the three calls writes anything: one node, NUMA unavailable, or the logger at warning.
// The GPU map is not filled either.
TEST_F(NumaReport, OneNodeNoSupportOrQuietLoggerWriteNothing)
{
    FakeNuma oneNode;
    oneNode.nodes = 1;
    std::unordered_map<int, int> gpus{{0, 0}};
    kxnuma::impl::printNumaInfo(gpus, oneNode);

    FakeNuma unsupported;
    unsupported.isAvailable = false;
    kxnuma::impl::printNumaInfo(gpus, unsupported);

    kxlog::api::setLevel("QVS", "warning");
    FakeNuma twoNodes;
    kxnuma::impl::printNumaInfo(gpus, twoNodes);

    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(gpus.size(), 1u);
}

TEST_F(NumaReport, ThisMachine)
{
    std::unordered_map<int, int> gpus{{0, 0}};
    kxnuma::printNumaInfo(gpus);
    // On a real two-node machine the rows are the header, Gpu0, the two binding rows and the four
    // library rows.
    if (numa_available() < 0 || numa_max_node() < 1) {
        EXPECT_EQ(out.str(), "");
    } else {
        EXPECT_EQ(lines().size(), 1u + 1u + 2u + 4u);
    }
}

TEST_F(NumaReport, TwoNodesWithGpusAndLibraries)
{
    setenv("KORA_VISIBLE_DEVICES", "0,2", 1);
    FakeNuma machine;
    // CPU binding marks Node0 only and memory binding marks Node1 only.
    machine.run = {true, false};
    machine.mem = {false, true};
    // kxruntime has 2 pages on each node, giving 50% and 50%. kxcompiler's two mappings add up to
    // N0=2 and N1=1, so 2/3 shows as 67% and 1/3 as 33%. libother has no row, and the two
    // libraries with no mapping get blank cells.
    machine.maps =
        "7f0000000000 default file=/opt/kora/lib/libkxruntime.so.1 mapped=4 N0=2 N1=2 kernelpagesize_kB=4\n"
        "7f0000100000 default file=/opt/kora/lib/libkxcompiler.so mapped=3 N0=1 N1=1\n"
        "7f0000200000 default file=/opt/kora/lib/libkxcompiler.so anon=2 N0=1\n"
        "7f0000300000 default file=/usr/lib/libother.so N0=9\n";
    // GPU 1 is missing from the map: the report adds it with node 0, so the map grows to 3 and the
    // Gpu1 row marks Node0.
    std::unordered_map<int, int> gpus{{0, 0}, {2, 1}};
    kxnuma::impl::printNumaInfo(gpus, machine);

    const std::string blank(10, ' ');
    std::vector<std::string> expected{
        "env KORA_VISIBLE_DEVICES is: 0,2",
        std::string(20, ' ') + "Node0     Node1     ",
        pad("Gpu0", 20) + pad("X", 10) + blank,
        pad("Gpu1", 20) + pad("X", 10) + blank,
        pad("Gpu2", 20) + blank + pad("X", 10),
        pad("CpuBind", 20) + pad("X", 10) + blank,
        pad("MemBind", 20) + blank + pad("X", 10),
        pad("kxruntime", 20) + pad("50%", 10) + pad("50%", 10),
        pad("kxcompiler", 20) + pad("67%", 10) + pad("33%", 10),
        pad("qvc-runtime", 20) + blank + blank,
        pad("qvkw", 20) + blank + blank,
    };
    // The env line is logged without a line end of its own.
    std::string text = out.str();
    // The env line ends in a single newline, so it is cut off before `lines()` splits the rest on
    // double newlines.
    ASSERT_EQ(text.rfind(expected[0] + "\n", 0), 0u) << text;
    out.str(text.substr(expected[0].size() + 1));
    expected.erase(expected.begin());
    EXPECT_EQ(lines(), expected);
    ASSERT_EQ(gpus.size(), 3u);
    EXPECT_EQ(gpus.at(1), 0);
}

TEST_F(NumaReport, UnreadableMapsLeaveLibraryCellsEmpty)
{
    FakeNuma machine;
    machine.mapsReadable = false;
    std::unordered_map<int, int> gpus;
    kxnuma::impl::printNumaInfo(gpus, machine);
    std::vector<std::string> got = lines();
    // With no GPUs there are 7 rows. An empty library row is its label padded to 40: 20 for the
    // label plus two blank 10-wide cells.
    ASSERT_EQ(got.size(), 1u + 2u + 4u);
    EXPECT_EQ(got[3], pad("kxruntime", 40));
    EXPECT_EQ(got[6], pad("qvkw", 40));
}

TEST_F(NumaReport, MalformedPageWordsAreSkipped)
{
    FakeNuma machine;
    // N=4, Nx=3, N0=abc, N1=2x and N99999999999=1 are not counted. N0 ends at 1 page and N1 at 3,
    // so 1/9 shows as 11% and 3/9 as 33%.
    machine.maps = "7f00 default file=/lib/libqvkw.so N=4 Nx=3 N0=abc N1=2x N99999999999=1 N-1=5 N1=3 N0=1\n";
    std::unordered_map<int, int> gpus;
    kxnuma::impl::printNumaInfo(gpus, machine);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 7u);
    // 9 pages counted in all (5 on node -1, which is not shown).
    EXPECT_EQ(got.back(), pad("qvkw", 20) + pad("11%", 10) + pad("33%", 10));
}

TEST_F(NumaReport, NegativeAndSparseGpuIndicesEnd)
{
    FakeNuma machine;
    // Negative indices get no row, and the gaps 0 to 2 below GPU 3 are filled. That gives rows
    // Gpu0 to Gpu3 and a map that grows from 3 to 6 entries.
    std::unordered_map<int, int> gpus{{-1, 1}, {-7, 0}, {3, 1}};
    kxnuma::impl::printNumaInfo(gpus, machine);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u + 4u + 2u + 4u);
    EXPECT_EQ(got[4], pad("Gpu3", 20) + std::string(10, ' ') + pad("X", 10));
    EXPECT_EQ(gpus.size(), 6u);

    // A map holding only negative indices gets no GPU rows, and nothing is added to it.
    std::unordered_map<int, int> onlyNegative{{-2, 1}};
    out.str("");
    kxnuma::impl::printNumaInfo(onlyNegative, machine);
    EXPECT_EQ(lines().size(), 1u + 2u + 4u);
    EXPECT_EQ(onlyNegative.size(), 1u);
}

// Gaps are filled (and added to the caller's map) up to GPU 4095 at most, but
// every GPU present in the map gets its line, in index order.
TEST_F(NumaReport, EveryGpuPresentGetsItsLine)
{
    const std::string blank(10, ' ');
    auto gpuLine = [&](int gpu, int node) {
        return pad("Gpu" + std::to_string(gpu), 20) + (node == 0 ? pad("X", 10) + blank : blank + pad("X", 10));
    };
    struct Case {
        const char* name;
        std::unordered_map<int, int> gpus;
        std::vector<int> lastLines; // the GPUs of the last GPU lines, in order
        size_t lineCount;
        size_t mapSize;
    };
    const Case cases[] = {
        { "gap below", { { 0, 0 }, { 2, 1 } }, { 0, 1, 2 }, 3, 3 },
        { "none", {}, {}, 0, 0 },
        { "negative", { { -1, 1 }, { 3, 1 } }, { 2, 3 }, 4, 5 },
        { "last fillable", { { 4095, 1 } }, { 4094, 4095 }, 4096, 4096 },
        { "just above", { { 4096, 1 }, { 4097, 1 } }, { 4095, 4096, 4097 }, 4098, 4098 },
        { "far above", { { 0, 0 }, { 9000, 1 }, { INT_MAX, 1 } }, { 4095, 9000, INT_MAX }, 4098, 4098 },
    };
    FakeNuma machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.str("");
        std::unordered_map<int, int> gpus = c.gpus;
        kxnuma::impl::printNumaInfo(gpus, machine);
        const std::vector<std::string> got = lines();
        ASSERT_EQ(got.size(), 1u + c.lineCount + 2u + 4u);
        // Row 0 is the header and GPU rows start at 1, so the last k GPU rows begin at 1 +
        // lineCount − k. For "gap below" that is 1 + 3 − 3 = 1.
        const size_t first = 1 + c.lineCount - c.lastLines.size();
        for (size_t i = 0; i < c.lastLines.size(); ++i) {
            const int gpu = c.lastLines[i];
            EXPECT_EQ(got[first + i], gpuLine(gpu, gpus.at(gpu)));
            // A filled-in gap gets node 0; a GPU that was already present keeps its node.
            EXPECT_EQ(gpus.at(gpu), c.gpus.count(gpu) ? c.gpus.at(gpu) : 0) << gpu;
        }
        EXPECT_EQ(gpus.size(), c.mapSize);
    }
}

TEST_F(NumaReport, ManyNodesWidenTheLines)
{
    FakeNuma machine;
    // 150 nodes make every row 20 + 150 × 10 = 1520 characters, with Node149's cell at offset
    // 1510. `got[4]` is the kxruntime row, where 5 of 5 pages give 100%.
    machine.nodes = 150;
    machine.run.assign(150, false);
    machine.run[149] = true;
    machine.mem.assign(150, true);
    machine.maps = "7f00 default file=/lib/libkxruntime.so N149=5\n";
    std::unordered_map<int, int> gpus{{0, 149}};
    kxnuma::impl::printNumaInfo(gpus, machine);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u + 1u + 2u + 4u);
    for (const std::string& line : got) {
        EXPECT_EQ(line.size(), 20u + 150u * 10u);
    }
    EXPECT_EQ(got[0].substr(20 + 149 * 10), "Node149   ");
    EXPECT_EQ(got[1].substr(20 + 149 * 10), pad("X", 10));
    EXPECT_EQ(got[2].substr(20 + 149 * 10), pad("X", 10));
    EXPECT_EQ(got[4].substr(20 + 149 * 10), pad("100%", 10));
}

} // namespace
