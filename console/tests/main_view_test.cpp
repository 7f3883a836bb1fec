// The main view base headless: the connection state kept from the hints,
// the menu messages it posts, the menus greyed by position, which command
// is enabled, what each command opens with which arguments, and the web
// help address.

#include <gtest/gtest.h>

#include <fstream>
#include <utility>
#include <vector>

#include "console/app/commands.h"
#include "console/app/core_manager.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/views/main_view_base.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"
#include "platform/temp_dir.h"

namespace {

using namespace console;
using Posts = std::vector<std::pair<uint32_t, uint64_t>>;

// A DialogOpener that records each request in order and returns the preset result, so a test can
// check what a command asked to open without showing a window; onOpen runs inside Open, which lets
// a test change state, send hints or throw while the dialog would be up.
class RecordingOpener : public DialogOpener {
public:
    // The request is stored before onOpen runs, so it is recorded even when onOpen throws, as in
    // the scheduled shutdown case of FollowUpsOfTheCommands.
    Result Open(const DialogRequest& request) override {
        requests.push_back(request);
        if (onOpen) onOpen(request);
        return result;
    }
    std::vector<DialogRequest> requests;
    // Returned by every Open; the second member becomes the read-only state, as the controller
    // selection and access code tests show with {kIdOk, true}.
    Result result;
    std::function<void(const DialogRequest&)> onOpen;
};

// Builds the presenter lazily on a host whose callbacks read or write only this fixture's fields,
// so a test sets facts_ and state_, sends hints or commands, then checks the counters, recorded
// strings, state_ and the drained queue.
class MainViewTest : public ::testing::Test {
protected:
    // Installed once per suite because the captions, wait text and access code prompt compared
    // below come from the string table.
    static void SetUpTestSuite() { console_test::InstallStrings(); }

    // A connected UPS with each capability the presenter checks, so each case below turns off one
    // thing and sees its effect alone.
    MainViewTest() {
        facts_.connected = true;
        facts_.hasUps = true;
        facts_.capable20 = facts_.capable27 = facts_.capable28 = true;
        facts_.capable30 = facts_.capable31 = facts_.capable114 = true;
    }
    // The facts callback returns the current facts_ on every call, so edits made after the view
    // exists still reach it.
    MainViewPresenter& View() {
        if (!view_) {
            MainViewHost host;
            host.facts = [this] { return facts_; };
            host.controller = [] { return nullptr; };
            host.updateAllViews = [this](unsigned h) { allViews_.push_back(h); };
            host.showWarningBox = [this] { ++warnings_; };
            host.showWait = [this](const std::string& text, const std::string&) { waits_.push_back(text); };
            host.closeWait = [this] { ++waitsClosed_; };
            host.notifyOpenControllerDialog = [this](bool lost) { notified_.push_back(lost); };
            host.closeSystemInfo = [this] { ++infoClosed_; };
            host.popupActive = [this] { return popup_; };
            host.historicalShown = [this] { return historical_; };
            host.beep = [this] { ++beeps_; };
            host.openAddress = [this](const std::string& a) { opened_.push_back(a); };
            // std::exchange hands out the frame's communication-change flag and clears it, so one
            // raised flag causes one re-read; the second status hint in ACommunicationChange...
            // therefore leaves reinits_ at 1.
            host.takeFrameCommChanged = [this] { return std::exchange(frameCommChanged_, false); };
            // Counts each re-read, throws ExceptionControllerMissing when reinitFails_ is set, and
            // otherwise reports facts_.shutdownInverter; with it true the presenter clears
            // state_.shutdownMenu.
            host.reinitialize = [this] {
                ++reinits_;
                if (reinitFails_) throw core::ExceptionControllerMissing();
                return facts_.shutdownInverter;
            };
            host.hostName = [] { return std::string("server01"); };
            host.address = [] { return std::string("10.0.0.5"); };
            // The tests read state_ and drain queue_ after each step, so the presenter's changes
            // show up in these fixture objects.
            view_ = std::make_unique<MainViewPresenter>(state_, queue_, std::move(host));
        }
        return *view_;
    }
    // Draining empties the queue, so each call returns only the id and wParam pairs posted since
    // the previous call; Posts{} means nothing was posted in between.
    Posts Posted() {
        Posts posts;
        queue_.Drain([&posts](const PostedMessage& m) { posts.emplace_back(m.id, m.wParam); });
        return posts;
    }
    // Each hint goes to OnUpdate in the given order, creating the view on first use.
    void Hints(std::initializer_list<unsigned> hints) {
        for (unsigned h : hints) View().OnUpdate(h);
    }

    ConsoleState state_;
    PostedMessageQueue queue_;
    UpsFacts facts_;
    std::unique_ptr<MainViewPresenter> view_;
    std::vector<unsigned> allViews_;
    int warnings_ = 0;
    std::vector<std::string> waits_;
    int waitsClosed_ = 0;
    std::vector<bool> notified_;
    int infoClosed_ = 0;
    // Read through popupActive; when true the log and historical sheets do not open and the
    // historical command beeps.
    bool popup_ = false;
    bool historical_ = false;
    int beeps_ = 0;
    std::vector<std::string> opened_;
    bool frameCommChanged_ = false;
    int reinits_ = 0;
    bool reinitFails_ = false;
};

// Trace: the loss posts kMenusForConnection with 0; a load percent keeps the loss and posts 0
// again; a status hint clears it and posts 1, after which the controller is usable.
TEST_F(MainViewTest, ControllerLossEndsOnlyOnANotificationOtherThanLoadPercent) {
    Hints({hint::kControllerLost});
    EXPECT_TRUE(state_.controllerLost);
    EXPECT_EQ(Posted(), (Posts{{msg::kMenusForConnection, 0}}));
    EXPECT_FALSE(View().CanUseController());
    Hints({hint::kLoadPercent});
    EXPECT_TRUE(state_.controllerLost);
    EXPECT_EQ(Posted(), (Posts{{msg::kMenusForConnection, 0}}));
    Hints({hint::kUpsStatus});
    EXPECT_FALSE(state_.controllerLost);
    EXPECT_EQ(Posted(), (Posts{{msg::kMenusForConnection, 1}}));
    EXPECT_TRUE(View().CanUseController());
}

TEST_F(MainViewTest, CommunicationLossEndsOnlyOnANotificationOtherThanStatus) {
    Hints({hint::kCommLost});
    EXPECT_TRUE(state_.commLost);
    EXPECT_FALSE(View().IsUpsCommOk());
    EXPECT_EQ(Posted(), (Posts{{msg::kEnableTestMenu, 0}}));
    // The status hint leaves commLost set; besides the re-evaluation, the queue now holds two
    // kEnableTestMenu 0 posts, one from the loss and one from this hint.
    Hints({hint::kUpsStatus});
    EXPECT_TRUE(state_.commLost);
    // The frame re-evaluates the menus after the loss's hint.
    EXPECT_EQ(Posted(), (Posts{{msg::kEnableTestMenu, 0}, {msg::kEnableTestMenu, 0}, {msg::kReevaluateMenus, 0}}));
    // Input data ends the loss and posts kEnableTestMenu with 1 twice, matching the two earlier 0
    // posts.
    Hints({hint::kInputData});
    EXPECT_FALSE(state_.commLost);
    EXPECT_EQ(Posted(), (Posts{{msg::kEnableTestMenu, 1}, {msg::kEnableTestMenu, 1}}));
}

// Only the first status hint after a start connection clears the just-connected flag and posts
// kReevaluateMenus; a second status hint posts nothing, while a repeated start hint posts
// kMenusForConnection 1 again.
TEST_F(MainViewTest, OnlyTheFirstHintAfterAStartConnectionReevaluatesTheMenus) {
    Hints({hint::kConnectedAtStart});
    EXPECT_TRUE(View().IsJustConnected());
    // The connection brings the menus back.
    EXPECT_EQ(Posted(), (Posts{{msg::kMenusForConnection, 1}}));
    Hints({hint::kConnectedAtStart});
    EXPECT_EQ(Posted(), (Posts{{msg::kMenusForConnection, 1}}));
    Hints({hint::kUpsStatus});
    EXPECT_FALSE(View().IsJustConnected());
    EXPECT_EQ(Posted(), (Posts{{msg::kReevaluateMenus, 0}}));
    Hints({hint::kUpsStatus});
    EXPECT_EQ(Posted(), Posts{});
    // Read-only: the menus stay as they are.
    Hints({hint::kConnectedAtStart, hint::kReadOnly});
    // The connection still posts 1, then read-only greys the shutdown and test menus with 0.
    EXPECT_EQ(Posted(), (Posts{{msg::kMenusForConnection, 1}, {msg::kEnableShutdownMenu, 0}, {msg::kEnableTestMenu, 0}}));
}

// Power fail with tests capable posts 0, mains with tests posts 1, and without capabilities 27 and
// 28 nothing is posted at all.
TEST_F(MainViewTest, InputDataSetsTheTestMenuFromMainsAndCapabilities) {
    struct Case {
        bool powerFail;
        bool tests;
        Posts expected;
    } cases[] = {
        {true, true, {{msg::kEnableTestMenu, 0}}},
        {false, true, {{msg::kEnableTestMenu, 1}}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        facts_.powerFail = c.powerFail;
        facts_.capable27 = facts_.capable28 = c.tests;
        Hints({hint::kInputData});
        // The two flags are streamed after the check so a failing case names itself.
        EXPECT_EQ(Posted(), c.expected) << c.powerFail << c.tests;
    }
    // The shutdown inverter hint greys the shutdown menu.
    Hints({hint::kShutdownInverter});
    EXPECT_EQ(Posted(), (Posts{{msg::kEnableShutdownMenu, 0}}));
}

// With the frame's flag raised and the inverter on, one status hint re-reads once, closes the
// wait, clears shutdownMenu, then posts the info bar refresh before the menu re-evaluation.
TEST_F(MainViewTest, ACommunicationChangeReadsTheNodeInformationAgainAndClosesTheWait) {
    frameCommChanged_ = true;
    facts_.shutdownInverter = true;
    Hints({hint::kUpsStatus});
    EXPECT_EQ(reinits_, 1);
    EXPECT_EQ(waitsClosed_, 1);
    EXPECT_FALSE(state_.shutdownMenu);
    EXPECT_EQ(Posted(), (Posts{{msg::kRefreshInfoBar, 0}, {msg::kReevaluateMenus, 0}}));
    // The frame's flag was taken; nothing more happens.
    Hints({hint::kUpsStatus});
    EXPECT_EQ(reinits_, 1);
    // A failed read warns and the step goes on.
    facts_.commSettingChange = true;
    reinitFails_ = true;
    Hints({hint::kUpsStatus});
    EXPECT_EQ(warnings_, 1);
    EXPECT_EQ(waitsClosed_, 2);
}

// onOpen runs while the sheet is up: it first sees systemInfoOpen set, then sends the loss, which
// makes the presenter call closeSystemInfo once and clear the flag before OnCommand returns.
TEST_F(MainViewTest, AControllerLossClosesTheSystemInformationSheet) {
    RecordingOpener opener;
    opener.onOpen = [this](const DialogRequest&) {
        EXPECT_TRUE(state_.systemInfoOpen);
        View().OnUpdate(hint::kControllerLost);
    };
    View().OnCommand(cmd::kSystemInformation, opener);
    EXPECT_EQ(infoClosed_, 1);
    EXPECT_FALSE(state_.systemInfoOpen);
}

// Each run uses a fresh MenuBarState and prints its enabled flags left to right as eight
// characters, so position 0 is the first character; positions 3 and 4 are the ones
// EnableShutdownMenu and EnableTestMenu change.
TEST_F(MainViewTest, MenuHandlersGreyByPosition) {
    auto run = [this](auto handler) {
        MenuBarState menus;
        handler(View(), menus);
        std::string bits;
        for (bool on : menus.enabled) bits += on ? '1' : '0';
        return bits;
    };
    // Only position 3 greys, and the shutdown flag in state_ follows it.
    EXPECT_EQ(run([](MainViewPresenter& v, MenuBarState& m) { v.EnableShutdownMenu(false, m); }), "11101111");
    EXPECT_FALSE(state_.shutdownMenu);
    EXPECT_EQ(run([](MainViewPresenter& v, MenuBarState& m) { v.SetAllMenus(0, m); }), "00000000");
    // Offline keeps just the first and last positions.
    EXPECT_EQ(run([](MainViewPresenter& v, MenuBarState& m) { v.SetMenusForConnection(false, m); }), "10000001");
    EXPECT_EQ(run([](MainViewPresenter& v, MenuBarState& m) { v.SetMenusForConnection(true, m); }), "11111111");

    // A dry-contact UPS: no tests, no shutdown menu without capability 30.
    facts_.dryContact = true;
    facts_.capable30 = false;
    // Without capability 30 on a dry-contact UPS position 3 stays grey though state_.shutdownMenu
    // is set; likewise position 4 stays grey while testMenu() reports true.
    EXPECT_EQ(run([](MainViewPresenter& v, MenuBarState& m) { v.EnableShutdownMenu(true, m); }), "11101111");
    EXPECT_TRUE(state_.shutdownMenu);
    EXPECT_EQ(run([](MainViewPresenter& v, MenuBarState& m) { v.EnableTestMenu(true, m); }), "11110111");
    EXPECT_TRUE(View().testMenu());
    facts_.dryContact = false;

    // Set all: the flags follow the capabilities.
    facts_.capable31 = false;
    facts_.capable27 = facts_.capable28 = false;
    // All eight positions light, but the flags follow the facts: no capability 31 leaves
    // shutdownMenu false, no 27 and 28 leaves testMenu false.
    EXPECT_EQ(run([](MainViewPresenter& v, MenuBarState& m) { v.SetAllMenus(1, m); }), "11111111");
    EXPECT_FALSE(state_.shutdownMenu);
    EXPECT_FALSE(View().testMenu());

    // The shutdown inverter without capability 31 greys the view and
    // configuration menus too; read-only greys shutdown and tests.
    facts_.shutdownInverter = true;
    // Positions 1 to 4 grey; only the first and the last three stay on.
    EXPECT_EQ(run([](MainViewPresenter& v, MenuBarState& m) { v.SetMenusForConnection(true, m); }), "10000111");
    facts_.shutdownInverter = false;
    facts_.capable27 = true;
    state_.readOnly = true;
    // Read-only greys positions 3 and 4, and asking for the test menu keeps 4 grey and testMenu()
    // false.
    EXPECT_EQ(run([](MainViewPresenter& v, MenuBarState& m) { v.SetMenusForConnection(true, m); }), "11100111");
    EXPECT_EQ(run([](MainViewPresenter& v, MenuBarState& m) { v.EnableTestMenu(true, m); }), "11110111");
    EXPECT_FALSE(View().testMenu());
}

// Expected 1 means enabled and 0 disabled; -1 comes back for kAppExit, which OnCommand does not
// handle, and for silencing a dry-contact UPS.
TEST_F(MainViewTest, CommandsAreEnabledByStateAndCapability) {
    struct Case {
        const char* what;
        std::function<void(UpsFacts&, ConsoleState&)> change;
        unsigned command;
        int expected;
    } cases[] = {
        {"scheduled", [](UpsFacts&, ConsoleState&) {}, cmd::kScheduledShutdown, 1},
        {"scheduled without 114", [](UpsFacts& f, ConsoleState&) { f.capable114 = false; }, cmd::kScheduledShutdown, 0},
        {"scheduled on a USB port", [](UpsFacts& f, ConsoleState&) { f.apc = f.usbPort = true; }, cmd::kScheduledShutdown, 0},
        {"scheduled Halvern", [](UpsFacts& f, ConsoleState&) { f.halvern = true; }, cmd::kScheduledShutdown, 0},
        {"scheduled re-reading", [](UpsFacts& f, ConsoleState&) { f.commSettingChange = true; }, cmd::kScheduledShutdown, 0},
        {"scheduled read-only", [](UpsFacts&, ConsoleState& s) { s.readOnly = true; }, cmd::kScheduledShutdown, 0},
        {"scheduled no UPS", [](UpsFacts& f, ConsoleState&) { f.hasUps = false; }, cmd::kScheduledShutdown, 0},
        {"configuration", [](UpsFacts&, ConsoleState&) {}, cmd::kUpsConfiguration, 1},
        {"configuration read-only", [](UpsFacts&, ConsoleState& s) { s.readOnly = true; }, cmd::kUpsConfiguration, 0},
        {"logs read-only", [](UpsFacts&, ConsoleState& s) { s.readOnly = true; }, cmd::kLogs, 1},
        {"logs lost", [](UpsFacts&, ConsoleState& s) { s.controllerLost = true; }, cmd::kLogs, 0},
        {"logs offline", [](UpsFacts& f, ConsoleState&) { f.connected = false; }, cmd::kLogs, 0},
        {"immediate", [](UpsFacts&, ConsoleState&) {}, cmd::kImmediateShutdown, 1},
        {"immediate on battery", [](UpsFacts& f, ConsoleState&) { f.powerFail = true; }, cmd::kImmediateShutdown, 0},
        {"immediate without 30", [](UpsFacts& f, ConsoleState&) { f.capable30 = false; }, cmd::kImmediateShutdown, 0},
        {"immediate comm lost", [](UpsFacts&, ConsoleState& s) { s.commLost = true; }, cmd::kImmediateShutdown, 0},
        {"immediate menu off", [](UpsFacts&, ConsoleState& s) { s.shutdownMenu = false; }, cmd::kImmediateShutdown, 0},
        {"tests", [](UpsFacts&, ConsoleState&) {}, cmd::kUpsTests, 1},
        {"tests on battery", [](UpsFacts& f, ConsoleState&) { f.powerFail = true; }, cmd::kUpsTests, 0},
        {"graph", [](UpsFacts&, ConsoleState&) {}, cmd::kPowerGraph, 1},
        {"graph without 20", [](UpsFacts& f, ConsoleState&) { f.capable20 = false; }, cmd::kPowerGraph, 0},
        {"graph KVR", [](UpsFacts& f, ConsoleState&) { f.kvr = true; }, cmd::kPowerGraph, 0},
        {"silence", [](UpsFacts&, ConsoleState&) {}, cmd::kSilenceAlarm, 1},
        {"silence other maker", [](UpsFacts& f, ConsoleState&) { f.apc = true; }, cmd::kSilenceAlarm, 0},
        {"silence protocol 2", [](UpsFacts& f, ConsoleState&) { f.protocol = 2; }, cmd::kSilenceAlarm, 0},
        {"silence dry contact", [](UpsFacts& f, ConsoleState&) { f.dryContact = true; }, cmd::kSilenceAlarm, -1},
        {"never", [](UpsFacts&, ConsoleState&) {}, 32797, 0},
        {"frame's own", [](UpsFacts&, ConsoleState&) {}, cmd::kAppExit, -1},
    };
    for (const Case& c : cases) {
        // Facts and state are copied and restored around each case, so one case's change never
        // leaks into the next.
        UpsFacts saved = facts_;
        ConsoleState savedState = state_;
        c.change(facts_, state_);
        EXPECT_EQ(View().CommandEnabled(c.command), c.expected) << c.what;
        facts_ = saved;
        state_ = savedState;
    }
}

// Each command yields one request; sheets carry a caption and page 0, plain dialogs caption 0 and
// page -1, and only the communication settings and 32806 use the frame rather than the view as
// parent.
TEST_F(MainViewTest, CommandsOpenTheirWindowsWithTheirArguments) {
    struct Case {
        unsigned command;
        const char* window;
        unsigned caption;
        int page;
        bool parentIsView;
    } cases[] = {
        {cmd::kUpsConfiguration, "UPSConfigurationDialog", 0, -1, true},
        {cmd::kExportData, "ExportDataDialog", 0, -1, true},
        {cmd::kCustomizedAlerts, "CustomizedAlertsDialog", 0, -1, true},
        {cmd::kSystemInformation, "SystemInfoSheet", ids::kSystemInfoCaption, 0, true},
        {cmd::kCommunicationSettings, "CommunicationSettingsDialog", 0, -1, false},
        {cmd::kImmediateShutdown, "ImmediateShutdownDialog", 0, -1, true},
        {cmd::kUpsTests, "TestSheet", ids::kTestSheetCaption, 0, true},
        {cmd::kLogs, "CLogSheet", ids::kLogSheetCaption, 0, true},
        {cmd::kHistoricalData, "CHistDataSheet", ids::kHistDataCaption, 0, true},
        {32800, "CHistDataSheet", ids::kHistDataCaption, 1, true},
        {cmd::kPowerGraph, "PowerGraphDialog", 0, -1, true},
        {cmd::kChangeAccessCode, "NetChangePassword", 0, -1, true},
        {cmd::kNetworkTests, "TestNetSheet", ids::kTestNetCaption, 0, true},
        {cmd::kCopyConfiguration, "NetCopyConfig", 0, -1, true},
        {cmd::kDataCollection, "CDataCollectDlg", 0, -1, true},
        {cmd::kControllerPreferences, "ControllerPrefGeneralSheet", ids::kControllerPrefCaption, 0, true},
        {32806, "PasswordVerify", 0, -1, false},
        {cmd::kSilenceAlarm, "SilenceAlarmDialog", 0, -1, true},
        {cmd::kScheduledShutdown, "ScheduledShutdownDialog", 0, -1, true},
        {cmd::kSystemPreferences, "SystemPrefSheet", ids::kSystemPrefCaption, 0, true},
    };
    for (const Case& c : cases) {
        RecordingOpener opener;
        EXPECT_TRUE(View().OnCommand(c.command, opener)) << c.command;
        ASSERT_EQ(opener.requests.size(), 1u) << c.command;
        const DialogRequest& r = opener.requests[0];
        EXPECT_EQ(r.window, c.window) << c.command;
        EXPECT_EQ(r.command, c.command);
        EXPECT_EQ(r.caption, c.caption) << c.command;
        EXPECT_EQ(r.page, c.page) << c.command;
        EXPECT_EQ(r.parentIsView, c.parentIsView) << c.command;
    }
    // kAppExit is left unhandled and returns false; 32813 is handled but opens no window.
    RecordingOpener opener;
    EXPECT_FALSE(View().OnCommand(cmd::kAppExit, opener));
    EXPECT_TRUE(View().OnCommand(32813, opener));
    EXPECT_TRUE(opener.requests.empty());
}

TEST_F(MainViewTest, FollowUpsOfTheCommands) {
    RecordingOpener opener;
    // Every dialog in this test reports kIdOk.
    opener.result.code = kIdOk;
    View().OnCommand(cmd::kSystemPreferences, opener);
    // The system preferences broadcast battery data then status, the logs a logs-changed hint, and
    // the controller preferences battery data alone.
    EXPECT_EQ(allViews_, (std::vector<unsigned>{hint::kBatteryData, hint::kUpsStatus}));
    allViews_.clear();
    View().OnCommand(cmd::kLogs, opener);
    EXPECT_EQ(allViews_, (std::vector<unsigned>{hint::kLogsChanged}));
    allViews_.clear();
    View().OnCommand(cmd::kControllerPreferences, opener);
    EXPECT_EQ(allViews_, (std::vector<unsigned>{hint::kBatteryData}));

    // The communication settings: the wait window while core re-reads.
    View().OnCommand(cmd::kCommunicationSettings, opener);
    // Without commSettingChange no wait window appears; with it the applying text from the string
    // table is shown once.
    EXPECT_TRUE(waits_.empty());
    facts_.commSettingChange = true;
    View().OnCommand(cmd::kCommunicationSettings, opener);
    ASSERT_EQ(waits_.size(), 1u);
    EXPECT_EQ(waits_[0], LoadResString(ids::kApplyingCommSettings));

    // Offline the preferences open without a controller and change nothing.
    facts_.connected = false;
    allViews_.clear();
    View().OnCommand(cmd::kSystemPreferences, opener);
    EXPECT_TRUE(allViews_.empty());

    // A core failure around the scheduled shutdown shows the warning.
    opener.onOpen = [](const DialogRequest&) { throw core::ExceptionCommunicationsError(12, 45); };
    // The exception thrown from inside Open is caught by the presenter and turned into one warning
    // box instead of leaving OnCommand.
    View().OnCommand(cmd::kScheduledShutdown, opener);
    EXPECT_EQ(warnings_, 1);
}

TEST_F(MainViewTest, TheLogSheetDoesNotOpenOverAnotherDialog) {
    RecordingOpener opener;
    popup_ = true;
    // popup_ blocks the log sheet: no request is recorded.
    View().OnCommand(cmd::kLogs, opener);
    EXPECT_TRUE(opener.requests.empty());
    // The historical shortcut beeps over a dialog or without the view.
    View().OnCommand(32810, opener);
    EXPECT_EQ(beeps_, 1);
    popup_ = false;
    View().OnCommand(32810, opener);
    EXPECT_EQ(beeps_, 2);
    historical_ = true;
    View().OnCommand(32810, opener);
    EXPECT_EQ(beeps_, 2);
    ASSERT_EQ(opener.requests.size(), 1u);
    EXPECT_EQ(opener.requests[0].window, "CHistDataSheet");
}

TEST_F(MainViewTest, TheHistoricalViewsDayOpensTheSheetOnThatDay) {
    RecordingOpener opener;
    // Year, month, day and page pass into the request unchanged, with the historical caption
    // added.
    View().OpenHistoricalSheet(2024, 2, 29, 2, opener);
    ASSERT_EQ(opener.requests.size(), 1u);
    const DialogRequest& r = opener.requests[0];
    EXPECT_EQ(r.window, "CHistDataSheet");
    EXPECT_EQ(r.caption, ids::kHistDataCaption);
    EXPECT_EQ(r.page, 2);
    EXPECT_EQ(r.year, 2024);
    EXPECT_EQ(r.month, 2);
    EXPECT_EQ(r.day, 29);
    // Not over another dialog.
    popup_ = true;
    View().OpenHistoricalSheet(2024, 3, 1, 2, opener);
    // With popup_ set the second call is dropped, so the count stays 1.
    EXPECT_EQ(opener.requests.size(), 1u);
}

TEST_F(MainViewTest, ControllerSelectionSetsReadOnlyAndTheMenus) {
    RecordingOpener opener;
    // At open time the request reports no loss; the loss sent while the dialog is up is passed on
    // through notifyOpenControllerDialog with true after it closes.
    opener.onOpen = [this](const DialogRequest& r) {
        EXPECT_FALSE(r.controllerLost);
        // A loss while the dialog is shown reaches it.
        View().OnUpdate(hint::kControllerLost);
    };
    opener.result = {kIdOk, false};
    View().OnCommand(cmd::kSelectController, opener);
    EXPECT_EQ(notified_, std::vector<bool>{true});
    // Lost: both menus off.
    EXPECT_EQ(Posted(), (Posts{{msg::kMenusForConnection, 0}, {msg::kEnableShutdownMenu, 0}, {msg::kEnableTestMenu, 0}}));

    struct Case {
        bool readOnly, dryContact, inverter;
        Posts expected;
    } cases[] = {
        {true, false, false, {{msg::kEnableMenu3, 0}, {msg::kEnableShutdownMenu, 0}, {msg::kEnableTestMenu, 0}}},
        {false, false, false, {{msg::kEnableShutdownMenu, 1}, {msg::kEnableTestMenu, 1}}},
        {false, false, true, {{msg::kEnableShutdownMenu, 0}, {msg::kEnableTestMenu, 1}}},
        {false, true, false, {{msg::kEnableShutdownMenu, 1}, {msg::kEnableTestMenu, 0}}},
    };
    // The loss is cleared by hand and onOpen dropped so each case starts from a usable controller.
    state_.controllerLost = false;
    opener.onOpen = nullptr;
    // Read-only posts kEnableMenu3 0 then greys both menus; otherwise the inverter greys only
    // shutdown and a dry contact only tests.
    for (const Case& c : cases) {
        facts_.dryContact = c.dryContact;
        facts_.shutdownInverter = c.inverter;
        opener.result = {kIdOk, c.readOnly};
        View().OnCommand(cmd::kSelectController, opener);
        EXPECT_EQ(state_.readOnly, c.readOnly);
        EXPECT_EQ(Posted(), c.expected) << c.readOnly << c.dryContact << c.inverter;
    }
}

TEST_F(MainViewTest, AccessCodeEntryPromptsWithTheControllerAndSetsTheMenus) {
    RecordingOpener opener;
    opener.result = {kIdOk, false};
    View().OnCommand(cmd::kEnterAccessCode, opener);
    ASSERT_EQ(opener.requests.size(), 1u);
    EXPECT_EQ(opener.requests[0].window, "PasswordEntry");
    // The prompt is built from the hostName and address callbacks.
    EXPECT_EQ(opener.requests[0].prompt, "Enter the access code of the controller server01 (10.0.0.5).");
    EXPECT_EQ(Posted(), (Posts{{msg::kEnableShutdownMenu, 1}, {msg::kEnableTestMenu, 1}}));
    // A KVR without capability 30 greys both menus even with write access.
    facts_.kvr = true;
    facts_.capable30 = false;
    View().OnCommand(cmd::kEnterAccessCode, opener);
    EXPECT_EQ(Posted(), (Posts{{msg::kEnableShutdownMenu, 0}, {msg::kEnableTestMenu, 0}}));
    // A read-only answer sets state_.readOnly and greys both menus.
    opener.result = {kIdOk, true};
    View().OnCommand(cmd::kEnterAccessCode, opener);
    EXPECT_TRUE(state_.readOnly);
    EXPECT_EQ(Posted(), (Posts{{msg::kEnableShutdownMenu, 0}, {msg::kEnableTestMenu, 0}}));
}

// WebHelpAddress reads reg_def.ini from the help file's directory; without it the fallback is
// returned, and only WebHelp in the Defaults section counts, with spaces around the equals sign
// trimmed.
TEST_F(MainViewTest, WebHelpAddressComesFromTheProfileBesideTheHelpFile) {
    platform::TempDir dir;
    const std::string help = dir.path() + "/Quorvex.hlp";
    const std::string fallback = "https://example.invalid/help";
    EXPECT_EQ(MainViewPresenter::WebHelpAddress(help, fallback), fallback);
    {
        // The block closes the stream, so the file is complete before WebHelpAddress reads it.
        std::ofstream out(dir.path() + "/reg_def.ini");
        out << "[Other]\nWebHelp=https://wrong.invalid/\n[Defaults]\nWebHelp = https://help.invalid/quorvex\n";
    }
    EXPECT_EQ(MainViewPresenter::WebHelpAddress(help, fallback), "https://help.invalid/quorvex");
    {
        // Only web addresses are opened.
        std::ofstream out(dir.path() + "/reg_def.ini");
        out << "[Defaults]\nWebHelp=/bin/sh -c reboot\n";
    }
    // A value that is not a web address gives the fallback.
    EXPECT_EQ(MainViewPresenter::WebHelpAddress(help, fallback), fallback);
    RecordingOpener opener;
    // Command 32803 passes MainViewPresenter::defaultWebHelp to openAddress once.
    View().OnCommand(32803, opener);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], MainViewPresenter::defaultWebHelp);
}

}  // namespace
