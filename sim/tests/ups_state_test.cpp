// The protocol-free UPS model: countdown order, battery, meters.

#include <gtest/gtest.h>

#include "sim/ups_state.h"

namespace {

using sim::UpsConfig;
using sim::UpsState;

TEST(UpsState, CountdownsRunInTheOrderTheyFallDue) {
    // One long step over both: off at 10 s, on at 20 s ends on; the other way round ends off.
    UpsState ups(UpsConfig{});
    // Output 1 goes off 10 s after time 0, then on 20 s after it.
    ups.switchAfter(1, false, 10, 0);
    ups.switchAfter(1, true, 20, 0);
    // advance takes an absolute time. This single jump to 100 fires both countdowns in due order,
    // so the later switch-on wins.
    ups.advance(100);
    EXPECT_TRUE(ups.output(1, 100).on);

    ups.switchAfter(1, true, 10, 100);
    ups.switchNow(1, false, 100);
    ups.switchAfter(1, false, 20, 100);
    ups.advance(200);
    // Here on falls due at 110 and off at 120, so off wins, and neither countdown remains
    // afterwards.
    EXPECT_FALSE(ups.output(1, 200).on);
    EXPECT_FALSE(ups.output(1, 200).onIn);
    EXPECT_FALSE(ups.output(1, 200).offIn);
}

TEST(UpsState, WholeUpsOffTakesTheSegmentsAndTheLoadWithIt) {
    UpsState ups(UpsConfig{});
    EXPECT_GT(ups.meters().watts, 0);
    ups.switchNow(1, false, 0);
    const double half = ups.meters().watts;
    ups.switchNow(1, true, 0);
    EXPECT_DOUBLE_EQ(half * 2, ups.meters().watts) << "two segments share the load";
    // Output 0 stands for the whole UPS.
    ups.switchNow(0, false, 0);
    EXPECT_FALSE(ups.output(2, 0).on);
    EXPECT_EQ(ups.meters().watts, 0);
    EXPECT_EQ(ups.meters().phase[0].outputVolts, 0);
}

TEST(UpsState, BatteryDrainsOnBatteryAndRecharges) {
    UpsState ups(UpsConfig{});
    const uint32_t fullRuntime = ups.meters().runtimeSeconds;
    ups.setMains(false, 0);
    EXPECT_EQ(ups.batteryState(), sim::BatteryState::Discharging);
    // Each kSecondsPerPercent seconds of discharge costs one percent, so ten times that from full
    // leaves 90.
    ups.advance(10 * UpsState::kSecondsPerPercent);
    EXPECT_DOUBLE_EQ(ups.chargePercent(), 90);
    EXPECT_LT(ups.meters().runtimeSeconds, fullRuntime);
    EXPECT_LT(ups.meters().batteryAmps, 0);
    // Charge stops at 0 however far time runs.
    ups.advance(1e6);
    EXPECT_DOUBLE_EQ(ups.chargePercent(), 0);
    ups.setMains(true, 1e6);
    EXPECT_EQ(ups.batteryState(), sim::BatteryState::Charging);
    // Times stay absolute: from 1e6, one hundred percents' worth of charging refills the battery
    // from 0, and it then floats.
    ups.advance(1e6 + 100 * UpsState::kSecondsPerPercent);
    EXPECT_EQ(ups.batteryState(), sim::BatteryState::Floating);
}

}  // namespace
