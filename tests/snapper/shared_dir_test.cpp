// A log directory shared by every user of a machine: another user plants
// symbolic links and files under the names a host process is about to make,
// and the host must neither write through them nor archive them.
#include "snapper/zip_tools.h"

#include "cfg_capture.h"
#include "fork_child.h"
#include "keyword_rule.h"
#include "shell_glob.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kVictimText = "the victim's own notes\n";
const char* const kSecretText = "TOP SECRET: private key\n";
const char* const kForeignText = "planted by another user\n";

// Runs plant in a child process as user nobody; true when it returned true.
// The child leaves by _exit: the test process's statics are the parent's to
// end, and a child that hangs is killed instead of stalling the suite.
bool asNobody(const std::function<bool()>& plant)
{
    const kxtest::UserIds nobody = kxtest::nobodyIds();
    const pid_t child = kxtest::forkChild();
    if (child == 0) {
        const bool ok = setgid(nobody.gid) == 0 && setuid(nobody.uid) == 0 && plant();
        _exit(ok ? 0 : 1);
    }
    if (child < 0) {
        return false;
    }
    const kxtest::ChildEnd end = kxtest::waitChild(child, 60);
    EXPECT_FALSE(end.hung) << "a child planting as nobody did not end";
    return end.exitCode == 0;
}

mode_t modeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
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
        kxtest::writeFile(etc.file("tools.json"), kxtest::keywordRuleJson("HOST", "device lost", 0));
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
            result = kxtest::runProcess(CAPTURE_HOST,
                { "pidfile", pidFile, "await", go, "reg", "HOST", "init", "log", "HOST", "2", "starting up", "log",
                    "HOST", "4", "device lost on queue 1", "pid" },
                kxtest::baseEnv(home.path(), etc.path()), work.path());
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
            for (const char* index : { "", "_1", "_2" }) {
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

// Next to the host's own log file, another user plants under names the log
// pattern matches a link to the host user's secret file and a file of their
// own; the archive of a rule report holds the host's log and neither of them.
TEST_F(SharedDir, RuleReportArchivesOnlyTheHostsOwnLogFiles)
{
    const long start = nowSeconds();
    runPlanted([&](const std::string& hostPid) {
        const std::string stem = logDir() + "/umd." + hostPid + ".";
        if (symlink(secret().c_str(), (stem + "1000.log").c_str()) != 0 ||
            symlink(victim().c_str(), (stem + std::to_string(start) + ".log").c_str()) != 0) {
            return false;
        }
        const int fd = open((stem + "1001.log").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = fd >= 0 && write(fd, kForeignText, strlen(kForeignText)) > 0;
        return close(fd) == 0 && written;
    });
    EXPECT_EQ(kxtest::readFile(secret()), kSecretText);
    EXPECT_EQ(kxtest::readFile(victim()), kVictimText);
    std::vector<std::string> archives;
    for (const std::string& name : kxtest::listDir(snapshotDir())) {
        if (std::regex_match(name, std::regex("snapshot_" + pid + "\\.2\\.\\d+\\.zip"))) {
            archives.push_back(snapshotDir() + "/" + name);
        }
    }
    ASSERT_FALSE(archives.empty()) << ownLogText();
    EXPECT_EQ(modeOf(snapshotDir()), 0700);
    const auto own = ownLogFiles();
    for (const std::string& archive : archives) {
        std::string archived;
        for (const std::string& member : kxtest::archiveMembers(archive)) {
            EXPECT_NE(std::find(own.begin(), own.end(), member), own.end()) << member;
            archived += kxtest::archiveMember(archive, member);
        }
        EXPECT_EQ(modeOf(archive), 0600) << archive;
        EXPECT_EQ(archived.find("TOP SECRET"), std::string::npos) << archived;
        EXPECT_EQ(archived.find(kForeignText), std::string::npos) << archived;
        EXPECT_NE(archived.find("[HOST][E]device lost on queue 1\n"), std::string::npos) << archived;
    }
    const std::string text = ownLogText();
    for (const char* planted : { "1000", "1001" }) {
        EXPECT_TRUE(std::regex_search(text, std::regex("\\[QVS\\]\\[D\\]leave out " + logDir() + "/+umd\\." + pid +
                                                "\\." + planted + "\\.log: not a regular file of this user\n")))
            << text;
    }
}

// Both ways of archiving, the listed patterns and the scan of the log
// directory, leave out links and other users' files, each with a DEBUG line.
TEST_F(SharedDir, ArchiverLeavesOutLinksAndForeignFiles)
{
    const std::string stem = logDir() + "/umd." + kxtest::pid() + ".";
    kxtest::writeFile(stem + "1.log", "own line\n");
    ASSERT_EQ(symlink(secret().c_str(), (stem + "2.log").c_str()), 0);
    ASSERT_TRUE(asNobody([&] { return symlink(secret().c_str(), (stem + "3.log").c_str()) == 0; }));
    ASSERT_TRUE(asNobody([&] {
        const int fd = open((stem + "4.log").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = fd >= 0 && write(fd, kForeignText, strlen(kForeignText)) > 0;
        return close(fd) == 0 && written;
    }));

    kxsnapper::ZipTools tool;
    tool.setLogDir(logDir());
    struct Road {
        const char* name;
        std::string archive;
        std::function<bool()> zip;
    };
    const Road roads[] = {
        { "patterns", snapshotDir() + "/a.zip",
            [&] { return tool.zip("-q -j", "a.zip", kxtest::shellGlob(stem + "*.log")); } },
        { "scan", snapshotDir() + "/" + kxsnapper::ZipTools::getZipFileName(getpid(), 2, 3) + ".zip",
            [&] { return tool.zip({ kxsnapper::DATA_LOG }, 2, 3); } },
    };
    for (const Road& road : roads) {
        kxtest::QvsMessages qvs;
        ASSERT_TRUE(road.zip()) << road.name;
        EXPECT_EQ(kxtest::archiveMembers(road.archive),
            (std::vector<std::string>{ "umd." + kxtest::pid() + ".1.log" }))
            << road.name;
        for (const char* planted : { "2", "3", "4" }) {
            EXPECT_TRUE(qvs.has("leave out " + stem + planted + ".log: not a regular file of this user\n"))
                << road.name << qvs.text();
        }
    }
    EXPECT_EQ(kxtest::readFile(secret()), kSecretText);
    EXPECT_EQ(modeOf(snapshotDir()), 0700);
    for (const Road& road : roads) {
        EXPECT_EQ(modeOf(road.archive), 0600) << road.name;
    }
}

// A snapshot directory another user made first in the shared parent is not
// used: no archive is made, and nothing of the host lands in it.
TEST_F(SharedDir, SnapshotDirectoryOfAnotherUserIsNotUsed)
{
    ASSERT_TRUE(asNobody([&] { return mkdir(snapshotDir().c_str(), 0777) == 0 && chmod(snapshotDir().c_str(), 0777) == 0; }));
    const std::string log = logDir() + "/umd." + kxtest::pid() + ".1.log";
    kxtest::writeFile(log, "own line\n");
    kxtest::QvsMessages qvs;
    kxsnapper::ZipTools tool;
    tool.setLogDir(logDir());
    EXPECT_FALSE(tool.zip("-q -j", "a.zip", kxsnapper::shellQuote(log)));
    EXPECT_FALSE(tool.zip({ kxsnapper::DATA_LOG }, 2, 3));
    EXPECT_TRUE(qvs.has("[ZipService] Snapshot is disabled due to failure on creating directory \"" + logDir() +
        "/../snapshot\" \n"))
        << qvs.text();
    EXPECT_TRUE(kxtest::listDir(snapshotDir()).empty());
}

// A shared parent in which the snapshot directory cannot be made (here the
// parent's owner, who runs the host, has no write permission of their own):
// the failure is said with its reason, and nothing is archived.
TEST_F(SharedDir, SnapshotDirectoryThatCannotBeMadeIsReportedWithItsReason)
{
    const kxtest::UserIds nobody = kxtest::nobodyIds();
    ASSERT_EQ(chown(top.path().c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(chmod(top.path().c_str(), 01577), 0);
    const std::string dir = logDir();
    EXPECT_TRUE(asNobody([&dir] {
        kxtest::QvsMessages qvs;
        kxsnapper::ZipTools tool;
        tool.setLogDir(dir);
        return !tool.zip({ kxsnapper::DATA_LOG }, 2, 3)
            && qvs.has("[ZipService] Snapshot is disabled due to failure on creating parent directory \"" + dir
                + "/../snapshot\" (errcode:13,errmsg:Permission denied) \n");
    }));
    struct stat st;
    EXPECT_NE(lstat(snapshotDir().c_str(), &st), 0);
}

// In a private tree the snapshot directory and archives keep the permissions
// the process's umask gives.
TEST(PrivateDir, SnapshotPermissionsFollowTheUmask)
{
    kxtest::TempDir top;
    const std::string logDir = top.file("logs");
    ASSERT_EQ(mkdir(logDir.c_str(), 0755), 0);
    const std::string log = logDir + "/umd." + kxtest::pid() + ".1.log";
    kxtest::writeFile(log, "own line\n");
    const mode_t mask = umask(022);
    kxsnapper::ZipTools tool;
    tool.setLogDir(logDir);
    EXPECT_TRUE(tool.zip("-q -j", "a.zip", kxsnapper::shellQuote(log)));
    umask(mask);
    EXPECT_EQ(modeOf(top.file("snapshot")), 0755);
    EXPECT_EQ(modeOf(top.file("snapshot/a.zip")), 0644);
}

} // namespace
