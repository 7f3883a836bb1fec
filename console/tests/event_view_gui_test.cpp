// The event view offscreen: its rows drawn with their severity icons, the
// log button following the connection and opening the logs, the sound
// stopped when the view goes; and the view in the main frame.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>

#include "console/app/commands.h"
#include "console/views/event_view_view.h"
#include "console_gui_test_helpers.h"

namespace {

using namespace console;

class GuiSource : public EventSource {
public:
    std::vector<uint8_t> ExtendedSeverities() override { return std::vector<uint8_t>(20, 0); }
    std::vector<uint8_t> StatusSeverities() override { return status; }
    int MinutesToShutdown() override { return 1000; }
    std::string AlertText(unsigned short n) override { return "Alarm number " + std::to_string(n); }
    std::vector<uint8_t> status = std::vector<uint8_t>(80, 0);
};

class EventViewGuiTest : public ::testing::Test, public console_test::FrameFixture {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("event_view_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }

    std::unique_ptr<EventView> MakeView() {
        auto view = std::make_unique<EventView>(document, *preferences, &sound_,
                                                [this](unsigned c) { commands_.push_back(c); }, nullptr);
        view->SetSource(&source_);
        view->resize(800, 150);
        return view;
    }
    static QImage Render(QWidget& widget) {
        QImage image(widget.size(), QImage::Format_RGB32);
        widget.render(&image);
        return image;
    }
    static bool Near(const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
               std::abs(a.blue() - b.blue()) < 40;
    }
    static bool HasDark(const QImage& image, const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixelColor(x, y).lightness() < 100) return true;
        return false;
    }

    static std::unique_ptr<QApplication> app_;
    GuiSource source_;
    console_test::RecordingSound sound_;
    std::vector<unsigned> commands_;
};

std::unique_ptr<QApplication> EventViewGuiTest::app_;

TEST_F(EventViewGuiTest, RowsAreDrawnWithTheirSeverityIcons) {
    auto view = MakeView();
    // Not connected: the idle row, no log button.
    QImage image = Render(*view);
    EXPECT_TRUE(Near(image.pixelColor(EventView::IconCentre(0)), EventView::ImageColour(kImageInfo)));
    EXPECT_FALSE(view->logButton()->isEnabled());
    // Nothing below the one row.
    EXPECT_EQ(image.pixelColor(EventView::IconCentre(1)), QColor(Qt::white));

    Connect(ConnectionInfo{});
    source_.status[0] = 1;  // a warning
    source_.status[4] = 1;  // always critical
    document.UpdateAllViews(hint::kUpsStatus);
    view->OnUpdate(hint::kUpsStatus);
    // The texts come from the service through the worker.
    Settle();
    EXPECT_EQ(view->presenter().rows().at(0).text, "Alarm number 20");
    image = Render(*view);
    EXPECT_FALSE(view->logButton()->isEnabled()) << "no log sheet yet";
    ASSERT_EQ(view->presenter().rows().size(), 2u);
    EXPECT_TRUE(Near(image.pixelColor(EventView::IconCentre(0)), EventView::ImageColour(kImageWarning)));
    EXPECT_TRUE(Near(image.pixelColor(EventView::IconCentre(1)), EventView::ImageColour(kImageCritical)));
    // The texts are in the third column of each row.
    const int textLeft = EventView::kColumnWidths[0] + EventView::kColumnWidths[1];
    EXPECT_TRUE(HasDark(image, QRect(textLeft, EventView::IconCentre(0).y() - 5, 120, 10)));
    EXPECT_TRUE(HasDark(image, QRect(textLeft, EventView::IconCentre(1).y() - 5, 120, 10)));
    // Alternate rows: the second row's background is grey.
    EXPECT_EQ(image.pixelColor(EventView::kListWidth - 5, EventView::IconCentre(0).y()), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(EventView::kListWidth - 5, EventView::IconCentre(1).y()), QColor(0xF0, 0xF0, 0xF0));
    // The list ends at 650 pixels; the button stands beside it.
    EXPECT_EQ(view->logButton()->x(), EventView::kButtonX);
    EXPECT_NE(image.pixelColor(EventView::kListWidth + 2, 60), QColor(Qt::white));
}

TEST_F(EventViewGuiTest, TheLogButtonOpensTheLogsAfterTheClick) {
    Connect(ConnectionInfo{});
    auto view = MakeView();
    EXPECT_FALSE(view->logButton()->isEnabled()) << "the log sheet does not exist yet";
    view->logSheetExists = [] { return true; };
    view->OnUpdate(hint::kUpsStatus);
    ASSERT_TRUE(view->logButton()->isEnabled());
    view->logButton()->click();
    EXPECT_TRUE(commands_.empty());
    Settle();
    EXPECT_EQ(commands_, std::vector<unsigned>{cmd::kLogs});
}

// More alarms than the list's height shows: the list scrolls, and the last
// rows can be brought into view.
TEST_F(EventViewGuiTest, AListLongerThanTheViewScrolls) {
    Connect(ConnectionInfo{});
    auto view = MakeView();
    for (int entry : {0, 1, 5, 6, 7, 8, 9}) source_.status[static_cast<size_t>(entry)] = 1;
    view->OnUpdate(hint::kUpsStatus);
    Settle();
    const auto& rows = view->presenter().rows();
    ASSERT_EQ(rows.size(), 7u);
    const int visible = view->RowsArea().height() / EventView::kRowHeight;
    ASSERT_LT(visible, 7);
    EXPECT_FALSE(view->scrollBar()->isHidden());
    EXPECT_EQ(view->scrollBar()->maximum(), 7 - visible);
    view->scrollBar()->setValue(view->scrollBar()->maximum());
    EXPECT_EQ(view->presenter().firstVisible(), 7 - visible);
    // The last alarm's text is in the last row shown.
    EXPECT_EQ(rows.back().text, "Alarm number 36");
    const QImage image = Render(*view);
    const int textLeft = EventView::kColumnWidths[0] + EventView::kColumnWidths[1];
    EXPECT_TRUE(HasDark(image, QRect(textLeft, EventView::IconCentre(visible - 1).y() - 5, 120, 10)));
    // A new listing with fewer rows pulls the list back.
    for (int entry : {5, 6, 7, 8, 9}) source_.status[static_cast<size_t>(entry)] = 0;
    view->OnUpdate(hint::kUpsStatus);
    EXPECT_EQ(view->presenter().firstVisible(), 0);
    EXPECT_TRUE(view->scrollBar()->isHidden());
}

TEST_F(EventViewGuiTest, TheSoundStopsWhenTheViewGoes) {
    preferences->Set("UI_IsAudioNotificationEnabled", "1");
    preferences->Set("UI_AudioSoundFile", "/sounds/alarm.wav");
    Connect(ConnectionInfo{});
    auto view = MakeView();
    source_.status[0] = 2;
    view->OnUpdate(hint::kUpsStatus);
    EXPECT_EQ(sound_.calls, std::vector<std::string>{"play /sounds/alarm.wav"});
    view.reset();
    EXPECT_EQ(sound_.calls.back(), "stop");
}

TEST_F(EventViewGuiTest, TheFrameShowsTheEventViewBelowTheMainView) {
    Settle();
    ASSERT_EQ(frame->splitter()->count(), 2);
    EXPECT_NE(dynamic_cast<EventView*>(frame->splitter()->widget(1)), nullptr);
}

}  // namespace
