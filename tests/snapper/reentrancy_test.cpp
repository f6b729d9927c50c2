// Callbacks the library runs (log filter, output-file event handler, event-ID
// callback, timer handler, hotspot metric callback) calling back into the
// library's entry points, including the one that called them. Every row runs
// in a forked child with a hard timeout, so a deadlock fails its row instead
// of hanging the suite.
#include "fork_child.h"
#include "keyword_rule.h"
#include "test_support.h"

#include "snapper/timer.h"

#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/log.h>
#include <kxdiag/snapper.h>
#include <kxdiag/snapshot.h>

#include <spdlog/sinks/null_sink.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kxlog::kxLevel_enum;
using namespace kxlog::api;

constexpr int rowTimeoutSeconds = 20;
constexpr int kError = 4;

// What a row reports back from its child: empty when it passed.
using Row = std::function<std::string(const std::string& workDir)>;

// Runs row in a forked child, which is killed after the timeout and ends
// without static destruction: only the row is under test.
kxtest::ChildEnd runInChild(const Row& row, const std::string& workDir)
{
    return kxtest::inChild([&] { return row(workDir); }, rowTimeoutSeconds, kxtest::ChildExit::Immediately);
}

// ---- the entry points a callback calls ----

enum class Entry {
    RegisterNewLogger,
    RegisterWatchedLogger,
    SetLogFilter,
    LogOnWatchedLogger,
    ReportRule,
    RecordSameFile,
    FlushSameFile,
    EidLog,
};

const char* entryName(Entry entry)
{
    switch (entry) {
    case Entry::RegisterNewLogger:
        return "RegisterNewLogger";
    case Entry::RegisterWatchedLogger:
        return "RegisterWatchedLogger";
    case Entry::SetLogFilter:
        return "SetLogFilter";
    case Entry::LogOnWatchedLogger:
        return "LogOnWatchedLogger";
    case Entry::ReportRule:
        return "ReportRule";
    case Entry::RecordSameFile:
        return "RecordSameFile";
    case Entry::FlushSameFile:
        return "FlushSameFile";
    case Entry::EidLog:
        return "EidLog";
    }
    return "?";
}

const char* const watchedName = "REWATCH";
const char* const trigger = "trigger";

// What every row shares: a watched logger at debug, an output file, rule 2 of
// a configuration watching another logger, and whether the callback ran its
// entry point and came back.
struct Stage {
    std::shared_ptr<kxlogger> watched;
    std::unique_ptr<kxsnapper::SnapperFileHelper> file;
    int calls = 0;
    bool returned = false;
};

Stage& stage()
{
    static Stage instance;
    return instance;
}

void setUpStage(const std::string& workDir)
{
    kxtest::writeFile(workDir + "/tools.json", kxtest::keywordRuleJson("RERULE", "never", 5));
    ::setenv("KORA_ETC_PATH", workDir.c_str(), 1);
    Stage& s = stage();
    s.watched = kxlog::api::registerLogger(watchedName, true);
    setLevel(watchedName, "debug");
}

// The output file; its open runs the given handler.
void makeFile(const std::string& workDir, std::function<void()> onOpen)
{
    kxsnapper::FileHelperEventHandlers handlers;
    if (onOpen) {
        handlers.afterOpen = [onOpen](const std::string&, std::FILE*) { onOpen(); };
    }
    stage().file = std::make_unique<kxsnapper::SnapperFileHelper>(
        "reentry.txt", workDir + "/files/", 64, 2, true, std::move(handlers));
}

void callEntry(Entry entry)
{
    Stage& s = stage();
    switch (entry) {
    case Entry::RegisterNewLogger:
        kxlog::api::registerLogger("RENEW", true);
        break;
    case Entry::RegisterWatchedLogger:
        kxlog::api::registerLogger(watchedName, true);
        break;
    case Entry::SetLogFilter:
        setLogFilter("error", "other", "REOTHER", [](std::string) {});
        break;
    case Entry::LogOnWatchedLogger:
        kxLog(s.watched, kxLevel_enum::ERROR, "%s again", trigger);
        break;
    case Entry::ReportRule:
        kxsnapper::reportRule(2, 1);
        break;
    case Entry::RecordSameFile:
        if (s.file) {
            s.file->write("from the callback\n");
        }
        break;
    case Entry::FlushSameFile:
        if (s.file) {
            s.file->flush();
        }
        break;
    case Entry::EidLog:
        ::kxEidLog(kError, 1, 0, 7, "from the callback", nullptr, nullptr);
        break;
    }
}

// Runs the entry point from inside a callback, once: a nested trigger (the
// entry point may fire the same callback again) returns at once.
void callOnce(Entry entry, bool fromOtherThread)
{
    Stage& s = stage();
    if (s.calls++ > 0) {
        return;
    }
    if (fromOtherThread) {
        // Waiting for another thread proves no lock of ours is held here,
        // even a recursive one.
        std::thread([entry] { callEntry(entry); }).join();
    } else {
        callEntry(entry);
    }
    s.returned = true;
}

// ---- the callbacks ----

enum class Callback { LogFilter, FileEventHandler, EidCallback, TimerHandler, HotspotMetric };

const char* callbackName(Callback callback)
{
    switch (callback) {
    case Callback::LogFilter:
        return "LogFilter";
    case Callback::FileEventHandler:
        return "FileEventHandler";
    case Callback::EidCallback:
        return "EidCallback";
    case Callback::TimerHandler:
        return "TimerHandler";
    case Callback::HotspotMetric:
        return "HotspotMetric";
    }
    return "?";
}

Entry g_entry;
bool g_otherThread;

void eidCallback(int, const char*, size_t)
{
    callOnce(g_entry, g_otherThread);
}

std::shared_ptr<kxsnapper::snapshot::Snapshot> metricCallback(void*, kxhotspot::HotspotContext*, kxhotspot::HotspotConfig*)
{
    callOnce(g_entry, g_otherThread);
    return nullptr;
}

volatile int metricEnabled = 1;

std::string runMatrixRow(Callback callback, Entry entry, bool otherThread, const std::string& workDir)
{
    setUpStage(workDir);
    kxsnapper::snapperInit();
    g_entry = entry;
    g_otherThread = otherThread;
    Stage& s = stage();
    switch (callback) {
    case Callback::LogFilter:
        makeFile(workDir, nullptr);
        s.file->write("opened before\n");
        setLogFilter("error", trigger, watchedName, [entry, otherThread](std::string) { callOnce(entry, otherThread); });
        kxLog(s.watched, kxLevel_enum::ERROR, "%s", trigger);
        break;
    case Callback::FileEventHandler:
        makeFile(workDir, [entry, otherThread] { callOnce(entry, otherThread); });
        s.file->write("opens the file\n");
        break;
    case Callback::EidCallback:
        makeFile(workDir, nullptr);
        s.file->write("opened before\n");
        ::registerEidLogCallback(eidCallback);
        ::kxEidLog(kError, 1, 0, 1, "fires the callback", nullptr, nullptr);
        break;
    case Callback::TimerHandler: {
        makeFile(workDir, nullptr);
        s.file->write("opened before\n");
        std::promise<void> ran;
        kxsnapper::Timer::instance().add(
            0, [&ran, entry, otherThread](std::uint64_t) {
                callOnce(entry, otherThread);
                ran.set_value();
            },
            0);
        ran.get_future().wait();
        break;
    }
    case Callback::HotspotMetric: {
        makeFile(workDir, nullptr);
        s.file->write("opened before\n");
        kxhotspot::HotspotContext* context = kxhotspot::init();
        if (!kxhotspot::HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_COMMAND_CREATE, metricCallback, &metricEnabled)) {
            return "the metric callback was not registered";
        }
        context->tracing(nullptr, kxhotspot::HOTSPOT_COMMAND_CREATE);
        break;
    }
    }
    if (s.calls == 0) {
        return "the callback never ran";
    }
    return s.returned ? "" : "the entry point did not return";
}

struct MatrixCase {
    Callback callback;
    Entry entry;
    bool otherThread;
};

std::string matrixCaseName(const testing::TestParamInfo<MatrixCase>& info)
{
    return std::string(callbackName(info.param.callback)) + "_" + entryName(info.param.entry)
        + (info.param.otherThread ? "_FromAnotherThread" : "");
}

std::vector<MatrixCase> matrixCases()
{
    const Entry entries[] = {Entry::RegisterNewLogger, Entry::RegisterWatchedLogger, Entry::SetLogFilter,
        Entry::LogOnWatchedLogger, Entry::ReportRule, Entry::RecordSameFile, Entry::FlushSameFile, Entry::EidLog};
    std::vector<MatrixCase> cases;
    for (Callback callback : {Callback::LogFilter, Callback::FileEventHandler, Callback::EidCallback,
             Callback::TimerHandler, Callback::HotspotMetric}) {
        for (Entry entry : entries) {
            cases.push_back({callback, entry, false});
            // The output file's lock is held across its event handlers on
            // purpose (the file is being switched); the other callbacks hold
            // nothing, which another thread's call proves.
            const bool fileEntry = entry == Entry::RecordSameFile || entry == Entry::FlushSameFile;
            if (callback != Callback::FileEventHandler || !fileEntry) {
                cases.push_back({callback, entry, true});
            }
        }
    }
    return cases;
}

void PrintTo(const MatrixCase& c, std::ostream* out)
{
    *out << callbackName(c.callback) << " calls " << entryName(c.entry) << (c.otherThread ? " on another thread" : "");
}

class Reentrancy : public testing::TestWithParam<MatrixCase> {};

TEST_P(Reentrancy, CallbackCallsEntryPoint)
{
    kxtest::TempDir work;
    const MatrixCase c = GetParam();
    kxtest::ChildEnd result = runInChild(
        [c](const std::string& dir) { return runMatrixRow(c.callback, c.entry, c.otherThread, dir); }, work.path());
    ASSERT_FALSE(result.hung) << "deadlocked";
    EXPECT_EQ(result.exitCode, 0) << "signal " << result.signal << ": " << result.failure;
}

INSTANTIATE_TEST_SUITE_P(Matrix, Reentrancy, testing::ValuesIn(matrixCases()), matrixCaseName);

// ---- the deadlocks hosts met, each in the setting it was met in ----

struct NamedRow {
    const char* name;
    Row row;
};

std::string reRegisterWritesThroughAFilterThatRegisters(const std::string& workDir)
{
    setUpStage(workDir);
    int matches = 0;
    setLogFilter("warn", "re register again.", watchedName, [&matches](std::string) {
        ++matches;
        // Registration from another thread: waits forever if the
        // registration lock is still held by the call that wrote the line.
        std::thread([] { kxlog::api::registerLogger("REGISTERED_BY_FILTER", true); }).join();
    });
    kxlog::api::registerLogger(watchedName, true);
    if (matches != 1) {
        return "the filter saw " + std::to_string(matches) + " lines";
    }
    return getLogger("REGISTERED_BY_FILTER") ? "" : "the filter's registration is missing";
}

std::string fullLoggerRefusesAFilterWhoseWarningReEntersFilters(const std::string& workDir)
{
    setUpStage(workDir);
    // A logger of the host's own sinks, so that it can be filled up.
    kxlog::api::registerLogger("REFULL", false);
    int matches = 0;
    setLogFilter("error", "exceed the max number", "REFULL", [&matches](std::string) {
        ++matches;
        setLogFilter("error", "other", "REOTHER", [](std::string) {});
        kxlog::api::registerLogger("REGISTERED_BY_FILTER", true);
    });
    // The filter sink is the first; fill the logger up to its capacity.
    for (int i = 1; i < 15; ++i) {
        addCustomizedSinkToLogger("REFULL", std::make_shared<spdlog::sinks::null_sink_mt>());
    }
    if (matches != 0) {
        return "the logger was full too early";
    }
    // No room for this filter: the warning goes to the first filter's callback.
    setLogFilter("error", "whatever", "REFULL", [](std::string) {});
    if (matches != 1) {
        return "the capacity warning reached the filter " + std::to_string(matches) + " times";
    }
    return getLogger("REGISTERED_BY_FILTER") ? "" : "the filter's registration is missing";
}

std::string toolsConfigurationMessagesFireRuleTwoOnTheSnapshotLogger(const std::string& workDir)
{
    // Rule 2 watches the snapshot logger at debug for a word of the messages
    // written while tools.json is read ("parse log mistack." for a log object
    // with keys missing), and may report once.
    kxtest::writeFile(workDir + "/tools.json",
        kxtest::keywordRuleJson("QVS", "mistack", 1, "debug", "2",
            "\"kxTrace\": {\"log\": {\"logDir\": \"" + workDir + "/trace\"}},"));
    ::setenv("KORA_ETC_PATH", workDir.c_str(), 1);
    setLevel("QVS", "debug");
    kxsnapper::snapperInit();
    // The first query reads tools.json now if snapperInit did not.
    kxsnapper::ToolsCfgTool::instance();
    // The one report it may make was made: the configuration's own lines
    // fired it. (The archive itself is not looked for: a forked child's log
    // files carry its parent's process id.)
    return kxsnapper::isRuleEnable(2) ? "rule 2 was not reported" : "";
}

std::string fileFlushedFromItsOwnHandlersAndFromAFilterTheyReach(const std::string& workDir)
{
    setUpStage(workDir);
    int flushes = 0;
    setLogFilter("error", "switching", watchedName, [&flushes](std::string) {
        stage().file->flush();
        ++flushes;
    });
    kxsnapper::FileHelperEventHandlers handlers;
    handlers.afterOpen = [&flushes](const std::string&, std::FILE*) {
        stage().file->flush();
        ++flushes;
        kxLog(stage().watched, kxLevel_enum::ERROR, "%s", "switching files");
    };
    handlers.beforeClose = [&flushes](const std::string&, std::FILE*) {
        stage().file->flush();
        stage().file->write("dropped: the file is being switched\n");
        ++flushes;
    };
    // 1 KiB files: the second line rotates.
    stage().file = std::make_unique<kxsnapper::SnapperFileHelper>(
        "own.txt", workDir + "/files/", 1, 3, true, std::move(handlers));
    stage().file->write(std::string(700, 'a') + "\n");
    stage().file->write(std::string(700, 'b') + "\n");
    stage().file->flush();
    // Two opens (handler and filter each) and one close.
    if (flushes != 5) {
        return "flushes: " + std::to_string(flushes);
    }
    for (const std::string& name : kxtest::listDir(workDir + "/files")) {
        if (kxtest::readFile(workDir + "/files/" + name).find("dropped") != std::string::npos) {
            return "a write from a handler went into " + name;
        }
    }
    return kxtest::listDir(workDir + "/files").size() == 2 ? "" : "expected two files";
}

std::string suffixedFileUsedFromItsOwnOpenHandler(const std::string& workDir)
{
    std::shared_ptr<kxsnapper::fileHelper> file;
    std::string seenName;
    kxsnapper::FileHelperEventHandlers handlers;
    handlers.afterOpen = [&file, &seenName](const std::string&, std::FILE*) {
        file->flush();
        file->write("dropped: the file is being opened\n");
        seenName = file->filename();
        file->size();
    };
    file = std::make_shared<kxsnapper::fileHelper>(
        "suffixed.txt", workDir + "/files/", true, false, true, true, false, std::move(handlers));
    file->write("first line\n");
    file->flush();
    if (seenName.empty() || seenName != file->filename()) {
        return "the handler saw the name [" + seenName + "]";
    }
    const std::string text = kxtest::readFile(file->filename());
    return text == "first line\n" ? "" : "the file holds [" + text + "]";
}

std::string filterOnTheEventLoggerLogsAnEvent(const std::string& workDir)
{
    setUpStage(workDir);
    // The event-ID logger exists once the first event-ID call was made.
    ::setEidSdkVersion();
    int matches = 0;
    setLogFilter("error", "first event", "KORA.EID", [&matches](std::string) {
        ++matches;
        ::kxEidLog(kError, 1, 0, 2, "second event", nullptr, nullptr);
    });
    ::kxEidLog(kError, 1, 0, 1, "first event", nullptr, nullptr);
    return matches == 1 ? "" : "the filter saw " + std::to_string(matches) + " events";
}

std::string filterOnTheSnapshotLoggerAsksForARuleDuringTheFirstInit(const std::string& workDir)
{
    // Without a "snapshot" section, reading tools.json writes "not find
    // snapshot node in json." on "QVS" while the first snapperInit makes the
    // rule configuration; the host's filter on that line asks for a rule.
    kxtest::writeFile(workDir + "/tools.json", "{}\n");
    ::setenv("KORA_ETC_PATH", workDir.c_str(), 1);
    setLevel("QVS", "debug");
    int matches = 0;
    setLogFilter("debug", "not find snapshot", "QVS", [&matches](std::string) {
        ++matches;
        kxsnapper::isRuleEnable(2);
    });
    kxsnapper::snapperInit();
    return matches == 1 ? "" : "the filter saw " + std::to_string(matches) + " lines";
}

const NamedRow knownDeadlocks[] = {
    {"ReRegisterWritesThroughAFilterThatRegisters", reRegisterWritesThroughAFilterThatRegisters},
    {"FullLoggerRefusesAFilterWhoseWarningReEntersFilters", fullLoggerRefusesAFilterWhoseWarningReEntersFilters},
    {"ToolsConfigurationMessagesFireRuleTwoOnTheSnapshotLogger",
        toolsConfigurationMessagesFireRuleTwoOnTheSnapshotLogger},
    {"FileFlushedFromItsOwnHandlersAndFromAFilterTheyReach", fileFlushedFromItsOwnHandlersAndFromAFilterTheyReach},
    {"SuffixedFileUsedFromItsOwnOpenHandler", suffixedFileUsedFromItsOwnOpenHandler},
    {"FilterOnTheEventLoggerLogsAnEvent", filterOnTheEventLoggerLogsAnEvent},
    {"FilterOnTheSnapshotLoggerAsksForARuleDuringTheFirstInit",
        filterOnTheSnapshotLoggerAsksForARuleDuringTheFirstInit},
};

void PrintTo(const NamedRow& row, std::ostream* out)
{
    *out << row.name;
}

class KnownDeadlock : public testing::TestWithParam<NamedRow> {};

TEST_P(KnownDeadlock, FinishesInTime)
{
    kxtest::TempDir work;
    kxtest::ChildEnd result = runInChild(GetParam().row, work.path());
    ASSERT_FALSE(result.hung) << "deadlocked";
    EXPECT_EQ(result.exitCode, 0) << "signal " << result.signal << ": " << result.failure;
}

INSTANTIATE_TEST_SUITE_P(Hosts, KnownDeadlock, testing::ValuesIn(knownDeadlocks),
    [](const testing::TestParamInfo<NamedRow>& info) { return std::string(info.param.name); });

} // namespace
