// The Hayes modem in front of the XCP UPS.

#include <gtest/gtest.h>

#include "sim_test_helpers.h"

namespace simtest {
namespace {

Bytes modemBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

sim::SimulatorConfig modemConfig(const std::string& dialResult = "CONNECT", int64_t guardMs = 1000) {
    sim::SimulatorConfig config;
    config.modem = true;
    config.modemConfig.dialResult = dialResult;
    config.modemConfig.guardMs = guardMs;
    return config;
}

TEST(ModemFrontEnd, AnswersCommandLinesLikeAModem) {
    SimDriver modem(modemConfig());
    EXPECT_EQ(modem.send(modemBytes("ATZ\r")), modemBytes("\r\nOK\r\n"));
    EXPECT_EQ(modem.send(modemBytes("AT&F E0\r\n")), modemBytes("\r\nOK\r\n"));
    // Without the "AT" prefix a line is noise; with noise before it, the prefix counts.
    EXPECT_TRUE(modem.send(modemBytes("hello\r")).empty());
    EXPECT_TRUE(modem.send(modemBytes("\r\n")).empty());
    EXPECT_EQ(modem.send(modemBytes("xx at h0\r")), modemBytes("\r\nOK\r\n"));
    // Before the call the UPS is not on the line.
    EXPECT_TRUE(modem.send(request('3')).empty());
    EXPECT_EQ(modem.send(modemBytes("ATI\r")), modemBytes("\r\nOK\r\n"));
    EXPECT_EQ(modem.log(), (std::vector<std::string>{"AT ATZ", "AT AT&F E0", "NOISE 68 65 6C 6C 6F",
                                                     "AT at h0", "AT ATI"}));
    // A line longer than the modem takes is refused, not split.
    EXPECT_EQ(modem.send(modemBytes("AT" + std::string(300, 'S') + "\r")), modemBytes("\r\nERROR\r\n"));
}

TEST(ModemFrontEnd, DialConnectsTheUpsUntilTheEscape) {
    SimDriver modem(modemConfig());
    EXPECT_EQ(modem.send(modemBytes("ATDT5551234\r")), modemBytes("\r\nCONNECT\r\n"));
    uint8_t id = 0;
    Bytes data;
    EXPECT_TRUE(readResponse(modem.ask('3'), id, data));

    // "+++" inside the data stream, without silence around it, is data.
    modem.advance(0.5);
    EXPECT_TRUE(modem.send(modemBytes("+++")).empty());
    modem.advance(0.1);
    EXPECT_TRUE(readResponse(modem.ask('3'), id, data));

    // With a second of silence before and after, it is the escape.
    modem.advance(1.0);
    EXPECT_TRUE(modem.send(modemBytes("+++")).empty());
    EXPECT_TRUE(modem.advance(0.5).empty());
    EXPECT_EQ(modem.advance(0.5), modemBytes("\r\nOK\r\n"));
    EXPECT_TRUE(modem.ask('3').empty()) << "command mode again";
    EXPECT_EQ(modem.send(modemBytes("ATH\r")), modemBytes("\r\nOK\r\n"));
    EXPECT_EQ(modem.log().front(), "AT ATDT5551234");
}

TEST(ModemFrontEnd, EscapeIsCancelledByDataWithinTheGuardTime) {
    SimDriver modem(modemConfig());
    modem.send(modemBytes("ATDT1\r"));
    modem.advance(2);
    modem.send(modemBytes("+++"));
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
        EXPECT_EQ(modem.send(modemBytes("ATDT555\r")), modemBytes(std::string("\r\n") + result + "\r\n"));
        EXPECT_EQ(modem.send(modemBytes("ATH\r")), modemBytes("\r\nOK\r\n")) << result;
    }
}

TEST(ModemFrontEnd, ZeroGuardTimeTakesTheEscapeAtOnce) {
    SimDriver modem(modemConfig("CONNECT", 0));
    modem.send(modemBytes("ATDT1\r"));
    EXPECT_EQ(modem.send(modemBytes("+++ATH\r")), modemBytes("\r\nOK\r\n\r\nOK\r\n"));
}

}  // namespace
}  // namespace simtest
