#pragma once

#include "test_support.h"

#include <kxdiag/snapper.h>

#include "log/kxlogger_impl.h"
#include "log/level_names.h"
#include "log/sink_list.h"

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>

#include <sstream>
#include <string>
#include <vector>

namespace kxtest {

// Keeps what is logged in a string that tests may read while timer and worker
// threads still log: reading takes the lock the writers hold.
class StringSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::string text()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return written;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        written.append(formatted.data(), formatted.size());
    }
    void flush_() override {}

private:
    std::string written;
};

// Points the snapshot logger "QVS" at a string, formatted with the given
// pattern, and lets it accept the given level and above.
class QvsCapture {
public:
    explicit QvsCapture(spdlog::level::level_enum level = spdlog::level::debug, const std::string& pattern = "%v")
    {
        sink = std::make_shared<StringSink>();
        sink->set_formatter(kxlog::impl::makeFormatter(pattern));
        auto& entity = kxlog::impl::entityOf(*kxsnapper::utils::g_snapperlog);
        kxlog::impl::sinkListOf(*entity)->assign({ sink });
        entity->set_level(level);
    }
    ~QvsCapture() { kxlog::impl::sinkListOf(*kxlog::impl::entityOf(*kxsnapper::utils::g_snapperlog))->assign({}); }
    QvsCapture(const QvsCapture&) = delete;
    QvsCapture& operator=(const QvsCapture&) = delete;

    std::string text() const { return sink->text(); }
    bool has(const std::string& message) const { return text().find(message) != std::string::npos; }
    size_t count(const std::string& message) const { return countOf(text(), message); }
    // The lines, without the empty ones that trailing newlines leave.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                result.push_back(line);
            }
        }
        return result;
    }

private:
    std::shared_ptr<StringSink> sink;
};

} // namespace kxtest
