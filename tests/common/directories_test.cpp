/*
 * Tests homeDirectory and expandHome against HOME and the password database. Tests makeDirectories
 * on nested paths, on modes under a fixed umask, and on failures it reports as std::errc values.
 */
#include "common/directories.h"

#include "config_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kxcommon::expandHome;
using kxcommon::homeDirectory;
using kxcommon::makeDirectories;

std::string passwordHome()
{
    const passwd* user = getpwuid(getuid());
    // Empty when the password database has no entry, or no home, for the real user.
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

TEST(HomeDirectory, HomeWhenSetElseThePasswordDatabase)
{
    ASSERT_NE(passwordHome(), "");
    const kxtest::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(homeDirectory(), "/home/u");
    // Only the $HOME at the start is replaced; the later one stays as text.
    EXPECT_EQ(expandHome("$HOME/a/$HOME"), "/home/u/a/$HOME");
    EXPECT_EQ(expandHome("/no/home"), "/no/home");
    // An empty HOME is treated like an unset one, so both fall back to the password database.
    home.set("");
    EXPECT_EQ(homeDirectory(), passwordHome());
    home.set(nullptr);
    EXPECT_EQ(homeDirectory(), passwordHome());
    EXPECT_EQ(expandHome("$HOME/x/"), passwordHome() + "/x/");
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(MakeDirectories, MakesEveryMissingLevelWithTheModeLessTheUmask)
{
    kxtest::TempDir dir;
    // Fixes the umask so that 0777 & ~022 gives the expected 0755 in the f/../g/h case.
    const mode_t old = ::umask(022);
    struct Case {
        std::string path;
        mode_t mode;
        mode_t expected;
    };
    const Case cases[] = {
        { dir.file("a/b/c/"), 0755, 0755 },
        { dir.file("d/e"), 0700, 0700 },
        { dir.file("f/../g/h"), 0777, 0755 },
        { dir.file("a/b/c"), 0700, 0755 }, // already there: left as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The returned error code converts to false on success.
        EXPECT_FALSE(makeDirectories(c.path, c.mode));
        EXPECT_EQ(modeOf(c.path), c.expected);
    }
    EXPECT_EQ(modeOf(dir.file("a")), 0755);
    ::umask(old);
}

TEST(MakeDirectories, SaysWhyADirectoryCannotBeMade)
{
    kxtest::TempDir dir;
    kxtest::writeFile(dir.file("file"), "x");
    EXPECT_EQ(makeDirectories(dir.file("file"), 0755), std::errc::not_a_directory);
    EXPECT_EQ(makeDirectories(dir.file("file/below"), 0755), std::errc::not_a_directory);
    // Root passes permission checks, so the denied case under a 0500 parent runs only for other
    // users.
    if (geteuid() != 0) {
        ASSERT_EQ(::mkdir(dir.file("closed").c_str(), 0500), 0);
        EXPECT_EQ(makeDirectories(dir.file("closed/x/y"), 0755), std::errc::permission_denied);
    }
}

} // namespace
