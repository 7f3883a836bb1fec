// The UPS configuration window's presenter and its two panes, against an
// in-memory stand-in for the controller's timing objects.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"
#include "fake_timings.h"

namespace {

using console::LoadSegmentPane;
using console::TimingNodeInfo;
using console::UpsConfiguration;
using console_test::FakeTimings;

// The window around the presenter: messages and answers recorded, calls
// run at once.
struct Window {
    // Builds the presenter with a Ui whose callbacks only record into this struct. Strings are
    // installed first, so every text the presenter loads can be compared with Text.
    explicit Window(FakeTimings& fake) : timings(fake) {
        console_test::InstallStrings();
        UpsConfiguration::Ui ui;
        ui.warn = [this](const std::string& text) { warnings.push_back(text); };
        // The same lambda also serves askOkCancel. Every question of either kind lands in
        // questions and gets the answer held in yes at the moment it is asked.
        ui.askYesNo = [this](const std::string& text) {
            questions.push_back(text);
            return yes;
        };
        ui.askOkCancel = ui.askYesNo;
        // An empty inverterAnswer makes the inverter dialog count as cancelled; a test sets it to
        // true to confirm.
        ui.inverterOption = [this](bool) { return inverterAnswer; };
        ui.close = [this] { ++closes; };
        ui.enableMenu3 = [this](bool on) { menu3.push_back(on); };
        // The battery callback reads batteryMinutes at each call, so a test can change it after
        // opening. Its second out value is always 7, which is why the expected battery text is
        // formatted with 12 and 7.
        presenter = std::make_unique<UpsConfiguration>(fake, runner, [this](int& m, int& s) {
            m = batteryMinutes;
            s = 7;
        }, ui);
    }
    // These operators let window-> and *window reach the presenter directly, while the recorded
    // answers stay on the Window.
    UpsConfiguration& operator*() { return *presenter; }
    UpsConfiguration* operator->() { return presenter.get(); }
    // Scans only the rows the grid shows now, so a computer under a collapsed segment, or a
    // missing text, gives -1.
    int RowOf(const std::string& text) {
        for (size_t i = 0; i < presenter->grid().rowCount(); ++i) {
            if (presenter->grid().NodeAt(static_cast<int>(i))->info().text == text) return static_cast<int>(i);
        }
        return -1;
    }
    void Select(const std::string& text) { presenter->grid().Select(RowOf(text)); }
    // Counts "Rollback" entries in the timing source's call log. Every test checks this to tell a
    // closed transaction from a save.
    int Rollbacks() const { return static_cast<int>(std::count(timings.calls.begin(), timings.calls.end(), "Rollback")); }

    FakeTimings& timings;
    console::RequestRunner runner;
    std::unique_ptr<UpsConfiguration> presenter;
    std::vector<std::string> warnings;
    std::vector<std::string> questions;
    std::vector<bool> menu3;
    std::optional<bool> inverterAnswer;
    bool yes = true;
    int closes = 0;
    // Stays -1 until a test sets it; PollBattery keeps returning true while it is -1.
    int batteryMinutes = -1;
};

std::string Text(unsigned id) { return console::LoadResString(id); }

TEST(UpsConfigurationTest, OpeningFillsTheGridAndSelectsTheFirstComputerOfTheLowestSegment) {
    // The first list holds one power-off delay per segment, Unassigned first. The second list
    // holds the segment of each computer, the controller first; here the controller is on 1 and
    // the member on 2.
    FakeTimings fake({0, 30, 40}, {1, 2});
    Window window(fake);
    window->Open();
    ASSERT_TRUE(window->opened());
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"ScheduleHasEvents", "Begin", "LoadInverter", "ReadUps"}));
    std::vector<std::string> rows;
    for (size_t i = 0; i < window->grid().rowCount(); ++i) rows.push_back(window->grid().NodeAt(static_cast<int>(i))->info().text);
    EXPECT_EQ(rows, (std::vector<std::string>{"Unassigned", "Load Segment 1", "controller:127.0.0.1", "Load Segment 2",
                                              "member1:127.0.0.2"}));
    EXPECT_EQ(window->controllerName(), "controller");
    // Unassigned has no computer, so the first computer of the lowest segment that has one is the
    // controller, shown at row 2.
    EXPECT_EQ(window->grid().selectedRow(), 2);
    EXPECT_TRUE(window->servicePaneShown());
    EXPECT_EQ(window->servicePane().roleText(), Text(console::ids::kRoleController));
    EXPECT_EQ(window->servicePane().countdown().minutes, 10);
    // The saved expansion and scale come back: segment 1 collapsed gives
    // its row selected.
    fake.preferences->Set(UpsConfiguration::kExpansionKey, "0,2,9");
    fake.preferences->Set(UpsConfiguration::kScaleKey, "3");
    // The first window still holds the transaction; clearing the flag lets the second window open
    // on the same timing source.
    fake.transactionOpen = false;
    Window again(fake);
    again->Open();
    EXPECT_EQ(again->scaleIndex(), 3);
    EXPECT_TRUE(again->grid().RootAt(1)->collapsed());
    EXPECT_FALSE(again->grid().RootAt(2)->collapsed());
    EXPECT_EQ(again->grid().selectedRow(), 1);
    EXPECT_FALSE(again->servicePaneShown());
    EXPECT_EQ(again->loadPane().segmentIndex(), 1);
}

TEST(UpsConfigurationTest, AFailedOpeningWarnsAndClosesWithTheTransactionClosed) {
    struct Case {
        const char* call;
        int rollbacks;
    };
    // Failing before the transaction exists (ScheduleHasEvents, Begin) needs no rollback; a
    // failure after Begin rolls back once. Every case gives one warning, one close and a closed
    // transaction.
    const Case cases[] = {{"ScheduleHasEvents", 0}, {"Begin", 0}, {"LoadInverter", 1}, {"ReadUps", 1}};
    for (const Case& c : cases) {
        FakeTimings fake({0, 30}, {1});
        fake.failures[c.call] = std::make_exception_ptr(core::ExceptionCommunicationsError());
        Window window(fake);
        window->Open();
        EXPECT_FALSE(window->opened()) << c.call;
        EXPECT_EQ(window.warnings, (std::vector<std::string>{Text(console::ids::kWarningBox)})) << c.call;
        EXPECT_EQ(window.closes, 1) << c.call;
        EXPECT_EQ(window.Rollbacks(), c.rollbacks) << c.call;
        EXPECT_FALSE(fake.transactionOpen) << c.call;
    }
}

TEST(UpsConfigurationTest, EditsAndDropsReachTheServiceOnSaveAndTheWindowRemembersItsLayout) {
    // Both computers start on Unassigned, so each drop moves one computer onto a segment.
    FakeTimings fake({0, 30, 40}, {0, 0});
    Window window(fake);
    window->Open();
    auto& grid = window->grid();
    // Both computers dropped on segments 1 and 2.
    ASSERT_TRUE(grid.Drop(window.RowOf("controller:127.0.0.1"), window.RowOf("Load Segment 1")));
    ASSERT_TRUE(grid.Drop(window.RowOf("member1:127.0.0.2"), window.RowOf("Load Segment 2")));
    EXPECT_EQ(fake.members[0].loadSegment, 1);
    EXPECT_EQ(fake.members[1].loadSegment, 2);
    // The member, dropped last, is selected, so the service pane shows segment 2.
    EXPECT_EQ(window->servicePane().segmentText(), "2");
    // A countdown typed past the controller's is held at it.
    window->servicePane().CountdownMinutesEdited(50);
    EXPECT_EQ(window->servicePane().countdown().minutes, 10);
    EXPECT_EQ(fake.members[1].countdownTime, 10);
    // A restart delay for segment 1.
    window.Select("Load Segment 1");
    ASSERT_FALSE(window->servicePaneShown());
    EXPECT_TRUE(window->loadPane().restartEnabled());
    // 75 minutes are past the edit's range, so the restart delay stops at 59.
    window->loadPane().RestartEdited(75);
    EXPECT_EQ(window->loadPane().restartDelay(), 59);
    // Collapsing segment 1 and choosing scale 4 before Save makes Save write the layout: the
    // expanded roots "0,2" and the scale "4".
    grid.Collapse(grid.RootAt(1));
    window->SetScale(4);
    window->Save();
    EXPECT_EQ(window.closes, 1);
    EXPECT_FALSE(fake.transactionOpen);
    EXPECT_EQ(fake.savedSegments[1].powerOnDelay, 59);
    EXPECT_EQ(fake.savedMembers[1].loadSegment, 2);
    EXPECT_EQ(fake.savedMembers[1].countdownTime, 10);
    EXPECT_EQ(fake.preferences->Get(UpsConfiguration::kExpansionKey), "0,2");
    EXPECT_EQ(fake.preferences->Get(UpsConfiguration::kScaleKey), "4");
    // A successful save enables menu3 exactly once.
    EXPECT_EQ(window.menu3, (std::vector<bool>{true}));
    // The inverter option was not touched: it is not sent.
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "SetInverterOption"), 0);
}

TEST(UpsConfigurationTest, CancelSendsNothingAndALaterWindowCanBegin) {
    FakeTimings fake({0, 30}, {1});
    Window window(fake);
    window->Open();
    window->servicePane().CountdownHoursEdited(2);
    // Clearing the log lets the next check see only what Cancel sends, which is a single Rollback.
    fake.calls.clear();
    window->Cancel();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"Rollback"}));
    EXPECT_EQ(window.closes, 1);
    // The edited countdown of 2 hours never reaches the saved values, which keep 10.
    EXPECT_EQ(fake.savedMembers[0].countdownTime, 10);
    window->Cancel();  // closed once only
    EXPECT_EQ(window.closes, 1);
    EXPECT_EQ(window.Rollbacks(), 1);
    // A new window on the same timing source opens, so Cancel left no transaction open.
    Window again(fake);
    again->Open();
    EXPECT_TRUE(again->opened());
}

TEST(UpsConfigurationTest, ScheduledShutdownsAreClearedOnlyAfterTheTimingsWereSaved) {
    {
        // OK: the timings are saved, then the schedule emptied.
        FakeTimings fake({0, 30}, {1});
        fake.scheduled = true;
        Window window(fake);
        window->Open();
        window->Save();
        // One question is asked, and the yes answer lets Save run before ResetSchedule empties the
        // schedule.
        EXPECT_EQ(window.questions, (std::vector<std::string>{Text(console::ids::kScheduleCleared)}));
        const auto save = std::find(fake.calls.begin(), fake.calls.end(), "Save");
        ASSERT_NE(save, fake.calls.end());
        EXPECT_NE(std::find(save, fake.calls.end(), "ResetSchedule"), fake.calls.end());
        EXPECT_FALSE(fake.scheduled);
        EXPECT_EQ(window.closes, 1);
    }
    {
        // Cancel: nothing saved, the schedule kept, the transaction closed.
        FakeTimings fake({0, 30}, {1});
        fake.scheduled = true;
        Window window(fake);
        // A no answer rolls back instead of saving, so the schedule is kept.
        window.yes = false;
        window->Open();
        window->Save();
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "Save"), 0);
        EXPECT_EQ(window.Rollbacks(), 1);
        EXPECT_TRUE(fake.scheduled);
        EXPECT_EQ(window.closes, 1);
    }
    {
        // A failed save keeps the schedule; a failed emptying after a good
        // save is told as such.
        FakeTimings fake({0, 30}, {1});
        fake.scheduled = true;
        // When Save fails, ResetSchedule is never called and the transaction is rolled back once.
        fake.failures["Save"] = std::make_exception_ptr(core::ExceptionCommunicationsError());
        Window window(fake);
        window->Open();
        window->Save();
        EXPECT_TRUE(fake.scheduled);
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "ResetSchedule"), 0);
        EXPECT_EQ(window.Rollbacks(), 1);
        FakeTimings second({0, 30}, {1});
        second.scheduled = true;
        // Here Save succeeds but emptying the schedule fails. There is no rollback, because the
        // timings are already saved, and one warning built from kScheduleNotCleared is shown
        // before the window closes.
        second.failures["ResetSchedule"] = std::make_exception_ptr(core::ExceptionCommunicationsError());
        Window other(second);
        other->Open();
        other->Save();
        ASSERT_EQ(other.warnings.size(), 1u);
        EXPECT_EQ(other.warnings[0], console::FormatResString(console::ids::kScheduleNotCleared,
                                                              {Text(console::ids::kWarningBox)}));
        EXPECT_EQ(other.Rollbacks(), 0);
        EXPECT_EQ(other.closes, 1);
    }
}

TEST(UpsConfigurationTest, SavesThatMustNotHappenKeepTheWindowOpen) {
    {
        // Mains off: save disabled with 541; a save attempt shows 536.
        FakeTimings fake({0, 30}, {1});
        // With power failed, opening warns and disables save. A Save attempt warns again and sends
        // nothing, and the window stays open.
        fake.facts.powerFail = true;
        Window window(fake);
        window->Open();
        EXPECT_FALSE(window->saveEnabled());
        EXPECT_EQ(window.warnings, (std::vector<std::string>{Text(console::ids::kOpenOnBattery)}));
        window->Save();
        EXPECT_EQ(window.warnings.back(), Text(console::ids::kSaveOnBattery));
        EXPECT_EQ(window.closes, 0);
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "Save"), 0);
    }
    {
        // One computer on Unassigned, the other on segment 1.
        FakeTimings fake({0, 30}, {0, 1});
        Window window(fake);
        window->Open();
        window->Save();
        EXPECT_EQ(window.warnings, (std::vector<std::string>{Text(console::ids::kMixedAssignment)}));
        EXPECT_EQ(window.closes, 0);
        EXPECT_TRUE(fake.transactionOpen);
    }
}

TEST(UpsConfigurationTest, RefusedWritesAreToldRolledBackAndNeverTakenAsSaved) {
    struct Case {
        int result;
        bool goesOnBattery;  // the UPS went on battery during the write
        std::string text;
    };
    // The expected texts are built before any Window exists, so the strings must be installed
    // here.
    console_test::InstallStrings();
    auto failure = [](int result) { return console::FailureText(std::make_exception_ptr(core::ExceptionRefused(result, 0))); };
    // Result 3 shows the on-battery text only when the UPS went on battery during the write;
    // otherwise each refused code is shown through FailureText. Every case rolls back once, leaves
    // menu3 untouched and closes.
    const Case cases[] = {{3, true, Text(console::ids::kSaveOnBattery)},
                          {3, false, failure(3)},
                          {1, false, failure(1)},
                          {7, false, failure(7)},
                          {8, false, failure(8)},
                          {11, false, failure(11)}};
    for (const Case& c : cases) {
        FakeTimings fake({0, 30}, {1});
        fake.goesOnBattery = c.goesOnBattery;
        fake.failures["Save"] = std::make_exception_ptr(core::ExceptionRefused(c.result, 0));
        Window window(fake);
        window->Open();
        window->Save();
        EXPECT_EQ(window.warnings, (std::vector<std::string>{c.text})) << c.result;
        EXPECT_EQ(window.Rollbacks(), 1) << c.result;
        EXPECT_TRUE(window.menu3.empty()) << c.result;
        EXPECT_EQ(window.closes, 1) << c.result;
        EXPECT_FALSE(fake.transactionOpen) << c.result;
    }
}

TEST(UpsConfigurationTest, TheInverterOptionIsSentOnlyAfterItsDialogWasConfirmed) {
    FakeTimings fake({0, 30, 40}, {1, 2});
    Window window(fake);
    window->Open();
    // With inverterAnswer still unset, the dialog counts as cancelled and nothing changes.
    window->ShutdownInverterOption();  // cancelled
    EXPECT_FALSE(window->inverterOn());
    EXPECT_FALSE(window->grid().inverterMode());
    window.inverterAnswer = true;
    // Confirming puts the grid into inverter mode. Every computer moves onto Unassigned, which
    // stays on for 1440 minutes, and the other segments show 0. SetInverterOption is still not
    // sent before Save.
    window->ShutdownInverterOption();
    EXPECT_TRUE(window->grid().inverterMode());
    // Every computer on Unassigned, which stays on the whole day.
    EXPECT_EQ(window->grid().RootAt(0)->childCount(), 2u);
    EXPECT_EQ(window->grid().RootAt(0)->info().bar.GetItemValue(0), 1440u);
    EXPECT_EQ(window->grid().RootAt(1)->info().bar.GetItemValue(0), 0u);
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "SetInverterOption"), 0);
    // Unassigned shows the stay-on mode, the only one offered.
    window.Select("Unassigned");
    // Choice 2 is the stay-on mode; the loads mode is disabled for Unassigned.
    EXPECT_EQ(window->loadPane().modeChoice(), 2);
    EXPECT_FALSE(window->loadPane().enabled(LoadSegmentPane::kModeLoads));
    EXPECT_TRUE(window->loadPane().enabled(LoadSegmentPane::kModeStayOn));
    window->Save();
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "SetInverterOption"), 1);
    EXPECT_TRUE(fake.inverterOnService);
    // The shutdown menu stays off with the inverter option on.
    EXPECT_EQ(window.menu3, (std::vector<bool>{false}));
    // Without capability 31 it stays off too.
    FakeTimings plain({0, 30}, {1});
    // Without the shutdown-menu capability, a plain save with no inverter option also records
    // false for menu3.
    plain.facts.shutdownMenuCapable = false;
    Window other(plain);
    other->Open();
    other->Save();
    EXPECT_EQ(other.menu3, (std::vector<bool>{false}));
}

TEST(UpsConfigurationTest, UnreachableMembersAreLeftOutOnlyWhenTheOperatorAgrees) {
    // With an unreachable member, one question is asked. Agreeing marks the channel dirty and
    // keeps the window; refusing rolls back and closes.
    for (bool agree : {false, true}) {
        FakeTimings fake({0, 30}, {1});
        fake.unavailable = true;
        Window window(fake);
        window.yes = agree;
        window->Open();
        EXPECT_EQ(window.questions, (std::vector<std::string>{Text(console::ids::kUnavailableMembers)}));
        EXPECT_EQ(window.closes, agree ? 0 : 1);
        EXPECT_EQ(window.Rollbacks(), agree ? 0 : 1);
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "MakeChannelDirty"), agree ? 1 : 0);
    }
}

TEST(UpsConfigurationTest, TheLoadSegmentPaneRemembersTheDelayAndHoldsItsEdits) {
    FakeTimings fake({0, 30, 40, 20}, {1});
    // Set before opening, so the pane reads 90 as the stored restart delay of segment 3.
    fake.savedSegments[3].powerOnDelay = 90;
    Window window(fake);
    window->Open();
    window.Select("Load Segment 2");
    LoadSegmentPane& pane = window->loadPane();
    ASSERT_EQ(pane.segmentIndex(), 2);
    EXPECT_EQ(pane.modeChoice(), 1);
    // The delay mode before stay-on was ever chosen: nothing to bring back.
    pane.ChooseMode(LoadSegmentPane::kModeDelay);
    EXPECT_EQ(pane.delay().minutes, 40);
    // Stay-on shows 24 h 00, stores 1440 and disables the delay edit. Going back to the delay mode
    // brings back the 40 minutes held before.
    pane.ChooseMode(LoadSegmentPane::kModeStayOn);
    EXPECT_EQ(pane.delay().hours, 24);
    EXPECT_EQ(pane.delay().minutes, 0);
    EXPECT_EQ(fake.segments[2].powerOffDelay, 1440);
    EXPECT_FALSE(pane.delayEnabled());
    pane.ChooseMode(LoadSegmentPane::kModeDelay);
    EXPECT_EQ(pane.delay().hours, 0);
    EXPECT_EQ(pane.delay().minutes, 40);
    EXPECT_EQ(fake.segments[2].powerOffDelay, 40);
    // Minutes past the edit's range stop at 59.
    pane.MinutesEdited(75);
    EXPECT_EQ(pane.delay().minutes, 59);
    EXPECT_EQ(fake.segments[2].powerOffDelay, 59);
    // A restart delay above the edit's range is shown as it is stored.
    window.Select("Load Segment 3");
    EXPECT_EQ(pane.restartDelay(), 90);
    EXPECT_EQ(fake.segments[3].powerOnDelay, 90);
    // Unassigned never offers the restart delay.
    window.Select("Unassigned");
    EXPECT_EQ(pane.segmentIndex(), 0);
    EXPECT_FALSE(pane.restartEnabled());
}

TEST(UpsConfigurationTest, TheServicePaneHoldsTheShutdownTimeToNineHoursSix) {
    // The controller sits on segment 1 and the member on Unassigned, so the two panes show
    // different role and segment texts.
    FakeTimings fake({0, 30, 20}, {1, 0});
    Window window(fake);
    window->Open();
    auto& pane = window->servicePane();
    window.Select("member1:127.0.0.2");
    EXPECT_EQ(pane.roleText(), Text(console::ids::kRoleMember));
    EXPECT_EQ(pane.segmentText(), Text(console::ids::kSegmentUnassigned));
    window.Select("controller:127.0.0.1");
    EXPECT_EQ(pane.roleText(), Text(console::ids::kRoleController));
    EXPECT_EQ(pane.segmentText(), "1");
    struct Step {
        bool hours;  // the hours edit, else the minutes edit
        int typed;
        int hoursShown;
        int minutesShown;
    };
    // Hours are clamped to 9 first, then the total is capped at 546 minutes. For example, 10 h
    // with 3 minutes gives 9 h 03 (543 minutes). Then 9 h 30 (570) is cut to 9 h 06, and 9 h 59 is
    // cut to 9 h 06 as well.
    const Step steps[] = {
        {true, 10, 9, 3},    // 10 hours: 9
        {false, 30, 9, 6},   // 9 h 30: 9 h 06
        {true, 0, 0, 6},
        {false, 75, 0, 59},  // minutes past the range: 59
        {true, 9, 9, 6},     // 9 h 59: 9 h 06
    };
    for (const Step& step : steps) {
        if (step.hours) pane.ShutdownHoursEdited(step.typed);
        else pane.ShutdownMinutesEdited(step.typed);
        EXPECT_EQ(pane.shutdownTime().hours, step.hoursShown) << step.typed;
        EXPECT_EQ(pane.shutdownTime().minutes, step.minutesShown) << step.typed;
        EXPECT_EQ(fake.members[0].shutdownTime, step.hoursShown * 60 + step.minutesShown) << step.typed;
    }
    // The countdown minutes edit also stops at 59, and the stored countdown follows.
    pane.CountdownMinutesEdited(75);
    EXPECT_EQ(pane.countdown().minutes, 59);
    EXPECT_EQ(fake.members[0].countdownTime, 59);
}

TEST(UpsConfigurationTest, RestoreDefaultsRefillsTheGridAndTheBatteryTimeIsPolledUntilKnown) {
    FakeTimings fake({0, 30}, {1});
    Window window(fake);
    window->Open();
    // Restoring defaults refills the grid with the one computer on Unassigned and a first bar
    // value of 5.
    window->RestoreDefaults();
    ASSERT_EQ(window->grid().RootAt(0)->childCount(), 1u);
    EXPECT_EQ(window->grid().RootAt(0)->child(0)->info().bar.GetItemValue(0), 5u);
    // While the battery time is unknown (-1), PollBattery returns true to ask for another poll.
    // Once it reads 12, it returns false and the pane shows the formatted battery time.
    EXPECT_TRUE(window->PollBattery());
    window.batteryMinutes = 12;
    EXPECT_FALSE(window->PollBattery());
    EXPECT_EQ(window->servicePane().batteryText(), console::FormatResString(console::ids::kScopeBatteryTime, {12, 7}));
}

}  // namespace
