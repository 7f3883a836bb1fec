// The modem transport against a Hayes modem played on a fake line.

#include "comm/transports/transport_modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/xcp/xcp_command.h"
#include "fake_xcp_ups.h"

using namespace comm;
using namespace commtest;

namespace {

// Each row is parsed into a fresh ModemRecord. The rows show the colon-separated layout: a first
// field, the number, the init text, data bits, parity and stop bits. Only the number is required,
// and quotes around a field are stripped.
TEST(ModemDialText, FieldsAndDefaults) {
    struct Case {
        const char* text;
        bool ok;
        const char* number;
        const char* init;
        uint8_t dataBits;
        uint8_t parity;
        uint8_t stopBits;
    };
    // Absent fields give data bits code 3, parity code 2 and stop bits code 0. Data bits 8, 7, 6
    // and 5 map to codes 3, 2, 1 and 0, and 9 falls back to 3. Parity letters E, M, N, O and S map
    // to 0 through 4. Stop bits 1, 1.5 and 2 map to 0, 1 and 2. A text with no number or an empty
    // number fails, as does a field holding a CR or CR LF.
    const Case cases[] = {
        {"CODE42:5551234", true, "5551234", "", 3, 2, 0},
        {"CODE42:\"555 1234\":\"AT&F\":7:E:2", true, "555 1234", "AT&F", 2, 0, 2},
        {":9,5551234::6:O:1.5", true, "9,5551234", "", 1, 3, 1},
        {"x:1:i:5:M:1", true, "1", "i", 0, 1, 0},
        {"x:1:i:8:S:x", true, "1", "i", 3, 4, 0},
        {"x:1:i:9:N", true, "1", "i", 3, 2, 0},
        {"CODE42", false, "", "", 0, 0, 0},
        {"CODE42::AT", false, "", "", 0, 0, 0},
        // A second command smuggled into the number or the init text.
        {"x:5551234\rATH1", false, "", "", 0, 0, 0},
        {"x:5551234:ATZ\r\nATS0=1", false, "", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        ModemRecord record;
        EXPECT_EQ(ModemParseDialText(c.text, record), c.ok) << c.text;
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(record.phoneNumber, c.number) << c.text;
        EXPECT_EQ(record.initText, c.init) << c.text;
        EXPECT_EQ(record.dataBitsCode, c.dataBits) << c.text;
        EXPECT_EQ(record.parityCode, c.parity) << c.text;
        EXPECT_EQ(record.stopBitsCode, c.stopBits) << c.text;
    }
    // Worked example: "c:1:i:7:E:2" gives codes 2, 0 and 2. The expected word is 0x7000 plus 0x800
    // and 0x200, which is 0x7A00; the term shifted by 16 is zero.
    ModemRecord record;
    ASSERT_TRUE(ModemParseDialText("c:1:i:7:E:2", record));
    EXPECT_EQ(ModemControlWord(record), 0x7000u | (2u << 10) | (2u << 8) | (0u << 16));
}

// A Hayes modem on a fake line: OK to AT commands, a dial result to ATDT,
// then an XCP UPS behind it until "+++".
class FakeModem {
public:
    // Every write the transport makes on the serial line reaches received(), which plays the
    // modem. Replies are queued as line input for the transport to read back.
    explicit FakeModem(platform::Clock& clock) : clock_(clock), ups_(clock) {
        ups_.line().onWrite([this](const Bytes& bytes) { received(bytes); });
    }
    SerialOpener opener() { return ups_.opener(); }
    platform::FakeSerialLine& line() { return ups_.line(); }
    std::string dialResult = "CONNECT 19200";
    bool answerOk = true;

    struct Event {
        int64_t atMs;
        std::string text;
    };
    std::vector<Event> events;  // AT command lines and escapes, with their times
    // This is true between a dial result starting with CONNECT and a "+++" escape. While it is
    // true, bytes go to the XCP side rather than the command parser.
    bool online = false;

private:
    void received(const Bytes& bytes) {
        if (online) {
            const std::string text(bytes.begin(), bytes.end());
            // The escape counts only as a write of exactly these three bytes; inside a larger
            // write it is treated as XCP data.
            if (text == "+++") {
                online = false;
                events.push_back({clock_.nowMs(), "+++"});
                reply("\r\nOK\r\n");
                return;
            }
            // XCP behind the modem.
            for (uint8_t b : bytes) {
                xcp_.push_back(b);
            }
            // A frame counts as complete once at least four bytes are buffered and the count
            // reaches the byte at index 1 plus three. The buffer is then emptied whatever the
            // command, and only command '1' gets an answer, an identification block.
            if (xcp_.size() >= 4 && xcp_.size() >= xcp_[1] + 3u) {
                const uint8_t command = xcp_[2];
                xcp_.clear();
                if (command == '1') {
                    line().queueInput(BlockReply('1', IdentificationData({})));
                }
            }
            return;
        }
        // In command mode, bytes gather until a CR ends the line. An LF stays in the buffer, and
        // the AT search below drops it along with other leading noise.
        for (uint8_t b : bytes) {
            if (b != '\r') {
                command_.push_back(static_cast<char>(b));
                continue;
            }
            // A modem takes a command from its "AT"; anything before is noise.
            const size_t at = command_.find("AT");
            command_ = at == std::string::npos ? std::string() : command_.substr(at);
            events.push_back({clock_.nowMs(), command_});
            if (command_.rfind("ATDT", 0) == 0) {
                reply("\r\n" + dialResult + "\r\n");
                online = dialResult.rfind("CONNECT", 0) == 0;
            } else if (answerOk) {
                reply("\r\nOK\r\n");
            } else {
                reply("\r\nERROR\r\n");
            }
            command_.clear();
        }
    }
    void reply(const std::string& text) { line().queueInput(text); }

    platform::Clock& clock_;
    FakeXcpUps ups_;
    std::string command_;
    Bytes xcp_;
};

class ModemTest : public ::testing::Test {
protected:
    // Each call replaces the connection, so the previous one is destroyed before the new one
    // connects.
    int32_t connect(const char* dial) {
        connection = XcpCreateConnection(clock);
        connection->serialOpener = modem.opener();
        return XcpConnect(XCP_TYPE_MODEM, "/dev/ttyFAKE1", dial, 0, 0, 0, connection.get());
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& event : modem.events) {
            out.push_back(event.text);
        }
        return out;
    }
    platform::VirtualClock clock{1700000000, 0};
    FakeModem modem{clock};
    std::unique_ptr<XcpConnection> connection;
};

TEST_F(ModemTest, DialsConnectsReadsAndHangsUpWithGuardTimes) {
    ASSERT_EQ(connect("SECRET:5551234:ATE0"), XCPERR_NOERROR);
    // The line speed follows the rate in the "CONNECT 19200" dial result.
    EXPECT_EQ(modem.line().baud(), 19200u);
    EXPECT_EQ(commands(), (std::vector<std::string>{"ATZ", "ATE0", "ATDT5551234"}));
    EXPECT_TRUE(modem.online);

    XcpConnection* link = connection.get();
    const int64_t beforeClose = clock.nowMs();
    // The modem is still online, so hanging up needs the escape first, then ATH, then ATZ. That
    // makes six events in all, the first three from the dial.
    connection.reset();  // closing hangs up
    (void)link;
    const auto& events = modem.events;
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[3].text, "+++");
    EXPECT_EQ(events[3].atMs - beforeClose, 1500);  // guard time before the escape
    EXPECT_EQ(events[4].text, "ATH");
    EXPECT_GE(events[4].atMs - events[3].atMs, 1500);  // and after it
    EXPECT_EQ(events[5].text, "ATZ");
    EXPECT_GE(events[5].atMs - events[4].atMs, 300);
    EXPECT_FALSE(modem.line().dtr());
}

TEST_F(ModemTest, DialFailuresGiveTheirCodesAndHangUp) {
    struct Case {
        const char* result;
        int32_t code;
    };
    const Case cases[] = {{"BUSY", XCPERR_MODEM_BUSY},
                          {"NO DIALTONE", XCPERR_MODEM_NO_DIALTONE},
                          {"NO CARRIER", XCPERR_MODEM_NO_CARRIER},
                          {"NO ANSWER", XCPERR_MODEM_NO_ANSWER},
                          {"ERROR", XCPERR_MODEM_ERROR}};
    for (const Case& c : cases) {
        // A failed dial never goes online, so the hang-up skips the escape and goes straight to
        // ATH and ATZ.
        modem.events.clear();
        modem.dialResult = c.result;
        EXPECT_EQ(connect("SECRET:5551234"), c.code) << c.result;
        EXPECT_EQ(connection->connectionType, XCP_TYPE_CLOSED);
        const std::vector<std::string> expected{"ATZ", "ATDT5551234", "ATH", "ATZ"};
        EXPECT_EQ(commands(), expected) << c.result;
    }
}

TEST_F(ModemTest, BadDialTextAndSilentModem) {
    EXPECT_EQ(connect("SECRET"), XCPERR_DATAINVALID);
    EXPECT_EQ(connect(nullptr), XCPERR_DATAINVALID);
    // With every command answered ERROR, the only lines expected are resets and no dial is sent.
    modem.answerOk = false;
    EXPECT_EQ(connect("SECRET:5551234"), XCPERR_MODEM_ERROR);
    EXPECT_EQ(commands(), (std::vector<std::string>{"ATZ", "ATZ", "ATZ"}));
}

TEST_F(ModemTest, ResultWaitReadsBoundedTextInOrder) {
    // The transport is opened directly, without dialing, so ModemWaitResult reads only the text
    // queued in each case.
    connection = XcpCreateConnection(clock);
    connection->serialOpener = modem.opener();
    connection->connectionType = XCP_TYPE_MODEM;
    connection->address = "/dev/ttyFAKE1";
    ASSERT_EQ(ModemTransportOps().open(*connection, 0), XCPERR_NOERROR);
    struct Case {
        std::string text;
        bool acceptConnect;
        int64_t seconds;
        int32_t code;
    };
    // The lower-case row shows result words are matched regardless of case. CONNECT counts only
    // with acceptConnect set; otherwise the wait runs out.
    const Case cases[] = {
        {"\r\nNO DIALTONE\r\n", true, 2, XCPERR_MODEM_NO_DIALTONE},
        {"BUSY OK", false, 2, XCPERR_NOERROR},  // OK is looked for first
        {"CONNECT", false, 2, XCPERR_TIMEOUT},
        {"CONNECT 9600", true, 2, XCPERR_NOERROR},
        {"no carrier", true, 2, XCPERR_MODEM_NO_CARRIER},
        // A long reply keeps only its tail; the result at its end is found.
        {std::string(1000, 'x') + "\r\nBUSY\r\n", true, 30, XCPERR_MODEM_BUSY},
    };
    for (const Case& c : cases) {
        modem.line().purgeInput();
        modem.line().queueInput(c.text);
        const int64_t before = clock.nowMs();
        EXPECT_EQ(ModemWaitResult(*connection, c.seconds, c.acceptConnect), c.code) << c.text.substr(0, 20);
        // A timeout must use up the whole wait on the clock: 2 seconds means at least 2000 ms.
        if (c.code == XCPERR_TIMEOUT) {
            EXPECT_GE(clock.nowMs() - before, 2000);
        }
    }
}

}  // namespace
