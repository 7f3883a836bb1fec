// The shutdown countdowns in a whole service on a virtual clock, with a
// scriptable UPS and members known to the tables: a power failure counts
// down, warns, switches the UPS off once the last computer is done and shuts
// this computer down once; the mains coming back cancels it; alarms cut it
// short; schedules switch segments and the whole output; the console
// requests on channels and schedules.

#include "service/shutdown/shutdown_countdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "common/little_endian.h"
#include "core_rig.h"
#include "protocol/nidi.h"

namespace shutdown_countdown_test {

using namespace service;
using service_test::CoreRig;
namespace msg = protocol::msg;
namespace result = protocol::nidi_result;
using Row = comm::UpsChannelTable;

constexpr uint8_t kEventCountdown = 0;
constexpr uint8_t kEventLastMinute = 1;
constexpr uint8_t kEventCancelled = 2;
constexpr uint8_t kEventShuttingDown = 3;
constexpr uint8_t kEventScheduledOff = 12;
constexpr uint8_t kEventPowerFailure = 24;
constexpr size_t kCountdownField = 504;

protocol::NIDIMemberRegisterDataType registration(const std::string& name, const std::string& address) {
    protocol::NIDIMemberRegisterDataType r;
    r.memberName.assign(name);
    r.memberAddress.assign(address);
    return r;
}

class CountdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        rig_.driver().onPoll = [this](comm::UpsDataBlock& data) {
            const auto now = static_cast<uint32_t>(rig_.clock.wallSeconds());
            for (size_t k = 1; k < comm::kUpsAlarmCount; ++k) {
                const uint8_t severity = alarms_[k] != 0 ? comm::AlarmBitSeverity(k) : 0;
                if (severity != data.workingStatus.alarm(k)) {
                    data.workingStatus.setAlarm(k, severity);
                    data.workingStatus.setAlarmTime(k, severity != 0 ? now : 0);
                }
            }
        };
        ASSERT_TRUE(rig_.Start());
        rig_.Work();
        ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(21); }, 10));  // the UPS answers
        for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
            ASSERT_GE(core().members().Register(registration(address, address), 0, core().computers()), 0);
        }
    }
    ServiceCore& core() { return rig_.core(); }
    ShutdownCountdowns& countdowns() { return core().countdowns(); }
    int64_t now() const { return rig_.clock.wallSeconds(); }
    size_t count(uint16_t event) const {
        const auto events = rig_.HistoryEvents();
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }
    // True when the events were logged in this order (others between them).
    bool inOrder(std::initializer_list<uint16_t> wanted) const {
        const auto events = rig_.HistoryEvents();
        auto at = events.begin();
        for (uint16_t e : wanted) {
            at = std::find(at, events.end(), e);
            if (at == events.end()) return false;
            ++at;
        }
        return true;
    }
    uint16_t statusField(size_t offset) { return common::getU16(core().device().reportedStatus().data() + offset); }
    uint8_t request(uint8_t id, std::vector<uint8_t>& payload) {
        return core().dispatcher().DispatchRequest(id, payload.data(), payload.size(), RequestOrigin{});
    }
    // Channels 0 to 3, all switchable.
    void fourSegments() {
        Row live;
        for (size_t c = 0; c <= 3; ++c) {
            live.set(Row::kPresentRow, c, 1);
            live.set(Row::kSwitchableRow, c, 1);
        }
        countdowns().channels().setLive(live);
    }
    void commit(const std::vector<ScheduleRecord>& records) {
        std::vector<uint8_t> payload(protocol::kNidiPayloadNormal, 0);
        ASSERT_EQ(request(msg::AdvShutdownSchedSizeSet, payload), result::Success);
        std::vector<uint8_t> set(8008, 0);
        common::putU16(set.data() + 4, static_cast<uint16_t>(records.size()));
        for (size_t i = 0; i < records.size(); ++i) {
            std::copy(records[i].bytes().begin(), records[i].bytes().end(), set.begin() + 8 + 10 * i);
        }
        ASSERT_EQ(request(msg::AdvShutdownSchedSet, set), result::Success);
        ASSERT_EQ(request(msg::CommitAdvShutdownSched, payload), result::Success);
    }

    void cutShortBy(size_t alarm);

    CoreRig rig_;
    std::array<uint8_t, comm::kUpsAlarmCount> alarms_{};
};

TEST_F(CountdownTest, APowerFailureShutsTheMembersThisComputerAndTheUpsDownInOrder) {
    alarms_[2] = 1;  // on battery
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(kEventPowerFailure); }, 10));
    const int64_t end = core().monitor().upsCountdownEnd();
    ASSERT_NE(end, 0);
    // The members report: one finishes before this computer, one after.
    core().computers().RecordMemberShutdownReport(1, 1, 30);
    core().computers().RecordMemberShutdownReport(2, 3, 200);
    const int64_t lastDone = now() + 3 * 60 + 200;
    ASSERT_GT(lastDone, end);

    ASSERT_TRUE(rig_.RunUntil([this] { return !rig_.driver().loadOffCommands.empty(); }, 10 * 60));
    // The whole output goes off when the last member is done.
    EXPECT_EQ(rig_.driver().loadOffCommands[0], (std::pair<uint16_t, uint16_t>{0, static_cast<uint16_t>(lastDone - now())}));
    EXPECT_GE(now(), end - core().settings().config().downSystemTime);
    EXPECT_TRUE(inOrder({kEventPowerFailure, kEventCountdown, kEventLastMinute, kEventShuttingDown}));
    EXPECT_TRUE(core().systemShuttingDown().load());
    EXPECT_EQ(core().device().reportedStatus()[3], 2);
    EXPECT_EQ(statusField(kCountdownField), 0);
    EXPECT_EQ(core().settings().smbStatistics().pfShutdown, 1);

    // Nothing is repeated while the computer shuts down.
    rig_.RunFor(5 * 60);
    EXPECT_EQ(rig_.driver().loadOffCommands.size(), 1u);
    EXPECT_EQ(count(kEventShuttingDown), 1u);
}

TEST_F(CountdownTest, TheMainsComingBackCancelsTheCountdown) {
    alarms_[2] = 1;
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(kEventCountdown); }, 20));
    EXPECT_EQ(core().device().reportedStatus()[0], 1);
    EXPECT_EQ(statusField(kCountdownField), countdowns().powerFailShown());
    core().computers().RecordMemberShutdownReport(1, 2, 30);
    alarms_[2] = 0;
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(kEventCancelled); }, 20));
    rig_.RunFor(10 * 60);
    EXPECT_EQ(count(kEventShuttingDown), 0u);
    EXPECT_TRUE(rig_.driver().loadOffCommands.empty());
    EXPECT_FALSE(core().systemShuttingDown().load());
    EXPECT_EQ(core().device().reportedStatus()[0], 0);
    EXPECT_EQ(statusField(kCountdownField), ShutdownCountdowns::kNoCountdown);
    EXPECT_EQ(core().computers().finishTime(1), 0);  // the members' reports go with it
}

// An alarm that says the battery is about to end: this computer shuts down
// at once, well before its minutes on battery run out.
void CountdownTest::cutShortBy(size_t alarm) {
    alarms_[2] = 1;
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(kEventCountdown); }, 20));
    EXPECT_GT(countdowns().powerFailShown(), 1);
    alarms_[alarm] = 1;
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(kEventShuttingDown); }, 60));
    EXPECT_EQ(countdowns().powerFailShown(), 0);
    EXPECT_EQ(count(kEventShuttingDown), 1u);
}

TEST_F(CountdownTest, ShutdownImminentCutsTheCountdownShort) { cutShortBy(14); }
TEST_F(CountdownTest, BatteryLowCutsTheCountdownShort) { cutShortBy(4); }

TEST_F(CountdownTest, AScheduledSegmentSwitchesWithoutShuttingThisComputerDown) {
    fourSegments();
    MemberTable::Entry member;
    ASSERT_TRUE(core().members().Get(0, member));
    core().computers().setChannel(member.Index, 2);
    const int64_t deadline = now() - now() % 60 + 10 * 60;
    commit({ScheduleRecord::Dated(2, deadline, 5)});
    EXPECT_EQ(countdowns().channelView(2).deadline, deadline);

    std::vector<int16_t> notices;
    ASSERT_TRUE(rig_.RunUntil([&] {
        int16_t minutes = 0;
        if (core().computers().TakePendingMemberCountdown(minutes) == member.Index) notices.push_back(minutes);
        return !rig_.driver().switches.empty();
    }, 11 * 60));
    EXPECT_EQ(rig_.driver().switches[0].segment, 2);
    EXPECT_EQ(rig_.driver().switches[0].offMinutes, 0);
    EXPECT_EQ(rig_.driver().switches[0].restartMinutes, 5);
    // The member on the segment was told the minutes as they went.
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front(), 10);
    EXPECT_EQ(notices.back(), 0);
    EXPECT_TRUE(std::is_sorted(notices.rbegin(), notices.rend()));
    rig_.RunFor(60);
    EXPECT_EQ(count(kEventScheduledOff), 1u);
    EXPECT_EQ(count(kEventShuttingDown), 0u);
    EXPECT_EQ(countdowns().channelView(2).deadline, 0);  // no further event
    EXPECT_EQ(rig_.driver().switches.size(), 1u);
}

TEST_F(CountdownTest, AnEndedScheduleCountdownLeavesNoMinutesForLaterEvents) {
    fourSegments();
    // Channel 3 has no computers: its countdown is shown here.
    const int64_t deadline = now() - now() % 60 + 10 * 60;
    commit({ScheduleRecord::Dated(3, deadline, 5)});
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(kEventLastMinute); }, 10 * 60));
    EXPECT_EQ(countdowns().countdownMinutes(), 1);
    ASSERT_TRUE(rig_.RunUntil([this] { return !rig_.driver().switches.empty(); }, 2 * 60));
    rig_.RunFor(60);
    EXPECT_EQ(countdowns().countdownMinutes(), ShutdownCountdowns::kNoCountdown);
    // A later event's history record and "$MINUTES" show no countdown.
    core().dispatch().RaiseEvent(kEventCountdown);
    const auto bytes = rig_.root.readFile("Log/Voltsentinel.log");
    ASSERT_GE(bytes.size(), service::EventHistoryRecord::kSize);
    const auto last = common::unpackRecord<service::EventHistoryRecord>(
        bytes.data() + bytes.size() - service::EventHistoryRecord::kSize, service::EventHistoryRecord::kSize);
    EXPECT_EQ(last.event, kEventCountdown);
    EXPECT_EQ(last.parameter, 1000);
    EXPECT_EQ(core().dispatch().HistoryText(last), "Shutdown in 999 minutes");
}

TEST_F(CountdownTest, AScheduledShutdownOfTheWholeOutputWarnsAndShutsDown) {
    fourSegments();
    const int64_t downTime = core().settings().config().downSystemTime;
    const int64_t deadline = now() - now() % 60 + 20 * 60;
    commit({ScheduleRecord::Dated(0, deadline, 30)});
    ASSERT_TRUE(rig_.RunUntil([this] { return rig_.Raised(kEventShuttingDown); }, 21 * 60));
    // This computer goes first, the UPS shutdown delay before the deadline.
    EXPECT_NEAR(static_cast<double>(now()), static_cast<double>(deadline - downTime), 1.0);
    EXPECT_TRUE(inOrder({kEventCountdown, kEventLastMinute, kEventScheduledOff, kEventShuttingDown}));
    ASSERT_EQ(rig_.driver().switches.size(), 1u);
    EXPECT_EQ(rig_.driver().switches[0].segment, 0);
    EXPECT_EQ(rig_.driver().switches[0].offMinutes, (downTime + 59) / 60);
    EXPECT_EQ(rig_.driver().switches[0].restartMinutes, 30);
    EXPECT_EQ(count(kEventShuttingDown), 1u);
}

TEST_F(CountdownTest, ScheduleRequestsAnswerAsTheConsoleExpects) {
    fourSegments();
    std::vector<uint8_t> payload(8008, 0);
    // The list is read back only after it was built.
    EXPECT_EQ(request(msg::AdvShutdownSchedGet, payload), result::Refused);
    commit({ScheduleRecord::Recurring(1, ScheduleRecord::kDaily, 0, 3, 0, 10),
            ScheduleRecord::Dated(3, now() + 86400, 5)});
    EXPECT_EQ(request(msg::AdvShutdownSchedGet, payload), result::Refused);
    std::vector<uint8_t> size(4, 0);
    ASSERT_EQ(request(msg::AdvShutdownSchedSizeGet, size), result::Success);
    EXPECT_EQ(common::getU32(size.data()), 2u);
    std::fill(payload.begin(), payload.end(), 0);
    common::putU16(payload.data() + 4, 800);
    ASSERT_EQ(request(msg::AdvShutdownSchedGet, payload), result::Success);
    EXPECT_EQ(common::getU16(payload.data() + 4), 2);
    EXPECT_EQ(payload[8], 3);       // the dated one first
    EXPECT_EQ(payload[8 + 10], 1);  // then the daily one
    common::putU32(payload.data(), 2);
    EXPECT_EQ(request(msg::AdvShutdownSchedGet, payload), result::Refused);  // past the end

    // The weekly grid of a channel that is not there, or not switchable.
    for (uint16_t channel : {uint16_t{4}, uint16_t{0}}) {
        Row live = countdowns().channels().live();
        live.set(Row::kSwitchableRow, 0, 0);
        countdowns().channels().setLive(live);
        std::vector<uint8_t> grid(338, 1);
        common::putU16(grid.data(), channel);
        EXPECT_EQ(request(msg::WeeklyLoadScheduleSet, grid), result::Refused) << channel;
    }

    // Times in local time, for those that are set.
    std::vector<uint8_t> times(480, 0xEE);
    const int64_t t = 1775988000;  // 2026-04-12 12:00 CEST, a Sunday
    common::putU32(times.data(), static_cast<uint32_t>(t));
    common::putU32(times.data() + 12, 0);
    ASSERT_EQ(request(msg::ScheduleTimes, times), result::Success);
    EXPECT_EQ(std::vector<uint8_t>(times.begin() + 4, times.begin() + 11),
              (std::vector<uint8_t>{126, 3, 12, 12, 0, 0, 0}));
    EXPECT_EQ(times[16], 0xEE);  // time 0: left alone
}

}  // namespace shutdown_countdown_test
