// The scheduled shutdown window's event list: recurring events first, the
// row selected after opening and after a change, a click below the rows,
// and deleting with several rows selected.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "console/dialogs/schedule_event_list.h"
#include "console/dialogs/shutdown_texts.h"
#include "console_test_helpers.h"
#include "core/objects/shutdown_schedule.h"

namespace {

using namespace console;

// 2026-06-20 10:00:00 and 2026-06-21 10:00:00 UTC.
constexpr int32_t kJuneTwentieth = 1781949600;
// One day (86400 s) after kJuneTwentieth, so the two one-time events in the deleting test have
// different when texts and the survivor can be told apart as "Sun Jun 21 10:00 2026".
constexpr int32_t kJuneTwentyFirst = kJuneTwentieth + 86400;

class ScheduleEventListTest : public ::testing::Test {
protected:
    void SetUp() override {
        console_test::InstallStrings();
        // The when texts compared below are formatted in local time; pinning TZ to UTC and calling
        // tzset makes them come out as the UTC times in the constants on any machine.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void AddDaily(uint16_t segment, int hour) {
        core::QVRecurringShutdownEvent event;
        event.setRecurringType(core::RECURRING_DAILY);
        event.setHour(static_cast<uint8_t>(hour));
        event.setDuration(30);
        event.setLoadSegmentNum(segment);
        schedule_.addRecurringEvent(event);
    }
    void AddOneTime(uint16_t segment, int32_t start) {
        core::QVNonRecurringShutdownEvent event;
        event.setScheduledOffDateTime(start);
        event.setDuration(60);
        event.setLoadSegmentNum(segment);
        event.setDisplayFormat(core::DISPLAY_FORMAT_TIME_OF_DAY);
        schedule_.addNonRecurringEvent(event);
    }

    // A schedule built with two null pointers, so the events the helpers add are held only in
    // memory.
    core::QVShutdownSchedule schedule_{nullptr, nullptr};
    ScheduleEventList list_;
};

TEST_F(ScheduleEventListTest, RecurringEventsComeFirstAndOpeningSelectsTheFirstRow) {
    // Filling from an empty schedule gives no rows, no selection and a null SelectedRow.
    list_.Fill(schedule_, true);
    EXPECT_TRUE(list_.Rows().empty());
    EXPECT_FALSE(list_.HasSelection());
    EXPECT_EQ(list_.SelectedRow(), nullptr);

    AddOneTime(1, kJuneTwentieth);
    AddDaily(2, 22);
    // The one-time event was added before the daily one, yet the daily row comes first, so the
    // order is by family, not by insertion.
    list_.Fill(schedule_, true);
    ASSERT_EQ(list_.Rows().size(), 2u);
    const ShutdownEventRow& daily = list_.Rows()[0];
    EXPECT_TRUE(daily.recurring);
    EXPECT_EQ(daily.segmentText, SegmentText(2));
    EXPECT_EQ(daily.whenText, RecurringWhenText(*static_cast<core::QVRecurringShutdownEvent*>(daily.event), true));
    const ShutdownEventRow& once = list_.Rows()[1];
    EXPECT_FALSE(once.recurring);
    EXPECT_EQ(once.whenText, "Sat Jun 20 10:00 2026");
    EXPECT_EQ(once.durationText, RestartTimeText(60, kJuneTwentieth, true));
    EXPECT_EQ(list_.SelectedRow(), &list_.Rows()[0]);
}

TEST_F(ScheduleEventListTest, SelectionFollowsChangesAndClicks) {
    AddDaily(0, 22);
    list_.Fill(schedule_, true);
    AddOneTime(1, kJuneTwentieth);
    // After Refresh the selection moves to index 1, the newly added one-time row, which sits after
    // the recurring row.
    list_.Refresh(schedule_, true);
    EXPECT_EQ(list_.Selection(), std::vector<int>{1});

    list_.Click(-1);
    EXPECT_FALSE(list_.HasSelection());
    list_.Click(0);
    EXPECT_EQ(list_.Selection(), std::vector<int>{0});
    // An index past the last row clears the selection just as -1 does.
    list_.Click(7);  // past the rows
    EXPECT_FALSE(list_.HasSelection());
    // Reselect brings back row 0 after the selection was cleared.
    list_.Reselect();
    EXPECT_EQ(list_.Selection(), std::vector<int>{0});

    list_.Click(-1);
    // With nothing selected DeleteSelected returns false, and both events stay in the schedule.
    EXPECT_FALSE(list_.DeleteSelected(schedule_));
    EXPECT_EQ(schedule_.getRecurringEvents(false).size() + schedule_.getNonRecurringEvents(false).size(), 2u);
}

TEST_F(ScheduleEventListTest, DeletingWithTwoRowsSelectedRemovesTheFirst) {
    AddDaily(0, 22);
    AddOneTime(1, kJuneTwentieth);
    AddOneTime(1, kJuneTwentyFirst);
    list_.Fill(schedule_, true);
    // Unsorted indices with one out of range: Selection reports them sorted as {1, 2} and drops 9.
    list_.SetSelection({2, 1, 9});
    ASSERT_EQ(list_.Selection(), (std::vector<int>{1, 2}));
    // Only row 1, the 20 June event, is removed, which is why the one-time row left after Refresh
    // reads 21 June.
    EXPECT_TRUE(list_.DeleteSelected(schedule_));
    EXPECT_FALSE(list_.HasSelection());

    list_.Refresh(schedule_, true);
    ASSERT_EQ(list_.Rows().size(), 2u);
    EXPECT_TRUE(list_.Rows()[0].recurring);
    EXPECT_EQ(list_.Rows()[1].whenText, "Sun Jun 21 10:00 2026");

    // A recurring row goes through its own family.
    list_.Click(0);
    // Row 0 is the daily event, so deleting it empties the recurring events and leaves the
    // remaining one-time event.
    EXPECT_TRUE(list_.DeleteSelected(schedule_));
    EXPECT_TRUE(schedule_.getRecurringEvents(false).empty());
    EXPECT_EQ(schedule_.getNonRecurringEvents(false).size(), 1u);
}

}  // namespace
