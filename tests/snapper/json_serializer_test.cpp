/*
 * Checks JsonSerializer, which turns each visited snapshot into styled JSON with three-space
 * indentation and writes it through the file helper it was given. With a plain SnapperFileHelper
 * the documents simply follow one another, each ended by a newline. With a JsonFileHelper they
 * become elements of the file's array. Concurrent visits must each land as a whole document, and a
 * missing helper or snapshot writes nothing.
 */
#include <kxdiag/snapper.h>
#include <kxdiag/snapshot.h>

#include "json_text.h"
#include "test_support.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kxsnapper::snapshot;

// The single file the family wrote into dir.
std::string onlyFile(const kxtest::TempDir& dir)
{
    const auto names = kxtest::listDir(dir.path());
    EXPECT_EQ(names.size(), 1u);
    // A wrong count is reported without stopping the test. When there is no file the function
    // returns an empty string, so front() is never called on an empty list.
    return names.empty() ? std::string() : kxtest::readFile(dir.file(names.front()));
}

TEST(JsonSerializerTest, WritesStyledDocumentsIntoPlainFile)
{
    kxtest::TempDir dir;
    {
        // A plain SnapperFileHelper adds no array framing, so the two documents are just
        // concatenated.
        JsonSerializer serializer(
            std::make_shared<kxsnapper::SnapperFileHelper>("snap.log", dir.path() + "/", 1000, 3, true));
        DurationSnapshot duration(1, 9, 250, "kern", 7, 8, 9);
        ListSnapshot empty(0, 9);
        serializer.visit(&duration);
        serializer.visit(&empty);
    }
    const std::string text = onlyFile(dir);
    // Three-space indentation, one newline after each document, nothing between them.
    EXPECT_EQ(text.rfind("{\n   \"duration\" : 250,\n   \"metricId\" : 9,\n   \"name\" : \"kern\",", 0), 0u) << text;
    // An empty ListSnapshot is written as null.
    EXPECT_EQ(text.substr(text.size() - 7), "}\nnull\n") << text;
}

TEST(JsonSerializerTest, JsonFamilyFileStaysOneArray)
{
    kxtest::TempDir dir;
    {
        JsonSerializer serializer(
            std::make_shared<kxsnapper::JsonFileHelper>("snap.json", dir.path() + "/", 1000, 3, true));
        Snapshot plain(2, 4, 11, 12, 13);
        MapSnapshot map(0, 4, { { "a", std::make_shared<Snapshot>(3, 4, 1, 2, 3) } });
        ListSnapshot empty(0, 4);
        serializer.visit(&plain);
        serializer.visit(&map);
        serializer.visit(&empty);
    }
    const auto value = kxtest::parseJson(onlyFile(dir));
    ASSERT_TRUE(value.isArray());
    // The array holds the three documents plus the {} the helper writes on close.
    ASSERT_EQ(value.size(), 4u);
    // The fifth constructor argument becomes objId. In the MapSnapshot, the child appears under
    // its map key with objType taken from its first argument.
    EXPECT_EQ(value[0]["objId"].asUInt64(), 13u);
    EXPECT_EQ(value[1]["a"]["objType"].asInt(), 3);
    EXPECT_TRUE(value[2].isNull());
    EXPECT_EQ(value[3], Json::Value(Json::objectValue));
}

TEST(JsonSerializerTest, ConcurrentVisitsWriteWholeDocuments)
{
    constexpr int threads = 4;
    constexpr int perThread = 100;
    kxtest::TempDir dir;
    {
        JsonSerializer serializer(
            std::make_shared<kxsnapper::JsonFileHelper>("snap.json", dir.path() + "/", 100000, 3, true));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&serializer, t] {
                for (int i = 0; i < perThread; ++i) {
                    DurationSnapshot snapshot(t, 10, uint64_t(i), "range" + std::to_string(t));
                    serializer.visit(&snapshot);
                }
            });
        }
        for (auto& worker : workers) {
            worker.join();
        }
    }
    const auto value = kxtest::parseJson(onlyFile(dir));
    ASSERT_TRUE(value.isArray());
    ASSERT_EQ(value.size(), Json::ArrayIndex(threads * perThread + 1));
    std::vector<int> seen(threads, 0);
    for (Json::ArrayIndex i = 0; i + 1 < value.size(); ++i) {
        const int t = value[i]["objType"].asInt();
        ASSERT_EQ(value[i]["name"].asString(), "range" + std::to_string(t));
        // Each thread's documents appear in the order it wrote them.
        EXPECT_EQ(value[i]["duration"].asInt(), seen[t]++);
    }
}

TEST(JsonSerializerTest, WithoutFileOrSnapshotWritesNothing)
{
    JsonSerializer noFile(nullptr);
    Snapshot snapshot(0, 1);
    // A serializer with no file helper must accept a visit without writing or failing.
    noFile.visit(&snapshot);

    kxtest::TempDir dir;
    {
        JsonSerializer serializer(
            std::make_shared<kxsnapper::SnapperFileHelper>("snap.log", dir.path() + "/", 1000, 3, true));
        serializer.visit(nullptr);
    }
    // Nothing was written, so the helper never created its file and the directory stays empty.
    EXPECT_TRUE(kxtest::listDir(dir.path()).empty());
}

} // namespace
