// The MIB variants' own rules, without an agent: the model and version
// texts, the metering flags, the alarm identifiers, and XCP blocks that
// stay consistent with the identification block the driver holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/snmp/snmp_session.h"
#include "comm/snmp/snmp_variant_2947.h"
#include "comm/snmp/snmp_variant_apc.h"
#include "comm/snmp/snmp_variant_upsmib.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_errors.h"

using namespace comm;

namespace {

using Bytes = std::vector<uint8_t>;

// A configured link's state without its socket: blocks are built from the
// values put into the object table.
class SnmpStateTest : public ::testing::Test {
protected:
    // The context is reset before the table is built, so each call starts from the variant's own
    // entries; later value and text calls need this table.
    void use(int32_t variant) {
        state.variant = variant;
        state.context = SnmpContext{};
        ASSERT_EQ(SnmpVariantFor(variant).buildTable(state.context), XCPERR_NOERROR);
    }
    // Expects state.entry to find an entry for index, since it is dereferenced without a check.
    // The status makes the build use v.
    void value(uint8_t index, int32_t v) {
        SnmpOidEntry& entry = *state.entry(index);
        entry.value = v;
        entry.isText = false;
        entry.status = SNMP_ENTRY_VALUE;
    }
    void text(uint8_t index, const std::string& t) {
        SnmpOidEntry& entry = *state.entry(index);
        entry.text = t;
        entry.isText = true;
        entry.status = SNMP_ENTRY_VALUE;
    }
    // The frames built for a command, and their data.
    Bytes build(uint8_t command, int32_t* codeOut = nullptr) {
        state.expectedCommand = command;
        Bytes out(kSnmpResponseBufferSize);
        size_t length = 0;
        const int32_t code = SnmpVariantFor(state.variant).synthesize(state, out.data(), out.size(), length);
        if (codeOut != nullptr) {
            *codeOut = code;
        }
        out.resize(length);
        return out;
    }
    // Data bytes of every frame, checking each frame's sum.
    Bytes data(const Bytes& frames) {
        Bytes all;
        size_t at = 0;
        // More than four bytes must remain for a header to be read.
        while (at + 4 < frames.size()) {
            const size_t length = frames[at + 2];
            EXPECT_LE(at + 5 + length, frames.size());
            uint8_t sum = 0;
            for (size_t i = at; i < at + 5 + length && i < frames.size(); ++i) {
                sum = static_cast<uint8_t>(sum + frames[i]);
            }
            EXPECT_EQ(sum, 0) << "frame at " << at;
            all.insert(all.end(), frames.begin() + static_cast<std::ptrdiff_t>(at + 4),
                       frames.begin() + static_cast<std::ptrdiff_t>(std::min(at + 4 + length, frames.size())));
            at += 5 + length;
        }
        return all;
    }

    SnmpState state;
};

// Counts set bits over length bytes; for example, {0x03, 0x80} gives 3.
size_t bitsSet(const uint8_t* map, size_t length) {
    size_t count = 0;
    for (size_t i = 0; i < length; ++i) {
        count += static_cast<size_t>(__builtin_popcount(map[i]));
    }
    return count;
}

// Every case starts from the same defaults (999, 7, 1000). The unknown model's row shows
// SnmpApcModel leaving them as set, while the phase counts feed the configuration word (65, 32 or
// 66 within the 470 family).
TEST(SnmpVariant, ModelTextGivesMachineCodeConfigurationAndRating) {
    struct Case {
        const char* model;
        uint8_t outputPhases;
        uint8_t inputPhases;
        uint16_t machine;
        bool online;
        uint16_t configuration;
        uint32_t va;
    };
    const std::vector<Case> cases = {
        {"Smart-UPS RT 3000", 2, 1, 470, true, 65, 3000},
        {"SMART-UPS 1500", 1, 1, 470, false, 32, 1500},
        {"Smart-UPS VT 30kVA", 3, 3, 470, true, 66, 30},
        {"Symmetra LX", 1, 3, 472, true, 66, 1000},
        {"Matrix-UPS 5000", 1, 4, 471, true, 64, 5000},
        {"Silcon DP340E", 3, 3, 473, true, 66, 0},
        {"Silcon 10-20", 3, 2, 473, true, 65, 20000},
        {"Back-UPS 650", 1, 1, 474, false, 16, 650},
        {"Unknown model", 1, 1, 999, false, 7, 1000},
    };
    for (const Case& c : cases) {
        SnmpContext context;
        context.machineCode = 999;
        context.configurationWord = 7;
        context.vaRating = 1000;
        context.outputPhases = c.outputPhases;
        context.inputPhases = c.inputPhases;
        SnmpApcModel(context, c.model);
        EXPECT_EQ(context.machineCode, c.machine) << c.model;
        EXPECT_EQ(context.online, c.online) << c.model;
        EXPECT_EQ(context.configurationWord, c.configuration) << c.model;
        EXPECT_EQ(context.vaRating, c.va) << c.model;
    }
}

TEST(SnmpVariant, VersionTextIsBinaryCodedDecimal) {
    // Each tag's dotted pair becomes two BCD bytes; for example, 01.10 gives 0x01 0x10. The fifth
    // slot stays zero when there is no IFC tag.
    const SnmpVersions versions = SnmpParseVersionText("FP:01.10 INV:02.05 RCT:01.00 NET:03.12", "");
    const SnmpVersions expected{{{0x01, 0x10}, {0x02, 0x05}, {0x01, 0x00}, {0x03, 0x12}, {0x00, 0x00}}};
    EXPECT_EQ(versions, expected);
    // Without a NET tag the agent's own version text stands in.
    const SnmpVersions fallback = SnmpParseVersionText("IFC:1.2", "agent v123 build 4.27 (2009)");
    EXPECT_EQ(fallback[3], (std::array<uint8_t, 2>{0x04, 0x27}));
    EXPECT_EQ(fallback[4], (std::array<uint8_t, 2>{0x01, 0x02}));
    SnmpContext context;
    // The firmware text's dotted number 09.3 gives 0x09 0x03.
    SnmpParseFirmware(context, "UPS 09.3 / ID 18");
    EXPECT_EQ(context.firmware, (std::array<uint8_t, 2>{0x09, 0x03}));
}

TEST(SnmpVariant, MeteringFlagsMarkLineToLineVoltages) {
    struct Case {
        uint8_t in, out;
        int32_t nominalIn, volts, nominalOut, outVolts, bypass, frequency;
        SnmpLineFlags flags;
    };
    const std::vector<Case> cases = {
        {1, 3, 230, 400, 230, 400, 400, 50, {0, 0, 0}},    // one input phase
        {3, 3, 440, 440, 440, 440, 440, 50, {0, 0, 0}},    // 440 V 50 Hz: phase voltages
        {3, 3, 208, 208, 208, 210, 0, 60, {1, 1, 1}},      // on nominal, no bypass voltage
        {3, 3, 208, 240, 208, 150, 450, 60, {0, 0, 1}},    // off nominal, low, high
        {3, 3, 120, 415, 120, 20, 120, 60, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        const SnmpLineFlags flags =
            SnmpUpsMibLineFlags(c.in, c.out, c.nominalIn, c.volts, c.nominalOut, c.outVolts, c.bypass, c.frequency);
        EXPECT_EQ(flags.input, c.flags.input) << c.volts;
        EXPECT_EQ(flags.output, c.flags.output) << c.outVolts;
        EXPECT_EQ(flags.bypass, c.flags.bypass) << c.bypass;
    }
}

// Under 1.3.6.1.2.1.33.1.6.3, a last arc n from 1 to 24 gives bit n-1. Arc 25, an extra arc or a
// missing arc gives -1. The 534 subtree maps through its own table (3 to 1, 44 to 8, 40 to 28, 99
// to 17), and other enterprises give -1.
TEST(SnmpVariant, AlarmIdentifiersGiveTheirBits) {
    struct Case {
        std::vector<uint32_t> arcs;
        int bit;
    };
    const std::vector<Case> cases = {
        {{1, 3, 6, 1, 2, 1, 33, 1, 6, 3, 1}, 0},
        {{1, 3, 6, 1, 2, 1, 33, 1, 6, 3, 24}, 23},
        {{1, 3, 6, 1, 2, 1, 33, 1, 6, 3, 25}, -1},
        {{1, 3, 6, 1, 2, 1, 33, 1, 6, 3, 2, 0}, -1},
        {{1, 3, 6, 1, 2, 1, 33, 1, 6, 3}, -1},
        {{1, 3, 6, 1, 4, 1, 534, 1, 7, 3}, 1},
        {{1, 3, 6, 1, 4, 1, 534, 1, 7, 44}, 8},
        {{1, 3, 6, 1, 4, 1, 534, 1, 7, 40}, 28},
        {{1, 3, 6, 1, 4, 1, 534, 1, 7, 99}, 17},
        {{1, 3, 6, 1, 4, 1, 318, 1, 7, 3}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SnmpAlarmBitOf(c.arcs), c.bit) << c.arcs.back();
    }
}

// In both extension settings, identification is 163 data bytes, and byte 117 gives a 29-byte alarm
// map starting at byte 118. The alarm block must carry one byte per bit set in that map: 19 with
// the extension MIB and 4 without.
TEST_F(SnmpStateTest, PowerNetAlarmBlockMatchesItsAlarmMap) {
    for (uint8_t extension : {0, 1}) {
        use(XCP_VARIANT_SNMP3);
        state.context.extensionMib = extension;
        text(1, "Smart-UPS 1500");
        const Bytes ident = data(build('1'));
        ASSERT_EQ(ident.size(), 163u);
        ASSERT_EQ(ident[117], 0x1D);
        const Bytes alarms = data(build('5'));
        EXPECT_EQ(alarms.size(), bitsSet(ident.data() + 118, 29)) << int(extension);
        EXPECT_EQ(alarms.size(), extension != 0 ? 19u : 4u);
    }
}

TEST_F(SnmpStateTest, PowerNetTextAlarmWithoutPositionNeverFires) {
    use(XCP_VARIANT_SNMP3);
    state.context.extensionMib = 1;
    // No output status and a '1' in the first character of both texts: no
    // alarm has its position 0 or status 0 taken literally.
    text(23, "1000000000000000000000000000000000");
    text(25, "1000000000000000000000000000000000");
    // With the extension on, the alarm block is 19 bytes, all zero here.
    EXPECT_EQ(data(build('5')), Bytes(19, 0));
    // The overload flag (ninth character) sets the overload alarm only.
    text(23, "0000000010000000000000000000000000");
    const Bytes alarms = data(build('5'));
    EXPECT_EQ(alarms[0], 1);
    EXPECT_EQ(std::count(alarms.begin(), alarms.end(), 1), 1);
}

// The word comes from the status value (entry 18), the input and output readings (19, 20) and the
// flag text (21). online is set in every case, and the extension only when a flag text is given.
// An unknown status with no voltages still gives 0x0050.
TEST_F(SnmpStateTest, PowerNetStatusWord) {
    use(XCP_VARIANT_SNMP3);
    struct Case {
        int32_t status;
        int32_t in;
        int32_t out;
        const char* text;
        uint16_t word;
    };
    const std::vector<Case> cases = {
        {2, 230, 230, "", 0x9250},                             // on line (on-line model)
        {3, 0, 230, "", 0x1AF0},                               // on battery
        {3, 0, 230, "00000000100000000000000000010", 0x3AD0},  // overload, battery hot
        {4, 200, 230, "", 0x9262},                             // boost
        {9, 230, 230, "", 0x8660},                             // bypass
        {7, 230, 0, "", 0x8010},                               // off
        {99, 0, 0, "", 0x0050},
    };
    for (const Case& c : cases) {
        state.context.online = true;
        state.context.extensionMib = c.text[0] != '\0' ? 1 : 0;
        value(18, c.status);
        value(19, c.in);
        value(20, c.out);
        text(21, c.text);
        EXPECT_EQ(SnmpApcStatusWord(state), c.word) << c.status << " " << c.text;
    }
}

TEST_F(SnmpStateTest, Enterprise2947AlarmMapHasOneBitPerAlarm) {
    use(XCP_VARIANT_SNMP4);
    text(3, "SIM 1500");
    const Bytes ident = data(build('1'));
    ASSERT_EQ(ident.size(), 163u);
    // 29 set bits over the 29 map bytes, as the test's name gives one bit per alarm.
    EXPECT_EQ(bitsSet(ident.data() + 118, 29), 29u);
    EXPECT_EQ(ident[157], 0x12);  // commands listed, as this variant counts them
}

// Identification is built first because it sends the map that fixes each meter's place. An entry
// that stops answering then reads as four zero bytes in its slot instead of shifting the meters
// after it.
TEST_F(SnmpStateTest, UpsMibMetersStayWhereTheMapPutThem) {
    use(XCP_VARIANT_XCP);
    SnmpContext& context = state.context;
    context.outputPhases = 1;
    context.inputPhases = 1;
    context.bypassPhases = 1;
    context.extensionMib = 1;
    text(21, "SimUPS");
    value(33, 545);  // battery voltage, meter 34
    value(49, 25);   // battery temperature, meter 78
    value(50, 230);  // output voltage, meter 79
    data(build('1'));
    const Bytes before = data(build('4'));
    // Three meters of four bytes each.
    ASSERT_EQ(before.size(), 12u);
    // The temperature object stops answering after the map was sent.
    state.entry(49)->status = SNMP_ENTRY_UNSUPPORTED;
    const Bytes after = data(build('4'));
    ASSERT_EQ(after.size(), 12u);
    EXPECT_EQ(Bytes(after.begin() + 4, after.begin() + 8), Bytes(4, 0));
    EXPECT_EQ(Bytes(after.begin() + 8, after.end()), Bytes(before.begin() + 8, before.end()));
}

TEST_F(SnmpStateTest, UpsMibIdentificationOfAModelWithoutText) {
    use(XCP_VARIANT_XCP);
    state.context.outletCount = 2;
    state.context.infoValid = 1;
    // The headers' byte 3 numbers the frames 0x01, 0x02, then 0x83 for the third: 3 with 0x80
    // marking the last. The second frame starts 5 + first length bytes in.
    const Bytes frames = build('1');
    const Bytes ident = data(frames);
    // Three frames, the last one marked.
    EXPECT_EQ(frames[3], 0x01);
    const size_t second = 5u + frames[2];
    EXPECT_EQ(frames[second + 3], 0x02);
    EXPECT_EQ(frames[second + 5 + frames[second + 2] + 3], 0x83);
    ASSERT_GE(ident.size(), 34u);
    // A text length of 16 followed by 16 spaces when the model has no text.
    EXPECT_EQ(ident[16], 16);
    EXPECT_EQ(std::string(ident.begin() + 17, ident.begin() + 33), std::string(16, ' '));
    // The command count in the identification is the command block's.
    const Bytes commands = data(build(0x40));
    // The byte five from the end equals the command block's first byte, its command count; that
    // block is the count plus 2 bytes long. The byte four from the end grows with outletCount: 14
    // for 2 outlets.
    EXPECT_EQ(ident[ident.size() - 5], commands[0]);
    EXPECT_EQ(commands.size(), commands[0] + 2u);
    EXPECT_EQ(ident[ident.size() - 4], 2 * 6 + 2);
}

TEST_F(SnmpStateTest, AcknowledgementEchoesTheRequest) {
    use(XCP_VARIANT_XCP);
    state.expectedCommand = 0x95;
    state.params = {0x02};
    state.hornQuery = true;
    state.replyCarriedValue = true;
    Bytes out(64);
    size_t length = 0;
    // The acknowledge echoes expectedCommand 0x95, its parameter 0x02 and the value 6 after '1'.
    // Byte 3 is 0x81, a single frame marked last, and data() finds the four data bytes.
    ASSERT_EQ(SnmpControlAck(state, {6}, out.data(), out.size(), length), XCPERR_NOERROR);
    out.resize(length);
    EXPECT_EQ(Bytes(out.begin(), out.end() - 1), (Bytes{0xAB, 0x09, 0x04, 0x81, '1', 0x95, 0x02, 0x06}));
    EXPECT_EQ(data(out).size(), 4u);
}

}  // namespace
