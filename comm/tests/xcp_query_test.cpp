// The query and control API against a UPS played on a fake line.

#include "comm/xcp/xcp_query.h"

#include <gtest/gtest.h>

#include <cstring>

#include "comm/xcp/xcp_frame.h"
#include "xcp_test_fixture.h"

using namespace comm;
using namespace commtest;

namespace xcp_query_test {

// Little-endian: u32(1001) gives {0xE9, 0x03, 0, 0}.
Bytes u32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// memcpy copies the float's IEEE bits without breaking aliasing rules.
uint32_t floatBits(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Meter map with the given formats at meter numbers (others absent).
Bytes meterMap(std::initializer_list<std::pair<uint8_t, uint8_t>> meters, size_t length) {
    // Meter numbers start at 1, so meter n's format goes in byte n - 1; {3, 0x01} sets map[2].
    Bytes map(length, 0);
    for (const auto& [number, format] : meters) {
        map[number - 1] = format;
    }
    return map;
}

// Alarm a sets bit a % 8 of byte a / 8; alarm 25 sets bit 1 of byte 3.
Bytes alarmMap(std::initializer_list<uint16_t> alarms, size_t length) {
    Bytes map(length, 0);
    for (uint16_t alarm : alarms) {
        map[alarm / 8] = static_cast<uint8_t>(map[alarm / 8] | (1u << (alarm % 8)));
    }
    return map;
}

class XcpQueryTest : public XcpLinkTest {
protected:
    // The fake UPS gets its identification and command list before open(), so the connection sees
    // them from the start.
    void setUps(const IdentityShape& shape, const Bytes& commands) {
        ups.standardUps(shape, commands);
        open();
    }
    // The 1 forces a new read of the meters block, so a test can change block '4' and read again.
    float meter(uint8_t number, int32_t* code) { return XcpGetMeter(number, 1, code, connection.get()); }
};

// The identification reads share cached blocks; only passing 1 as the first argument fetches block
// '1' again.
TEST_F(XcpQueryTest, IdentificationQueries) {
    IdentityShape shape;
    shape.ratingKva = 0;
    shape.rating50Va = 30;
    shape.phases = 3;
    shape.model = "Quorvex Test 1500";
    setUps(shape, {'1', '4', 0x40, 0x89, 0x8B});
    char model[8];
    // An 8-byte buffer receives the model truncated to seven characters plus the terminator.
    EXPECT_EQ(XcpGetModelName(model, sizeof model, 0, connection.get()), XCPERR_NOERROR);
    EXPECT_STREQ(model, "Quorvex");
    int32_t code = -1;
    // With a kVA rating of 0, the rating comes from 30 units of 50 VA, which is 1500 VA.
    EXPECT_EQ(XcpGetRatingVA(0, &code, connection.get()), 1500u);
    EXPECT_EQ(XcpGetPhaseCount(&code, connection.get()), 3u);
    uint8_t commands[8];
    // A limit of 3 returns only the first three of the five listed commands.
    EXPECT_EQ(XcpGetCommandList(commands, 3, 0, &code, connection.get()), 3u);
    EXPECT_EQ(Bytes(commands, commands + 3), (Bytes{'1', '4', 0x40}));
    EXPECT_TRUE(XcpIsCommandSupported(0x8B, 0, &code, connection.get()));
    EXPECT_FALSE(XcpIsCommandSupported(0x97, 0, &code, connection.get()));
    EXPECT_EQ(XcpGetOutletCount(&code, connection.get()), 1u);
    // One read of each block for all of that.
    EXPECT_EQ(ups.requestsFor('1').size(), 1u);
    EXPECT_EQ(ups.requestsFor(0x40).size(), 1u);
    XcpGetRatingVA(1, &code, connection.get());
    EXPECT_EQ(ups.requestsFor('1').size(), 2u);

    // These values are not in the identification, so the calls return 0 and 255 with
    // PARAMNOTSUPPORTED.
    EXPECT_EQ(XcpGetRatingWatts(0, &code, connection.get()), 0u);
    EXPECT_EQ(code, XCPERR_PARAMNOTSUPPORTED);
    EXPECT_EQ(XcpGetHornSetting(0, &code, connection.get()), 255);
    EXPECT_EQ(code, XCPERR_PARAMNOTSUPPORTED);
}

TEST_F(XcpQueryTest, CommandListWithStrideAndLimits) {
    setUps({}, {});
    // Byte 0 is the entry count and byte 1 the stride, so 'A', '<' and 0x97 are read two bytes
    // apart.
    ups.block(0x40, {3, 2, 'A', 0, '<', 0, 0x97});
    Bytes limits(20, 0);
    // 20 units of 50 W give the 1000 W expected below. Byte 17 holds the horn setting, read back
    // as 1.
    limits[4] = 20;  // x 50 W
    limits[17] = 1;
    ups.block('<', limits);
    // Four outlet entries, three bytes apart; the second byte of each entry is the state returned
    // for segments 1 to 4. Segment 0 and segments past the count return 0.
    ups.block('A', {4, 3, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0});
    int32_t code = -1;
    uint8_t commands[8];
    EXPECT_EQ(XcpGetCommandList(commands, sizeof commands, 1, &code, connection.get()), 3u);
    EXPECT_EQ(Bytes(commands, commands + 3), (Bytes{'A', '<', 0x97}));
    EXPECT_EQ(XcpGetRatingWatts(0, &code, connection.get()), 1000u);
    EXPECT_EQ(XcpGetHornSetting(0, &code, connection.get()), 1);
    EXPECT_EQ(XcpGetOutletCount(&code, connection.get()), 4u);
    const uint8_t states[] = {0, 1, 2, 3, 4, 0, 0};
    for (uint8_t segment = 0; segment <= 5; ++segment) {
        EXPECT_EQ(XcpGetOutletState(segment, 0, &code, connection.get()), states[segment]) << int(segment);
    }
}

// Without an outlet block, state comes from status bytes 0 and 4. 0x10 and 0x2F mean off and 0x50
// on. With 0x60, byte 4 chooses off-pending (0x02), on-pending (0x08) or other.
TEST_F(XcpQueryTest, OutletStateFromTheStatusBlock) {
    setUps({}, {'3', 0x8B});
    struct Case {
        Bytes status;
        uint8_t state;
    };
    const Case cases[] = {
        {{0x10, 0, 0, 0, 0}, XCP_OUTLET_OFF},         {{0x2F, 0, 0, 0, 0}, XCP_OUTLET_OFF},
        {{0x50, 0, 0, 0, 0}, XCP_OUTLET_ON},          {{0x60, 0, 0, 0, 0x02}, XCP_OUTLET_OFF_PENDING},
        {{0x60, 0, 0, 0, 0x08}, XCP_OUTLET_ON_PENDING}, {{0x60, 0, 0, 0, 0}, XCP_OUTLET_OTHER},
    };
    for (const Case& c : cases) {
        ups.block('3', c.status);
        int32_t code = -1;
        EXPECT_EQ(XcpGetOutletState(1, 1, &code, connection.get()), c.state);
        EXPECT_EQ(code, XCPERR_NOERROR);
    }
    ASSERT_FALSE(ups.requestsFor('3').empty());
    // A single segment is asked for with its number as the only parameter; XCP_SEGMENT_ALL sends
    // none.
    EXPECT_EQ(ups.requestsFor('3').back().params, Bytes{1});
    int32_t code = -1;
    XcpGetOutletState(XCP_SEGMENT_ALL, 1, &code, connection.get());
    EXPECT_TRUE(ups.requestsFor('3').back().params.empty());
}

TEST_F(XcpQueryTest, MetersByFormatCode) {
    IdentityShape shape;
    shape.meterMap = meterMap({{1, 0xF2}, {3, 0x01}, {4, 0xE0}, {5, 0xA5}, {6, 0xF0}}, 8);
    setUps(shape, {'1', '4'});
    Bytes meters;
    // Values are packed in meter-number order, one per present meter, so absent meter 2 takes no
    // slot.
    for (const Bytes& value : {u32(1001), u32(floatBits(230.5f)), u32(static_cast<uint32_t>(-40)), u32(7),
                               u32(static_cast<uint32_t>(-3))}) {
        meters.insert(meters.end(), value.begin(), value.end());
    }
    ups.block('4', meters);
    struct Case {
        uint8_t meter;
        float value;
        int32_t code;
    };
    const Case cases[] = {
        {1, 250.0f, XCPERR_NOERROR},         // 1001 / 4
        {3, 230.5f, XCPERR_NOERROR},         // IEEE single
        {4, -40.0f, XCPERR_NOERROR},         // signed
        {5, 0.0f, XCPERR_DATAINVALID},       // invalid format
        {6, -3.0f, XCPERR_NOERROR},          // signed
        {2, 0.0f, XCPERR_METERNOTSUPPORTED}, // absent from the map
        {9, 0.0f, XCPERR_METERNOTSUPPORTED}, // beyond the map
        {0, 0.0f, XCPERR_METERNOTSUPPORTED},
    };
    for (const Case& c : cases) {
        int32_t code = -1;
        EXPECT_FLOAT_EQ(meter(c.meter, &code), c.value) << int(c.meter);
        EXPECT_EQ(code, c.code) << int(c.meter);
    }
    uint8_t format = 0;
    int32_t code = -1;
    EXPECT_EQ(XcpGetMeterRaw(1, &format, 0, &code, connection.get()), 1001u);
    EXPECT_EQ(format, 0xF2);

    // A meters block shorter than the map promises.
    ups.block('4', u32(1001));
    EXPECT_FLOAT_EQ(meter(3, &code), 0.0f);
    EXPECT_EQ(code, XCPERR_METERNOTSUPPORTED);
}

TEST_F(XcpQueryTest, PowerAndLoadFromMetersAndRatings) {
    IdentityShape shape;
    shape.ratingKva = 2;
    shape.phases = 3;
    shape.meterMap = meterMap({{1, 0xF0}, {22, 0xF0}, {66, 0xF0}, {67, 0xF0}, {68, 0xF0}, {79, 0xF0}}, 90);
    setUps(shape, {'1', '4', 0x40});
    // Present meters in number order: 1, 22, 66, 67, 68, 79.
    Bytes meters;
    // In order, 230 is meter 1, 900 is meter 22, 2, 1 and 1 are meters 66 to 68, and 240 is meter
    // 79.
    for (uint32_t v : {230u, 900u, 2u, 1u, 1u, 240u}) {
        const Bytes b = u32(v);
        meters.insert(meters.end(), b.begin(), b.end());
    }
    ups.block('4', meters);
    int32_t code = -1;
    // Phase 1's voltage is meter 79. Phase 4 lies past the three phases, so it gives 0 with
    // PARAMNOTSUPPORTED.
    EXPECT_FLOAT_EQ(XcpGetPhaseMeter(1, 0, &code, connection.get()), 240.0f);
    EXPECT_FLOAT_EQ(XcpGetPhaseMeter(2, 0, &code, connection.get()), 230.0f);  // falls back to meter 1
    EXPECT_FLOAT_EQ(XcpGetPhaseMeter(4, 0, &code, connection.get()), 0.0f);
    EXPECT_EQ(code, XCPERR_PARAMNOTSUPPORTED);
    // No meter 24: the sum of current x voltage over the phases.
    EXPECT_FLOAT_EQ(XcpGetOutputPower(0, &code, connection.get()), 2 * 240.0f + 230.0f + 230.0f);
    EXPECT_FLOAT_EQ(XcpGetPhasePower(0, 0, &code, connection.get()), 900.0f);
    EXPECT_FLOAT_EQ(XcpGetPhasePower(2, 0, &code, connection.get()), 300.0f);  // meter 22 / 3 phases
    // No load meters: phase 1 apparent = 2 A x 240 V x 3 phases against 2000 VA.
    EXPECT_FLOAT_EQ(XcpGetLoadPercent(1, 0, &code, connection.get()), 72.0f);
    EXPECT_EQ(code, XCPERR_NOERROR);
    XcpGetLoadPercent(3, 0, &code, connection.get());
    EXPECT_EQ(code, XCPERR_NOERROR);
}

// Phase n's load is meter 47 + n, so phase 1 is 30 and phase 3 is 41; phase 0 takes the largest,
// 55.
TEST_F(XcpQueryTest, LoadMetersWinAndPhaseZeroTakesTheLargest) {
    IdentityShape shape;
    shape.phases = 3;
    shape.meterMap = meterMap({{48, 0xF0}, {49, 0xF0}, {50, 0xF0}}, 50);
    setUps(shape, {'1', '4'});
    Bytes meters;
    for (uint32_t v : {30u, 55u, 41u}) {
        const Bytes b = u32(v);
        meters.insert(meters.end(), b.begin(), b.end());
    }
    ups.block('4', meters);
    int32_t code = -1;
    EXPECT_FLOAT_EQ(XcpGetLoadPercent(0, 0, &code, connection.get()), 55.0f);
    EXPECT_FLOAT_EQ(XcpGetLoadPercent(1, 0, &code, connection.get()), 30.0f);
    EXPECT_FLOAT_EQ(XcpGetLoadPercent(3, 0, &code, connection.get()), 41.0f);
}

TEST_F(XcpQueryTest, AlarmsByMap) {
    IdentityShape shape;
    shape.alarmMap = alarmMap({3, 25, 56}, 8);  // supported alarms 3, 25, 56
    setUps(shape, {'1', '5'});
    // The states block has one byte per supported alarm in number order, so {0, 1, 0} means only
    // alarm 25 is active.
    ups.block('5', {0, 1, 0});  // 25 active
    struct Case {
        uint16_t alarm;
        bool active;
        int32_t code;
    };
    const Case cases[] = {
        {3, false, XCPERR_NOERROR},  {25, true, XCPERR_NOERROR},          {56, false, XCPERR_NOERROR},
        {4, false, XCPERR_ALARMNOTSUPPORTED}, {64, false, XCPERR_ALARMNOTSUPPORTED},  // beyond the map
    };
    for (const Case& c : cases) {
        int32_t code = -1;
        EXPECT_EQ(XcpGetAlarm(c.alarm, 0, &code, connection.get()), c.active) << c.alarm;
        EXPECT_EQ(code, c.code) << c.alarm;
    }
    int32_t code = -1;
    EXPECT_TRUE(XcpGetAlarm(XCP_ANY_ALARM, 0, &code, connection.get()));
    EXPECT_FALSE(XcpIsAlarmFree(0, &code, connection.get()));
    // The only active alarm is 25, and the overload query reports true from it.
    EXPECT_TRUE(XcpIsOverloaded(0, &code, connection.get()));
    EXPECT_FALSE(XcpIsBatteryLow(0, &code, connection.get()));
    ups.block('5', {0, 0, 0});
    EXPECT_TRUE(XcpIsAlarmFree(1, &code, connection.get()));
    // A states block that stops early.
    ups.block('5', {0});
    // The one-byte states block holds no byte for alarm 56's position, so the alarm reads as
    // unsupported.
    EXPECT_FALSE(XcpGetAlarm(56, 1, &code, connection.get()));
    EXPECT_EQ(code, XCPERR_ALARMNOTSUPPORTED);
}

TEST_F(XcpQueryTest, OnlySupportedAlarmActiveMeansNotAlarmFree) {
    IdentityShape shape;
    shape.alarmMap = alarmMap({7}, 1);
    setUps(shape, {'1', '5'});
    ups.block('5', {1});
    int32_t code = -1;
    EXPECT_FALSE(XcpIsAlarmFree(0, &code, connection.get()));
    EXPECT_EQ(code, XCPERR_NOERROR);
}

TEST_F(XcpQueryTest, StatusFlagsFallBackToTheStatusBlock) {
    setUps({}, {'1', '3'});  // no alarm map at all
    struct Case {
        Bytes status;
        bool batteryLow;
        bool bypass;
        bool overloaded;
        bool off;
    };
    // With no alarm map, byte 1 value 0x20 means battery low. Byte 0 values 0x60 and 0x64 mean
    // bypass, 0xE0 overload and 0x10 off; 0x30 sets none of them.
    const Case cases[] = {
        {{0x50, 0x20, 0, 0, 0}, true, false, false, false},
        {{0x60, 0x00, 0, 0, 0}, false, true, false, false},
        {{0x64, 0x00, 0, 0, 0}, false, true, false, false},
        {{0xE0, 0x00, 0, 0, 0}, false, false, true, false},
        {{0x10, 0x00, 0, 0, 0}, false, false, false, true},
        {{0x30, 0x00, 0, 0, 0}, false, false, false, false},
    };
    for (const Case& c : cases) {
        ups.block('3', c.status);
        int32_t code = -1;
        EXPECT_EQ(XcpIsBatteryLow(1, &code, connection.get()), c.batteryLow);
        EXPECT_EQ(code, XCPERR_NOERROR);
        EXPECT_EQ(XcpIsOnBypass(1, &code, connection.get()), c.bypass);
        EXPECT_EQ(XcpIsOverloaded(1, &code, connection.get()), c.overloaded);
        EXPECT_EQ(XcpIsUpsOff(1, &code, connection.get()), c.off);
    }
}

TEST_F(XcpQueryTest, UtilityFailureSources) {
    struct Case {
        const char* name;
        std::initializer_list<uint16_t> supported;
        Bytes states;  // one per supported alarm, in number order
        bool failed;
    };
    // If 59 is supported, it decides alone. Otherwise an inactive 57 means no failure, and an
    // active 57 defers to 168 when that is supported. 57 alone, or 168 alone, decides directly,
    // and no supported alarm means no failure.
    const Case cases[] = {
        {"59 decides", {57, 59}, {1, 0}, false},
        {"59 active", {59, 168}, {1, 0}, true},
        {"57 inactive", {57, 168}, {0, 1}, false},
        {"57 active, 168 decides", {57, 168}, {1, 0}, false},
        {"57 active alone", {57}, {1}, true},
        {"only 168", {168}, {1}, true},
        {"none", {}, {}, false},
    };
    for (const Case& c : cases) {
        IdentityShape shape;
        shape.alarmMap = alarmMap(c.supported, 22);
        ups.standardUps(shape, {'1', '5'});
        ups.block('5', c.states.empty() ? Bytes{0} : c.states);
        // All cached blocks are dropped so the new identification and states are read again; the
        // connection is reopened only if it reports closed.
        XcpReleaseBlock(0xFF, 0, nullptr, connection.get());
        if (connection->connectionType == XCP_TYPE_CLOSED) {
            open();
        }
        int32_t code = -1;
        EXPECT_EQ(XcpIsUtilityFailed(1, &code, connection.get()), c.failed) << c.name;
        EXPECT_EQ(code, XCPERR_NOERROR) << c.name;
    }
}

// Control commands: what goes on the wire for each call.
TEST_F(XcpQueryTest, LoadSwitchingSendsTheCommandForEachCase) {
    struct Case {
        const char* name;
        Bytes commands;
        bool off;
        uint8_t segment;
        int32_t seconds;
        uint8_t command;
        Bytes params;
    };
    // Delays given in minutes are rounded up: 90 s is 2 and 30 s is 1. 40000 s is 667 (0x029B,
    // sent as 0x9B 0x02) even with 0x97 listed. A whole-UPS minutes command carries no segment
    // byte.
    const Case cases[] = {
        {"off now, whole UPS", {0x8B, 0x89, 0x97}, true, 255, 0, 0x8B, {}},
        {"on now, segment 2", {0x8B, 0x89}, false, 2, 0, 0x89, {2}},
        {"off in 90 s by 0x97", {0x8B, 0x97}, true, 1, 90, 0x97, {3, 1, 90, 0}},
        {"cancel off by 0x97", {0x97}, true, 2, -1, 0x97, {3, 2, 0, 0}},
        {"on in 90 s by minutes", {0x93, 0x8A}, false, 1, 90, 0x91, {2, 0, 1}},
        {"off in 30 s by minutes", {0x93, 0x8A}, true, 255, 30, 0x93, {1, 0}},
        {"long delay by minutes", {0x97, 0x93, 0x8A}, true, 1, 40000, 0x93, {0x9B, 0x02, 1}},
        // "At once" without 0x8B: the shortest delay, never the cancelling 0.
        {"off now by 0x97", {0x97}, true, 1, 0, 0x97, {3, 1, 1, 0}},
        {"off now by minutes", {0x93, 0x8A}, true, 1, 0, 0x93, {1, 0, 1}},
    };
    // Each case rebuilds the fake UPS with the base commands plus its own, two outlet segments and
    // an acknowledgement for the expected command. All cached blocks are released and old requests
    // cleared, so only this call's frames are counted.
    for (const Case& c : cases) {
        Bytes commands{'1', 0x40, 'A'};
        commands.insert(commands.end(), c.commands.begin(), c.commands.end());
        ups.standardUps({}, commands);
        ups.block('A', {2, 2, 0, 1, 0, 1});
        ups.ack(c.command);
        if (connection->connectionType == XCP_TYPE_CLOSED) {
            open();
        }
        XcpReleaseBlock(0xFF, 0, nullptr, connection.get());
        ups.clearRequests();
        int32_t code = -1;
        EXPECT_EQ(XcpSwitchLoad(c.off, c.segment, c.seconds, &code, connection.get()), CDR_ACCEPTED) << c.name;
        EXPECT_EQ(code, XCPERR_NOERROR) << c.name;
        const auto sent = ups.requestsFor(c.command);
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].params, c.params) << c.name;
        // Each control command is preceded by exactly one authorization frame.
        EXPECT_EQ(ups.authorizations().size(), 1u) << c.name;
    }
}

TEST_F(XcpQueryTest, LoadSwitchingRefusesBadArguments) {
    setUps({}, {'1', 0x40, 0x97, 0x8A});  // one segment through 0x8A
    int32_t code = -1;
    // Only one segment exists, so segments 0 and 2 are refused. Delays of 4000000 and -2 are out
    // of range; -1 alone means cancel. No case sends 0x97.
    EXPECT_EQ(XcpSwitchLoad(true, 0, 10, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_BADOUTPUTINDICATOR);
    EXPECT_EQ(XcpSwitchLoad(true, 2, 10, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_BADOUTPUTINDICATOR);
    EXPECT_EQ(XcpSwitchLoad(true, 1, 4000000, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_BADTIME);
    EXPECT_EQ(XcpSwitchLoad(true, 1, -2, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_BADTIME);
    // 40000 s fits only the minutes form, which this UPS lacks.
    EXPECT_EQ(XcpSwitchLoad(true, 1, 40000, &code, connection.get()), CDR_NOTIMPLEMENTED);
    EXPECT_EQ(code, XCPERR_CTRLCMDNOTSUPPORTED);
    EXPECT_TRUE(ups.requestsFor(0x97).empty());
}

// Listing 0x97 without a segment switching command gives zero outlets.
TEST_F(XcpQueryTest, NoSegmentCommandsMeansNoSegments) {
    setUps({}, {'1', 0x40, 0x97});
    int32_t code = -1;
    EXPECT_EQ(XcpGetOutletCount(&code, connection.get()), 0u);
}

TEST_F(XcpQueryTest, RestartDelaysAndOffWithRestart) {
    setUps({}, {'1', 0x40, 'A', 0x97, 0x8A});
    // Three outlet segments, so segment 255 means one 0x97 per segment.
    ups.block('A', {3, 2, 0, 1, 0, 1, 0, 1});
    ups.ack(0x97);
    ups.ack(0x8A);
    int32_t code = -1;
    EXPECT_EQ(XcpSetRestartDelay(255, 600, &code, connection.get()), CDR_ACCEPTED);
    auto sent = ups.requestsFor(0x97);
    ASSERT_EQ(sent.size(), 3u);  // highest segment first
    // 600 s is 0x0258, sent little-endian as 0x58 0x02.
    EXPECT_EQ(sent[0].params, (Bytes{2, 3, 0x58, 0x02}));
    EXPECT_EQ(sent[1].params, (Bytes{2, 2, 0x58, 0x02}));
    EXPECT_EQ(sent[2].params, (Bytes{2, 1, 0x58, 0x02}));

    // A refusal stops the walk.
    ups.clearRequests();
    // The handler refuses only segment 2, so the walk sends segments 3 and 2 and stops with
    // NOTIMPLEMENTED.
    ups.on(0x97, [](const Bytes& params) { return AckReply(params[1] == 2 ? '2' : '1', 0x97, params); });
    EXPECT_EQ(XcpSetRestartDelay(255, 0xFFFF, &code, connection.get()), CDR_NOTIMPLEMENTED);
    EXPECT_EQ(code, XCPERR_CTRLCMDNOTSUPPORTED);
    EXPECT_EQ(ups.requestsFor(0x97).size(), 2u);

    // An emulating transport takes one command for the whole UPS.
    ups.clearRequests();
    ups.ack(0x97);
    connection->emulated = 1;
    EXPECT_EQ(XcpSetRestartDelay(255, 10, &code, connection.get()), CDR_ACCEPTED);
    ASSERT_EQ(ups.requestsFor(0x97).size(), 1u);
    EXPECT_EQ(ups.requestsFor(0x97)[0].params, (Bytes{2, 255, 10, 0}));
    connection->emulated = 0;

    // 0x8000 s is out of range for one segment, and segment 4 lies past the three segments.
    EXPECT_EQ(XcpSetRestartDelay(1, 0x8000, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_BADTIME);
    EXPECT_EQ(XcpSetRestartDelay(4, 10, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_BADOUTPUTINDICATOR);

    ups.clearRequests();
    EXPECT_EQ(XcpLoadOffRestart(2, 300, &code, connection.get()), CDR_ACCEPTED);
    EXPECT_EQ(XcpLoadOffRestartOnce(255, 300, &code, connection.get()), CDR_ACCEPTED);
    sent = ups.requestsFor(0x8A);
    ASSERT_EQ(sent.size(), 2u);
    // 300 s is 0x012C. The once form for segment 255 omits the segment byte.
    EXPECT_EQ(sent[0].params, (Bytes{0x2C, 0x01, 2}));
    EXPECT_EQ(sent[1].params, (Bytes{0x2C, 0x01}));
    // Both 0 and 0xFFFF are refused as delays for a load-off with restart.
    EXPECT_EQ(XcpLoadOffRestart(1, 0, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_BADTIME);
    EXPECT_EQ(XcpLoadOffRestart(1, 0xFFFF, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_BADTIME);
}

TEST_F(XcpQueryTest, TestsHornAndAlerts) {
    Bytes limits(18, 0);
    limits[17] = 2;
    setUps({}, {'1', 0x40, '<', 0x95, 0x9A, 0xB1, 0xB2});
    ups.block('<', limits);
    // Every control command here is acknowledged as accepted until a test installs its own
    // handler.
    for (uint8_t command : {0x95, 0x9A, 0xB1, 0xB2}) {
        ups.ack(command);
    }
    int32_t code = -1;
    EXPECT_EQ(XcpStartBatteryTest(&code, connection.get()), CDR_ACCEPTED);
    EXPECT_EQ(XcpStartSystemTest(&code, connection.get()), CDR_ACCEPTED);
    EXPECT_EQ(XcpSetHorn(0, &code, connection.get()), CDR_ACCEPTED);
    EXPECT_EQ(XcpSendAlert(0x21, &code, connection.get()), CDR_ACCEPTED);
    EXPECT_TRUE(XcpRefreshIdentification(2, &code, connection.get()));
    EXPECT_EQ(ups.requestsFor(0xB1)[0].params, (Bytes{10, 30}));
    EXPECT_EQ(ups.requestsFor(0xB2)[0].params, Bytes{1});
    EXPECT_EQ(ups.requestsFor(0x9A)[0].params, Bytes{0x21});
    const auto horn = ups.requestsFor(0x95);
    ASSERT_EQ(horn.size(), 2u);
    // SetHorn(0) writes 0. The second horn request carries 2, the setting held in byte 17 of the
    // limits block.
    EXPECT_EQ(horn[0].params, (Bytes{6, 0, 0}));
    EXPECT_EQ(horn[1].params, (Bytes{6, 2, 0}));  // the current setting written back
    EXPECT_TRUE(XcpRefreshIdentification(1, &code, connection.get()));

    // Refusals and adjusted acceptances come back as results.
    ups.on(0xB1, [](const Bytes& p) { return AckReply('3', 0xB1, p); });
    // Result '3' maps to CDR_BUSY with BUSYRETRY. '7' maps to an accepted-with-adjustment result
    // while the code stays NOERROR.
    EXPECT_EQ(XcpStartBatteryTest(&code, connection.get()), CDR_BUSY);
    EXPECT_EQ(code, XCPERR_BUSYRETRY);
    ups.on(0xB2, [](const Bytes& p) { return AckReply('7', 0xB2, p); });
    EXPECT_EQ(XcpStartSystemTest(&code, connection.get()), CDR_ACCEPTEDPARAMADJUST);
    EXPECT_EQ(code, XCPERR_NOERROR);
}

// With a null connection, every routine reports CONNNOTOPEN, except XcpGetAlarm, which reports
// ALARMNOTSUPPORTED. The model-name call returns its code directly.
TEST(XcpQueryNoConnection, EveryRoutineSaysNotOpen) {
    int32_t code = -1;
    char model[8];
    EXPECT_EQ(XcpGetModelName(model, sizeof model, 0, nullptr), XCPERR_CONNNOTOPEN);
    EXPECT_EQ(XcpGetRatingVA(0, &code, nullptr), 0u);
    EXPECT_EQ(code, XCPERR_CONNNOTOPEN);
    EXPECT_EQ(XcpSwitchLoad(true, 255, 0, &code, nullptr), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_CONNNOTOPEN);
    EXPECT_EQ(XcpStartBatteryTest(&code, nullptr), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_CONNNOTOPEN);
    EXPECT_FALSE(XcpGetAlarm(1, 0, &code, nullptr));
    EXPECT_EQ(code, XCPERR_ALARMNOTSUPPORTED);
}

}  // namespace xcp_query_test
