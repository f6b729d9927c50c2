#pragma once

#include "common/spdlog_config.h"

#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <memory>
#include <mutex>

namespace kxlog {
namespace impl {

// A sink whose files are named after the process, such as the rotating log
// file: make builds the sink that writes them. In a child process the first
// line builds a new one, named after the child; the parent's sink is left to
// the parent (its buffered lines were written before fork).
class per_process_sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using maker = std::function<spdlog::sink_ptr()>;

    explicit per_process_sink(maker make);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;
    void set_formatter_(std::unique_ptr<spdlog::formatter> sink_formatter) override;

private:
    const spdlog::sink_ptr& current_();

    maker make;
    spdlog::sink_ptr inner;
    unsigned generation;
};

} // namespace impl
} // namespace kxlog
