/*
 * Tests the process-wide store behind noteConfig. Notes read back through getConfigNotes in the
 * order first given, and an identical note is kept once. clearConfigNotes empties the store, and
 * once it holds maxConfigNotes entries, further notes are only counted in getDroppedConfigNotes.
 */
#include "common/config_notes.h"

#include <kxdiag/log.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kxcommon::noteConfig;

TEST(ConfigNotes, KeepsDistinctNotesInOrderOnceEach)
{
    kxlog::api::clearConfigNotes();
    noteConfig("log.ini", "global.rotate", "\"x\" is not a number", "\"5\" used", true);
    noteConfig("tools.json", "kxTrace", "missing", "defaults used", false);
    // Identical in all five fields to the first call, so it adds no entry and is not counted as
    // dropped.
    noteConfig("log.ini", "global.rotate", "\"x\" is not a number", "\"5\" used", true);

    const auto notes = kxlog::api::getConfigNotes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].file, "log.ini");
    EXPECT_EQ(notes[0].element, "global.rotate");
    EXPECT_EQ(notes[0].why, "\"x\" is not a number");
    EXPECT_EQ(notes[0].instead, "\"5\" used");
    EXPECT_TRUE(notes[0].skipped);
    EXPECT_EQ(notes[1].file, "tools.json");
    EXPECT_FALSE(notes[1].skipped);
    EXPECT_EQ(kxlog::api::getDroppedConfigNotes(), 0u);

    kxlog::api::clearConfigNotes();
    EXPECT_TRUE(kxlog::api::getConfigNotes().empty());
}

// Many threads noting at once: every distinct note up to the bound is kept
// exactly once and the rest are counted, none lost in between.
TEST(ConfigNotes, BoundedAndSafeAcrossThreads)
{
    kxlog::api::clearConfigNotes();
    constexpr int threads = 8;
    constexpr int perThread = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                // Thread and index make each element unique, so the eight threads give 800
                // distinct notes; each is sent twice so that duplicates race against each other.
                const std::string element = "e" + std::to_string(t) + "." + std::to_string(i);
                noteConfig("tools.json", element, "why", "instead", i % 2 == 0);
                noteConfig("tools.json", element, "why", "instead", i % 2 == 0);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const auto notes = kxlog::api::getConfigNotes();
    // The 800 distinct notes overflow the bound, so the store ends exactly full.
    EXPECT_EQ(notes.size(), kxcommon::maxConfigNotes);
    std::set<std::string> elements;
    for (const auto& note : notes) {
        elements.insert(note.element);
    }
    // Equal sizes mean no element was stored twice, even when two threads raced on the same note.
    EXPECT_EQ(elements.size(), notes.size());
    // A duplicate of a dropped note is dropped again, so counted twice at most.
    const size_t dropped = kxlog::api::getDroppedConfigNotes();
    // Each distinct note past the bound is dropped at least once; with a bound of B that is 800 -
    // B.
    EXPECT_GE(dropped, threads * perThread - kxcommon::maxConfigNotes);
    EXPECT_LE(dropped, 2 * (threads * perThread - kxcommon::maxConfigNotes));
    kxlog::api::clearConfigNotes();
}

} // namespace
