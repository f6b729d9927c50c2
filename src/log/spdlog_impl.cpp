// The one unit that compiles spdlog's implementation, with our level tables
// (spdlog_config.h first) and hidden visibility like the rest of the library.
// Other units include spdlog's declarations only (SPDLOG_COMPILED_LIB).
#include "common/spdlog_config.h"
#include "log/level_names.h"

#include <mutex>

#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/file_helper-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/details/periodic_worker-inl.h>
#include <spdlog/details/registry-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/pattern_formatter-inl.h>
#include <spdlog/sinks/ansicolor_sink-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/basic_file_sink-inl.h>
#include <spdlog/sinks/rotating_file_sink-inl.h>
#include <spdlog/sinks/sink-inl.h>
#include <spdlog/sinks/stdout_sinks-inl.h>
#include <spdlog/cfg/helpers-inl.h>
#include <spdlog/spdlog-inl.h>

// The class templates whose members live in the -inl headers, for the mutex
// types the library, its tests and benchmarks use.
template class spdlog::sinks::base_sink<std::mutex>;
template class spdlog::sinks::base_sink<spdlog::details::null_mutex>;
template class spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
template class spdlog::sinks::ansicolor_stdout_sink<spdlog::details::console_mutex>;
template class spdlog::sinks::ansicolor_stderr_sink<spdlog::details::console_mutex>;
template class spdlog::sinks::basic_file_sink<std::mutex>;
template class spdlog::sinks::rotating_file_sink<std::mutex>;

// %N pads its level name the way spdlog pads its own flags; the padder is
// internal to spdlog's formatter implementation, which only this unit sees.
void kxlog::impl::normal_level_flag::format(const spdlog::details::log_msg& msg, const std::tm&,
    spdlog::memory_buf_t& dest)
{
    spdlog::string_view_t name = spdlog::level::to_normal_c_str(msg.level);
    spdlog::details::scoped_padder padder(name.size(), padinfo_, dest);
    spdlog::details::fmt_helper::append_string_view(name, dest);
}
