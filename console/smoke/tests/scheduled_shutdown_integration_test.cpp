// The scheduled shutdown window's transaction and editors against a
// scripted service (no answer to the opening, refused commits, an OK
// without changes) and against the real service with a two-segment UPS:
// events of every type added, copied, replaced and deleted are read back by
// a fresh schedule after OK, and Cancel leaves the service's schedule as it
// was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "console/dialogs/request_runner.h"
#include "console/dialogs/schedule_event_list.h"
#include "console/dialogs/scheduled_shutdown.h"
#include "console/dialogs/shutdown_event_editor.h"
#include "console_smoke_helpers.h"
#include "core/client/exceptions.h"
#include "core/objects/controller.h"
#include "core/objects/shutdown_schedule.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"
#include "voltsentinel_harness.h"

namespace scheduled_shutdown_integration_test {

using namespace console;
namespace msg = protocol::msg;

// What the window saw of its transaction.
struct TransactionLog {
    // Each failure the transaction reported, in the order given.
    std::vector<std::exception_ptr> failures;
    // Set when the opening succeeded, to the segment info it reported; stays empty after a failed
    // opening.
    std::optional<LoadSegmentInfo> opened;
    int closes = 0;

    // The callbacks capture this, so the log must outlive any transaction holding them;
    // ScriptedWindow declares its log before its transaction for that reason.
    ScheduleTransaction::Ui Ui() {
        ScheduleTransaction::Ui ui;
        ui.opened = [this](const LoadSegmentInfo& info) { opened = info; };
        ui.failed = [this](std::exception_ptr failure) { failures.push_back(failure); };
        ui.close = [this] { ++closes; };
        return ui;
    }
};

// A service holding an empty schedule: silent when told, its commit
// answered with the given result.
class ScheduleScriptedService {
public:
    // A silent service answers nothing, so every request waits out its timeout; SetNumOfRetries(1)
    // and SetTimeout(1) keep that short. Otherwise the size read gets a zeroed size payload, the
    // commit gets commitResult and every other request 0.
    ScheduleScriptedService(bool silent, uint8_t commitResult) : server_(clock_, core_test::kFakeServiceIp) {
        server_.SetResponder([silent, commitResult](const core_test::ReceivedDatagram& request)
                                 -> std::vector<core_test::ScriptedReply> {
            if (silent) return {};
            if (request.id() == msg::AdvShutdownSchedSizeGet) {
                return {{core_test::MakeReplyDatagram(
                    request.id(), 0, core_test::PayloadOf(protocol::NIDIAdvShutdownSchedSizeDataType{}))}};
            }
            const uint8_t result = request.id() == msg::CommitAdvShutdownSched ? commitResult : 0;
            return {{core_test::MakeReplyDatagram(request.id(), result)}};
        });
        controller_.SetNumOfRetries(1);
        controller_.SetTimeout(1);
    }
    // The server stops first; the transaction flag is static, shared by every component, so one
    // left open is rolled back here rather than carried into the next window.
    ~ScheduleScriptedService() {
        server_.Stop();
        if (core::QVFeatureComponent::IsTransactionInProgress()) core::QVFeatureComponent().rollback();
    }
    bool ok() const { return server_.ok(); }
    core::QVShutdownSchedule& schedule() { return schedule_; }
    // The ids of the schedule's requests, in order.
    std::vector<int> ScheduleIds() const {
        std::vector<int> ids;
        for (const core_test::ReceivedDatagram& r : server_.Received()) {
            // The filter counts on the schedule's message ids lying between AdvShutdownSchedGet
            // and CommitAdvShutdownSched, plus the rollback id.
            if ((r.id() >= msg::AdvShutdownSchedGet && r.id() <= msg::CommitAdvShutdownSched) ||
                r.id() == msg::RollbackAdvShutdownSched) {
                ids.push_back(r.id());
            }
        }
        return ids;
    }

private:
    // Declaration order builds clock, server, controller and schedule in turn, each from the one
    // before; the schedule uses the controller's channel.
    platform::VirtualClock clock_{1700000000, 30};
    core_test::FakeNidiServer server_;
    core::QVController controller_{core_test::kFakeServiceAddress, {&clock_, server_.port(), server_.port()}};
    core::QVShutdownSchedule schedule_{&controller_.GetChannel(), nullptr};
};

// The segment info the scripted window's transaction reports on opening, read back as
// numLoadSegments 2.
LoadSegmentInfo TwoSegments() { return {2, false}; }

// The window's transaction over the scripted service, opened.
struct ScriptedWindow {
    // Open runs in the constructor, so each test starts after the opening has succeeded or failed;
    // the strings are installed before it.
    ScriptedWindow(bool silent, uint8_t commitResult)
        : service(silent, commitResult), transaction(service.schedule(), TwoSegments, runner, log.Ui()) {
        console_smoke::InstallConsoleStrings();
        transaction.Open();
    }
    ScheduleScriptedService service;
    RequestRunner runner;
    TransactionLog log;
    ScheduleTransaction transaction;
};

// The start is narrowed to int32_t; 2000000000, the value the tests use, fits.
core::QVNonRecurringShutdownEvent OneTimeAt(std::time_t start) {
    core::QVNonRecurringShutdownEvent event;
    event.setScheduledOffDateTime(static_cast<int32_t>(start));
    event.setDuration(5);
    return event;
}

TEST(ScheduledShutdownScriptedTest, NoAnswerToTheOpeningIsShownAndTheWindowCloses) {
    ScriptedWindow window(true, 0);
    ASSERT_TRUE(window.service.ok());
    TransactionLog& log = window.log;
    ScheduleTransaction& transaction = window.transaction;
    // A silent opening is reported once and closes the window once, with no segment info and no
    // transaction left open.
    ASSERT_EQ(log.failures.size(), 1u);
    EXPECT_EQ(FailureText(log.failures[0]), LoadResString(ids::kWarningBox)) << "the shared warning";
    EXPECT_EQ(log.closes, 1);
    EXPECT_FALSE(log.opened);
    EXPECT_FALSE(transaction.open());
    EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
    // Cancel after the failure sends nothing more.
    const size_t sent = window.service.ScheduleIds().size();
    // The count is taken after the failure, so this checks that Cancel sends no schedule request
    // of its own.
    transaction.Cancel();
    EXPECT_EQ(window.service.ScheduleIds().size(), sent);
}

TEST(ScheduledShutdownScriptedTest, ARefusedCommitIsShownAndTheTransactionIsClosed) {
    for (const uint8_t result : {1, 3, 7, 8, 11}) {
        SCOPED_TRACE(testing::Message() << "result " << int(result));
        ScriptedWindow window(false, result);
        ASSERT_TRUE(window.service.ok());
        ScheduleScriptedService& service = window.service;
        TransactionLog& log = window.log;
        ScheduleTransaction& transaction = window.transaction;
        ASSERT_TRUE(transaction.open());
        ASSERT_TRUE(log.opened);
        EXPECT_EQ(log.opened->numLoadSegments, 2);
        // One event is added so that Ok(true) has a change to commit and sends the commit that is
        // refused.
        service.schedule().addNonRecurringEvent(OneTimeAt(2000000000));
        transaction.Ok(true);
        ASSERT_EQ(log.failures.size(), 1u);
        // Rethrown to read the result; a failure that is not a core::Exception escapes the catch
        // and fails the test.
        try {
            std::rethrow_exception(log.failures[0]);
        } catch (const core::Exception& failure) {
            EXPECT_EQ(FailedResult(failure), result);
        }
        EXPECT_EQ(log.closes, 1);
        EXPECT_TRUE(transaction.ended());
        EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
        // A later transaction can begin.
        EXPECT_NO_THROW(service.schedule().beginTransaction());
        // Rolled back at once so the window's destructor finds no transaction to close.
        service.schedule().rollback();
    }
}

TEST(ScheduledShutdownScriptedTest, OkWithoutAChangeOnlyReloads) {
    ScriptedWindow window(false, 0);
    ASSERT_TRUE(window.service.ok());
    ScheduleScriptedService& service = window.service;
    ScheduleTransaction& transaction = window.transaction;
    ASSERT_TRUE(transaction.open());
    // An editor closed with Cancel leaves the schedule and the session as they were.
    ScheduledShutdownSession session;
    {
        // Opened and destroyed without Ok, on 2 segments; the session is never marked changed.
        ShutdownEventEditor editor(service.schedule(), EventEditorMode::kNew, nullptr, 2, false,
                                   [] { return std::time(nullptr); });
        editor.Open();
    }
    // Counted after the editor, so the requests of the opening are cut from the front and only
    // what Ok sends is compared.
    const size_t opened = service.ScheduleIds().size();
    transaction.Ok(session.OkCommits());
    EXPECT_TRUE(window.log.failures.empty());
    EXPECT_EQ(window.log.closes, 1);
    std::vector<int> ids = service.ScheduleIds();
    ids.erase(ids.begin(), ids.begin() + static_cast<long>(opened));
    EXPECT_EQ(ids, (std::vector<int>{msg::AdvShutdownSchedSizeGet})) << "only the rollback's reload";
    EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
}

// ---- Against the real service -------------------------------------------------------

// An event's stored fields as text.
std::string DescribedEvent(const core::QVShutdownEvent& event) {
    // Recurring events show type, day, hour and minute, one-time events their start in seconds,
    // all then segment, duration and display format; the expected strings and Find match this text
    // exactly, so its format must stay in step with them.
    std::ostringstream text;
    if (event.isRecurring()) {
        const auto& r = static_cast<const core::QVRecurringShutdownEvent&>(event);
        text << "type " << r.getRecurringType() << " day " << int(r.getDay()) << " at " << int(r.getHour()) << ":"
             << int(r.getMinute());
    } else {
        text << "once " << static_cast<const core::QVNonRecurringShutdownEvent&>(event).getScheduledOffDateTime();
    }
    text << " segment " << event.getLoadSegmentNum() << " for " << event.getDuration() << " format "
         << event.getDisplayFormat();
    return text.str();
}

std::vector<core::QVShutdownEvent*> AllEvents(core::QVShutdownSchedule& schedule) {
    std::vector<core::QVShutdownEvent*> all = schedule.getRecurringEvents(false);
    for (core::QVShutdownEvent* event : schedule.getNonRecurringEvents(false)) all.push_back(event);
    return all;
}

// Every event of a schedule, sorted.
std::vector<std::string> Described(core::QVShutdownSchedule& schedule) {
    std::vector<std::string> texts;
    for (core::QVShutdownEvent* event : AllEvents(schedule)) texts.push_back(DescribedEvent(*event));
    // Sorted so comparisons do not depend on the schedule's own order; the expected lists are
    // written sorted, "once" before "type".
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Today's date at hour:minute, local time.
std::time_t TodayAt(int hour, int minute) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    // tm_isdst -1 lets mktime choose daylight saving; under the service test's UTC zone every day
    // has 86400 seconds, so TodayAt(12, 0) + 3 * 86400 is noon three days ahead.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

class ScheduledShutdownServiceTest : public core_test::ServiceWithUpsTest {
protected:
    // The simulated UPS is started with two load segments.
    ScheduledShutdownServiceTest() : core_test::ServiceWithUpsTest({"--segments", "2"}) {}
    static void SetUpTestSuite() { console_smoke::InstallConsoleStrings(); }
    void SetUp() override {
        // A zone without daylight saving: every day has 24 hours.
        const char* zone = std::getenv("TZ");
        savedZone_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "UTC0", 1);
        tzset();
        core_test::ServiceWithUpsTest::SetUp();
        if (HasFatalFailure()) return;
        controller_.reset(core::NewController("127.0.0.1", nullptr, nullptr));
        ASSERT_NE(controller_, nullptr);
        ASSERT_NE(controller_->getShutdownSchedule(), nullptr);
    }
    void TearDown() override {
        // A test that fails with a transaction open would leave the static flag set for the next
        // test; it is rolled back while the controller still exists.
        if (core::QVFeatureComponent::IsTransactionInProgress()) core::QVFeatureComponent().rollback();
        controller_.reset();
        core_test::ServiceWithUpsTest::TearDown();
        if (savedZone_) setenv("TZ", savedZone_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    core::QVShutdownSchedule& schedule() { return *controller_->getShutdownSchedule(); }
    // The transaction asks for segment info through this lambda, which holds the raw controller
    // pointer, so it must not outlive controller_; Open runs before returning, so the caller gets
    // it opened or failed.
    std::unique_ptr<ScheduleTransaction> Open(RequestRunner& runner, TransactionLog& log) {
        core::QVController* controller = controller_.get();
        auto transaction = std::make_unique<ScheduleTransaction>(
            schedule(), [controller] { return ReadLoadSegments(*controller); }, runner, log.Ui());
        transaction->Open();
        return transaction;
    }
    // A fresh schedule over a new controller, read from the service.
    std::vector<std::string> ReadFresh() {
        // A separate controller, refreshed from the service, so the result shows what was
        // committed rather than what this test's schedule holds.
        std::unique_ptr<core::QVController> fresh(core::NewController("127.0.0.1", nullptr, nullptr));
        // A list that never equals an expected one, so a missing controller fails the comparison
        // instead of crashing.
        if (fresh == nullptr || fresh->getShutdownSchedule() == nullptr) return {"no controller"};
        fresh->getShutdownSchedule()->refresh();
        return Described(*fresh->getShutdownSchedule());
    }
    // An editor on the open schedule; the change applied, then OK.
    template <class Change>
    ShutdownEventEditor::OkOutcome Edit(EventEditorMode mode, const core::QVShutdownEvent* source, Change change) {
        // Every editor here offers three segments, as the service reports; the change runs between
        // Open and Ok, so in copy and replace modes it starts from the source's fields.
        ShutdownEventEditor editor(schedule(), mode, source, 3, false, [] { return std::time(nullptr); });
        editor.Open();
        change(editor);
        return editor.Ok();
    }
    // First event whose described text matches, or null; callers assert non-null before using it.
    core::QVShutdownEvent* Find(const std::string& described) {
        for (core::QVShutdownEvent* event : AllEvents(schedule())) {
            if (DescribedEvent(*event) == described) return event;
        }
        return nullptr;
    }

    std::unique_ptr<core::QVController> controller_;
    std::optional<std::string> savedZone_;
};

TEST_F(ScheduledShutdownServiceTest, EditsAreCommittedOnOkAndCancelLeavesTheScheduleAsItWas) {
    RequestRunner runner;
    TransactionLog log;
    auto transaction = Open(runner, log);
    ASSERT_TRUE(transaction->open()) << (log.failures.empty() ? "" : FailureText(log.failures[0]));
    EXPECT_EQ(log.opened->numLoadSegments, 3) << "segment 0 and the two of the simulated UPS";
    ASSERT_TRUE(Described(schedule()).empty()) << "a fresh service holds no schedule";
    ScheduledShutdownSession session;
    // Only a saved outcome marks the session changed, which is what lets OkCommits turn true
    // before the final Ok.
    const auto saved = [&session](const ShutdownEventEditor::OkOutcome& outcome) {
        if (outcome.kind == ShutdownEventEditor::OkOutcome::kSaved) session.Changed();
        return outcome.kind == ShutdownEventEditor::OkOutcome::kSaved;
    };
    // Builds a change that chooses a restart by duration and sets hours and minutes.
    const auto duration = [](int hours, int minutes) {
        return [hours, minutes](ShutdownEventEditor& editor) {
            editor.ChooseRestartMode(kRestartDuration);
            editor.ChooseDuration(0, hours, minutes);
        };
    };
    // A one-time event three days ahead at 12:00 on segment 1, back the same day at 13:30.
    const std::time_t oneTimeStart = TodayAt(12, 0) + 3 * 86400;
    // A restart at 13:30 is 90 minutes after the 12:00 start, stored as for 90 with format 1, the
    // format a restart given as a time reads back with.
    ASSERT_TRUE(saved(Edit(EventEditorMode::kNew, nullptr, [&](ShutdownEventEditor& editor) {
        editor.ChooseSegment(1);
        editor.SetStart(oneTimeStart);
        editor.SetRestart(oneTimeStart + 90 * 60);
    })));
    // Another one-time event, deleted below.
    ASSERT_TRUE(saved(Edit(EventEditorMode::kNew, nullptr, [&](ShutdownEventEditor& editor) {
        editor.ChooseSegment(1);
        // Starts a day after the first; 10 minutes by duration stores for 10 format 0, the text it
        // is later found and deleted by.
        editor.SetStart(oneTimeStart + 86400);
        duration(0, 10)(editor);
    })));
    // Monthly on the 15th at 01:00 for an hour: stored as day 14.
    ASSERT_TRUE(saved(Edit(EventEditorMode::kNew, nullptr, [&](ShutdownEventEditor& editor) {
        editor.ChooseType(kEditMonthly);
        editor.ChooseSegment(1);
        EXPECT_EQ(editor.TypeMonthDay("15"), 14);
        editor.SetStart(TodayAt(1, 0));
        // One hour by duration reads back as for 60 format 0.
        duration(1, 0)(editor);
    })));
    // Weekly on Saturday at 23:00, back the next day at 00:30 (replaced below).
    ASSERT_TRUE(saved(Edit(EventEditorMode::kNew, nullptr, [&](ShutdownEventEditor& editor) {
        editor.ChooseType(kEditWeekly);
        editor.ChooseSegment(1);
        editor.ChooseWeekDay(6);
        editor.SetStart(TodayAt(23, 0));
        editor.ChooseRestartMode(kRestartNextDay);
        // From 23:00 to 00:30 the next day is 90 minutes, stored as for 90 format 1.
        editor.SetRestart(TodayAt(0, 30) + 86400);
    })));
    // Daily at 03:00 for 45 minutes on the whole UPS.
    ASSERT_TRUE(saved(Edit(EventEditorMode::kNew, nullptr, [&](ShutdownEventEditor& editor) {
        // With no segment chosen the event is on segment 0, the whole UPS.
        editor.ChooseType(kEditDaily);
        editor.SetStart(TodayAt(3, 0));
        duration(0, 45)(editor);
    })));
    // The daily one copied to 05:00 on segment 1.
    core::QVShutdownEvent* daily = Find("type 2 day 0 at 3:0 segment 0 for 45 format 0");
    ASSERT_NE(daily, nullptr) << testing::PrintToString(Described(schedule()));
    // The copy keeps the source's type, duration and format; only segment and start change, giving
    // type 2 at 5:0 on segment 1 for 45 format 0.
    ASSERT_TRUE(saved(Edit(EventEditorMode::kCopy, daily, [&](ShutdownEventEditor& editor) {
        editor.ChooseSegment(1);
        editor.SetStart(TodayAt(5, 0));
    })));
    // The weekly one replaced by one on Sunday.
    core::QVShutdownEvent* weekly = Find("type 1 day 6 at 23:0 segment 1 for 90 format 1");
    ASSERT_NE(weekly, nullptr) << testing::PrintToString(Described(schedule()));
    // Only the weekday changes, so the replacement reads type 1 day 0 at 23:0 and the Saturday
    // event is no longer listed.
    ASSERT_TRUE(saved(Edit(EventEditorMode::kReplace, weekly,
                           [&](ShutdownEventEditor& editor) { editor.ChooseWeekDay(0); })));
    // The second one-time event deleted from the list.
    ScheduleEventList list;
    list.Fill(schedule(), true);
    const std::string deleted = "once " + std::to_string(oneTimeStart + 86400) + " segment 1 for 10 format 0";
    for (size_t row = 0; row < list.Rows().size(); ++row) {
        // The row whose event is the one described as deleted is clicked; Find runs on each row.
        if (list.Rows()[row].event == Find(deleted)) list.Click(static_cast<int>(row));
    }
    ASSERT_TRUE(list.HasSelection());
    ASSERT_TRUE(list.DeleteSelected(schedule()));
    // A deletion from the list is not an editor outcome, so the session is marked changed by hand.
    session.Changed();

    const std::vector<std::string> expected = {
        "once " + std::to_string(oneTimeStart) + " segment 1 for 90 format 1",
        "type 0 day 14 at 1:0 segment 1 for 60 format 0",
        "type 1 day 0 at 23:0 segment 1 for 90 format 1",
        "type 2 day 0 at 3:0 segment 0 for 45 format 0",
        "type 2 day 0 at 5:0 segment 1 for 45 format 0",
    };
    // The open schedule is checked before OK and a fresh read after it, so the commit is shown to
    // reach the service.
    ASSERT_EQ(Described(schedule()), expected);
    ASSERT_TRUE(session.OkCommits());
    transaction->Ok(session.OkCommits());
    EXPECT_TRUE(log.failures.empty()) << FailureText(log.failures.front());
    EXPECT_EQ(log.closes, 1);
    EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
    EXPECT_EQ(ReadFresh(), expected);

    // A deletion then Cancel: the service keeps every event.
    TransactionLog again;
    auto second = Open(runner, again);
    ASSERT_TRUE(second->open());
    ScheduleEventList rows;
    rows.Fill(schedule(), true);
    // No row is clicked: the delete acts on the selection Fill leaves, and the assertion requires
    // there is one.
    ASSERT_TRUE(rows.DeleteSelected(schedule()));
    EXPECT_EQ(Described(schedule()).size(), expected.size() - 1);
    second->Cancel();
    EXPECT_TRUE(again.failures.empty());
    EXPECT_EQ(again.closes, 1);
    EXPECT_EQ(Described(schedule()), expected) << "the rollback reloads the schedule";
    // A fresh controller agrees, so Cancel also left the service's schedule unchanged.
    EXPECT_EQ(ReadFresh(), expected);
}

}  // namespace scheduled_shutdown_integration_test
