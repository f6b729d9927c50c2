// tools.json text through the tools configuration and the snapshot rule
// configuration, then their show texts and every query on the result.
#include <kxdiag/snapper_cfg.h>

#include "fuzz_support.h"

#include <iostream>

using kxfuzz::check;
using namespace kxsnapper;

namespace {

void queryTools(ToolsCfg& cfg)
{
    // The loop runs one past RINGBUFFER_TRACE, so a value outside the enum is also queried;
    // getLogCfg must still give a record.
    for (int type = 0; type <= RINGBUFFER_TRACE + 1; ++type) {
        const auto fileType = static_cast<SNAPPER_FILE_TYPE>(type);
        LogCfg* log = cfg.getLogCfg(fileType);
        check(log != nullptr, "getLogCfg gave null");
        log->isUsable();
        const std::string dir = LogCfg::getRealDir(log->logDir);
        check(!dir.empty() && dir.back() == '/', "getRealDir without trailing '/'");
        ToolsCfg::getSnapperFileName(fileType);
        ToolsCfg::getSnapperFileSuffixType(fileType);
    }
}

// Flushes the rule data, then queries each rule id found in the rules and in the items, together
// with the two int32 extremes.
void querySnapshot(SnapShotCfg& cfg)
{
    cfg.flushRuleIdInItem();
    cfg.flushFinalPolicy();
    std::vector<int> ids;
    for (const auto& rule : cfg.rules) {
        ids.push_back(rule.first);
    }
    for (const auto& item : cfg.items) {
        CfgItem::toString(item.second.type);
        ids.insert(ids.end(), item.second.rules.begin(), item.second.rules.end());
    }
    // The extremes test the lookups with ids that are most likely absent.
    ids.push_back(INT32_MIN);
    ids.push_back(INT32_MAX);
    for (int id : ids) {
        CfgRule rule;
        // When getRule finds a rule, its id must be the one asked for.
        if (cfg.getRule(id, rule)) {
            check(rule.id == id, "getRule gave another rule");
        }
        cfg.getData(id).toDataType();
        cfg.getRuleInitStat(id);
        cfg.getRelatedPolicy(id);
        cfg.getPolicy(id);
    }
    cfg.getRulePolicy();
    cfg.removeIncompleteItem();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    kxfuzz::NullBuffer sink;
    // The show texts go to a buffer that drops them; the old buffer is kept so it can be restored.
    std::streambuf* console = std::cout.rdbuf(&sink);

    {
        // The block ends the tools object's lifetime before the snapshot parse of the same text.
        ToolsCfgTool tools(text);
        tools.cfg.show();
        queryTools(tools.cfg);
    }
    {
        SnapShotCfgTool snapshot(text);
        snapshot.cfg.show();
        querySnapshot(snapshot.cfg);
        // It is shown again after the flushes and removeIncompleteItem, which can change the
        // configuration.
        snapshot.cfg.show();
        snapshot.cfg.clear();
    }

    // sink is a local, so cout must point back to the saved buffer before the function returns.
    std::cout.rdbuf(console);
    return 0;
}
