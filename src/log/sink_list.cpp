/*
 * Implements sink_list as copy-on-write. Readers load the published vector with std::atomic_load
 * and walk it without a lock. add, remove, replace and assign go through edit, which copies the
 * vector under edit_mutex, changes the copy and publishes it with std::atomic_store. A change that
 * returns false publishes nothing. The free functions make loggers that hold a single sink_list,
 * and find that list again by dynamic cast.
 */
#include "log/sink_list.h"

#include <algorithm>
#include <exception>

namespace kxlog {
namespace impl {

sink_list::sink_list(list_type sinks)
    : current(std::make_shared<const list_type>(std::move(sinks)))
{
}

void sink_list::log(const spdlog::details::log_msg& msg)
{
    std::exception_ptr failure;
    // This shared_ptr keeps the snapshot and its sinks alive for the whole loop, even if an edit
    // publishes a new list meanwhile.
    const auto listed = sinks();
    for (const auto& sink : *listed) {
        // The logger tests only the sink_list's own level, so each listed sink's level is tested
        // here.
        if (!sink->should_log(msg.level)) {
            continue;
        }
        try {
            sink->log(msg);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void sink_list::flush()
{
    // As in log, every sink is flushed even after a throw, and the first exception is rethrown at
    // the end.
    std::exception_ptr failure;
    const auto listed = sinks();
    for (const auto& sink : *listed) {
        try {
            sink->flush();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void sink_list::set_pattern(const std::string& pattern)
{
    const auto listed = sinks();
    for (const auto& sink : *listed) {
        sink->set_pattern(pattern);
    }
}

void sink_list::set_formatter(std::unique_ptr<spdlog::formatter> formatter)
{
    const auto listed = sinks();
    for (const auto& sink : *listed) {
        // Each sink gets its own clone; the formatter passed in is destroyed on return.
        sink->set_formatter(formatter->clone());
    }
}

std::shared_ptr<const sink_list::list_type> sink_list::sinks() const
{
    return std::atomic_load(&current);
}

size_t sink_list::size() const
{
    return sinks()->size();
}

bool sink_list::contains(const spdlog::sink_ptr& sink) const
{
    auto listed = sinks();
    return std::find(listed->begin(), listed->end(), sink) != listed->end();
}

template <typename Edit>
bool sink_list::edit(Edit&& change)
{
    std::lock_guard<std::mutex> lock(edit_mutex);
    // The copy is made under edit_mutex, so two editors never start from the same old list and
    // lose one of their changes.
    auto next = std::make_shared<list_type>(*std::atomic_load(&current));
    if (!change(*next)) {
        return false;
    }
    // Readers still holding the previous vector keep it alive until they release it.
    std::atomic_store(&current, std::shared_ptr<const list_type>(std::move(next)));
    return true;
}

bool sink_list::add(const spdlog::sink_ptr& sink, size_t capacity)
{
    return edit([&](list_type& sinks) {
        // A null sink, a full list or a duplicate is refused. With capacity 2 and two sinks
        // listed, a third add returns false and nothing is published.
        if (!sink || sinks.size() >= capacity || std::find(sinks.begin(), sinks.end(), sink) != sinks.end()) {
            return false;
        }
        sinks.push_back(sink);
        return true;
    });
}

bool sink_list::remove(const spdlog::sink_ptr& sink)
{
    return edit([&](list_type& sinks) {
        auto found = std::find(sinks.begin(), sinks.end(), sink);
        if (found == sinks.end()) {
            return false;
        }
        sinks.erase(found);
        return true;
    });
}

bool sink_list::replace(const spdlog::sink_ptr& old, const spdlog::sink_ptr& fresh)
{
    return edit([&](list_type& sinks) {
        // No list holds an empty sink, so an empty old is never found.
        auto found = std::find(sinks.begin(), sinks.end(), old);
        if (found == sinks.end()) {
            return false;
        }
        // With the list [a, b, c], replace(b, d) gives [a, d, c], while replace(b, a) gives [a,
        // c], because a is listed already.
        if (fresh && std::find(sinks.begin(), sinks.end(), fresh) == sinks.end()) {
            *found = fresh;
        } else {
            sinks.erase(found);
        }
        return true;
    });
}

void sink_list::assign(list_type sinks)
{
    edit([&](list_type& listed) {
        listed = std::move(sinks);
        return true;
    });
}

std::shared_ptr<spdlog::logger> makeListedLogger(const std::string& name, sink_list::list_type sinks)
{
    return std::make_shared<spdlog::logger>(name, std::make_shared<sink_list>(std::move(sinks)));
}

std::shared_ptr<sink_list> sinkListOf(const spdlog::logger& logger)
{
    // The logger's own vector is never changed after construction, so reading
    // it needs no lock.
    const auto& own = const_cast<spdlog::logger&>(logger).sinks();
    // Only a logger with exactly one sink, and that sink a sink_list, counts; any other logger
    // yields null.
    return own.size() == 1 ? std::dynamic_pointer_cast<sink_list>(own.front()) : nullptr;
}

sink_list::list_type sinksOf(const spdlog::logger& logger)
{
    if (auto list = sinkListOf(logger)) {
        return *list->sinks();
    }
    // The const_cast is needed because spdlog's sinks() accessor is non-const. The vector is
    // returned by copy.
    return const_cast<spdlog::logger&>(logger).sinks();
}

} // namespace impl
} // namespace kxlog
