/*
 * Checks that ReadWindowRules turns a rules file into entries of kind, sign and text, skipping
 * comments and malformed lines, and returns false for a missing file or one past its limits.
 */
#include "service/shutdown/window_rules.h"

#include <gtest/gtest.h>

#include "service_test_helpers.h"

namespace {

class WindowRulesTest : public ::testing::Test {
protected:
    bool read(const std::string& text) {
        root_.writeText("Config/Voltsentinel.ttl", text);
        return service::ReadWindowRules(root_.path("Config/Voltsentinel.ttl"), rules_);
    }
    service_test::TempInstallRoot root_;
    std::vector<service::WindowRule> rules_;
};

TEST_F(WindowRulesTest, RulesAndIgnoredLines) {
    ASSERT_TRUE(read("; comment\nT+Program Manager\r\nc-notepad\nX+nothing\nT*nothing\nC\n" + std::string(100, 'a') +
                     "\nT-" + std::string(90, 'z') + "\n"));
    ASSERT_EQ(rules_.size(), 3u);
    EXPECT_EQ(rules_[0].kind, 'T');
    EXPECT_EQ(rules_[0].sign, '+');
    EXPECT_EQ(rules_[0].text, "Program Manager");
    EXPECT_EQ(rules_[1].text, "notepad");
    // The 90-character line is cut to 79 characters, which leaves "T-" plus 77 of text; the X+,
    // T*, bare C and 100-'a' lines are dropped.
    EXPECT_EQ(rules_[2].text, std::string(77, 'z'));  // a line holds 79 characters
}

TEST_F(WindowRulesTest, LimitsAndMissingFile) {
    std::string rules;
    for (int i = 0; i < 49; ++i) {
        rules += "t-r" + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(read(rules));
    EXPECT_FALSE(read(rules + "t-one more\n"));
    std::string pool;
    for (int i = 0; i < 13; ++i) {
        pool += "T+" + std::string(77, 'p') + "\n";  // 78 bytes each with the terminator
    }
    EXPECT_TRUE(read(pool));
    // 49 rules fit and a 50th fails; 13 texts of 78 bytes (1014 in all) fit, but 31 more bytes do
    // not.
    EXPECT_FALSE(read(pool + "T+" + std::string(30, 'q') + "\n"));
    EXPECT_FALSE(service::ReadWindowRules(root_.path("Config/none.ttl"), rules_));
}

}  // namespace
