#include "common/config_file.h"
#include "common/config_notes.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// What each reader says about a file it cannot use, with what stands in.
TEST(ConfigFileNotes, SayWhatIsWrongWithTheFile)
{
    kxtest::TempDir dir;
    kxtest::writeFile(dir.file("present.ini"), "[global]\n");
    const kxcommon::ConfigFileNotes notes("env.ini", "defaults used");
    // The note store is shared by the whole test process, so it is emptied before the four calls
    // whose notes are then compared by position.
    kxlog::api::clearConfigNotes();
    notes.notFound();
    notes.isDirectory(dir.path());
    // The same call gives "does not exist" with skipped false for a missing path, and "cannot be
    // read" with skipped true for a file that is present.
    notes.unreadable(dir.file("absent.ini"));
    notes.unreadable(dir.file("present.ini"));
    const std::string absent = dir.file("absent.ini") + " does not exist";
    const std::string present = dir.file("present.ini") + " cannot be read";
    const std::string directory = dir.path() + " is a directory";
    const std::pair<std::string, bool> expected[] = {
        { "not found (KORA_ETC_PATH and KORA_PATH name no env.ini)", false },
        { directory, true },
        { absent, false },
        { present, true },
    };
    const auto written = kxlog::api::getConfigNotes();
    ASSERT_EQ(written.size(), std::size(expected));
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].file, "env.ini");
        EXPECT_EQ(written[i].element, "file");
        EXPECT_EQ(written[i].why, expected[i].first);
        EXPECT_EQ(written[i].instead, "defaults used");
        EXPECT_EQ(written[i].skipped, expected[i].second) << written[i].why;
    }
}

} // namespace
