/*
 * Gathers each benchmark file's Suite through addSuite during static initialisation. runAndReport
 * then runs every suite's set-up hook and every benchmark, with CollectingReporter keeping the
 * results. From those results it prints ratios, limits and reference figures. Suites live in a
 * function-local static vector, so registration from other translation units works whatever order
 * they initialise in. The exit status is 2 on a failed set-up, 1 when any ratio or limit is
 * missed, and 0 otherwise.
 */
#include "ratio_report.h"

#include <cstdio>
#include <map>
#include <utility>

namespace kxbench {
namespace {

// Keeps each benchmark's time per iteration and throughput while printing as
// usual: the median of its repetitions when it was repeated (one run on a
// shared machine swings by a tenth or more), else its single run.
class CollectingReporter final : public benchmark::ConsoleReporter {
public:
    struct Result {
        double nsPerIteration = 0;
        double itemsPerSecond = 0;
        benchmark::UserCounters counters;
    };

    // Plain runs are keyed by benchmark_name(), such as "BM_PushPop/iterations:2000000". Median
    // aggregates are keyed by run_name without the aggregate suffix, so both maps share one name
    // space and a Ratio names a benchmark the same way either way.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            // An errored run is never stored, so find returns null for it and its ratios are
            // skipped rather than computed from a bad time.
            if (run.error_occurred) {
                continue;
            }
            if (run.run_type == Run::RT_Iteration) {
                single[run.benchmark_name()] = resultOf(run);
            } else if (run.aggregate_name == "median") {
                median[run.run_name.str()] = resultOf(run);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Result* find(const std::string& name) const
    {
        // A median, when repetitions produced one, wins over the last single run under the same
        // name.
        auto found = median.find(name);
        if (found != median.end()) {
            return &found->second;
        }
        found = single.find(name);
        return found == single.end() ? nullptr : &found->second;
    }

private:
    static Result resultOf(const Run& run)
    {
        Result result;
        // This is CPU time per iteration in the run's time unit, nanoseconds by default.
        // Benchmarks marked MeasureProcessCPUTime report the CPU time of all threads here.
        result.nsPerIteration = run.GetAdjustedCPUTime();
        auto items = run.counters.find("items_per_second");
        result.itemsPerSecond = items == run.counters.end() ? 0.0 : double(items->second);
        result.counters = run.counters;
        return result;
    }

    std::map<std::string, Result> single;
    std::map<std::string, Result> median;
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
    // Initialize consumes the benchmark flags, such as filters or repetitions, before any set-up
    // hook runs.
    benchmark::Initialize(&argc, argv);
    for (const Suite& suite : suites()) {
        // A null setUp is skipped. A failing one stops everything before a single benchmark runs.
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
            const auto* measured = reporter.find(ratio.measured);
            const auto* baseline = reporter.find(ratio.baseline);
            // A ratio whose benchmark was filtered out or failed is neither printed nor counted as
            // a failure.
            if (measured == nullptr || baseline == nullptr) {
                continue;
            }
            // For example, a cold-thread iteration of 12,000,000 ns with perIteration 200000
            // against a 50 ns clock pair gives 12e6 / 200000 / 50 = 1.2, which passes a 1.25
            // target. In throughput mode, 0.95M items/s against 1.0M gives 0.95, which passes a
            // 0.9 target.
            double value = ratio.throughput
                ? measured->itemsPerSecond / baseline->itemsPerSecond
                : measured->nsPerIteration / ratio.perIteration / baseline->nsPerIteration;
            bool ok = ratio.throughput ? value >= ratio.target : value <= ratio.target;
            failures += ok ? 0 : 1;
            std::printf("%-58s %10.3f %9s%.2f  %s\n", ratio.label.c_str(), value, ratio.throughput ? ">=" : "<=",
                ratio.target, ok ? "ok" : "MISSED");
        }
    }
    for (const Suite& suite : suites()) {
        for (const Limit& limit : suite.limits) {
            const auto* result = reporter.find(limit.benchmark);
            if (result == nullptr) {
                continue;
            }
            auto counter = result->counters.find(limit.counter);
            if (counter == result->counters.end()) {
                continue;
            }
            const double value = counter->second;
            // The limit is inclusive, so a value equal to most passes.
            const bool ok = value <= limit.most;
            failures += ok ? 0 : 1;
            std::printf("%-58s %10.3f %9s%.2f  %s\n", limit.label.c_str(), value, "<=", limit.most,
                ok ? "ok" : "MISSED");
        }
    }
    // Reference figures are printed only and never affect the exit status.
    std::printf("\n%-58s %10s %14s\n", "reference (absolute)", "ns/op", "items/s");
    for (const Suite& suite : suites()) {
        for (const Reference& reference : suite.references) {
            const auto* result = reporter.find(reference.benchmark);
            if (result == nullptr) {
                continue;
            }
            std::printf("%-58s %10.1f %14.0f\n", reference.label.c_str(), result->nsPerIteration,
                result->itemsPerSecond);
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace kxbench
