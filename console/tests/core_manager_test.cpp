// The core manager document: the start-up hints in their order, the
// notifications it posts and drops, controller switches and the read-only
// state, the busy state while a connection is made, and the snapshot cache.

#include "console/app/core_manager.h"

#include <gtest/gtest.h>

#include <map>

#include "console_test_helpers.h"

namespace {

using namespace console;
using console_test::HeldExecutor;
using console_test::RecordingView;
using console_test::ScriptedConnector;

// Fixture with one document built over an app state, a message queue, a scripted connector and a
// held executor. document_ is declared after the four objects it takes, so they already exist when
// its initializer runs.
class CoreManagerTest : public ::testing::Test {
protected:
    void SetUp() override { console_test::InstallStrings(); }

    // Runs the worker's jobs, then the window thread's messages; returns the
    // ids of the messages meant for the frame.
    std::vector<uint32_t> Settle() {
        // Worker jobs run first because the connection outcome only reaches the queue through
        // them; draining before them would find nothing to deliver.
        executor_.RunAll();
        std::vector<uint32_t> frame;
        // Run-task messages are executed and core notifications are handed to the document. Every
        // other id is collected so a test can check what the frame would have been asked to do.
        queue_.Drain([&](const PostedMessage& m) {
            if (m.id == msg::kRunTask) m.task();
            else if (m.id == msg::kCoreNotification) document_.HandleNotification(m);
            else frame.push_back(m.id);
        });
        return frame;
    }

    AppState app_;
    PostedMessageQueue queue_;
    ScriptedConnector connector_;
    HeldExecutor executor_;
    QuorvexCoreMgr document_{app_, queue_, connector_, executor_.executor()};
    RecordingView view_;
};

// Each case pairs the inverter flag with a refused (read-only) outcome. The expected hints build
// up from there: 11 alone; 10 before 11 with the inverter; 7 after 11 when refused; all three in
// that order when both hold.
TEST_F(CoreManagerTest, AStartDeliversItsHintsInOrderWhenTheConnectionIsMade) {
    const struct {
        bool inverter;
        bool refused;
        std::vector<unsigned> hints;
    } cases[] = {
        {false, false, {11}},
        {true, false, {10, 11}},
        {false, true, {11, 7}},
        {true, true, {10, 11, 7}},
    };
    // Each case builds its own objects, so the single request checked below belongs to that case's
    // Start.
    for (const auto& c : cases) {
        AppState app;
        app.host = "10.0.0.5";
        PostedMessageQueue queue;
        ScriptedConnector connector;
        HeldExecutor executor;
        QuorvexCoreMgr document(app, queue, connector, executor.executor());
        RecordingView view;
        document.AddView(&view);
        ConnectionInfo info;
        info.shutdownInverter = c.inverter;
        connector.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5", info));
        connector.outcomes.back().readOnly = c.refused;
        document.Start();
        // Start leaves the document busy and tells the views nothing until the worker's job has
        // run and its posted task has been executed.
        EXPECT_TRUE(document.IsBusy());
        EXPECT_TRUE(view.hints.empty());
        executor.RunAll();
        // Only run-task messages are executed here, since this case compares hints alone.
        queue.Drain([](const PostedMessage& m) {
            if (m.id == msg::kRunTask) m.task();
        });
        EXPECT_FALSE(document.IsBusy());
        EXPECT_TRUE(document.IsConnected());
        EXPECT_EQ(view.hints, c.hints) << "inverter " << c.inverter << " refused " << c.refused;
        EXPECT_EQ(document.IsReadOnly(), c.refused);
        ASSERT_EQ(connector.requests.size(), 1u);
        EXPECT_TRUE(connector.requests[0].atStart);
        EXPECT_EQ(connector.requests[0].host, "10.0.0.5");
    }
}

// No outcome is scripted, so the connection fails. Without an openControllerDialog callback, the
// document keeps the host and the connector's reason, sends kControllerLost to the views once, and
// asks the frame to refresh its info bar.
TEST_F(CoreManagerTest, AFailedStartWithoutAControllerDialogTellsTheViewsOnce) {
    document_.AddView(&view_);
    app_.host = "10.0.0.9";
    document_.Start();
    const std::vector<uint32_t> frame = Settle();
    EXPECT_FALSE(document_.IsConnected());
    EXPECT_EQ(document_.FailedHost(), "10.0.0.9");
    EXPECT_EQ(document_.FailureReason(), "no answer");
    EXPECT_EQ(view_.hints, (std::vector<unsigned>{hint::kControllerLost}));
    EXPECT_NE(std::find(frame.begin(), frame.end(), msg::kRefreshInfoBar), frame.end());
}

TEST_F(CoreManagerTest, AFailedStartOffersTheControllerDialog) {
    document_.AddView(&view_);
    int asked = 0;
    // The callback reports read-only through its reference argument and returns true. The test
    // expects it to be asked exactly once, and kReadOnly to be the only hint.
    document_.openControllerDialog = [&asked](bool& readOnly) {
        ++asked;
        readOnly = true;
        return true;
    };
    document_.Start();
    Settle();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(view_.hints, (std::vector<unsigned>{hint::kReadOnly}));
    EXPECT_TRUE(document_.IsReadOnly());
}

TEST_F(CoreManagerTest, ALoadPercentBeforeAnyOtherNotificationIsDropped) {
    document_.AddView(&view_);
    connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5"));
    document_.Start();
    Settle();
    // The start's hints are cleared, so only those of the notifications below are compared.
    view_.hints.clear();
    // The two load-percent notifications that come before any other notification are expected to
    // be dropped. The one after the UPS status is delivered, giving kUpsStatus then kLoadPercent.
    QuorvexCoreMgr::CoreNotifyCallback(&document_, hint::kLoadPercent, 0);
    QuorvexCoreMgr::CoreNotifyCallback(&document_, hint::kLoadPercent, 0);
    QuorvexCoreMgr::CoreNotifyCallback(&document_, hint::kUpsStatus, 0);
    QuorvexCoreMgr::CoreNotifyCallback(&document_, hint::kLoadPercent, 0);
    Settle();
    EXPECT_EQ(view_.hints, (std::vector<unsigned>{hint::kUpsStatus, hint::kLoadPercent}));
}

TEST_F(CoreManagerTest, AMemberRedirectionClearsTheLocalFlag) {
    auto outcome = ScriptedConnector::Connected("10.0.0.1");
    outcome.localFlagCleared = true;
    connector_.outcomes.push_back(std::move(outcome));
    // The local flag starts set, and the first request carries it. An outcome with
    // localFlagCleared clears it and moves app_.host to the outcome's host.
    EXPECT_TRUE(document_.GetLocalFlag());
    document_.Start();
    Settle();
    EXPECT_FALSE(document_.GetLocalFlag());
    EXPECT_EQ(app_.host, "10.0.0.1");
    EXPECT_TRUE(connector_.requests[0].localFlag);
    // The next connection knows.
    document_.ConnectController("");
    Settle();
    EXPECT_FALSE(connector_.requests[1].localFlag);
}

TEST_F(CoreManagerTest, ASwitchDropsTheOldNotificationsAndSendsHintSix) {
    document_.AddView(&view_);
    connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5"));
    document_.Start();
    Settle();
    view_.hints.clear();
    // This notification is posted but not drained when the switch begins. It is expected to be
    // discarded along with the old controller's later one.
    QuorvexCoreMgr::CoreNotifyCallback(&document_, hint::kInputData, 0);  // still queued
    std::vector<std::string> waits;
    int closed = 0;
    // The wait callbacks record the texts shown and how often the wait is closed.
    document_.showWait = [&waits](const std::string& text) { waits.push_back(text); };
    document_.closeWait = [&closed] { ++closed; };
    ConnectionInfo info;
    info.hostName = "second";
    connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.6", info));
    // Right after the call the document is already disconnected and busy, before any job has run.
    document_.SwitchController("10.0.0.6", "code");
    EXPECT_FALSE(document_.IsConnected());
    EXPECT_TRUE(document_.IsBusy());
    // A notification the old controller posted while it stopped.
    QuorvexCoreMgr::CoreNotifyCallback(&document_, hint::kOutputData, 0);
    // After settling, kConnected is the only hint, because both stale notifications were dropped.
    // The new ConnectionInfo replaces the old one, the host and access code reach the app state
    // and the request, and the frame is told to recreate its main view.
    const std::vector<uint32_t> frame = Settle();
    EXPECT_EQ(view_.hints, (std::vector<unsigned>{hint::kConnected}));
    EXPECT_EQ(waits, (std::vector<std::string>{"Switching Controllers"}));
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(document_.Info().hostName, "second");
    EXPECT_EQ(app_.host, "10.0.0.6");
    EXPECT_EQ(connector_.requests.back().accessCode, "code");
    EXPECT_FALSE(document_.IsReadOnly());
    EXPECT_NE(std::find(frame.begin(), frame.end(), msg::kRecreateMainView), frame.end());
}

TEST_F(CoreManagerTest, TheReadOnlyStateAndMenusAfterASwitch) {
    const struct {
        const char* code;
        bool refused;
        bool dryContact;
        bool capable30;
        bool inverter;
        bool readOnly;
        uint64_t shutdownMenu;
        uint64_t testMenu;
    } cases[] = {
        // Without a code the console stays read-only, whatever the service accepts.
        {"", false, false, false, false, true, 0, 0},
        {"code", true, false, false, false, true, 0, 0},
        {"code", false, false, false, false, false, 1, 1},
        {"code", false, false, false, true, false, 0, 1},
        {"code", false, true, false, false, false, 0, 0},
        {"code", false, true, true, false, false, 1, 0},
    };
    // Fresh objects each round, driven only by SwitchController, so the menu messages come from
    // this one switch.
    for (const auto& c : cases) {
        AppState app;
        PostedMessageQueue queue;
        ScriptedConnector connector;
        HeldExecutor executor;
        QuorvexCoreMgr document(app, queue, connector, executor.executor());
        ConnectionInfo info;
        info.dryContact = c.dryContact;
        info.capable30 = c.capable30;
        info.shutdownInverter = c.inverter;
        connector.outcomes.push_back(ScriptedConnector::Connected("10.0.0.6", info));
        connector.outcomes.back().readOnly = c.refused;
        document.SwitchController("10.0.0.6", c.code);
        executor.RunAll();
        std::map<uint32_t, uint64_t> last;
        // last keeps the final wParam for each id. An id never posted reads as 0 through
        // operator[], so a zero expectation holds whether the menu was disabled or never
        // mentioned.
        queue.Drain([&](const PostedMessage& m) {
            if (m.id == msg::kRunTask) m.task();
            else last[m.id] = m.wParam;
        });
        EXPECT_EQ(document.IsReadOnly(), c.readOnly) << c.code << c.refused;
        // kEnableMenu3 follows the read-only state: 0 when read-only, 1 otherwise.
        EXPECT_EQ(last[msg::kEnableMenu3], c.readOnly ? 0u : 1u);
        // Shutdown menu is 1 only for a writable switch without the inverter, and either without
        // dry contact or with capable30. Test menu is 1 only for a writable switch without dry
        // contact. For example, dry contact plus capable30 gives 1 and 0.
        EXPECT_EQ(last[msg::kEnableShutdownMenu], c.shutdownMenu) << c.dryContact << c.capable30 << c.inverter;
        EXPECT_EQ(last[msg::kEnableTestMenu], c.testMenu);
    }
}

TEST_F(CoreManagerTest, AnEmptySwitchRequestDoesNothing) {
    // An empty host is refused before anything starts: no busy state and no job handed to the
    // executor.
    document_.SwitchController("", "code");
    EXPECT_FALSE(document_.IsBusy());
    EXPECT_TRUE(executor_.jobs.empty());
}

TEST_F(CoreManagerTest, TheSnapshotCacheIsClearedWhenTheControllerChanges) {
    connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5"));
    document_.Start();
    Settle();
    MeterReadings readings;
    readings.input.resize(34);
    readings.input[1] = core::QVMeter(1, 1, 25000);
    readings.input[2] = core::QVMeter(2, 1, 20000);
    readings.battery.resize(13);
    readings.battery[6] = core::QVMeter(6, 1, 12500);
    readings.battery[9] = core::QVMeter(9, 1, 2);
    // Input meter 1 holding 25000 is expected to give inVoltageHigh 250. Battery meter 9 holding 2
    // gives battery state 2.
    document_.Refresh(readings, 300, 4);
    EXPECT_EQ(document_.Cache().inVoltageHigh, 250);
    EXPECT_EQ(document_.GetBatteryState(), 2);
    connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.6"));
    // After a switch to another controller, the cache holds its empty values again: inVoltageHigh
    // missing, no time on battery, battery state 8.
    document_.SwitchController("10.0.0.6", "");
    Settle();
    EXPECT_TRUE(document_.IsConnected());
    EXPECT_EQ(document_.Cache().inVoltageHigh, kMissing);
    EXPECT_EQ(document_.Cache().timeOnBattery, 0);
    EXPECT_EQ(document_.GetBatteryState(), 8);
}

TEST(SnapshotCacheTest, ValuesScaledMissingAndKept) {
    SnapshotCache cache;
    MeterReadings readings;
    readings.input.resize(34);
    readings.input[1] = core::QVMeter(1, 1, 25000);
    readings.input[2] = core::QVMeter(2, 1, 20000);
    // The field read from this invalid meter is expected to be kMissing.
    readings.input[11] = core::QVMeter(11, 0, 5);  // not valid
    readings.output.resize(40);
    readings.output[33] = core::QVMeter(33, 0, 1);  // taken even when not valid
    readings.loadPercent[0] = 42;
    cache.Fill(readings);
    EXPECT_EQ(cache.inPhaseValueSingle, kMissing);
    EXPECT_EQ(cache.outputMode, 1);
    EXPECT_EQ(cache.loadPercent[0], 42);
    // No battery meters: the battery fields keep their values.
    EXPECT_EQ(cache.batteryState, 8);
    EXPECT_EQ(cache.batteryTemperature, 0);
}

TEST_F(CoreManagerTest, BandsScalesAndRunTime) {
    connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5"));
    document_.Start();
    Settle();
    int major = 0;
    int minor = 0;
    // Before any reading, both parts of the run time are -1 and the warning band is missing.
    document_.GetBatteryTime(major, minor);
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);
    EXPECT_EQ(document_.GetInputWarnHigh(), kMissing);
    MeterReadings readings;
    readings.input.resize(34);
    readings.input[1] = core::QVMeter(1, 1, 25000);
    readings.input[2] = core::QVMeter(2, 1, 20000);
    // From input meters of 25000 and 20000, the test expects a warning band from 205 to 245 and a
    // scale maximum of 325.
    document_.RefreshMetersOnly(readings);
    EXPECT_EQ(document_.GetInputWarnLow(), 205);
    EXPECT_EQ(document_.GetInputWarnHigh(), 245);
    EXPECT_EQ(document_.GetInputScaleMax(), 325);
    // The run time meter holds minutes x 100 + seconds.
    const struct {
        uint8_t valid;
        uint32_t value;
        int major;
        int minor;
    } cases[] = {{1, 3000, 30, 0}, {1, 1234, 12, 34}, {1, 59, 0, 59}, {0, 3000, -1, -1}};
    for (const auto& c : cases) {
        // All battery meters are reset each round, so meter 6 is the only one that differs between
        // cases.
        readings.battery.assign(13, core::QVMeter());
        readings.battery[6] = core::QVMeter(6, c.valid, c.value);
        document_.RefreshMetersOnly(readings);
        document_.GetBatteryTime(major, minor);
        EXPECT_EQ(major, c.major) << c.value;
        EXPECT_EQ(minor, c.minor) << c.value;
    }
}

TEST_F(CoreManagerTest, ADocumentGoneBeforeItsConnectionEndsDropsTheOutcome) {
    auto document = std::make_unique<QuorvexCoreMgr>(app_, queue_, connector_, executor_.executor());
    RecordingView view;
    document->AddView(&view);
    connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5"));
    document->Start();
    // The document is destroyed while its connection job is still held. Settling then runs the job
    // and the posted task, and the view must receive no hint.
    document.reset();
    Settle();
    EXPECT_TRUE(view.hints.empty());
}

}  // namespace
