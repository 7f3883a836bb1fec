// The device manager and the monitor together, on a virtual clock with a
// scriptable UPS: connect, polls and retries, the communication state, the
// alarm evaluation with its notification delays, and the countdown it steers.

#include "service/monitor/alarm_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "comm/drivers/xcp_block_decode.h"
#include "common/record_file.h"
#include "core_rig.h"
#include "service/events/install_defaults.h"

namespace {

using namespace service;
using service_test::CoreRig;
using service_test::DefaultSettings;

// A UPS that reports the alarms the test sets, with the time they came.
struct UpsAlarms {
    std::array<uint8_t, comm::kUpsAlarmCount> on{};
    void attach(CoreRig& rig) {
        rig.driver().onPoll = [this, &rig](comm::UpsDataBlock& data) {
            const auto now = static_cast<uint32_t>(rig.clock.wallSeconds());
            for (size_t k = 1; k < comm::kUpsAlarmCount; ++k) {
                const uint8_t severity = on[k] != 0 ? comm::AlarmBitSeverity(k) : 0;
                if (severity != data.workingStatus.alarm(k)) {
                    data.workingStatus.setAlarm(k, severity);
                    data.workingStatus.setAlarmTime(k, severity != 0 ? now : 0);
                }
            }
        };
    }
};

class AlarmMonitorTest : public ::testing::Test {
protected:
    explicit AlarmMonitorTest(common::ServiceConfigRecord settings = DefaultSettings()) : rig_(settings) {}
    void start() {
        ups_.attach(rig_);
        ASSERT_TRUE(rig_.Start());
        rig_.Work();  // the start-up connect
        ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(21); }, 10));  // first answer
    }
    DeviceManager& device() { return rig_.core().device(); }
    uint8_t reportedAlarm(size_t k) { return device().reportedStatus()[kAlarmOffset + k]; }

    CoreRig rig_;
    UpsAlarms ups_;
};

TEST_F(AlarmMonitorTest, StartUpQueuesTheConnectAndPollsOnTheInterval) {
    ups_.attach(rig_);
    ASSERT_TRUE(rig_.Start());
    EXPECT_EQ(rig_.driver().connects.load(), 0);  // queued, not run
    EXPECT_EQ(rig_.core().queue().readyCount(), 1u);
    EXPECT_EQ(rig_.HistoryEvents(), (std::vector<uint16_t>{6}));  // the monitor started
    rig_.Work();
    EXPECT_EQ(rig_.driver().connects.load(), 1);
    EXPECT_EQ(rig_.core().modes().get(254), kModeAtOnce);

    // The periodic poll: first on an even second, then on multiples of the
    // polling interval (15 s).
    auto& timers = rig_.core().timers();
    EXPECT_EQ(timers.dueTime(timer_slot::kPeriodicPoll) % 2, 0);
    rig_.RunFor(3);
    EXPECT_EQ(timers.dueTime(timer_slot::kPeriodicPoll) % 15, 0);
    EXPECT_GT(timers.dueTime(timer_slot::kPeriodicPoll), rig_.clock.wallSeconds());
    EXPECT_GT(rig_.driver().polls.load(), 0);
    EXPECT_TRUE(rig_.Raised(21));  // communication established
    EXPECT_EQ(reportedAlarm(0), 0);
}

TEST_F(AlarmMonitorTest, ASilentUpsIsRetriedTenSecondsApartThenLost) {
    start();
    rig_.driver().pollResult = ups_result::NoAnswer;
    const int pollsBefore = rig_.driver().polls.load();
    const int64_t before = rig_.clock.wallSeconds();
    rig_.core().device().ForceNextPoll();
    // Retries 3: four attempts, each followed by a 10 s wait.
    EXPECT_EQ(rig_.core().device().UpsPoll(), ups_result::NoAnswer);
    EXPECT_EQ(rig_.driver().polls.load() - pollsBefore, 4);
    EXPECT_EQ(rig_.clock.wallSeconds() - before, 40);
    EXPECT_EQ(device().commState(), comm_state::kLost);
    EXPECT_FALSE(rig_.Raised(20));
    const int connects = rig_.driver().connects.load();

    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(20); }, 5));
    EXPECT_EQ(reportedAlarm(0), 1);
    EXPECT_EQ(rig_.core().settings().smbStatistics().commLoss, 1);
    EXPECT_GT(rig_.driver().connects.load(), connects);  // the XCP link is opened again
    EXPECT_EQ(rig_.core().modes().get(254), kModeRefuse);

    // The UPS answers again: the clearing event follows.
    rig_.driver().pollResult = ups_result::Done;
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.HistoryEvents().back() == 21; }, 120));
    EXPECT_EQ(reportedAlarm(0), 0);
}

TEST_F(AlarmMonitorTest, TheGraceTimeKeepsASilentUpsFromBeingLost) {
    ServiceOptions options;
    options.unavailableGraceUntil = CoreRig::kStart + 200;
    auto settings = DefaultSettings();
    settings.retries = 0;
    CoreRig rig(settings, options);
    ASSERT_TRUE(rig.Start());
    // Silent from the start: the connect fails too.
    rig.driver().connectResult = ups_result::NoAnswer;
    rig.driver().pollResult = ups_result::NoAnswer;
    ASSERT_TRUE(rig.RunUntil([&] { return rig.clock.wallSeconds() > CoreRig::kStart + 150; }, 300));
    EXPECT_NE(rig.core().device().commState(), comm_state::kLost);
    EXPECT_FALSE(rig.Raised(20));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Raised(20); }, 300));
    EXPECT_GE(rig.clock.wallSeconds(), CoreRig::kStart + 200);
}

// A driver that opens its own port and holds none: the UPS was never
// reached, so the service says why instead of calling it lost (event 20).
TEST(AlarmZeroWithTheDriversPortClosed, TellsWhyTheUpsIsNotReached) {
    constexpr uint8_t kEventPortUnusable = 9;
    constexpr uint8_t kEventLost = 20;
    const struct {
        const char* name;
        comm::OwnPort port;
        bool portUnusable;     // event 9 and the communication-lost mark
        bool wrongProductLine;  // status line 1 in yellow, no event
    } cases[] = {
        {"the port cannot be opened", comm::OwnPort::Closed, true, false},
        {"another product's UPS", comm::OwnPort::WrongProduct, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = DefaultSettings();
        settings.retries = 0;
        CoreRig rig(settings);
        rig.driver().connectResult = ups_result::NoAnswer;
        rig.driver().pollResult = ups_result::NoAnswer;
        rig.driver().port = c.port;
        ASSERT_TRUE(rig.Start());
        common::ProductModelRecord names;
        common::setText(names.productName, "Tessa %n%s", 25);
        ASSERT_EQ(rig.core().settings().WriteProductModel(names), common::kFileOk);
        rig.RunFor(120);

        EXPECT_EQ(rig.Raised(kEventPortUnusable), c.portUnusable);
        EXPECT_FALSE(rig.Raised(kEventLost));
        const auto events = rig.HistoryEvents();
        EXPECT_LE(std::count(events.begin(), events.end(), kEventPortUnusable), 1);
        const auto status = rig.core().device().reportedStatus();
        EXPECT_EQ(status[kAlarmOffset], 1);
        EXPECT_EQ(status[status_mark::kCommunicationLost], c.portUnusable ? 1 : 0);
        const auto lines = rig.core().statusLines().snapshot();
        bool found = false;
        for (size_t i = 0; i < lines.lines.size(); ++i) {
            if (std::string(lines.lines[i].data()).find("This software operates with Tessa %n%s UPSs") !=
                std::string::npos) {
                found = true;
                EXPECT_EQ(lines.colours[i], 1);
            }
        }
        EXPECT_EQ(found, c.wrongProductLine);
    }
}

TEST(AlarmEventNumbers, AlarmsRaiseTwiceTheirIndexPlusTwentyOrEighteen) {
    const struct {
        size_t alarm;
        uint32_t event;
    } cases[] = {{0, 20}, {1, 22}, {2, 24}, {3, 24}, {4, 26}, {5, 28}, {14, 46}, {79, 176}};
    for (const auto& c : cases) EXPECT_EQ(AlarmEventNumber(c.alarm), c.event) << c.alarm;
}

TEST(AlarmSeverity, TheSevereAlarmsAreTheBatteryAndOutputOnes) {
    for (size_t bit = 0; bit < 80; ++bit) {
        const bool severe = bit == 2 || bit == 3 || bit == 7 || bit == 11 || bit == 19 || bit == 26 || bit == 27;
        EXPECT_EQ(comm::AlarmBitSeverity(bit), severe ? 2 : 1) << bit;
    }
}

// A poll that finds the UPS as it was settles itself: the timer thread is
// woken only for one whose data could raise or clear something.
TEST_F(AlarmMonitorTest, OnlyAPollWithSomethingToJudgeWakesTheEvaluation) {
    start();
    rig_.RunFor(3);
    auto& timers = rig_.core().timers();
    const struct {
        const char* what;
        std::function<void(comm::UpsDataBlock&, bool on)> change;
    } cases[] = {
        {"nothing", [](comm::UpsDataBlock&, bool) {}},
        {"an alarm", [](comm::UpsDataBlock& d, bool on) { d.workingStatus.setAlarm(1, on ? 1 : 0); }},
        {"a status stamp", [](comm::UpsDataBlock& d, bool on) { d.workingStatus.setAlarmTime(5, on ? 7 : 0); }},
    };
    for (const auto& c : cases) {
        timers.DisarmTimerSlot(timer_slot::kAlarmEvaluation);
        device().WithData([&](comm::UpsDataBlock& d) {
            c.change(d, true);
            rig_.core().monitor().HandlePollResult(ups_result::Done, d);
            c.change(d, false);
        });
        EXPECT_EQ(timers.IsTimerSlotActive(timer_slot::kAlarmEvaluation), std::string(c.what) != "nothing") << c.what;
    }
}

TEST_F(AlarmMonitorTest, EachAlarmRaisesItsEventAndTheNextOneClearsIt) {
    // A table of 60 events: alarms whose event would lie past it use 22.
    auto records = DefaultEventRecords();
    records.resize(60);
    rig_.root.writeFile("Config/VoltsentinelEvents.def", EventFileBytes(records));
    rig_.root.writeFile("Config/VoltsentinelEvents.cfg", EventFileBytes(records));
    start();
    const struct {
        size_t alarm;
        uint16_t raised;
        uint16_t cleared;
    } cases[] = {{1, 22, 23}, {2, 24, 25}, {3, 24, 25}, {4, 26, 27}, {14, 46, 47}, {30, 22, 23}, {79, 22, 23}};
    // The shutdown countdown that a severe alarm starts logs events of its
    // own after the alarm's: look for the alarm's among the new records.
    const auto loggedSince = [this](size_t from, uint16_t event) {
        const auto events = rig_.HistoryEvents();
        return std::find(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end(),
                         event) != events.end();
    };
    for (const auto& c : cases) {
        size_t from = rig_.HistoryEvents().size();
        ups_.on[c.alarm] = 1;
        ASSERT_TRUE(rig_.RunUntil([&] { return loggedSince(from, c.raised); }, 30)) << c.alarm;
        from = rig_.HistoryEvents().size();
        ups_.on[c.alarm] = 0;
        ASSERT_TRUE(rig_.RunUntil([&] { return loggedSince(from, c.cleared); }, 30)) << c.alarm;
    }
}

TEST_F(AlarmMonitorTest, APowerFailureLongerThanTheWinkTimeRaisesItsEventAndTheCountdown) {
    start();
    const int64_t failed = rig_.clock.wallSeconds();
    ups_.on[2] = 1;
    rig_.RunFor(4);
    EXPECT_FALSE(rig_.Raised(24));  // within the 5 s power-fail delay
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(24); }, 10));
    EXPECT_GE(rig_.clock.wallSeconds() - failed, 5);
    EXPECT_EQ(reportedAlarm(2), 2);
    EXPECT_EQ(rig_.core().monitor().overallSeverity(), 2);
    // Two minutes on battery, then the 120 s shutdown delay.
    const int64_t end = rig_.core().monitor().upsCountdownEnd();
    EXPECT_NEAR(end - rig_.clock.wallSeconds(), 2 * 60 + 120, 2);
    EXPECT_EQ(rig_.core().settings().smbStatistics().onBatt, 1);
    // The countdown's own line may follow the power failure's.
    const auto lines = rig_.core().statusLines().snapshot();
    size_t line = lines.lines.size();
    for (size_t i = 0; i < lines.lines.size(); ++i) {
        if (std::string(lines.lines[i].data()).find("Power failure") != std::string::npos) line = i;
    }
    ASSERT_LT(line, lines.lines.size());
    EXPECT_EQ(lines.colours[line], 1);

    ups_.on[2] = 0;
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(25); }, 10));
    EXPECT_EQ(rig_.core().monitor().upsCountdownEnd(), 0);  // cancelled
}

TEST_F(AlarmMonitorTest, AShortBlipIsLoggedAsAWinkAndCounted) {
    start();
    const uint16_t counter = rig_.core().statusChangeCounter();
    ups_.on[2] = 1;
    rig_.RunFor(3);
    ups_.on[2] = 0;
    rig_.RunFor(10);
    EXPECT_FALSE(rig_.Raised(25));
    const auto events = rig_.HistoryEvents();
    const auto flags = rig_.HistoryFlags();
    ASSERT_GE(events.size(), 2u);
    // One history record of the power failure, marked as a wink, then the anomaly.
    EXPECT_EQ(std::count(events.begin(), events.end(), 24), 1);
    const size_t at = std::find(events.begin(), events.end(), 24) - events.begin();
    EXPECT_EQ(flags[at], 1);
    EXPECT_EQ(events[at + 1], 18);
    const auto smb = rig_.core().settings().smbStatistics();
    EXPECT_EQ(smb.minorBatt, 1);
    EXPECT_EQ(smb.numPFMinorSinceLastCleared, 1);
    EXPECT_EQ(rig_.core().monitor().upsCountdownEnd(), 0);
    EXPECT_EQ(rig_.core().statusChangeCounter(), counter);  // no alarm reached the status
}

TEST_F(AlarmMonitorTest, AnAlarmWithinItsDelayRaisesNothingAndLeavesOneRecord) {
    // Alarm 5 raises event 28; give it a 30 s delay.
    auto records = DefaultEventRecords();
    records[28].notificationDelay = 30;
    rig_.root.writeFile("Config/VoltsentinelEvents.cfg", EventFileBytes(records));
    start();
    const size_t before = rig_.HistoryEvents().size();
    ups_.on[5] = 1;
    rig_.RunFor(20);
    ups_.on[5] = 0;
    rig_.RunFor(40);
    const auto events = rig_.HistoryEvents();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back(), 28);
    EXPECT_EQ(rig_.HistoryFlags().back(), 1);
}

TEST_F(AlarmMonitorTest, SeverityOneAlarmsNeitherStartNorKeepACountdown) {
    start();
    const uint16_t counter = rig_.core().statusChangeCounter();
    ups_.on[1] = 1;
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(22); }, 10));
    EXPECT_EQ(rig_.core().monitor().overallSeverity(), 1);
    EXPECT_EQ(rig_.core().monitor().upsCountdownEnd(), 0);
    EXPECT_EQ(rig_.core().statusChangeCounter(), counter + 1);
    ups_.on[7] = 1;  // a severe one
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(32); }, 10));
    EXPECT_NE(rig_.core().monitor().upsCountdownEnd(), 0);
    // The severity change and the countdown it shows.
    EXPECT_EQ(rig_.core().statusChangeCounter(), counter + 3);
    ups_.on[7] = 0;
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(33); }, 10));
    EXPECT_EQ(rig_.core().monitor().upsCountdownEnd(), 0);
}

TEST_F(AlarmMonitorTest, TheCleanStopIsTheLastRecord) {
    start();
    rig_.core().StopMonitor(nullptr);
    EXPECT_EQ(rig_.HistoryEvents().back(), 7);
}

}  // namespace
