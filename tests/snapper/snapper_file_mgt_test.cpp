/*
 * Tests the snapper entry points `record` and `flush` and the file manager `SnapperFileMgt`
 * against output files written under $HOME/out. Before each test, `SetUp` writes a tools.json
 * through `ConfigDir` in which each tool section sets its own output settings. Each test then
 * records texts for one file type and inspects the directory. The fixture's `family` helper
 * selects files by stem, and `only` also expects exactly one such file before reading it. The
 * cases cover usable and unusable settings, save false, the manager's own copy of a `ToolsCfg`,
 * trap files written without a flush, texts cut at a NUL and the `fileHelper` overload.
 */
#include <kxdiag/snapper.h>

#include "config_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace kxsnapper;

// HOME is private to the test process; every output lands under $HOME/out.
class Record : public testing::Test {
protected:
    void SetUp() override
    {
        // The trailing slash lets file names be appended directly, as in `out + names[0]`.
        out = std::string(std::getenv("HOME")) + "/out/";
        // The values set which types are usable. gpuHotspot has fileSize 0, hangDump has rotate 0,
        // diagnose has an empty logDir and memoryTracing has save false.
        // `UnusableConfigurationsHaveNoFile` and `SaveFalseAcceptsTextsButWritesNothing` depend on
        // exactly these values.
        etc.write("tools.json", R"({
            "kxHotspot": {
                "cpuHotSpot": { "log": { "logDir": "$HOME/out", "fileSize": 4, "rotate": 2, "save": true } },
                "umdHotSpot": { "log": { "logDir": "$HOME/out", "fileSize": 4, "rotate": 2, "save": true } },
                "memoryTracing": { "log": { "logDir": "$HOME/out", "fileSize": 4, "rotate": 2, "save": false } },
                "gpuHotspot": { "log": { "logDir": "$HOME/out", "fileSize": 0, "rotate": 2, "save": true } }
            },
            "kxTrace": { "log": { "logDir": "$HOME/out", "fileSize": 64, "rotate": 2, "save": true } },
            "kxProfile": { "log": { "logDir": "$HOME/out", "fileSize": 64, "rotate": 2, "save": true } },
            "trapDump": { "log": { "logDir": "$HOME/out", "fileSize": 4, "rotate": 2, "save": true } },
            "hangDump": { "log": { "logDir": "$HOME/out", "fileSize": 4, "rotate": 0, "save": true } },
            "diagnose": { "log": { "logDir": "", "fileSize": 4, "rotate": 2, "save": true } }
        })");
    }

    // The files of one family in the output directory.
    std::vector<std::string> family(const std::string& stem)
    {
        std::vector<std::string> names;
        for (const auto& name : kxtest::listDir(out)) {
            // Compares the first stem.size()+1 characters with stem plus a dot, so stem "trace"
            // matches "trace.x" but not "traceX.x".
            if (name.compare(0, stem.size() + 1, stem + ".") == 0) {
                names.push_back(name);
            }
        }
        return names;
    }

    std::string only(const std::string& stem)
    {
        auto names = family(stem);
        // EXPECT rather than ASSERT lets the test go on. With no file it returns an empty string;
        // with several it reads the first listed.
        EXPECT_EQ(names.size(), 1u) << stem;
        return names.empty() ? "" : kxtest::readFile(out + names[0]);
    }

    kxtest::ConfigDir etc;
    std::string out;
};

TEST_F(Record, UsableTypesGetTheirFamilyOnFirstUse)
{
    EXPECT_TRUE(record("[KX_PROFILE] first\n", CPU_HOTSPOT));
    EXPECT_TRUE(record(CPU_HOTSPOT, "[KX_PROFILE] P-%d %s\n", 12, "second"));
    flush(CPU_HOTSPOT);
    auto names = family("CpuHotSpot");
    ASSERT_EQ(names.size(), 1u);
    // Only the first 11 characters are compared, which is "CpuHotSpot." with its dot. The rest of
    // the name that `getReg` builds from this pid may differ from the real file name.
    EXPECT_EQ(SnapperFileHelper::getReg("CpuHotSpot.log", static_cast<int>(::getpid())).substr(0, 11),
        names[0].substr(0, 11));
    EXPECT_EQ(kxtest::readFile(out + names[0]), "[KX_PROFILE] first\n[KX_PROFILE] P-12 second\n");

    // A JSON type adds its comma to each text.
    EXPECT_TRUE(record("{\"k\":1}", UMD_HOTSPOT));
    flush(UMD_HOTSPOT);
    // The expected text shows the file opening with "[" and a newline, and the recorded text
    // followed by a comma and a newline.
    EXPECT_EQ(only("UmdHotSpot"), "[\n{\"k\":1},\n");
}

TEST_F(Record, SaveFalseAcceptsTextsButWritesNothing)
{
    EXPECT_TRUE(record("hidden\n", MEM_TRACING));
    // Both the plain and the formatted overload report success even though save is false.
    EXPECT_TRUE(record(MEM_TRACING, "%s", "hidden\n"));
    flush(MEM_TRACING);
    // A helper exists for the type even though nothing reaches the directory.
    ASSERT_TRUE(SnapperFileMgt::instance()->getFileHelper(MEM_TRACING));
    EXPECT_TRUE(family("memTracing").empty());
}

TEST_F(Record, UnusableConfigurationsHaveNoFile)
{
    struct Case {
        SNAPPER_FILE_TYPE type;
        const char* why;
    };
    // The types 11 and 200 are cast from plain integers so that out-of-range values are tried.
    const std::vector<Case> cases{
        { GPU_HOTSPOT, "fileSize 0" }, { HANG_DUMP, "rotate 0" }, { DIAGNOSE, "empty logDir" },
        { KERNEL_IMAGE_INFO, "no section" }, { RINGBUFFER_TRACE, "no tool" },
        { static_cast<SNAPPER_FILE_TYPE>(11), "one past the last type" },
        { static_cast<SNAPPER_FILE_TYPE>(200), "no such type" },
    };
    char raw[] = "raw";
    for (const auto& c : cases) {
        // Each case runs twice, so the second round checks that the failed first round left no
        // usable helper behind.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_FALSE(record("text", c.type)) << c.why;
            // The raw overload takes an explicit length, here the 3 characters of "raw".
            EXPECT_FALSE(record(raw, 3, c.type)) << c.why;
            EXPECT_FALSE(record(c.type, "%s", "text")) << c.why;
            flush(c.type);
            EXPECT_FALSE(SnapperFileMgt::instance()->getFileHelper(c.type)) << c.why;
        }
    }
    // Only these two stems are checked in the directory.
    EXPECT_TRUE(family("gpuHotspot").empty());
    EXPECT_TRUE(family("hangDump").empty());
}

TEST_F(Record, ManagerKeepsItsCopyOfTheConfiguration)
{
    ToolsCfg cfg;
    cfg.hotspot.gpu.log = LogCfg{ out, 0, 2, true };
    // The manager is built from `cfg` while its fileSize is 0.
    SnapperFileMgt manager(cfg);
    EXPECT_FALSE(manager.getFileHelper(GPU_HOTSPOT));
    cfg.hotspot.gpu.log.fileSize = 4;
    // Raising fileSize in `cfg` after construction is expected not to reach the manager, which
    // keeps its own copy.
    EXPECT_FALSE(manager.getFileHelper(GPU_HOTSPOT));

    SnapperFileMgt usable(cfg);
    auto& slot = usable.getFileHelper(GPU_HOTSPOT);
    ASSERT_TRUE(slot);
    // Repeated calls are expected to hand back the same slot, compared by address.
    EXPECT_EQ(&slot, &usable.getFileHelper(GPU_HOTSPOT));
}

TEST_F(Record, TrapFileIsFlushedAtEveryWrite)
{
    // No flush follows, so the file must already hold the text when `only` reads it.
    EXPECT_TRUE(record(TRAP_INFO, "%d", 7));
    // Readable while the file is still open and nobody flushed it.
    EXPECT_EQ(only("trapInfo"), "[\n7,\n");
    EXPECT_TRUE(record(TRAP_INFO, "{\"pc\":%u}", 16u));
    EXPECT_EQ(only("trapInfo"), "[\n7,\n{\"pc\":16},\n");
}

TEST_F(Record, FormattedTextsAreWholeUpToTheirFirstNul)
{
    const std::string longText(10000, 'L');
    // A 10000-character argument checks that formatted texts are not cut to some fixed buffer
    // size.
    EXPECT_TRUE(record(TRACE, "<%s>\n", longText.c_str()));
    // The %c with '\0' formats "ab", a NUL and "de\n". Only "ab" is expected in the file.
    EXPECT_TRUE(record(TRACE, "ab%cde\n", '\0'));
    // An empty formatted text still returns true and adds nothing.
    EXPECT_TRUE(record(TRACE, "%s", ""));
    char raw[] = { 'r', '\0', 's', '\n' };
    // The raw overload with `sizeof(raw)` keeps all 4 bytes, including the embedded NUL.
    EXPECT_TRUE(record(raw, sizeof(raw), TRACE));
    flush(TRACE);
    // The `std::string` built with length 4 keeps the NUL in the expected text.
    EXPECT_EQ(only("trace"), "<" + longText + ">\nab" + std::string("r\0s\n", 4));
}

TEST_F(Record, FlushCreatesNothing)
{
    flush(PROFILE);
    flush(CPU_HOTSPOT);
    // Flushing types that never recorded anything leaves the directory empty.
    EXPECT_TRUE(kxtest::listDir(out).empty());
    EXPECT_TRUE(record("p", PROFILE));
    flush(PROFILE);
    EXPECT_EQ(only("profile"), "p");
}

TEST_F(Record, FileHelperOverload)
{
    std::shared_ptr<fileHelper> none;
    EXPECT_FALSE(record("text", none));
    // The helper is created directly, with file name own.log in the output directory, and passed
    // to the overload that bypasses the manager.
    auto file = std::make_shared<fileHelper>("own.log", out, false, false, false, true, false,
        FileHelperEventHandlers{});
    EXPECT_TRUE(record("text", file));
    // The flush makes the text readable before the file is checked.
    file->flush();
    EXPECT_EQ(kxtest::readFile(out + "own.log"), "text");
}

} // namespace
