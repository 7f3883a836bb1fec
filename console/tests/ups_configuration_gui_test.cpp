// The UPS configuration window offscreen over an in-memory timing source:
// the grid's bars against the ruler, a divider and a row dragged with the
// mouse, the panes' edits, save. Pictures of the panes and of each ruler
// scale are kept beside the build for a look.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>

#include "console/dialogs/ups_configuration_qt.h"
#include "console_gui_test_helpers.h"
#include "fake_timings.h"

namespace {

using namespace console;
using console_test::FakeTimings;

class UpsConfigurationGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("ups_configuration_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }

    // Unassigned, segments 1 and 2; the controller on 1, a member on 2.
    void Open() {
        dialog_ = std::make_unique<UPSConfigurationDialog>(fake_, [](int& m, int& s) { m = 12, s = 30; }, host_);
        dialog_->showMessage = [this](const std::string& text) { messages_.push_back(text); };
        dialog_->enableMenu3 = [this](bool on) { menu3_.push_back(on); };
        dialog_->resize(980, 440);
        dialog_->Start();
        dialog_->show();
        ASSERT_TRUE(console_test::RunUntil([this] { return dialog_->presenter().opened(); }));
    }
    void Mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
    void Drag(QWidget* widget, QPoint from, QPoint to) {
        Mouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step) {
            Mouse(widget, QEvent::MouseMove, from + (to - from) * step / 4, Qt::LeftButton);
        }
        Mouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton);
        QApplication::processEvents();
    }
    int RowOf(const std::string& text) {
        TimingsGrid& grid = dialog_->presenter().grid();
        for (size_t i = 0; i < grid.rowCount(); ++i) {
            if (grid.NodeAt(static_cast<int>(i))->info().text == text) return static_cast<int>(i);
        }
        return -1;
    }
    // The x of a divider of a row's bar: the end of its item.
    int DividerX(int row, int item) {
        TimingsGridView* grid = dialog_->grid();
        const QRect bar = grid->BarRect(row);
        const auto segments = dialog_->presenter().grid().NodeAt(row)->info().bar.Layout(bar.width());
        return bar.left() + segments[static_cast<size_t>(item)].end;
    }
    static void Keep(const QImage& image, const std::string& name) {
        const QString folder = QString::fromStdString(std::string(QV_BUILD_DIR) + "/console_shots/dialogs");
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + "/" + QString::fromStdString(name))) << name;
    }

    static std::unique_ptr<QApplication> app_;
    FakeTimings fake_{{0, 30, 40}, {1, 2}};
    DialogHost host_;
    std::unique_ptr<UPSConfigurationDialog> dialog_;
    std::vector<std::string> messages_;
    std::vector<bool> menu3_;
};

std::unique_ptr<QApplication> UpsConfigurationGuiTest::app_;

TEST_F(UpsConfigurationGuiTest, BarsFollowTheRulerOfEachScale) {
    Open();
    auto* scale = dialog_->findChild<QComboBox*>(QStringLiteral("2778"));
    ASSERT_NE(scale, nullptr);
    const int controller = RowOf("controller:127.0.0.1");
    ASSERT_GE(controller, 0);
    for (int index = 0; index < scale->count(); ++index) {
        scale->setCurrentIndex(index);
        QApplication::processEvents();
        const QImage image = dialog_->grab().toImage();
        Keep(image, "ups_configuration_scale_" + std::to_string(index) + ".png");
        // The controller's countdown (10 minutes) is green from the bar's
        // start to its share of the ruler's minutes; none on a scale
        // whose first tick is an hour wide is less than a pixel.
        TimingsGridView* grid = dialog_->grid();
        const QRect bar = grid->BarRect(controller);
        const int minutes = dialog_->presenter().grid().GetTimeScale();
        ASSERT_GT(minutes, 0) << index;
        const int end = bar.width() * 10 / minutes;
        const QImage drawn = grid->grab().toImage();
        if (end >= 3) {
            EXPECT_EQ(drawn.pixelColor(bar.left() + end / 2, bar.center().y()), QColor(0, 220, 0)) << index;
        }
        // The ruler's width is the bar's.
        EXPECT_EQ(dialog_->header()->RulerRect().width() - kRulerInset, bar.width()) << index;
    }
}

TEST_F(UpsConfigurationGuiTest, DraggingAMembersCountdownStopsAtTheControllers) {
    Open();
    auto& grid = dialog_->presenter().grid();
    const int member = RowOf("member1:127.0.0.2");
    const int y = dialog_->grid()->BarRect(member).center().y();
    // 11 minutes on a 30-minute ruler (above the controller's 10, as the
    // service had it); dragged far right it stops at the controller's.
    dialog_->findChild<QComboBox*>(QStringLiteral("2778"))->setCurrentIndex(0);
    QApplication::processEvents();
    grid.Select(member);
    Drag(dialog_->grid(), QPoint(DividerX(member, 0), y), QPoint(DividerX(member, 0) + 300, y));
    EXPECT_EQ(grid.NodeAt(member)->info().bar.GetItemValue(0), 10u);
    EXPECT_EQ(fake_.members[1].countdownTime, 10);
    EXPECT_EQ(dialog_->presenter().servicePane().countdown().minutes, 10);
    // The controller's own divider goes further, and then the member's.
    const int controller = RowOf("controller:127.0.0.1");
    grid.Select(controller);
    Drag(dialog_->grid(), QPoint(DividerX(controller, 0), y - (member - controller) * dialog_->grid()->rowHeight()),
         QPoint(DividerX(controller, 0) + 120, y - (member - controller) * dialog_->grid()->rowHeight()));
    const uint32_t raised = grid.NodeAt(controller)->info().bar.GetItemValue(0);
    EXPECT_GT(raised, 11u);
    EXPECT_EQ(fake_.members[0].countdownTime, raised);
    grid.Select(member);
    Drag(dialog_->grid(), QPoint(DividerX(member, 0), y), QPoint(DividerX(member, 0) + 300, y));
    EXPECT_EQ(grid.NodeAt(member)->info().bar.GetItemValue(0), raised);
    // The segment under them follows: countdown and shutdown of the member.
    EXPECT_EQ(grid.RootAt(2)->info().bar.GetItemValue(0), raised + 3);
}

TEST_F(UpsConfigurationGuiTest, ARowDroppedOnASegmentMovesTheComputerThenTheWindowSaves) {
    Open();
    const int member = RowOf("member1:127.0.0.2");
    const int target = RowOf("Load Segment 1");
    TimingsGridView* grid = dialog_->grid();
    Drag(grid, QPoint(120, grid->RowRect(member).center().y()), QPoint(120, grid->RowRect(target).center().y()));
    EXPECT_EQ(fake_.members[1].loadSegment, 1);
    EXPECT_EQ(dialog_->presenter().grid().RootAt(1)->childCount(), 2u);
    // The service pane shows the moved computer.
    auto* panes = dialog_->findChild<QStackedWidget*>(QStringLiteral("2735"));
    ASSERT_NE(panes, nullptr);
    EXPECT_EQ(panes->currentWidget(), dialog_->servicePane());
    Keep(dialog_->servicePane()->grab().toImage(), "ups_configuration_service_pane.png");
    // A segment's pane: typed minutes past the range show 59.
    dialog_->presenter().grid().Select(RowOf("Load Segment 2"));
    QApplication::processEvents();
    EXPECT_EQ(panes->currentWidget(), dialog_->loadPane());
    auto* minutes = dialog_->findChild<QLineEdit*>(QStringLiteral("2726_edit"));
    ASSERT_NE(minutes, nullptr);
    minutes->setText(QStringLiteral("75"));
    QApplication::processEvents();
    EXPECT_EQ(minutes->text(), QStringLiteral("59"));
    EXPECT_EQ(fake_.segments[2].powerOffDelay, 59);
    Keep(dialog_->loadPane()->grab().toImage(), "ups_configuration_load_segment_pane.png");
    dialog_->findChild<QPushButton*>(QStringLiteral("2706"))->click();
    EXPECT_TRUE(console_test::RunUntil([this] { return !dialog_->isVisible(); }));
    EXPECT_EQ(fake_.savedMembers[1].loadSegment, 1);
    EXPECT_EQ(fake_.savedSegments[2].powerOffDelay, 59);
    EXPECT_EQ(menu3_, (std::vector<bool>{true}));
    EXPECT_TRUE(messages_.empty());
}

}  // namespace
