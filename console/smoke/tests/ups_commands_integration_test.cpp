// The UPS test, audible-alarm and immediate shutdown dialogs' rules against
// the real service and the simulated UPS: a test never run shows no date,
// both tests start and their results are read back, a start refused by a
// scripted service is reported; the alarm read, cleared, silenced and read
// back; a scripted service's refusals shown and a box left alone sending
// nothing; a delayed shutdown of a segment reaching the UPS only after the
// confirmation. The service's local shutdown is a stand-in and forbidden to
// touch this machine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/copy_config.h"
#include "console/dialogs/access_code_rules.h"
#include "console/dialogs/failure_text.h"
#include "console/dialogs/immediate_shutdown.h"
#include "console/dialogs/row_steps.h"
#include "console/dialogs/silence_alarm.h"
#include "console/dialogs/test_pages.h"
#include "console/app/date_time_text.h"
#include "console_smoke_helpers.h"
#include "core/client/exceptions.h"
#include "core/objects/access_codes.h"
#include "core/objects/controller.h"
#include "core/objects/customized_alert_set.h"
#include "core/objects/diagnostics.h"
#include "core/objects/power_fail_timing.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"
#include "platform/shutdown_action.h"
#include "protocol/nidi_catalogue.h"
#include "voltsentinel_harness.h"

namespace {

using namespace console;

constexpr const char* kService = "127.0.0.1";

// The UPS simulator's command log under the test temporary directory, named by process id only, so
// every test in one process writes the same file; TearDown deletes it so one test's commands never
// show in the next test's search.
std::string UpsLogPath() {
    return testing::TempDir() + "alarm_shutdown_upssim_" + std::to_string(::getpid()) + ".log";
}

// Reads the whole file into one string; a file that cannot be opened inserts nothing and so yields
// an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The request lines of the UPS's command log that carry the command byte.
std::vector<std::string> Commands(const std::string& log, const std::string& commandHex) {
    // Matching is by position: after "RX AB " and the two-character length, the command byte sits
    // at offset 9, so a line needs at least 11 characters; "RX AB 04 95 06 00 00" yields "95".
    // Only lines starting "RX AB " are kept, in log order.
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // "RX AB <length> <command> ..."
        if (line.rfind("RX AB ", 0) == 0 && line.size() >= 11 && line.substr(9, 2) == commandHex) {
            found.push_back(line);
        }
    }
    return found;
}

class UpsCommandsServiceTest : public core_test::ServiceWithUpsTest {
protected:
    // Two load segments give the shutdown test segments to offer, and --log makes the simulator
    // write the command log that the tests search.
    UpsCommandsServiceTest() : ServiceWithUpsTest({"--segments", "2", "--log", UpsLogPath()}) {}
    // Runs once before any test's SetUp starts a service, so the variable is already set, with
    // overwrite on, when each service runs.
    static void SetUpTestSuite() {
        console_smoke::InstallConsoleStrings();
        // The service's shutdown steps may never reach this machine.
        ::setenv(platform::kForbidShutdownVariable, "1", 1);
    }
    // A fatal failure in the base SetUp returns before service_ is used; installShutdownStandIn is
    // then given the service's root, and a false return fails the test with its error text.
    void SetUp() override {
        ServiceWithUpsTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(platform::installShutdownStandIn(service_->root(), &error)) << error;
    }
    void TearDown() override {
        ServiceWithUpsTest::TearDown();
        std::remove(UpsLogPath().c_str());
    }
    RequestRunner runner_;  // inline
};

TEST_F(UpsCommandsServiceTest, BothTestsStartAndTheirResultsAreReadBack) {
    // Each test builds its own controller on the stack, so its connection lasts only for that
    // test.
    core::QVController light(kService, nullptr, nullptr);
    const TestCalls calls = CoreTestCalls(light.getDiagnostics());
    std::vector<std::pair<std::string, std::string>> messages;
    int closed = 0;
    // Both pages report into the same vectors, so a message from either fails the later checks and
    // any closing of the sheet is counted.
    auto watch = [&](LocalTestPage& page) {
        page.showMessage = [&messages](const std::string& text, const std::string& caption) {
            messages.emplace_back(text, caption);
        };
        page.closeSheet = [&closed] { ++closed; };
    };
    LocalTestPage system(runner_, calls, UpsTest::System);
    LocalTestPage battery(runner_, calls, UpsTest::Battery);
    watch(system);
    watch(battery);
    OpenTestPages(runner_, calls, system, battery);
    EXPECT_EQ(system.dateText(), "N/A") << "no test ran yet";
    EXPECT_EQ(battery.dateText(), "N/A");
    // The streamed text is only evaluated when the check fails, so front() is never called on an
    // empty vector; the same holds for the checks that follow.
    ASSERT_TRUE(messages.empty()) << messages.front().first;

    // A result counts as this run's only if its stamped date is at or after this second, which
    // rules out any earlier result the service still holds.
    const long startedFrom = static_cast<long>(platform::realClock().wallSeconds());
    for (LocalTestPage* page : {&system, &battery}) {
        const bool isSystem = page == &system;
        SCOPED_TRACE(isSystem ? "system" : "battery");
        // The UPS may still be ending the test before this one for a moment
        // after its result shows: a start it refuses as busy is asked again.
        EXPECT_TRUE(core_test::WaitUntil(
            [&] {
                // Each attempt clears the messages first so the check sees only this Start's
                // reply; the wait ends once Start shows nothing or something other than the
                // refused text, and that other text then fails the assertion below.
                messages.clear();
                page->Start();
                return messages.empty() || messages.front().first != LoadResString(ids::kTestRefusedText);
            },
            15000));
        ASSERT_TRUE(messages.empty()) << messages.front().first;
        // The result once the test has ended, with the date the service stamped.
        std::optional<TestResult> result;
        EXPECT_TRUE(core_test::WaitUntil(
            [&] {
                result = calls.read(isSystem ? UpsTest::System : UpsTest::Battery);
                // A result is accepted only when dated at or after startedFrom and its TableCode
                // is not 5; the read is repeated for up to 30 s.
                return result && result->date >= startedFrom && TableCode(result->code) != 5;
            },
            30000));
        ASSERT_TRUE(result.has_value());
        // Read refreshes the page, whose date, text and icon must match the direct read above, the
        // date formatted by FormatDateTime with true.
        page->Read();
        EXPECT_EQ(page->dateText(), FormatDateTime(result->date, true));
        EXPECT_EQ(page->resultText(), LoadResString(TestResultText(result->code)));
        EXPECT_EQ(page->state(), TestIconIndex(TestResultIcon(result->code)));
        EXPECT_NE(page->resultText(), LoadResString(ids::kNoTestResult));
    }
    EXPECT_TRUE(messages.empty()) << messages.front().first;
    EXPECT_EQ(closed, 0);
}

TEST_F(UpsCommandsServiceTest, TheAlarmIsClearedSilencedAndReadBack) {
    core::QVController light(kService, nullptr, nullptr);
    const HornCalls calls = CoreHornCalls(light.getUPSHornStatus());
    // The horn is set to enabled before the first dialog opens, so that dialog's box starts
    // checked.
    calls.set(kHornEnabled);
    auto readBack = [&light] { return light.getUPSHornStatus()->ReadUPSHornStatus(nullptr); };

    std::vector<std::string> shown;
    std::vector<bool> ended;
    // An ASSERT inside this lambda only returns from the lambda, so the test goes on after a
    // failed ready() check.
    auto open = [&](SilenceAlarm& alarm) {
        alarm.showMessage = [&shown](const std::string& text) { shown.push_back(text); };
        alarm.end = [&ended](bool accepted) { ended.push_back(accepted); };
        alarm.Open();
        ASSERT_TRUE(alarm.ready());
    };
    SilenceAlarm enabled(runner_, calls);
    open(enabled);
    EXPECT_TRUE(enabled.checked());
    // The count of horn commands already logged, so the check after Ok can show that at least one
    // new command reached the UPS.
    const size_t hornCommands = Commands(ReadFile(UpsLogPath()), "95").size();
    // Unchecking the box and pressing Ok ends the dialog accepted and leaves the horn disabled.
    enabled.Ok(false);
    EXPECT_EQ(ended, std::vector<bool>{true});
    EXPECT_EQ(readBack().result, 0);
    EXPECT_EQ(readBack().state, kHornDisabled);
    // The UPS was told: horn setting (6) off.
    const std::vector<std::string> told = Commands(ReadFile(UpsLogPath()), "95");
    ASSERT_GT(told.size(), hornCommands);
    EXPECT_EQ(told.back().substr(0, 20), "RX AB 04 95 06 00 00");

    // A new dialog for each step, since each Open reads the state as it then stands; Silence is
    // checked right after the call, without any Ok.
    SilenceAlarm disabled(runner_, calls);
    open(disabled);
    EXPECT_FALSE(disabled.checked());
    disabled.Silence();
    EXPECT_EQ(readBack().state, kHornSilenced);
    // A silenced horn also opens unchecked; checking the box with Ok turns the horn back on.
    SilenceAlarm silenced(runner_, calls);
    open(silenced);
    EXPECT_FALSE(silenced.checked());
    silenced.Ok(true);
    EXPECT_EQ(readBack().state, kHornEnabled);
    EXPECT_TRUE(shown.empty()) << shown.front();
}

TEST_F(UpsCommandsServiceTest, ADelayedShutdownOfASegmentReachesTheUpsAfterTheConfirmation) {
    core::QVController light(kService, nullptr, nullptr);
    {
        // The controller on the main output: a segment's shutdown would
        // leave it out, so only the whole UPS is offered.
        ImmediateShutdown first(runner_, CoreShutdownCalls(&light));
        // This first dialog only counts its entries: its end is ignored and any message fails the
        // test.
        first.end = [](bool) {};
        first.showMessage = [](const std::string& text) { ADD_FAILURE() << text; };
        first.Open();
        EXPECT_EQ(first.SegmentEntries().size(), 1u);
    }
    // The first timing member is moved with moveItem(2, …) and the change committed, so the next
    // dialog no longer finds the controller on the main output and offers the segments as well.
    core::QVPowerFailTiming& timing = *light.GetPFRT();
    timing.beginTransaction();
    timing.moveItem(2, timing.getMember(0));
    timing.saveData();
    timing.commit();

    ImmediateShutdown dialog(runner_, CoreShutdownCalls(&light));
    std::vector<std::string> messages;
    std::vector<std::string> ranges;
    std::vector<bool> ended;
    bool answer = false;
    int asked = 0;
    dialog.showMessage = [&messages](const std::string& text) { messages.push_back(text); };
    dialog.showRangeMessage = [&ranges](const std::string& text) { ranges.push_back(text); };
    dialog.confirm = [&](const std::string&, const std::string&) {
        ++asked;
        return answer;
    };
    dialog.end = [&ended](bool accepted) { ended.push_back(accepted); };
    dialog.Open();
    ASSERT_TRUE(dialog.ready()) << (messages.empty() ? "" : messages.front());
    EXPECT_EQ(dialog.SegmentEntries().size(), 3u)
        << "all, segment 1, segment 2; " << dialog.target().segments << " " << dialog.target().unassignedMember;
    EXPECT_EQ(dialog.DelayLimit(), ImmediateShutdown::kLargestDelay);

    // A snapshot of the log before any attempt; later reads are cut at its length so only commands
    // sent since are searched.
    const std::string before = ReadFile(UpsLogPath());
    dialog.DelayEdited();
    // Both delays are refused through showRangeMessage without any confirmation, so asked stays 0
    // until the "2" attempt and ranges holds two texts.
    dialog.Shutdown("0", 1);
    dialog.Shutdown("65536", 1);
    EXPECT_EQ(ranges.size(), 2u);
    dialog.Shutdown("2", 1);  // cancelled at the confirmation
    // The one confirmation returned false, so the dialog did not end.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(ended.empty());

    // Nothing went to the UPS for the refused delays and the cancel.
    const std::string cancelled = ReadFile(UpsLogPath());
    // The log only grows, so cutting it at the earlier length is valid.
    ASSERT_GE(cancelled.size(), before.size());
    // Each of the four command bytes is searched only in the text appended since the first
    // snapshot.
    for (const char* command : {"8A", "8B", "93", "97"}) {
        EXPECT_TRUE(Commands(cancelled.substr(before.size()), command).empty()) << command;
    }

    // Now the confirmation is accepted: it is asked a second time and the dialog ends accepted
    // exactly once.
    answer = true;
    dialog.Shutdown("2", 1);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ended, std::vector<bool>{true});
    EXPECT_TRUE(messages.empty()) << messages.front();
    // Segment 1: its restart delay stored as the 2 minutes (120 s), then
    // switched off with a restart.
    auto sentToSegment1 = [&] {
        // The 8A lines are searched only from the delay line onward, so they must follow it, and
        // the one wanted has "01" at offset 18.
        const std::string sent = ReadFile(UpsLogPath()).substr(cancelled.size());
        const size_t delay = sent.find("RX AB 05 97 02 01 78 00 ");
        if (delay == std::string::npos) return false;
        for (const std::string& line : Commands(sent.substr(delay), "8A")) {
            if (line.size() >= 20 && line.substr(18, 2) == "01") return true;
        }
        return false;
    };
    // The commands reach the UPS after the dialog has ended, so the log is polled for up to 10 s;
    // on failure the new log text is printed.
    EXPECT_TRUE(core_test::WaitUntil(sentToSegment1, 10000)) << ReadFile(UpsLogPath()).substr(cancelled.size());
}

TEST_F(UpsCommandsServiceTest, TheNetworkCodeChangeKeepsTheRowsDoneWhenOneDoesNotAnswer) {
    core::QVController light(kService, nullptr, nullptr);
    light.SetTimeout(1);
    light.SetNumOfRetries(1);
    core::QVAccessCodes* codes = light.getAccessCode();
    // The service first gets the code "old" from none, so the rows have a code to change.
    ASSERT_TRUE(codes->SetNewAccessCode("", "old", true));
    NetCodeCalls calls;
    calls.change = [codes](const std::string& oldCode, const std::string& newCode, const std::string& address) {
        return codes->SetNewAccessCode(oldCode, newCode, true, address.c_str());
    };
    RowSteps steps(runner_);
    std::map<size_t, std::string> statuses;
    // Only rows actually written show up in the map, so rows the run never reached stay absent.
    auto write = [&statuses](size_t row, const RowStatus& status) { statuses[row] = status.text; };
    std::optional<bool> completed;
    std::string failure;
    auto done = [&](bool ok, std::exception_ptr error) {
        completed = ok;
        if (error) failure = FailureText(error);
    };
    // Nothing serves at the second row: the run ends there.
    ChangeCodesOnRows(steps, calls, {{0, kService}, {1, "127.0.0.9"}, {2, kService}}, "old", "new", write, done);
    // The runner is inline, so ChangeCodesOnRows has already called done by the time it returns.
    ASSERT_TRUE(completed.has_value());
    EXPECT_FALSE(*completed);
    EXPECT_EQ(failure, LoadResString(ids::kWarningBox));
    // Only row 0 got a status: row 1's failure arrives through done as the warning text, and row 2
    // is never reached.
    EXPECT_EQ(statuses, (std::map<size_t, std::string>{{0, LoadResString(ids::kCodeAccepted)}}));
    EXPECT_TRUE(codes->VerifyAccessCode("new", false, kService)) << "the row done keeps its new code";

    // (A service takes any code from this computer: the refusals are the
    // scripted calls' part.)
    ASSERT_TRUE(codes->SetNewAccessCode("new", "", true));
}

TEST_F(UpsCommandsServiceTest, TheNetworkBatteryPageStartsAndReadsOnlyWhatStarted) {
    core::QVController light(kService, nullptr, nullptr);
    light.SetTimeout(1);
    light.SetNumOfRetries(1);
    // The service gets the code "code" so the start on row 0 is let through.
    ASSERT_TRUE(light.getAccessCode()->SetNewAccessCode("", "code", true));
    const NetTestCalls calls = CoreNetTestCalls(&light);
    RowSteps steps(runner_);
    std::map<size_t, RowStatus> rows;
    auto write = [&rows](size_t row, const RowStatus& status) { rows[row] = status; };
    const long startedFrom = static_cast<long>(platform::realClock().wallSeconds());
    bool done = false;
    StartTestsOnRows(steps, calls, UpsTest::Battery, {{0, kService}, {1, "127.0.0.9"}}, "code", write,
                     [&done] { done = true; });
    ASSERT_TRUE(done);
    // The row that started shows no text and stays selected; the row with no answer shows the
    // no-answer text and is deselected.
    EXPECT_TRUE(rows[0].text.empty()) << rows[0].text;
    EXPECT_FALSE(rows[0].deselect);
    EXPECT_EQ(rows[1].text, LoadResString(ids::kResultNoAnswer));
    EXPECT_TRUE(rows[1].deselect);
    // The battery test ran, not the system test.
    std::optional<TestResult> battery;
    EXPECT_TRUE(core_test::WaitUntil(
        [&] {
            battery = calls.read(UpsTest::Battery, kService);
            return battery && battery->date >= startedFrom && TableCode(battery->code) != 5;
        },
        30000));
    // The system result must exist and be dated before startedFrom, which shows that only the
    // battery test ran.
    const std::optional<TestResult> system = calls.read(UpsTest::System, kService);
    ASSERT_TRUE(system.has_value());
    EXPECT_LT(system->date, startedFrom);
    rows.clear();
    // Only row 0 is read, with a null done callback; the row's date is formatted by FormatDateTime
    // with false.
    ReadTestsOnRows(steps, calls, UpsTest::Battery, {{0, kService}}, write, nullptr);
    ASSERT_TRUE(battery.has_value());
    EXPECT_EQ(rows[0].text, LoadResString(TestResultText(battery->code)));
    EXPECT_EQ(rows[0].date, FormatDateTime(battery->date, false));
    EXPECT_EQ(rows[0].icon, TestIconIndex(TestResultIcon(battery->code)));

    // The code is cleared so later tests start with none.
    ASSERT_TRUE(light.getAccessCode()->SetNewAccessCode("code", "", true));
}

TEST_F(UpsCommandsServiceTest, TheCopyWritesTheSourceAndClosesTheTransaction) {
    core::QVController light(kService, nullptr, nullptr);
    core::QVAccessCodes* codes = light.getAccessCode();
    // The service's code and the console's own code differ, so the check after the copy shows the
    // console's own code was not overwritten.
    ASSERT_TRUE(codes->SetNewAccessCode("", "target", true));
    codes->SetConsoleAccessCode("mine");
    std::vector<std::string> messages;
    std::map<size_t, std::string> rows;
    {
        // The dialog is scoped so it is destroyed before the transaction check below; end must
        // never be called.
        CopyConfig copy(runner_, CoreCopyConfigCalls(&light));
        copy.showMessage = [&messages](const std::string& text) { messages.push_back(text); };
        copy.end = [] { ADD_FAILURE() << "ended"; };
        copy.Open();
        ASSERT_TRUE(copy.open());
        EXPECT_TRUE(core::QVFeatureComponent::IsTransactionInProgress()) << "held while the dialog is open";
        // Copies from the service onto row 0, using the code "target", and writes each row's
        // status text into the map.
        copy.Copy(kService, {{0, kService}}, "target", [&rows](size_t row, const RowStatus& status) {
            rows[row] = status.text;
        });
        EXPECT_TRUE(copy.written());
        copy.Close();
    }
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(rows, (std::map<size_t, std::string>{{0, LoadResString(ids::kConfigCopied)}}));
    EXPECT_FALSE(core::QVFeatureComponent::IsTransactionInProgress());
    // The console's own code is as it was; an alert transaction can begin.
    uint8_t own[kMaxAccessCode + 1] = {};
    codes->GetConsoleAccessCode(own);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(own)), "mine");
    // An alert transaction can begin and read alerts, which shows no transaction was left behind;
    // it is rolled back so nothing changes.
    core::QVCustomizedAlertSet* alerts = light.getCustomizedAlert();
    alerts->beginTransaction(true);
    EXPECT_GT(alerts->getAlertCount(), 0);
    alerts->rollback();
    ASSERT_TRUE(codes->SetNewAccessCode("target", "", true));
}

// A controller's channel for a component of the test's own.
struct ChannelOf : core::QVController {
    using QVController::QVController;
    using QVFeatureComponent::channel;
};

// A scripted service refuses a test start with result 3: the page says the
// test did not start, and reads nothing.
TEST(TestRefusalTest, ARefusedStartIsReported) {
    // A plain TEST has no fixture, so the strings are installed here.
    console_smoke::InstallConsoleStrings();
    platform::VirtualClock clock(1700000000, 30);
    core_test::FakeNidiServer server(clock, core_test::kFakeServiceIp);
    ASSERT_TRUE(server.ok());
    // Every request gets one reply with its own id; only StartBatteryTest gets result 3, and all
    // others get 0.
    server.SetResponder([](const core_test::ReceivedDatagram& request) -> std::vector<core_test::ScriptedReply> {
        return {{core_test::MakeReplyDatagram(request.id(), request.id() == protocol::msg::StartBatteryTest ? 3 : 0)}};
    });
    ChannelOf light(core_test::kFakeServiceAddress, {&clock, server.port(), server.port()});
    // The diagnostics object is built directly on the channel to the fake server, with no running
    // service.
    core::QVDiagnostics diagnostics(light.channel());
    RequestRunner runner;  // inline
    LocalTestPage page(runner, CoreTestCalls(&diagnostics), UpsTest::Battery);
    std::vector<std::pair<std::string, std::string>> messages;
    page.showMessage = [&messages](const std::string& text, const std::string& caption) {
        messages.emplace_back(text, caption);
    };
    page.Start();
    server.Stop();
    EXPECT_EQ(messages, (std::vector<std::pair<std::string, std::string>>{
                            {LoadResString(ids::kTestRefusedText), LoadResString(ids::kTestRefusedCaption)}}));
    size_t reads = 0;
    // Counts BatteryTestResult requests; zero shows the page did not read a result after the
    // refused start.
    for (const auto& request : server.Received()) reads += request.id() == protocol::msg::BatteryTestResult;
    EXPECT_EQ(reads, 0u);
}

// A scripted service answers the alarm's read, or its set, with a result of
// its own: each is shown; a box left as it was sends no set.
TEST(AlarmRefusalsTest, EveryRefusalIsShownAndAnUnchangedBoxSendsNothing) {
    console_smoke::InstallConsoleStrings();
    // onSet false refuses the read when the dialog opens; true lets the read succeed and refuses
    // the set; each of the five results is tried both ways.
    for (const bool onSet : {false, true}) {
        for (const uint8_t result : {1, 3, 7, 8, 11}) {
            SCOPED_TRACE(testing::Message() << (onSet ? "set" : "read") << " result " << int(result));
            // A fresh clock and server on every pass, so requests from earlier passes are never
            // counted.
            platform::VirtualClock clock(1700000000, 30);
            core_test::FakeNidiServer server(clock, core_test::kFakeServiceIp);
            ASSERT_TRUE(server.ok());
            // Requests other than UPSHornStatus get no reply; a first payload byte of 1 marks a
            // set, and only the kind chosen by onSet gets the scripted result, while the other
            // gets 0 with the horn enabled.
            server.SetResponder([&](const core_test::ReceivedDatagram& request) -> std::vector<core_test::ScriptedReply> {
                if (request.id() != protocol::msg::UPSHornStatus) return {};
                const bool set = request.payload(0) == 1;
                const uint8_t answer = set == onSet ? result : 0;
                return {{core_test::MakeReplyDatagram(request.id(), answer, {0, kHornEnabled})}};
            });
            ChannelOf light(core_test::kFakeServiceAddress, {&clock, server.port(), server.port()});
            core::QVUPSHornStatus horn(light.channel());
            RequestRunner runner;  // inline
            std::vector<std::string> shown;
            std::vector<bool> ended;
            SilenceAlarm alarm(runner, CoreHornCalls(&horn));
            alarm.showMessage = [&shown](const std::string& text) { shown.push_back(text); };
            alarm.end = [&ended](bool accepted) { ended.push_back(accepted); };
            alarm.Open();
            // The expected text is what FailureText makes of a refusal with the same result and
            // message id.
            const std::string text = FailureText(core::ExceptionRefused(result, protocol::msg::UPSHornStatus));
            if (!onSet) {
                EXPECT_FALSE(alarm.ready()) << "result " << int(result) << " is no state";
                EXPECT_EQ(shown, std::vector<std::string>{text});
                EXPECT_EQ(ended, std::vector<bool>{false});
            } else {
                // The read reports enabled, so Silence sends the one set that is refused; Ok(true)
                // matches the box as read, so no second set follows.
                ASSERT_TRUE(alarm.ready());
                alarm.Silence();
                alarm.Ok(true);  // unchanged: nothing sent
                EXPECT_EQ(shown, std::vector<std::string>{text});
                EXPECT_EQ(ended, std::vector<bool>{true});
            }
            server.Stop();
            size_t sets = 0;
            // Exactly one set when the set is refused, none when the read is.
            for (const auto& request : server.Received()) sets += request.id() == protocol::msg::UPSHornStatus && request.payload(0) == 1;
            EXPECT_EQ(sets, onSet ? 1u : 0u);
        }
    }
}

}  // namespace
