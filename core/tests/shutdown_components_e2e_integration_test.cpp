// The schedule, the global shutdown preferences and the power-fail timing
// against the real service driving the simulated UPS, on loopback: what one
// controller writes, a fresh controller reads back.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/objects/controller.h"
#include "core/objects/power_fail_timing.h"
#include "core/objects/shutdown_manual.h"
#include "core/objects/shutdown_schedule.h"
#include "voltsentinel_harness.h"

namespace core {
namespace {

// Round-trip tests against the real service driving the simulated UPS. Each test opens one
// controller, changes a component inside a transaction and commits it, then opens a second
// controller and checks that it reads back the same values. Transaction state is a static flag on
// QVFeatureComponent that every component shares. TearDown rolls back any transaction still open,
// so a test that stops early does not leave one open for the next test.
constexpr const char* kService = "127.0.0.1";
// Far enough ahead that the service keeps every one-time event.
constexpr int32_t kFuture = 2000000000;

// Both callbacks are passed as null. The result can be null, so callers assert on it before use,
// and the unique_ptr releases each controller when the test ends.
std::unique_ptr<QVController> Open() {
    return std::unique_ptr<QVController>(NewController(kService, nullptr, nullptr));
}

// The wire entries of a schedule as it lists them, sorted.
std::vector<std::array<uint8_t, 10>> Entries(QVShutdownSchedule& schedule) {
    std::vector<std::array<uint8_t, 10>> entries;
    std::vector<QVShutdownEvent*> events = schedule.getNonRecurringEvents(false);
    const std::vector<QVShutdownEvent*> recurring = schedule.getRecurringEvents(false);
    events.insert(events.end(), recurring.begin(), recurring.end());
    for (const QVShutdownEvent* event : events) {
        protocol::NIDIScheduleEntryType entry{};
        PackShutdownEvent(*event, entry);
        std::array<uint8_t, 10> bytes{};
        protocol::NIDIPackRecord(entry, bytes.data(), bytes.size());
        entries.push_back(bytes);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

class ShutdownComponentsTest : public core_test::ServiceWithUpsTest {
protected:
    void TearDown() override {
        // IsTransactionInProgress is static, so a test that fails between begin and commit would
        // otherwise leave the transaction open for the next test.
        if (QVFeatureComponent::IsTransactionInProgress()) QVFeatureComponent().rollback();
        ServiceWithUpsTest::TearDown();
    }
};

TEST_F(ShutdownComponentsTest, ScheduleOf801EventsCommitsReadsBackAndResets) {
    std::unique_ptr<QVController> controller = Open();
    ASSERT_NE(controller, nullptr);
    QVShutdownSchedule& schedule = *controller->getShutdownSchedule();
    schedule.beginTransaction();
    // The service must start each test with an empty schedule, or the counts read back later would
    // be off.
    EXPECT_EQ(schedule.getNumNonRecurringEvents() + schedule.getNumRecurringEvents(), 0);
    // 798 one-time and 3 recurring events make 801 entries, one more than the block of 800 the
    // schedule writes at a time. Events are spaced an hour apart, with durations cycling from 1 to
    // 50.
    for (int i = 0; i < 798; ++i) {
        QVNonRecurringShutdownEvent event;
        event.setLoadSegmentNum(0);
        event.setScheduledOffDateTime(kFuture + i * 3600);
        event.setDuration(static_cast<uint16_t>(1 + i % 50));
        schedule.addNonRecurringEvent(event);
    }
    for (auto type : {RECURRING_MONTHLY, RECURRING_WEEKLY, RECURRING_DAILY}) {
        QVRecurringShutdownEvent event;
        event.setLoadSegmentNum(0);
        event.setRecurringType(type);
        // Only the weekly event takes a day, 6. The others use 0.
        event.setDay(type == RECURRING_WEEKLY ? 6 : 0);
        event.setHour(23);
        event.setMinute(static_cast<uint8_t>(10 * type));
        event.setDuration(5);
        event.setDisplayFormat(DISPLAY_FORMAT_TIME_OF_DAY);
        schedule.addRecurringEvent(event, false);
    }
    // The bytes are taken before commit, as this controller packs them, so they can be compared
    // with what a second controller reads.
    const auto written = Entries(schedule);
    ASSERT_EQ(written.size(), 801u);
    schedule.commit();

    std::unique_ptr<QVController> reader = Open();
    ASSERT_NE(reader, nullptr);
    QVShutdownSchedule& readBack = *reader->getShutdownSchedule();
    // The reading controller starts with no schedule until refresh fetches it from the service.
    readBack.refresh();
    EXPECT_EQ(readBack.getNumNonRecurringEvents(), 798);
    EXPECT_EQ(readBack.getNumRecurringEvents(), 3);
    EXPECT_EQ(Entries(readBack), written);

    // resetSchedule clears the service's copy, and only the following refresh brings the emptiness
    // into this object.
    readBack.resetSchedule();
    readBack.refresh();
    EXPECT_EQ(readBack.getNumNonRecurringEvents() + readBack.getNumRecurringEvents(), 0);
}

TEST_F(ShutdownComponentsTest, GlobalPreferencesRoundTripAndKeepTheSystemChoice) {
    std::unique_ptr<QVController> controller = Open();
    ASSERT_NE(controller, nullptr);
    QVGlobalShutdownPrefs& prefs = *controller->getGlobalShutdownPrefs();
    // This reads the preferences from the service; the getters below return what it stored.
    prefs.getGlobalShutdownPrefs();
    const bool system = prefs.getShutdownOS();
    const bool inverter = prefs.getShutdownInverter();

    // Only the inverter flag is flipped. The system flag must come back unchanged, which shows
    // that the write keeps the other setting.
    prefs.setShutdownInverter(!inverter);
    prefs.commit();

    std::unique_ptr<QVController> reader = Open();
    QVGlobalShutdownPrefs& readBack = *reader->getGlobalShutdownPrefs();
    readBack.getGlobalShutdownPrefs();
    EXPECT_TRUE(readBack.isGlobalShutdownPrefsInitialized());
    EXPECT_EQ(readBack.getShutdownInverter(), !inverter);
    EXPECT_EQ(readBack.getShutdownOS(), system);
}

TEST_F(ShutdownComponentsTest, TimingReadsTheControllerAndSavesItsTimes) {
    std::unique_ptr<QVController> controller = Open();
    ASSERT_NE(controller, nullptr);
    QVPowerFailTiming& timing = *controller->GetPFRT();
    // beginTransaction reads the group. Member 0 is the controller itself, reported at the
    // loopback address it was opened on.
    timing.beginTransaction();
    ASSERT_GE(timing.getNumMembers(), 1);
    EXPECT_TRUE(timing.getMember(0)->isController);
    EXPECT_EQ(timing.getMember(0)->address, kService);
    ASSERT_EQ(timing.getNumLoadSegments(), controller->getUps()->getNumLoadSegments());
    const int segments = timing.getNumLoadSegments();

    MemberItems& self = *timing.getMember(0);
    self.countdownTime = 4;
    self.shutdownTime = 3;
    // Segment 1 is used when the UPS has more than one segment, otherwise segment 0, so the move
    // works on any simulated UPS.
    const int target = segments > 1 ? 1 : 0;
    timing.moveItem(target, &self);
    // saveData sends the changes while the transaction is open. commit then closes it, which the
    // next line checks.
    timing.saveData();
    timing.commit();
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());

    std::unique_ptr<QVController> reader = Open();
    QVPowerFailTiming& readBack = *reader->GetPFRT();
    readBack.beginTransaction();
    EXPECT_EQ(readBack.getMember(0)->countdownTime, 4);
    EXPECT_EQ(readBack.getMember(0)->shutdownTime, 3);  // stored as 180 s
    EXPECT_EQ(readBack.getMember(0)->loadSegment, target);
    // 4 minutes of countdown plus 3 of shutdown give 7 for the segment, and that is the longest.
    EXPECT_EQ(readBack.getLongestRuntime(), 7);
    readBack.rollback();
    // After rollback, the controller's own address does not count as a member.
    EXPECT_FALSE(reader->isMember(kService));
}

}  // namespace
}  // namespace core
