/*
 * Tests the event-ID logger behind kxEidLog: the text handed to the registered callback, which
 * levels reach it, how node and device numbers resolve to a bus address, the syslog record layout,
 * the SDK version read from Version.txt under KORA_PATH, helpers, registration and thread safety.
 * The EidLog fixture empties the shared events() list and installs collect before each test and
 * removes the callback after, so each test sees only its own events. The last test starts a real
 * rsyslogd on /dev/log and skips unless it can do so without touching an existing one.
 */
#include <kxdiag/kxdiag.h>

#include "log/default_sinks.h"
#include "log/eid_logger.h"
#include "log/sink_list.h"

#include "test_support.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Environment passed unchanged to the spawned rsyslogd.
extern char** environ;

namespace {

using kxlog::api::EidLogger;

// Raw level numbers as kxEidLog takes them; the tests show 3 never reaches the callback while 4
// and above always do.
constexpr int kWarn = 3;
constexpr int kError = 4;
constexpr int kFatal = 5;
constexpr int kOff = 6;

struct Event {
    int node;
    std::string text;
};

// The name event lines carry: the running test executable's file name, as
// the C library saw it in argv[0].
std::string programName()
{
    return program_invocation_short_name;
}

// A function-local static shared by every test and cleared only by the fixture or explicitly.
std::vector<Event>& events()
{
    static std::vector<Event> seen;
    return seen;
}

// Keeps the node and exactly length bytes of text, which include a terminating NUL, as withNul
// reflects.
void collect(int node, const char* text, size_t length)
{
    events().push_back({node, std::string(text, length)});
}

class EidLog : public testing::Test {
protected:
    void SetUp() override
    {
        events().clear();
        registerEidLogCallback(collect);
    }
    void TearDown() override { registerEidLogCallback(nullptr); }

    // One device on node 5, bus 0000:3b:00.0.
    static void mapOneDevice()
    {
        // Device 0 gets the bus address, then node 5 is mapped to device 0.
        setEidLoggerDevicePCIBusId(0, "0000:3b:00.0");
        setEidLoggerDeviceId(5, 0);
    }
};

std::string withNul(const std::string& text)
{
    // Callback texts and syslog records each end in one NUL byte, which the string comparisons
    // must include.
    return text + std::string(1, '\0');
}

TEST_F(EidLog, CallbackText)
{
    mapOneDevice();
    struct Case {
        int module;
        uint32_t id;
        const char* message;
        const char* detail1;
        const char* detail2;
        std::string expected;
    };
    // Each expected ID is the given ID with 0x3000 ORed in, e.g. 0xABC0FF | 0x3000 = 0xABF0FF and
    // 0 gives 0x3000. Modules 1, 2, 3 and 0 print UMD, CCL, ACL and SDK, and 7 also prints SDK.
    // Null or empty details are dropped with their comma, and a null message leaves nothing after
    // the parentheses.
    const Case cases[] = {
        {1, 0x12, "boom", "d1", "d2", "KORA.UMD EID (0000:3b:00.0): 0x3012, (" + programName() + ")boom, d1, d2"},
        {2, 0x3000, "m", nullptr, nullptr, "KORA.CCL EID (0000:3b:00.0): 0x3000, (" + programName() + ")m"},
        {3, 0xABC0FF, "m", "", "only2", "KORA.ACL EID (0000:3b:00.0): 0xABF0FF, (" + programName() + ")m, only2"},
        {0, 0, "m", "x", "", "KORA.SDK EID (0000:3b:00.0): 0x3000, (" + programName() + ")m, x"},
        {7, 1, nullptr, nullptr, nullptr, "KORA.SDK EID (0000:3b:00.0): 0x3001, (" + programName() + ")"},
    };
    for (const Case& c : cases) {
        events().clear();
        kxEidLog(kError, c.module, 5, c.id, c.message, c.detail1, c.detail2);
        ASSERT_EQ(events().size(), 1u);
        EXPECT_EQ(events()[0].node, 5);
        EXPECT_EQ(events()[0].text, withNul(c.expected));
    }
    EXPECT_TRUE(kxlog::api::currentModuleEnumString.empty());
}

TEST_F(EidLog, OnlyErrorsAndAboveReachTheCallbackWhateverTheLevel)
{
    mapOneDevice();
    // A warning never reaches the callback.
    kxEidLog(kWarn, 1, 5, 1, "warn", nullptr, nullptr);
    EXPECT_TRUE(events().empty());

    // Even with the logger at OFF, error, fatal and off events all reach the callback.
    EidLogger::getInstance().setLevel(kxlog::kxLevel_enum::OFF);
    kxEidLog(kError, 1, 5, 1, "error", nullptr, nullptr);
    kxEidLog(kFatal, 1, 5, 1, "fatal", nullptr, nullptr);
    kxEidLog(kOff, 1, 5, 1, "off", nullptr, nullptr);
    ASSERT_EQ(events().size(), 3u);
    EXPECT_NE(events()[2].text.find(")off"), std::string::npos);

    registerEidLogCallback(nullptr);
    kxEidLog(kError, 1, 5, 1, "none", nullptr, nullptr);
    EXPECT_EQ(events().size(), 3u);
}

TEST_F(EidLog, UnknownIdsFallBack)
{
    testing::internal::CaptureStderr();
    // With empty maps both lookups fail and are reported on stderr; the callback still fires, with
    // node -1 and the address 0000:00:00.0.
    kxEidLog(kError, 1, 9, 1, "empty maps", nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "kxEidLog:Invalid gpuNodeId(nodeId:9)\nFailed to get devicePCIBusId(deviceId:-1)\n");
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].node, -1);
    EXPECT_NE(events()[0].text.find("EID (0000:00:00.0)"), std::string::npos);

    // Node 3 maps to device 4, which has no address: the smallest device's is used.
    setEidLoggerDevicePCIBusId(2, "0000:02:00.0");
    setEidLoggerDevicePCIBusId(1, "0000:01:00.0");
    setEidLoggerDeviceId(3, 4);
    events().clear();
    testing::internal::CaptureStderr();
    // Node 8 is unmapped, yet the callback reports node 3, the only mapped node; its device 4 has
    // no address, so the address of device 1, the smallest, is printed.
    kxEidLog(kError, 1, 8, 1, "m", nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "kxEidLog:Invalid gpuNodeId(nodeId:8)\nFailed to get devicePCIBusId(deviceId:4)\n");
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].node, 3);
    EXPECT_NE(events()[0].text.find("EID (0000:01:00.0)"), std::string::npos);
}

TEST_F(EidLog, DeviceMapsKeepTheFirstMapping)
{
    // A negative device number and a null address are ignored, and later mappings of device 0 and
    // node 7 do not replace the first, so node 7 resolves to 0000:0a:00.0 with nothing on stderr.
    setEidLoggerDevicePCIBusId(-1, "0000:ff:00.0");
    setEidLoggerDevicePCIBusId(0, nullptr);
    setEidLoggerDevicePCIBusId(0, "0000:0a:00.0");
    setEidLoggerDevicePCIBusId(0, "0000:0b:00.0");
    setEidLoggerDevicePCIBusId(1, "0000:1a:00.0");
    setEidLoggerDeviceId(7, 0);
    setEidLoggerDeviceId(7, 1);
    testing::internal::CaptureStderr();
    kxEidLog(kError, 1, 7, 1, "m", nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(events().size(), 1u);
    EXPECT_NE(events()[0].text.find("EID (0000:0a:00.0)"), std::string::npos) << events()[0].text;
}

TEST_F(EidLog, SyslogRecordLayout)
{
    mapOneDevice();
    std::ostringstream out;
    auto capture = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    capture->set_formatter(kxlog::api::makeEidFormatter("[%P.%t] %*.%M.%N %v"));
    // Adds the capture sink straight to the event logger's sink list, under the same per-logger
    // cap as other loggers.
    kxlog::impl::sinkListOf(*EidLogger::getInstance().getLogger())->add(capture, kxlog::impl::maxSinksPerLogger);

    // Before any version is set the %* field is empty, so this record starts with a bare dot.
    kxEidLog(kError, 1, 5, 0x12, "first", nullptr, nullptr);
    // A KORA_PATH with no Version.txt sets the text SDK.20000000, which then heads each record;
    // module 7 prints as SDK.
    setenv("KORA_PATH", "/nonexistent-kxdiag", 1);
    setEidSdkVersion();
    kxEidLog(kError, 7, 5, 0x12, "second", "d", nullptr);
    // Level 1 is below info and leaves no record.
    kxEidLog(1, 1, 5, 0x12, "below info", nullptr, nullptr);

    // %P and %t are the process and kernel thread IDs, compared here with getpid and the gettid
    // system call.
    const std::string prefix = "[" + std::to_string(getpid()) + "." + std::to_string(syscall(SYS_gettid)) + "] ";
    EXPECT_EQ(out.str(),
        withNul(prefix + ".UMD.ERROR EID (0000:3b:00.0): 0x3012, (" + programName() + ")first")
            + withNul(prefix + "SDK.20000000.SDK.ERROR EID (0000:3b:00.0): 0x3012, (" + programName() + ")second, d"));
}

TEST_F(EidLog, SdkVersionFromVersionFile)
{
    kxtest::TempDir dir;
    setenv("KORA_PATH", dir.path().c_str(), 1);
    setEidSdkVersion();
    EXPECT_EQ(kxlog::api::sdkVersionStr(), "SDK.20000000");

    struct Case {
        const char* firstLine;
        const char* expected;
    };
    const Case cases[] = {
        {"Version:2.33.0.5\nVersion:9.9\n", "SDK.02033005"},
        {"Version:2.33", "SDK.2"},
        {"Version:7-rc1", "SDK.7"},
        {"Version:2.33-rc1", "SDK.2"},
        {"Version: 2.33", "SDK. 2"},
        {"Version:123.4567.89.123", "SDK.123456789123"},
        {"Version:1.2.3", "SDK."},
        {"Version:1-2-3", "SDK."},
        {"Build:Version:2.33", "SDK."},
        {"Release 2.33", "SDK."},
        {"Version:7", "SDK."},
        {"", "SDK."},
    };
    for (const Case& c : cases) {
        kxtest::writeFile(dir.file("Version.txt"), c.firstLine);
        setEidSdkVersion();
        EXPECT_EQ(kxlog::api::sdkVersionStr(), c.expected) << c.firstLine;
    }
}

TEST(EidHelpers, StringSplitDropsEmptyPieces)
{
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a:b", {"a", "b"}},
        {"::a::b::", {"a", "b"}},
        {"", {}},
        {":", {}},
        {"abc", {"abc"}},
        {" a : b", {" a ", " b"}},
    };
    // Starts stale to show each call replaces the output rather than appending to it.
    std::vector<std::string> out{"stale"};
    for (const Case& c : cases) {
        kxlog::api::stringSplit(c.text, ':', out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
}

TEST(EidHelpers, ProgramNameAndHousekeeping)
{
    std::string name = "unchanged";
    // Overwrites the argument with the short program name the C library reports.
    kxlog::api::getProgramName(name);
    EXPECT_EQ(name, programName());

    EidLogger& eid = EidLogger::getInstance();
    EXPECT_TRUE(eid.isRegister());
    EXPECT_EQ(eid.getLoggerName(), "KORA.EID");
    EXPECT_EQ(spdlog::get("KORA.EID"), eid.getLogger());
    // The registered logger lets info through but not debug.
    EXPECT_TRUE(eid.should_log(kxlog::kxLevel_enum::INFO));
    EXPECT_FALSE(eid.should_log(kxlog::kxLevel_enum::DEBUG));

    // After unregistering, the name reads as the placeholder text, the registry drops KORA.EID,
    // and log prints that text to stderr.
    eid.unregisterLogger();
    EXPECT_FALSE(eid.isRegister());
    EXPECT_EQ(eid.getLoggerName(), "Logger not registered");
    EXPECT_EQ(spdlog::get("KORA.EID"), nullptr);
    testing::internal::CaptureStderr();
    eid.log(kxlog::kxLevel_enum::ERROR, kxlog::api::KORA_MODULE_UMD, 0, 1, "m", "", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Logger not registered\n");

    // The next entry point registers a fresh logger.
    setEidLoggerDeviceId(0, 0);
    EXPECT_TRUE(eid.isRegister());
    EXPECT_NE(spdlog::get("KORA.EID"), nullptr);
}

TEST(EidConcurrency, FirstEventsFromSeveralThreadsRegisterOnce)
{
    // Eight threads send their first event together; no stderr line may contain failed, and the
    // registry must end up holding the logger.
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] { kxEidLog(kError, 1, 0, 1, "race", nullptr, nullptr); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("failed"), std::string::npos) << err;
    EXPECT_NE(spdlog::get("KORA.EID"), nullptr);
}

// A host that registered its own "KORA.EID" logger first: the event logger
// keeps its logger outside the registry and every event still goes out; the
// host's logger is left alone.
TEST(EidTakenName, EventsStillReachTheCallback)
{
    std::ostringstream hostLines;
    // Registered before this test's event-ID calls, so the event logger cannot take the name
    // KORA.EID in the spdlog registry.
    auto hostLogger = std::make_shared<spdlog::logger>(
        "KORA.EID", std::make_shared<spdlog::sinks::ostream_sink_mt>(hostLines));
    spdlog::register_logger(hostLogger);

    testing::internal::CaptureStderr();
    registerEidLogCallback(collect);
    setEidLoggerDevicePCIBusId(0, "0000:3b:00.0");
    setEidLoggerDeviceId(5, 0);
    kxEidLog(kError, 1, 5, 0x12, "first", nullptr, nullptr);
    kxEidLog(kFatal, 2, 5, 0x13, "second", nullptr, nullptr);
    // stderr must name KORA.EID without saying failed; the registry keeps the host logger and its
    // sink receives nothing.
    const std::string err = testing::internal::GetCapturedStderr();

    ASSERT_EQ(events().size(), 2u) << err;
    EXPECT_EQ(events()[0].text, withNul("KORA.UMD EID (0000:3b:00.0): 0x3012, (" + programName() + ")first"));
    EXPECT_EQ(events()[1].text, withNul("KORA.CCL EID (0000:3b:00.0): 0x3013, (" + programName() + ")second"));
    EXPECT_EQ(err.find("failed"), std::string::npos) << err;
    EXPECT_NE(err.find("KORA.EID"), std::string::npos) << err;
    EXPECT_EQ(spdlog::get("KORA.EID"), hostLogger);
    EXPECT_NE(EidLogger::getInstance().getLogger(), hostLogger);
    EXPECT_EQ(hostLines.str(), "");
    registerEidLogCallback(nullptr);
}

// Atomic because the callback runs on each logging thread.
std::atomic<int> countedEvents{0};

void countEvent(int, const char*, size_t)
{
    ++countedEvents;
}

// Every event-ID entry point from many threads at once: each error event
// reaches the callback exactly once, and the maps and version text are
// changed without a data race.
TEST(EidConcurrency, AllEntryPointsFromManyThreads)
{
    constexpr int threadCount = 8;
    constexpr int rounds = 200;
    kxtest::TempDir root;
    kxtest::writeFile(root.file("Version.txt"), "Version:2.33.0.5\n");
    ASSERT_EQ(::setenv("KORA_PATH", root.path().c_str(), 1), 0);
    registerEidLogCallback(countEvent);

    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < rounds; ++i) {
                // Each thread maps its own device t, and node t*200+i is unique across threads, so
                // every lookup succeeds and stderr stays empty.
                const std::string bus = "0000:" + std::to_string(t) + ":00.0";
                setEidLoggerDevicePCIBusId(t, bus.c_str());
                setEidLoggerDeviceId(t * rounds + i, t);
                registerEidLogCallback(countEvent);
                if (i % 50 == 0) {
                    // Rereads the version file every 50 rounds while other threads are logging.
                    setEidSdkVersion();
                }
                kxEidLog(kError, t % 4, t * rounds + i, static_cast<uint32_t>(i), "many", "d", nullptr);
                // Warnings never reach the callback, so only errors count: 8 threads times 200
                // rounds gives 1600.
                kxEidLog(kWarn, t % 4, t * rounds + i, static_cast<uint32_t>(i), "quiet", nullptr, nullptr);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ::unsetenv("KORA_PATH");
    registerEidLogCallback(nullptr);

    EXPECT_EQ(countedEvents.load(), threadCount * rounds);
    EXPECT_EQ(err, "");
    EXPECT_EQ(kxlog::api::sdkVersionStr(), "SDK.02033005");
}

// Whether a process already receives datagrams on the socket.
bool socketOwned(const char* path)
{
    // Connecting a datagram socket to a Unix path succeeds only while some process has it bound,
    // so a leftover file without an owner reads as false.
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    bool owned = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return owned;
}

TEST(EidSyslog, EventReachesARealSystemLogger)
{
    const char* rsyslogd = "/usr/sbin/rsyslogd";
    if (::geteuid() != 0) {
        GTEST_SKIP() << "starting rsyslogd on /dev/log needs root";
    }
    if (::access(rsyslogd, X_OK) != 0) {
        GTEST_SKIP() << "rsyslogd is not installed (scripts/bootstrap installs it)";
    }
    struct stat info {};
    // An existing /dev/log, owned or not, is never replaced; the test skips instead.
    if (::lstat("/dev/log", &info) == 0) {
        GTEST_SKIP() << (socketOwned("/dev/log") ? "a system logger already owns /dev/log"
                                                 : "/dev/log exists but belongs to no logger; left alone");
    }

    kxtest::TempDir dir;
    const std::string messages = dir.file("messages");
    // The template writes only the syslog tag and message, so records match as plain text; rate
    // limiting is off so no event is dropped.
    kxtest::writeFile(dir.file("rsyslog.conf"),
        "global(workDirectory=\"" + dir.path() + "\")\n"
        "module(load=\"imuxsock\" SysSock.Name=\"/dev/log\" SysSock.RateLimit.Interval=\"0\")\n"
        "template(name=\"kxdiagRaw\" type=\"string\" string=\"%syslogtag%%msg%\\n\")\n"
        "*.* action(type=\"omfile\" file=\"" + messages + "\" template=\"kxdiagRaw\")\n");
    const std::string conf = dir.file("rsyslog.conf");
    const std::string pidFile = dir.file("rsyslogd.pid");
    std::vector<std::string> args{rsyslogd, "-n", "-f", conf, "-i", pidFile};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t daemon = 0;
    // Runs rsyslogd in the foreground with the temporary config and pid file.
    ASSERT_EQ(::posix_spawn(&daemon, rsyslogd, nullptr, nullptr, argv.data(), environ), 0);
    struct Stop {
        pid_t pid;
        // Runs on every exit from the test: stops and reaps the daemon, then removes /dev/log if
        // nothing owns it anymore.
        ~Stop()
        {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (!socketOwned("/dev/log")) {
                ::unlink("/dev/log");
            }
        }
    } stop{daemon};
    ASSERT_TRUE(kxtest::waitUntil([] { return socketOwned("/dev/log"); })) << "rsyslogd did not open /dev/log";

    kxEidLog(kError, 1, 0, 0x42, "rsyslog check", "detail", nullptr);

    // Same layout as the first SyslogRecordLayout record with the detail appended; waitUntil polls
    // because rsyslogd writes the file on its own schedule.
    const std::string expected = "[" + std::to_string(getpid()) + "." + std::to_string(syscall(SYS_gettid))
        + "] .UMD.ERROR EID (0000:00:00.0): 0x3042, (" + programName() + ")rsyslog check, detail";
    EXPECT_TRUE(kxtest::waitUntil([&] { return kxtest::readFile(messages).find(expected) != std::string::npos; }))
        << "logged: " << kxtest::readFile(messages);
    EXPECT_NE(kxtest::readFile(messages).find("kora"), std::string::npos);
}

} // namespace
