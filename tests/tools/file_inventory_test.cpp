/*
 * Checks FileFamily::pidOf on a table of names for two rotated log families and for the snapshot
 * archive family: a name of the expected form yields its process id, and any other name yields 0.
 * The cases probe each field of a name for signs, leading zeros, range limits, separators,
 * suffixes and letter case.
 */
#include "file_inventory.h"

#include <gtest/gtest.h>

namespace {

using kxtool::FileFamily;

TEST(FileInventoryTest, OnlyNamesTheLibraryMakesGiveAProcessId)
{
    // Each rotated family matches only its own case-sensitive prefix, so a name valid for one
    // family gives 0 for the other.
    const FileFamily log = FileFamily::rotated("umd.log");
    const FileFamily hotspot = FileFamily::rotated("CpuHotSpot.log");
    const FileFamily archives = FileFamily::archives();
    // Per the table, a rotated name is the prefix, a positive pid with no sign or leading zero
    // that fits in int32, a decimal seconds field with no leading zero (0 itself passes, 20 nines
    // do not), an optional _N with N from 1 and no leading zero, then .log with nothing after. An
    // archive is snapshot_ and the pid, then two fields joined both by dots or both by
    // underscores, or crash between dots. The middle field fits int32 and the last fits int64;
    // either may have a minus, but never a plus, -0 or a leading zero. crash needs a non-negative
    // last field, and the name ends in .zip.
    const struct {
        const FileFamily& family;
        const char* name;
        std::int32_t pid;
    } cases[] = {
        { log, "umd.4711.1765296000.log", 4711 },
        { log, "umd.4711.1765296000_1.log", 4711 },
        { log, "umd.4711.1765296000_12.log", 4711 },
        { log, "umd.2147483647.0.log", 2147483647 },
        { log, "umd.1.99.log", 1 },
        { log, "umd.log", 0 },
        { log, "umd.4711.log", 0 },
        { log, "umd.4711.1765296000.log.1", 0 },
        { log, "umd.4711.1765296000.log.bak", 0 },
        { log, "umd.4711.1765296000.txt", 0 },
        { log, "umd.4711.1765296000_.log", 0 },
        { log, "umd.4711.1765296000_0.log", 0 },
        { log, "umd.4711.1765296000_01.log", 0 },
        { log, "umd.4711.1765296000_1_2.log", 0 },
        { log, "umd.4711.01765296000.log", 0 },
        { log, "umd.04711.1765296000.log", 0 },
        { log, "umd.0.1765296000.log", 0 },
        { log, "umd.-4711.1765296000.log", 0 },
        { log, "umd.+4711.1765296000.log", 0 },
        { log, "umd.2147483648.1765296000.log", 0 },
        { log, "umd.4711.1765.296000.log", 0 },
        { log, "umd.4711.1765296000x.log", 0 },
        { log, "umd.4711..log", 0 },
        { log, "umd..log", 0 },
        { log, "Umd.4711.1765296000.log", 0 },
        { log, "xumd.4711.1765296000.log", 0 },
        { log, "CpuHotSpot.4711.1765296000.log", 0 },
        { log, "umd.4711.99999999999999999999.log", 0 },
        { hotspot, "CpuHotSpot.1234.1765269685.log", 1234 },
        { hotspot, "CpuHotSpot.1234.1765269685_2.log", 1234 },
        { hotspot, "CpuHotSpot.1234.*.log", 0 },
        { hotspot, "CpuHotSpot.1234.2026-12-09_08_41_25.log", 0 },
        { hotspot, "umd.1234.1765269685.log", 0 },
        { archives, "snapshot_4242.2.1700.zip", 4242 },
        { archives, "snapshot_4242_2_1700.zip", 4242 },
        { archives, "snapshot_4242.-2.-1700.zip", 4242 },
        { archives, "snapshot_4242.2.9223372036854775807.zip", 4242 },
        { archives, "snapshot_4242.2.-9223372036854775808.zip", 4242 },
        { archives, "snapshot_4242.2.9223372036854775808.zip", 0 },
        { archives, "snapshot_4242.2.-9223372036854775809.zip", 0 },
        { archives, "snapshot_4242.2.--1700.zip", 0 },
        { archives, "snapshot_4242.2.-01700.zip", 0 },
        { archives, "snapshot_4242.2.+1700.zip", 0 },
        { archives, "snapshot_4242.2147483648.1.zip", 0 },
        { archives, "snapshot_4242.2.1700", 0 },
        { archives, "snapshot_4242_2_1700", 0 },
        { archives, "snapshot_4242.2.1700.zip.tmp", 0 },
        { archives, "snapshot_4242.2.zip", 0 },
        { archives, "snapshot_4242.2.1700.1.zip", 0 },
        { archives, "snapshot_4242_2.1700.zip", 0 },
        { archives, "snapshot_4242.2.1700_1.zip", 0 },
        { archives, "snapshot_4242.-0.1700.zip", 0 },
        { archives, "snapshot_-4242.2.1700.zip", 0 },
        { archives, "snapshot_4242..1700.zip", 0 },
        { archives, "snapshot_4242.crash.1700.zip", 4242 },
        { archives, "snapshot_4242_crash_1700.zip", 0 },
        { archives, "snapshot_4242.crash.-1700.zip", 0 },
        { archives, "snapshot_4242.Crash.1700.zip", 0 },
        { archives, "Snapshot_4242.2.1700.zip", 0 },
        { archives, "zi4rT9aB", 0 },
    };
    for (const auto& c : cases) {
        // The label and the name identify the failing row.
        EXPECT_EQ(c.family.pidOf(c.name), c.pid) << c.family.label() << ": " << c.name;
    }
}

} // namespace
