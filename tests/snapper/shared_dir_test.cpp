// A log directory shared by every user of a machine: another user plants
// symbolic links and files under the names a host process is about to make,
// and the host must neither write through them nor archive them.
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kVictimText = "the victim's own notes\n";
const char* const kSecretText = "TOP SECRET: private key\n";

// Runs plant in a child process as user nobody; true when it returned true.
bool asNobody(const std::function<bool()>& plant)
{
    const kxtest::UserIds nobody = kxtest::nobodyIds();
    const pid_t child = fork();
    if (child == 0) {
        const bool ok = setgid(nobody.gid) == 0 && setuid(nobody.uid) == 0 && plant();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long nowSeconds()
{
    return static_cast<long>(std::time(nullptr));
}

class SharedDir : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "planting as another user needs root";
        }
        // Like /tmp: everyone may create names, nobody may remove another's.
        ASSERT_EQ(chmod(top.path().c_str(), 01777), 0);
        ASSERT_EQ(mkdir(logDir().c_str(), 01777), 0);
        ASSERT_EQ(chmod(logDir().c_str(), 01777), 0);
        kxtest::writeFile(victim(), kVictimText);
        kxtest::writeFile(secret(), kSecretText);
        ASSERT_EQ(chmod(secret().c_str(), 0600), 0);
        kxtest::writeFile(etc.file("log.ini"),
            "[global]\nlog_dir = " + logDir() + "/\n[module]\ndefault = info\nQVS = debug\n");
        kxtest::writeFile(etc.file("tools.json"),
            "{\"snapshot\": {\"rule\": {\"alarm\": [{\"id\": 2, \"name\": \"log keyword\", \"data\": {\"kxLog\": true},"
            "\"condition\": {\"kora_module\": \"HOST\", \"log_level\": \"error\", \"log_keywords\": \"device lost\"}}]},"
            "\"snapshotId\": [{\"id\": 10, \"type\": \"alarm\", \"enable\": true, \"rules\": [2], "
            "\"policy\": {\"repetitions\": 0}}]}}\n");
    }

    std::string logDir() const { return top.file("logs"); }
    std::string snapshotDir() const { return top.file("snapshot"); }
    std::string victim() const { return top.file("victim.txt"); }
    std::string secret() const { return top.file("secret.txt"); }

    // Starts the capture host, which waits after writing its process id; plants
    // for that id as nobody, then lets the host log, fire rule 2 and exit.
    kxtest::ProcessResult runPlanted(const std::function<bool(const std::string& pid)>& plant)
    {
        const std::string pidFile = work.file("pid");
        const std::string go = work.file("go");
        kxtest::ProcessResult result;
        std::thread host([&] {
            auto env = kxtest::baseEnv(home.path());
            env["KORA_ETC_PATH"] = etc.path();
            result = kxtest::runProcess(CAPTURE_HOST,
                { "pidfile", pidFile, "await", go, "reg", "HOST", "init", "log", "HOST", "2", "starting up", "log",
                    "HOST", "4", "device lost on queue 1", "pid" },
                env, work.path());
        });
        std::string text;
        for (int n = 0; n < 1500 && (text = kxtest::readFile(pidFile)).find('\n') == std::string::npos; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid = text.substr(0, text.find('\n'));
        EXPECT_FALSE(pid.empty());
        EXPECT_TRUE(asNobody([&] { return plant(pid); }));
        kxtest::writeFile(go, "");
        host.join();
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result;
    }

    // Names in the log directory that are the host's own log files.
    std::vector<std::string> ownLogFiles() const
    {
        std::vector<std::string> own;
        for (const std::string& name : kxtest::listDir(logDir())) {
            struct stat st;
            if (name.rfind("umd." + pid + ".", 0) == 0 && lstat((logDir() + "/" + name).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
                own.push_back(name);
            }
        }
        return own;
    }

    std::string ownLogText() const
    {
        std::string text;
        for (const std::string& name : ownLogFiles()) {
            text += kxtest::readFile(logDir() + "/" + name);
        }
        return text;
    }

    kxtest::TempDir top;
    kxtest::TempDir home;
    kxtest::TempDir etc;
    kxtest::TempDir work;
    std::string pid;
};

// Links at every name the host's first log file could take over the next
// seconds, the same-second follow-ups included: the linked file is left alone
// and the log goes to a free name of the host's own.
TEST_F(SharedDir, LogFileIsNotOpenedThroughPlantedLinks)
{
    const long start = nowSeconds();
    runPlanted([&](const std::string& hostPid) {
        for (long second = start - 1; second <= start + 20; ++second) {
            for (const std::string index : { "", "_1", "_2" }) {
                const std::string name =
                    logDir() + "/umd." + hostPid + "." + std::to_string(second) + index + ".log";
                if (symlink(victim().c_str(), name.c_str()) != 0) {
                    return false;
                }
            }
        }
        return true;
    });
    EXPECT_EQ(kxtest::readFile(victim()), kVictimText);
    const auto own = ownLogFiles();
    ASSERT_EQ(own.size(), 1u) << kxtest::listDir(logDir()).size();
    EXPECT_TRUE(std::regex_match(own[0], std::regex("umd\\." + pid + "\\.\\d{10,}_3\\.log"))) << own[0];
    const std::string text = ownLogText();
    EXPECT_NE(text.find("[HOST][I]starting up\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[HOST][E]device lost on queue 1\n"), std::string::npos) << text;
}

} // namespace
