#include "log/log_filter.h"

#include "log/default_sinks.h"
#include "log/filter_sink.h"

#include <kxdiag/log.h>

namespace kxlog {
namespace impl {

LogFilterRecord& LogFilterRecord::getFilterInstance()
{
    static LogFilterRecord& record = *new LogFilterRecord();
    return record;
}

void LogFilterRecord::setFilterInfo(spdlog::level::level_enum newLevel, std::string newKeyword, std::string newModule,
    std::function<void(std::string)> newCallback)
{
    std::lock_guard<std::mutex> lock(mutex);
    level = newLevel;
    callback = std::move(newCallback);
    keyword = std::move(newKeyword);
    module = std::move(newModule);
    // A filter attached earlier stays on its logger with its own copies.
    // Without a sink mutex: its fields never change after construction, and
    // the callback may log to the watched logger again.
    sink = std::make_shared<spdlog::sinks::filter_sink_st>(module, level, keyword, callback);
    attached = false;
}

bool LogFilterRecord::attach()
{
    std::shared_ptr<spdlog::sinks::sink> pending;
    std::string watched;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A registration on another thread may have attached it meanwhile.
        if (attached) {
            return true;
        }
        pending = sink;
        watched = module;
    }
    return attachOutsideLock(pending, watched);
}

void LogFilterRecord::attachLate(const std::string& loggerName)
{
    std::shared_ptr<spdlog::sinks::sink> pending;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (keyword.empty() || !callback || attached || loggerName != module) {
            return;
        }
        pending = sink;
    }
    attachOutsideLock(pending, loggerName);
}

bool LogFilterRecord::attachOutsideLock(const std::shared_ptr<spdlog::sinks::sink>& pending, const std::string& watched)
{
    // addSink may write "exceed the max number of sink's capacity." onto the
    // watched logger, whose filters may install another filter from their
    // callback; it only adds a sink once, so two racing attaches are harmless.
    bool added = addSink(pending, watched);
    std::lock_guard<std::mutex> lock(mutex);
    if (pending == sink) {
        attached = attached || added;
    }
    return added || (pending == sink && attached);
}

void setLogFilterRecord(spdlog::level::level_enum level, std::string keyword, std::string module,
    std::function<void(std::string)> callback)
{
    auto& record = LogFilterRecord::getFilterInstance();
    record.setFilterInfo(level, std::move(keyword), std::move(module), std::move(callback));
    record.attach();
}

void setFilter(const std::string& loggerName)
{
    LogFilterRecord::getFilterInstance().attachLate(loggerName);
}

} // namespace impl

namespace api {

void setLogFilter(std::string levelName, std::string keyword, std::string module,
    std::function<void(std::string)> callback)
{
    auto level = spdlog::level::from_str(levelName);
    if (level == spdlog::level::off) {
        return;
    }
    impl::setLogFilterRecord(level, std::move(keyword), std::move(module), std::move(callback));
}

} // namespace api
} // namespace kxlog
