// The main frame's decisions: window placement, the information bar's
// texts, the splitter's limits, the view commands, the start view, the
// first-run defaults, the menus and the deferred close; and the receptacle
// chosen from the user's language.

#include "console/app/main_frame.h"

#include <gtest/gtest.h>

#include "console/app/commands.h"
#include "console/controls/receptacle.h"
#include "console/views/main_view_state.h"
#include "console_test_helpers.h"
#include "platform/temp_dir.h"

namespace {

using namespace console;
using console_test::HeldExecutor;
using console_test::ScriptedConnector;

// The two Move cases on a 640 by 480 screen without VS go to 0,0. An 800 by 600 screen fills an
// 800 by 570 work area, but falls back to 0,0 when the work area is marked unknown. With nothing
// saved on a large screen, the window is centred.
TEST(WindowPlacementTest, FromTheSavedRectangleAndTheScreen) {
    ScreenGeometry big{1920, 1080, true, Rect{0, 0, 1920, 1040}, 3840, 1080};
    ScreenGeometry small{640, 480, true, Rect{0, 0, 640, 450}, 640, 480};
    ScreenGeometry exact{800, 600, true, Rect{0, 0, 800, 570}, 800, 600};
    ScreenGeometry exactUnknown{800, 600, false, Rect{}, 800, 600};
    const Rect none{};
    using K = Placement::Kind;
    const struct {
        const char* name;
        Rect saved;
        ScreenGeometry screen;
        bool vs;
        K kind;
        int x, y, w, h;
    } cases[] = {
        {"small screen", Rect{100, 100, 900, 700}, small, false, K::Move, 0, 0, 0, 0},
        {"exact screen fills the work area", none, exact, false, K::FillWorkArea, 0, 0, 800, 570},
        {"exact screen without work area", none, exactUnknown, false, K::Move, 0, 0, 0, 0},
        {"nothing saved: centred", none, big, false, K::Centre, 0, 0, 0, 0},
        {"nothing saved with VS: centred", none, big, true, K::Centre, 0, 0, 0, 0},
        {"saved place kept", Rect{100, 50, 900, 650}, big, false, K::Move, 100, 50, 0, 0},
        {"above the screen", Rect{100, -40, 900, 560}, big, false, K::Move, 100, 0, 0, 0},
        {"below the screen", Rect{100, 900, 900, 1500}, big, false, K::Move, 100, 480, 0, 0},
        {"left of the screen", Rect{-50, 10, 750, 610}, big, false, K::Move, 0, 10, 0, 0},
        {"right of the screen", Rect{1500, 10, 2300, 610}, big, false, K::Move, 1120, 10, 0, 0},
        {"VS: on the second screen", Rect{2500, 10, 3300, 610}, big, true, K::Move, 2500, 10, 0, 0},
        {"VS: past the desktop's right", Rect{3900, 10, 4700, 610}, big, true, K::Move, 3810, 10, 0, 0},
        {"VS: past the desktop's left", Rect{-900, 10, -100, 610}, big, true, K::Move, -770, 10, 0, 0},
        {"VS: past the bottom", Rect{10, 1100, 810, 1700}, big, true, K::Move, 10, 1050, 0, 0},
        {"VS: above the top", Rect{10, -20, 810, 580}, big, true, K::Move, 10, 0, 0, 0},
        {"VS on a small screen: the saved place", Rect{10, 20, 810, 620}, small, true, K::Move, 10, 20, 0, 0},
    };
    for (const auto& c : cases) {
        const Placement place = PlaceWindow(c.saved, c.screen, c.vs);
        EXPECT_EQ(place.kind, c.kind) << c.name;
        // A centred place carries no coordinates worth checking, and only FillWorkArea sets a
        // size.
        if (c.kind == K::Centre) continue;
        EXPECT_EQ(place.x, c.x) << c.name;
        EXPECT_EQ(place.y, c.y) << c.name;
        if (c.kind == K::FillWorkArea) {
            EXPECT_EQ(place.width, c.w) << c.name;
            EXPECT_EQ(place.height, c.h) << c.name;
        }
    }
}

// Host names of up to 22 characters are shown whole; a 25-character name is cut to its first 22,
// with no mark added. Without a connection both lines are empty.
TEST(InformationBarTest, TextsAndLongHostNames) {
    console_test::InstallStrings();
    ConnectionInfo info;
    info.address = "10.0.0.5";
    info.model = "PW 9130";
    const struct {
        std::string host;
        std::string shown;
    } cases[] = {
        {"server01", "server01"},
        {std::string(20, 'a'), std::string(20, 'a')},
        {std::string(21, 'b'), std::string(21, 'b')},
        {std::string(22, 'c'), std::string(22, 'c')},
        {std::string(25, 'd'), std::string(22, 'd')},
    };
    for (const auto& c : cases) {
        info.hostName = c.host;
        const InfoBarTexts texts = MakeInfoBarTexts(true, info);
        EXPECT_EQ(texts.line1, "Controller: " + c.shown + " (10.0.0.5)");
        EXPECT_EQ(texts.line2, "UPS: PW 9130");
    }
    const InfoBarTexts none = MakeInfoBarTexts(false, info);
    EXPECT_TRUE(none.line1.empty());
    EXPECT_TRUE(none.line2.empty());
}

// Sash positions are clamped into 25..423, both ends included.
TEST(SplitterTest, TheSashStaysBetween25And423) {
    const std::pair<int, int> cases[] = {{-10, 25}, {0, 25}, {24, 25}, {25, 25}, {200, 200},
                                         {423, 423}, {424, 423}, {580, 423}};
    for (const auto& [y, expected] : cases) EXPECT_EQ(ClampSash(y), expected) << y;
}

class MainFramePresenterTest : public ::testing::Test {
protected:
    void SetUp() override { console_test::InstallStrings(); }

    // Queues a successful connect, starts the document and runs everything that connect set off.
    void Connect(const ConnectionInfo& info = {}) {
        connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5", info));
        document_.Start();
        Settle();
    }
    // First runs the work the held executor kept, then only the posted kRunTask messages; all
    // other posted messages are drained and dropped.
    void Settle() {
        executor_.RunAll();
        queue_.Drain([](const PostedMessage& m) {
            if (m.id == msg::kRunTask) m.task();
        });
    }
    // Drains the queue and returns each message's id and wParam in posting order, leaving the
    // queue empty.
    std::vector<std::pair<uint32_t, uint64_t>> Posted() {
        std::vector<std::pair<uint32_t, uint64_t>> posted;
        queue_.Drain([&posted](const PostedMessage& m) { posted.emplace_back(m.id, m.wParam); });
        return posted;
    }

    platform::TempDir dir_;
    // A preferences file in a fresh temporary folder, so each test starts with no stored choices.
    std::unique_ptr<core::QVPreferences> preferences_ = core::QVPreferences::OpenFile(dir_.file("Preferences.txt"));
    AppState app_;
    PostedMessageQueue queue_;
    ScriptedConnector connector_;
    HeldExecutor executor_;
    QuorvexCoreMgr document_{app_, queue_, connector_, executor_.executor()};
    MainFramePresenter presenter_{document_, *preferences_};
};

TEST_F(MainFramePresenterTest, AFirstStartWithoutAConnectionStores1000AndShowsTheHistoricalView) {
    // With no stored choice and no connection, the Historical view is shown and "1000" is stored,
    // which leaves the choice open for the first connection.
    EXPECT_EQ(presenter_.ChooseStartView(), MainViewKind::Historical);
    EXPECT_EQ(preferences_->Get("UI_DefaultConsoleView"), "1000");
    // Still no connection: the choice stays open.
    EXPECT_EQ(presenter_.ViewAfterConnection(), MainViewKind::Historical);
}

TEST_F(MainFramePresenterTest, TheFirstConnectionChoosesTheViewForItsUps) {
    const struct {
        bool dryContact;
        bool multiPhase;
        MainViewKind view;
        const char* stored;
    } cases[] = {
        {true, true, MainViewKind::PowerScope, "0"},
        {false, true, MainViewKind::ControlRoom, "1"},
        {false, false, MainViewKind::PowerScope, "0"},
    };
    // Each case needs fresh preferences and a fresh document, because the first connection stores
    // its choice. A dry-contact UPS gives PowerScope even when it is multi-phase; multi-phase
    // alone gives ControlRoom.
    for (const auto& c : cases) {
        platform::TempDir dir;
        auto preferences = core::QVPreferences::OpenFile(dir.file("Preferences.txt"));
        AppState app;
        PostedMessageQueue queue;
        ScriptedConnector connector;
        HeldExecutor executor;
        QuorvexCoreMgr document(app, queue, connector, executor.executor());
        MainFramePresenter presenter(document, *preferences);
        EXPECT_EQ(presenter.ChooseStartView(), MainViewKind::Historical);
        ConnectionInfo info;
        info.dryContact = c.dryContact;
        info.multiPhase = c.multiPhase;
        connector.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5", info));
        document.Start();
        executor.RunAll();
        queue.Drain([](const PostedMessage& m) {
            if (m.id == msg::kRunTask) m.task();
        });
        EXPECT_EQ(presenter.ViewAfterConnection(), c.view);
        EXPECT_EQ(preferences->Get("UI_DefaultConsoleView"), c.stored);
    }
}

TEST_F(MainFramePresenterTest, AStoredChoiceIsKept) {
    // "1" gives ControlRoom, and an unknown "7" falls back to Historical.
    preferences_->Set("UI_DefaultConsoleView", "1");
    EXPECT_EQ(presenter_.ChooseStartView(), MainViewKind::ControlRoom);
    preferences_->Set("UI_DefaultConsoleView", "7");
    EXPECT_EQ(presenter_.ChooseStartView(), MainViewKind::Historical);
}

TEST_F(MainFramePresenterTest, ViewCommandsOnlyBeepWhileBusy) {
    Connect();
    connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.6"));
    // Switching while the first connection is still open keeps the document busy until Settle.
    document_.SwitchController("10.0.0.6", "");
    ASSERT_TRUE(document_.IsBusy());
    // While busy, a view command only beeps, and its menu entry is disabled.
    const auto busy = presenter_.OnViewCommand(cmd::kShowPowerScope);
    EXPECT_TRUE(busy.beep);
    EXPECT_FALSE(presenter_.ViewCommandState(cmd::kShowPowerScope, MainViewKind::Historical).enabled);
    Settle();
    // PowerScope turns the toolbar off and asks for a refresh. Historical leaves the toolbar alone
    // and is the checked view.
    const auto power = presenter_.OnViewCommand(cmd::kShowPowerScope);
    EXPECT_FALSE(power.beep);
    EXPECT_TRUE(power.disableToolbar);
    EXPECT_TRUE(power.refresh);
    EXPECT_EQ(power.view, MainViewKind::PowerScope);
    EXPECT_FALSE(presenter_.ToolbarEnabled());
    const auto historical = presenter_.OnViewCommand(cmd::kShowHistorical);
    EXPECT_FALSE(historical.disableToolbar);
    EXPECT_EQ(presenter_.CurrentView(), MainViewKind::Historical);
    const auto state = presenter_.ViewCommandState(cmd::kShowHistorical, MainViewKind::Historical);
    EXPECT_TRUE(state.enabled);
    EXPECT_TRUE(state.checked);
    EXPECT_FALSE(presenter_.ViewCommandState(cmd::kShowControlRoom, MainViewKind::Historical).checked);
}

TEST_F(MainFramePresenterTest, CommandsWhoseDialogsAreNotBuiltStayDisabled) {
    Connect();
    // Every command outside the View menu is enabled exactly when its entry is marked built; exit
    // and scheduled shutdown must also be enabled.
    for (const CommandEntry& entry : kCommands) {
        if (entry.menu == Menu::View) continue;
        EXPECT_EQ(presenter_.CommandEnabled(entry.id), entry.built) << entry.id;
    }
    EXPECT_TRUE(presenter_.CommandEnabled(cmd::kAppExit));
    EXPECT_TRUE(presenter_.CommandEnabled(cmd::kScheduledShutdown));
}

TEST_F(MainFramePresenterTest, ACloseWhileBusyIsDeferredUntilTheRequestEnds) {
    // The document is busy from Start until Settle runs the connect.
    document_.Start();
    // A close while busy is refused and becomes due only once the request ends. The close that
    // follows succeeds and clears the due flag.
    EXPECT_FALSE(presenter_.RequestClose());
    EXPECT_FALSE(presenter_.DeferredCloseDue());
    Settle();
    EXPECT_TRUE(presenter_.DeferredCloseDue());
    EXPECT_TRUE(presenter_.RequestClose());
    EXPECT_FALSE(presenter_.DeferredCloseDue());
}

TEST_F(MainFramePresenterTest, FirstRunDefaultsFillOnlyEmptyPreferences) {
    // A value already set before the call, like TimeoutValue, is kept.
    preferences_->Set("TimeoutValue", "30");
    // For 0x0809 the receptacle stored is "4", the type ReceptacleTest expects from ForLanguage
    // for that id.
    presenter_.FillFirstRunDefaults(0x0809);
    EXPECT_EQ(preferences_->Get("UI_TemperatureUnits"), "0");
    EXPECT_EQ(preferences_->Get("UI_Receptacle"), "4");
    EXPECT_EQ(preferences_->Get("kUiPowerAnomaliesRatio"), "10");
    EXPECT_EQ(preferences_->Get("TimeoutValue"), "30");
    EXPECT_EQ(preferences_->Get("UI_DateFormat"), "%m/%d/%Y");
    EXPECT_EQ(preferences_->Get("UI_TimeFormat"), "%H:%M:%S");
    // The controller name stays empty until a connection reports the local machine as a member; it
    // then gets the controller's address.
    EXPECT_TRUE(preferences_->Get("kUiControllerName").empty());
    ConnectionInfo info;
    info.localIsMember = true;
    Connect(info);
    presenter_.FillFirstRunDefaults(0x0409);
    EXPECT_EQ(preferences_->Get("UI_TemperatureUnits"), "0");  // already set
    EXPECT_EQ(preferences_->Get("kUiControllerName"), "10.0.0.5");
}

TEST_F(MainFramePresenterTest, MenusFromTheCapabilitiesAndTheShutdownInverter) {
    // Without a connection, the refresh posts only kMenusForConnection with 0.
    presenter_.AfterInfoBarRefresh(queue_);
    EXPECT_EQ(Posted(), (std::vector<std::pair<uint32_t, uint64_t>>{{msg::kMenusForConnection, 0}}));
    const struct {
        bool c27, c28, c31, inverter;
        uint64_t shutdown, tests;
        bool greyAfterRefresh;
    } cases[] = {
        {false, false, false, false, 0, 0, false}, {true, false, true, false, 1, 1, false},
        {false, true, true, true, 0, 1, false},    {false, false, false, true, 0, 0, true},
    };
    // The shutdown and test enables are posted in that order. In the fourth case, the shutdown
    // inverter without the capabilities greys the shutdown menu once more after the info-bar
    // refresh; the third case, with capable28 and capable31 set, does not.
    for (const auto& c : cases) {
        AppState app;
        PostedMessageQueue queue;
        ScriptedConnector connector;
        HeldExecutor executor;
        QuorvexCoreMgr document(app, queue, connector, executor.executor());
        MainFramePresenter presenter(document, *preferences_);
        ConnectionInfo info;
        info.capable27 = c.c27;
        info.capable28 = c.c28;
        info.capable31 = c.c31;
        info.shutdownInverter = c.inverter;
        connector.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5", info));
        document.Start();
        executor.RunAll();
        queue.Drain([](const PostedMessage& m) {
            if (m.id == msg::kRunTask) m.task();
        });
        presenter.ReevaluateMenus(queue);
        presenter.AfterInfoBarRefresh(queue);
        std::vector<std::pair<uint32_t, uint64_t>> posted;
        queue.Drain([&posted](const PostedMessage& m) { posted.emplace_back(m.id, m.wParam); });
        std::vector<std::pair<uint32_t, uint64_t>> expected = {{msg::kEnableShutdownMenu, c.shutdown},
                                                               {msg::kEnableTestMenu, c.tests}};
        if (c.greyAfterRefresh) expected.emplace_back(msg::kEnableShutdownMenu, 0);
        EXPECT_EQ(posted, expected);
    }
}

TEST(MainViewStateTest, TheConnectionsStateFromTheHints) {
    console_test::InstallStrings();
    MainViewState state(MainViewKind::PowerScope);
    EXPECT_EQ(state.Title(), "Power scope");
    EXPECT_EQ(state.StateText(true, "10.0.0.5", ""), "Connecting to 10.0.0.5...");
    EXPECT_EQ(state.StateText(true, "", ""), "Connecting to 127.0.0.1...");
    EXPECT_EQ(state.StateText(false, "", "10.0.0.9"), "The controller at 10.0.0.9 does not answer.");
    // The reason shows in the window, not on standard output only.
    EXPECT_EQ(state.StateText(false, "", "127.0.0.2", "connection refused"),
              "The controller at 127.0.0.2 does not answer (connection refused).");
    EXPECT_EQ(state.StateText(false, "", ""), "Not connected to a controller");
    EXPECT_TRUE(state.OnUpdate(hint::kConnectedAtStart));
    EXPECT_EQ(state.StateText(false, "", ""), "");
    EXPECT_FALSE(state.OnUpdate(hint::kUpsStatus));
    EXPECT_TRUE(state.OnUpdate(hint::kReadOnly));
    EXPECT_EQ(state.StateText(), "Read-only: the access code was not accepted");
    EXPECT_TRUE(state.OnUpdate(hint::kCommLost));
    EXPECT_EQ(state.StateText(), "Not connected to a controller");
}

// Language ids map to receptacle types, with -1 for an id like 0x0001 that has no entry. From
// locales, "C" and "POSIX" map to 0x0409, an unknown locale to 0, and a "@euro" modifier is
// ignored.
TEST(ReceptacleTest, TypesByLanguage) {
    const std::pair<uint16_t, int> cases[] = {{0x0409, 0}, {0x0809, 4}, {0x0407, 0}, {0x0807, 6}, {0x0411, 0},
                                              {0x0419, 3}, {0x0001, -1}, {0x0C0A, 0}, {0x040C, 2}, {0x0436, 9},
                                              {0x0443, 5}, {0x0406, 7}, {0x0416, 5}, {0x0816, 3}, {0x0444, 1}};
    for (const auto& [language, type] : cases) EXPECT_EQ(GetReceptacle::ForLanguage(language), type) << language;
    const std::pair<const char*, uint16_t> locales[] = {
        {"en_US.UTF-8", 0x0409}, {"de_CH", 0x0807}, {"C", 0x0409}, {"POSIX", 0x0409}, {"xx_YY", 0}, {"en_GB@euro", 0x0809}};
    for (const auto& [locale, id] : locales) EXPECT_EQ(LanguageIdFromLocale(locale), id) << locale;
}

}  // namespace
