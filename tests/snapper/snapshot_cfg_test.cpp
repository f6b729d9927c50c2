/*
 * Tests how `SnapShotCfgTool` decodes the "snapshot" section of a tools JSON into a `SnapShotCfg`,
 * and how `SnapShotCfg` stores rules and items, merges item policies per rule, removes incomplete
 * items and prints itself. The helpers `section`, `item` and `rule` build input text and objects,
 * and `samePolicy` compares the three policy fields. The decode tests feed one well-formed or
 * malformed element at a time and check whether id 3 or 7 was stored. The `SnapShotCfg` tests call
 * `insertRule` and `insertItem` directly, then `getRulePolicy`, which fills the `finalPolicy` and
 * `ruleIdsInItems` members that the later checks and `clear` look at.
 */
#include <kxdiag/snapper.h>

#include "cfg_capture.h"
#include "config_dir.h"
#include "json_text.h"
#include "test_support.h"

#include <json/json.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kxsnapper;

// A snapshot section with the given alarm rules and items.
std::string section(const std::string& alarm, const std::string& items)
{
    // The alarm and item texts are inserted unchanged, so a case can supply any JSON element,
    // including numbers, strings and null.
    return R"({"snapshot":{"rule":{"alarm":[)" + alarm + R"(]},"snapshotId":[)" + items + "]}}";
}

// `policy` defaults to a value-initialized `CfgItemPolicy`.
CfgItem item(int id, bool enable, std::vector<int> rules, CfgItemPolicy policy = {})
{
    CfgItem result;
    result.id = id;
    result.enable = enable;
    result.rules = std::move(rules);
    result.policy = policy;
    return result;
}

CfgRule rule(int id)
{
    CfgRule result;
    result.id = id;
    return result;
}

bool samePolicy(const CfgItemPolicy& a, const CfgItemPolicy& b)
{
    // Only offset, duration and repetitions are compared.
    return a.offset == b.offset && a.duration == b.duration && a.repetitions == b.repetitions;
}

TEST(RuleDecode, EachMalformedRuleIsSkipped)
{
    struct Case {
        const char* name;
        const char* rule;
        bool stored;
    };
    // Each case uses id 3, so `stored` says whether the rule survived decoding. A fractional id is
    // rejected, while a condition that is not an object still keeps the rule.
    const Case cases[] = {
        {"well formed", R"({"id":3,"name":"r"})", true},
        {"id is a string", R"({"id":"3","name":"r"})", false},
        {"id missing", R"({"name":"r"})", false},
        {"id is a fraction", R"({"id":3.5,"name":"r"})", false},
        {"name missing", R"({"id":3})", false},
        {"name is a number", R"({"id":3,"name":5})", false},
        {"duration is a string", R"({"id":3,"name":"r","duration":"10"})", false},
        {"data flag is a number", R"({"id":3,"name":"r","data":{"kxLog":1}})", false},
        {"trap flag is a string", R"({"id":3,"name":"r","data":{"trap":"true"}})", false},
        {"data is an array", R"({"id":3,"name":"r","data":[true]})", false},
        {"element is a number", "3", false},
        {"element is a string", R"("id")", false},
        {"element is an array", R"([3,"r"])", false},
        {"element is null", "null", false},
        {"condition is not an object", R"({"id":3,"name":"r","condition":"x"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SnapShotCfgTool> tool;
        // Malformed input must not throw, only be skipped.
        ASSERT_NO_THROW(tool = std::make_unique<SnapShotCfgTool>(section(c.rule, "")));
        EXPECT_EQ(tool->cfg.rules.count(3), c.stored ? 1u : 0u);
    }
}

TEST(RuleDecode, FieldsFlagsAndConditions)
{
    // Id 4 appears in both the alarm and the event list. The "from alarm" check shows that alarm
    // is read first and that the first rule of an id wins. This leaves four rules: 1, 2, 4 and 5.
    SnapShotCfgTool tool(R"({"snapshot":{"snapshotId":[],"rule":{
        "alarm":[
            {"id":1,"name":"full","duration":30,
             "data":{"kxLog":true,"kxHotSpot":true,"kxProfiler":false,"kxTracer":true,"trap":true},
             "condition":{"kora_module":"UMD","log_level":"error","log_keywords":"lost"}},
            {"id":2,"name":"partial condition","condition":{"kora_module":"UMD","log_level":"error"}},
            {"id":4,"name":"from alarm"}],
        "event":[
            {"id":4,"name":"from event"},
            {"id":5,"name":"event only","data":{"kxProfiler":true}}]}}})");
    const SnapShotCfg& cfg = tool.cfg;
    ASSERT_EQ(cfg.rules.size(), 4u);

    const CfgRule& full = cfg.rules.at(1);
    EXPECT_EQ(full.name, "full");
    EXPECT_EQ(full.duration, 30);
    EXPECT_TRUE(full.data.log && full.data.hotSpot && full.data.tracer && full.data.trap);
    EXPECT_FALSE(full.data.profiler);
    // The list follows collection order and leaves out profiler because its flag is false.
    EXPECT_EQ(full.data.toDataType(), (std::vector<RuleDataType>{DATA_LOG, DATA_HOTSPOT, DATA_TRACER, DATA_TRAP}));
    EXPECT_EQ(full.condition.module, "UMD");
    EXPECT_EQ(full.condition.logLevel, "error");
    EXPECT_EQ(full.condition.logKeywords, "lost");

    const CfgRule& partial = cfg.rules.at(2);
    // A condition with module and level but no keywords comes back with all three fields empty, so
    // only a complete condition is stored.
    EXPECT_EQ(partial.condition.module, "");
    EXPECT_EQ(partial.condition.logLevel, "");
    EXPECT_EQ(partial.condition.logKeywords, "");
    EXPECT_TRUE(partial.data.toDataType().empty());

    EXPECT_EQ(cfg.rules.at(4).name, "from alarm");
    EXPECT_EQ(cfg.rules.at(5).data.toDataType(), std::vector<RuleDataType>{DATA_PROFILER});
}

// An absent or null "data" counts as empty: the rule is kept and collects nothing.
TEST(RuleDecode, AbsentNullOrEmptyDataKeepsTheRuleWithNoFlags)
{
    struct Case {
        const char* name;
        const char* rule;
        std::vector<RuleDataType> collected;
    };
    // A data object that is absent, null or empty keeps the rule with no types, even alongside a
    // full condition.
    const Case cases[] = {
        {"no data", R"({"id":3,"name":"r"})", {}},
        {"null data", R"({"id":3,"name":"r","data":null})", {}},
        {"empty data", R"({"id":3,"name":"r","data":{}})", {}},
        {"null data with a condition",
            R"({"id":3,"name":"r","data":null,
                "condition":{"kora_module":"UMD","log_level":"error","log_keywords":"x"}})",
            {}},
        {"one flag", R"({"id":3,"name":"r","data":{"kxTracer":true}})", {DATA_TRACER}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnapShotCfgTool tool(section(c.rule, ""));
        ASSERT_EQ(tool.cfg.rules.count(3), 1u);
        const CfgRule& stored = tool.cfg.rules.at(3);
        EXPECT_EQ(stored.name, "r");
        EXPECT_EQ(stored.data.toDataType(), c.collected);
    }
}

TEST(RuleDecode, DataTypesInCollectionOrder)
{
    // All five flags are set, so the result shows the full fixed order of data types.
    CfgRuleData all{true, true, true, true, true};
    EXPECT_EQ(all.toDataType(),
        (std::vector<RuleDataType>{DATA_LOG, DATA_HOTSPOT, DATA_TRACER, DATA_PROFILER, DATA_TRAP}));
}

TEST(ItemDecode, EachMalformedItemIsSkipped)
{
    struct Case {
        const char* name;
        const char* item;
        bool stored;
    };
    // An empty rules array is still stored, but rules must be an array.
    const Case cases[] = {
        {"well formed", R"({"id":7,"rules":[1]})", true},
        {"empty rule list", R"({"id":7,"rules":[]})", true},
        {"id missing", R"({"rules":[1]})", false},
        {"id is a string", R"({"id":"7","rules":[1]})", false},
        {"rules missing", R"({"id":7})", false},
        {"rules is a number", R"({"id":7,"rules":1})", false},
        {"rules is an object", R"({"id":7,"rules":{"a":1}})", false},
        {"element is a number", "7", false},
        {"element is an array", "[7]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SnapShotCfgTool> tool;
        ASSERT_NO_THROW(tool = std::make_unique<SnapShotCfgTool>(section(R"({"id":1,"name":"r"})", c.item)));
        EXPECT_EQ(tool->cfg.items.count(7), c.stored ? 1u : 0u);
    }
}

TEST(ItemDecode, FieldsOfTheWrongTypeAreIgnored)
{
    // Item 2 has a wrong type for every field, item 3 has a miscased type and an array for its
    // policy, and the last item repeats id 1. That gives three stored items.
    SnapShotCfgTool tool(section(R"({"id":1,"name":"r"})", R"(
        {"id":1,"name":"n","description":"d","type":"event","enable":true,"rules":[1,2,1],
         "policy":{"offset":5,"duration":10,"repetitions":2}},
        {"id":2,"name":3,"description":[],"type":1,"enable":"true","rules":[1,"2",2.5,null,{},3],
         "policy":{"offset":"5","duration":1.5,"repetitions":4}},
        {"id":3,"type":"Alarm","rules":[],"policy":[1,2,3]},
        {"id":1,"name":"duplicate","rules":[]})"));
    const SnapShotCfg& cfg = tool.cfg;
    ASSERT_EQ(cfg.items.size(), 3u);

    const CfgItem& first = cfg.items.at(1);
    EXPECT_EQ(first.name, "n");
    EXPECT_EQ(first.description, "d");
    EXPECT_EQ(first.type, ITEM_EVENT);
    EXPECT_TRUE(first.enable);
    // Repeated rule ids within one item are kept as given.
    EXPECT_EQ(first.rules, (std::vector<int>{1, 2, 1}));
    EXPECT_TRUE(samePolicy(first.policy, {5, 10, 2}));

    const CfgItem& second = cfg.items.at(2);
    // A non-string name falls back to the default name, and a non-string description to an empty
    // one.
    EXPECT_EQ(second.name, "NotSpecifiedItemName");
    EXPECT_EQ(second.description, "");
    EXPECT_EQ(second.type, ITEM_INVALID);
    EXPECT_FALSE(second.enable);
    // Only integer elements survive, so 1 and 3 remain from [1,"2",2.5,null,{},3].
    EXPECT_EQ(second.rules, (std::vector<int>{1, 3}));
    // A string offset and a fractional duration read as 0, while the integer repetitions 4 is
    // kept.
    EXPECT_TRUE(samePolicy(second.policy, {0, 0, 4}));

    EXPECT_EQ(cfg.items.at(3).type, ITEM_INVALID);
    // A policy given as an array reads as all zeros.
    EXPECT_TRUE(samePolicy(cfg.items.at(3).policy, {0, 0, 0}));
}

TEST(SnapshotDecode, SectionFaults)
{
    struct Case {
        const char* name;
        const char* json;
        bool result;
        const char* message;
        size_t rules;
        size_t items;
    };
    // Each case lists the expected return value, the single expected message (or none) and how
    // many rules and items remain. The messages are compared exactly as the code emits them.
    const Case cases[] = {
        {"no section", R"({"kxTrace":{}})", false, "not find snapshot node in json.\n", 0, 0},
        {"section is an array", R"({"snapshot":[]})", false, "not find snapshotId or rule in node snapshot.\n", 0, 0},
        {"no items", R"({"snapshot":{"rule":{"alarm":[]}}})", false, "not find snapshotId or rule in node snapshot.\n",
            0, 0},
        {"no rules", R"({"snapshot":{"snapshotId":[]}})", false, "not find snapshotId or rule in node snapshot.\n", 0,
            0},
        {"no rule lists", R"({"snapshot":{"rule":{"other":[]},"snapshotId":[{"id":1,"rules":[]}]}})", false,
            "decode rules erro.\n", 0, 0},
        {"rule is an array", R"({"snapshot":{"rule":[{"id":1,"name":"r"}],"snapshotId":[]}})", false,
            "decode rules erro.\n", 0, 0},
        {"items not an array keeps the rules",
            R"({"snapshot":{"rule":{"event":[{"id":1,"name":"r"}]},"snapshotId":{"id":1,"rules":[]}}})", false,
            "decode snapshot erro.\n", 1, 0},
        {"rule lists of the wrong type are empty",
            R"({"snapshot":{"rule":{"alarm":{"id":1,"name":"r"},"event":5},"snapshotId":[{"id":1,"rules":[]}]}})",
            true, nullptr, 0, 1},
        {"root is an array", R"([{"snapshot":{}}])", false, "not find snapshot node in json.\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The tool is built from an empty string, and `messages` is created afterwards, so only
        // the output of `parseToCfg` is captured.
        SnapShotCfgTool tool("");
        kxtest::QvsMessages messages;
        bool result = false;
        ASSERT_NO_THROW(result = tool.parseToCfg(kxtest::parseJson(c.json)));
        EXPECT_EQ(result, c.result);
        if (c.message != nullptr) {
            // Each captured message ends with the same two-character tail after its own newline.
            EXPECT_EQ(messages.text(), std::string(c.message) + "\x1e\n");
        } else {
            EXPECT_EQ(messages.text(), "");
        }
        // In "items not an array keeps the rules", the rules are decoded before the items fail, so
        // one rule remains even though the result is false.
        EXPECT_EQ(tool.cfg.rules.size(), c.rules);
        EXPECT_EQ(tool.cfg.items.size(), c.items);
    }
}

TEST(SnapshotDecode, LoaderReportsADecodeFailure)
{
    // The capture is opened at info level before construction, so the constructor's own failure
    // message is seen.
    kxtest::QvsMessages messages(spdlog::level::info);
    SnapShotCfgTool tool(R"({"kxTrace":{}})");
    EXPECT_TRUE(messages.has("decode json str erro.\n"));
    EXPECT_TRUE(tool.cfg.rules.empty());
}

TEST(SnapshotDecode, DefaultConstructorReadsToolsJson)
{
    const kxtest::ConfigDir etc;
    // The default constructor is expected to read tools.json from the configuration directory,
    // here filled from the tools_full.json test data.
    etc.write("tools.json", kxtest::readFile(std::string(KXDIAG_SNAPPER_DATA) + "/tools_full.json"));
    SnapShotCfgTool tool;
    EXPECT_EQ(tool.cfg.rules.size(), 3u);
    EXPECT_EQ(tool.cfg.items.size(), 2u);
}

TEST(ItemType, NamesAreExactAndCaseSensitive)
{
    EXPECT_EQ(CfgItem::toType("alarm"), ITEM_ALARM);
    EXPECT_EQ(CfgItem::toType("event"), ITEM_EVENT);
    EXPECT_EQ(CfgItem::toType("metric"), ITEM_METRIC);
    // Matching is exact, so a capital letter, a trailing space, an empty string and the word
    // "invalid" all map to `ITEM_INVALID`.
    for (const char* other : {"Alarm", "alarm ", "", "invalid"}) {
        EXPECT_EQ(CfgItem::toType(other), ITEM_INVALID) << other;
    }
    EXPECT_EQ(CfgItem::toString(ITEM_ALARM), "alarm");
    EXPECT_EQ(CfgItem::toString(ITEM_EVENT), "event");
    EXPECT_EQ(CfgItem::toString(ITEM_METRIC), "metric");
    EXPECT_EQ(CfgItem::toString(ITEM_INVALID), "invalid");
    // An out-of-range enum value also prints as "invalid".
    EXPECT_EQ(CfgItem::toString(static_cast<ItemType>(200)), "invalid");
}

TEST(SnapShotCfg, FirstOfAnIdWinsAndLookups)
{
    SnapShotCfg cfg;
    CfgRule first = rule(2);
    first.name = "first";
    first.data.trap = true;
    CfgRule second = rule(2);
    second.name = "second";
    cfg.insertRule(first);
    // Inserting a second rule with id 2 is ignored, as is the second item with id 1, so "first"
    // and the enabled item remain.
    cfg.insertRule(second);
    cfg.insertItem(item(1, true, {2}));
    cfg.insertItem(item(1, false, {}));

    CfgRule found;
    EXPECT_TRUE(cfg.getRule(2, found));
    EXPECT_EQ(found.name, "first");
    EXPECT_TRUE(cfg.getData(2).trap);
    EXPECT_TRUE(cfg.items.at(1).enable);

    // For an unknown id, `getRule` returns false and leaves its output at the defaults: the
    // default name and an id of `INT32_MIN`.
    CfgRule untouched;
    EXPECT_FALSE(cfg.getRule(9, untouched));
    EXPECT_EQ(untouched.name, "NotSpecifiedRuleName");
    EXPECT_EQ(untouched.id, INT32_MIN);
    EXPECT_TRUE(cfg.getData(9).toDataType().empty());

    // Filling the derived members first means `clear` is checked on them as well.
    cfg.getRulePolicy();
    cfg.clear();
    EXPECT_TRUE(cfg.rules.empty() && cfg.items.empty() && cfg.finalPolicy.empty() && cfg.ruleIdsInItems.empty());
}

// The most permissive enabled item wins on each field, and 0 (no limit) beats any number.
TEST(SnapShotCfg, PolicyCondensation)
{
    struct Case {
        const char* name;
        std::vector<CfgItemPolicy> policies;
        CfgItemPolicy expected;
    };
    // Per field, the smallest offset, the largest duration and the most repetitions win, and 0
    // beats any number. For "mixed", {5,10,2} and {3,20,0} give offset 3, duration 20 and
    // repetitions 0.
    const Case cases[] = {
        {"single item", {{5, 10, 2}}, {5, 10, 2}},
        {"earliest, longest, most", {{5, 10, 2}, {3, 20, 4}, {4, 15, 3}}, {3, 20, 4}},
        {"zero offset wins", {{5, 10, 2}, {0, 5, 1}}, {0, 10, 2}},
        {"zero duration wins", {{5, 10, 2}, {6, 0, 1}}, {5, 0, 2}},
        {"zero repetitions wins", {{5, 10, 2}, {6, 5, 0}}, {5, 10, 0}},
        {"mixed", {{5, 10, 2}, {3, 20, 0}}, {3, 20, 0}},
        {"zeros first", {{0, 0, 0}, {3, 20, 7}}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnapShotCfg cfg;
        cfg.insertRule(rule(7));
        int id = 1;
        for (const CfgItemPolicy& policy : c.policies) {
            cfg.insertItem(item(id++, true, {7}, policy));
        }
        // A disabled item with the most permissive policy must change nothing.
        cfg.insertItem(item(100, false, {7}, {0, 0, 0}));
        // `getRelatedPolicy` counts only enabled items, so its size equals the number of policies
        // in the case.
        EXPECT_EQ(cfg.getRelatedPolicy(7).size(), c.policies.size());
        EXPECT_TRUE(samePolicy(cfg.getPolicy(7), c.expected));
        const auto final = cfg.getRulePolicy();
        ASSERT_EQ(final.count(7), 1u);
        EXPECT_TRUE(samePolicy(final.at(7), c.expected));
    }
}

TEST(SnapShotCfg, DisabledItemsContributeNothing)
{
    SnapShotCfg cfg;
    cfg.insertRule(rule(7));
    cfg.insertRule(rule(8));
    cfg.insertItem(item(1, true, {7}, {5, 10, 2}));
    cfg.insertItem(item(2, false, {7, 8}, {3, 20, 0}));
    // Item 3 is enabled but names no rule, so it adds no entry, and the final map holds only rule
    // 7.
    cfg.insertItem(item(3, true, {}, {1, 1, 1}));

    const auto final = cfg.getRulePolicy();
    ASSERT_EQ(final.size(), 1u);
    EXPECT_TRUE(samePolicy(final.at(7), {5, 10, 2}));
    EXPECT_EQ(cfg.ruleIdsInItems, (std::set<int>{7}));
    // Rule 8 is named only by a disabled item, so it has no initial state, a zero policy and no
    // related policies.
    EXPECT_TRUE(cfg.getRuleInitStat(7));
    EXPECT_FALSE(cfg.getRuleInitStat(8));
    EXPECT_TRUE(samePolicy(cfg.getPolicy(8), {0, 0, 0}));
    EXPECT_TRUE(cfg.getRelatedPolicy(8).empty());

    // Rebuilding follows a change of the items.
    cfg.items.at(2).enable = true;
    // Calling `getRulePolicy` again recomputes from the current items. Enabling item 2 merges
    // {5,10,2} with {3,20,0} into {3,20,0} for rule 7 and gives rule 8 item 2's policy alone.
    const auto rebuilt = cfg.getRulePolicy();
    ASSERT_EQ(rebuilt.size(), 2u);
    EXPECT_TRUE(samePolicy(rebuilt.at(7), {3, 20, 0}));
    EXPECT_TRUE(samePolicy(rebuilt.at(8), {3, 20, 0}));
}

TEST(SnapShotCfg, RemoveIncompleteItem)
{
    SnapShotCfg cfg;
    cfg.insertRule(rule(1));
    // Items 4 and 5 name the missing rule 9 and are removed even when disabled. Item 6 repeats an
    // existing rule, and item 7 names none, so both are kept.
    cfg.insertItem(item(4, true, {1, 9}));
    cfg.insertItem(item(5, false, {9}));
    cfg.insertItem(item(6, true, {1, 1}));
    cfg.insertItem(item(7, true, {}));
    kxtest::QvsMessages messages(spdlog::level::info);
    cfg.removeIncompleteItem();
    // The messages come in ascending item id order.
    EXPECT_EQ(messages.text(), "delete incomplete snapshot, id:4\x1e\ndelete incomplete snapshot, id:5\x1e\n");
    ASSERT_EQ(cfg.items.size(), 2u);
    EXPECT_EQ(cfg.items.count(6), 1u);
    EXPECT_EQ(cfg.items.count(7), 1u);
}

TEST(SnapShotCfgShow, FullConfigurationText)
{
    SnapShotCfgTool tool(kxtest::readFile(std::string(KXDIAG_SNAPPER_DATA) + "/tools_full.json"));
    // `show` writes to stdout, which is captured and compared with the stored expected text.
    const std::string text = kxtest::stdoutOf([&] { tool.cfg.show(); });
    EXPECT_EQ(text, kxtest::readFile(std::string(KXDIAG_SNAPPER_DATA) + "/snapshot_show.txt"));
}

TEST(SnapShotCfgShow, EmptyConfiguration)
{
    SnapShotCfg cfg;
    EXPECT_EQ(kxtest::stdoutOf([&] { cfg.show(); }),
        "===============No Rules==============\n===============No Snapshot==============\n");
}

} // namespace
