/*
 * Wraps a sink built by make and rebuilds it when kxcommon::forkGeneration changes. Every write
 * and flush goes through current_, which swaps in a fresh inner sink for a new generation.
 */
#include "log/per_process_sink.h"

#include "common/fork_generation.h"

#include <spdlog/formatter.h>

namespace kxlog {
namespace impl {

per_process_sink::per_process_sink(maker make_arg)
    : make(std::move(make_arg))
    , inner(make())
    , generation(kxcommon::forkGeneration())
{
}

const spdlog::sink_ptr& per_process_sink::current_()
{
    const unsigned now = kxcommon::forkGeneration();
    if (now != generation) {
        generation = now;
        inner = make();
        // The fresh sink gets a clone of the formatter last set, so a pattern set before the fork
        // still applies.
        inner->set_formatter(formatter_->clone());
    }
    return inner;
}

void per_process_sink::sink_it_(const spdlog::details::log_msg& msg)
{
    current_()->log(msg);
}

void per_process_sink::flush_()
{
    current_()->flush();
}

void per_process_sink::set_formatter_(std::unique_ptr<spdlog::formatter> sink_formatter)
{
    // inner takes a clone and the original is kept, ready to be cloned into sinks rebuilt later.
    inner->set_formatter(sink_formatter->clone());
    formatter_ = std::move(sink_formatter);
}

} // namespace impl
} // namespace kxlog
