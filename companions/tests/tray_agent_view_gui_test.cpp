// The tray agent's Qt view, offscreen: the icon it paints for each state,
// its tip, its menu, and what the menu's commands and the timer do.

#include "companions/tray/tray_agent_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "common/tray_values.h"
#include "platform/temp_dir.h"

namespace {

using namespace companions;
namespace tv = common::tray_values;

// Each test builds one presenter and one view over a FileStore in a fresh temporary folder. The
// console callback counts its calls and reports success, and the quit callback only sets quit_.
// Members are built in declaration order, so store_ exists before presenter_, and presenter_
// exists before view_.
class TrayAgentViewTest : public ::testing::Test {
protected:
    // The QApplication is made once for the suite, before any view exists, because tray icons and
    // menus need one. argc and argv are static because QApplication needs them to stay valid for
    // as long as it lives. The offscreen platform lets the suite run without a display.
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tray_agent_view_gui_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app_.reset(); }

    // Writes what the service would write: the status, the tip, and the heartbeat flag set to
    // true. With the flag set, the next Tick sees a live service and reaches Show or Hide instead
    // of counting a miss.
    void status(const std::string& value, const std::string& tip) {
        ASSERT_TRUE(store_.setString(tv::kKey, tv::kStatus, value));
        ASSERT_TRUE(store_.setString(tv::kKey, tv::kTip, tip));
        ASSERT_TRUE(store_.setString(tv::kKey, tv::kRunning, tv::kTrue));
    }
    // The colour the shown icon has at a point, as a fraction of its size.
    QColor shownColourAt(double x, double y, int size = 32) {
        // Rasterises the icon at the asked size from the pixmaps the view added to the QIcon.
        const QImage image = view_.trayIcon().icon().pixmap(size, size).toImage();
        return image.pixelColor(static_cast<int>(x * image.width()), static_cast<int>(y * image.height()));
    }

    static std::unique_ptr<QApplication> app_;
    platform::TempDir dir_;
    platform::FileStore store_{dir_.path()};
    int consoleStarts_ = 0;
    bool quit_ = false;
    TrayAgentPresenter presenter_{store_, [this] { return ++consoleStarts_ > 0; }};
    TrayAgentView view_{presenter_, [this] { quit_ = true; }};
};

std::unique_ptr<QApplication> TrayAgentViewTest::app_;

TEST_F(TrayAgentViewTest, EachStateShowsItsColourAndTip) {
    view_.Start();
    EXPECT_TRUE(view_.trayIcon().isVisible());
    // The last case has status 1 but an empty tip, and it shows the warning icon with the
    // unknown-status tip, because the presenter checks the tip before the status.
    const struct {
        const char* status;
        const char* tip;
        int icon;
        QColor colour;
        const char* shownTip;
    } cases[] = {
        {"1", "Quorvex: the UPS is operating normally", kNormalIcon, QColor(0x2e, 0xa0, 0x43),
         "Quorvex: the UPS is operating normally"},
        {"2", "Quorvex: UPS alarm", kAlarmIcon, QColor(0xd0, 0x2b, 0x2b), "Quorvex: UPS alarm"},
        {"3", "Quorvex: UPS warning", kWarningIcon, QColor(0xf0, 0xb4, 0x00), "Quorvex: UPS warning"},
        {"1", "", kWarningIcon, QColor(0xf0, 0xb4, 0x00), "Critical: Controller status unknown"},
    };
    for (const auto& c : cases) {
        status(c.status, c.tip);
        view_.Tick();
        EXPECT_EQ(view_.shownIconId(), c.icon) << c.status;
        EXPECT_EQ(view_.trayIcon().toolTip().toStdString(), c.shownTip);
        // Inside the disc, left of the bolt: the state's colour; the corner
        // stays clear.
        EXPECT_EQ(shownColourAt(0.2, 0.5), c.colour) << c.status;
        EXPECT_EQ(shownColourAt(0.02, 0.02).alpha(), 0) << c.status;
        // The centre falls inside the bolt, which is near-white drawn over the fill.
        EXPECT_GT(shownColourAt(0.5, 0.5).lightness(), 220) << c.status;  // the light bolt
    }
}

TEST_F(TrayAgentViewTest, TheMenuStartsTheConsoleAndStealthHidesTheIcon) {
    view_.Start();
    const auto actions = view_.menu().actions();
    // The two commands with a separator between them, in the order the view's constructor adds
    // them.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text().toStdString(), "Start Quorvex");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text().toStdString(), "Stealth Mode(Hide Icon)");
    EXPECT_EQ(view_.trayIcon().contextMenu(), &view_.menu());

    view_.startConsoleAction().trigger();
    EXPECT_EQ(consoleStarts_, 1);

    status("1", "ok");
    view_.Tick();
    EXPECT_TRUE(view_.trayIcon().isVisible());
    // The heartbeat was reset by the previous Tick, so the status is written again. That lets this
    // Tick reach the stealth check instead of counting a miss.
    view_.stealthAction().trigger();
    status("1", "ok");
    view_.Tick();
    EXPECT_FALSE(view_.trayIcon().isVisible());
    // The console's preference shows it again at the next tick.
    ASSERT_TRUE(store_.setUint32(tv::kKey, tv::kShowIcon, 1));
    status("1", "ok");
    view_.Tick();
    EXPECT_TRUE(view_.trayIcon().isVisible());
}

TEST_F(TrayAgentViewTest, TheFifthMissedHeartbeatRemovesTheIconAndQuits) {
    view_.Start();
    // No status is written here, so every Tick misses the heartbeat. missesLeft_ starts at
    // kMissesAllowed and Quit comes when it reaches zero, so the earlier ticks leave the icon
    // shown and only the last one quits.
    for (int i = 0; i < TrayAgentPresenter::kMissesAllowed - 1; ++i) {
        view_.Tick();
        EXPECT_FALSE(quit_);
        EXPECT_TRUE(view_.trayIcon().isVisible());
    }
    view_.Tick();
    EXPECT_TRUE(quit_);
    EXPECT_FALSE(view_.trayIcon().isVisible());
}

}  // namespace
