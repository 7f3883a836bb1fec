// The scheduled shutdown window's rules: the first page, the row buttons by
// page and selection, the half-hour refusal of copy and replace, and
// whether OK commits.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "console/dialogs/schedule_event_list.h"
#include "console/dialogs/scheduled_shutdown.h"
#include "core/objects/preferences.h"
#include "core/objects/shutdown_events.h"

namespace {

using namespace console;

// The row buttons need two things together: the event list page on show and a selected row. Each
// one is switched off in turn. The selection outlasts page changes, so a row selected while the
// calendar shows enables the buttons as soon as the list appears.
TEST(ScheduledShutdownSessionTest, RowButtonsNeedTheListPageAndASelectedRow) {
    ScheduledShutdownSession session;
    session.ListSelection(true);
    EXPECT_FALSE(session.RowButtonsEnabled());  // the calendar is shown
    session.ShowPage(kEventListPage);
    EXPECT_TRUE(session.RowButtonsEnabled());
    session.ListSelection(false);  // a click below the rows
    EXPECT_FALSE(session.RowButtonsEnabled());
    session.ListSelection(true);
    session.ShowPage(kCalendarPage);
    EXPECT_FALSE(session.RowButtonsEnabled());
}

// A fresh session has no changes, so OK does not commit. One Changed call is enough for OK to
// commit. Cancelled clears the change flag again.
TEST(ScheduledShutdownSessionTest, OkCommitsOnlyAfterAChangeAndCancelForgetsIt) {
    ScheduledShutdownSession session;
    EXPECT_FALSE(session.OkCommits());  // editors closed with Cancel: a rollback
    session.Changed();
    EXPECT_TRUE(session.OkCommits());
    session.Cancelled();
    EXPECT_FALSE(session.HasChanges());
}

// A one-time row is refused when its start is 1800 seconds ahead or less, and that includes starts
// already past. At 1801 seconds it is allowed. A recurring row and a null row are allowed whatever
// the time.
TEST(ScheduledShutdownSessionTest, OneTimeEventsWithinHalfAnHourAreNotCopiedOrReplaced) {
    const std::time_t now = 1781517645;
    core::QVNonRecurringShutdownEvent oneTime;
    core::QVRecurringShutdownEvent daily;
    ShutdownEventRow oneTimeRow{&oneTime, false, "", "", ""};
    ShutdownEventRow dailyRow{&daily, true, "", "", ""};
    struct Case {
        std::time_t startsIn;
        bool allowed;
    };
    for (const Case c : {Case{1801, true}, Case{1800, false}, Case{60, false}, Case{-3600, false}}) {
        // The event keeps its start as a 32-bit value, so now plus the offset is narrowed to
        // int32_t before it is stored.
        oneTime.setScheduledOffDateTime(static_cast<int32_t>(now + c.startsIn));
        EXPECT_EQ(ScheduledShutdownSession::MayEditFrom(&oneTimeRow, now), c.allowed) << c.startsIn;
    }
    EXPECT_TRUE(ScheduledShutdownSession::MayEditFrom(&dailyRow, now));
    EXPECT_TRUE(ScheduledShutdownSession::MayEditFrom(nullptr, now));
}

// The preferences file goes in a fresh temporary folder, so the first check really sees a missing
// key. With no value, and with "0", the dialog opens on the calendar. Only "1" opens the event
// list.
TEST(ScheduledShutdownSessionTest, TheStoredPreferenceChoosesTheFirstPage) {
    char folder[] = "/tmp/qv_scheduled_shutdown_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Preferences.txt";
    {
        auto preferences = core::QVPreferences::OpenFile(path);
        ASSERT_NE(preferences, nullptr);
        EXPECT_EQ(ScheduledShutdownSession::FirstPage(*preferences), kCalendarPage);
        preferences->Set(kDefaultShutdownPageKey, "0");
        EXPECT_EQ(ScheduledShutdownSession::FirstPage(*preferences), kCalendarPage);
        preferences->Set(kDefaultShutdownPageKey, "1");
        EXPECT_EQ(ScheduledShutdownSession::FirstPage(*preferences), kEventListPage);
    }
    std::remove(path.c_str());
    rmdir(folder);
}

}  // namespace
