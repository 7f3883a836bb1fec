// The detected-UPS lines of the confirmation, and the owner-drawn lists'
// text shortening and column width rules.

#include <gtest/gtest.h>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/list_rules.h"
#include "console/dialogs/confirmations.h"
#include "console_test_helpers.h"

namespace {

using namespace console;

class ConfirmationsTest : public ::testing::Test {
protected:
    // The string table is installed once per suite, so labels resolve to the English texts
    // compared below.
    static void SetUpTestSuite() { console_test::InstallStrings(); }
};

TEST_F(ConfirmationsTest, DetectedUpsLines) {
    core::NIDIAutoDetectedUPSType record;
    record.ConnectionType = 1;
    record.Protocol = 4;
    record.Address.assign("192.168.1.20");
    record.UPSManufacturerName.assign("Tessaline");
    record.UPSModelDescription.assign("PW 9130");
    record.UPSSerialNumber.assign("SN123");
    // A network record gives seven lines; the lines at indexes 0 and 4 are not checked here.
    std::vector<std::string> lines = DetectedUpsLines(record);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "Connection: Network");
    EXPECT_EQ(lines[2], "Protocol: Network XCP");
    EXPECT_EQ(lines[3], "Address: 192.168.1.20");
    EXPECT_EQ(lines[5], "Model: PW 9130");
    EXPECT_EQ(lines[6], "Serial number: SN123");
    // Connection type 2 adds a maker code line, making eight, and OEM code -1 maps to the first
    // OEM string.
    record.ConnectionType = 2;
    record.XCPOEMCode = -1;
    lines = DetectedUpsLines(record);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[5], "Maker code: " + LoadResString(ids::kOemCodeFirst));
    // 13 falls to the unknown text, 9 shares 5's string, and 255 maps to the twelfth OEM string.
    EXPECT_EQ(OemCodeStringId(13), ids::kDetectedUnknown);
    EXPECT_EQ(OemCodeStringId(9), OemCodeStringId(5));
    EXPECT_EQ(OemCodeStringId(255), ids::kOemCodeFirst + 11);
    // Values outside the known connection types and protocols print as Unknown instead of failing.
    record.ConnectionType = 9;
    record.Protocol = 9;
    lines = DetectedUpsLines(record);
    EXPECT_EQ(lines[1], "Connection: Unknown");
    EXPECT_EQ(lines[2], "Protocol: Unknown");
}

TEST(ListRulesTest, TextsAreCutToTheirColumn) {
    // Every character 10 pixels wide.
    const TextWidth width = [](const std::string& t) { return static_cast<int>(t.size()) * 10; };
    EXPECT_EQ(ShortenText("abcdef", 64, 4, width), "abcdef");   // exactly fits
    // At 60 + 4 = 64 the whole text fits. At 63, "abc..." needs 60 + 4 = 64, so the cut keeps
    // "ab..." at 50 + 4.
    EXPECT_EQ(ShortenText("abcdef", 63, 4, width), "ab...");    // one pixel short
    // Even when nothing fits, one character is kept before the dots.
    EXPECT_EQ(ShortenText("abcdef", 5, 8, width), "a...");      // nothing fits: one character
    EXPECT_EQ(ShortenText("", 5, 8, width), "");
    // Whole UTF-8 characters go.
    const TextWidth chars = [](const std::string& t) {
        int n = 0;
        for (unsigned char c : t) n += (c & 0xC0) != 0x80;
        return n * 10;
    };
    // The four characters need 40 + 8 = 48 pixels. At 47 the cut drops whole characters down to
    // the one-character minimum and never splits the two-byte é.
    EXPECT_EQ(ShortenText("\xC3\xA9t\xC3\xA9\xC3\xA9", 47, 8, chars), "\xC3\xA9...");
    EXPECT_EQ(ShortenText("\xC3\xA9t\xC3\xA9\xC3\xA9", 48, 8, chars), "\xC3\xA9t\xC3\xA9\xC3\xA9");
}

TEST(ListRulesTest, ColumnWidthsStayInsideTheList) {
    // The other columns take 100 + 180 = 280 pixels. Column 2 may grow to 370, filling the list's
    // 650 exactly, but not to 371; column 0 may not shrink below 30.
    const std::vector<int> widths = {100, 180, 200};
    EXPECT_FALSE(AllowColumnWidth(widths, 0, 29, 650, 20, false));
    EXPECT_TRUE(AllowColumnWidth(widths, 0, 30, 650, 20, false));
    EXPECT_TRUE(AllowColumnWidth(widths, 2, 370, 650, 20, false));
    EXPECT_FALSE(AllowColumnWidth(widths, 2, 371, 650, 20, false));
    // The true flag refuses the width that just fit with false, so the flag costs extra room.
    EXPECT_FALSE(AllowColumnWidth(widths, 2, 370, 650, 20, true));
}

TEST(ListRulesTest, TheTestStateKeepsTheRowsLowBitsAndCellsStopAt583) {
    // The state replaces the upper half, 0x0003 becoming 0x0002, while the low 16 bits 0xABCD
    // stay.
    EXPECT_EQ(WithTestState(0x0003ABCDu, 2), 0x0002ABCDu);
    EXPECT_EQ(WithTestState(0, 0), 0u);
    // A cell's right edge is clamped to 583; smaller values pass unchanged.
    EXPECT_EQ(ListExCellRight(600), 583);
    EXPECT_EQ(ListExCellRight(500), 500);
}

}  // namespace
