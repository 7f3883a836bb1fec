// The shared controls in a test dialog offscreen: the segmented bar's
// colours and overflow arrow and a divider dragged with the mouse, the
// numeric spin stepping its edit box, the ruler's ticks, the footer's
// arrow, and the cell editors reporting their result.

#include <gtest/gtest.h>

#include <QDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableWidget>

#include "console/controls/controls_qt.h"
#include "console/dialogs/confirmations_qt.h"
#include "console_gui_test_helpers.h"

namespace {

using namespace console;

// Renders the shared controls into images offscreen, drives them with synthetic mouse and key
// events, and checks pixel colours and reported results. One offscreen QApplication lives for the
// whole suite. Each test gets a fresh dialog_ as the parent of the widgets it creates with new, so
// those widgets go when the dialog does. Render fills the image with magenta first, so pixels a
// widget leaves unpainted stay distinct. Mouse sends a press or move with the left button held and
// a release with no button, which lets a press, move and release sequence act as a drag.
class ControlsGuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = console_test::StartOffscreenApp("controls_gui_test"); }
    static void TearDownTestSuite() { app_.reset(); }
    static QImage Render(QWidget& widget) {
        QImage image(widget.size(), QImage::Format_RGB32);
        // Magenta marks any pixel the widget does not paint.
        image.fill(Qt::magenta);
        widget.render(&image);
        return image;
    }
    static void Mouse(QWidget& widget, QEvent::Type type, int x, int y) {
        const QPointF at(x, y);
        QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    }
    static void Key(QWidget* widget, int key, const QString& text = QString()) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(widget, &event);
    }
    // Shared by every test. It is created in SetUpTestSuite and destroyed in TearDownTestSuite,
    // after each test's dialog_ is gone.
    static std::unique_ptr<QApplication> app_;
    QDialog dialog_;
};

std::unique_ptr<QApplication> ControlsGuiTest::app_;

TEST_F(ControlsGuiTest, TheBarPaintsItsSegmentsAndFollowsADraggedDivider) {
    auto* bar = new PercentageWidget(&dialog_);
    bar->setGeometry(0, 0, 340, 20);
    // The segments are 10, 10 (hidden) and 14, for 34 units over 340 pixels. The expected pixels
    // fit 10 pixels per unit: red over 0..100, nothing painted over 100..200 and blue from 200.
    bar->bar().AddItem(10, "on", 0xFF0000);
    bar->bar().AddItem(10, "hidden", PercentageData::kHidden);
    bar->bar().AddItem(14, "off", 0x0000FF);
    QImage image = Render(*bar);
    EXPECT_EQ(image.pixelColor(50, 10), QColor(255, 0, 0));
    EXPECT_NE(image.pixelColor(150, 10), QColor(255, 0, 0));
    EXPECT_NE(image.pixelColor(150, 10), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(300, 10), QColor(0, 0, 255));
    int changedIndex = -1;
    bar->changed = [&changedIndex](int index) { changedIndex = index; };
    // The press lands just right of the first divider at x 100.
    Mouse(*bar, QEvent::MouseButtonPress, 101, 10);
    Mouse(*bar, QEvent::MouseMove, 130, 10);
    Mouse(*bar, QEvent::MouseButtonRelease, 130, 10);
    EXPECT_EQ(changedIndex, 0);
    // The drag ends at x 130, which is 13 units at 10 pixels each, so item 0 becomes 13 and
    // reports index 0.
    EXPECT_EQ(bar->bar().GetItemValue(0), 13u);
    image = Render(*bar);
    EXPECT_EQ(image.pixelColor(120, 10), QColor(255, 0, 0));
    // Past the total: the overflow arrow in white on the blue segment.
    bar->bar().SetItemValue(2, 30);
    image = Render(*bar);
    EXPECT_EQ(image.pixelColor(333, 10), QColor(255, 255, 255));
}

TEST_F(ControlsGuiTest, TheSpinStepsItsEditBoxWithinTheRange) {
    auto* spin = new NumSpinBox(&dialog_);
    spin->spin().SetDecimals(0);
    // With no decimals and no trimming, 58 is expected to read exactly "58".
    spin->spin().SetTrimTrailingZeros(false);
    spin->SetRangeAndStep(0, 59, 1);
    spin->SetValue(58);
    EXPECT_EQ(spin->edit()->text(), QStringLiteral("58"));
    EXPECT_EQ(spin->position(), 58);
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(spin, &up);
    // Two Up presses from 58 reach 59 and stop at the top of the range.
    QApplication::sendEvent(spin, &up);
    EXPECT_EQ(spin->edit()->text(), QStringLiteral("59"));
    spin->edit()->setText(QStringLiteral("0"));
    // The step starts from the edit box's text, 0, and is expected to stay at 0 at the bottom of
    // the range.
    spin->StepBy(-1);
    EXPECT_EQ(spin->GetValue(), 0.0);
}

TEST_F(ControlsGuiTest, TheRulerDrawsItsTicksAndTheFooterItsArrow) {
    auto* header = new RulerHeader(100, &dialog_);
    header->resize(305, 24);
    header->SetScaleText("minutes");
    const QImage image = Render(*header);
    EXPECT_GT(header->GetRulerSpan(), 0.0);
    // The ruler spans the header width minus 100 pixels (305 - 100 = 205) and starts at x 100.
    // That is why the checks add 100 to each tick's x.
    const RulerLayout ruler = LayoutRuler(205, header->scale);
    // 24 * 0.2 is 4.8, truncated to 4, which puts the baseline at 19. Ticks are checked two pixels
    // above it.
    const int baseline = 23 - static_cast<int>(24 * 0.2);
    for (const RulerTick& tick : ruler.ticks) {
        EXPECT_LT(image.pixelColor(100 + tick.x, baseline - 2).lightness(), 100) << tick.x;
    }
    // A zero step draws no ruler and does not hang.
    header->scale.step = 0;
    Render(*header);
    EXPECT_EQ(header->GetRulerSpan(), 0.0);

    auto* footer = new FooterStrip(&dialog_);
    footer->resize(400, 17);
    const FooterArrow arrow = LayoutFooterArrow(400, 17);
    // The arrow is hidden by default, so the spot where its triangle goes is not black.
    EXPECT_NE(Render(*footer).pixelColor(arrow.triangle[0][0] + 2, arrow.shaftY[1]), QColor(Qt::black));
    footer->SetArrowShown(true);
    EXPECT_TRUE(footer->IsArrowShown());
    EXPECT_EQ(Render(*footer).pixelColor(arrow.triangle[0][0] + 2, arrow.shaftY[1]), QColor(Qt::black));
    EXPECT_EQ(Render(*footer).pixelColor(arrow.shaftLeft + 2, arrow.shaftY[1]), QColor(Qt::black));
}

TEST_F(ControlsGuiTest, CellEditorsReportTheirTextOrNothingOnEscape) {
    auto* list = new QTableWidget(3, 3, &dialog_);
    list->resize(300, 120);
    // The dialog is shown so that setFocus and key events reach the editors.
    dialog_.show();
    struct Result {
        int item, sub;
        std::optional<std::string> text;
    };
    std::vector<Result> results;
    auto record = [&results](int item, int sub, std::optional<std::string> text) {
        results.push_back({item, sub, std::move(text)});
    };
    auto* edit = new ListEditCtrl(1, 2, "5", list, record);
    edit->setFocus();
    Key(edit, Qt::Key_0, QStringLiteral("0"));
    Key(edit, Qt::Key_Return);
    auto* escaped = new ListEditCtrl(2, 1, "7", list, record);
    Key(escaped, Qt::Key_Escape);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].item, 1);
    EXPECT_EQ(results[0].sub, 2);
    // The typed "0" is expected to end up in front of the starting "5".
    EXPECT_EQ(results[0].text, std::optional<std::string>("05"));
    // Escape reports the cell with no text, which the editor sends as nullopt.
    EXPECT_EQ(results[1].text, std::nullopt);

    int choice = -1;
    std::optional<std::string> chosen;
    auto* combo = new ComboInList(0, 1, {"Off", "On"}, list,
                                  [&](int, int, std::optional<std::string> text, int index) {
                                      chosen = text;
                                      choice = index;
                                  });
    // Return reports both the chosen text and its index.
    combo->setCurrentIndex(1);
    Key(combo, Qt::Key_Return);
    EXPECT_EQ(choice, 1);
    EXPECT_EQ(chosen, std::optional<std::string>("On"));
    // No selection: closes without a word.
    bool reported = false;
    auto* empty = new ComboInList(0, 2, {"A"}, list, [&](int, int, std::optional<std::string>, int) { reported = true; });
    Key(empty, Qt::Key_Return);
    EXPECT_FALSE(reported);
}

}  // namespace

namespace {

TEST_F(ControlsGuiTest, TheListPaintsAlternateRowsAndCutsLongTexts) {
    auto* list = new ScrollessList(&dialog_);
    list->resize(400, 100);
    list->SetColumns({100, 80, 200});
    list->AddRow({"Warning", "now", "short"});
    list->AddRow({"Critical", "now", std::string(200, 'x')});
    const QImage image = Render(*list);
    // The second row's background is expected to be F0F0F0 and the first row's is not, showing the
    // alternating shading.
    EXPECT_EQ(image.pixelColor(390, ScrollessList::kRowHeight + 2), QColor(0xF0, 0xF0, 0xF0));
    EXPECT_NE(image.pixelColor(390, 2), QColor(0xF0, 0xF0, 0xF0));
    EXPECT_EQ(list->CellText(0, 2), "short");
    const std::string cut = list->CellText(1, 2);
    EXPECT_LT(cut.size(), 200u);
    // The 200-character text is expected to be cut short and end in "...".
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // Width 29 is refused for column 0 and 120 accepted. Width 300 is refused for column 2.
    EXPECT_FALSE(list->ResizeColumn(0, 29));
    EXPECT_TRUE(list->ResizeColumn(0, 120));
    EXPECT_FALSE(list->ResizeColumn(2, 300));
}

TEST_F(ControlsGuiTest, TheListScrollsSelectsSortsAndDrawsIcons) {
    auto* list = new ScrollessList(&dialog_);
    list->SetColumns({150, 130});
    list->SetHeaders({"Name", "Address"});
    // The height holds the header plus exactly four rows, so two rows fit without scrolling and
    // ten do not.
    list->resize(300, ScrollessList::kRowHeight * 4 + list->headerHeight());
    QPixmap red(ScrollessList::kIconSize, ScrollessList::kIconSize);
    red.fill(Qt::red);
    QPixmap blue(red.size());
    blue.fill(Qt::blue);
    list->SetIcons({red, blue});
    list->AddRow({"alpha", "1"}, 0);
    // The data 1u << 16 gives row 1 the blue icon while its low 16 bits stay 0, the bits the Sort
    // below compares.
    list->AddRow({"beta", "2"}, 1u << 16);
    EXPECT_FALSE(list->scrollBar()->isVisibleTo(list));
    for (int i = 0; i < 8; ++i) list->AddRow({"more", std::to_string(3 + i)}, static_cast<uint32_t>(3 + i));
    // Rows past the page: the scroll bar shows, the columns stay.
    EXPECT_TRUE(list->scrollBar()->isVisibleTo(list));
    const int top = list->headerHeight();
    QImage image = Render(*list);
    EXPECT_EQ(image.pixelColor(8, top + 9), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(8, top + ScrollessList::kRowHeight + 9), QColor(Qt::blue));
    // A click selects the row under it; the header reports its column.
    int header = -1;
    list->headerClicked = [&](int column) { header = column; };
    // The press at y 5 falls in the header. At x 200 it is past the first column's 150 pixels, so
    // it reports column 1.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 5), QPointF(200, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(list, &press);
    EXPECT_EQ(header, 1);
    const QPointF second(60, top + ScrollessList::kRowHeight + 5);
    QMouseEvent click(QEvent::MouseButtonPress, second, list->mapToGlobal(second), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(list, &click);
    EXPECT_EQ(list->rows().FirstSelected(), 1);
    image = Render(*list);
    EXPECT_EQ(image.pixelColor(100, top + ScrollessList::kRowHeight + 2), list->palette().highlight().color());
    // Keys move the selection down and the page follows it.
    Key(list, Qt::Key_End);
    EXPECT_EQ(list->rows().FirstSelected(), 9);
    // With ten rows and four visible, End selects row 9 and scrolls the top row to 10 - 4 = 6.
    EXPECT_EQ(list->rows().top(), 6);
    EXPECT_EQ(list->scrollBar()->value(), 6);
    // This sorts by the low 16 bits, highest first. The selected last row, whose data is 10, moves
    // to the top and takes its selection with it.
    list->Sort([](uint32_t a, uint32_t b) { return (a & 0xFFFF) > (b & 0xFFFF); });
    EXPECT_EQ(list->rows().Text(0, 1), "10");
    EXPECT_EQ(list->rows().FirstSelected(), 0);
}

TEST_F(ControlsGuiTest, TheConfirmationsListTheUpsAndMaskThePassword) {
    core::NIDIAutoDetectedUPSType record;
    record.ConnectionType = 2;
    record.Address.assign("COM3");
    VerifyDetectedUpsDialog detected(record);
    // The detected UPS is expected to be shown as eight list lines, with its address on the
    // fourth.
    EXPECT_EQ(detected.list()->count(), 8);
    EXPECT_EQ(detected.list()->item(3)->text(), QStringLiteral("Address: COM3"));
    EXPECT_EQ(detected.helpId(), 2038u);

    VerifyPasswordDialog verify;
    verify.edit()->setText(QStringLiteral("s3cret"));
    EXPECT_EQ(verify.edit()->echoMode(), QLineEdit::Password);
    // The edit masks what it displays, but password() still returns the plain text.
    EXPECT_NE(verify.edit()->displayText(), QStringLiteral("s3cret"));
    EXPECT_EQ(verify.password(), "s3cret");
    verify.reject();
    EXPECT_EQ(verify.result(), QDialog::Rejected);
}

}  // namespace
