// Converts the hotspot files that the library itself writes for two profiled
// processes, rotated over several files, with the built kxdiag tool.
#include "test_support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

namespace {

using kxtest::ProcessResult;
using kxtest::TempDir;

// A scope rebuilt from one trace event, with its bounds in whole nanoseconds.
struct Span {
    std::string name;
    std::int64_t start;
    std::int64_t end;
};

std::int64_t nanos(const Json::Value& micros)
{
    return std::llround(micros.asDouble() * 1000.0);
}

// Containment with closed bounds, so a span with the same start and end as another counts as
// inside it.
bool inside(const Span& inner, const Span& outer)
{
    return outer.start <= inner.start && inner.end <= outer.end;
}

TEST(KxdiagTraceProfiledTest, ScopesOfTwoProfiledProcessesNestPerThread)
{
    TempDir home;
    TempDir etc;
    TempDir work;
    // 1 KiB files, so each process's records rotate over several files.
    kxtest::writeFile(etc.file("tools.json"), R"({
        "kxHotspot": {
            "cpuHotSpot": { "log": { "logDir": "$HOME/out", "fileSize": 1, "rotate": 100, "save": true } }
        }
    })");
    // Passing etc makes the library in the host read tools.json from there.
    const auto env = kxtest::baseEnv(home.path(), etc.path());
    // Two runs give two profiled processes, each writing its own rotated files.
    for (int run = 0; run < 2; ++run) {
        const ProcessResult host = kxtest::runProcess(HOTSPOT_HOST, {}, env, work.path());
        ASSERT_EQ(host.exitCode, 0) << host.err;
    }
    const std::string out = home.path() + "/out/";
    std::vector<std::string> files;
    for (const std::string& name : kxtest::listDir(out)) {
        files.push_back(out + name);
    }
    // More than four files shows the 1 KiB size actually forced rotation.
    ASSERT_GT(files.size(), 4u);

    std::vector<std::string> args = { "trace", "-o", "trace.json" };
    args.insert(args.end(), files.begin(), files.end());
    const ProcessResult trace = kxtest::runProcess(KXDIAG_TOOL, args, env, work.path());
    ASSERT_EQ(trace.exitCode, 0) << trace.err;
    EXPECT_EQ(trace.err, "");

    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    std::istringstream in(kxtest::readFile(work.path() + "/trace.json"));
    ASSERT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;

    std::map<std::pair<int, std::uint64_t>, std::vector<Span>> threads;
    std::set<int> processes;
    int memTraces = 0;
    for (const Json::Value& event : root["traceEvents"]) {
        // Only complete ("X") events are checked; other phases are skipped.
        if (event["ph"].asString() != "X") {
            continue;
        }
        processes.insert(event["pid"].asInt());
        // The host's sixth memory-trace value 255 must come out as "0xff". Each of the two
        // processes adds one such record.
        if (event["cat"].asString() == "mem_trace") {
            ++memTraces;
            EXPECT_EQ(event["args"]["value6"].asString(), "0xff");
            continue;
        }
        const std::int64_t start = nanos(event["ts"]);
        // Keying by pid and tid keeps the same thread id in the two processes apart.
        threads[{ event["pid"].asInt(), event["tid"].asUInt64() }].push_back(
            { event["name"].asString(), start, start + nanos(event["dur"]) });
    }
    EXPECT_EQ(processes.size(), 2u);
    EXPECT_EQ(memTraces, 2);
    // Two worker threads in each of two processes. Memory-trace events were skipped above, so the
    // main threads do not appear.
    ASSERT_EQ(threads.size(), 4u);
    const std::map<std::string, std::string> parents = {
        { "update", "frame" }, { "physics step", "update" }, { "render", "frame" }
    };
    for (const auto& [thread, spans] : threads) {
        // 20 frames of 4 scopes each (frame, update, physics step, render).
        EXPECT_EQ(spans.size(), 80u);
        for (const Span& a : spans) {
            for (const Span& b : spans) {
                // Every pair of spans on one thread must be either disjoint or nested. A partial
                // overlap would break the push and pop order the host used.
                const bool disjoint = a.end <= b.start || b.end <= a.start;
                EXPECT_TRUE(disjoint || inside(a, b) || inside(b, a)) << a.name << " and " << b.name;
            }
            // "frame" has no parent, so only the other three names are checked for an enclosing
            // span.
            const auto parent = parents.find(a.name);
            if (parent == parents.end()) {
                continue;
            }
            bool held = false;
            for (const Span& b : spans) {
                held = held || (b.name == parent->second && inside(a, b));
            }
            EXPECT_TRUE(held) << a.name << " at " << a.start << " outside every " << parent->second;
        }
    }

    std::vector<std::string> summaryArgs = { "summary" };
    summaryArgs.insert(summaryArgs.end(), files.begin(), files.end());
    const ProcessResult summary = kxtest::runProcess(KXDIAG_TOOL, summaryArgs, env, work.path());
    ASSERT_EQ(summary.exitCode, 0) << summary.err;
    // 322 = 4 threads × 80 + 2 memory-trace records. The 5 scopes are the 4 frame scopes plus
    // "alloc". The 6 threads are the 4 workers plus the main thread of each process, where "alloc"
    // was added.
    EXPECT_EQ(summary.out.rfind("322 records, 5 scopes, 2 processes, 6 threads\n", 0), 0u) << summary.out;
}

} // namespace
