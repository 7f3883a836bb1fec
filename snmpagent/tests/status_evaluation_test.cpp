// The evaluation that follows each UPS status poll, on a virtual clock: the
// on-battery trap and its repeat, upsAlarmShutdownImminent, the shutdown
// countdown and its cancelling.

#include <gtest/gtest.h>

#include <vector>

#include "common/little_endian.h"
#include "snmpagent/agent.h"

namespace {

using namespace snmpagent;

// Fixture holding an Agent on a virtual clock, with helpers that write a status record, drain the
// trap queue and SET the shutdown delay.
class StatusEvaluationTest : public ::testing::Test {
protected:
    // Zeroes the whole status record, then for each alarm index i sets byte 20 + i to 1 and writes
    // the clock's wall seconds with putU32 at 180 + 4 * i. For example, alarm 2 touches byte 22
    // and bytes 188 to 191.
    void status(const std::vector<int>& alarms) {
        auto& record = agent_.link.records().status;
        record.fill(0);
        for (int i : alarms) {
            record[20 + static_cast<size_t>(i)] = 1;
            common::putU32(record.data() + 180 + 4 * i, static_cast<uint32_t>(clock_.wallSeconds()));
        }
    }
    // Empties the agent's trap queue, so each call sees only the traps queued since the previous
    // call.
    std::vector<int32_t> traps() {
        std::vector<int32_t> specifics;
        QueuedTrap t;
        while (agent_.TakeTrap(t)) specifics.push_back(t.specific);
        return specifics;
    }
    // True when the handler answers QV_SNMP_NO_ERROR for an INTEGER binding holding the given
    // seconds.
    bool setDelay(int64_t seconds) {
        QvVarBind b{};
        b.value.type = QV_ASN_INTEGER;
        b.value.number = seconds;
        return SetShutdownAfterDelay(agent_, b) == QV_SNMP_NO_ERROR;
    }

    platform::VirtualClock clock_;
    Agent agent_{clock_, Agent::Options{}};
};

// The repeat is not yet due 60 s after the first trap and comes at 61 s. When mains return, no
// more repeats follow, and lineBads keeps its count of 1.
TEST_F(StatusEvaluationTest, OnBatteryTrapRepeatsEverySixtySecondsUntilMainsReturn) {
    status({2});
    agent_.EvaluateUpsStatus();
    // Byte 2 brings byte 3 with it: on battery, shutdown pending, input bad.
    EXPECT_EQ(traps(), (std::vector<int32_t>{1, 3, 3}));
    EXPECT_EQ(agent_.alarms.present(), 3);
    EXPECT_EQ(agent_.alarms.lineBads, 1);
    clock_.advance(60000);
    agent_.EvaluateUpsStatus();
    EXPECT_TRUE(traps().empty());
    clock_.advance(1000);
    agent_.EvaluateUpsStatus();
    EXPECT_EQ(traps(), (std::vector<int32_t>{1}));
    status({});
    agent_.EvaluateUpsStatus();
    EXPECT_EQ(traps(), (std::vector<int32_t>{4, 4, 4}));
    EXPECT_FALSE(agent_.alarms.onBattery);
    clock_.advance(61000);
    agent_.EvaluateUpsStatus();
    EXPECT_TRUE(traps().empty());
    EXPECT_EQ(agent_.alarms.lineBads, 1);
}

// Each step rewrites the whole record, so an alarm left out of a step is cleared. The row must
// appear and vanish as alarms 3 and 4 come and go together.
TEST_F(StatusEvaluationTest, ShutdownImminentNeedsBothOnBatteryAndLowBattery) {
    struct Step {
        std::vector<int> alarms;
        bool imminent;
    } steps[] = {{{4}, false}, {{3, 4}, true}, {{3}, false}, {{3, 4}, true}, {{4}, false}};
    for (const Step& s : steps) {
        status(s.alarms);
        agent_.EvaluateUpsStatus();
        EXPECT_EQ(agent_.alarms.row(well_known::ShutdownImminent).id != 0, s.imminent) << s.alarms.size();
    }
}

// Delay 5 set at t=0 is not due at exactly 5 s because ShutdownDue needs now > setTime + delay.
// Delay 0 set at 15 s falls due at 16 s.
TEST_F(StatusEvaluationTest, ShutdownCountdownIsDueOnceAndCanBeCancelled) {
    ASSERT_TRUE(setDelay(5));
    clock_.advance(5000);
    EXPECT_FALSE(agent_.EvaluateUpsStatus());
    ASSERT_TRUE(setDelay(-1));  // cancelled before it went out
    clock_.advance(10000);
    EXPECT_FALSE(agent_.EvaluateUpsStatus());
    ASSERT_TRUE(setDelay(0));
    clock_.advance(1000);
    EXPECT_TRUE(agent_.EvaluateUpsStatus());
    EXPECT_FALSE(agent_.EvaluateUpsStatus());  // sent once
    // Once the command is marked sent, -1 is still answered without error but leaves the countdown
    // pending.
    EXPECT_TRUE(setDelay(-1));                 // too late: changes nothing
    EXPECT_TRUE(agent_.shutdown.pending);
}

}  // namespace
