#include <kxdiag/ctrl.h>
#include <kxdiag/kxdiag.h>

#include "fork_child.h"
#include "hotspot_lines.h"
#include "hotspot_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<std::string> parentMainScopes = { "parent-main-1", "parent-main-2", "parent-main-3" };
const std::vector<std::string> parentWorkerScopes = { "parent-worker-1", "parent-worker-2", "parent-worker-3" };
const std::vector<std::string> childScopes = { "child-1", "child-2", "child-3", "child-4", "child-5" };

void timeScopes(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        kxHotspotPush(name.c_str());
        kxHotspotPop();
    }
}

class ForkedChild : public testing::TestWithParam<kxtest::DumpFlags> {};

// The parent's records sit in the buffers of two threads, the forking one
// among them; buffers of two records make the full-buffer mode write while the
// child records too. The child writes only what it timed, under its own pid
// and thread id, and the parent's records are written once, by the parent.
TEST_P(ForkedChild, WritesOnlyItsOwnRecords)
{
    kxtest::HotspotFiles files;
    kxtest::setDumpMode(GetParam(), 2);
    timeScopes(parentMainScopes);
    std::thread([] { timeScopes(parentWorkerScopes); }).join();

    const kxtest::ChildEnd child = kxtest::inChild([] {
        timeScopes(childScopes);
        kxHotspotTearDown();
        return std::string();
    });
    ASSERT_FALSE(child.hung);
    ASSERT_EQ(child.exitCode, 0) << child.failure;
    kxHotspotTearDown();

    std::vector<std::string> byChild;
    std::vector<std::string> byParent;
    for (const auto& file : files.cpuLinesByFile()) {
        const bool childFile = file.first.find("." + std::to_string(child.pid) + ".") != std::string::npos;
        for (const kxtest::HotspotLine& line : kxtest::parseHotspotLines(file.second)) {
            if (line.pid == child.pid) {
                // The child's only thread is its main thread.
                EXPECT_EQ(line.tid, static_cast<unsigned long long>(child.pid)) << line.name;
                byChild.push_back(line.name);
            } else if (line.pid == ::getpid()) {
                EXPECT_FALSE(childFile) << line.name << " in " << file.first;
                byParent.push_back(line.name);
            } else {
                ADD_FAILURE() << "line of neither process: " << line.name << " in " << file.first;
            }
        }
    }
    EXPECT_EQ(byChild, childScopes);
    std::vector<std::string> expectedParent = parentMainScopes;
    expectedParent.insert(expectedParent.end(), parentWorkerScopes.begin(), parentWorkerScopes.end());
    std::sort(byParent.begin(), byParent.end());
    EXPECT_EQ(byParent, expectedParent);
}

INSTANTIATE_TEST_SUITE_P(DumpModes, ForkedChild,
    testing::Values(kxtest::DumpFlags{ "AtTearDown", false, false }, kxtest::DumpFlags{ "EachRecord", true, false },
        kxtest::DumpFlags{ "WhenFull", true, true }),
    [](const testing::TestParamInfo<kxtest::DumpFlags>& info) { return std::string(info.param.label); });

// The forking thread's id was cached in the parent; the child's main thread
// has another, and the memory call-stack line names the child.
TEST(HotspotFork, MemoryStackLineOfTheChildCarriesItsIds)
{
    kxtest::HotspotFiles files;
    HOTSPOT_MEM_STACK_LAYER = 0;
    kxHotspotAddMemCallstack(0, "parent", 1, true, nullptr, 8, "%s", "before");
    const kxtest::ChildEnd child = kxtest::inChild([] {
        kxHotspotAddMemCallstack(0, "child", 2, true, nullptr, 8, "%s", "after");
        return std::string();
    });
    ASSERT_FALSE(child.hung);
    ASSERT_EQ(child.exitCode, 0) << child.failure;
    const std::string text = files.memText();
    const std::string pid = std::to_string(child.pid);
    EXPECT_NE(text.find("[MEM_STACK][API][child][Alloc] P-" + pid + " T-" + pid + " timestamp=2 "), std::string::npos)
        << text;
    EXPECT_EQ(text.find("[child]", text.find("[child]") + 1), std::string::npos) << text;
    EXPECT_NE(text.find("[MEM_STACK][API][parent][Alloc] P-" + kxtest::pid()), std::string::npos) << text;
}

// A scope open when the thread forks is the code's own in both processes:
// each closes and records it, under its own pid.
TEST(HotspotFork, ScopeOpenAtForkIsClosedByEachProcess)
{
    kxtest::HotspotFiles files;
    kxHotspotPush("around-fork");
    const kxtest::ChildEnd child = kxtest::inChild([] {
        kxHotspotPop();
        const bool closed = !kxHotspotAlreadyPushed();
        kxHotspotTearDown();
        return closed ? std::string() : std::string("scope still open in the child");
    });
    kxHotspotPop();
    ASSERT_FALSE(child.hung);
    ASSERT_EQ(child.exitCode, 0) << child.failure;
    kxHotspotTearDown();
    std::vector<long> pids;
    for (const kxtest::HotspotLine& line : kxtest::parseHotspotLines(files.cpuLines())) {
        EXPECT_EQ(line.name, "around-fork");
        pids.push_back(line.pid);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<long> expected = { static_cast<long>(::getpid()), static_cast<long>(child.pid) };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pids, expected);
}

} // namespace
