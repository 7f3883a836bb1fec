// XCP block decoding: identification, configuration and limits blocks,
// derived nominal values, meter formats, the command and alarm tables and
// the test-result combination.

#include "comm/drivers/xcp_block_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "xcp_ups_fixture.h"

using namespace comm;
using commtest::Bytes;

namespace xcp_block_decode_test {

// Short names for the fixture's helpers: putU16 writes a 16-bit value at an offset, both inside a
// sized buffer and at the end of a growing one, and floatBits gives a float's bit pattern as a raw
// field.
constexpr auto putU16 = commtest::PutU16;
constexpr auto floatBits = commtest::FloatBits;

// An identification block: two processors, a rating in units of 50 VA,
// three phases, a model name, a meter map, an alarm map and the value after it.
struct IdBlock {
    Bytes bytes;
    // Set to 18 for the default block: the index of the byte that holds the alarm map's length of
    // 2.
    size_t alarmMapLengthAt = 0;
};
IdBlock identification(uint16_t valueAfterAlarmMap = 88) {
    IdBlock b;
    // The count byte 2 is followed by two bytes per processor, minor before major: 0x10, 0x02 is
    // major 2, minor 0x10, and 0x05, 0x01 is major 1, minor 5. The rating 30 in units of 50 VA is
    // 1500 VA.
    b.bytes = {2, 0x10, 0x02, 0x05, 0x01, 0, 30, 0, 3, 7, 3, 'A', 'b', 'c', 3, 0xF0, 0, 0x62};
    b.alarmMapLengthAt = b.bytes.size();
    b.bytes.insert(b.bytes.end(), {2, 0x05, 0x80});
    // valueAfterAlarmMap follows the two alarm-map bytes, so it is complete only from length
    // alarmMapLengthAt + 5, which is 23.
    putU16(b.bytes, b.bytes.size(), valueAfterAlarmMap);
    b.bytes.insert(b.bytes.end(), {0, 1, 2, 3});
    return b;
}

TEST(XcpIdBlock, ParsesEveryField) {
    XcpBlockValues values;
    const IdBlock block = identification();
    EXPECT_TRUE(ParseXcpIdBlock(values, block.bytes.data(), block.bytes.size()));
    const XcpIdentity& id = values.identity;
    EXPECT_TRUE(id.identified);
    EXPECT_EQ(id.firmwareCount, 2);
    EXPECT_EQ(id.firmwareMajor[0], 2);
    EXPECT_EQ(id.firmwareMinor[0], 0x10);
    EXPECT_EQ(id.firmwareMajor[1], 1);
    EXPECT_EQ(id.firmwareMinor[1], 5);
    EXPECT_TRUE(id.ratingPresent);
    EXPECT_EQ(id.rating, 1500u);
    EXPECT_EQ(id.phaseCount, 3);
    EXPECT_EQ(id.phaseByte2, 7);
    EXPECT_EQ(id.modelText, "Abc");
    EXPECT_EQ(id.meterMap, (Bytes{0xF0, 0, 0x62}));
    EXPECT_EQ(id.alarmMap, (Bytes{0x05, 0x80}));
    EXPECT_EQ(id.valueAfterAlarmMap, 88);

    // A rating byte in kVA.
    Bytes kva{0, 2, 1, 0, 0, 0, 0};
    // With no processors listed, the 2 reads as a rating in kVA, which is 2000 VA.
    ASSERT_TRUE(ParseXcpIdBlock(values, kva.data(), kva.size()));
    EXPECT_EQ(values.identity.rating, 2000u);
}

TEST(XcpIdBlock, EveryCutOfTheBlockIsReadOnlyAsFarAsItGoes) {
    const IdBlock block = identification();
    // Each prefix, from empty to the full block, is parsed into fresh values.
    for (size_t length = 0; length <= block.bytes.size(); ++length) {
        XcpBlockValues values;
        values.config.parsed = true;  // cleared with the identity
        const Bytes cut(block.bytes.begin(), block.bytes.begin() + static_cast<long>(length));
        const bool identified = ParseXcpIdBlock(values, cut.data(), cut.size());
        // A cut counts as identified once it includes the alarm-map length byte, from length 19;
        // the rating appears from length 8 and the model text from length 14.
        EXPECT_EQ(identified, length > block.alarmMapLengthAt) << length;
        EXPECT_EQ(values.identity.identified, identified) << length;
        EXPECT_FALSE(values.config.parsed);
        EXPECT_EQ(values.identity.rating != 0, length >= 8) << length;
        EXPECT_EQ(values.identity.modelText.empty(), length < 14) << length;
        EXPECT_LE(values.identity.alarmMap.size(), 2u);
        EXPECT_EQ(values.identity.valueAfterAlarmMap != 0, length >= block.alarmMapLengthAt + 5) << length;
    }
    XcpBlockValues values;
    // A null pointer fails whatever length is passed.
    EXPECT_FALSE(ParseXcpIdBlock(values, nullptr, 100));
}

TEST(XcpIdBlock, FirmwareCountAboveWhatIsKeptIsBounded) {
    // 200 processors with major i + 1 for entry i, so the last kept entry has major
    // kXcpFirmwareStored and the entries after it are not stored.
    Bytes block{200};
    for (int i = 0; i < 200; ++i) {
        block.push_back(0x11);
        block.push_back(static_cast<uint8_t>(i + 1));
    }
    // The rating, model and alarm map after the 400 firmware bytes still parse, which shows that
    // the entries not stored are still stepped over.
    block.insert(block.end(), {1, 1, 0, 1, 'M', 0, 1, 0xFF});
    XcpBlockValues values;
    ASSERT_TRUE(ParseXcpIdBlock(values, block.data(), block.size()));
    EXPECT_EQ(values.identity.firmwareCount, 200);
    EXPECT_EQ(values.identity.firmwareMajor[kXcpFirmwareStored - 1], kXcpFirmwareStored);
    EXPECT_EQ(values.identity.firmwareMajor[kXcpFirmwareStored], 0);  // not kept
    EXPECT_EQ(values.identity.rating, 1000u);
    EXPECT_EQ(values.identity.modelText, "M");
    EXPECT_EQ(values.identity.alarmMap, Bytes{0xFF});
}

TEST(XcpConfigBlock, ValuesAreTakenOnlyWhenTheBlockHoldsThem) {
    XcpBlockValues values;
    const IdBlock id = identification();
    ParseXcpIdBlock(values, id.bytes.data(), id.bytes.size());

    // One byte: nothing, and no model-code rule applies.
    const Bytes one{0x5E};
    // With one byte the configuration is not taken and XcpModelCode stays 0.
    ParseXcpConfigBlock(values, one.data(), one.size());
    EXPECT_FALSE(values.config.parsed);
    EXPECT_EQ(XcpModelCode(values), 0);

    Bytes block(80, 0);
    // Offsets used: 0 model code, 2 rating in tenths of kVA, 6 frequency tolerance, 8 nominal
    // voltage, 10 nominal frequency, 16 a flag byte, 36 and 37 a low/high pair, 48 a 16-byte part
    // number and 64 the serial number.
    putU16(block, 0, 450);
    putU16(block, 2, 35);
    putU16(block, 6, 300);
    putU16(block, 8, 230);
    putU16(block, 10, 50);
    block[16] = 0x01;
    block[36] = 0x07;
    block[37] = 0x03;
    const char part[] = "PART-0123456789ABCDEF";  // longer than its field
    std::memcpy(&block[48], part, 16);
    std::memcpy(&block[64], "SER1", 4);
    ParseXcpConfigBlock(values, block.data(), block.size());
    const XcpConfigValues& c = values.config;
    EXPECT_TRUE(c.parsed);
    EXPECT_EQ(XcpModelCode(values), 450);
    EXPECT_EQ(c.ratingTenthsKva.value, 35);
    EXPECT_EQ(c.frequencyTolerance.value, 300);
    EXPECT_EQ(c.nominalVoltage.value, 230);
    EXPECT_EQ(c.nominalFrequency.value, 50);
    EXPECT_TRUE(c.byte16Bit0);
    EXPECT_TRUE(c.pairs[0].present);
    EXPECT_EQ(c.pairs[0].high, 3);
    EXPECT_EQ(c.pairs[0].low, 7);
    // The part number is cut to its 16-byte field.
    EXPECT_EQ(c.partNumber, "PART-0123456789A");
    EXPECT_EQ(c.serialNumber, "SER1");

    // A later block with 0 there leaves the nominal voltage as it was; a
    // shorter one leaves the texts.
    Bytes later(12, 0);
    // A 12-byte block reaches the model code and nominal voltage but not the texts at 48 and 64.
    putU16(later, 0, 451);
    ParseXcpConfigBlock(values, later.data(), later.size());
    EXPECT_TRUE(c.nominalVoltage.present);
    EXPECT_EQ(c.nominalVoltage.value, 230);
    EXPECT_EQ(XcpModelCode(values), 451);
    EXPECT_EQ(c.serialNumber, "SER1");

    // Without the identification's value after the alarm map the model code
    // is not taken.
    const IdBlock noCode = identification(0);
    // Parsing the identification again clears the configuration, and with no value after the alarm
    // map the configuration block is then not taken at all.
    ParseXcpIdBlock(values, noCode.bytes.data(), noCode.bytes.size());
    ParseXcpConfigBlock(values, block.data(), block.size());
    EXPECT_FALSE(values.config.parsed);
    EXPECT_EQ(XcpModelCode(values), 0);
    EXPECT_FALSE(IsOnDelayModel(values));
}

TEST(XcpLimitsBlock, TextDropsBlanksAndZeroValuesAreAbsent) {
    XcpBlockValues values;
    Bytes block(31, 0);
    // Nominal input voltage at 0 and rated power in units of 50 W at 4; the fields left at 0 stay
    // absent, nominal frequency among them.
    putU16(block, 0, 230);
    putU16(block, 4, 21);
    block[6] = ' ';
    block[7] = 'K';
    block[17] = 2;
    block[25] = 3;
    block[26] = 3;
    ParseXcpLimitsBlock(values, block.data(), block.size());
    const XcpLimitsValues& l = values.limits;
    EXPECT_EQ(l.nominalInputVoltage.value, 230);
    EXPECT_FALSE(l.nominalFrequency.present);
    EXPECT_EQ(l.ratedPower50W.value, 21);
    // The leading blank of " K" is dropped.
    EXPECT_EQ(l.text, "K");
    EXPECT_EQ(l.hornSetting.value, 2);
    EXPECT_TRUE(l.byte25.present);
    EXPECT_EQ(l.byte25.value, l.byte26.value);

    // Clearing the identity also clears the limits.
    ClearXcpIdentity(values);
    EXPECT_FALSE(values.limits.byte25.present);
    const Bytes short5{1, 2, 3, 4, 5};
    // Five bytes reach neither the text nor byte 25.
    ParseXcpLimitsBlock(values, short5.data(), short5.size());
    EXPECT_FALSE(values.limits.byte25.present);
    EXPECT_TRUE(values.limits.text.empty());
}

TEST(DeriveNominalValues, FromTheConfigurationBlockAlone) {
    XcpBlockValues values;
    values.identity.rating = 1500;
    values.identity.ratingPresent = true;
    values.config.nominalVoltage = {230, true};
    values.config.nominalFrequency = {50, true};
    UpsMeterRecord input;
    UpsMeterRecord output;
    DeriveNominalValues(values, input, output);
    // A nominal 230 V in hundredths is 23000. The output bounds are 90% and 110% of it, 20700 and
    // 25300, and the input bounds 80% and 120%, 18400 and 27600.
    EXPECT_EQ(output.value(0), 23000u);
    EXPECT_EQ(output.value(35), 20700u);
    EXPECT_EQ(output.value(34), 25300u);
    EXPECT_EQ(output.value(1), 25300u);
    EXPECT_EQ(output.value(2), 20700u);
    EXPECT_EQ(input.value(0), 23000u);
    EXPECT_EQ(input.value(1), 27600u);
    EXPECT_EQ(input.value(2), 18400u);
    EXPECT_EQ(input.value(9), 652u);  // 1500 VA / 230 V in hundredths of an ampere
    EXPECT_EQ(input.value(10), 652u);
    EXPECT_EQ(output.value(9), 652u);
    // 150 is the 1500 VA rating divided by 10.
    EXPECT_EQ(input.value(19), 150u);
    EXPECT_EQ(output.value(22), 150u);
    // The output frequency bounds are 50 Hz plus and minus 1.5 Hz in hundredths, 5150 and 4850.
    EXPECT_EQ(output.value(26), 5150u);
    EXPECT_EQ(output.value(27), 4850u);
    for (size_t slot : {0, 1, 2, 9, 10, 22, 26, 27, 34, 35}) {
        EXPECT_TRUE(output.valid(slot)) << slot;
    }
    // Input slot 25 stays invalid here; it is filled in the next test, where limits values are
    // present.
    EXPECT_FALSE(input.valid(25));
}

TEST(DeriveNominalValues, LimitsBlockValuesComeFirst) {
    XcpBlockValues values;
    values.config.nominalFrequency = {60, true};
    values.config.frequencyTolerance = {100, true};
    values.limits.nominalInputVoltage = {120, true};
    values.limits.nominalFrequency = {60, true};
    values.limits.highTransfer = {140, true};
    values.limits.lowTransfer = {96, true};
    values.limits.outputLow = {108, true};
    values.limits.outputHigh = {132, true};
    UpsMeterRecord input;
    UpsMeterRecord output;
    DeriveNominalValues(values, input, output);
    // Limits values win: 120 V gives 12000, the transfer points 140 and 96 give 14000 and 9600,
    // and 60 Hz with a tolerance of 100 hundredths gives 6100 and 5900.
    EXPECT_EQ(input.value(0), 12000u);
    EXPECT_EQ(input.value(1), 14000u);
    EXPECT_EQ(input.value(2), 9600u);
    EXPECT_EQ(input.value(25), 6100u);
    EXPECT_EQ(input.value(26), 5900u);
    // Without the configuration's nominal voltage the output takes the input's.
    EXPECT_EQ(output.value(0), 12000u);
    EXPECT_EQ(output.value(1), 14000u);
    EXPECT_EQ(output.value(2), 9600u);
    // The output bounds come from the limits' outputLow and outputHigh, 108 V and 132 V.
    EXPECT_EQ(output.value(35), 10800u);
    EXPECT_EQ(output.value(34), 13200u);
    EXPECT_EQ(output.value(26), 6100u);
    EXPECT_EQ(output.value(27), 5900u);
    // No rating, no nominal voltage: no rated current.
    EXPECT_FALSE(input.valid(9));
    EXPECT_FALSE(output.valid(9));
    EXPECT_FALSE(output.valid(22));

    // Nothing known: the nominal slots are invalid.
    XcpBlockValues none;
    // The same records are reused, so this also shows that earlier values are made invalid.
    DeriveNominalValues(none, input, output);
    for (size_t slot : {0, 1, 2, 34, 35}) {
        EXPECT_FALSE(output.valid(slot)) << slot;
    }
}

TEST(XcpMeterFormats, EachFormatDecodes) {
    struct Case {
        uint8_t format;
        uint32_t raw;
        uint8_t valid;
        uint32_t value;
    };
    // Each row holds a format, a raw field, the expected valid flag and the value. 0xF3 gives
    // 123456 × 100 / 1000 = 12345, 0xF1 scales by 10 so -15 becomes -150, and 0xE0 and 0xE1 are
    // invalid. NaN and an out-of-range float come out valid with a value of 0.
    const Case cases[] = {
        {0xF3, 123456, 1, 12345},                                   // x 100 / 1000
        {0xF0, 5, 1, 500},                                          // x 100
        {0xF2, static_cast<uint32_t>(-1234), 1, static_cast<uint32_t>(-1234)},  // truncated toward zero
        {0xF1, static_cast<uint32_t>(-15), 1, static_cast<uint32_t>(-150)},
        {0xFF, 0x7FFFFFFF, 1, 0},                                   // divided to nothing
        {0xE2, 7, 1, 700},
        {0xE0, 99, 0, 0},
        {0xE1, 99, 0, 0},
        {0x62, floatBits(229.5f), 1, 22950},
        {0x62, floatBits(-1.5f), 1, static_cast<uint32_t>(-149)},  // x 100 + 0.5, truncated
        {0x01, floatBits(NAN), 1, 0},
        {0x62, floatBits(1e30f), 1, 0},
    };
    for (const Case& c : cases) {
        const XcpMeter m = DecodeXcpMeterField(c.format, c.raw);
        EXPECT_EQ(m.valid, c.valid) << std::hex << int(c.format) << " " << c.raw;
        EXPECT_EQ(m.value, c.value) << std::hex << int(c.format) << " " << c.raw;
    }
}

TEST(XcpMeterFormats, TheMapWalksTheFieldsOfTheBlock) {
    // Meter 0 skipped (takes a field), 1 absent (takes none), 2 an integer;
    // meter 3 has no field left in the block.
    const Bytes map{0xE0, 0, 0xF0, 0xF0};
    const Bytes block{1, 0, 0, 0, 42, 0, 0, 0};
    XcpMeters meters;
    // Fields are four bytes each, so meter 2 reads 42 from the second field and scales it by 100
    // to 4200.
    DecodeXcpMeters(map, block.data(), block.size(), meters);
    EXPECT_EQ(meters[0].valid, 0);
    EXPECT_EQ(meters[1].valid, 0);
    EXPECT_EQ(meters[2].valid, 1);
    EXPECT_EQ(meters[2].value, 4200u);
    EXPECT_EQ(meters[3].valid, 0);

    // A map longer than the decoded meters stops at 99.
    const Bytes longMap(200, 0xF0);
    const Bytes fields(800, 1);
    // 200 formats and 200 four-byte fields, but only kXcpDecodedMeters meters are filled.
    DecodeXcpMeters(longMap, fields.data(), fields.size(), meters);
    EXPECT_EQ(meters[kXcpDecodedMeters - 1].valid, 1);
}

TEST(CombineTestResult, FoldsEachEntry) {
    struct Case {
        uint8_t code;
        uint8_t result;
        uint8_t combined;
    };
    // Each row is a code, a result and the combined value.
    const Case cases[] = {
        {0, 7, 7}, {2, 5, 5}, {4, 1, 4}, {3, 2, 3}, {1, 7, 255}, {255, 1, 255},
        {2, 0, 2}, {2, 2, 2}, {5, 1, 1}, {1, 6, 255},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CombineTestResult(c.code, c.result), c.combined) << int(c.code) << "," << int(c.result);
    }
}

TEST(XcpAlarmMap, MapsXcpAlarmsToServiceAlarms) {
    // Pairs of table index and expected service alarm; neighbouring indexes such as 57 and 59 map
    // to the same alarm.
    const std::pair<size_t, uint8_t> cases[] = {
        {0, 20}, {2, 1}, {57, 2}, {59, 2}, {56, 4}, {79, 39}, {81, 39}, {159, 25}, {167, 25},
        {168, 77}, {204, 62}, {219, 76}, {231, 1}, {232, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XcpAlarmMapTable(c.first), c.second) << c.first;
    }
    for (size_t bit = 0; bit < 40; ++bit) {
        // Among the first 40 bits, only these seven have severity 2.
        const bool major = bit == 2 || bit == 3 || bit == 7 || bit == 11 || bit == 19 || bit == 26 || bit == 27;
        EXPECT_EQ(AlarmBitSeverity(bit), major ? 2 : 1) << bit;
    }
}

TEST(XcpCommandTable, TheCommandListDecidesAndClearingRestoresTheAssumptions) {
    XcpBlockValues values;
    EXPECT_NE(XcpCommandLookup(values, '1'), nullptr);       // assumed
    EXPECT_EQ(XcpCommandLookup(values, '3'), nullptr);       // not until listed
    EXPECT_EQ(XcpCommandLookup(values, 0xB2), nullptr);
    EXPECT_EQ(XcpCommandLookup(values, 0x42 + 0x80), nullptr);  // not in the table
    // After this list only the listed commands are found, so '1', assumed before, no longer is.
    const Bytes list{2, 1, '3', 0xB2};
    ApplyXcpCommandList(values, list.data(), list.size());
    EXPECT_NE(XcpCommandLookup(values, '3'), nullptr);
    EXPECT_NE(XcpCommandLookup(values, 0xB2), nullptr);
    EXPECT_EQ(XcpCommandLookup(values, '1'), nullptr);
    // The reset brings back the assumed '1' and drops the listed commands.
    ResetXcpCommandTable(values);
    EXPECT_NE(XcpCommandLookup(values, '1'), nullptr);
    EXPECT_EQ(XcpCommandLookup(values, '3'), nullptr);
    EXPECT_EQ(XcpCommandLookup(values, 0xB2), nullptr);
}

}  // namespace xcp_block_decode_test
