// The SNMP transport against a real agent: net-snmp's snmpd on 127.0.0.1,
// serving a simulated UPS network card (sim's snmpfixture) for each MIB
// variant. The driver speaks XCP; these tests check the XCP blocks it gets
// back against the card's values, and the SETs the card was given.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/snmp/snmp_ber.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_errors.h"
#include "comm/xcp/xcp_query.h"
#include "platform/clock.h"
#include "snmp_peer.h"

using namespace comm;
using commtest::SnmpPeer;

namespace {

// Lets detection take the UPS-MIB card and the variant 4 and variant 3 cards.
// XCP_CONNECT_SNMP_AUTO alone tries only UPS-MIB, as a later test shows.
constexpr uint32_t kAutoVariants = XCP_CONNECT_SNMP_AUTO | XCP_CONNECT_SNMP_VARIANT4 | XCP_CONNECT_SNMP_VARIANT3;
// The read and write communities joined by a comma, the form XcpOpenAuto takes for its community
// text.
const std::string kCommunities = std::string(commtest::kReadCommunity) + "," + commtest::kWriteCommunity;

const char* const kUpsMib = ".1.3.6.1.2.1.33.1";
const char* const kXups = ".1.3.6.1.4.1.534.1";
const char* const kPowerNet = ".1.3.6.1.4.1.318.1.1.1";
const char* const k2947 = ".1.3.6.1.4.1.2947.1";

// Appends a dotted suffix to a prefix, giving the full OID text that the agent's state and log
// use.
std::string object(const char* prefix, const std::string& suffix) { return std::string(prefix) + "." + suffix; }

// One control command: its code and parameters, the result byte XcpCommand must return, and the
// SETs the agent must log for it.
struct ControlCase {
    const char* name;
    uint8_t command;
    std::vector<uint8_t> params;
    uint8_t result;
    std::vector<std::string> sets;  // "<oid> <type> <value>" in order
};

// Drops the four-character "SET " prefix from each logged line and compares the rest, in order. An
// empty expected list means no SET may reach the agent.
void expectSets(SnmpPeer& peer, const ControlCase& c) {
    std::vector<std::string> recorded;
    for (const std::string& line : peer.logLines("SET ")) {
        recorded.push_back(line.substr(4));
    }
    EXPECT_EQ(recorded, c.sets) << c.name;
}

class SnmpPeerTest : public ::testing::Test {
protected:
    // A missing snmpd fails the test rather than skipping it.
    void SetUp() override {
        if (!commtest::snmpdInstalled()) {
            FAIL() << "snmpd is not installed";
        }
    }

    // Starts the agent and connects as the service's drivers do.
    void connect(const std::string& card, const std::string& state = "", uint32_t flags = kAutoVariants,
                 const std::string& communities = kCommunities) {
        std::string error;
        // The state text holds "<oid> <type> <value>" lines. A type of none takes the object off
        // the card.
        ASSERT_TRUE(peer.start(card, state, &error)) << error;
        reconnect(flags, communities);
    }

    void reconnect(uint32_t flags = kAutoVariants, const std::string& communities = kCommunities) {
        int32_t code = XCPERR_NOERROR;
        connection = XcpOpenAuto(XCP_TYPE_SNMP, "127.0.0.1", communities.c_str(), peer.port(), 0, flags, &code, clock);
        ASSERT_NE(connection, nullptr) << XcpErrorName(code);
        // The log is cleared after connecting, so detection traffic is not counted in later GET or
        // SET checks.
        peer.clearLog();
    }

    // A fresh read of a block's data.
    std::vector<uint8_t> block(uint8_t command, std::vector<uint8_t> params = {}, int32_t* codeOut = nullptr) {
        // Releasing the held block first makes every call read from the agent, so two calls mean
        // two reads. The data is empty when the read fails, so callers check the size before
        // indexing.
        XcpReleaseBlock(command, static_cast<uint32_t>(params.size()), params.data(), connection.get());
        int32_t code = XCPERR_NOERROR;
        XcpResponseBlock* read = XcpReadBlockWithParams(command, static_cast<uint32_t>(params.size()),
                                                        params.data(), &code, connection.get());
        if (codeOut != nullptr) {
            *codeOut = code;
        }
        std::vector<uint8_t> data;
        if (read != nullptr && code == XCPERR_NOERROR) {
            XcpBlockBytes(read, data);
        }
        return data;
    }

    // Reads block '1' fresh and parses it. If no block comes back, a default-constructed
    // identification is returned.
    XcpIdentification identification() {
        XcpReleaseBlock('1', 0, nullptr, connection.get());
        int32_t code = XCPERR_NOERROR;
        XcpResponseBlock* read = XcpReadBlock('1', &code, connection.get());
        XcpIdentification ident;
        EXPECT_EQ(code, XCPERR_NOERROR);
        if (read != nullptr) {
            XcpParseIdentification(read, ident);
        }
        return ident;
    }

    // Sends the control with XCP_REPLY_DATA and returns the result byte, one of the CDR_ codes;
    // the error goes out through code.
    uint8_t control(uint8_t command, std::vector<uint8_t> params, int32_t& code) {
        return XcpCommand(command, static_cast<uint32_t>(params.size()), params.data(), 0, nullptr, nullptr,
                          XCP_REPLY_DATA, &code, connection.get());
    }

    float meter(uint8_t number) {
        int32_t code = XCPERR_NOERROR;
        const float value = XcpGetMeter(number, 1, &code, connection.get());
        EXPECT_EQ(code, XCPERR_NOERROR) << "meter " << int(number) << ": " << XcpErrorName(code);
        return value;
    }

    bool alarm(uint16_t number) {
        int32_t code = XCPERR_NOERROR;
        const bool active = XcpGetAlarm(number, 1, &code, connection.get());
        EXPECT_EQ(code, XCPERR_NOERROR) << "alarm " << number << ": " << XcpErrorName(code);
        return active;
    }

    // Each command in turn; the SETs the card recorded for it.
    void runControls(const std::vector<ControlCase>& cases) {
        for (const ControlCase& c : cases) {
            peer.clearLog();
            int32_t code = XCPERR_NOERROR;
            EXPECT_EQ(control(c.command, c.params, code), c.result) << c.name << ": " << XcpErrorName(code);
            expectSets(peer, c);
        }
    }

    platform::VirtualClock clock{1700000000, 500};
    SnmpPeer peer;
    std::unique_ptr<XcpConnection> connection;
};

// Counts the set bits of a map, which is how many meters or alarms it marks.
size_t bitsSet(const std::vector<uint8_t>& map) {
    size_t count = 0;
    for (uint8_t byte : map) {
        count += static_cast<size_t>(__builtin_popcount(byte));
    }
    return count;
}

// Reads a little-endian 16-bit word at the given offset, or returns 0xDEAD when the block is too
// short, so a short block fails any expected value. Example: bytes 0x5E, 0x01 give 0x015E, which
// is 350.
uint16_t word(const std::vector<uint8_t>& data, size_t at) {
    return at + 1 < data.size() ? static_cast<uint16_t>(data[at] | (data[at + 1] << 8)) : 0xDEAD;
}

// The request of the wire layout the cards take, as an agent sees it.
TEST_F(SnmpPeerTest, GetRequestOfOneObjectHasTheCardLayoutAndTheAgentAnswersIt) {
    std::string error;
    // This agent is started with the community "public", the one the message below carries.
    ASSERT_TRUE(peer.start("powernet", "", &error, "public")) << error;
    SnmpOid model;
    // Fourteen arcs encode to 14 bytes, because the first two share one byte and 318 needs two.
    ASSERT_TRUE(SnmpEncodeOid({1, 3, 6, 1, 4, 1, 318, 1, 1, 1, 1, 1, 1, 0}, model));
    ASSERT_EQ(model.size(), 14u);
    SnmpMessage message;
    // A fixed request id lets both the expected bytes and the check of the answer use it.
    ASSERT_EQ(SnmpStartMessage(message, SNMP_GET_REQUEST, "public", 0x01020331), XCPERR_NOERROR);
    ASSERT_EQ(SnmpAddBinding(message, model, BER_NULL, {}), XCPERR_NOERROR);
    const std::vector<uint8_t> expected{
        0x30, 0x82, 0x00, 0x33, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',
        'c',  0xA0, 0x82, 0x00, 0x24, 0x02, 0x04, 0x01, 0x02, 0x03, 0x31, 0x02, 0x01, 0x00,
        0x02, 0x01, 0x00, 0x30, 0x82, 0x00, 0x14, 0x30, 0x12, 0x06, 0x0E, 0x2B, 0x06, 0x01,
        0x04, 0x01, 0x82, 0x3E, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
    ASSERT_EQ(std::vector<uint8_t>(message.bytes.begin(), message.bytes.begin() + message.length), expected);

    // The raw message goes to the agent and its answer is decoded. SnmpCheckResponse then matches
    // the answer against the request id.
    const std::vector<uint8_t> answer = peer.exchange(message.bytes.data(), message.length);
    SnmpPdu pdu;
    ASSERT_EQ(SnmpDecodeResponse(answer.data(), answer.size(), pdu), XCPERR_NOERROR);
    ASSERT_EQ(SnmpCheckResponse(pdu, 0x01020331), XCPERR_NOERROR);
    ASSERT_EQ(pdu.bindings.size(), 1u);
    EXPECT_EQ(pdu.bindings[0].tag, BER_OCTET_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pdu.bindings[0].value), pdu.bindings[0].valueLength),
              "Smart-UPS RT 3000");
}

TEST_F(SnmpPeerTest, VariantIsTheFirstMibTheAgentAnswers) {
    struct Case {
        const char* card;
        int32_t variant;
    };
    // Each case starts its own agent, and the variant checked is the one detection settles on.
    for (const Case& c : {Case{"upsmib", XCP_VARIANT_XCP}, Case{"2947", XCP_VARIANT_SNMP4},
                          Case{"powernet", XCP_VARIANT_SNMP3}}) {
        SCOPED_TRACE(c.card);
        SnmpPeer agent;
        std::string error;
        ASSERT_TRUE(agent.start(c.card, "", &error)) << error;
        int32_t code = XCPERR_NOERROR;
        auto link = XcpOpenAuto(XCP_TYPE_SNMP, "127.0.0.1", kCommunities.c_str(), agent.port(), 0, kAutoVariants,
                                &code, clock);
        ASSERT_NE(link, nullptr) << XcpErrorName(code);
        EXPECT_EQ(link->variant, c.variant);
    }
}

TEST_F(SnmpPeerTest, AgentWithoutAnyUpsMibFailsToConnect) {
    // Only the UPS-MIB variant is tried: a PowerNet card is not taken.
    std::string error;
    ASSERT_TRUE(peer.start("powernet", "", &error)) << error;
    int32_t code = XCPERR_NOERROR;
    auto link = XcpOpenAuto(XCP_TYPE_SNMP, "127.0.0.1", kCommunities.c_str(), peer.port(), 0, XCP_CONNECT_SNMP_AUTO,
                            &code, clock);
    // Nothing answers in a form detection accepts, so no connection is made and the code is
    // XCPERR_INITCONNFAILED.
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(code, XCPERR_INITCONNFAILED);
}

TEST_F(SnmpPeerTest, ObjectTheAgentLacksIsMarkedUnsupportedAndNotAskedAgain) {
    const std::string temperature = object(kUpsMib, "2.7.0");
    // The state removes the temperature object before the driver identifies the card.
    connect("upsmib", temperature + " none\n");
    const XcpIdentification ident = identification();
    // At least 78 entries are needed because index 77 is read. That entry is zero, matching meter
    // 78, which is refused later.
    ASSERT_GE(ident.meterMap.size(), 78u);
    EXPECT_EQ(ident.meterMap[77], 0) << "battery temperature is absent from the meter map";
    EXPECT_EQ(ident.meterMap[33], 81) << "battery voltage is there";
    block('4');
    block('4');
    // Neither status read asks for the removed object, since identification already left it out.
    EXPECT_TRUE(peer.logLines("GET " + temperature).empty());
    int32_t code = XCPERR_NOERROR;
    XcpGetMeter(78, 1, &code, connection.get());
    EXPECT_EQ(code, XCPERR_METERNOTSUPPORTED);
}

TEST_F(SnmpPeerTest, UpsMibIdentificationComesInThreeFrames) {
    connect("upsmib");
    // Releasing first forces a new read of all three frames.
    XcpReleaseBlock('1', 0, nullptr, connection.get());
    int32_t code = XCPERR_NOERROR;
    XcpResponseBlock* read = XcpReadBlock('1', &code, connection.get());
    ASSERT_EQ(code, XCPERR_NOERROR);
    ASSERT_EQ(read->frames.size(), 3u);
    // The fourth header byte numbers the frames 1, 2 and 3. Only the last also carries the 0x80
    // bit, giving 0x83.
    EXPECT_EQ(read->frames[0].header[3], 0x01);
    EXPECT_EQ(read->frames[1].header[3], 0x02);
    EXPECT_EQ(read->frames[2].header[3], 0x83);
    XcpIdentification ident;
    ASSERT_EQ(XcpParseIdentification(read, ident), XCPERR_NOERROR);
    EXPECT_EQ(ident.ratingVA, 3000u);
    EXPECT_EQ(ident.phaseCount, 1);
    EXPECT_EQ(ident.modelName, "SimUPS 3000");
    EXPECT_EQ(ident.meterMap.size(), 92u);
    EXPECT_EQ(ident.alarmMap.size(), 29u);
    // The versions of the software text, as (minor, major) pairs.
    const std::vector<uint8_t>& data = read->frames[0].data;
    ASSERT_GE(data.size(), 11u);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 11),
              (std::vector<uint8_t>{5, 0x10, 0x01, 0x05, 0x02, 0x00, 0x01, 0x12, 0x03, 0x00, 0x00}));
}

TEST_F(SnmpPeerTest, UpsMibMetersCarryTheAgentValuesWithTheirScaling) {
    connect("upsmib");
    struct Case {
        uint8_t meter;
        float value;
    };
    // One phase in and out: the phase voltages, no line-to-line ones.
    for (const Case& c : {Case{19, 5.2f}, Case{22, 1100.0f}, Case{23, 1150.0f}, Case{28, 50.0f}, Case{29, 50.0f},
                          Case{34, 54.5f}, Case{35, 100.0f}, Case{36, 42.0f * 60}, Case{48, 37.0f}, Case{57, 230.0f},
                          Case{63, 25.0f}, Case{66, 4.8f}, Case{69, 3000.0f / 230.0f}, Case{78, 25.0f},
                          Case{79, 230.0f}, Case{92, 3.0f}}) {
        // Each meter is read as the agent's value after scaling. The expected 42 * 60 is 2520, and
        // 3000 / 230 is about 13.04.
        EXPECT_NEAR(meter(c.meter), c.value, 0.01) << "meter " << int(c.meter);
    }
    int32_t code = XCPERR_NOERROR;
    // A single-phase card does not offer meter 1.
    XcpGetMeter(1, 1, &code, connection.get());
    EXPECT_EQ(code, XCPERR_METERNOTSUPPORTED);
}

TEST_F(SnmpPeerTest, UpsMibThreePhaseLineToLineVoltages) {
    std::string state;
    // Three phases in and out are set up, each with 415 and 900 on its rows, plus per-phase values
    // 21, 22 and 23 under 4.4.1.5.
    state += object(kUpsMib, "3.2.0") + " integer 3\n" + object(kUpsMib, "4.3.0") + " integer 3\n";
    for (int phase = 1; phase <= 3; ++phase) {
        const std::string p = std::to_string(phase);
        state += object(kUpsMib, "3.3.1.3." + p) + " integer 415\n";
        state += object(kUpsMib, "4.4.1.2." + p) + " integer 415\n";
        state += object(kUpsMib, "4.4.1.5." + p) + " integer " + std::to_string(20 + phase) + "\n";
        state += object(kUpsMib, "4.4.1.4." + p) + " integer 900\n";
    }
    // 60 Hz mains, 415 V measured: line to line.
    state += object(kUpsMib, "9.1.0") + " integer 400\n" + object(kUpsMib, "4.2.0") + " integer 600\n";
    connect("upsmib", state);
    EXPECT_NEAR(meter(1), 415.0f, 0.01);
    EXPECT_NEAR(meter(3), 415.0f, 0.01);
    // Worked number: 3000 / 230 is about 13.04; times 1.73 is about 22.57; divided by 3 is about
    // 7.52.
    EXPECT_NEAR(meter(69), 3000.0f / 230.0f * 1.73f / 3, 0.01);
    // Of the per-phase values 21 to 23, meter 50 is expected to read 23.
    EXPECT_NEAR(meter(50), 23.0f, 0.01);
    EXPECT_NEAR(meter(85), 900.0f, 0.01);
    int32_t code = XCPERR_NOERROR;
    XcpGetMeter(79, 1, &code, connection.get());
    EXPECT_EQ(code, XCPERR_METERNOTSUPPORTED);
    XcpGetMeter(22, 1, &code, connection.get());
    EXPECT_EQ(code, XCPERR_METERNOTSUPPORTED) << "total output power only for one phase";
}

TEST_F(SnmpPeerTest, UpsMibStatusAndAlarmsFromTheAlarmTable) {
    connect("upsmib");
    // A normal card's status block is 19 bytes, and its words are read little-endian through
    // word().
    std::vector<uint8_t> status = block('3');
    ASSERT_EQ(status.size(), 19u);
    EXPECT_EQ(status[0], 80);   // normal, no alarm
    EXPECT_EQ(status[1], 210);
    EXPECT_EQ(status[4], 5 + 0x10);  // a restart delay, no countdown
    EXPECT_EQ(word(status, 5), 0xFFFF);  // the -1 of the MIB
    EXPECT_EQ(word(status, 11), 0xFFFF);
    EXPECT_EQ(word(status, 17), 10);
    EXPECT_FALSE(alarm(56));
    EXPECT_FALSE(alarm(168));

    // Mains fails: on battery, input bad, low battery.
    std::string state;
    // Three alarm table rows point at identifiers 2, 3 and 6 under 6.3. The present count is set
    // to 3 and the input voltage to 0.
    state += object(kUpsMib, "4.1.0") + " integer 5\n" + object(kXups, "4.5.0") + " integer 5\n";
    state += object(kUpsMib, "3.3.1.3.1") + " integer 0\n" + object(kUpsMib, "6.1.0") + " gauge 3\n";
    const int alarms[] = {2, 3, 6};
    for (int row = 1; row <= 3; ++row) {
        state += object(kUpsMib, "6.2.1.1." + std::to_string(row)) + " integer " + std::to_string(row) + "\n";
        state += object(kUpsMib, "6.2.1.2." + std::to_string(row)) + " objectid " + kUpsMib + ".6.3." +
                 std::to_string(alarms[row - 1]) + "\n";
        state += object(kUpsMib, "6.2.1.3." + std::to_string(row)) + " timeticks 100\n";
    }
    // setState changes the card while the connection stays open. block('3') releases first, so its
    // next read sees the new state.
    peer.setState(state);
    status = block('3');
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[0], 0xF0);
    EXPECT_EQ(status[1], 0x3A);
    EXPECT_TRUE(alarm(168));  // on battery
    EXPECT_TRUE(alarm(56));   // battery low
    EXPECT_TRUE(alarm(57));   // input bad
    EXPECT_TRUE(alarm(59));   // and no input voltage
    EXPECT_FALSE(alarm(25));  // no overload
    int32_t code = XCPERR_NOERROR;
    EXPECT_TRUE(XcpIsUtilityFailed(1, &code, connection.get()));
    EXPECT_TRUE(XcpIsBatteryLow(1, &code, connection.get()));
}

TEST_F(SnmpPeerTest, AlarmTableWalkIsBounded) {
    const std::string descr = object(kUpsMib, "6.2.1.2");
    struct Case {
        int rows;
        const char* present;
        size_t requests;
    };
    // The walk stops where the table ends, and after 64 rows whatever the
    // agent counts.
    for (const Case& c : {Case{3, "1000000", 4}, Case{70, "100000", 64}}) {
        SCOPED_TRACE(c.rows);
        // The present count is far above the real row count, so only the table's end or the cap
        // can stop the walk.
        std::string state = object(kUpsMib, "6.1.0") + " gauge " + c.present + "\n";
        for (int row = 1; row <= c.rows; ++row) {
            state += descr + "." + std::to_string(row) + " objectid " + kUpsMib + ".6.3.19\n";
            state += object(kUpsMib, "6.2.1.3." + std::to_string(row)) + " timeticks 5\n";
        }
        // Each case starts its own agent so that its alarm table is loaded at start.
        SnmpPeer agent;
        std::string error;
        ASSERT_TRUE(agent.start("upsmib", state, &error)) << error;
        int32_t code = XCPERR_NOERROR;
        auto link = XcpOpenAuto(XCP_TYPE_SNMP, "127.0.0.1", kCommunities.c_str(), agent.port(), 0, kAutoVariants,
                                &code, clock);
        ASSERT_NE(link, nullptr) << XcpErrorName(code);
        agent.clearLog();
        XcpReleaseBlock('5', 0, nullptr, link.get());
        XcpResponseBlock* read = XcpReadBlock('5', &code, link.get());
        ASSERT_EQ(code, XCPERR_NOERROR);
        std::vector<uint8_t> data;
        XcpBlockBytes(read, data);
        ASSERT_EQ(data.size(), 28u);
        EXPECT_EQ(data[9], 12) << "diagnostic test failed";
        // Three rows take four GETNEXT requests, the last one running past the table. Seventy rows
        // take exactly 64.
        EXPECT_EQ(agent.logLines("GETNEXT " + descr).size(), c.requests);
    }
}

TEST_F(SnmpPeerTest, UpsMibConfigurationLimitsAndTests) {
    connect("upsmib");
    // The configuration block is 80 bytes, and its two texts are each padded with spaces to 16
    // bytes.
    const std::vector<uint8_t> config = block('6');
    ASSERT_EQ(config.size(), 80u);
    EXPECT_EQ(word(config, 0), 350);   // machine code of the extension MIB
    EXPECT_EQ(word(config, 2), 3000);  // number in the model text
    EXPECT_EQ(word(config, 8), 230);
    EXPECT_EQ(word(config, 10), 50);
    EXPECT_EQ(config[46], 80);  // status byte
    EXPECT_EQ(std::string(config.begin() + 48, config.begin() + 64), "rack-2 left     ");
    EXPECT_EQ(std::string(config.begin() + 64, config.begin() + 80), "SN1234567       ");

    const std::vector<uint8_t> limits = block('<');
    ASSERT_EQ(limits.size(), 31u);
    EXPECT_EQ(word(limits, 0), 230);
    EXPECT_EQ(word(limits, 2), 50);
    EXPECT_EQ(word(limits, 4), 54);  // 2700 W / 50
    EXPECT_EQ(limits[17], 1);        // audible enabled
    EXPECT_EQ(word(limits, 18), 196);
    EXPECT_EQ(word(limits, 20), 253);
    EXPECT_EQ(limits[25], 5);
    EXPECT_EQ(limits[26], 40);

    const std::vector<uint8_t> battery = block(';');
    ASSERT_EQ(battery.size(), 22u);
    EXPECT_EQ(battery[0], 0);  // no test initiated
    EXPECT_EQ(battery[19], 1);
    EXPECT_EQ(battery[20], 3);

    const std::vector<uint8_t> outlets = block('A');
    EXPECT_EQ(outlets, (std::vector<uint8_t>{2, 6, 1, 1, 0, 0, 10, 0, 2, 1, 0, 0, 10, 0}));
}

TEST_F(SnmpPeerTest, UpsMibOutletStatusOnlyForAnOutletItHas) {
    // Only outlet 2 is given state. Its 3600 seconds show up in word 11 as 60 minutes.
    connect("upsmib", object(kXups, "12.2.1.2.2") + " integer 2\n" + object(kXups, "12.2.1.3.2") +
                          " integer 3600\n");
    const std::vector<uint8_t> second = block('3', {2});
    ASSERT_EQ(second.size(), 20u);
    EXPECT_EQ(second[0], 33);  // outlet off
    EXPECT_EQ(second[19], 2);
    EXPECT_EQ(word(second, 11), 60);  // an hour, in minutes
    EXPECT_EQ(second[4], 5 + 0x02);
    // Clearing the log here makes the next check see only the outlet 3 read.
    peer.clearLog();
    const std::vector<uint8_t> third = block('3', {3});
    EXPECT_EQ(third.size(), 19u) << "no outlet byte";
    // Outlet 3 is absent, so the block has no outlet byte and the driver asks nothing of the
    // outlet table.
    EXPECT_TRUE(peer.logLines("GET " + std::string(kXups) + ".12.2").empty());
}

TEST_F(SnmpPeerTest, PowerNetWorkedExample) {
    connect("powernet", object(kPowerNet, "4.1.2.0") + " integer 2\n");
    EXPECT_EQ(connection->variant, XCP_VARIANT_SNMP3);
    const XcpIdentification ident = identification();
    EXPECT_EQ(ident.ratingVA, 3000u);
    EXPECT_EQ(ident.phaseCount, 2);
    EXPECT_EQ(ident.modelName, "Smart-UPS RT 300") << "the model field holds 16 characters";
    EXPECT_EQ(word(block('6'), 0), 470);
    EXPECT_EQ(word(block('C'), 0), 65);
    // The extended state texts: nineteen alarms in the map and the block.
    EXPECT_EQ(bitsSet(ident.alarmMap), 19u);
    // The alarm block has one byte per alarm, 19 here, matching the bits set in the map.
    EXPECT_EQ(block('5').size(), 19u);
    // On line with mains, on-line model.
    EXPECT_EQ(block('3'), (std::vector<uint8_t>{80, 146, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_NEAR(meter(78), 230.0f, 0.01);
    EXPECT_NEAR(meter(35), 2880.0f, 0.01);
    EXPECT_NEAR(meter(34), 100.0f, 0.01);
}

TEST_F(SnmpPeerTest, PowerNetWithoutStateTextGivesTheShortAlarmBlock) {
    connect("powernet", object(kPowerNet, "11.1.1.0") + " none\n" + object(kPowerNet, "4.1.1.0") + " integer 3\n");
    const XcpIdentification ident = identification();
    EXPECT_EQ(bitsSet(ident.alarmMap), 4u);
    const std::vector<uint8_t> alarms = block('5');
    EXPECT_EQ(alarms, (std::vector<uint8_t>{1, 1, 0, 0})) << "on battery";
    EXPECT_TRUE(alarm(57));
    EXPECT_TRUE(alarm(168));
    const std::vector<uint8_t> status = block('3');
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[0], 240);
    EXPECT_EQ(status[1], 26);
}

TEST_F(SnmpPeerTest, Enterprise2947RatingStatusAndAlarms) {
    struct Case {
        const char* rating;
        uint32_t va;
    };
    // A short rating text "3" yields 3000 VA, while "1500" is taken as it stands.
    for (const Case& c : {Case{"3", 3000}, Case{"1500", 1500}}) {
        SCOPED_TRACE(c.rating);
        SnmpPeer agent;
        std::string error;
        ASSERT_TRUE(agent.start("2947", object(k2947, "1.3.0") + " string " + c.rating + "\n", &error)) << error;
        int32_t code = XCPERR_NOERROR;
        auto link = XcpOpenAuto(XCP_TYPE_SNMP, "127.0.0.1", kCommunities.c_str(), agent.port(), 0, kAutoVariants,
                                &code, clock);
        ASSERT_NE(link, nullptr) << XcpErrorName(code);
        EXPECT_EQ(XcpGetRatingVA(1, &code, link.get()), c.va);
    }
    // After the per-rating agents, connect() starts the fixture's own peer for the rest of the
    // test.
    connect("2947", object(k2947, "8.4.12.0") + " integer 1\n" + object(k2947, "8.4.3.0") + " integer 2\n");
    EXPECT_EQ(block('3'), (std::vector<uint8_t>{80, 146, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const std::vector<uint8_t> alarms = block('5');
    ASSERT_EQ(alarms.size(), 29u);
    // Exactly two alarm bytes are set, the ones read back as alarms 57 and 59.
    EXPECT_EQ(std::count(alarms.begin(), alarms.end(), 1), 2);
    EXPECT_TRUE(alarm(57));
    EXPECT_TRUE(alarm(59));
    EXPECT_FALSE(alarm(56));
    EXPECT_NEAR(meter(78), 120.0f, 0.01);
    EXPECT_NEAR(meter(35), 1800.0f, 0.01);
    EXPECT_NEAR(meter(28), 60.0f, 0.01);
}

TEST_F(SnmpPeerTest, UpsMibControlsBecomeSetsWithTheWriteCommunity) {
    connect("upsmib");
    const std::string x = kXups;
    const std::string u = kUpsMib;
    // Rows run in order on one connection, each after a cleared log. Two minutes for outlet 1
    // become 120 seconds, and "on after 0 minutes" is sent as -1. Outlet 255 writes every outlet,
    // both here, while outlet 5 lies past the count and sends nothing.
    const std::vector<ControlCase> cases = {
        {"off now", 0x8B, {}, CDR_ACCEPTED, {u + ".8.2.0 integer 1"}},
        {"on after 0 minutes", 0x91, {0, 0}, CDR_ACCEPTED, {u + ".8.3.0 integer -1"}},
        {"outlet 1 on after 2 minutes", 0x91, {2, 0, 1}, CDR_ACCEPTED, {x + ".12.2.1.4.1 integer 120"}},
        {"outlet 2 off after 30 s", 0x97, {3, 2, 30, 0}, CDR_ACCEPTED, {x + ".12.2.1.3.2 integer 30"}},
        {"outlet beyond the count", 0x97, {3, 5, 30, 0}, CDR_PARAMINVALID, {}},
        {"restart delay of every outlet", 0x97, {2, 255, 20, 0}, CDR_ACCEPTED,
         {x + ".12.2.1.6.1 integer 20", x + ".12.2.1.6.2 integer 20"}},
        {"off and restart", 0x8A, {60, 0, 255}, CDR_ACCEPTED, {x + ".9.6.0 integer 60"}},
        {"horn", 0x95, {6, 0, 0}, CDR_ACCEPTED, {u + ".9.8.0 integer 1"}},
        {"alert level", 0x9A, {3}, CDR_ACCEPTED, {x + ".13.4.0 integer 3"}},
        {"battery test by the extension MIB", 0xB1, {}, CDR_ACCEPTED, {x + ".8.1.0 integer 1"}},
        {"system test", 0xB2, {}, CDR_ACCEPTED,
         {u + ".7.2.0 integer 1", u + ".7.1.0 objectid " + u + ".7.7.3"}},
        {"not a control of this MIB", 0x98, {1, 1, 0x80, 0x25}, CDR_NOTIMPLEMENTED, {}},
    };
    runControls(cases);
}

TEST_F(SnmpPeerTest, UpsMibBatteryTestWithoutExtensionSendsTheTestIdentifier) {
    // With the extension's battery test object removed, the test goes through UPS-MIB objects
    // instead. It uses identifier .7.7.4 where the system test uses .7.7.3.
    connect("upsmib", object(kXups, "8.2.0") + " none\n" + object(kUpsMib, "7.2.0") + " integer 7\n");
    int32_t code = XCPERR_NOERROR;
    EXPECT_EQ(control(0xB1, {}, code), CDR_ACCEPTED) << XcpErrorName(code);
    const std::string u = kUpsMib;
    // Only the SET list of this inline case is compared; its result field is not used.
    expectSets(peer, {"battery test", 0xB1, {}, 0, {u + ".7.2.0 integer 7", u + ".7.1.0 objectid " + u + ".7.7.4"}});
}

TEST_F(SnmpPeerTest, SetForEveryOutletIsSplitNeverCut) {
    std::string state = object(kXups, "12.1.0") + " integer 24\n";
    for (int n = 1; n <= 24; ++n) {
        state += object(kXups, "12.2.1.5." + std::to_string(n)) + " integer 0\n";
    }
    connect("upsmib", state);
    int32_t code = XCPERR_NOERROR;
    // Outlet 255 asks for all 24 outlets, and every one of their SETs must reach the agent.
    EXPECT_EQ(control(0x97, {1, 255, 90, 0}, code), CDR_ACCEPTED) << XcpErrorName(code);
    const std::vector<std::string> sets = peer.logLines("SET ");
    ASSERT_EQ(sets.size(), 24u);
    for (int n = 1; n <= 24; ++n) {
        // Each expected line is searched for on its own, so the order of the SETs is not checked.
        EXPECT_NE(std::find(sets.begin(), sets.end(),
                            "SET " + object(kXups, "12.2.1.5." + std::to_string(n)) + " integer 90"),
                  sets.end())
            << n;
    }
}

TEST_F(SnmpPeerTest, SetTheAgentRefusesIsNotSupported) {
    // The off object is removed, so the agent refuses the SET. The result is CDR_UNKNOWN with
    // XCPERR_CTRLCMDNOTSUPPORTED.
    connect("upsmib", object(kUpsMib, "8.2.0") + " none\n");
    int32_t code = XCPERR_NOERROR;
    EXPECT_EQ(control(0x8B, {}, code), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_CTRLCMDNOTSUPPORTED);
}

TEST_F(SnmpPeerTest, WithoutTheWriteCommunityNothingIsSet) {
    // Only the read community is given. The SET gets no answer in time and the agent logs nothing.
    connect("upsmib", "", kAutoVariants, commtest::kReadCommunity);
    int32_t code = XCPERR_NOERROR;
    EXPECT_EQ(control(0x8B, {}, code), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_TIMEOUT);
    EXPECT_TRUE(peer.logLines("SET ").empty());
}

TEST_F(SnmpPeerTest, PowerNetControlsBecomeSets) {
    connect("powernet", object(kPowerNet, "4.1.1.0") + " integer 3\n");
    const std::string a = kPowerNet;
    // Times go out as timeticks, hundredths of a second: 2 minutes become 12000 and 30 s become
    // 3000. The rows depend on their order. The "on" row, after the 30 s off, sends three SETs;
    // the same command repeated with no off pending sends none.
    const std::vector<ControlCase> cases = {
        {"off after 2 minutes", 0x93, {2, 0}, CDR_ACCEPTED, {a + ".5.2.10.0 timeticks 12000"}},
        {"off after 30 s", 0x97, {3, 0, 30, 0}, CDR_ACCEPTED, {a + ".5.2.10.0 timeticks 3000"}},
        {"on 60 s after, counted from the off", 0x97, {4, 0, 60, 0}, CDR_ACCEPTED,
         {a + ".5.2.9.0 timeticks 0", a + ".5.2.11.0 timeticks 3000", a + ".6.2.3.0 integer 3"}},
        {"on with no off pending", 0x97, {4, 0, 60, 0}, CDR_ACCEPTED, {}},
        {"off and restart on battery", 0x8A, {60, 0}, CDR_ACCEPTED,
         {a + ".5.2.10.0 timeticks 6000", a + ".5.2.9.0 timeticks 6000", a + ".6.1.1.0 integer 2"}},
        {"off now", 0x8B, {}, CDR_ACCEPTED, {a + ".6.2.1.0 integer 2"}},
        {"on now", 0x89, {}, CDR_ACCEPTED, {a + ".6.2.6.0 integer 2"}},
        {"battery test", 0xB1, {}, CDR_ACCEPTED, {a + ".7.2.5.0 integer 2"}},
        {"restart delay only remembered", 0x97, {2, 0, 30, 0}, CDR_ACCEPTED, {}},
        {"alert", 0x9A, {4}, CDR_NOTIMPLEMENTED, {}},
    };
    runControls(cases);
}

TEST_F(SnmpPeerTest, Enterprise2947ControlsBecomeSets) {
    connect("2947");
    const std::string e = k2947;
    // The cancel row, with a delay of 0, sets only 6.1.0 back to 1.
    const std::vector<ControlCase> cases = {
        {"off and restart", 0x8A, {120, 0}, CDR_ACCEPTED,
         {e + ".5.3.0 integer 2", e + ".5.11.0 integer 1", e + ".6.1.0 integer 2"}},
        {"cancel", 0x8A, {0, 0}, CDR_ACCEPTED, {e + ".6.1.0 integer 1"}},
        {"off", 0x8B, {}, CDR_ACCEPTED, {e + ".5.3.0 integer 1", e + ".5.11.0 integer 2", e + ".6.1.0 integer 2"}},
        {"horn", 0x95, {6, 1, 0}, CDR_ACCEPTED, {e + ".6.5.0 integer 2"}},
        {"system test", 0xB2, {}, CDR_ACCEPTED, {e + ".7.1.0 integer 5"}},
        {"on now is not there", 0x89, {}, CDR_NOTIMPLEMENTED, {}},
    };
    runControls(cases);
    // The test just started shows in the results block.
    EXPECT_EQ(block('?'), (std::vector<uint8_t>{1, 1, 1}));
}

}  // namespace
