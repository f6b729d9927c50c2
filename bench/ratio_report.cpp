#include "ratio_report.h"

#include <cstdio>
#include <map>
#include <utility>

namespace kxbench {
namespace {

// Keeps each run's time per iteration and throughput while printing as usual.
class CollectingReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            auto& entry = results[run.benchmark_name()];
            entry.nsPerIteration = run.GetAdjustedCPUTime();
            auto items = run.counters.find("items_per_second");
            entry.itemsPerSecond = items == run.counters.end() ? 0.0 : double(items->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    struct Result {
        double nsPerIteration = 0;
        double itemsPerSecond = 0;
    };
    std::map<std::string, Result> results;
};

std::vector<Suite>& suites()
{
    static std::vector<Suite> all;
    return all;
}

} // namespace

bool addSuite(Suite suite)
{
    suites().push_back(std::move(suite));
    return true;
}

int runAndReport(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (const Suite& suite : suites()) {
        if (suite.setUp && !suite.setUp()) {
            return 2;
        }
    }
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    int failures = 0;
    std::printf("\n%-58s %10s %11s  %s\n", "ratio (same run)", "value", "target", "");
    for (const Suite& suite : suites()) {
        for (const Ratio& ratio : suite.ratios) {
            auto measured = reporter.results.find(ratio.measured);
            auto baseline = reporter.results.find(ratio.baseline);
            if (measured == reporter.results.end() || baseline == reporter.results.end()) {
                continue;
            }
            double value = ratio.throughput
                ? measured->second.itemsPerSecond / baseline->second.itemsPerSecond
                : measured->second.nsPerIteration / baseline->second.nsPerIteration;
            bool ok = ratio.throughput ? value >= ratio.target : value <= ratio.target;
            failures += ok ? 0 : 1;
            std::printf("%-58s %10.3f %9s%.2f  %s\n", ratio.label.c_str(), value, ratio.throughput ? ">=" : "<=",
                ratio.target, ok ? "ok" : "MISSED");
        }
    }
    std::printf("\n%-58s %10s %14s\n", "reference (absolute)", "ns/op", "items/s");
    for (const Suite& suite : suites()) {
        for (const Reference& reference : suite.references) {
            auto result = reporter.results.find(reference.benchmark);
            if (result == reporter.results.end()) {
                continue;
            }
            std::printf("%-58s %10.1f %14.0f\n", reference.label.c_str(), result->second.nsPerIteration,
                result->second.itemsPerSecond);
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace kxbench
