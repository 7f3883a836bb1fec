// The UPS configuration window's presenter against the real service: edits
// and a drop saved and read back by a fresh timing object, a restart delay
// typed for a segment saved and read back, cancel closing the transaction, and a
// UPS on battery keeping the save off; a schedule emptied only after a save;
// the controller and a member computer (membersim) moved onto the segments.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/ups_configuration.h"
#include "console_smoke_helpers.h"
#include "core/objects/controller.h"
#include "core/objects/meters_and_status.h"
#include "core/objects/preferences.h"
#include "core/objects/shutdown_schedule.h"
#include "platform/process.h"
#include "voltsentinel_harness.h"

namespace {

using namespace console;

constexpr const char* kService = "127.0.0.1";
constexpr const char* kMemberAddress = "127.0.0.2";

// A new controller each call, so readers check the service's stored values rather than state held
// by the presenter's controller.
std::unique_ptr<core::QVController> Open() {
    return std::unique_ptr<core::QVController>(core::NewController(kService, nullptr, nullptr));
}

class UpsConfigurationServiceTest : public core_test::ServiceWithUpsTest {
protected:
    // Two segments give the grid an Unassigned root and two segment roots.
    UpsConfigurationServiceTest() : core_test::ServiceWithUpsTest({"--segments", "2"}) {}
    static void SetUpTestSuite() { console_smoke::InstallConsoleStrings(); }
    void TearDown() override {
        // A test that fails midway can leave a transaction open; it is rolled back before the base
        // teardown so the next test can begin its own.
        if (core::QVFeatureComponent::IsTransactionInProgress()) core::QVFeatureComponent().rollback();
        ServiceWithUpsTest::TearDown();
    }
    // The window's presenter on controller, its calls run inline.
    void Start(core::QVController& controller) {
        source_ = MakeCoreTimingSource(controller);
        ASSERT_NE(source_, nullptr);
        UpsConfiguration::Ui ui;
        ui.warn = [this](const std::string& text) { warnings_.push_back(text); };
        // Yes/no questions are always answered yes; OK/cancel questions are recorded and answered
        // with answer_.
        ui.askYesNo = [](const std::string&) { return true; };
        ui.askOkCancel = [this](const std::string& text) {
            questions_.push_back(text);
            return answer_;
        };
        ui.close = [this] { ++closes_; };
        ui.enableMenu3 = [this](bool on) { menu3_.push_back(on); };
        // The third argument sets both of its ints to -1.
        presenter_ = std::make_unique<UpsConfiguration>(*source_, runner_, [](int& m, int& s) { m = s = -1; }, ui);
        presenter_->Open();
        ASSERT_TRUE(presenter_->opened()) << (warnings_.empty() ? "" : warnings_[0]);
    }
    // Scans the grid rows for one whose text matches; -1 if none does.
    int RowOf(const std::string& text) {
        TimingsGrid& grid = presenter_->grid();
        for (size_t i = 0; i < grid.rowCount(); ++i) {
            if (grid.NodeAt(static_cast<int>(i))->info().text == text) return static_cast<int>(i);
        }
        return -1;
    }

    RequestRunner runner_;
    std::unique_ptr<TimingSource> source_;
    std::unique_ptr<UpsConfiguration> presenter_;
    std::vector<std::string> warnings_;
    std::vector<bool> menu3_;
    std::vector<std::string> questions_;
    bool answer_ = true;
    int closes_ = 0;
};

TEST_F(UpsConfigurationServiceTest, PaneEditsAndADropAreSavedAndReadBack) {
    std::unique_ptr<core::QVController> controller = Open();
    ASSERT_NE(controller, nullptr);
    Start(*controller);
    TimingsGrid& grid = presenter_->grid();
    ASSERT_EQ(grid.rootCount(), 3u) << "Unassigned and the simulator's two segments";
    ASSERT_EQ(grid.RootAt(0)->childCount(), 1u);
    // The one entry under Unassigned is the controller; its text is used to find its row for the
    // drop.
    const std::string self = grid.RootAt(0)->child(0)->info().text;
    // The controller onto segment 1; its countdown and shutdown time from
    // the pane.
    ASSERT_TRUE(grid.Drop(RowOf(self), RowOf(FormatResString(ids::kLoadSegmentRow, {1}))));
    ASSERT_EQ(grid.RootAt(1)->childCount(), 1u);
    presenter_->servicePane().CountdownMinutesEdited(7);
    presenter_->servicePane().ShutdownMinutesEdited(4);
    // Segment 1 is collapsed before saving, so the stored expansion key lists roots 0 and 2:
    // "0,2".
    grid.Collapse(grid.RootAt(1));
    presenter_->Save();
    EXPECT_EQ(closes_, 1);
    EXPECT_TRUE(warnings_.empty()) << warnings_[0];
    EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
    EXPECT_EQ(core::AccessCorePreferences().Get(UpsConfiguration::kExpansionKey), "0,2");
    EXPECT_EQ(menu3_.size(), 1u);

    // A fresh controller reads the timings back within a transaction and rolls it back, so nothing
    // is changed.
    std::unique_ptr<core::QVController> reader = Open();
    core::QVPowerFailTiming& readBack = *reader->GetPFRT();
    readBack.beginTransaction();
    ASSERT_GE(readBack.getNumMembers(), 1);
    EXPECT_EQ(readBack.getMember(0)->countdownTime, 7);
    EXPECT_EQ(readBack.getMember(0)->shutdownTime, 4);
    EXPECT_EQ(readBack.getMember(0)->loadSegment, 1);
    readBack.rollback();
}

TEST_F(UpsConfigurationServiceTest, ARestartDelayTypedForASegmentIsSavedAndReadBack) {
    std::unique_ptr<core::QVController> controller = Open();
    ASSERT_NE(controller, nullptr);
    Start(*controller);
    TimingsGrid& grid = presenter_->grid();
    ASSERT_TRUE(grid.Drop(RowOf(grid.RootAt(0)->child(0)->info().text), RowOf(FormatResString(ids::kLoadSegmentRow, {1}))));
    // The segment row is selected so the load pane edits segment 1; segment 2, never touched, must
    // read back 0.
    grid.Select(RowOf(FormatResString(ids::kLoadSegmentRow, {1})));
    ASSERT_TRUE(presenter_->loadPane().restartEnabled());
    presenter_->loadPane().RestartEdited(9);
    presenter_->Save();
    EXPECT_TRUE(warnings_.empty()) << warnings_[0];
    EXPECT_EQ(menu3_.size(), 1u);
    EXPECT_EQ(closes_, 1);
    EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
    std::unique_ptr<core::QVController> reader = Open();
    core::QVPowerFailTiming& readBack = *reader->GetPFRT();
    readBack.beginTransaction();
    EXPECT_EQ(readBack.getLoadSegment(1)->powerOnDelay, 9);
    EXPECT_EQ(readBack.getLoadSegment(2)->powerOnDelay, 0);
    readBack.rollback();
}

TEST_F(UpsConfigurationServiceTest, CancelSendsNothingAndMainsOffKeepsTheSaveOff) {
    std::unique_ptr<core::QVController> controller = Open();
    ASSERT_NE(controller, nullptr);
    Start(*controller);
    // Two hours is 120 minutes, so a stored countdown under 60 shows the cancelled edit was never
    // sent.
    presenter_->servicePane().CountdownHoursEdited(2);
    presenter_->Cancel();
    EXPECT_EQ(closes_, 1);
    EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
    std::unique_ptr<core::QVController> reader = Open();
    reader->GetPFRT()->beginTransaction();
    EXPECT_LT(reader->GetPFRT()->getMember(0)->countdownTime, 60);
    reader->GetPFRT()->rollback();

    // On battery: opened with the save off, and a save attempt refused.
    ASSERT_TRUE(ups_.Command("mains off"));
    core::QVMetersAndStatus* status = controller->getUps()->getMetersAndStatus();
    ASSERT_TRUE(core_test::WaitUntil([status] { return status->getUPSinPowerFail(); }));
    closes_ = 0;
    warnings_.clear();
    Start(*controller);
    // Opened on battery, the save is off and the open warns once; a later Save only adds the save
    // warning and leaves the window open.
    EXPECT_FALSE(presenter_->saveEnabled());
    EXPECT_EQ(warnings_, (std::vector<std::string>{LoadResString(ids::kOpenOnBattery)}));
    presenter_->Save();
    EXPECT_EQ(warnings_.back(), LoadResString(ids::kSaveOnBattery));
    EXPECT_EQ(closes_, 0);
    presenter_->Cancel();
    EXPECT_EQ(closes_, 1);
    // Mains is restored so later tests find the UPS on line power.
    EXPECT_TRUE(ups_.Command("mains on"));
}

// Shutdowns scheduled on the service.
int ScheduledEvents(core::QVController& controller) {
    // The schedule is refreshed first, then both kinds of events are counted.
    core::QVShutdownSchedule& schedule = *controller.getShutdownSchedule();
    schedule.refresh();
    return schedule.getNumNonRecurringEvents() + schedule.getNumRecurringEvents();
}

// One scheduled shutdown on the service; the number of events there.
int ScheduleOne(core::QVController& controller) {
    // One non-recurring event on segment 0, committed; the returned count lets the caller check it
    // was stored.
    core::QVShutdownSchedule& schedule = *controller.getShutdownSchedule();
    schedule.beginTransaction();
    core::QVNonRecurringShutdownEvent event;
    event.setLoadSegmentNum(0);
    event.setScheduledOffDateTime(2000000000);
    event.setDuration(5);
    schedule.addNonRecurringEvent(event);
    schedule.commit();
    return ScheduledEvents(controller);
}


TEST_F(UpsConfigurationServiceTest, AScheduleIsEmptiedOnlyAfterTheTimingsWereSaved) {
    // The refusing pass runs first and keeps its event, so the agreeing pass still finds one to
    // clear; the guard below adds one only when none exists.
    for (bool agree : {false, true}) {
        std::unique_ptr<core::QVController> controller = Open();
        ASSERT_NE(controller, nullptr);
        if (ScheduledEvents(*controller) == 0) {
            ASSERT_EQ(ScheduleOne(*controller), 1);
        }
        answer_ = agree;
        questions_.clear();
        closes_ = 0;
        Start(*controller);
        // A different countdown on each pass, so the read back shows whether this pass's save went
        // through.
        const int countdown = agree ? 6 : 8;
        presenter_->servicePane().CountdownMinutesEdited(countdown);
        presenter_->Save();
        EXPECT_EQ(questions_, (std::vector<std::string>{LoadResString(ids::kScheduleCleared)})) << agree;
        EXPECT_EQ(closes_, 1) << agree;
        EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress()) << agree;
        std::unique_ptr<core::QVController> reader = Open();
        // Refused: the schedule keeps its event and the countdown is not saved; agreed: the
        // schedule is emptied and the countdown saved.
        EXPECT_EQ(ScheduledEvents(*reader), agree ? 0 : 1) << agree;
        reader->GetPFRT()->beginTransaction();
        EXPECT_EQ(reader->GetPFRT()->getMember(0)->countdownTime == countdown, agree) << agree;
        reader->GetPFRT()->rollback();
    }
}

TEST_F(UpsConfigurationServiceTest, TheControllerAndAMemberAreMovedOntoTheSegmentsAndSaved) {
    std::string error;
    auto member = console_smoke::StartMember(kMemberAddress, kService, "member-a", error);
    ASSERT_TRUE(member) << error;
    std::unique_ptr<core::QVController> controller = Open();
    ASSERT_NE(controller, nullptr);
    // The member registers on its own, so the test waits until two computers are listed before
    // opening the window.
    ASSERT_TRUE(console_smoke::AwaitTimingComputers(*controller, 2)) << "the member did not register";
    Start(*controller);
    TimingsGrid& grid = presenter_->grid();
    ASSERT_EQ(grid.RootAt(0)->childCount(), 2u);
    const std::string memberRow = grid.RootAt(0)->child(1)->info().text;
    // The text after ':' in the member's row is its address.
    EXPECT_EQ(memberRow.substr(memberRow.find(':') + 1), kMemberAddress);
    ASSERT_TRUE(grid.Drop(RowOf(grid.RootAt(0)->child(0)->info().text), RowOf(FormatResString(ids::kLoadSegmentRow, {1}))));
    ASSERT_TRUE(grid.Drop(RowOf(memberRow), RowOf(FormatResString(ids::kLoadSegmentRow, {2}))));
    // A member's countdown typed past the controller's is held at it.
    presenter_->servicePane().CountdownMinutesEdited(45);
    // The value the pane keeps, read back after the edit, must be below 45 and is later checked
    // against the stored countdowns.
    const int held = presenter_->servicePane().countdown().minutes;
    EXPECT_LT(held, 45);
    grid.Select(RowOf(FormatResString(ids::kLoadSegmentRow, {1})));
    presenter_->loadPane().RestartEdited(25);
    presenter_->Save();
    EXPECT_TRUE(warnings_.empty()) << warnings_[0];
    EXPECT_EQ(closes_, 1);

    std::unique_ptr<core::QVController> reader = Open();
    core::QVPowerFailTiming& readBack = *reader->GetPFRT();
    readBack.beginTransaction();
    ASSERT_EQ(readBack.getNumMembers(), 2);
    EXPECT_EQ(readBack.getMember(0)->loadSegment, 1);
    EXPECT_EQ(readBack.getMember(1)->address, kMemberAddress);
    EXPECT_EQ(readBack.getMember(1)->loadSegment, 2);
    // The member's stored countdown equals both the held value and the controller's countdown.
    EXPECT_EQ(readBack.getMember(1)->countdownTime, held);
    EXPECT_EQ(readBack.getMember(1)->countdownTime, readBack.getMember(0)->countdownTime);
    EXPECT_EQ(readBack.getLoadSegment(1)->powerOnDelay, 25);
    readBack.rollback();
    member->terminate(5000);
}

}  // namespace
