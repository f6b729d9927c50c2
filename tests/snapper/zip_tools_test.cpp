/*
 * Exercises ZipTools, which builds shell commands that run zip into a snapshot directory beside
 * the log directory (logDir/../snapshot). Quoting is checked as text, and also by running the
 * commands on directory names holding blanks, quotes and semicolons, then checking that no stray
 * "pwned" file appears. Archives of the log kind come from a scan of this process's umd log files.
 * The scan is remembered between calls, so later archives take only new or changed files. Other
 * cases cover a missing zip, a snapshot directory that cannot be made, command exit statuses,
 * prefix matching and removeDir.
 */
#include "snapper/zip_tools.h"

#include "archive_files.h"
#include "cfg_capture.h"
#include "config_dir.h"
#include "shell_glob.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kxsnapper;
using kxtest::TempDir;
using kxtest::archiveMembers;
using kxtest::pid;
using kxtest::shellGlob;

// Blank, quote and ";" in one directory name; unquoted, the shell would run
// "touch pwned" in the working directory.
const std::string kOddName = "o dd'x;touch pwned;y";

// Returns true for anything stat can reach, file or directory; it is used to check that the "touch
// pwned" hidden in kOddName never ran.
bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(ZipTools, ShellQuotingKeepsOnlyTheWildcardsActive)
{
    // The whole string goes into single quotes, and an embedded quote becomes '\'' (close, escaped
    // quote, reopen), so "it's;x" becomes 'it'\''s;x'.
    EXPECT_EQ(shellQuote("a b"), "'a b'");
    EXPECT_EQ(shellQuote("it's;x"), "'it'\\''s;x'");
    // Each literal run is quoted and each * is left outside the quotes, so the shell still expands
    // the wildcards and nothing else.
    EXPECT_EQ(shellGlob("/d 1/umd.7.*.log"), "'/d 1/umd.7.'*'.log'");
    EXPECT_EQ(shellGlob("*x*"), "*'x'*");
    // The name is the process id followed by the two numbers, joined by underscores, with no
    // extension.
    EXPECT_EQ(ZipTools::getZipFileName(4242, 2, 1700), "snapshot_4242_2_1700");
    // The command enters the parent directory and packs ./pack relative to it, so members are
    // stored as "pack/..." rather than under the full path; both of zip's output streams are
    // discarded.
    EXPECT_EQ(ZipTools::getZipCmd("/a b/pack", "/z", "n.zip"),
        "cd '/a b'; zip -q '/z/n.zip' -r './pack' 1>/dev/null 2>/dev/null");
}

// A directory to pack is entered from its parent and packed under its own name,
// whatever slashes end it and wherever it lies.
TEST(ZipTools, DirectoryIsPackedUnderItsOwnName)
{
    TempDir base;
    const std::string sub = base.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((sub + "/pack").c_str(), 0700), 0);
    kxtest::writeFile(sub + "/pack/f", "x");
    const std::string out = base.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    struct Case {
        std::string packDir;
        std::string cwd;
        std::string enter; // where the command changes to
    };
    // For example, "pack" run from sub has no parent part, so the command enters "."; doubled
    // slashes in a parent stay as given.
    const Case cases[] = {
        { sub + "/pack", "/", sub },
        { sub + "/pack/", "/", sub },
        { base.path() + "//sub//pack//", "/", base.path() + "//sub" },
        { "sub/pack/", base.path(), "sub" },
        { "pack", sub, "." },
        { "./pack/", sub, "." },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packDir + " from " + c.cwd);
        // Each case gets a fresh archive name, so members from earlier cases cannot add to this
        // one.
        const std::string name = "n" + std::to_string(index++) + ".zip";
        const std::string cmd = ZipTools::getZipCmd(c.packDir, out, name);
        EXPECT_EQ(cmd, "cd " + shellQuote(c.enter) + "; zip -q " + shellQuote(out + "/" + name) +
                " -r './pack' 1>/dev/null 2>/dev/null");
        // The command runs from c.cwd, because relative pack directories and "." resolve only
        // there.
        const kxtest::ScopedCwd inCwd(c.cwd);
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(archiveMembers(out + "/" + name), (std::vector<std::string>{ "pack/", "pack/f" }));
    }
}

// The log kind: the archive beside an odd log directory takes this process's log
// files, then only the ones that are new or changed.
TEST(ZipTools, LogScanArchivesNewAndChangedFilesOnly)
{
    TempDir base;
    const kxtest::ScopedCwd inBase(base.path());
    const std::string parent = base.file(kOddName);
    const std::string logDir = parent + "/log";
    ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
    const std::string mine1 = "umd." + pid() + ".100.log";
    const std::string mine2 = "umd." + pid() + ".200.log";
    kxtest::writeFile(logDir + "/" + mine1, "one\n");
    kxtest::writeFile(logDir + "/" + mine2, "two\n");
    // These are decoys: another process's log, a name without a dot after "umd", and a directory
    // that matches the pattern; none of them may be archived.
    kxtest::writeFile(logDir + "/umd.1.100.log", "other process\n");
    kxtest::writeFile(logDir + "/umd" + pid(), "no extension\n");
    ASSERT_EQ(mkdir((logDir + "/umd." + pid() + ".dir.d").c_str(), 0700), 0);

    kxtest::QvsMessages qvs;
    ZipTools tool;
    tool.setLogDir(logDir);
    ASSERT_TRUE(tool.zip({ DATA_LOG }, 2, 1700));
    // The returned path is not normalised; it keeps the "/..".
    EXPECT_EQ(tool.getZipDir(), logDir + "/../snapshot");
    const std::string snapshot = parent + "/snapshot";
    const std::string first = snapshot + "/" + ZipTools::getZipFileName(getpid(), 2, 1700) + ".zip";
    EXPECT_EQ(archiveMembers(first), (std::vector<std::string>{ mine1, mine2 })) << qvs.text();

    // Only mine2 changes, so the second archive holds only mine2.
    kxtest::writeFile(logDir + "/" + mine2, "two grew\n");
    const std::string second = snapshot + "/" + ZipTools::getZipFileName(getpid(), 2, 1701) + ".zip";
    EXPECT_TRUE(tool.zip({ DATA_LOG }, 2, 1701));
    EXPECT_EQ(archiveMembers(second), (std::vector<std::string>{ mine2 }));

    // The scan before found mine1 unchanged and dropped it, so it is offered again;
    // mine2 was taken at that scan and has not changed since.
    const std::string third = snapshot + "/" + ZipTools::getZipFileName(getpid(), 2, 1702) + ".zip";
    EXPECT_TRUE(tool.zip({ DATA_LOG }, 2, 1702));
    EXPECT_EQ(archiveMembers(third), (std::vector<std::string>{ mine1 }));

    // Kinds without a scan add nothing.
    EXPECT_TRUE(tool.zip({ DATA_HOTSPOT, DATA_TRAP }, 3, 1));
    EXPECT_EQ(kxtest::listDir(snapshot).size(), 3u);
    EXPECT_FALSE(exists(base.file("pwned")));
}

TEST(ZipTools, PatternsOfAnOddToolDirectoryAreExpandedWithoutRunningAnything)
{
    TempDir base;
    const kxtest::ScopedCwd inBase(base.path());
    const std::string logDir = base.file("log");
    const std::string toolDir = base.file(kOddName);
    ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(toolDir.c_str(), 0700), 0);
    kxtest::writeFile(toolDir + "/trapInfo." + pid() + ".1.log", "a");
    kxtest::writeFile(toolDir + "/trapInfo." + pid() + ".2_1.log", "b");
    kxtest::writeFile(toolDir + "/trapInfo.1.2.log", "other process");

    kxtest::QvsMessages qvs;
    ZipTools tool;
    tool.setLogDir(logDir);
    // The logged command lists each match quoted on its own, so the pattern was expanded before
    // the shell saw it; trapInfo.1.2.log, which belongs to another process, is not matched.
    const std::string files = shellGlob(toolDir + "/trapInfo." + pid() + ".*.log");
    ASSERT_TRUE(tool.zip("-q -j", "snapshot_1.2.3.zip", files));
    const std::string matched = shellQuote(toolDir + "/trapInfo." + pid() + ".1.log") + " " +
        shellQuote(toolDir + "/trapInfo." + pid() + ".2_1.log");
    EXPECT_TRUE(qvs.has("zip cmd:zip -q -j '" + logDir + "/../snapshot/.snapshot_1.2.3.zip.part' " + matched +
        " 1>/dev/null 2>/dev/null"))
        << qvs.text();
    EXPECT_EQ(archiveMembers(base.file("snapshot/snapshot_1.2.3.zip")),
        (std::vector<std::string>{ "trapInfo." + pid() + ".1.log", "trapInfo." + pid() + ".2_1.log" }));
    EXPECT_FALSE(exists(base.file("pwned")));
}

// The same archive again within one second, as two reports make it: the
// members hold the files as they are now, whatever zip makes of their times, for
// both ways of archiving. A failing command leaves the archive as it was.
TEST(ZipTools, ArchiveGivenAFileAgainHoldsItAsItIsNow)
{
    TempDir base;
    const std::string logDir = base.file("log");
    ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
    const std::string log = "umd." + pid() + ".1.log";
    ZipTools tool;
    tool.setLogDir(logDir);
    const std::string snapshot = base.file("snapshot");

    // Each road is one of the two ways to archive, and each is called twice with the file's
    // contents changed in between.
    struct Road {
        const char* name;
        std::string archive;
        std::function<bool()> zip;
    };
    const Road roads[] = {
        { "files", snapshot + "/snapshot_1.2.3.zip",
            [&] { return tool.zip("-q -j", "snapshot_1.2.3.zip", shellQuote(logDir + "/" + log)); } },
        { "scan", snapshot + "/" + ZipTools::getZipFileName(getpid(), 2, 3) + ".zip",
            [&] { return tool.zip({ DATA_LOG }, 2, 3); } },
    };
    for (const Road& road : roads) {
        kxtest::writeFile(logDir + "/" + log, "first\n");
        ASSERT_TRUE(road.zip()) << road.name;
        kxtest::writeFile(logDir + "/" + log, "first\nsecond\n");
        ASSERT_TRUE(road.zip()) << road.name;
        // The member holds the second contents, even though the file was rewritten within the same
        // second.
        EXPECT_EQ(kxtest::archiveMember(road.archive, log), "first\nsecond\n") << road.name;
    }
    EXPECT_FALSE(tool.zip("-q -j", "snapshot_1.2.3.zip", shellQuote(logDir + "/missing.log")));
    EXPECT_EQ(kxtest::archiveMember(roads[0].archive, log), "first\nsecond\n");
    EXPECT_EQ(kxtest::listDir(snapshot),
        (std::vector<std::string>{ "snapshot_1.2.3.zip", ZipTools::getZipFileName(getpid(), 2, 3) + ".zip" }));
}

TEST(ZipTools, WithoutZipNothingIsArchivedAndNoDirectoryMade)
{
    TempDir base;
    const std::string empty = base.file("bin");
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    const std::string logDir = base.file("log");
    ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
    // PATH names only an empty directory, so zip cannot be found.
    setenv("PATH", empty.c_str(), 1);

    kxtest::QvsMessages qvs;
    ZipTools tool;
    tool.setLogDir(logDir);
    EXPECT_FALSE(tool.zip("-q -u -j", "a.zip", "x"));
    EXPECT_FALSE(tool.zip({ DATA_LOG }, 2, 1));
    EXPECT_TRUE(qvs.has("cannot find zip in system, please install zip first.\n"));
    // The check for zip comes before the snapshot directory would be made, so that directory is
    // never created.
    EXPECT_FALSE(exists(base.file("snapshot")));
}

// The snapshot directory cannot be made (a file stands where a directory must be):
// archives stay off for the process, the attempt is not repeated.
TEST(ZipTools, UnusableSnapshotDirectoryDisablesArchives)
{
    TempDir base;
    kxtest::writeFile(base.file("file"), "a file in the way");
    // logDir lies under a regular file, so logDir/../snapshot cannot be created.
    const std::string logDir = base.file("file") + "/log";

    kxtest::QvsMessages qvs;
    ZipTools tool;
    tool.setLogDir(logDir);
    EXPECT_FALSE(tool.zip("-q -u -j", "a.zip", "x"));
    EXPECT_TRUE(qvs.has("[ZipService] Snapshot is disabled due to failure on creating parent directory \"" + logDir +
        "/../snapshot\" (errcode:")) << qvs.text();
    // The obstacle is replaced by real directories, yet the next zip still fails and creates
    // nothing, so the failure is remembered by the tool.
    std::remove(base.file("file").c_str());
    ASSERT_EQ(mkdir(base.file("file").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
    EXPECT_FALSE(tool.zip({ DATA_LOG }, 2, 1));
    EXPECT_FALSE(exists(base.file("file/snapshot")));
}

TEST(ZipTools, CommandStatusesAreReported)
{
    kxtest::QvsMessages qvs;
    ZipTools tool;
    // Every command is logged with the prefix "zip cmd:".
    EXPECT_TRUE(tool.doZipCmd("true"));
    EXPECT_TRUE(qvs.has("zip cmd:true\n"));
    // Exit status 127, which the shell uses for a command it cannot run, gets its own message.
    EXPECT_FALSE(tool.doZipCmd("exit 127"));
    EXPECT_TRUE(qvs.has("probably can not invoke shell.\n"));
    EXPECT_FALSE(tool.doZipCmd("exit 3"));
    // Either message is accepted; 768 is the raw wait status for exit code 3 (3 × 256).
    EXPECT_TRUE(qvs.has("execut invalid cmd:[ exit 3 ]") || qvs.has("excute exit 3 with erro:768")) << qvs.text();
}

// A process's prefix takes its own files only: process 12's scan must not
// collect the log files of process 123 beside them.
TEST(ZipTools, APrefixTakesWholeNamePartsOnly)
{
    TempDir base;
    const std::string logs = base.file("logs");
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    // The names sit around process number 12: "123" and "12x" both begin with the same text.
    for (const char* name : { "umd.12.1700000000.log", "umd.12.log", "umd.123.1700000000.log", "umd.12x.log" }) {
        kxtest::writeFile(logs + "/" + name, "x\n");
    }
    // Per these cases, "umd.12" takes umd.12.1700000000.log and umd.12.log but not umd.123... or
    // umd.12x.log; "umd.12." does not take umd.12.log either.
    const struct {
        const char* prefix;
        std::vector<std::string> taken;
    } cases[] = {
        { "umd.12", { "umd.12.1700000000.log", "umd.12.log" } },
        { "umd.12.", { "umd.12.1700000000.log" } },
        { "umd.", { "umd.12.1700000000.log", "umd.12.log", "umd.123.1700000000.log", "umd.12x.log" } },
    };
    int archive = 0;
    for (const auto& c : cases) {
        // A new tool for each case keeps the scan memory of earlier cases from cutting down what
        // is taken.
        ZipTools tool;
        // The snapshot directory is made before the scan, and the scan records the files that the
        // command then packs.
        ASSERT_TRUE(tool.mkSnapperDir(logs));
        tool.getLasteSnapperFile(logs, DATA_LOG, c.prefix);
        const std::string name = "prefix" + std::to_string(++archive) + ".zip";
        ASSERT_TRUE(tool.doZipCmd(tool.getZipCmd({ DATA_LOG }, name))) << c.prefix;
        EXPECT_EQ(kxtest::archiveMembers(tool.getZipDir() + "/" + name), c.taken) << c.prefix;
    }
}

TEST(ZipTools, MissingDirectoriesScanAsEmptyAndRemoveDirReports)
{
    TempDir base;
    ZipTools tool;
    // A missing directory, like an empty path, scans as no files, which gives an empty command.
    tool.getLasteSnapperFile(base.file("missing"), DATA_LOG, "umd.");
    EXPECT_EQ(tool.getZipCmd({ DATA_LOG }, "n"), "");
    tool.getLasteSnapperFile("", DATA_LOG, "umd.");
    EXPECT_EQ(tool.getZipCmd({ DATA_LOG }, "n"), "");

    const std::string tree = base.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    kxtest::writeFile(tree + "/f", "x");
    EXPECT_TRUE(ZipTools::removeDir(tree));
    EXPECT_FALSE(exists(tree));
    // Returns false once the tree no longer exists.
    EXPECT_FALSE(ZipTools::removeDir(tree));
}

} // namespace
