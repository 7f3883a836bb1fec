// The console's Qt views offscreen: the string table from the program's
// resource, the information bar's pixels, the main frame (size, menus,
// toolbar, splitter limits, view switches, posted messages), the window
// placement kept per user, and the single-instance hand-over.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTimer>
#include <QToolBar>
#include <atomic>
#include <chrono>
#include <thread>

#include "console/app/command_line.h"
#include "console/app/commands.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/info_bar_view.h"
#include "console/app/main_frame_view.h"
#include "console/app/single_instance_qt.h"
#include "console/app/splash_view.h"
#include "console/app/string_table.h"
#include "console/controls/drawing_qt.h"
#include "console/views/main_views_view.h"
#include "console_gui_test_helpers.h"
#include "platform/temp_dir.h"

namespace {

using namespace console;
using console_test::HeldExecutor;
using console_test::ScriptedConnector;

// Unlike DocumentViewTest, this fixture builds the whole main frame over a presenter and a
// preferences file in a temporary directory. Members are initialized in declaration order, so the
// directory comes before preferences_, the document after its state, queue, connector and
// executor, and the frame after the presenter.
class ConsoleViewsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app_ = console_test::StartOffscreenApp("console_views_gui_test");
    }
    static void TearDownTestSuite() { app_.reset(); }

    // Unpainted pixels stay magenta, which lets a test tell drawn pixels from empty ones.
    static QImage Render(QWidget& widget) {
        QImage image(widget.size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        widget.render(&image);
        return image;
    }
    // Whether any pixel of the rectangle is (nearly) white.
    static bool HasWhite(const QImage& image, const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 200 && c.blue() > 200) return true;
            }
        }
        return false;
    }
    // The frame drains the posted messages itself here, rather than the test dispatching them from
    // the queue.
    void Settle() {
        executor_.RunAll();
        frame_->DrainMessages();
        QApplication::processEvents();
    }
    void Connect(const ConnectionInfo& info) {
        connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5", info));
        document_.Start();
        Settle();
    }

    static std::unique_ptr<QApplication> app_;
    platform::TempDir dir_;
    // Preferences come from a file in the test's temporary directory, and the presenter stores the
    // view choice there.
    std::unique_ptr<core::QVPreferences> preferences_ = core::QVPreferences::OpenFile(dir_.file("Preferences.txt"));
    AppState state_;
    PostedMessageQueue queue_;
    ScriptedConnector connector_;
    HeldExecutor executor_;
    QuorvexCoreMgr document_{state_, queue_, connector_, executor_.executor()};
    MainFramePresenter presenter_{document_, *preferences_};
    std::unique_ptr<MainFrameView> frame_ = std::make_unique<MainFrameView>(document_, presenter_, queue_);
    std::vector<DialogRequest> controllerDialogs_;
    // The comma expression hooks the controller dialog while the fixture is built; it must come
    // after frame_ and controllerDialogs_, which it needs, and the bool only gives it a member to
    // run in.
    const bool scripted_ = (console_test::ScriptControllerDialog(*frame_, controllerDialogs_), true);
};

std::unique_ptr<QApplication> ConsoleViewsTest::app_;

TEST_F(ConsoleViewsTest, TheInformationBarPaintsItsTwoLinesInWhiteOverItsPicture) {
    SystemInformationBar bar(nullptr);
    const QImage empty = Render(bar);
    // Render produces RGB32, so the picture is converted before the exact comparison.
    EXPECT_EQ(empty, SystemInformationBar::Picture().convertToFormat(empty.format()));
    bar.SetLine1Text(QStringLiteral("Controller: server01 (10.0.0.5)"));
    const QImage one = Render(bar);
    EXPECT_TRUE(HasWhite(one, QRect(25, 2, 100, 18)));
    EXPECT_FALSE(HasWhite(one, QRect(0, 0, 24, 22)));
    EXPECT_FALSE(HasWhite(one, QRect(420, 0, 370, 22)));
    bar.SetLine2Text(QStringLiteral("UPS: PW 9130"));
    const QImage two = Render(bar);
    EXPECT_TRUE(HasWhite(two, QRect(420, 2, 60, 18)));
    EXPECT_FALSE(HasWhite(two, QRect(400, 0, 19, 22)));
}

TEST_F(ConsoleViewsTest, TheFrameIs800By600WithMenusToolbarBarAndSplitter) {
    frame_->show();
    Settle();
    EXPECT_EQ(frame_->size(), QSize(kFrameWidth, kFrameHeight));
    EXPECT_EQ(frame_->infoBar()->geometry(), QRect(2, 2, 790, 22));
    EXPECT_EQ(frame_->toolBar()->actions().size(), 3);
    // Dialog commands of later issues are present and disabled.
    for (const CommandEntry& entry : kCommands) {
        QAction* action = frame_->action(entry.id);
        ASSERT_NE(action, nullptr) << entry.id;
        EXPECT_FALSE(action->text().isEmpty());
        if (!entry.built) {
            EXPECT_FALSE(action->isEnabled()) << entry.id;
        }
    }
    EXPECT_TRUE(frame_->action(cmd::kAppExit)->isEnabled());
    // Not connected: no view switch, the start view is the historical one.
    EXPECT_FALSE(frame_->action(cmd::kShowPowerScope)->isEnabled());
    EXPECT_EQ(frame_->mainView()->kind(), MainViewKind::Historical);
    // QList::value gives 0 rather than failing when the splitter has no panes.
    EXPECT_EQ(frame_->splitter()->sizes().value(0), kMainViewHeight);
    EXPECT_TRUE(frame_->infoBar()->line1().isEmpty());
}

TEST_F(ConsoleViewsTest, TheStartUpConnectionFillsTheBarAndPicksTheView) {
    frame_->show();
    Settle();
    ConnectionInfo info;
    info.hostName = "server01";
    info.model = "PW 9130";
    info.capable27 = true;
    info.capable31 = true;
    connector_.outcomes.push_back(ScriptedConnector::Connected("10.0.0.5", info));
    // Start only queues the connect job on the held executor, so the connection stays pending
    // until the next Settle.
    document_.Start();
    // While the request waits the window runs and the view buttons refuse.
    frame_->DrainMessages();
    int beeps = 0;
    // Beeps are counted instead of sounded, which shows the refused view command.
    frame_->beep = [&beeps] { ++beeps; };
    frame_->OnCommand(cmd::kShowControlRoom);
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(frame_->action(cmd::kShowControlRoom)->isEnabled());
    Settle();
    // The first pass runs the connect job; the second handles what its posted results queued.
    Settle();
    EXPECT_EQ(frame_->infoBar()->line1(), QStringLiteral("Controller: server01 (10.0.0.5)"));
    EXPECT_EQ(frame_->infoBar()->line2(), QStringLiteral("UPS: PW 9130"));
    EXPECT_EQ(frame_->mainView()->kind(), MainViewKind::PowerScope);
    EXPECT_EQ(preferences_->Get("UI_DefaultConsoleView"), "0");
    EXPECT_TRUE(frame_->menu(Menu::Shutdown)->isEnabled());
    EXPECT_TRUE(frame_->menu(Menu::Tests)->isEnabled());
    frame_->OnCommand(cmd::kShowControlRoom);
    Settle();
    EXPECT_EQ(frame_->mainView()->kind(), MainViewKind::ControlRoom);
    EXPECT_TRUE(frame_->action(cmd::kShowControlRoom)->isChecked());
    EXPECT_TRUE(frame_->toolBar()->isEnabled());
    // The information bar is drawn over the main view.
    const QImage image = frame_->grab().toImage();
    // The grab is in frame coordinates, so the point inside the bar is mapped to the frame first.
    const QPoint bar = frame_->infoBar()->mapTo(frame_.get(), QPoint(30, 10));
    EXPECT_TRUE(HasWhite(image, QRect(bar, QSize(120, 8))));
}

TEST_F(ConsoleViewsTest, DraggingTheSashStopsAt423) {
    Connect({});
    frame_->show();
    Settle();
    QSplitterHandle* handle = frame_->splitter()->handle(1);
    ASSERT_NE(handle, nullptr);
    const QPoint start = handle->rect().center();
    // It drags once down to a top height of 560 and once up to 5; each time the top pane must stay
    // within kSashTop and kSashBottom.
    for (int target : {560, 5}) {
        const QPoint global = handle->mapToGlobal(start);
        QMouseEvent press(QEvent::MouseButtonPress, start, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &press);
        // The move is relative to the current top height: with a top of 300 and a target of 560,
        // the cursor goes 260 pixels down.
        const QPoint to(start.x(), start.y() + target - frame_->splitter()->sizes().value(0));
        QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        // After a release no button is held, hence NoButton in the buttons field.
        QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(handle, &release);
        const int top = frame_->splitter()->sizes().value(0);
        EXPECT_GE(top, kSashTop) << target;
        EXPECT_LE(top, kSashBottom) << target;
    }
}

TEST_F(ConsoleViewsTest, NotificationsOfACoreThreadReachTheViewsThroughTheQueue) {
    Connect({});
    frame_->show();
    console_test::RecordingView view;
    document_.AddView(&view);
    // The callback runs on another thread, as the core's own thread would call it, so the hints
    // have to reach the views through the queue.
    std::thread core([this] {
        QuorvexCoreMgr::CoreNotifyCallback(&document_, 8, 0);
        QuorvexCoreMgr::CoreNotifyCallback(&document_, 2, 0);
    });
    core.join();
    // Polls for up to about one second, 100 rounds of 10 ms, until a hint arrives.
    for (int i = 0; i < 100 && view.hints.empty(); ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only hint 2 is expected, so notification 8 reaches no view.
    EXPECT_EQ(view.hints, (std::vector<unsigned>{2}));
    document_.RemoveView(&view);
}

TEST_F(ConsoleViewsTest, PostedMessagesWaitWhileAWaitPumpsTheWindows) {
    Connect({});
    frame_->show();
    console_test::RecordingView view;
    document_.AddView(&view);
    QuorvexCoreMgr::CoreNotifyCallback(&document_, 3, 0);
    bool painted = false;
    QTimer::singleShot(10, [&painted] { painted = true; });
    // The wait must run Qt's events, so the 10 ms timer fires, yet must not dispatch posted
    // messages; hint 3 arrives only in the loop that follows.
    EXPECT_TRUE(WaitWithMessagePump(200));
    EXPECT_TRUE(painted) << "the wait did not run the window thread's events";
    EXPECT_TRUE(view.hints.empty()) << "a posted message ran inside the wait";
    for (int i = 0; i < 100 && view.hints.empty(); ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(view.hints, (std::vector<unsigned>{3}));
    document_.RemoveView(&view);
}

TEST_F(ConsoleViewsTest, TheWindowPlacementIsKeptPerUser) {
    // The Rect holds left, top, right and bottom: 120, 80, 920, 680 give a width of 800 and a
    // height of 600.
    SaveWindowPlacement(Rect{120, 80, 920, 680});
    const Rect read = ReadWindowPlacement();
    EXPECT_EQ(read.left, 120);
    EXPECT_EQ(read.top, 80);
    EXPECT_EQ(read.width(), 800);
    EXPECT_EQ(read.height(), 600);
    frame_->show();
    frame_->close();
    // Closing the frame saves its placement, measured by its outer frame geometry.
    EXPECT_EQ(ReadWindowPlacement().width(), frame_->frameGeometry().width());
}

TEST_F(ConsoleViewsTest, ACloseWhileConnectingWaitsForTheRequest) {
    frame_->show();
    // No outcome is queued, so the pending connect will end with the connector's failure.
    document_.Start();
    // The close is refused while the request runs; the window hides only once Settle has finished
    // the request.
    EXPECT_FALSE(frame_->close());
    EXPECT_TRUE(frame_->isVisible());
    Settle();
    EXPECT_FALSE(frame_->isVisible());
    // The start-up connection failed: the operator was offered the controller
    // choice, without the lost controller.
    ASSERT_EQ(controllerDialogs_.size(), 1u);
    EXPECT_EQ(controllerDialogs_[0].window, "OpenControllerDialog");
    EXPECT_TRUE(controllerDialogs_[0].controllerLost);
}

TEST_F(ConsoleViewsTest, TheSplashShowsTheVersionInGrey) {
    SplashWindow splash(QStringLiteral(" 1.0 "), [] { return true; });
    const QImage image = Render(splash);
    const QPoint at = SplashWindow::VersionPosition();
    bool grey = false;
    // Searches a 30 by 16 area at the version's position for an exact 128 grey pixel, stopping at
    // the first.
    for (int y = at.y(); y < at.y() + 16 && !grey; ++y) {
        for (int x = at.x(); x < at.x() + 30 && !grey; ++x) {
            const QColor c = image.pixelColor(x, y);
            grey = c.red() == 128 && c.green() == 128 && c.blue() == 128;
        }
    }
    EXPECT_TRUE(grey);
}

TEST_F(ConsoleViewsTest, ASecondConsoleHandsItsRequestToTheFirst) {
    // The process id in the key keeps test processes running at once apart.
    const std::string key = "test-" + std::to_string(::getpid());
    SingleInstance first(key);
    std::string error;
    ASSERT_TRUE(first.Acquire(&error)) << error;
    std::vector<InstanceRequest> received;
    first.SetHandler([&received](const InstanceRequest& r) { received.push_back(r); });
    SingleInstance second(key);
    // The first instance holds the key, so a second Acquire fails.
    EXPECT_FALSE(second.Acquire(&error));

    bool handed = false;
    InstanceRequest request;
    request.raiseOnly = false;
    request.host = "127.0.0.2";
    request.accessCode = "code";
    std::atomic<bool> done{false};
    // HandOver blocks until it has an answer, so it runs on another thread while this thread pumps
    // the events the first instance needs to answer.
    std::thread other([&] {
        handed = second.HandOver(request);
        done = true;
    });
    // The first console's loop runs while the second waits for its answer.
    for (int i = 0; i < 500 && !done; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    other.join();
    // A last pump delivers anything the first instance queued after the hand-over.
    QApplication::processEvents();
    EXPECT_TRUE(handed);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_FALSE(received[0].raiseOnly);
    EXPECT_EQ(received[0].host, "127.0.0.2");
    EXPECT_EQ(received[0].accessCode, "code");

    // The frame takes it as a controller switch.
    connector_.outcomes.push_back(ScriptedConnector::Connected("127.0.0.2"));
    frame_->OnSwitchRequest(received[0].host, received[0].accessCode);
    Settle();
    EXPECT_TRUE(document_.IsConnected());
    EXPECT_EQ(document_.GetControllerAddressText(), "127.0.0.2");
    EXPECT_EQ(connector_.requests.back().accessCode, "code");
}

TEST_F(ConsoleViewsTest, DashedLinesBuffersAndPicturesOnAPainter) {
    QImage image(40, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // Drawing goes to the buffer, which copies to the image only when it is destroyed at the
        // end of this scope.
        CMemDC buffer(painter, nullptr, Qt::white);
        buffer.painter().setPen(Qt::black);
        PainterLineSink sink(buffer.painter());
        const int pattern[] = {5, 5};
        // Pattern {5, 5}: from x 0, pixels 0 to 4 are drawn, 5 to 9 skipped, 10 to 14 drawn, 15 to
        // 19 skipped, and 20 to 22 drawn, since the end point 23 is not drawn.
        CDashedLine line(&sink, pattern, 2);
        line.MoveTo(0, 4);
        line.LineTo(23, 4);
        // Nothing reaches the target before the buffer goes.
        EXPECT_EQ(image.pixelColor(2, 4), QColor(Qt::white));
    }
    for (int x : {0, 4, 10, 14, 20, 22}) EXPECT_EQ(image.pixelColor(x, 4), QColor(Qt::black)) << x;
    for (int x : {5, 9, 15, 19, 23, 30}) EXPECT_EQ(image.pixelColor(x, 4), QColor(Qt::white)) << x;

    CDib dib;
    EXPECT_FALSE(dib.LoadFromFile(QStringLiteral("/nonexistent.png")));
    // A failed load leaves the picture empty, with a size of 0 by 0.
    EXPECT_EQ(dib.GetBitmapSize(), QSize(0, 0));
    QImage picture(4, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(dib.Attach(picture));
    QImage target(10, 10, QImage::Format_RGB32);
    target.fill(Qt::white);
    QPainter painter(&target);
    // Painted at its own size from the origin, the 4 by 2 picture covers x 0 to 3 and y 0 to 1, so
    // (3, 1) is red and (4, 1) white.
    EXPECT_TRUE(dib.Paint(painter));
    const QRect stretched(0, 5, 8, 4);
    // Stretched to QRect(0, 5, 8, 4), the picture covers x 0 to 7 and y 5 to 8, reaching (7, 8).
    EXPECT_TRUE(dib.Paint(painter, &stretched));
    painter.end();
    EXPECT_EQ(target.pixelColor(3, 1), QColor(Qt::red));
    EXPECT_EQ(target.pixelColor(4, 1), QColor(Qt::white));
    EXPECT_EQ(target.pixelColor(7, 8), QColor(Qt::red));
}

TEST_F(ConsoleViewsTest, ANameWithLettersIsLookedUpInLowerCase) {
    // From the hosts file; nothing leaves this machine.
    std::string host = "LocalHost";
    std::string error;
    // ResolveHost replaces the name in place with the address it found.
    ASSERT_TRUE(ResolveHost(host, &error)) << error;
    EXPECT_EQ(host, "127.0.0.1");
}

TEST_F(ConsoleViewsTest, NoFirstConsoleMeansNoHandOver) {
    SingleInstance lonely("absent-" + std::to_string(::getpid()));
    // With no first instance under this key, HandOver returns false instead of a hand-over.
    EXPECT_FALSE(lonely.HandOver(InstanceRequest{}, 200));
}

}  // namespace
