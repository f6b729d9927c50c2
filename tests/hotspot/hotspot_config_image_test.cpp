/*
 * Checks how HotspotConfigImage turns configuration into per-metric settings. parseConfig reads a
 * comma-separated list of numbers and ranges into a selection, clipping it to metrics 1 to 10 and
 * rejecting malformed tokens. createConfigImage builds an image either from such text, which
 * enables the listed metrics without filters, or from a map keyed by metric name. From the map,
 * only the two duration metrics can be enabled, and each filter ending in '*' becomes a prefix
 * filter that hasPrefixFilter matches against. Parse failures are checked through the log ring
 * buffer.
 */
#include <kxdiag/hotspot.h>
#include <kxdiag/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using kxhotspot::HotspotConfigImage;
using kxhotspot::HotspotRAWMetric;

// Returns the indices of all metrics the image enables, in ascending order.
std::vector<int> enabledMetrics(const HotspotConfigImage& image)
{
    std::vector<int> metrics;
    for (int metric = 0; metric < kxhotspot::HOTSPOT_METRIC_COUNT; ++metric) {
        if (image.enabled[metric] != 0) {
            metrics.push_back(metric);
        }
    }
    return metrics;
}

bool ringBufferHolds(const std::string& text)
{
    // Reads the ring buffer's lines. Each test that uses this helper first calls startRingBuffer.
    const auto lines = kxlog::api::getRingBufferContext(0);
    return std::any_of(lines.begin(), lines.end(),
        [&text](const std::string& line) { return line.find(text) != std::string::npos; });
}

// One parse case: a name used for the test name, the input text, the expected result, and the
// selection expected when parsing succeeds.
struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
    std::set<int> selected;
};

// Makes gtest print the case name in failure messages instead of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const ParseCase& c)
{
    return out << c.name;
}

class ParseConfigTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseConfigTest, SelectsTheListedMetrics)
{
    const auto& c = GetParam();
    // Seeded with API_RETURN so a failed parse can be seen leaving it in place and a successful
    // one replacing it; for example, "1-3,9" yields {1,2,3,9} with 8 gone.
    std::set<HotspotRAWMetric> selected{ kxhotspot::HOTSPOT_API_RETURN };
    const bool ok = HotspotConfigImage::parseConfig(c.text, selected);
    ASSERT_EQ(ok, c.ok) << '"' << c.text << '"';
    // A failed parse leaves the caller's selection alone.
    const std::set<int> expected = c.ok ? c.selected : std::set<int>{ kxhotspot::HOTSPOT_API_RETURN };
    EXPECT_EQ(std::set<int>(selected.begin(), selected.end()), expected) << '"' << c.text << '"';
}

// Bounds are clipped: "0-12" selects 1 to 10, and 0 and 11 are dropped. "7x" parses up to the
// garbage. "2147483647" is accepted but selects nothing, while one more overflows and fails. An
// empty token between commas fails, but a final comma and empty text do not.
INSTANTIATE_TEST_SUITE_P(Texts, ParseConfigTest,
    testing::Values(ParseCase{ "RangeAndNumber", "1-3,9", true, { 1, 2, 3, 9 } },
        ParseCase{ "RangeBeyondBothEnds", "0-12", true, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        ParseCase{ "HugeRange", "0-2147483647", true, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        ParseCase{ "DescendingRange", "5-2", false, {} }, ParseCase{ "EmptyToken", "1,,2", false, {} },
        ParseCase{ "TrailingGarbage", "7x", true, { 7 } }, ParseCase{ "EmptyRangeStart", "-3", false, {} },
        ParseCase{ "EmptyRangeEnd", "3-", false, {} }, ParseCase{ "Empty", "", true, {} },
        ParseCase{ "FinalComma", "4,", true, { 4 } }, ParseCase{ "OnlyComma", ",", false, {} },
        ParseCase{ "Blanks", " 4- 6, 8", true, { 4, 5, 6, 8 } }, ParseCase{ "SingleRange", "3-3", true, { 3 } },
        ParseCase{ "OutOfRangeNumbers", "0,11,10", true, { 10 } },
        ParseCase{ "NegativeRangeEnd", "2--3", false, {} }, ParseCase{ "NotANumber", "x", false, {} },
        ParseCase{ "SignOnly", "+", false, {} }, ParseCase{ "TooLarge", "2147483648", false, {} },
        ParseCase{ "LargestInt", "2147483647", true, {} },
        ParseCase{ "PlusSigns", " +3,1-+2", true, { 1, 2, 3 } },
        ParseCase{ "SignedRangeEnd", "0-+-0", false, {} }, ParseCase{ "BlankAfterSign", "+ 3", false, {} },
        ParseCase{ "RangeEndTooLarge", "1-2147483648", false, {} },
        ParseCase{ "FarTooLarge", "99999999999999999999", false, {} }),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HotspotConfigImageTest, TextImageEnablesSelectionWithoutFilters)
{
    // The explicit std::string picks the text overload rather than the map one.
    const auto image = HotspotConfigImage::createConfigImage(std::string("1-3,9"));
    ASSERT_TRUE(image);
    EXPECT_EQ(enabledMetrics(*image), (std::vector<int>{ 1, 2, 3, 9 }));
    for (int metric = 0; metric < kxhotspot::HOTSPOT_METRIC_COUNT; ++metric) {
        // A text image leaves the bin count at 0, whereas a map image defaults it to 10.
        EXPECT_EQ(image->cdfBins[metric], 0);
        EXPECT_FALSE(image->hasFilter[metric]);
        EXPECT_FALSE(image->autoFilterByName[metric]);
        EXPECT_TRUE(image->filters[metric].empty());
    }
}

TEST(HotspotConfigImageTest, EmptyTextSelectsNothingWithoutError)
{
    kxlog::api::startRingBuffer();
    const auto image = HotspotConfigImage::createConfigImage(std::string());
    ASSERT_TRUE(image);
    EXPECT_TRUE(enabledMetrics(*image).empty());
    // Empty text is a valid empty selection, not a failure, so no error is logged.
    EXPECT_FALSE(ringBufferHolds("failed to create hotspot config image"));
}

TEST(HotspotConfigImageTest, UnparsableTextGivesNoImageAndLogsError)
{
    kxlog::api::startRingBuffer();
    EXPECT_FALSE(HotspotConfigImage::createConfigImage(std::string("1,,2")));
    EXPECT_TRUE(ringBufferHolds(": [ERROR] failed to create hotspot config image from config `1,,2`"));
}

TEST(HotspotConfigImageTest, MapImageSelectsOnlyDurationMetrics)
{
    // Each entry holds a filter list, two flags and a CDF bin count. The api_start and
    // command_create entries must be ignored.
    const HotspotConfigImage::MetricConfigMap metrics{
        { "kernel_time", { { "fooKernel", "bar*", "", "*", "baz**" }, true, true, 25 } },
        { "nvtx_range_time", { {}, false, false, 7 } },
        { "api_start", { { "x" }, true, true, 3 } },
        { "command_create", { {}, false, true, 4 } },
    };
    const auto image = HotspotConfigImage::createConfigImage(metrics);
    ASSERT_TRUE(image);
    EXPECT_EQ(enabledMetrics(*image), (std::vector<int>{ 9, 10 }));

    const int kernel = kxhotspot::HOTSPOT_KERNEL_TIME;
    // Filters without '*' stay exact. One trailing '*' is stripped for a prefix, so "*" becomes an
    // empty prefix and "baz**" becomes "baz*". The filters list holds the exact filters first,
    // then the prefix ones as written.
    EXPECT_EQ(image->exactFilters[kernel], (std::vector<std::string>{ "fooKernel", "" }));
    EXPECT_EQ(image->prefixFilters[kernel], (std::vector<std::string>{ "bar", "", "baz*" }));
    EXPECT_EQ(image->filters[kernel], (std::vector<std::string>{ "fooKernel", "", "bar*", "*", "baz**" }));
    EXPECT_TRUE(image->hasFilter[kernel]);
    EXPECT_TRUE(image->autoFilterByName[kernel]);
    EXPECT_TRUE(image->cdfEnable[kernel]);
    EXPECT_EQ(image->cdfBins[kernel], 25);

    const int range = kxhotspot::HOTSPOT_NVTX_RANGE_TIME;
    EXPECT_FALSE(image->hasFilter[range]);
    EXPECT_TRUE(image->filters[range].empty());
    EXPECT_EQ(image->cdfBins[range], 7);

    // Every metric below kernel time keeps the defaults of 10 bins, no CDF and no filters, even
    // api_start, which had an entry.
    for (int metric = 0; metric < kernel; ++metric) {
        EXPECT_EQ(image->cdfBins[metric], 10) << metric;
        EXPECT_FALSE(image->cdfEnable[metric]) << metric;
        EXPECT_FALSE(image->hasFilter[metric]) << metric;
        EXPECT_TRUE(image->exactFilters[metric].empty()) << metric;
    }
}

// The public name table spells each metric as the map form is keyed; only the
// two duration metrics can be selected by name.
TEST(HotspotConfigImageTest, NameTableKeysTheMapForm)
{
    struct Case {
        HotspotRAWMetric metric;
        const char* name;
        bool selectable;
    };
    const Case cases[] = {
        { kxhotspot::HOTSPOT_INVALID, "invalid", false },
        { kxhotspot::HOTSPOT_COMMAND_CREATE, "command_create", false },
        { kxhotspot::HOTSPOT_COMMAND_ENQUEUE, "command_enqueue", false },
        { kxhotspot::HOTSPOT_COMMAND_SUBMIT, "command_submit", false },
        { kxhotspot::HOTSPOT_COMMAND_COMPLETE, "command_complete", false },
        { kxhotspot::HOTSPOT_COMMAND_ERROR, "command_error", false },
        { kxhotspot::HOTSPOT_COMMAND_DESTROY, "command_destroy", false },
        { kxhotspot::HOTSPOT_API_START, "api_start", false },
        { kxhotspot::HOTSPOT_API_RETURN, "api_return", false },
        { kxhotspot::HOTSPOT_KERNEL_TIME, "kernel_time", true },
        { kxhotspot::HOTSPOT_NVTX_RANGE_TIME, "nvtx_range_time", true },
    };
    // Exactly one case per metric, 11 in all.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(kxhotspot::HOTSPOT_METRIC_COUNT));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(kxhotspot::HotspotRAWMetricNames[c.metric], c.name);
        HotspotConfigImage::MetricConfigMap metrics;
        // Each name is used alone as the only key of a map.
        metrics[kxhotspot::HotspotRAWMetricNames[c.metric]] = { {}, false, false, 3 };
        const auto image = HotspotConfigImage::createConfigImage(metrics);
        ASSERT_TRUE(image);
        std::vector<int> selected;
        if (c.selectable) {
            selected.push_back(c.metric);
        }
        EXPECT_EQ(enabledMetrics(*image), selected);
    }
}

TEST(HotspotConfigImageTest, MapImageWithoutDurationMetricsSelectsNothing)
{
    const auto image = HotspotConfigImage::createConfigImage(
        HotspotConfigImage::MetricConfigMap{ { "api_start", { { "a*" }, true, true, 5 } } });
    ASSERT_TRUE(image);
    EXPECT_TRUE(enabledMetrics(*image).empty());
    // Kernel time was not in the map, yet its bin count still takes the map default.
    EXPECT_EQ(image->cdfBins[kxhotspot::HOTSPOT_KERNEL_TIME], 10);
}

TEST(HotspotConfigImageTest, PrefixFiltersMatchNameBeginnings)
{
    const auto image = HotspotConfigImage::createConfigImage(HotspotConfigImage::MetricConfigMap{
        { "kernel_time", { { "fooKernel", "bar*", "*" }, false, false, 10 } },
        { "nvtx_range_time", { { "*" }, false, false, 10 } },
    });
    ASSERT_TRUE(image);
    const auto kernel = kxhotspot::HOTSPOT_KERNEL_TIME;
    EXPECT_TRUE(image->hasPrefixFilter(kernel, "barReduce"));
    EXPECT_TRUE(image->hasPrefixFilter(kernel, "bar"));
    EXPECT_FALSE(image->hasPrefixFilter(kernel, "ba"));
    EXPECT_FALSE(image->hasPrefixFilter(kernel, "xbar"));
    EXPECT_FALSE(image->hasPrefixFilter(kernel, "fooKernel")); // an exact filter, not a prefix
    // "*" leaves an empty prefix, which matches nothing.
    EXPECT_FALSE(image->hasPrefixFilter(kxhotspot::HOTSPOT_NVTX_RANGE_TIME, "anything"));
    EXPECT_FALSE(image->hasPrefixFilter(kxhotspot::HOTSPOT_API_START, "barReduce"));
    // 11 is one past the last metric, and a metric outside the table matches no prefix.
    EXPECT_FALSE(image->hasPrefixFilter(static_cast<HotspotRAWMetric>(11), "barReduce"));
}

} // namespace
