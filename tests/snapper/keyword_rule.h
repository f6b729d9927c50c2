#pragma once

#include <string>

namespace kxtest {

// The text of a tools.json in which rule 2 archives the log files when logger
// module logs a message holding keyword at level or above, and one enabled
// alarm item (id 10) lists the rules ruleIds and allows repetitions reports
// (0: no limit). before holds more members of the document, each ended by a
// comma.
inline std::string keywordRuleJson(const std::string& module, const std::string& keyword, int repetitions,
    const std::string& level = "error", const std::string& ruleIds = "2", const std::string& before = "")
{
    return "{\n" + before + "\"snapshot\": {\"rule\": {\"alarm\": [{\"id\": 2, \"name\": \"log keyword\", "
        "\"data\": {\"kxLog\": true}, \"condition\": {\"kora_module\": \"" + module + "\", \"log_level\": \"" + level
        + "\", \"log_keywords\": \"" + keyword + "\"}}]},\n\"snapshotId\": [{\"id\": 10, \"type\": \"alarm\", "
        "\"enable\": true, \"rules\": [" + ruleIds + "], \"policy\": {\"repetitions\": " + std::to_string(repetitions)
        + "}}]}\n}\n";
}

} // namespace kxtest
