/*
 * Reads the "snapshot" section of a JSON configuration into cfg: rules listed under the "alarm"
 * and "event" arrays of "rule", and snapshot items listed under "snapshotId". parseToCfg first
 * checks the section's shape, then decodes both rule lists, then each item, and last reports items
 * that name rule ids no rule defines, so that check sees every rule already inserted. Each
 * malformed element is reported through cj::note or cj::noteType with its path (a Where built by
 * chained at() calls) and what happens instead, and is then skipped while its neighbours are still
 * read. The constructors hand either tools.json or a given text to parseToCfgFromPath or
 * parseToCfgFromStr, with comment collection on in the reader builder.
 */
#include "common/spdlog_config.h"
#include "snapper/json_read.h"

#include <spdlog/common.h>

#include <kxdiag/snapper_cfg.h>

#include <optional>

namespace kxsnapper {

using kxlog::kxLevel_enum;
namespace cj = cfgjson;

namespace {

// The consequence text given with every note that drops a whole rule; itemSkipped below plays the
// same part for snapshot items.
const char* const ruleSkipped = "rule skipped";
const char* const itemSkipped = "snapshot item skipped";

// The rule's log filter parses the level as setLogFilter does, where any text
// that is no level name means off; "off" itself installs no filter on purpose.
bool isLevelName(const std::string& text)
{
    // spdlog's from_str yields off for any text it does not know, so "off" is tested first to tell
    // a real "off" from unknown text: "debug" gives true, "loud" maps to off and gives false.
    return text == "off" || spdlog::level::from_str(text) != spdlog::level::off;
}

// Unlike the tool sections, rules and items are typed strictly: a value of the wrong
// JSON type makes the element malformed rather than being converted.
std::optional<CfgRule> decodeRule(const Json::Value& element, const cj::Where& where)
{
    // A rule that is not an object cannot be partly read, so it is dropped whole.
    if (!element.isObject()) {
        cj::noteType(where, element, "an object", ruleSkipped);
        return std::nullopt;
    }
    const Json::Value* id = cj::member(element, "id");
    const Json::Value* name = cj::member(element, "name");
    // Both keys are required, but only one is reported per rule, id before name, so a rule missing
    // both gets a single note about "id".
    if (id == nullptr || name == nullptr) {
        cj::note(where.at(id == nullptr ? "id" : "name"), "missing", ruleSkipped, true);
        return std::nullopt;
    }
    // When both have the wrong type only id is reported: if id is an integer the fault must be in
    // name, otherwise id is named. For id "7" and name 3, the note names id and expects an
    // integer.
    if (!id->isInt() || !name->isString()) {
        cj::noteType(where.at(id->isInt() ? "name" : "id"), id->isInt() ? *name : *id,
            id->isInt() ? "a string" : "an integer", ruleSkipped);
        return std::nullopt;
    }
    // Fields start from CfgRule's defaults; only keys that are present and well typed overwrite
    // them.
    CfgRule rule;
    rule.id = id->asInt();
    rule.name = name->asString();

    // duration is optional and an absent one keeps the default, but a present non-integer drops
    // the whole rule.
    if (const Json::Value* duration = cj::member(element, "duration")) {
        if (!duration->isInt()) {
            cj::noteType(where.at("duration"), *duration, "an integer", ruleSkipped);
            return std::nullopt;
        }
        rule.duration = duration->asInt();
    }

    // A null "data" is read like an absent one: the rule collects nothing.
    const Json::Value* data = cj::member(element, "data");
    if (data != nullptr && !data->isNull()) {
        if (!data->isObject()) {
            cj::noteType(where.at("data"), *data, "an object", ruleSkipped);
            return std::nullopt;
        }
        const cj::Where at = where.at("data");
        // decodeRuleData receives the path and ruleSkipped; a false return means the data was
        // rejected, and the rule goes with it.
        if (!cj::decodeRuleData(*data, rule.data, at, ruleSkipped)) {
            return std::nullopt;
        }
    }

    // The three parts of a condition only make sense together: any one missing leaves it empty.
    if (const Json::Value* condition = cj::member(element, "condition")) {
        const cj::Where at = where.at("condition");
        const char* const dropped = "condition left empty";
        // The wrong type is noted without returning: the three takeString results below still
        // decide whether the condition is kept.
        if (!condition->isObject()) {
            cj::noteType(at, *condition, "an object", dropped);
        }
        const auto level = cj::takeString(*condition, "log_level", at, dropped);
        const auto module = cj::takeString(*condition, "kora_module", at, dropped);
        const auto keywords = cj::takeString(*condition, "log_keywords", at, dropped);
        // The level text is stored even when it names no level; the note then tells that the
        // rule's filter will not be installed.
        if (level && module && keywords) {
            rule.condition.logLevel = *level;
            rule.condition.module = *module;
            rule.condition.logKeywords = *keywords;
            if (!isLevelName(*level)) {
                cj::note(at.at("log_level"), "\"" + *level + "\" is not a level name",
                    "the rule's log filter is never installed", true);
            }
        } else if (condition->isObject()) {
            // Only for an object condition is each absent key named here; a key that is present
            // but of the wrong type is not named in this loop.
            for (const char* key : { "log_level", "kora_module", "log_keywords" }) {
                if (cj::member(*condition, key) == nullptr) {
                    cj::note(at.at(key), "missing", dropped, true);
                }
            }
        }
    }
    // A rule whose condition was left empty is still returned and inserted.
    return rule;
}

// Reads one rule array of the "rule" section into cfg; it is called for "alarm" and then "event",
// both inserting into the same cfg.rules.
void decodeRuleList(const Json::Value& ruleSection, const char* key, SnapShotCfg& cfg, const cj::Where& where)
{
    // A null result means no usable array; the problem has already been handed to takeArray with
    // the note's consequence.
    const Json::Value* list = cj::takeArray(ruleSection, key, where, "no rules read from it");
    if (list == nullptr) {
        return;
    }
    const cj::Where rules = where.at(key);
    // The index advances for every element, skipped ones too, so each note's path matches the
    // element's position in the JSON array.
    int index = 0;
    for (const auto& element : *list) {
        const cj::Where at = rules.at(index++);
        if (auto rule = decodeRule(element, at)) {
            // The check runs before insertion, so cfg.rules holds only rules read earlier, from
            // this list or from "alarm" when reading "event".
            if (cfg.rules.count(rule->id) != 0) {
                cj::note(at.at("id"), "rule " + std::to_string(rule->id) + " is already defined", ruleSkipped, true);
            }
            cfg.insertRule(std::move(*rule));
        }
    }
}

// Unlike a rule, an item needs only an integer id and a "rules" array; a wrong-typed name,
// description, type or enable is noted and leaves the default in place.
std::optional<CfgItem> decodeItem(const Json::Value& element, const cj::Where& where)
{
    if (!element.isObject()) {
        cj::noteType(where, element, "an object", itemSkipped);
        return std::nullopt;
    }
    const Json::Value* id = cj::member(element, "id");
    if (id == nullptr || !id->isInt()) {
        if (id == nullptr) {
            cj::note(where.at("id"), "missing", itemSkipped, true);
        } else {
            cj::noteType(where.at("id"), *id, "an integer", itemSkipped);
        }
        return std::nullopt;
    }
    CfgItem item;
    item.id = id->asInt();
    // Reports a present member of the wrong type under where.at(key), with the given consequence.
    const auto ignored = [&where](const char* key, const Json::Value* value, const char* expected,
                             const std::string& instead) {
        cj::noteType(where.at(key), *value, expected, instead);
    };
    if (const Json::Value* name = cj::member(element, "name")) {
        if (name->isString()) {
            item.name = name->asString();
        } else {
            // item.name still holds its default here, so the note quotes the name that is kept.
            ignored("name", name, "a string", "\"" + item.name + "\" used");
        }
    }
    if (const Json::Value* text = cj::member(element, "description")) {
        if (text->isString()) {
            item.description = text->asString();
        } else {
            ignored("description", text, "a string", "no description");
        }
    }
    if (const Json::Value* type = cj::member(element, "type")) {
        if (type->isString()) {
            // toType maps the text to an item type; an unknown text yields ITEM_INVALID, which is
            // kept and noted, and the item is not dropped.
            item.type = CfgItem::toType(type->asString());
            if (item.type == ITEM_INVALID) {
                cj::note(where.at("type"), "\"" + type->asString() + "\" is not alarm, event or metric",
                    "type invalid used", true);
            }
        } else {
            ignored("type", type, "a string", "type invalid used");
        }
    }
    if (const Json::Value* enable = cj::member(element, "enable")) {
        if (enable->isBool()) {
            item.enable = enable->asBool();
        } else {
            ignored("enable", enable, "a bool", "false used: the item is disabled");
        }
    }

    // Without a rules array the item could never fire, so it is dropped.
    const Json::Value* rules = cj::member(element, "rules");
    if (rules == nullptr || !rules->isArray()) {
        if (rules == nullptr) {
            cj::note(where.at("rules"), "missing", itemSkipped, true);
        } else {
            ignored("rules", rules, "an array", itemSkipped);
        }
        return std::nullopt;
    }
    int index = 0;
    for (const auto& rule : *rules) {
        // A rule id that is not an integer names no rule; it is left out.
        if (rule.isInt()) {
            item.rules.push_back(rule.asInt());
        } else {
            const cj::Where ids = where.at("rules");
            cj::noteType(ids.at(index), rule, "an integer", "rule id left out");
        }
        ++index;
    }

    // The table binds each policy key to its int member so one loop reads all three; an absent key
    // keeps the default, and a non-integer is noted and keeps it too.
    if (const Json::Value* policy = cj::takeObject(element, "policy", where, "no offset, duration or repetition limit")) {
        const std::pair<const char*, int*> fields[] = {
            {"offset", &item.policy.offset},
            {"duration", &item.policy.duration},
            {"repetitions", &item.policy.repetitions},
        };
        for (const auto& [key, target] : fields) {
            if (const Json::Value* value = cj::member(*policy, key)) {
                if (value->isInt()) {
                    *target = value->asInt();
                } else {
                    const cj::Where at = where.at("policy");
                    cj::noteType(at.at(key), *value, "an integer", "0 used: no limit");
                }
            }
        }
    }
    return item;
}

// Rule ids that an item lists but no rule defines.
void noteUnknownRules(const SnapShotCfg& cfg)
{
    // The note names the snapshotId list as a whole, since cfg.items keeps no element index.
    const cj::Where snapshot = cj::root().at("snapshot");
    const cj::Where list = snapshot.at("snapshotId");
    for (const auto& [id, item] : cfg.items) {
        for (int rule : item.rules) {
            if (cfg.rules.count(rule) == 0) {
                cj::note(list, "item " + std::to_string(id) + " lists rule " + std::to_string(rule)
                        + ", which no rule defines",
                    "that rule never fires", true);
            }
        }
    }
}

} // namespace

// Reads tools.json during construction; the other constructor parses the given text instead.
SnapShotCfgTool::SnapShotCfgTool() : builder(std::make_unique<Json::CharReaderBuilder>())
{
    (*builder)["collectComments"] = true;
    parseToCfgFromPath(*builder, "tools.json");
}

SnapShotCfgTool::SnapShotCfgTool(const std::string& jsonText) : builder(std::make_unique<Json::CharReaderBuilder>())
{
    (*builder)["collectComments"] = true;
    parseToCfgFromStr(*builder, jsonText);
}

SnapShotCfgTool::~SnapShotCfgTool() = default;

bool SnapShotCfgTool::parseToCfg(const Json::Value& root)
{
    // All notes below are placed under root.snapshot.
    const cj::Where where = cj::root().at("snapshot");
    const char* const noRules = "no rules and no snapshot items";
    const Json::Value* snapshot = cj::member(root, "snapshot");
    if (snapshot == nullptr) {
        // Without the section nothing at all is read, and false is returned.
        cj::note(where, "missing", noRules, false);
        kxcommon::qvsLog(kxLevel_enum::DEBUG, "not find %s node in json.\n", "snapshot");
        return false;
    }
    const Json::Value* items = cj::member(*snapshot, "snapshotId");
    const Json::Value* rules = cj::member(*snapshot, "rule");
    // Both keys are required. A snapshot that is not an object is reported by its type; otherwise
    // the first absent key is named, snapshotId before rule.
    if (items == nullptr || rules == nullptr) {
        if (!snapshot->isObject()) {
            cj::noteType(where, *snapshot, "an object", noRules);
        } else {
            cj::note(where.at(items == nullptr ? "snapshotId" : "rule"), "missing", noRules, true);
        }
        kxcommon::qvsLog(kxLevel_enum::DEBUG, "not find %s or %s in node %s.\n", "snapshotId", "rule", "snapshot");
        return false;
    }

    // At least one of the two lists is needed. For a non-object "rule" the note describes the
    // value instead of naming absent keys.
    if (cj::member(*rules, "alarm") == nullptr && cj::member(*rules, "event") == nullptr) {
        cj::note(where.at("rule"), rules->isObject() ? "has neither alarm nor event" : cj::describe(*rules)
                + " is not an object", noRules, true);
        kxcommon::qvsLog(kxLevel_enum::DEBUG, "decode rules erro.\n");
        return false;
    }
    const cj::Where ruleSection = where.at("rule");
    // alarm is read before event, so an id defined in both lists is noted on its event entry.
    decodeRuleList(*rules, "alarm", cfg, ruleSection);
    decodeRuleList(*rules, "event", cfg, ruleSection);

    // Rules were already inserted by now, so a non-array snapshotId returns false but leaves them
    // in cfg.
    if (!items->isArray()) {
        cj::noteType(where.at("snapshotId"), *items, "an array", "no snapshot items");
        kxcommon::qvsLog(kxLevel_enum::DEBUG, "decode snapshot erro.\n");
        return false;
    }
    const cj::Where itemList = where.at("snapshotId");
    int index = 0;
    for (const auto& element : *items) {
        const cj::Where at = itemList.at(index++);
        if (auto item = decodeItem(element, at)) {
            if (cfg.items.count(item->id) != 0) {
                cj::note(at.at("id"), "snapshot item " + std::to_string(item->id) + " is already defined",
                    itemSkipped, true);
            }
            cfg.insertItem(std::move(*item));
        }
    }
    // Runs after every item and rule is in cfg; it only notes, and removes nothing.
    noteUnknownRules(cfg);
    // True even when every element was skipped; false is returned only for the structural faults
    // above.
    return true;
}

} // namespace kxsnapper
