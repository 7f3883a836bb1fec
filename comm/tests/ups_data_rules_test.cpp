// The poll rules the UPS protocol drivers share, where a parameter or an
// edge case lets one rule serve drivers that differ: the voltage-scale
// correction of slots 34 and 35, an empty battery-test block, and the time
// an alarm is stamped with.

#include "comm/drivers/ups_data_rules.h"

#include "fake_ups_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace comm;

namespace {

struct VoltageScaleCase {
    const char* name;
    // Output limits 1 (high) and 2 (low), the measured voltage in slots 3
    // and 4 (phase) or 6 and 7 (between lines), slot 0 and slots 35/34.
    uint32_t high;
    uint32_t low;
    bool betweenLines;
    uint32_t measured;
    uint32_t nominal;
    uint32_t outerLow;
    uint32_t outerHigh;
    OuterLimitScale outer;
    // Expected slots 0, 1, 2, 35, 34.
    uint32_t expected[5];
};

class VoltageScaleTest : public ::testing::TestWithParam<VoltageScaleCase> {};

TEST_P(VoltageScaleTest, RescalesTheLimitsAsTheCaseSays) {
    const VoltageScaleCase& c = GetParam();
    UpsMeterRecord out;
    out.set(0, c.nominal);
    out.set(1, c.high);
    out.set(2, c.low);
    const size_t first = c.betweenLines ? 6 : 3;
    out.set(first, c.measured);
    out.set(first + 1, c.measured);
    out.set(35, c.outerLow);
    out.set(34, c.outerHigh);
    CorrectVoltageScaleAll(out, c.outer);
    const size_t slots[] = {0, 1, 2, 35, 34};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(out.value(slots[i]), c.expected[i]) << "slot " << slots[i];
    }
    EXPECT_EQ(out.value(first), c.measured);  // the measured voltage stays
}

constexpr auto kAlways = OuterLimitScale::kAlways;
constexpr auto kWhenOutside = OuterLimitScale::kWhenOutside;

// Limits 187-228 V between lines against 120 V per phase (divided by the
// root of 3), and 207-253 V per phase against 400 V between lines
// (multiplied).
INSTANTIATE_TEST_SUITE_P(
    Cases, VoltageScaleTest,
    ::testing::Values(
        VoltageScaleCase{"PhaseOuterFitAlways", 22800, 18700, false, 12000, 20800, 10000, 14000, kAlways,
                         {12009, 13164, 10796, 5774, 8083}},
        VoltageScaleCase{"PhaseOuterFitKept", 22800, 18700, false, 12000, 20800, 10000, 14000, kWhenOutside,
                         {12009, 13164, 10796, 10000, 14000}},
        VoltageScaleCase{"PhaseOuterOutside", 22800, 18700, false, 12000, 20800, 18700, 22800, kWhenOutside,
                         {12009, 13164, 10796, 10796, 13164}},
        VoltageScaleCase{"LineOuterFitAlways", 25300, 20700, true, 40000, 24000, 36000, 44000, kAlways,
                         {41569, 43821, 35853, 62354, 76210}},
        VoltageScaleCase{"LineOuterFitKept", 25300, 20700, true, 40000, 24000, 36000, 44000, kWhenOutside,
                         {41569, 43821, 35853, 36000, 44000}},
        VoltageScaleCase{"LineOuterOutside", 25300, 20700, true, 40000, 24000, 20700, 25300, kWhenOutside,
                         {41569, 43821, 35853, 35853, 43821}},
        VoltageScaleCase{"PhaseWithinLimits", 24000, 20000, false, 23000, 23000, 10000, 14000, kAlways,
                         {23000, 24000, 20000, 10000, 14000}},
        VoltageScaleCase{"LineWithinLimits", 41000, 37000, true, 40000, 40000, 10000, 14000, kWhenOutside,
                         {40000, 41000, 37000, 10000, 14000}}),
    [](const ::testing::TestParamInfo<VoltageScaleCase>& info) { return std::string(info.param.name); });

TEST(VoltageScaleDefault, RescalesSlots34And35Always) {
    UpsMeterRecord out;
    out.set(0, 20800);
    out.set(1, 22800);
    out.set(2, 18700);
    out.set(3, 12000);
    out.set(4, 12000);
    out.set(35, 10000);
    out.set(34, 14000);
    CorrectVoltageScaleAll(out);
    EXPECT_EQ(out.value(35), 5774u);
    EXPECT_EQ(out.value(34), 8083u);
}

struct BatteryTestCase {
    const char* name;
    std::vector<uint8_t> block;
    uint8_t code;
    uint8_t detailCount;
    bool running;
    bool stateSet;
    uint32_t state;
};

class BatteryTestBlockTest : public ::testing::TestWithParam<BatteryTestCase> {};

TEST_P(BatteryTestBlockTest, FillsTheRecordAndTheBatteryState) {
    const BatteryTestCase& c = GetParam();
    UpsDataBlock data;
    data.batteryMeters.set(kBatteryManagementSlot, 99);
    UpsTestResultRecord result;
    for (size_t i = 0; i < UpsTestResultRecord::kSize; ++i) {
        result.setU8(i, 0xAA);
    }
    XcpPollMarks marks;
    constexpr uint32_t kTestTime = 1700000000;
    ParseXcpBatteryTest(data, c.block.empty() ? nullptr : c.block.data(), c.block.size(), kTestTime, &result, marks);
    EXPECT_EQ(result.u8(UpsTestResultRecord::kCode), c.code);
    EXPECT_EQ(result.u8(UpsTestResultRecord::kCount), c.code);
    EXPECT_EQ(result.u32(UpsTestResultRecord::kTime), kTestTime);
    EXPECT_EQ(result.u8(UpsTestResultRecord::kEntries), c.detailCount);
    EXPECT_EQ(marks.testStarted, c.running);
    EXPECT_EQ(marks.batteryStateSet, c.stateSet);
    EXPECT_EQ(data.batteryMeters.value(kBatteryManagementSlot), c.state);
    // Past the copied details the record is cleared.
    EXPECT_EQ(result.u8(UpsTestResultRecord::kEntries + 1 + c.detailCount), 0);
}

std::vector<uint8_t> batteryBlock(uint8_t outcome, std::vector<uint8_t> details, std::vector<uint8_t> states) {
    std::vector<uint8_t> b(18, 0);
    b[0] = outcome;
    b.push_back(static_cast<uint8_t>(details.size()));
    b.insert(b.end(), details.begin(), details.end());
    b.push_back(static_cast<uint8_t>(states.size()));
    b.insert(b.end(), states.begin(), states.end());
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryTestBlockTest,
    ::testing::Values(BatteryTestCase{"EmptyBlockReadsAsResultZero", {}, 0, 0, false, false, 99},
                      BatteryTestCase{"OnlyTheResult", {2}, 2, 0, false, false, 99},
                      BatteryTestCase{"RunningWithoutStates", batteryBlock(1, {7, 8}, {}), 1, 2, true, false, 99},
                      BatteryTestCase{"LowestStringState", batteryBlock(2, {}, {6, 3, 4}), 2, 0, false, true, 2},
                      BatteryTestCase{"UnknownStringState", batteryBlock(2, {5}, {9}), 2, 1, false, true, 8}),
    [](const ::testing::TestParamInfo<BatteryTestCase>& info) { return std::string(info.param.name); });

// What a poll leaves in the data block for the alarm monitor: it reports the
// working alarms once judged, and the next poll compares against them.
struct StampedPoll {
    UpsDataBlock data;
    commtest::FakeUpsHost host;
    XcpPollMarks marks;

    void poll(uint32_t now, bool lowBattery) {
        for (size_t k = 1; k < kUpsAlarmCount; ++k) data.workingStatus.setAlarm(k, 0);
        data.workingStatus.setAlarm(ups_alarm::kOnBattery, 2);
        if (lowBattery) data.workingStatus.setAlarm(ups_alarm::kLowBattery, 1);
        FinishXcpAlarms(data, host, now, marks);
    }
    void report() { data.reportedStatus = data.workingStatus; }
};

TEST(AlarmStamp, AnAlarmRaisedOnBatteryKeepsTheTimeItFirstCameAt) {
    StampedPoll p;
    p.poll(1000, false);
    p.report();
    p.poll(1010, true);
    ASSERT_EQ(p.data.workingStatus.alarm(ups_alarm::kLowBattery), 2);  // raised on battery
    EXPECT_EQ(p.data.workingStatus.alarmTime(ups_alarm::kLowBattery), 1010u);
    p.report();
    // Polled again and again in the same state, it ages: a notification
    // delay can run out.
    p.poll(1011, true);
    p.report();
    p.poll(1015, true);
    EXPECT_EQ(p.data.workingStatus.alarmTime(ups_alarm::kLowBattery), 1010u);
    EXPECT_EQ(p.data.workingStatus.alarmTime(ups_alarm::kOnBattery), 1000u);
    p.report();
    p.poll(1020, false);
    EXPECT_EQ(p.data.workingStatus.alarmTime(ups_alarm::kLowBattery), 0u);  // gone
}

}  // namespace
