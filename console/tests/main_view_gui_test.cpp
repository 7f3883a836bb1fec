// The main view base in the frame offscreen: the top-level menus grey and
// come back as hints and capabilities change.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>

#include "console/app/commands.h"
#include "console/views/historical_view.h"
#include "console/views/main_views_view.h"
#include "console_gui_test_helpers.h"

namespace {

using namespace console;

class MainViewGuiTest : public ::testing::Test, public console_test::FrameFixture {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("main_view_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    bool Enabled(Menu menu) const { return frame->menu(menu)->isEnabled(); }

    static std::unique_ptr<QApplication> app_;
};

std::unique_ptr<QApplication> MainViewGuiTest::app_;

ConnectionInfo Capable() {
    ConnectionInfo info;
    info.hostName = "server01";
    info.address = "10.0.0.5";
    info.model = "PW 9130";
    info.capable27 = info.capable28 = info.capable30 = info.capable31 = true;
    return info;
}

TEST_F(MainViewGuiTest, MenusFollowTheConnectionByPosition) {
    Settle();
    // Not connected: only the file and help menus.
    EXPECT_TRUE(Enabled(Menu::File));
    EXPECT_FALSE(Enabled(Menu::View));
    EXPECT_FALSE(Enabled(Menu::Configure));
    EXPECT_FALSE(Enabled(Menu::Shutdown));
    EXPECT_FALSE(Enabled(Menu::History));
    EXPECT_TRUE(Enabled(Menu::Help));

    Connect(Capable());
    document.UpdateAllViews(hint::kUpsStatus);
    Settle();
    EXPECT_TRUE(Enabled(Menu::View));
    EXPECT_TRUE(Enabled(Menu::Shutdown));
    EXPECT_TRUE(Enabled(Menu::Tests));
    EXPECT_TRUE(Enabled(Menu::History));

    // The controller is lost: the menus grey; a load percent keeps them
    // grey, a status notification brings them back.
    document.UpdateAllViews(hint::kControllerLost);
    Settle();
    EXPECT_FALSE(Enabled(Menu::Configure));
    EXPECT_FALSE(Enabled(Menu::Shutdown));
    EXPECT_FALSE(Enabled(Menu::History));
    document.UpdateAllViews(hint::kLoadPercent);
    Settle();
    EXPECT_FALSE(Enabled(Menu::Configure));
    document.UpdateAllViews(hint::kUpsStatus);
    Settle();
    EXPECT_TRUE(Enabled(Menu::Configure));
    EXPECT_TRUE(Enabled(Menu::Shutdown));

    // Communication lost: the test menu greys until other data comes.
    document.UpdateAllViews(hint::kCommLost);
    Settle();
    EXPECT_FALSE(Enabled(Menu::Tests));
    // A status notification keeps the loss (the frame re-evaluates the
    // menus from the capabilities meanwhile).
    document.UpdateAllViews(hint::kUpsStatus);
    Settle();
    EXPECT_TRUE(document.consoleState.commLost);
    document.UpdateAllViews(hint::kInputData);
    Settle();
    EXPECT_TRUE(Enabled(Menu::Tests));

    // The access code refused: shutdown and tests grey.
    document.UpdateAllViews(hint::kReadOnly);
    Settle();
    EXPECT_FALSE(Enabled(Menu::Shutdown));
    EXPECT_FALSE(Enabled(Menu::Tests));
    EXPECT_TRUE(Enabled(Menu::Configure));
}

TEST_F(MainViewGuiTest, ADryContactUpsWithoutCapability30HasNoShutdownOrTestMenu) {
    ConnectionInfo info = Capable();
    info.dryContact = true;
    info.capable30 = false;
    Connect(info);
    document.UpdateAllViews(hint::kUpsStatus);
    Settle();
    EXPECT_TRUE(Enabled(Menu::Configure));
    EXPECT_FALSE(Enabled(Menu::Shutdown));
    EXPECT_FALSE(Enabled(Menu::Tests));
}

}  // namespace

namespace {

TEST_F(MainViewGuiTest, ASwitchOfControllerGreysTheFrameUnderAWaitWindowUntilItEnds) {
    Connect(Capable());
    connector.outcomes.push_back(console_test::ScriptedConnector::Connected("10.0.0.9", Capable()));
    document.SwitchController("10.0.0.9", "");
    EXPECT_FALSE(frame->isEnabled());
    Settle();
    EXPECT_TRUE(frame->isEnabled());
}

}  // namespace

namespace {

// The controller selection runs its own event loop; a connection made
// meanwhile replaces the main view whose command opened it. That command
// then ends on its own view, which must still exist (ASan reports a use
// after free otherwise), and the frame shows the new view.
TEST_F(MainViewGuiTest, AViewReplacedWhileItsSelectionIsOpenOutlivesTheCommand) {
    Connect(Capable());
    Settle();
    const MainViewWidget* before = frame->mainView();
    int opened = 0;
    frame->dialogs().Register("OpenControllerDialog", [this, &opened](const DialogRequest&, DialogHost&) {
        ++opened;
        queue.Post(msg::kRecreateMainView);
        Settle();  // what the dialog's event loop delivers
        return DialogOpener::Result{};
    });
    frame->OnCommand(cmd::kSelectController);
    Settle();
    EXPECT_EQ(opened, 1);
    EXPECT_NE(frame->mainView(), before);
}

}  // namespace

namespace {

// A day chosen in the historical view opens the historical data sheet on
// its daily page for that date; the calculator's menu entry opens the same
// sheet on its calculator page.
TEST_F(MainViewGuiTest, TheHistoricalViewsDayAndTheCalculatorEntryOpenTheSheet) {
    Connect(Capable());
    Settle();
    std::vector<DialogRequest> opened;
    frame->dialogs().Register("CHistDataSheet", [&opened](const DialogRequest& request, DialogHost&) {
        opened.push_back(request);
        return DialogOpener::Result{};
    });
    frame->OnCommand(cmd::kShowHistorical);
    Settle();
    HistoricalViewWidget* historical = nullptr;
    for (QObject* child : frame->mainView()->children()) {
        if (auto* view = dynamic_cast<HistoricalViewWidget*>(child)) historical = view;
    }
    ASSERT_NE(historical, nullptr);
    ASSERT_TRUE(historical->presenter().OpenDay(1, 29));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].page, HistoricalPresenter::kSheetDayPage);
    EXPECT_EQ(opened[0].year, historical->presenter().DisplayedYear());
    EXPECT_EQ(opened[0].month, 2);
    EXPECT_EQ(opened[0].day, 29);

    frame->OnCommand(cmd::kSavingsCalculator);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].page, 1);
    EXPECT_EQ(opened[1].year, 0);
}

}  // namespace
