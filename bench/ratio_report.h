#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace kxbench {

// A ratio the benchmark run reports: measured / baseline, compared with a target.
struct Ratio {
    std::string label;
    std::string measured;  // benchmark name
    std::string baseline;  // benchmark name
    double target;         // the ratio must not exceed this; use inverse for throughput
    bool throughput;       // true: compare items per second, measured / baseline >= target
    double perIteration = 1;  // operations in one iteration of measured; its time is divided by this
};

// A figure a benchmark reports as a counter, with the most it may be.
struct Limit {
    std::string label;
    std::string benchmark;
    std::string counter;
    double most;
};

// A baseline worth seeing on its own, for comparing machines.
struct Reference {
    std::string label;
    std::string benchmark;
};

// What one benchmark file contributes to the report.
struct Suite {
    std::vector<Ratio> ratios;
    std::vector<Reference> references;
    bool (*setUp)();  // runs before any benchmark; may be null
    std::vector<Limit> limits = {};
};

// Called from each benchmark file's static initialiser; returns true.
bool addSuite(Suite suite);

// Sets every suite up, runs the registered benchmarks, then prints one table of
// all ratios and limits and the reference figures. Returns 0 when every ratio
// met its target and every limit held, 1 otherwise.
int runAndReport(int argc, char** argv);

} // namespace kxbench
