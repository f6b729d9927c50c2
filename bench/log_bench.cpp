/*
 * Measures the kxlog front end against plain spdlog on the same messages. One pair compares a
 * filtered kxLog call with a bare shouldLog check. The other compares an enabled kxLog to a null
 * sink with vsnprintf formatting handed straight to spdlog's logger. nullLogger gives every kx
 * logger a single null sink, so no benchmark pays for I/O and only the logging path is timed.
 */
#include <kxdiag/log.h>

#include "log/kxlogger_impl.h"
#include "log/sink_list.h"

#include "ratio_report.h"

#include <spdlog/sinks/null_sink.h>

#include <cstdarg>
#include <cstdio>

namespace {

using kxlog::kxLevel_enum;
using namespace kxlog::api;

// Registers the logger, then reaches its spdlog entity through the impl accessors. It replaces the
// entity's sink list with one null sink and converts the kx level to spdlog's level. Both filtered
// benchmarks pass the same name.
std::shared_ptr<kxlogger> nullLogger(const char* name, kxLevel_enum level)
{
    auto logger = registerLogger(name, true);
    auto& entity = kxlog::impl::entityOf(*logger);
    kxlog::impl::sinkListOf(*entity)->assign({ std::make_shared<spdlog::sinks::null_sink_mt>() });
    entity->set_level(kxlog::impl::toSpdLevel(level));
    return logger;
}

void BM_ShouldLog(benchmark::State& state)
{
    // The threshold is ERROR and the query is DEBUG, so each iteration times only the rejection
    // answer.
    auto logger = nullLogger("bench.filtered", kxLevel_enum::ERROR);
    for (auto _ : state) {
        benchmark::DoNotOptimize(logger->shouldLog(kxLevel_enum::DEBUG));
    }
}
BENCHMARK(BM_ShouldLog);

void BM_KxLogFiltered(benchmark::State& state)
{
    auto logger = nullLogger("bench.filtered", kxLevel_enum::ERROR);
    int i = 0;
    for (auto _ : state) {
        // The counter and the string are passed so the filtered call carries real varargs, the
        // same shape as the enabled benchmark's call.
        kxLog(logger, kxLevel_enum::DEBUG, "filtered message %d of %s", ++i, "bench");
    }
}
BENCHMARK(BM_KxLogFiltered);

// The baseline of an enabled kxLog: format with vsnprintf, then hand the text
// to spdlog's logger directly.
void formatAndLog(spdlog::logger& logger, const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    logger.log(spdlog::level::err, spdlog::string_view_t(buffer, static_cast<size_t>(length)));
}

void BM_VsnprintfSpdlogNull(benchmark::State& state)
{
    spdlog::logger logger("bench.baseline", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger.set_level(spdlog::level::trace);
    int i = 0;
    for (auto _ : state) {
        formatAndLog(logger, "short message %d of %s", ++i, "bench");
    }
}
BENCHMARK(BM_VsnprintfSpdlogNull);

void BM_KxLogNullSink(benchmark::State& state)
{
    // VERB lets the ERROR call through, so the full format-and-sink path is timed.
    auto logger = nullLogger("bench.enabled", kxLevel_enum::VERB);
    int i = 0;
    for (auto _ : state) {
        kxLog(logger, kxLevel_enum::ERROR, "short message %d of %s", ++i, "bench");
    }
}
BENCHMARK(BM_KxLogNullSink);

// Both ratios compare time per iteration. A filtered kxLog may cost at most twice a shouldLog. An
// enabled kxLog may cost at most 1.25 times the vsnprintf plus spdlog baseline.
const bool registered = kxbench::addSuite({
    {
        { "kxLog filtered / shouldLog", "BM_KxLogFiltered", "BM_ShouldLog", 2.0, false },
        { "kxLog to null sink / (vsnprintf + spdlog log)", "BM_KxLogNullSink", "BM_VsnprintfSpdlogNull", 1.25, false },
    },
    { { "vsnprintf + spdlog logger to null_sink_mt", "BM_VsnprintfSpdlogNull" } },
    nullptr,
});

} // namespace
