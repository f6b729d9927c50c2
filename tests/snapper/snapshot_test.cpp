/*
 * Tests JSON serialization of the snapshot value types: the plain `Snapshot`, `DurationSnapshot`,
 * and the `ListSnapshot` and `MapSnapshot` containers. Each is serialized both into a
 * `Json::Value` through `serialize` and as text through `toString`. The tests check member sets,
 * that values above the int64 range stay unsigned, nesting, null output for empty containers and
 * empty item pointers, and the constructor argument order. They also check that `assignUniqueId`
 * gives a gapless sequence when called from several threads.
 */
#include <kxdiag/snapshot.h>

#include "json_text.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kxsnapper::snapshot;

// 2^63 + 7 does not fit an int64, so it must be stored as an unsigned JSON value.
constexpr uint64_t aboveInt64 = (uint64_t(1) << 63) + 7;
constexpr uint64_t maxUInt64 = std::numeric_limits<uint64_t>::max();

Json::Value serialized(Snapshot& snapshot)
{
    Json::Value value;
    // `serialize` fills the given `Json::Value` in place.
    snapshot.serialize(SNAPSHOT_SERIAL_JSON, &value);
    return value;
}

std::vector<std::string> memberNames(const Json::Value& value)
{
    auto names = value.getMemberNames();
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SnapshotTest, PlainSnapshotKeepsNumberKinds)
{
    // From the checks below, the arguments are objType, metricId, tid, timestamp and objId.
    Snapshot snapshot(-5, 3, aboveInt64, maxUInt64, aboveInt64 + 1);
    const auto value = serialized(snapshot);
    EXPECT_EQ(memberNames(value), (std::vector<std::string>{ "metricId", "objId", "objType", "tid", "timestamp" }));
    EXPECT_EQ(value["objType"].type(), Json::intValue);
    EXPECT_EQ(value["metricId"].type(), Json::intValue);
    for (const char* key : { "objId", "tid", "timestamp" }) {
        EXPECT_EQ(value[key].type(), Json::uintValue) << key;
    }

    // The text keeps full 64-bit values and the negative tag.
    const std::string text = snapshot.toString(SNAPSHOT_SERIAL_JSON);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The expected text has a tab indent and " : " between key and value, the layout of the styled
    // JSON writer.
    EXPECT_NE(text.find("\t\"objType\" : -5"), std::string::npos) << text;
    // The full uint64 maximum must appear in the text without loss.
    EXPECT_NE(text.find("18446744073709551615"), std::string::npos) << text;
    const auto reread = kxtest::parseJson(text);
    EXPECT_EQ(reread["objType"].asInt(), -5);
    EXPECT_EQ(reread["metricId"].asInt(), 3);
    EXPECT_EQ(reread["objId"].asUInt64(), aboveInt64 + 1);
    EXPECT_EQ(reread["tid"].asUInt64(), aboveInt64);
    EXPECT_EQ(reread["timestamp"].asUInt64(), maxUInt64);
}

TEST(SnapshotTest, DurationSnapshotHasSevenMembers)
{
    // The arguments are objType, metricId, duration, name, tid, timestamp and objId, as
    // `ConstructorsFillEveryField` confirms.
    DurationSnapshot snapshot(2, 9, aboveInt64, "gemm<float>", 11, 12, 13);
    const auto value = serialized(snapshot);
    EXPECT_EQ(memberNames(value),
        (std::vector<std::string>{ "duration", "metricId", "name", "objId", "objType", "tid", "timestamp" }));
    EXPECT_EQ(value["duration"].type(), Json::uintValue);
    EXPECT_EQ(value["duration"].asUInt64(), aboveInt64);
    EXPECT_EQ(value["name"].asString(), "gemm<float>");
    EXPECT_EQ(value["objId"].asUInt64(), 13u);
    // The text form is the styled text of the same JSON value.
    EXPECT_EQ(snapshot.toString(SNAPSHOT_SERIAL_JSON), value.toStyledString());
}

TEST(SnapshotTest, EmptyContainersSerializeAsNull)
{
    ListSnapshot list(0, 1);
    MapSnapshot map(0, 1);
    // A container with no items prints as JSON null and a newline.
    EXPECT_EQ(list.toString(SNAPSHOT_SERIAL_JSON), "null\n");
    EXPECT_EQ(map.toString(SNAPSHOT_SERIAL_JSON), "null\n");
}

TEST(SnapshotTest, ListBecomesArrayOfItemsWithoutItsOwnFields)
{
    constexpr uint64_t listId = 987654321987;
    // The list's own type, metric, thread, time and id (55, 66 and `listId`) are not written; only
    // its items are.
    ListSnapshot list(77, 4,
        { std::make_shared<Snapshot>(1, 4, 100, 200, 1), std::make_shared<Snapshot>(2, 4, 101, 201, 2) }, 55, 66,
        listId);
    const std::string text = list.toString(SNAPSHOT_SERIAL_JSON);
    EXPECT_EQ(text.find(std::to_string(listId)), std::string::npos) << text;
    const auto value = kxtest::parseJson(text);
    ASSERT_TRUE(value.isArray());
    ASSERT_EQ(value.size(), 2u);
    for (Json::ArrayIndex i = 0; i < 2; ++i) {
        EXPECT_EQ(value[i].size(), 5u);
        // The objType values 1 and 2 show that items keep their insertion order.
        EXPECT_EQ(value[i]["objType"].asInt(), int(i + 1)); // insertion order
        EXPECT_EQ(value[i]["tid"].asUInt64(), 100 + i);
    }
}

TEST(SnapshotTest, ContainersNest)
{
    auto shared = std::make_shared<DurationSnapshot>(1, 10, 5, "range");
    // The same shared item appears twice and gives two equal array entries.
    auto inner = std::make_shared<ListSnapshot>(0, 10, std::vector<std::shared_ptr<Snapshot>>{ shared, shared });
    auto innerMap = std::make_shared<MapSnapshot>(0, 10,
        std::unordered_map<std::string, std::shared_ptr<Snapshot>>{ { "only", std::make_shared<Snapshot>(3, 10) } });
    MapSnapshot outer(0, 10,
        { { "Kernel", std::make_shared<Snapshot>(4, 9) }, { "kernel", std::make_shared<Snapshot>(5, 9) },
            { "list", inner }, { "map", innerMap }, { "empty", std::make_shared<ListSnapshot>(0, 10) } });

    const auto value = kxtest::parseJson(outer.toString(SNAPSHOT_SERIAL_JSON));
    ASSERT_TRUE(value.isObject());
    // Keys are case-sensitive, so "Kernel" and "kernel" are separate members. `std::sort` places
    // the upper-case one first.
    EXPECT_EQ(memberNames(value), (std::vector<std::string>{ "Kernel", "empty", "kernel", "list", "map" }));
    EXPECT_EQ(value["Kernel"]["objType"].asInt(), 4);
    EXPECT_EQ(value["kernel"]["objType"].asInt(), 5);
    ASSERT_TRUE(value["list"].isArray());
    ASSERT_EQ(value["list"].size(), 2u);
    EXPECT_EQ(value["list"][1]["name"].asString(), "range");
    EXPECT_EQ(value["list"][0], value["list"][1]);
    ASSERT_TRUE(value["map"].isObject());
    EXPECT_EQ(value["map"]["only"]["objType"].asInt(), 3);
    // A nested empty list becomes null inside the object.
    EXPECT_TRUE(value["empty"].isNull());
}

TEST(SnapshotTest, EmptyItemPointersBecomeNull)
{
    // A null item pointer in either container serializes as JSON null, and the map keeps its key.
    ListSnapshot list(0, 1, { std::make_shared<Snapshot>(1, 1), nullptr });
    MapSnapshot map(0, 1, { { "gone", nullptr } });
    const auto listValue = kxtest::parseJson(list.toString(SNAPSHOT_SERIAL_JSON));
    ASSERT_EQ(listValue.size(), 2u);
    EXPECT_TRUE(listValue[1].isNull());
    const auto mapValue = kxtest::parseJson(map.toString(SNAPSHOT_SERIAL_JSON));
    ASSERT_TRUE(mapValue.isMember("gone"));
    EXPECT_TRUE(mapValue["gone"].isNull());
}

TEST(SnapshotTest, ConstructorsFillEveryField)
{
    DurationSnapshot duration(-1, 9, 42, "k", 3, 4, 5);
    EXPECT_EQ(duration.objType, -1);
    EXPECT_EQ(duration.metricId, 9);
    EXPECT_EQ(duration.duration, 42u);
    EXPECT_EQ(duration.name, "k");
    EXPECT_EQ(duration.tid, 3u);
    EXPECT_EQ(duration.timestamp, 4u);
    EXPECT_EQ(duration.objId, 5u);

    // Unset thread and time stay 0 for the hotspot context to stamp; ids come from the counter.
    Snapshot first(1, 2);
    Snapshot second(1, 2);
    EXPECT_EQ(first.tid, 0u);
    EXPECT_EQ(first.timestamp, 0u);
    EXPECT_EQ(second.objId, first.objId + 1);
}

// Each test case runs in a process of its own, so these are the process's first ids.
TEST(SnapshotTest, UniqueIdsFormGaplessSequenceAcrossThreads)
{
    constexpr int threads = 8;
    constexpr int perThread = 2000;
    std::vector<std::vector<uint64_t>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&ids, t] {
            for (int i = 0; i < perThread; ++i) {
                // Each thread records its ids in call order, so its own list must already be
                // sorted.
                ids[t].push_back(assignUniqueId());
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::vector<uint64_t> all;
    for (const auto& part : ids) {
        EXPECT_TRUE(std::is_sorted(part.begin(), part.end()));
        all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(threads * perThread));
    for (size_t i = 0; i < all.size(); ++i) {
        // 8 threads times 2000 calls must yield exactly 1 to 16000 after sorting, with no id
        // skipped or repeated.
        ASSERT_EQ(all[i], i + 1);
    }
}

} // namespace
