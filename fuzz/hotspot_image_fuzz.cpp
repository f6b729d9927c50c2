// KXHOTSPOT_CONFIG_IMAGE texts, and the metric map of the tools
// configuration built from the same bytes.
#include <kxdiag/hotspot.h>

#include "fuzz_support.h"

#include <sstream>

using kxfuzz::check;
using kxhotspot::HotspotConfigImage;
using kxhotspot::HotspotRAWMetric;
using kxhotspot::HOTSPOT_METRIC_COUNT;

// Feeds the same bytes through two forms of the hotspot configuration, the text form and a metric
// map built from its lines, and checks that the results agree with each other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::set<HotspotRAWMetric> selected;
    // Both calls parse the same text, so parseConfig must succeed exactly when createConfigImage
    // gives an image.
    const bool parsed = HotspotConfigImage::parseConfig(text, selected);
    auto image = HotspotConfigImage::createConfigImage(text);
    check(parsed == (image != nullptr), "parseConfig and createConfigImage disagree");
    if (image) {
        // For each metric index, the image's enabled entry must match the parsed selection, only
        // metrics 1 to 10 may be selected, and a text image may carry no filters or bins.
        for (size_t metric = 0; metric < HOTSPOT_METRIC_COUNT; ++metric) {
            const bool on = selected.count(static_cast<HotspotRAWMetric>(metric)) != 0;
            check(image->enabled[metric] == (on ? 1 : 0), "image and selection disagree");
            check(!on || (metric >= 1 && metric <= 10), "a metric outside 1 to 10 selected");
            check(!image->hasFilter[metric] && image->cdfBins[metric] == 0, "a text image with filters");
        }
    }

    // The same bytes as a metric map: lines "name:flags:bins:filter,filter,...".
    HotspotConfigImage::MetricConfigMap metrics;
    std::istringstream lines(text);
    std::string line;
    static const char* const names[] = { "kernel_time", "nvtx_range_time", "api_start" };
    // At most 8 lines are used, which keeps the map small; a later line with the same name
    // replaces the earlier entry.
    for (int count = 0; count < 8 && std::getline(lines, line); ++count) {
        // The first byte of a line is a control byte: for 'M' (0x4D), 77 % 3 = 2 picks
        // "api_start", bits 4 and 8 both give true, and 0x4D >> 4 gives 4.
        const uint8_t choice = line.empty() ? 0 : static_cast<uint8_t>(line[0]);
        std::vector<std::string> filters;
        size_t start = line.empty() ? 0 : 1;
        // Using <= instead of < keeps a trailing empty piece: "Xa,b," gives "a", "b" and "". An
        // empty line gives one empty filter.
        while (start <= line.size()) {
            size_t comma = line.find(',', start);
            if (comma == std::string::npos) {
                comma = line.size();
            }
            filters.push_back(line.substr(start, comma - start));
            start = comma + 1;
        }
        metrics[names[choice % 3]] = std::make_tuple(filters, (choice & 4) != 0, (choice & 8) != 0, choice >> 4);
    }
    auto mapped = HotspotConfigImage::createConfigImage(metrics);
    // Any map built here must give an image.
    check(mapped != nullptr, "the map form gave no image");
    for (size_t metric = 0; metric < HOTSPOT_METRIC_COUNT; ++metric) {
        const auto& all = mapped->filters[metric];
        // The number of filters must equal the exact filters plus the prefix filters.
        check(all.size() == mapped->exactFilters[metric].size() + mapped->prefixFilters[metric].size(),
            "filters are not exact plus prefix filters");
        check(mapped->hasFilter[metric] == !all.empty(), "hasFilter disagrees with filters");
        for (const auto& filter : all) {
            // A lone "*" matches nothing by itself; other prefixes may still match.
            if (filter.size() > 1 && filter.back() == '*') {
                // For "ker*" the name tested is "kerx", which the prefix filter must match.
                const std::string name = filter.substr(0, filter.size() - 1) + "x";
                check(mapped->hasPrefixFilter(static_cast<HotspotRAWMetric>(metric), name),
                    "a prefix filter does not match its own prefix");
            }
        }
        // The result is ignored; this only runs the raw input as a name.
        mapped->hasPrefixFilter(static_cast<HotspotRAWMetric>(metric), text);
    }
    return 0;
}
