/*
 * Supplies the %N level flag and a formatter factory that adds it. Parses QVLOG_LEVEL-style texts
 * into per-logger levels and a flush level, and makes sure spdlog's default logger is APP.
 * extractKeyVals does the splitting for both parsers, and loadLevels hands the parsed list to
 * spdlog's registry.
 */
#include "log/level_names.h"

#include "log/sink_list.h"

#include <spdlog/cfg/helpers.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>

namespace spdlog {
namespace level {

const char* to_normal_c_str(level_enum level) noexcept
{
    // Indexed by spdlog's level value with trace first: level 2 prints INFO, and trace prints
    // VERB.
    static const char* const names[] = { "VERB", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF" };
    auto index = static_cast<size_t>(level);
    // Any value past the table prints OFF instead of reading out of range.
    return index < sizeof(names) / sizeof(names[0]) ? names[index] : "OFF";
}

} // namespace level
} // namespace spdlog

namespace kxlog {
namespace impl {

std::unique_ptr<spdlog::custom_flag_formatter> normal_level_flag::clone() const
{
    auto copy = std::make_unique<normal_level_flag>();
    // Padding is copied so that a cloned formatter keeps widths such as %8N.
    copy->set_padding_info(padinfo_);
    return copy;
}

std::unique_ptr<spdlog::formatter> makeFormatter(const std::string& pattern, spdlog::pattern_time_type timeType)
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>(timeType);
    // Added before set_pattern so that the %N in the pattern is parsed as this flag.
    formatter->add_flag<normal_level_flag>('N').set_pattern(pattern);
    return formatter;
}

namespace {

constexpr size_t maxLevelListSize = 512;

void trimBlanks(std::string& text)
{
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    // A text of only blanks becomes empty.
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    auto last = text.find_last_not_of(blanks);
    text = text.substr(first, last - first + 1);
}

std::string toLowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

} // namespace

std::unordered_map<std::string, std::string> extractKeyVals(const std::string& text)
{
    std::unordered_map<std::string, std::string> result;
    if (text.empty() || text.size() > maxLevelListSize) {
        return result;
    }
    size_t start = 0;
    // The <= lets the last item end at the text's end. For "a=b," the last item is empty and
    // skipped, and the loop stops once start passes the end.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            comma = text.size();
        }
        std::string item = text.substr(start, comma - start);
        start = comma + 1;
        if (item.empty()) {
            continue;
        }
        std::string name;
        std::string value;
        auto equals = item.find('=');
        // An item without '=' names the global level: "info,net=err" gives an empty name mapped to
        // info and net mapped to err.
        if (equals == std::string::npos) {
            value = item;
        } else {
            name = item.substr(0, equals);
            value = item.substr(equals + 1);
        }
        // Trimmed after splitting, so " net = err " keys net; a repeated name keeps the later
        // value.
        trimBlanks(name);
        trimBlanks(value);
        result[name] = value;
    }
    return result;
}

LevelList parseLevelList(const std::string& text)
{
    LevelList list;
    for (const auto& item : extractKeyVals(text)) {
        if (item.first == "FLUSH_LEVEL") {
            continue;
        }
        std::string levelText = toLowerAscii(item.second);
        auto level = spdlog::level::from_str(levelText);
        // from_str answers OFF for unknown names, so OFF is kept only when written as off.
        // "net=loud" is dropped rather than switching net off.
        if (level == spdlog::level::off && levelText != "off") {
            continue;
        }
        if (item.first.empty()) {
            list.global = level;
        } else {
            list.levels[item.first] = level;
        }
    }
    return list;
}

spdlog::level::level_enum getFlushLevel(const std::string& text)
{
    auto items = extractKeyVals(text);
    auto found = items.find("FLUSH_LEVEL");
    if (found == items.end()) {
        // Absent means OFF, which callers treat as no flush level.
        return spdlog::level::off;
    }
    return spdlog::level::from_str(toLowerAscii(found->second));
}

void loadLevels(const std::string& text)
{
    if (text.empty() || text.size() > maxLevelListSize) {
        return;
    }
    LevelList list = parseLevelList(text);
    auto global = list.global;
    // Loggers the list does not name take the global level when one was given; without a global
    // level they keep theirs.
    spdlog::details::registry::instance().set_levels(std::move(list.levels), global ? &*global : nullptr);
}

void ensureDefaultLogger()
{
    auto current = spdlog::default_logger();
    // Replaced only when the default is missing or not named APP, so repeated calls keep the same
    // logger.
    if (!current || current->name() != "APP") {
        auto app = makeListedLogger("APP", { std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>() });
        spdlog::set_default_logger(std::move(app));
    }
    // The registry hands its formatter to loggers it initialises; it must know %N too.
    spdlog::set_formatter(makeFormatter("%+"));
}

} // namespace impl
} // namespace kxlog
