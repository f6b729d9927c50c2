/*
 * Tests the hotspot profiler's nested scopes, context lifecycle, callback registration,
 * configuration image, tracing and feature mask. The scope tests push and pop named scopes, tear
 * down, then read the written CPU hotspot lines through HotspotFiles and parse them. The context
 * tests register produce with a volatile word per metric: enable sets each word to 1 or 0 from the
 * image, and disable zeroes them. produce reports through the shared Produced global, which keeps
 * state from one test to the next. The feature mask tests write the global mask and check the
 * environment variable and the level flags.
 */
#include <kxdiag/ctrl.h>
#include <kxdiag/hotspot.h>
#include <kxdiag/kxdiag.h>
#include <kxdiag/snapshot.h>

#include "hotspot/hotspot_data.h"

#include "hotspot_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kxhotspot::HotspotContext;
using kxsnapper::snapshot::Snapshot;

// Start and end timestamps parsed from one written scope line.
struct Fields {
    uint64_t start;
    uint64_t end;
};

// name, start, end of a plain line of this thread.
Fields parse(const std::string& text, const std::string& name)
{
    // For scope "inner" the line must begin "[KX_PROFILE] P-<pid> T-<tid> inner ", so a line from
    // another process, thread or scope fails the check.
    const std::string prefix = "[KX_PROFILE] P-" + std::to_string(::getpid()) + " T-" +
        std::to_string(kxHotspotThreadId()) + " " + name + " ";
    // On a mismatch the test is marked failed, but parsing still goes on and yields zeroed fields
    // if the numbers cannot be read.
    EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    std::istringstream in(text.substr(prefix.size()));
    Fields fields{};
    in >> fields.start >> fields.end;
    return fields;
}

TEST(Scopes, NestAndReportCompletionOrder)
{
    kxtest::HotspotFiles files;
    EXPECT_FALSE(kxHotspotAlreadyPushed());
    kxHotspotPush("outer");
    EXPECT_TRUE(kxHotspotAlreadyPushed());
    kxHotspotPush("inner");
    kxHotspotPop();
    // Popping inner leaves outer open, so a scope is still pushed.
    EXPECT_TRUE(kxHotspotAlreadyPushed());
    kxHotspotPop();
    EXPECT_FALSE(kxHotspotAlreadyPushed());
    kxHotspotTearDown();

    auto lines = files.cpuLines();
    ASSERT_EQ(lines.size(), 2u);
    Fields inner = parse(lines[0], "inner");
    Fields outer = parse(lines[1], "outer");
    EXPECT_LE(outer.start, inner.start);
    EXPECT_LE(inner.start, inner.end);
    EXPECT_LE(inner.end, outer.end);
}

TEST(Scopes, PopOnEmptyStackIsReportedAndIgnored)
{
    kxtest::HotspotFiles files;
    kxtest::QvsCapture log;
    // Popping an empty stack logs one error and leaves the stack empty.
    kxHotspotPop();
    EXPECT_EQ(log.count(": [ERROR] stack is empty, profile data may be incorrect, ignore this pop operation\n"), 1u);
    EXPECT_FALSE(kxHotspotAlreadyPushed());
    kxHotspotPush("a");
    kxHotspotPop();
    // This pop finds the stack already empty, which is the second error. Only scope "a" produces a
    // line.
    kxHotspotPop();
    EXPECT_EQ(log.count("stack is empty"), 2u);
    kxHotspotTearDown();
    EXPECT_EQ(files.cpuLines().size(), 1u);
}

// The callbacks fill what the case asks for and leave the rest to tracing.
struct Produced {
    // A nonzero tid or timestamp goes into the snapshot as given, while zero leaves it for tracing
    // to stamp. empty makes produce return null, and calls and seen record each invocation.
    uint64_t tid = 0;
    uint64_t timestamp = 0;
    bool empty = false;
    int calls = 0;
    kxhotspot::HotspotConfig seen{ -1, -1 };
};
// Shared by every test here, so calls accumulates across tests in run order.
Produced produced;

std::shared_ptr<Snapshot> produce(void* event, HotspotContext*, kxhotspot::HotspotConfig* config)
{
    ++produced.calls;
    produced.seen = *config;
    if (produced.empty) {
        return nullptr;
    }
    // The event pointer carries an integer that becomes the snapshot's second constructor
    // argument.
    return std::make_shared<Snapshot>(1, static_cast<int>(reinterpret_cast<intptr_t>(event)), produced.tid,
        produced.timestamp);
}

TEST(Context, ExistsOnlyBetweenInitAndTearDown)
{
    volatile int word = 0;
    // Registration is accepted before init, and word is the flag that enable writes.
    ASSERT_TRUE(HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_KERNEL_TIME, produce, &word));
    // Nothing before init.
    setenv("KXHOTSPOT_CONFIG_IMAGE", "9", 1);
    // Without a context, enable leaves word untouched and configuring fails.
    kxHotspotEnableProfiling();
    EXPECT_EQ(word, 0);
    EXPECT_FALSE(kxHotspotConfigProfiling(nullptr));

    HotspotContext* context = kxhotspot::init();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(HotspotContext::getCurrentContext(), context);
    // The image text "9" selects metric 9, so the kernel-time word becomes 1.
    kxHotspotEnableProfiling();
    EXPECT_EQ(word, 1);

    kxHotspotTearDown();
    EXPECT_EQ(HotspotContext::getCurrentContext(), nullptr);
    // A second init after teardown gives no new context.
    EXPECT_EQ(kxhotspot::init(), nullptr);
    // Members of a torn-down context answer false and do nothing.
    EXPECT_FALSE(context->tracing(reinterpret_cast<void*>(9), kxhotspot::HOTSPOT_KERNEL_TIME));
    EXPECT_FALSE(context->isEnabled(nullptr, kxhotspot::HOTSPOT_KERNEL_TIME));
    EXPECT_EQ(produced.calls, 0);
    word = 0;
    kxHotspotEnableProfiling();
    EXPECT_EQ(word, 0);
}

TEST(Context, RegistrationAcceptsMetricsOneToTen)
{
    volatile int word = 0;
    // The bounds HOTSPOT_INVALID and HOTSPOT_METRIC_COUNT are rejected, as is a null callback or
    // word.
    EXPECT_FALSE(HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_INVALID, produce, &word));
    EXPECT_FALSE(HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_METRIC_COUNT, produce, &word));
    EXPECT_FALSE(HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_API_START, nullptr, &word));
    EXPECT_FALSE(HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_API_START, produce, nullptr));
    EXPECT_TRUE(HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_COMMAND_CREATE, produce, &word));
    EXPECT_TRUE(HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_NVTX_RANGE_TIME, produce, &word));
    EXPECT_EQ(word, 0);
}

TEST(Context, EnableCopiesTheImageAndDisableZeroes)
{
    // Ranges and single numbers mix, so "1-3,9" selects metrics 1, 2, 3 and 9.
    setenv("KXHOTSPOT_CONFIG_IMAGE", "1-3,9", 1);
    // Indexed by metric number, with slot 0 unused. The preset 7 shows that enable writes every
    // registered word.
    volatile int words[kxhotspot::HOTSPOT_METRIC_COUNT] = {};
    for (int metric = 1; metric <= 10; ++metric) {
        words[metric] = 7;
        ASSERT_TRUE(HotspotContext::registerHotspotCallback(
            static_cast<kxhotspot::HotspotRAWMetric>(metric), produce, &words[metric]));
    }
    kxhotspot::init();
    kxHotspotEnableProfiling();
    for (int metric = 1; metric <= 10; ++metric) {
        EXPECT_EQ(words[metric], (metric <= 3 || metric == 9) ? 1 : 0) << metric;
    }
    // A new image takes effect at the next enable.
    kxhotspot::HotspotConfigImage::MetricConfigMap map{ { "nvtx_range_time", { {}, false, false, 10 } } };
    EXPECT_TRUE(kxHotspotConfigProfiling(&map));
    // A new image leaves the words unchanged until the next enable.
    EXPECT_EQ(words[9], 1);
    kxHotspotEnableProfiling();
    for (int metric = 1; metric <= 10; ++metric) {
        EXPECT_EQ(words[metric], metric == 10 ? 1 : 0) << metric;
    }
    // Disable zeroes every word but keeps the image, so the next enable sets word 10 again.
    kxHotspotDisableProfiling();
    for (int metric = 1; metric <= 10; ++metric) {
        EXPECT_EQ(words[metric], 0) << metric;
    }
    kxHotspotEnableProfiling();
    EXPECT_EQ(words[10], 1);
    EXPECT_FALSE(HotspotContext::getCurrentContext()->setConfigImage(nullptr));
}

TEST(Context, TracingStampsWhatTheCallbackLeftOpen)
{
    volatile int word = 1;
    ASSERT_TRUE(HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_API_START, produce, &word));
    HotspotContext* context = kxhotspot::init();
    // A reference to the context's stored snapshots for API start, checked after the calls below.
    auto& stored = context->store->snapshots[kxhotspot::HOTSPOT_API_START];
    void* event = reinterpret_cast<void*>(intptr_t{ kxhotspot::HOTSPOT_API_START });

    // The callback sets timestamp 5 and tid 0, so tracing fills in this thread's id and keeps the
    // 5.
    produced.tid = 0;
    produced.timestamp = 5;
    EXPECT_TRUE(context->tracing(event, kxhotspot::HOTSPOT_API_START));
    EXPECT_EQ(produced.seen.metric, kxhotspot::HOTSPOT_API_START);
    EXPECT_EQ(produced.seen.reserved, 0);

    // tid 7 is kept, and the zero timestamp becomes a time between before and after.
    produced.tid = 7;
    produced.timestamp = 0;
    const uint64_t before = kxHotspotNow();
    EXPECT_TRUE(context->tracing(event, kxhotspot::HOTSPOT_API_START));
    const uint64_t after = kxHotspotNow();

    // A null snapshot still counts as traced but stores nothing, which leaves two entries.
    produced.empty = true;
    EXPECT_TRUE(context->tracing(event, kxhotspot::HOTSPOT_API_START));

    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]->tid, kxHotspotThreadId());
    EXPECT_EQ(stored[0]->timestamp, 5u);
    EXPECT_EQ(stored[1]->tid, 7u);
    EXPECT_GE(stored[1]->timestamp, before);
    EXPECT_LE(stored[1]->timestamp, after);

    // With word 0, tracing answers false without calling produce, and API_RETURN has no callback
    // here. Only the three calls above add to calls.
    word = 0;
    EXPECT_FALSE(context->tracing(event, kxhotspot::HOTSPOT_API_START));
    EXPECT_FALSE(context->tracing(event, kxhotspot::HOTSPOT_API_RETURN));
    EXPECT_EQ(produced.calls, 3);
}

TEST(Context, UnparsableImageTextLeavesNothingSelected)
{
    kxtest::QvsCapture log;
    // A descending range cannot be parsed, so one error is logged and no metric is selected.
    setenv("KXHOTSPOT_CONFIG_IMAGE", "5-2", 1);
    volatile int word = 0;
    ASSERT_TRUE(HotspotContext::registerHotspotCallback(kxhotspot::HOTSPOT_COMMAND_ENQUEUE, produce, &word));
    ASSERT_NE(kxhotspot::init(), nullptr);
    kxHotspotEnableProfiling();
    EXPECT_EQ(word, 0);
    EXPECT_EQ(log.count("failed to create hotspot config image from config `5-2`"), 1u);
}

struct MaskCase {
    uint64_t current;
    uint64_t requested;
    const char* text;
};

TEST(FeatureMask, CallerCannotChangeTheThreeHighestBits)
{
    // An all-ones current with request 0 keeps only the top three bits, 0xe000000000000000.
    // Current 0 with request all ones clears them, giving 0x1fffffffffffffff. Bit 62 survives
    // alongside requested 5.
    const MaskCase cases[] = {
        { 0xFFFFFFFFFFFFFFFFull, 0, "0xe000000000000000" },
        { 0, 0xFFFFFFFFFFFFFFFFull, "0x1fffffffffffffff" },
        { 0x4000000000000000ull, 0x5ull, "0x4000000000000005" },
        { 0, 0, "0x0" },
    };
    for (const MaskCase& c : cases) {
        FEATURE_MASK_PROFILE = c.current;
        ASSERT_TRUE(kxHotspotSetFeatureMask(c.requested));
        EXPECT_STREQ(std::getenv("FEATURE_MASK_PROFILE"), c.text);
        // The global and the environment variable agree.
        EXPECT_EQ(FEATURE_MASK_PROFILE, std::strtoull(c.text, nullptr, 16));
    }
}

TEST(FeatureMask, LevelFlagsFollowTheMask)
{
    FEATURE_MASK_PROFILE = 0;
    ASSERT_TRUE(kxHotspotSetFeatureMask(0x1));
    EXPECT_TRUE(HOTSPOT_API_LEVEL0);
    EXPECT_FALSE(HOTSPOT_API_LEVEL1);
    // Requesting 0x2 clears bit 0, so the request replaces the low bits rather than adding to
    // them.
    ASSERT_TRUE(kxHotspotSetFeatureMask(0x2));
    EXPECT_FALSE(HOTSPOT_API_LEVEL0);
    EXPECT_TRUE(HOTSPOT_API_LEVEL1);
}

} // namespace
