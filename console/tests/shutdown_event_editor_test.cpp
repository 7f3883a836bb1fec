// The scheduled shutdown event editor on a virtual clock (UTC): a new
// event's times, the 30-minute lead and one-minute length, the day and
// duration boxes with their caps, restarts on the next day, the restart
// entries by type, the segments offered, and replacing with a clash.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/shutdown_event_editor.h"
#include "console/dialogs/shutdown_texts.h"
#include "console_test_helpers.h"
#include "core/objects/shutdown_schedule.h"

namespace {

using namespace console;

// Monday 15 June 2026, 10:00:45 UTC.
constexpr std::time_t kOpenedAt = 1781517645;
// The opening time cut back to its minute, plus 1800 seconds: a new event's default start, 30
// minutes after the opening minute.
constexpr std::time_t kTenThirty = kOpenedAt - 45 + 1800;

class ShutdownEventEditorTest : public ::testing::Test {
protected:
    // TZ is fixed at UTC so that the editor's local-time conversions agree with the plain second
    // offsets the tests add to kOpenedAt.
    void SetUp() override {
        console_test::InstallStrings();
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // The clock lambda reads now_, so a test moves time by assigning now_. With 3 passed and
    // memberInZero false the segments offered are 0 to 2; with memberInZero true only 0 is
    // offered.
    ShutdownEventEditor Editor(EventEditorMode mode = EventEditorMode::kNew,
                               const core::QVShutdownEvent* source = nullptr, bool memberInZero = false) {
        ShutdownEventEditor editor(schedule_, mode, source, 3, memberInZero, [this] { return now_; });
        editor.Open();
        return editor;
    }
    // Returns the schedule's own pointer to the stored event, which the replace and copy tests
    // pass to the editor as its source.
    core::QVRecurringShutdownEvent* AddDaily(int hour, uint16_t minutes) {
        core::QVRecurringShutdownEvent event;
        event.setRecurringType(core::RECURRING_DAILY);
        event.setHour(static_cast<uint8_t>(hour));
        event.setDuration(minutes);
        return schedule_.addRecurringEvent(event);
    }
    size_t EventCount() {
        return schedule_.getRecurringEvents(false).size() + schedule_.getNonRecurringEvents(false).size();
    }
    // Returns 0 unless exactly one one-time event is stored, so a missing save fails the
    // comparison.
    uint16_t OnlyOneTimeDuration() {
        const auto events = schedule_.getNonRecurringEvents(false);
        return events.size() == 1 ? events.front()->getDuration() : 0;
    }

    std::time_t now_ = kOpenedAt;
    core::QVShutdownSchedule schedule_{nullptr, nullptr};
};

// The default restart comes 300 seconds after the start, and the event is saved with a duration of
// 5 minutes.
TEST_F(ShutdownEventEditorTest, ANewEventStartsHalfAnHourAheadAndLastsFiveMinutes) {
    ShutdownEventEditor editor = Editor();
    EXPECT_EQ(editor.Start(), kTenThirty);
    EXPECT_EQ(editor.Restart(), kTenThirty + 300);
    EXPECT_EQ(editor.Type(), kEditOneTime);
    EXPECT_EQ(editor.RestartMode(), kRestartSameDay);
    EXPECT_EQ(editor.DisplayFormat(), core::DISPLAY_FORMAT_TIME_OF_DAY);
    EXPECT_EQ(editor.Segment(), 0);
    EXPECT_EQ(editor.SegmentChoices(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Editor(EventEditorMode::kNew, nullptr, true).SegmentChoices(), std::vector<int>{0});

    ASSERT_EQ(editor.Ok().kind, ShutdownEventEditor::OkOutcome::kSaved);
    EXPECT_EQ(OnlyOneTimeDuration(), 5);
}

TEST_F(ShutdownEventEditorTest, TimesAreCheckedOnOk) {
    struct Case {
        const char* what;
        std::time_t start;    // after the opening minute
        std::time_t restart;  // after the start; 0 keeps the editor's
        int mode;
        std::time_t okAt;     // after the opening
        bool saved;
        uint16_t minutes;
    };
    // Worked cases. "next-day restart" starts 13 hours after the opening minute, at 23:00, and
    // restarts 2 hours later, saved as 120 minutes. "left open" starts 30 minutes after the
    // opening minute, but OK comes 5 minutes later, leaving a 25-minute lead, so it is refused. A
    // restart 65535 minutes out saves that duration exactly; 65536 minutes is refused. 59 seconds
    // is below the one-minute length.
    const Case cases[] = {
        {"29 minutes ahead", 29 * 60, 600, kRestartSameDay, 0, false, 0},
        {"30 minutes ahead", 30 * 60, 600, kRestartSameDay, 0, true, 10},
        {"one minute long", 30 * 60, 60, kRestartSameDay, 0, true, 1},
        {"59 seconds long", 30 * 60, 59, kRestartDateTime, 0, false, 0},
        {"same-day restart before the start", 13 * 3600, -3600, kRestartSameDay, 0, false, 0},
        // 23:00 today, back at 01:00 the next day.
        {"next-day restart", 13 * 3600, 2 * 3600, kRestartNextDay, 0, true, 120},
        // The editor was left open: at OK the start is 25 minutes away.
        {"left open", 30 * 60, 600, kRestartSameDay, 5 * 60, false, 0},
        {"restart beyond 65535 minutes", 3600, 65536L * 60, kRestartDateTime, 0, false, 0},
        {"restart at 65535 minutes", 3600, 65535L * 60, kRestartDateTime, 0, true, 65535},
    };
    // Every case gets a fresh schedule and editor, so a save in one case cannot clash with the
    // next.
    for (const Case& c : cases) {
        core::QVShutdownSchedule fresh(nullptr, nullptr);
        ShutdownEventEditor editor(fresh, EventEditorMode::kNew, nullptr, 1, false, [this] { return now_; });
        now_ = kOpenedAt;
        editor.Open();
        const std::time_t start = editor.OpenedAt() + c.start;
        editor.SetStart(start);
        editor.ChooseRestartMode(c.mode);
        editor.SetRestart(start + c.restart);
        // now_ moves only after the times are set, so the 30-minute lead is checked against the
        // clock at OK.
        now_ = kOpenedAt + c.okAt;
        const ShutdownEventEditor::OkOutcome outcome = editor.Ok();
        EXPECT_EQ(outcome.kind == ShutdownEventEditor::OkOutcome::kSaved, c.saved) << c.what;
        if (c.saved) {
            const auto events = fresh.getNonRecurringEvents(false);
            ASSERT_EQ(events.size(), 1u) << c.what;
            EXPECT_EQ(events.front()->getDuration(), c.minutes) << c.what;
        } else {
            EXPECT_EQ(outcome.message, LoadResString(ids::kScheduleTimesInvalid)) << c.what;
            // A refused OK keeps the start the user entered and stores no event.
            EXPECT_EQ(editor.Start(), start) << c.what;
            EXPECT_TRUE(fresh.getNonRecurringEvents(false).empty()) << c.what;
        }
    }
}

// Typed days return the zero-based index chosen. "31" is capped at 27, while "0", "1" and text
// that is not a number all give 0.
TEST_F(ShutdownEventEditorTest, TypedDaysAndDurationsAreCapped) {
    ShutdownEventEditor editor = Editor();
    editor.ChooseType(kEditMonthly);
    EXPECT_EQ(editor.TypeMonthDay("31"), 27);
    EXPECT_EQ(editor.TypeMonthDay("0"), 0);
    EXPECT_EQ(editor.TypeMonthDay("1"), 0);
    EXPECT_EQ(editor.TypeMonthDay("x"), 0);
    // The monthly start moves to the chosen day: the 20th of this month,
    // the 15th (today) of the next.
    EXPECT_EQ(editor.TypeMonthDay("20"), 19);
    // Index 19 moves the start 5 days past kTenThirty. Choosing index 14, today's, moves it 30
    // days ahead rather than keeping today.
    EXPECT_EQ(editor.Start(), kTenThirty + 5 * 86400);
    editor.ChooseMonthDay(14);
    EXPECT_EQ(editor.Start(), kTenThirty + 30 * 86400);

    // Duration mode shows the default 5 minutes. Days are capped at 44, hours at 23 and minutes at
    // 60. Text that is not a number leaves the previous value, here 60.
    editor.ChooseRestartMode(kRestartDuration);
    EXPECT_EQ(editor.Minutes(), 5);
    EXPECT_EQ(editor.TypeDays("50"), 44);
    EXPECT_EQ(editor.TypeHours("99"), 23);
    EXPECT_EQ(editor.TypeMinutes("75"), 60);
    EXPECT_EQ(editor.TypeMinutes("7a"), 60);  // not a number: the value stays
    // 0 days, 0 hours and 60 minutes put the restart 3600 seconds after the start. The saved
    // monthly event keeps 60 minutes and day index 14.
    editor.ChooseDuration(0, 0, 60);
    EXPECT_EQ(editor.Restart() - editor.Start(), 3600);
    ASSERT_EQ(editor.Ok().kind, ShutdownEventEditor::OkOutcome::kSaved);
    const auto events = schedule_.getRecurringEvents(false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front()->getDuration(), 60);
    EXPECT_EQ(static_cast<core::QVRecurringShutdownEvent*>(events.front())->getDay(), 14);
}

// A date-and-time restart is offered only for one-time events. Switching to weekly falls back to
// the same-day restart and refuses date-and-time again; switching back to one-time offers it once
// more.
TEST_F(ShutdownEventEditorTest, OnlyOneTimeEventsRestartAtADateAndTime) {
    ShutdownEventEditor editor = Editor();
    editor.ChooseRestartMode(kRestartDateTime);
    EXPECT_EQ(editor.RestartMode(), kRestartDateTime);
    editor.ChooseType(kEditWeekly);
    EXPECT_EQ(editor.RestartMode(), kRestartSameDay);
    EXPECT_FALSE(editor.OffersDateTimeRestart());
    editor.ChooseRestartMode(kRestartDateTime);
    EXPECT_EQ(editor.RestartMode(), kRestartSameDay);
    editor.ChooseType(kEditOneTime);
    EXPECT_TRUE(editor.OffersDateTimeRestart());
}

// The 08:00 source has already passed at opening, so the replace starts tomorrow at 08:00. Moved
// to 22:10, it falls inside the 22:00 event's 30 minutes, so OK reports a clash and both events
// stay.
TEST_F(ShutdownEventEditorTest, AReplaceThatClashesLeavesTheSameEvents) {
    AddDaily(22, 30);
    core::QVRecurringShutdownEvent* morning = AddDaily(8, 30);
    ShutdownEventEditor editor = Editor(EventEditorMode::kReplace, morning);
    EXPECT_EQ(editor.Type(), kEditDaily);
    EXPECT_EQ(editor.Start(), kOpenedAt - 45 - 2 * 3600 + 86400);  // 08:00 has passed: tomorrow
    editor.SetStart(kOpenedAt - 45 + 12 * 3600 + 10 * 60);       // 22:10, inside the evening's
    const ShutdownEventEditor::OkOutcome outcome = editor.Ok();
    ASSERT_EQ(outcome.kind, ShutdownEventEditor::OkOutcome::kClash);
    // The new event is named first.
    core::QVRecurringShutdownEvent added;
    added.setRecurringType(core::RECURRING_DAILY);
    added.setHour(22);
    added.setMinute(10);
    // The message opens with the new event's labels and the when-text of a daily 22:10 event,
    // followed by three spaces before the rest.
    const std::string expectedStart = LoadResString(ids::kClashNewEvent) + " " + LoadResString(ids::kClashStarts) +
                                      " " + RecurringWhenText(added, true) + "   ";
    EXPECT_EQ(outcome.message.substr(0, expectedStart.size()), expectedStart) << outcome.message;

    std::vector<int> hours;
    for (core::QVShutdownEvent* event : schedule_.getRecurringEvents(false))
        hours.push_back(static_cast<core::QVRecurringShutdownEvent*>(event)->getHour());
    std::sort(hours.begin(), hours.end());
    EXPECT_EQ(hours, (std::vector<int>{8, 22}));

    // A replace that fits takes the source's place.
    editor.SetStart(kOpenedAt - 45 + 5 * 3600);  // 15:00
    ASSERT_EQ(editor.Ok().kind, ShutdownEventEditor::OkOutcome::kSaved);
    hours.clear();
    for (core::QVShutdownEvent* event : schedule_.getRecurringEvents(false))
        hours.push_back(static_cast<core::QVRecurringShutdownEvent*>(event)->getHour());
    std::sort(hours.begin(), hours.end());
    EXPECT_EQ(hours, (std::vector<int>{15, 22}));
}

// 22:00 plus 180 minutes ends the next day, so the copy opens in next-day restart mode with the
// same 180-minute gap. On segment 2 it still clashes with the source, so nothing is added. A
// same-day copy from 12:00 to 13:00 on segment 2 saves as 60 minutes alongside the source.
TEST_F(ShutdownEventEditorTest, CopyingKeepsTheSourceAndItsRestartForm) {
    core::QVRecurringShutdownEvent* evening = AddDaily(22, 180);  // back at 01:00
    evening->setDisplayFormat(core::DISPLAY_FORMAT_TIME_OF_DAY);
    ShutdownEventEditor editor = Editor(EventEditorMode::kCopy, evening);
    EXPECT_EQ(editor.RestartMode(), kRestartNextDay);
    EXPECT_EQ(editor.Restart() - editor.Start(), 180 * 60);
    // Segment 0 is the whole UPS: another segment at that time clashes.
    editor.ChooseSegment(2);
    EXPECT_EQ(editor.Ok().kind, ShutdownEventEditor::OkOutcome::kClash);
    EXPECT_EQ(EventCount(), 1u);
    // 12:00 back at 13:00 the same day.
    editor.SetStart(kOpenedAt - 45 + 2 * 3600);
    editor.ChooseRestartMode(kRestartSameDay);
    editor.SetRestart(kOpenedAt - 45 + 3 * 3600);
    ASSERT_EQ(editor.Ok().kind, ShutdownEventEditor::OkOutcome::kSaved);
    ASSERT_EQ(EventCount(), 2u);
    uint16_t copied = 0;
    for (core::QVShutdownEvent* event : schedule_.getRecurringEvents(false))
        if (event->getLoadSegmentNum() == 2) copied = event->getDuration();
    EXPECT_EQ(copied, 60);
}

}  // namespace
