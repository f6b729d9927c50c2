/*
 * Builds a HotspotConfigImage, the set of enabled raw metrics with their name filters and CDF
 * settings, from one of two inputs. One is a comma-separated list of metric numbers and ranges;
 * the other is a map keyed by metric name, of which only kernel_time and nvtx_range_time are read.
 * HotspotRAWMetricNames holds the metric names by enumerator, and a config entry is matched
 * against them. hasPrefixFilter later tests a name against the prefixes a trailing "*" made.
 */
#include <kxdiag/hotspot.h>
#include <kxdiag/log.h>

#include "common/leading_integer.h"
#include "common/qvs_log.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace kxhotspot {

// Indexed by metric enumerator; entry 0 stands for no metric.
const char* const HotspotRAWMetricNames[HOTSPOT_METRIC_COUNT] = {
    "invalid",
    "command_create",
    "command_enqueue",
    "command_submit",
    "command_complete",
    "command_error",
    "command_destroy",
    "api_start",
    "api_return",
    "kernel_time",
    "nvtx_range_time",
};

namespace {

using kxcommon::leadingInteger;

// Metric 0 cannot be selected.
constexpr int32_t firstSelectable = HOTSPOT_COMMAND_CREATE;
constexpr int32_t lastSelectable = HOTSPOT_NVTX_RANGE_TIME;

// Numbers outside the selectable range select nothing, without failing; e.g. "0" or "99" succeed
// but add no metric.
void selectRange(int32_t first, int32_t last, std::set<HotspotRAWMetric>& selected)
{
    // Clamped first, so a range like 0-2000000000 costs ten steps, not two billion.
    for (int32_t metric = std::max(first, firstSelectable); metric <= std::min(last, lastSelectable); ++metric) {
        selected.insert(static_cast<HotspotRAWMetric>(metric));
    }
}

// Splits at the first '-'; e.g. "3-5" selects 3, 4 and 5, while "5-3" fails.
bool parseToken(const std::string& token, std::set<HotspotRAWMetric>& selected)
{
    const size_t dash = token.find('-');
    if (dash == std::string::npos) {
        int32_t metric = 0;
        if (!leadingInteger(token, metric)) {
            return false;
        }
        selectRange(metric, metric, selected);
        return true;
    }
    int32_t first = 0;
    int32_t last = 0;
    if (!leadingInteger(token.substr(0, dash), first) || !leadingInteger(token.substr(dash + 1), last)
        || last < first) {
        return false;
    }
    selectRange(first, last, selected);
    return true;
}

// A trailing '*' makes a prefix without the star; filters lists exact names first, then the
// prefixes with their star restored, so {"a*","b"} becomes {"b","a*"}. A lone "*" gives an empty
// prefix, which hasPrefixFilter never matches.
void loadFilters(HotspotConfigImage& image, HotspotRAWMetric metric, const std::vector<std::string>& configured)
{
    for (const auto& filter : configured) {
        if (!filter.empty() && filter.back() == '*') {
            image.prefixFilters[metric].push_back(filter.substr(0, filter.size() - 1));
        } else {
            image.exactFilters[metric].push_back(filter);
        }
    }
    image.filters[metric] = image.exactFilters[metric];
    for (const auto& prefix : image.prefixFilters[metric]) {
        image.filters[metric].push_back(prefix + "*");
    }
    image.hasFilter[metric] = !image.filters[metric].empty();
}

} // namespace

// All or nothing: selected changes only when every token parses. Empty text succeeds with no
// metrics.
bool HotspotConfigImage::parseConfig(const std::string& text, std::set<HotspotRAWMetric>& selected)
{
    std::set<HotspotRAWMetric> parsed;
    std::istringstream in(text);
    std::string token;
    while (std::getline(in, token, ',')) {
        if (!parseToken(token, parsed)) {
            return false;
        }
    }
    selected = std::move(parsed);
    return true;
}

std::unique_ptr<HotspotConfigImage> HotspotConfigImage::createConfigImage(const std::string& text)
{
    std::set<HotspotRAWMetric> selected;
    if (!parseConfig(text, selected)) {
        // Failure is logged with the text and gives null.
        kxcommon::qvsLog(kxlog::kxLevel_enum::ERROR,
            ": [ERROR] failed to create hotspot config image from config `%s`\n", text.c_str());
        return nullptr;
    }
    auto image = std::make_unique<HotspotConfigImage>();
    for (const auto metric : selected) {
        image->enabled[metric] = 1;
    }
    return image;
}

std::unique_ptr<HotspotConfigImage> HotspotConfigImage::createConfigImage(const MetricConfigMap& metrics)
{
    auto image = std::make_unique<HotspotConfigImage>();
    // Every metric gets 10 bins, and configured metrics then take their own value. Metrics not in
    // the map stay disabled.
    image->cdfBins.fill(10);
    for (const auto metric : { HOTSPOT_KERNEL_TIME, HOTSPOT_NVTX_RANGE_TIME }) {
        const auto entry = metrics.find(HotspotRAWMetricNames[metric]);
        if (entry == metrics.end()) {
            continue;
        }
        const auto& [configured, autoFilterByName, cdfEnable, cdfBins] = entry->second;
        loadFilters(*image, metric, configured);
        image->autoFilterByName[metric] = autoFilterByName;
        image->cdfEnable[metric] = cdfEnable;
        image->cdfBins[metric] = cdfBins;
        image->enabled[metric] = 1;
    }
    return image;
}

bool HotspotConfigImage::hasPrefixFilter(HotspotRAWMetric metric, const std::string& name) const
{
    const int index = metric;
    // An out-of-range metric has no prefixes.
    if (index < 0 || index >= HOTSPOT_METRIC_COUNT) {
        return false;
    }
    const auto& prefixes = prefixFilters[index];
    return std::any_of(prefixes.begin(), prefixes.end(), [&name](const std::string& prefix) {
        return !prefix.empty() && name.compare(0, prefix.size(), prefix) == 0;
    });
}

} // namespace kxhotspot
