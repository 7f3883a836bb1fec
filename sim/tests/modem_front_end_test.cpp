// The Hayes modem in front of the XCP UPS.

#include <gtest/gtest.h>

#include "sim_test_helpers.h"

namespace simtest {
namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

sim::SimulatorConfig modemConfig(const std::string& dialResult = "CONNECT", int64_t guardMs = 1000) {
    sim::SimulatorConfig config;
    config.modem = true;
    config.modemConfig.dialResult = dialResult;
    config.modemConfig.guardMs = guardMs;
    return config;
}

TEST(ModemFrontEnd, AnswersCommandLinesLikeAModem) {
    SimDriver modem(modemConfig());
    EXPECT_EQ(modem.send(text("ATZ\r")), text("\r\nOK\r\n"));
    EXPECT_EQ(modem.send(text("AT&F E0\r\n")), text("\r\nOK\r\n"));
    // Without the "AT" prefix a line is noise; with noise before it, the prefix counts.
    EXPECT_TRUE(modem.send(text("hello\r")).empty());
    EXPECT_TRUE(modem.send(text("\r\n")).empty());
    EXPECT_EQ(modem.send(text("xx at h0\r")), text("\r\nOK\r\n"));
    // Before the call the UPS is not on the line.
    EXPECT_TRUE(modem.send(request('3')).empty());
    EXPECT_EQ(modem.send(text("ATI\r")), text("\r\nOK\r\n"));
    EXPECT_EQ(modem.log(), (std::vector<std::string>{"AT ATZ", "AT AT&F E0", "NOISE 68 65 6C 6C 6F",
                                                     "AT at h0", "AT ATI"}));
    // A line longer than the modem takes is refused, not split.
    EXPECT_EQ(modem.send(text("AT" + std::string(300, 'S') + "\r")), text("\r\nERROR\r\n"));
}

TEST(ModemFrontEnd, DialConnectsTheUpsUntilTheEscape) {
    SimDriver modem(modemConfig());
    EXPECT_EQ(modem.send(text("ATDT5551234\r")), text("\r\nCONNECT\r\n"));
    uint8_t id = 0;
    Bytes data;
    EXPECT_TRUE(readResponse(modem.ask('3'), id, data));

    // "+++" inside the data stream, without silence around it, is data.
    modem.advance(0.5);
    EXPECT_TRUE(modem.send(text("+++")).empty());
    modem.advance(0.1);
    EXPECT_TRUE(readResponse(modem.ask('3'), id, data));

    // With a second of silence before and after, it is the escape.
    modem.advance(1.0);
    EXPECT_TRUE(modem.send(text("+++")).empty());
    EXPECT_TRUE(modem.advance(0.5).empty());
    EXPECT_EQ(modem.advance(0.5), text("\r\nOK\r\n"));
    EXPECT_TRUE(modem.ask('3').empty()) << "command mode again";
    EXPECT_EQ(modem.send(text("ATH\r")), text("\r\nOK\r\n"));
    EXPECT_EQ(modem.log().front(), "AT ATDT5551234");
}

TEST(ModemFrontEnd, EscapeIsCancelledByDataWithinTheGuardTime) {
    SimDriver modem(modemConfig());
    modem.send(text("ATDT1\r"));
    modem.advance(2);
    modem.send(text("+++"));
    modem.advance(0.2);
    // A request right after the pluses: they were data, the UPS answers.
    uint8_t id = 0;
    Bytes data;
    EXPECT_TRUE(readResponse(modem.ask('3'), id, data));
    EXPECT_TRUE(modem.advance(2).empty());
    EXPECT_EQ(modem.log(), (std::vector<std::string>{"AT ATDT1", "NOISE 2B 2B 2B", "RX AB 01 33 21"}));
}

TEST(ModemFrontEnd, DialResultsOtherThanConnectStayInCommandMode) {
    for (const char* result : {"BUSY", "NO DIALTONE", "NO CARRIER", "NO ANSWER", "ERROR"}) {
        SimDriver modem(modemConfig(result));
        EXPECT_EQ(modem.send(text("ATDT555\r")), text(std::string("\r\n") + result + "\r\n"));
        EXPECT_EQ(modem.send(text("ATH\r")), text("\r\nOK\r\n")) << result;
    }
}

TEST(ModemFrontEnd, ZeroGuardTimeTakesTheEscapeAtOnce) {
    SimDriver modem(modemConfig("CONNECT", 0));
    modem.send(text("ATDT1\r"));
    EXPECT_EQ(modem.send(text("+++ATH\r")), text("\r\nOK\r\n\r\nOK\r\n"));
}

}  // namespace
}  // namespace simtest
