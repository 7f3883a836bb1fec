// The preferences file: its format read and written, and the rules that
// keep what is stored readable.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "core/client/exceptions.h"
#include "core/objects/preferences.h"
#include "platform/temp_dir.h"

namespace core {
namespace {

// Each test gets a fresh temporary folder and a file path inside it. Write and Read use binary
// mode, so CR bytes and line endings are seen exactly as stored.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = dir_.file("Preferences.txt"); }
    void Write(const std::string& text) {
        std::ofstream out(path_, std::ios::binary);
        out << text;
    }
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    platform::TempDir dir_;
    std::string path_;
};

TEST_F(PreferencesTest, LinesSplitAtTheFirstSeparatorAndNothingIsTrimmed) {
    Write("Retries|5\r\n"
          " Spaced key | spaced value \n"
          "UI_AudioSoundFile|/a|b|c\n"
          "no separator here\n"
          "Retries|7\n"
          "Empty|\n"
          "|no key\n");
    auto preferences = QVPreferences::OpenFile(path_);
    EXPECT_EQ(preferences->Get("Retries"), "7");  // the later line wins
    // Spaces belong to the key and the value, so the trimmed key is not found and its default,
    // empty here, is returned.
    EXPECT_EQ(preferences->Get(" Spaced key "), " spaced value ");
    EXPECT_EQ(preferences->Get("Spaced key"), "");
    // Only the first bar splits, so the later bars stay in the value.
    EXPECT_EQ(preferences->Get("UI_AudioSoundFile"), "/a|b|c");
    EXPECT_EQ(preferences->Get("Empty", "default"), "");
    EXPECT_EQ(preferences->Get(""), "no key");
    // A line without a separator stores nothing.
    EXPECT_EQ(preferences->Get("no separator here", "absent"), "absent");
    EXPECT_EQ(preferences->Get("retries", "case"), "case");

    // Written back unchanged, the malformed line left out.
    ASSERT_TRUE(preferences->Flush());
    // Flush sorts the keys by byte value, so the empty key and the space-led key come first, and
    // every line ends in a bare LF.
    EXPECT_EQ(Read(), "|no key\n Spaced key | spaced value \nEmpty|\nRetries|7\nUI_AudioSoundFile|/a|b|c\n");
}

TEST_F(PreferencesTest, FlushWritesEveryKeyOnceInByteOrder) {
    Write("kUiControllerName|ups-room\nUI_ShowInfoBar|1\nTimeoutValue|3\nRetries|3\nRetries|4\nA|x|y\r\n");
    auto preferences = QVPreferences::OpenFile(path_);
    ASSERT_TRUE(preferences->Flush());
    // Sorting is by byte value, not by case-folded text, so the lowercase-led key comes after
    // UI_ShowInfoBar. The duplicate is written once, with its last value.
    EXPECT_EQ(Read(), "A|x|y\nRetries|4\nTimeoutValue|3\nUI_ShowInfoBar|1\nkUiControllerName|ups-room\n");
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    // The written file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Read back, the same entries.
    auto again = QVPreferences::OpenFile(path_);
    EXPECT_EQ(again->Get("A"), "x|y");
    EXPECT_EQ(again->Get("Retries"), "4");
}

TEST_F(PreferencesTest, GetNeverAddsAKeyAndSetChangesOnlyMemoryUntilFlush) {
    Write("Retries|3\n");
    auto preferences = QVPreferences::OpenFile(path_);
    EXPECT_EQ(preferences->Get("UI_ShowInfoBar", "1"), "1");
    // A null default gives an empty string rather than failing.
    EXPECT_EQ(preferences->Get("kUiPowerGraphScale", nullptr), "");
    preferences->Set("TimeoutValue", "9");
    EXPECT_EQ(preferences->Get("TimeoutValue"), "9");
    // Set changes memory only, so the file still holds the single original line.
    EXPECT_EQ(Read(), "Retries|3\n");
    ASSERT_TRUE(preferences->Flush());
    EXPECT_EQ(Read(), "Retries|3\nTimeoutValue|9\n");
}

TEST_F(PreferencesTest, SetRefusesWhatCouldNotBeReadBack) {
    auto preferences = QVPreferences::OpenFile(path_);
    struct Case {
        const char* key;
        const char* value;
    };
    for (const Case& c : {Case{"a|b", "v"}, Case{"a\nb", "v"}, Case{"a\rb", "v"}, Case{"k", "line\nbreak"},
                          Case{"k", "carriage\rreturn"}}) {
        SCOPED_TRACE(c.key);
        // Keys holding a bar, LF or CR and values holding LF or CR are refused, because the file
        // could not split them back apart.
        EXPECT_THROW(preferences->Set(c.key, c.value), ExceptionInvalidArgument);
    }
    // A value may hold the separator.
    EXPECT_NO_THROW(preferences->Set("k", "a|b"));
    ASSERT_TRUE(preferences->Flush());
    EXPECT_EQ(Read(), "k|a|b\n");
}

TEST_F(PreferencesTest, MissingFileOrFolder) {
    auto preferences = QVPreferences::OpenFile(dir_.path() + "/Config/Preferences.txt");
    EXPECT_EQ(preferences->Get("Retries", "3"), "3");
    preferences->Set("Retries", "5");
    // Flush does not create the missing folder and reports false, while memory keeps the new
    // value.
    EXPECT_FALSE(preferences->Flush());  // no Config folder: nothing written
    EXPECT_EQ(preferences->Get("Retries"), "5");
}

TEST(PreferencesNumbersTest, ToIntAndFromInt) {
    struct Case {
        const char* text;
        int value;
    };
    // Leading whitespace is skipped, an optional sign is read and parsing stops at the first
    // non-digit. Results saturate at INT_MAX and INT_MIN, and text without digits gives 0.
    for (const Case& c : {Case{"5", 5}, Case{"  42abc", 42}, Case{"\t-7", -7}, Case{"+3", 3}, Case{"abc", 0},
                          Case{"", 0}, Case{"   ", 0}, Case{"-", 0}, Case{"99999999999", INT_MAX},
                          Case{"-99999999999", INT_MIN}, Case{"1 2", 1}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QVPreferences::ToInt(c.text), c.value);
    }
    EXPECT_EQ(QVPreferences::FromInt(-7), "-7");
    EXPECT_EQ(QVPreferences::FromInt(0), "0");
    EXPECT_EQ(QVPreferences::FromInt(1500), "1500");
}

}  // namespace
}  // namespace core
