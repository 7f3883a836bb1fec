// Reading terminal-menu screens: numbers, texts, the front-panel line and
// the test-result screen, all bounded by what was received.

#include <gtest/gtest.h>

#include <string>

#include "comm/transports/transport_tcp.h"
#include "comm/transports/transport_terminal_parse.h"
#include "comm/xcp/xcp_errors.h"

using namespace comm;

namespace {

// Worked from the cases: "50.00" has its point dropped and reads 5000; 4294967295, the largest
// 32-bit value, is accepted, while 4294967296 and an 11-digit number are refused.
TEST(TerminalParseNumber, TakesTheLastNumberWithPointsDroppedAndThePromptCut) {
    struct Case {
        const char* reply;
        int32_t code;
        uint32_t value;
    };
    const Case cases[] = {
        {"d nf\r\n50.00\r\nOK", XCPERR_NOERROR, 5000},
        {"d hvia\r\n264.0\r\nO", XCPERR_NOERROR, 2640},  // the prompt cut short by the read
        {"d 95\r\n95 Bd   13\r\n12 OK", XCPERR_NOERROR, 13},  // a prompt line ending in K goes
        {"d w\r\n0\r\n", XCPERR_NOERROR, 0},
        {"d 95\r\n95 Bd 4294967295", XCPERR_NOERROR, 4294967295u},
        {"d 95\r\n95 Bd 4294967296", XCPERR_DATAINVALID, 0},  // beyond 32 bits
        {"d x\r\n12345678901", XCPERR_DATAINVALID, 0},        // more than 10 digits
        {"d nf\r\n?\r\nOK", XCPERR_DATAINVALID, 0},
        {"", XCPERR_DATAINVALID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // value starts at 7 and is checked only on success, so what a failure leaves in it is not
        // pinned down.
        uint32_t value = 7;
        EXPECT_EQ(TerminalParseNumber(c.reply, &value), c.code);
        if (c.code == XCPERR_NOERROR) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(TerminalParseText, TakesWhatFollowsTheLastColonOrASpecialLabel) {
    struct Case {
        const char* reply;
        size_t skip;
        int32_t code;
        const char* text;
    };
    // skip is the number of leading bytes ignored: 18 goes past the 6-byte echo "d mi\r\n" and
    // into the line, and spaces around the text are trimmed, as in "  AB12".
    const Case cases[] = {
        {"d mi\r\nModel Ident :Sim 1500\r\nOK", 18, XCPERR_NOERROR, "Sim 1500"},
        {"d sn\r\nSerial No.  :  AB12\r\nOK", 18, XCPERR_NOERROR, "AB12"},
        {"d mi\r\nModel: X\r\n", 18, XCPERR_DATAINVALID, ""},  // the colon stands in the skipped part
        {"x:1\r\n73 Test PASS\r\n", 0, XCPERR_NOERROR, "PASS"},
        {"18 PF  0.98\r\n", 0, XCPERR_NOERROR, "0.98"},
        {"d mi", 18, XCPERR_DATAINVALID, ""},
        {"no colon here at all, none", 0, XCPERR_DATAINVALID, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string text = "unchanged";
        EXPECT_EQ(TerminalParseText(c.reply, c.skip, &text), c.code);
        if (c.code == XCPERR_NOERROR) {
            EXPECT_EQ(text, c.text);
        }
    }
    std::string text;
    // A 100-character text after the colon is cut to kTerminalTextMax.
    ASSERT_EQ(TerminalParseText(":" + std::string(100, 'x'), 0, &text), XCPERR_NOERROR);
    EXPECT_EQ(text.size(), kTerminalTextMax);
}

TEST(TerminalFrontPanel, TheLineFollowsTheEchoAndFieldsStayInsideIt) {
    // The panel line starts after the echo's CRLF; its 90 characters are cut to kFrontPanelMax.
    const std::string line = TerminalFrontPanelFrom("f\r\n0123456789" + std::string(80, '7') + "\r\nOK");
    EXPECT_EQ(line.size(), kFrontPanelMax);
    EXPECT_EQ(line.substr(0, 10), "0123456789");
    EXPECT_EQ(TerminalFrontPanelFrom("F\r\nAB\r\nOK"), "AB");
    EXPECT_EQ(TerminalFrontPanelFrom("f\r\n"), "");

    // Index 10 is a blank before "12", 14 to 15 hold "3F", 18 is 'x', and 19 is '9', the last of
    // the line's 20 characters.
    const std::string panel = "0000000000 12 3F  x9";
    EXPECT_EQ(FrontPanelDecimal(panel, 10, 3), 12u);  // leading blank, then digits
    EXPECT_EQ(FrontPanelHex(panel, 14, 2), 0x3Fu);
    EXPECT_EQ(FrontPanelDecimal(panel, 18, 2), 0u);  // not a digit
    EXPECT_EQ(FrontPanelDecimal(panel, 19, 4), 9u);  // runs past the line's end
    EXPECT_EQ(FrontPanelDecimal(panel, 200, 4), 0u);
}

TEST(TerminalParseTestResults, ReadsTheWordsAfterEachLabel) {
    struct Case {
        const char* reply;
        uint8_t battery;
        uint8_t system;
    };
    // PASSED gives 2 and FAILED gives 4, whatever the letter case; a missing or other word gives
    // 0. System is 4 when Logic or Inverter failed.
    const Case cases[] = {
        {"Battery: PASSED Logic: PASSED Inverter: PASSED", 2, 2},
        {"Battery: Failed Logic: Passed Inverter: Passed", 4, 2},
        {"Battery: PASSED Logic: PASSED Inverter: FAILED", 2, 4},
        {"Battery: NONE   Logic:", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const TerminalTestResults results = TerminalParseTestResults(c.reply);
        EXPECT_EQ(results.battery, c.battery);
        EXPECT_EQ(results.system, c.system);
    }
}

TEST(TelnetRequestAt, FindsTheFirstOptionRequest) {
    struct Case {
        std::string bytes;
        uint8_t command;
        size_t at;
    };
    // Bytes are telnet IAC (0xFF), then WILL, WONT, DO or DONT and an option byte; the search
    // returns the first complete request after any other commands.
    const Case cases[] = {
        {"\xFF\xFD\x01", TELNET_DO, 0},
        {"ab\xFF\xFB\x03\xFF\xFD\x01", TELNET_WILL, 2},
        {"\xFF\xFE", 0, 0},           // fewer than three bytes
        {"xx\xFF\xFC", 0, 0},         // the option byte is missing
        {"\xFF\xF1\x01\xFF\xFC\x18", TELNET_WONT, 3},  // a two-byte command is no option request
    };
    for (const Case& c : cases) {
        size_t at = 99;
        // Returns the command byte, or 0 when no complete request is found; at is checked only
        // when one is found.
        EXPECT_EQ(TelnetRequestAt(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &at), c.command);
        if (c.command != 0) {
            EXPECT_EQ(at, c.at);
        }
    }
}

}  // namespace
