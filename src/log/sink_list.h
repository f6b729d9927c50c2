#pragma once

#include "common/spdlog_config.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kxlog {
namespace impl {

// The sinks of one logger, changed while other threads log through it. Every
// logger the library makes holds exactly one sink_list and nothing else, so
// spdlog's own vector never changes after construction. An edit publishes a
// new list; a logging thread walks the list it loaded, holding no lock while
// a sink (and a log filter's callback) runs, so a callback may change this
// very list. A sink removed meanwhile may still receive the lines that were
// already on their way to it; it lives as long as such a line does.
class sink_list final : public spdlog::sinks::sink {
public:
    using list_type = std::vector<spdlog::sink_ptr>;

    explicit sink_list(list_type sinks = {});

    // Every sink that takes the message's level gets it, even when one before
    // it throws; the first exception is then passed on to the logger, whose
    // error handler reports it as it would for a sink of its own.
    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

    std::shared_ptr<const list_type> sinks() const;
    size_t size() const;
    bool contains(const spdlog::sink_ptr& sink) const;
    // False for a sink already listed or a list holding capacity sinks.
    bool add(const spdlog::sink_ptr& sink, size_t capacity);
    bool remove(const spdlog::sink_ptr& sink);
    // Puts fresh where old stands, so the order of the others stays; an empty
    // fresh, or one listed already, only removes old. False without old.
    bool replace(const spdlog::sink_ptr& old, const spdlog::sink_ptr& fresh);
    void assign(list_type sinks);

private:
    template <typename Edit>
    bool edit(Edit&& change);

    // Serialises editors only; readers never take it.
    mutable std::mutex edit_mutex;
    // Read and written with std::atomic_load/atomic_store.
    std::shared_ptr<const list_type> current;
};

// A logger whose sinks live in a sink_list.
std::shared_ptr<spdlog::logger> makeListedLogger(const std::string& name, sink_list::list_type sinks = {});
// The logger's list; empty for a logger made elsewhere.
std::shared_ptr<sink_list> sinkListOf(const spdlog::logger& logger);
// What the logger writes to now: its list's sinks, or its own for a logger
// made elsewhere.
sink_list::list_type sinksOf(const spdlog::logger& logger);

} // namespace impl
} // namespace kxlog
