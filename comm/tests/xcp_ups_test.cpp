// The XCP UPS driver against a fake serial XCP UPS: connect and
// identification, the poll, tests, shutdown paths by model, restart delays,
// energy statistics, dumps, and hostile blocks.

#include "comm/drivers/xcp_ups.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "platform/install_root.h"
#include "platform/temp_dir.h"
#include "xcp_ups_fixture.h"

using namespace comm;
using namespace commtest;

namespace xcp_ups_test {

// Meters served by the meter-test model: index in the map, format, raw field.
struct ServedMeter {
    uint8_t index;
    uint8_t format;
    uint32_t raw;
};

UpsModel meteredModel(const std::vector<ServedMeter>& served) {
    UpsModel m;
    m.ident.meterMap.assign(92, 0);
    for (const ServedMeter& s : served) {
        m.ident.meterMap[s.index] = s.format;
        AppendU32(m.meters, s.raw);
    }
    return m;
}

// An alarm map marking the given XCP alarm numbers.
Bytes alarmMap(std::initializer_list<unsigned> alarms) {
    Bytes map(27, 0);
    for (unsigned a : alarms) {
        map[a / 8] |= static_cast<uint8_t>(1u << (a % 8));
    }
    return map;
}

TEST_F(XcpUpsTest, ConnectIdentifiesTheUpsAndSetsItsModesAndSegments) {
    host.triple = {0, 20, 10};
    serve(UpsModel{});
    XcpUps& ups_ = makeDriver();
    ASSERT_EQ(ups_.Connect(), ups_result::Done);

    EXPECT_TRUE(ups_.connected());
    EXPECT_EQ(ups_.DriverVersionText(), "1.2.0.26");
    EXPECT_EQ(data.upsConnected.load(), 1);
    EXPECT_EQ(data.upsIdentified.load(), 1);
    EXPECT_EQ(host.commLostCleared, 1);
    EXPECT_EQ(host.triple.unitsMs, 100);  // a zero in the triple gives the defaults
    EXPECT_EQ(host.triple.start, 20);
    EXPECT_EQ(host.triple.stop, 10);
    EXPECT_EQ(values.identity.modelText, "Test 2000");
    EXPECT_EQ(XcpModelCode(values), 350);
    EXPECT_EQ(host.topology, 2);  // online, configuration byte 16 bit 0 set

    const std::map<uint8_t, uint8_t> modes{
        {1, 2},  {4, 1},  {5, 1},  {6, 1},  {11, 2}, {12, 2}, {13, 2},  {14, 2},  {27, 1},
        {28, 1}, {29, 1}, {30, 1}, {31, 1}, {33, 1}, {70, 0}, {71, 0}, {150, 1}, {151, 1},
    };
    EXPECT_EQ(host.modes, modes);

    // Two outlets listed with 0x97: segments 0 to 2 present and switchable.
    EXPECT_EQ(data.segmentCount, 2);
    for (size_t i = 0; i <= 2; ++i) {
        EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, i), 1) << i;
        EXPECT_EQ(data.channels.get(UpsChannelTable::kSwitchableRow, i), 1) << i;
    }
    EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, 3), 0);
    EXPECT_EQ(host.segmentModes, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 1}}));
    EXPECT_EQ(host.channelFileResets, 1);

    // The identification reads, in order.
    std::vector<uint8_t> blocks;
    for (const ReceivedRequest& r : ups.requests()) {
        if (r.command < 0x80 && (blocks.empty() || blocks.back() != r.command)) {
            blocks.push_back(r.command);
        }
    }
    const std::vector<uint8_t> order{'1', 0x40, '1', 0x40, '6', '<', 'C', 'A'};
    ASSERT_GE(blocks.size(), order.size());
    EXPECT_EQ(std::vector<uint8_t>(blocks.end() - static_cast<long>(order.size()), blocks.end()), order);

    UpsInfoRecord info;
    ups_.GetUpsInfo(info);
    EXPECT_EQ(info.text(UpsInfoRecord::kModel, 21), "Test 2000");
    EXPECT_EQ(info.text(UpsInfoRecord::kSerial, 21), "SN-1234");
    EXPECT_EQ(info.text(UpsInfoRecord::kPart, 21), "PN-7");
    EXPECT_EQ(info.text(UpsInfoRecord::kIdentity, 80), "1.5 350 (C12.34) ");

    // Disconnect forgets the identity and the modes it set.
    ups_.Disconnect();
    EXPECT_FALSE(ups_.connected());
    EXPECT_FALSE(values.identity.identified);
    EXPECT_EQ(host.modes[4], 0);
    EXPECT_EQ(host.modes[33], 0);
}

TEST_F(XcpUpsTest, TheLinkFollowsThePortTypeOfTheSettings) {
    struct Case {
        uint8_t portType;
        uint8_t protocolFlag;
        int32_t type;
        std::string address;
        const char* second;  // null: none
    };
    const Case cases[] = {
        {kPortSerial, 0, XCP_TYPE_SERIAL, "/dev/ttyS3", nullptr},
        {kPortUsb, 0, XCP_TYPE_USBKIT, "255", nullptr},
        {kPortNetworkCard, 1, XCP_TYPE_UDP, "192.0.2.7", "write"},
        {kPortNetworkCard, 0, XCP_TYPE_SNMP, "192.0.2.7", "read,write"},
        {kPortNetworkCard, 2, 0, "192.0.2.7", nullptr},
    };
    for (const Case& c : cases) {
        host.link = UpsLinkSettings{c.portType, "/dev/ttyS3", "192.0.2.7", c.protocolFlag, "read", "write"};
        int32_t type = -1;
        std::string address;
        std::string second = "(none)";
        XcpUps::Options options;
        options.linkOpener = [&](int32_t t, const std::string& a, const std::string* s, int32_t* code) {
            type = t;
            address = a;
            second = s != nullptr ? *s : "(none)";
            *code = XCPERR_CONNNOTOPEN;
            return std::unique_ptr<XcpConnection>();
        };
        XcpUps driver(host, data, values, clock, options);
        EXPECT_EQ(driver.Connect(), ups_result::NoAnswer);
        EXPECT_EQ(type, c.type) << int(c.portType) << "/" << int(c.protocolFlag);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(second, c.second != nullptr ? c.second : "(none)");
        EXPECT_FALSE(driver.connected());
    }
}

TEST_F(XcpUpsTest, TopologyFollowsTheBlockTheModelAndTheMeters) {
    struct Case {
        Bytes topology;  // empty: the UPS refuses the block
        uint16_t modelCode;
        uint8_t byte16;
        bool meters;
        uint8_t expected;
    };
    const Case cases[] = {
        {{0x21, 0}, 350, 1, true, 0}, {{0x10, 0}, 440, 1, true, 1}, {{0x10, 0}, 350, 1, true, 5},
        {{0, 0}, 350, 1, true, 5},    {{}, 350, 1, true, 5},        {{0x40, 0}, 350, 1, true, 2},
        {{0x40, 0}, 350, 0, true, 3}, {{0x40, 0}, 450, 1, true, 6}, {{0x40, 0}, 350, 1, false, 6},
    };
    for (const Case& c : cases) {
        FakeXcpUps fake(clock);
        UpsModel m;
        m.modelCode = c.modelCode;
        m.configByte16 = c.byte16;
        if (!c.meters) {
            m.commands = {'1', '3', '5', '6', 0x40, 'C', 0xA0};
        }
        const Bytes ident = m.identification();
        fake.standardUps(m.ident, m.commands);
        fake.block('1', ident);
        fake.on(0xA0, [ident](const Bytes&) { return BlockReply('1', ident); });
        fake.block('6', m.configuration());
        if (c.topology.empty()) {
            fake.ack('C', '2');
        } else {
            fake.block('C', c.topology);
        }
        FakeUpsHost h;
        h.link.deviceName = "/dev/ttyFAKE0";
        UpsDataBlock d;
        XcpBlockValues v;
        XcpUps::Options options;
        options.serialOpener = fake.opener();
        XcpUps driver(h, d, v, clock, options);
        ASSERT_EQ(driver.Connect(), ups_result::Done);
        EXPECT_EQ(h.topology, c.expected) << int(c.modelCode) << " " << int(c.byte16);
        if (c.expected == 6) {
            for (uint8_t id : {5, 6, 20, 21, 22, 121}) {
                EXPECT_EQ(h.modes[id], 0) << int(id);
            }
            EXPECT_EQ(h.modes[4], 1);
            // Model 450 may still shut down.
            EXPECT_EQ(h.modes[29], c.modelCode == 450 ? 1 : 0);
        }
    }
}

TEST_F(XcpUpsTest, PollMapsAlarmsAndStopsAtTheEndOfTheAlarmBlock) {
    UpsModel m;
    // XCP alarms 2 (no table entry), 7, 56, 57 and 203 are supported; the
    // block has bytes for the first four only.
    m.ident.alarmMap = alarmMap({2, 7, 56, 57, 203});
    m.alarms = {1, 1, 1, 0};
    m.status[0] = 0x50;
    data.reportedStatus.setAlarm(70, 1);  // already reported: keeps its time
    data.workingStatus.setAlarmTime(70, 1234);
    connected(m);
    clock.advance(5000);
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    const UpsStatusRecord& s = data.workingStatus;
    EXPECT_EQ(s.alarm(1), 1);   // table value 0: alarm 1, severity 1
    EXPECT_EQ(s.alarm(70), 1);  // XCP 7
    EXPECT_EQ(s.alarm(4), 1);   // XCP 56, low battery, not on battery
    EXPECT_EQ(s.alarm(2), 0);
    EXPECT_EQ(s.alarm(15), 0);  // XCP 203 lies past the block
    EXPECT_EQ(s.alarmTime(1), static_cast<uint32_t>(clock.wallSeconds()));
    EXPECT_EQ(s.alarmTime(70), 1234u);
    EXPECT_EQ(data.outputMeters.value(33), 0u);
    EXPECT_EQ(data.pollingSuspended.load(), 0);
    // The battery test block's string state 3 (floating) gives 2.
    EXPECT_EQ(data.batteryMeters.value(9), 2u);
    EXPECT_TRUE(data.batteryMeters.valid(9));
}

TEST_F(XcpUpsTest, OnBatteryRaisesTheSeverityAndClearsWhatCannotHold) {
    UpsModel m;
    m.modelCode = 525;
    m.ident.alarmMap = alarmMap({2, 7, 56, 105, 168});
    m.alarms = {1, 1, 1, 1, 1};
    m.status[0] = 0xF0;
    m.batteryTest[19] = 0;  // no battery string states
    connected(m);
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    const UpsStatusRecord& s = data.workingStatus;
    // XCP 168 on model 525 sets alarm 2, which clears 77 (also from 168),
    // 1, 70 and 73 in the same poll and raises low battery to severity 2.
    EXPECT_EQ(s.alarm(2), 2);
    for (size_t cleared : {77, 1, 70, 73}) {
        EXPECT_EQ(s.alarm(cleared), 0) << cleared;
    }
    EXPECT_EQ(s.alarm(4), 2);
    EXPECT_EQ(data.batteryMeters.value(9), 5u);
    EXPECT_EQ(data.outputMeters.value(33), 1u);

    // Back on mains: the alarms go and their times are cleared.
    data.reportedStatus = data.workingStatus;
    ups.block('5', Bytes{0, 0, 0, 0, 0});
    ups.block('3', Bytes(19, 0x50));
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    EXPECT_EQ(s.alarm(2), 0);
    EXPECT_EQ(s.alarmTime(2), 0u);
    EXPECT_EQ(data.batteryMeters.value(9), 4u);
}

TEST_F(XcpUpsTest, PollDecodesAndPlacesTheMeters) {
    // Nominal 208 V from the configuration, phase voltage 120 V: the limits
    // are rescaled by the square root of 3.
    UpsModel m = meteredModel({
        {23, 0xF0, 600},               // output VA
        {32, 0xF0, 27},                // battery volts
        {35, 0xE2, 754},               // battery seconds
        {47, 0xF0, 37},                // load percent
        {56, 0x62, FloatBits(229.5f)},  // input volts
        {71, 0xE0, 1},                 // skipped: input slot 22 untouched
        {78, 0x62, FloatBits(120.0f)},  // phase volts
        {79, 0x62, FloatBits(120.0f)},
        {91, 0xF0, 5000},  // energy
    });
    m.nominalVoltage = 208;
    m.commands = {'1', '3', '4', '5', '6', 0x40, 0x8A, 0xA0};  // no limits or battery test block
    data.inputMeters.set(22, 777);
    connected(m);
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    const UpsMeterRecord& out = data.outputMeters;
    const UpsMeterRecord& in = data.inputMeters;
    const UpsMeterRecord& bat = data.batteryMeters;
    EXPECT_EQ(bat.value(6), 1234u);  // 754 s = 12 min 34 s
    EXPECT_EQ(bat.value(7), 2700u);
    EXPECT_EQ(in.value(3), 22950u);
    EXPECT_EQ(in.value(22), 777u);
    EXPECT_EQ(out.value(3), 12000u);
    EXPECT_EQ(out.value(0), 12009u);
    EXPECT_EQ(out.value(1), 13210u);
    EXPECT_EQ(out.value(2), 10808u);
    EXPECT_EQ(out.value(35), 10808u);
    EXPECT_EQ(out.value(34), 13210u);
    EXPECT_EQ(out.value(23), 60u);  // output power / 10
    EXPECT_EQ(out.value(36), 37u);
    EXPECT_TRUE(out.valid(36));
    EXPECT_FALSE(out.valid(37));  // a phase this UPS lacks
    EXPECT_EQ(out.value(39), 500000u);
    EXPECT_EQ(host.statistics.dayStartReading, 5000u);  // the first reading starts the record
    EXPECT_EQ(host.statisticsWrites, 1);
    EXPECT_EQ(out.value(18), 0u);  // no rated power known
    EXPECT_FALSE(out.valid(18));
    // Slot 9 was not set by an alarm or the battery block: 4, resting.
    EXPECT_EQ(bat.value(9), 4u);
}

// Output limits 35 and 34 from the limits block: rescaled with the others
// only when the measured phase voltage lies outside them.
TEST_F(XcpUpsTest, PollRescalesOuterLimitsOnlyWhenTheyMissThePhaseVoltage) {
    struct Case {
        uint16_t low;
        uint16_t high;
        uint32_t expectedLow;
        uint32_t expectedHigh;
    };
    for (const Case& c : {Case{100, 140, 10000, 14000}, Case{187, 229, 10796, 13221}}) {
        SCOPED_TRACE(c.low);
        UpsModel m = meteredModel({{78, 0x62, FloatBits(120.0f)}, {79, 0x62, FloatBits(120.0f)}});
        m.nominalVoltage = 208;
        PutU16(m.limits, 10, c.low);
        PutU16(m.limits, 12, c.high);
        connected(m);
        ASSERT_EQ(driver->Poll(), ups_result::Done);
        const UpsMeterRecord& out = data.outputMeters;
        EXPECT_EQ(out.value(1), 13210u);  // the limits between lines are rescaled either way
        EXPECT_EQ(out.value(2), 10808u);
        EXPECT_EQ(out.value(35), c.expectedLow);
        EXPECT_EQ(out.value(34), c.expectedHigh);
    }
}

TEST_F(XcpUpsTest, ThreePhaseRatedPowerAndBatteryLimits) {
    UpsModel m = meteredModel({{68, 0xF0, 12}, {85, 0xF0, 0}});
    m.ident.phases = 3;
    PutU16(m.limits, 4, 40);  // 2000 W
    m.limits[25] = 20;
    m.limits[26] = 25;
    connected(m);
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    const UpsMeterRecord& out = data.outputMeters;
    EXPECT_EQ(out.value(18), 40u * 50 / 30);  // meter 85 is 0: from the rated power
    EXPECT_EQ(out.value(9), 1200u);
    EXPECT_EQ(out.value(10), 1200u);
    EXPECT_TRUE(out.valid(24));
    EXPECT_TRUE(out.valid(25));
    EXPECT_EQ(data.batteryMeters.value(10), 2000u);
    EXPECT_EQ(data.batteryMeters.value(11), 2500u);
    EXPECT_TRUE(data.batteryMeters.valid(10));

    // Equal limits bytes: the battery slots become invalid.
    m.limits[26] = 20;
    ups.block('<', m.limits);
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    EXPECT_FALSE(data.batteryMeters.valid(10));
    EXPECT_FALSE(data.batteryMeters.valid(11));
}

TEST_F(XcpUpsTest, SilentUpsGivesNoAnswerAfterTheRetries) {
    connected(UpsModel{});
    ups.on('5', [](const Bytes&) { return Bytes{}; });
    host.retries = 3;
    const int64_t before = clock.nowMs();
    EXPECT_EQ(driver->Poll(), ups_result::NoAnswer);
    EXPECT_EQ(ups.requestsFor('5').size(), 3u);
    EXPECT_GE(clock.nowMs() - before, 2 * 200);

    // Once communication is marked lost, a single read.
    ups.clearRequests();
    host.commState = 0;
    EXPECT_EQ(driver->Poll(), ups_result::NoAnswer);
    EXPECT_EQ(ups.requestsFor('5').size(), 1u);

    // A retry count of 0 still reads once; a stopping service reads nothing.
    ups.clearRequests();
    host.commState = 1;
    host.retries = 0;
    EXPECT_EQ(driver->Poll(), ups_result::NoAnswer);
    EXPECT_EQ(ups.requestsFor('5').size(), 1u);
    ups.clearRequests();
    host.stopping = true;
    EXPECT_EQ(driver->Poll(), ups_result::NoAnswer);
    EXPECT_TRUE(ups.requestsFor('5').empty());
}

TEST_F(XcpUpsTest, DataLogRequestsAreServedByInputVoltage) {
    UpsModel m = meteredModel({{56, 0xF0, 0}});
    connected(m);
    host.dataLogRequests[0] = host.dataLogRequests[1] = host.dataLogRequests[2] = true;
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    EXPECT_EQ(host.dataLogWrites, 1);  // input at 0: only the first
    EXPECT_FALSE(host.dataLogRequests[0]);
    EXPECT_TRUE(host.dataLogRequests[1]);
    ups.block('4', Bytes{230, 0, 0, 0});
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    EXPECT_EQ(host.dataLogWrites, 3);
    EXPECT_FALSE(host.dataLogRequests[2]);
}

TEST_F(XcpUpsTest, TestStartsAreGuardedByTheLastStartTimes) {
    UpsModel m;
    m.ident.alarmMap = alarmMap({168});  // reported as alarm 77
    m.alarms = {1};
    connected(m);
    uint32_t now = static_cast<uint32_t>(clock.wallSeconds());
    EXPECT_EQ(driver->StartSystemTest(), ups_result::Done);
    EXPECT_EQ(host.systemTestTime, now);
    EXPECT_EQ(host.configWrites, 1);
    EXPECT_TRUE(driver->testStarted());
    // Within the same second: refused, the battery test too.
    now = static_cast<uint32_t>(clock.wallSeconds());
    host.systemTestTime = now;
    EXPECT_EQ(driver->StartSystemTest(), ups_result::Refused);
    EXPECT_EQ(driver->StartBatteryTest(), ups_result::Refused);
    // Within 60 s: done, and nothing sent.
    host.systemTestTime = now - 30;
    EXPECT_EQ(driver->StartSystemTest(), ups_result::Done);
    EXPECT_EQ(ups.requestsFor(0xB2).size(), 1u);
    EXPECT_EQ(ups.requestsFor(0xB2)[0].params, Bytes{1});
    EXPECT_EQ(host.systemTestTime, now - 30);

    // The poll after a start clears alarm 77 and the flag; the next one
    // reports it again.
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    EXPECT_FALSE(driver->testStarted());
    EXPECT_EQ(data.workingStatus.alarm(77), 0);
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    EXPECT_EQ(data.workingStatus.alarm(77), 1);

    host.batteryTestTime = static_cast<uint32_t>(clock.wallSeconds()) - 10;
    ups.clearRequests();
    EXPECT_EQ(driver->StartBatteryTest(), ups_result::Done);  // recent: the stored result, nothing sent
    EXPECT_TRUE(ups.requestsFor(0xB1).empty());
    EXPECT_EQ(ups.requestsFor(';').size(), 1u);
    clock.advance(60000);
    EXPECT_EQ(driver->StartBatteryTest(), ups_result::Done);
    EXPECT_EQ(ups.requestsFor(0xB1)[0].params, (Bytes{10, 30}));

    // A busy or refusing UPS: no answer, and the times stay.
    clock.advance(120000);
    const uint32_t systemTime = host.systemTestTime;
    ups.ack(0xB2, '3');
    EXPECT_EQ(driver->StartSystemTest(), ups_result::NoAnswer);
    ups.ack(0xB1, '2');
    EXPECT_EQ(driver->StartBatteryTest(), ups_result::NoAnswer);
    EXPECT_EQ(host.systemTestTime, systemTime);
}

TEST_F(XcpUpsTest, SystemTestResultCombinesTheEntries) {
    UpsModel m;
    m.testResults = {2, 2, 2, 0xAA, 5, 0xBB};
    connected(m);
    UpsTestResultRecord result;
    result.setU8(100, 0xEE);
    EXPECT_EQ(driver->GetSystemTestResult(result), ups_result::Done);
    EXPECT_EQ(result.u8(0), 5);
    EXPECT_EQ(result.u32(2), host.systemTestTime);
    EXPECT_EQ(result.u8(6), 2);
    EXPECT_EQ(result.u8(7), 2);
    EXPECT_EQ(result.u8(8), 5);
    EXPECT_EQ(result.u8(100), 0);

    // An entry beyond the block; a busy UPS; a refusing one.
    ups.block('?', Bytes{3, 2, 1, 0});
    EXPECT_EQ(driver->GetSystemTestResult(result), ups_result::NoAnswer);
    ups.ack('?', '3');
    EXPECT_EQ(driver->GetSystemTestResult(result), ups_result::Done);
    EXPECT_EQ(result.u8(0), 250);
    ups.ack('?', '2');
    EXPECT_EQ(driver->GetSystemTestResult(result), ups_result::Done);
    EXPECT_EQ(result.u8(0), 255);

    // 255 entries of length 0 fill no more than the entry bytes.
    ups.block('?', Bytes{255, 0, 1});
    EXPECT_EQ(driver->GetSystemTestResult(result), ups_result::Done);
    EXPECT_EQ(result.u8(258), 1);
    EXPECT_EQ(result.u16(259), 0);
    EXPECT_EQ(result.u8(261), 0);
    EXPECT_TRUE(driver->testStarted());  // a result of 1: running
}

TEST_F(XcpUpsTest, BatteryTestResultCopiesDetailsAndStates) {
    UpsModel m;
    connected(m);
    Bytes block(19, 0);
    block[0] = 2;
    block[18] = 3;
    block.insert(block.end(), {0x11, 0x22, 0x33, 2, 4, 2});  // 3 details, 2 states
    ups.block(';', block);
    UpsTestResultRecord result;
    EXPECT_EQ(driver->GetBatteryTestResult(&result), ups_result::Done);
    EXPECT_EQ(result.u8(0), 2);
    EXPECT_EQ(result.u8(6), 2);
    EXPECT_EQ(result.u8(7), 3);
    EXPECT_EQ(result.u8(8), 0x11);
    EXPECT_EQ(result.u8(10), 0x33);
    EXPECT_EQ(result.u8(11), 0);
    EXPECT_EQ(data.batteryMeters.value(9), 1u);  // the lower of 2 -> 1 and 4 -> 3

    // A detail count the block does not hold and that would pass the record.
    Bytes hostile(19, 0);
    hostile[18] = 255;
    hostile.resize(200, 0x5A);
    ups.block(';', hostile);
    EXPECT_EQ(driver->GetBatteryTestResult(&result), ups_result::Done);
    EXPECT_EQ(result.u8(7), 255);
    EXPECT_EQ(result.u8(8 + 180), 0x5A);
    EXPECT_EQ(result.u8(8 + 181), 0);

    ups.ack(';', '3');
    EXPECT_EQ(driver->GetBatteryTestResult(&result), ups_result::Done);
    EXPECT_EQ(result.u8(0), 250);
    EXPECT_EQ(result.u8(6), 250);
    ups.ack(';', '2');
    EXPECT_EQ(driver->GetBatteryTestResult(&result), ups_result::NoAnswer);
    EXPECT_EQ(result.u8(0), 255);
}

TEST_F(XcpUpsTest, ShutdownLoadOfTheWholeUpsRetriesWithAShorterDelay) {
    connected(UpsModel{});
    host.channelRestartMinutes[2] = 3;
    ups.ack(0x8A, '2');
    EXPECT_EQ(driver->ShutdownLoad(0, 300), ups_result::NoAnswer);
    const std::vector<Bytes> expected{
        {0x97, 2, 1, 60, 0},   // restart delay of outlet 1: 1 minute (none stored)
        {0x97, 2, 2, 180, 0},  // outlet 2: its stored 3 minutes
        {0x8A, 0x2C, 0x01},    // 300 s
        {0x8A, 255, 0},        // the second attempt asks for 255 s
    };
    EXPECT_EQ(controls(), expected);

    // On-delay models set 10 s first; an accepting UPS ends after one try.
    ups.ack(0x8A, '1');
    UpsModel onDelay;
    onDelay.modelCode = 522;
    ups.block('6', onDelay.configuration());
    driver->ClearData();
    ASSERT_EQ(driver->Connect(), ups_result::Done);
    ups.clearRequests();
    EXPECT_EQ(driver->ShutdownLoad(1, 0), ups_result::Done);
    const std::vector<Bytes> segment{{0x97, 2, 1, 60, 0}, {0x97, 2, 1, 10, 0}, {0x8A, 1, 0, 1}};
    EXPECT_EQ(controls(), segment);
}

TEST_F(XcpUpsTest, ShutdownUpsOnASingleOutletByModel) {
    struct Case {
        uint16_t modelCode;
        bool usb;
        std::vector<Bytes> expected;
        int64_t waitedMs;
    };
    const Case cases[] = {
        {350, false, {{0x93, 2, 0}, {0x91, 5, 0}}, 0},
        {450, false, {{0x8A, 120, 0}}, 0},
        {470, true, {{0x91, 5, 0}, {0x93, 2, 0}}, 0},
        {500, true, {{0x93, 2, 0}, {0x91, 5, 0}}, 10000},  // on after 295 s
        {500, false, {{0x93, 2, 0}, {0x91, 5, 0}}, 0},
    };
    for (const Case& c : cases) {
        UpsModel m;
        m.modelCode = c.modelCode;
        m.commands = {'1', '3', '5', '6', 0x40, 0x89, 0x8A, 0x8B, 0x91, 0x93, 0xA0};  // one outlet, no 0x97
        connected(m, c.usb);
        const int64_t before = clock.nowMs();
        EXPECT_EQ(driver->ShutdownUps(0, 2, 3), ups_result::Done) << c.modelCode;
        EXPECT_EQ(controls(), c.expected) << c.modelCode << (c.usb ? " usb" : "");
        if (c.waitedMs > 0) {
            EXPECT_GE(clock.nowMs() - before, c.waitedMs);
        }
    }
}

TEST_F(XcpUpsTest, ShutdownUpsAcceptsASilentLoadOffOnly) {
    UpsModel m;
    connected(m);
    // Several outlets with a restart: prepare each, then off with restart.
    EXPECT_EQ(driver->ShutdownUps(0, 0, 2), ups_result::Done);
    const std::vector<Bytes> prepared{{0x97, 2, 1, 120, 0}, {0x97, 2, 2, 120, 0}, {0x8A, 1, 0}};
    EXPECT_EQ(controls(), prepared);

    // The port fails as the output goes off: still done. A UPS that merely
    // stays silent, or is busy, did not take it.
    ups.on(0x8A, [this](const Bytes&) {
        ups.line().setFailing(platform::FakeSerialOp::Read);
        return Bytes{};
    });
    EXPECT_EQ(driver->ShutdownUps(2, 1, 1), ups_result::Done);
    ups.line().setFailing(platform::FakeSerialOp::Read, false);
    ups.on(0x8A, [](const Bytes&) { return Bytes{}; });
    EXPECT_EQ(driver->ShutdownUps(2, 1, 1), ups_result::NoAnswer);
    ups.ack(0x8A, '3');
    EXPECT_EQ(driver->ShutdownUps(2, 1, 1), ups_result::NoAnswer);

    // Without a restart on several outlets: off after the delay for the segment.
    ups.clearRequests();
    EXPECT_EQ(driver->ShutdownUps(1, 4, 0), ups_result::Done);
    EXPECT_EQ(controls(), (std::vector<Bytes>{{0x97, 3, 1, 0xF0, 0}}));
    EXPECT_EQ(driver->ShutdownUps(300, 4, 0), ups_result::NoAnswer);  // no such segment
}

TEST_F(XcpUpsTest, CancelShutdownAndSwitchSegment) {
    UpsModel m;
    m.outlets = {2, 6, 1, 3, 0, 0, 10, 0, 2, 1, 0, 0, 10, 0};  // outlet 1 off pending
    connected(m);
    EXPECT_EQ(driver->CancelShutdown(0), ups_result::Done);
    EXPECT_EQ(controls(), (std::vector<Bytes>{{0x97, 3, 1, 0, 0}}));

    ups.clearRequests();
    m.outlets[3] = 1;
    ups.block('A', m.outlets);
    EXPECT_EQ(driver->SwitchSegment({2, 5, 10}), ups_result::Done);
    const std::vector<Bytes> switched{
        {0x97, 2, 2, 1, 0},     // restart delay 1 s
        {0x97, 3, 2, 44, 1},    // off after 300 s
        {0x97, 4, 2, 0x84, 3},  // on after 900 s
    };
    EXPECT_EQ(controls(), switched);

    // Off now and on after the restart; cancel and on.
    ups.clearRequests();
    EXPECT_EQ(driver->SwitchSegment({1, 0, 2}), ups_result::Done);
    EXPECT_EQ(driver->SwitchSegment({1, kUpsSwitchCancel, 0}), ups_result::Done);
    const std::vector<Bytes> offOn{{0x97, 3, 1, 1, 0}, {0x97, 4, 1, 120, 0}, {0x97, 4, 1, 1, 0}};
    EXPECT_EQ(controls(), offOn);
    EXPECT_EQ(driver->SwitchSegment({1, 0x8000, 0}), ups_result::Refused);

    // Model 250 cancels nothing.
    UpsModel quiet;
    quiet.modelCode = 250;
    quiet.outlets = m.outlets;
    quiet.outlets[3] = 3;
    connected(quiet);
    EXPECT_EQ(driver->CancelShutdown(1), ups_result::Done);
    EXPECT_TRUE(ups.requests().empty());
}

TEST_F(XcpUpsTest, RestartDelaysFromTheOutletBlock) {
    connected(UpsModel{});
    // Every listed outlet takes a restart delay; the whole UPS is no outlet.
    EXPECT_EQ(data.channels.get(UpsChannelTable::kRestartDelayRow, 0), 0);
    EXPECT_EQ(data.channels.get(UpsChannelTable::kRestartDelayRow, 1), 1);
    EXPECT_EQ(data.channels.get(UpsChannelTable::kRestartDelayRow, 2), 1);
    uint16_t seconds = 0;
    EXPECT_EQ(driver->GetRestartDelay(2, seconds), ups_result::Done);
    EXPECT_EQ(seconds, 10);
    EXPECT_EQ(driver->GetRestartDelay(3, seconds), ups_result::NotSupported);

    // The UPS now reports a different count than at identification.
    ups.block('A', Bytes{3, 6, 1, 1, 0, 0, 10, 0, 2, 1, 0, 0, 10, 0, 3, 1, 0, 0, 10, 0});
    EXPECT_EQ(driver->GetRestartDelay(1, seconds), ups_result::NoAnswer);

    // An entry cut off by the block's end names nothing readable.
    ups.block('A', Bytes{2, 6, 1, 1, 0, 0, 10, 0, 2, 1});
    EXPECT_EQ(driver->GetRestartDelay(2, seconds), ups_result::NotSupported);

    EXPECT_EQ(driver->SetRestartDelay(1, 2), ups_result::Done);
    EXPECT_EQ(driver->SetRestartDelay(0, 1), ups_result::Done);
    EXPECT_EQ(driver->SetRestartDelay(5, 1), ups_result::NotSupported);
    EXPECT_EQ(controls(), (std::vector<Bytes>{{0x97, 2, 1, 120, 0}, {0x97, 2, 2, 60, 0}, {0x97, 2, 1, 60, 0}}));
}

TEST_F(XcpUpsTest, HostileOutletAndIdentificationBlocksAreBounded) {
    UpsModel m;
    // An outlet block claiming 255 entries of length 0, and restart-delay
    // names past the 64 segments.
    m.outlets = {255, 0, 1, 1};
    m.ident.alarmMap = Bytes(40, 0xFF);  // more alarms than the alarm block has bytes
    m.alarms = {1};
    connected(m);
    EXPECT_EQ(data.segmentCount, 255);
    EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, 63), 1);
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    EXPECT_EQ(data.workingStatus.alarm(20), 1);  // XCP alarm 0 only

    // Entries of 3 bytes: outlets 200 (past the segments) and 2, then one
    // cut off by the block's end.
    ups.block('A', Bytes{4, 3, 200, 1, 0, 2, 2, 99, 3, 1});
    driver->ClearData();
    ASSERT_EQ(driver->Connect(), ups_result::Done);
    EXPECT_EQ(data.channels.get(UpsChannelTable::kRestartDelayRow, 2), 1);
    EXPECT_EQ(data.channels.get(UpsChannelTable::kRestartDelayRow, 3), 0);
    EXPECT_EQ(data.channels.get(UpsChannelTable::kRestartDelayRow, 0), 0);
    ASSERT_EQ(driver->Poll(), ups_result::Done);
    EXPECT_EQ(data.channels.get(UpsChannelTable::kPresentRow, 2), 2);  // off
}

TEST_F(XcpUpsTest, HornStatusReadsAndSetsTheAudibleAlarm) {
    serve(UpsModel{});
    makeDriver();
    uint8_t request[2] = {0, 0};
    EXPECT_EQ(driver->HornStatus(request), ups_result::NotSupported);  // no connection
    ASSERT_EQ(driver->Connect(), ups_result::Done);
    model.limits[17] = 2;
    ups.block('<', model.limits);
    EXPECT_EQ(driver->HornStatus(request), XCPERR_NOERROR);
    EXPECT_EQ(request[1], 2);
    uint8_t set[2] = {1, 0};
    ups.clearRequests();
    EXPECT_EQ(driver->HornStatus(set), XCPERR_NOERROR);
    EXPECT_EQ(controls(), (std::vector<Bytes>{{0x95, 6, 0, 0}}));
    ups.ack(0x95, '3');
    EXPECT_EQ(driver->HornStatus(set), XCPERR_BUSYRETRY);
}

TEST_F(XcpUpsTest, UsbReadFailureClosesTheLinkAndTheNextConnectWaits) {
    connected(UpsModel{}, true);
    ups.on('5', [](const Bytes&) { return Bytes{}; });
    EXPECT_EQ(driver->Poll(), ups_result::NoAnswer);
    EXPECT_FALSE(driver->connected());
    EXPECT_TRUE(driver->reconnectPending());
    ups.block('5', Bytes{0});
    const int64_t before = clock.nowMs();
    ASSERT_EQ(driver->Connect(), ups_result::Done);
    EXPECT_GE(clock.nowMs() - before, 5000);
    EXPECT_FALSE(driver->reconnectPending());
}

TEST_F(XcpUpsTest, DetectionKeepsTheDriverOffThePort) {
    connected(UpsModel{});
    data.detectionRunning = 1;
    EXPECT_EQ(driver->Poll(), ups_result::NoAnswer);
    EXPECT_TRUE(ups.requests().empty());
}

class EnergyStatisticsTest : public XcpUpsTest {
protected:
    void SetUp() override {
        XcpUpsTest::SetUp();
        const char* tz = getenv("TZ");
        savedTz_ = tz != nullptr ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(EnergyStatisticsTest, TotalsGrowWithTheReadingAndTheDayCloses) {
    // 1700000000 is 22:13:20 UTC.
    makeDriver();
    driver->UpdateEnergyStatistics(100);  // no file: the record starts
    EXPECT_EQ(host.statistics.dayStartReading, 100u);
    EXPECT_EQ(host.statistics.firstTime, static_cast<uint32_t>(kStart));
    driver->UpdateEnergyStatistics(5000);
    EXPECT_EQ(host.statistics.totalA, 100u + 4900u);
    driver->UpdateEnergyStatistics(10);  // the meter was reset
    EXPECT_EQ(host.statistics.totalA, 5001u);
    EXPECT_EQ(host.statistics.totalB, 5001u);
    driver->UpdateEnergyStatistics(10);
    EXPECT_EQ(host.statistics.totalA, 5001u);
    EXPECT_TRUE(host.events.empty());

    // At 23:59 the day's amount is stored and raised when not 0.
    clock.advance((23 * 3600 + 59 * 60 + 10 - (22 * 3600 + 13 * 60 + 20)) * 1000LL);
    driver->UpdateEnergyStatistics(130);
    EXPECT_EQ(host.statistics.lastDayAmount, 30);
    EXPECT_TRUE(host.raised(19));
    EXPECT_EQ(host.statistics.dayStartReading, 130u);
    EXPECT_EQ(host.statistics.dayStartTime, static_cast<uint32_t>(clock.wallSeconds()));
    // Within the same minute it does not run again; a zero day raises nothing.
    host.events.clear();
    clock.advance(20000);
    driver->UpdateEnergyStatistics(130);
    EXPECT_TRUE(host.events.empty());
    clock.advance(24 * 3600 * 1000LL);
    driver->UpdateEnergyStatistics(130);
    EXPECT_EQ(host.statistics.lastDayAmount, 0);
    EXPECT_TRUE(host.events.empty());
}

TEST(FormatHexBlock, SixteenBytesALine) {
    std::vector<uint8_t> bytes(17);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(0xF0 + i);
    }
    EXPECT_EQ(FormatHexBlock(bytes.data(), bytes.size()),
              "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \n00 \n");
    EXPECT_EQ(FormatHexBlock(bytes.data(), 0), "");
}

class XcpUpsDumpTest : public XcpUpsTest {
protected:
    void SetUp() override {
        XcpUpsTest::SetUp();
        platform::createInstallTree(root.path());
        host.installRoot = root.path();
    }
    std::string file(const char* name) const {
        std::ifstream in(platform::InstallPaths(root.path()).p3Data() + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    platform::TempDir root;
};

TEST_F(XcpUpsDumpTest, StatusAndBlockDumpsAppendToTheirFiles) {
    UpsModel m;
    m.ident.alarmMap = alarmMap({59});
    m.alarms = {1};
    m.testResults = {1, 1, 2};
    connected(m);
    EXPECT_EQ(driver->WriteStatusDump(), ups_result::Done);
    const std::string expected =
        "<STATUS>\nACFAILURE = TRUE\nLOWBATTERY = FALSE\nABNORMAL = TRUE\nOVERLOAD = FALSE\n"
        "ONBYPASS = FALSE\nUPSOFF = FALSE\n</STATUS>\n\n<STEST>\n01 01 02 \n</STEST>\n\n<BTEST>\n" +
        FormatHexBlock(m.batteryTest.data(), m.batteryTest.size()) + "</BTEST>\n\n";
    EXPECT_EQ(file("Status.dat"), expected);
    EXPECT_EQ(driver->WriteStatusDump(), ups_result::Done);
    EXPECT_EQ(file("Status.dat"), expected + expected);

    EXPECT_EQ(driver->WriteBlockDump(), ups_result::Done);
    const std::string blocks = file("Blockdump.dat");
    size_t at = 0;
    for (const char* tag : {"<IDBLOCK>", "<STATUSBLOCK>", "<METERBLOCK>", "<ALARMBLOCK>", "<EXLIMITSBLOCK>",
                            "<CONFIGBLOCK>"}) {
        const size_t found = blocks.find(tag, at);
        ASSERT_NE(found, std::string::npos) << tag;
        at = found;
    }
    EXPECT_NE(blocks.find("<ALARMBLOCK>\n01 \n</ALARMBLOCK>\n\n"), std::string::npos);

    // A file that cannot be written.
    host.installRoot = root.path() + "/missing";
    EXPECT_EQ(driver->WriteStatusDump(), ups_result::NotStored);
}

TEST_F(XcpUpsDumpTest, HistoryDumpsAndMailCommandTests) {
    UpsModel m;
    connected(m);
    EXPECT_EQ(driver->WriteHmimicDump(), ups_result::Refused);  // the UPS lacks 'X'
    EXPECT_TRUE(ups.requestsFor('X').empty());
    EXPECT_EQ(driver->Pop3Alert24(), ups_result::Done);
    EXPECT_EQ(driver->Pop3SystemTest(), ups_result::Done);
    ups.ack(0xB2, '2');
    EXPECT_EQ(driver->Pop3SystemTest(), ups_result::Refused);
    ups.ack(0xB1, '3');
    EXPECT_EQ(driver->Pop3BatteryTest(), XCPERR_BUSYRETRY);
    EXPECT_EQ(controls(), (std::vector<Bytes>{{0x9A, 4}, {0xB2, 1}, {0xB2, 1}, {0xB1, 10, 30}}));

    m.commands.push_back('X');
    m.commands.erase(std::find(m.commands.begin(), m.commands.end(), 0x9A));
    connected(m);
    ups.on('X', [](const Bytes& params) { return BlockReply('X', params[0] == 1 ? Bytes{7, 7} : Bytes{8}); });
    EXPECT_EQ(driver->WriteHmimicDump(), ups_result::Done);
    EXPECT_EQ(driver->WriteHbatteryDump(), ups_result::Done);
    EXPECT_EQ(file("Hmimic.dat"), "<STEST>\n07 07 \n</STEST>\n\n");
    EXPECT_EQ(file("Hbattery.dat"), "<BTEST>\n08 \n</BTEST>\n\n");
    EXPECT_EQ(ups.requestsFor('X')[1].params, (Bytes{2, 0, 1, 0}));
    EXPECT_EQ(driver->Pop3Alert24(), ups_result::Refused);
}

}  // namespace xcp_ups_test
