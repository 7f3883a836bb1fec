#include "console/controls/controls_qt.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/controls/list_rules.h"

namespace console {

namespace {

constexpr int kEditGrowth = 5;

// Escape or Enter ends a cell edit by handing the focus back to the list
// (Escape with no text); true when the key did that.
bool EndsEdit(QKeyEvent* event, bool& escape, QWidget* list) {
    if (event->key() == Qt::Key_Escape) escape = true;
    if (event->key() != Qt::Key_Escape && event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    list->setFocus();
    return true;
}

}  // namespace

QColor ToQColor(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

PercentageWidget::PercentageWidget(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void PercentageWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(Qt::black);
    uint32_t lastColour = 0;
    bool painted = false;
    for (const Percentage::Segment& segment : bar_.Layout(width())) {
        const uint32_t colour = bar_.items()[static_cast<size_t>(segment.index)].color;
        painter.setBrush(ToQColor(colour));
        painter.drawRect(QRect(segment.begin, 0, segment.end - segment.begin - 1, height() - 1));
        lastColour = colour;
        painted = true;
    }
    if (!bar_.Overflows()) return;
    // Black or white against the last segment painted; black on none.
    const QColor arrow = painted ? ToQColor(ContrastColor(lastColour)) : QColor(Qt::black);
    const int top = 0;
    const int bottom = height();
    const int right = width();
    const int f = static_cast<int>(height() * 0.2);
    const int g = bottom - top - 2 * f;
    const int m = g / 2;
    const int t = (top + bottom) % 2 != 0 ? 2 : 1;
    QPolygon polygon;
    polygon << QPoint(right - g - f, top + f) << QPoint(right - f, top + f + m) << QPoint(right - g - f, bottom - f)
            << QPoint(right - g - f, top + f + m + t) << QPoint(right - g - f - 4 * f, top + f + m + t)
            << QPoint(right - g - f - 4 * f, top + f + m - 1) << QPoint(right - g - f, top + f + m - 1);
    painter.setPen(arrow);
    painter.setBrush(arrow);
    painter.drawPolygon(polygon, Qt::WindingFill);
}

void PercentageWidget::mousePressEvent(QMouseEvent* event) { bar_.ButtonDown(event->position().toPoint().x(), width()); }

void PercentageWidget::mouseMoveEvent(QMouseEvent* event) {
    const int index = bar_.MouseMove(event->position().toPoint().x(), width());
    if (index < 0) return;
    setCursor(Qt::SizeHorCursor);
    if (changed) changed(index);
    update();
}

void PercentageWidget::mouseReleaseEvent(QMouseEvent*) {
    if (!bar_.ButtonUp()) return;
    bar_.RecalcFractions();
    unsetCursor();
    update();
}

NumSpinBox::NumSpinBox(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    edit_ = new QLineEdit(this);
    layout->addWidget(edit_);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    arrows->addWidget(up_);
    arrows->addWidget(down_);
    layout->addLayout(arrows);
    connect(up_, &QToolButton::clicked, this, [this] { StepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { StepBy(-1); });
}

void NumSpinBox::SetRangeAndStep(double minimum, double maximum, double step) {
    spin_.SetRangeAndStep(minimum, maximum, step);
    position_ = spin_.PositionFor(GetValue(), position_);
}

void NumSpinBox::SetValue(double value) {
    edit_->setText(ToQt(spin_.ValueText(value)));
    position_ = spin_.PositionFor(value, position_);
}

double NumSpinBox::GetValue() const { return NumSpin::ParseValue(edit_->text().toStdString()); }

void NumSpinBox::StepBy(int delta) { SetValue(spin_.Step(GetValue(), delta)); }

void NumSpinBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up) return StepBy(1);
    if (event->key() == Qt::Key_Down) return StepBy(-1);
    QWidget::keyPressEvent(event);
}

RulerHeader::RulerHeader(int firstColumnWidth, QWidget* parent) : QWidget(parent), firstColumnWidth_(firstColumnWidth) {
    scale = RulerScale{0, 60, 10, 4};
}

void RulerHeader::SetScaleText(const std::string& text) {
    caption_ = QStringLiteral("Scale: %1").arg(ToQt(text));
    update();
}

QRect RulerHeader::RulerRect() const { return QRect(firstColumnWidth_, 0, width() - firstColumnWidth_, height()); }

void RulerHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().button());
    painter.setPen(Qt::black);
    painter.drawText(QRect(4, 0, firstColumnWidth_ - 8, height()), Qt::AlignLeft | Qt::AlignVCenter, caption_);
    const QRect r = RulerRect();
    const RulerLayout ruler = LayoutRuler(r.width(), scale);
    span_ = ruler.span;
    if (ruler.ticks.empty()) return;
    const int h = r.height();
    const int s = static_cast<int>(h * 0.2);
    const int baseline = r.bottom() - s;
    painter.drawLine(r.left() + kRulerInset, baseline, r.right(), baseline);
    QFont font(QtString(ids::kFontFaceA));
    font.setPixelSize(8);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    for (const RulerTick& tick : ruler.ticks) {
        const int x = r.left() + tick.x;
        painter.drawLine(x, baseline, x, baseline - (tick.labelled ? h / 2 : h / 3));
        if (!tick.labelled) continue;
        const QString label = QString::number(tick.label);
        painter.drawText(x - metrics.horizontalAdvance(label) / 2, r.top() + 1 + metrics.ascent(), label);
    }
}

void RulerHeader::mousePressEvent(QMouseEvent* event) { event->accept(); }
void RulerHeader::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void FooterStrip::SetArrowShown(bool shown) {
    shown_ = shown;
    update();
}

void FooterStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    if (!shown_) return;
    const FooterArrow arrow = LayoutFooterArrow(width(), height());
    QPolygon triangle;
    for (const auto& corner : arrow.triangle) triangle << QPoint(corner[0], corner[1]);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::black);
    painter.drawPolygon(triangle);
    for (int y : arrow.shaftY) painter.drawLine(arrow.shaftLeft, y, arrow.shaftRight, y);
}

ListEditCtrl::ListEditCtrl(int item, int subItem, const std::string& text, QWidget* list, CellEditEnded ended)
    : QLineEdit(list), item_(item), subItem_(subItem), list_(list), report_(std::move(ended)) {
    setFont(list->font());
    setText(ToQt(text));
    setCursorPosition(0);
    connect(this, &QLineEdit::textEdited, this, [this] {
        // Grows to fit its text, up to the list's right edge.
        const int wanted = fontMetrics().horizontalAdvance(this->text()) + kEditGrowth + 2 * 4;
        if (width() < wanted) setFixedWidth(std::min(wanted, list_->width() - x()));
    });
}

void ListEditCtrl::keyPressEvent(QKeyEvent* event) {
    if (EndsEdit(event, escape_, list_)) return End();
    QLineEdit::keyPressEvent(event);
}

void ListEditCtrl::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    End();
}

void ListEditCtrl::End() {
    if (ended_) return;
    ended_ = true;
    if (report_) report_(item_, subItem_, escape_ ? std::nullopt : std::optional<std::string>(text().toStdString()));
    deleteLater();
}

ComboInList::ComboInList(int item, int subItem, const std::vector<std::string>& choices, QWidget* list, Ended ended)
    : QComboBox(list), item_(item), subItem_(subItem), list_(list), report_(std::move(ended)) {
    setFont(list->font());
    for (const std::string& choice : choices) addItem(ToQt(choice));
    setCurrentIndex(-1);
}

void ComboInList::keyPressEvent(QKeyEvent* event) {
    if (EndsEdit(event, escape_, list_)) return End();
    QComboBox::keyPressEvent(event);
}

void ComboInList::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // Its own drop-down taking the focus does not end the edit.
    if (event->reason() != Qt::PopupFocusReason) End();
}

void ComboInList::End() {
    if (ended_) return;
    ended_ = true;
    if (currentIndex() >= 0 && report_) {
        report_(item_, subItem_, escape_ ? std::nullopt : std::optional<std::string>(currentText().toStdString()),
                currentIndex());
    }
    deleteLater();
}

ScrollessList::ScrollessList(QWidget* parent) : QWidget(parent) {}

void ScrollessList::SetColumns(const std::vector<int>& widths) {
    widths_ = widths;
    update();
}

bool ScrollessList::ResizeColumn(size_t column, int width) {
    if (column >= widths_.size()) return false;
    const bool overflow = static_cast<int>(rows_.size()) * kRowHeight > height();
    const int reserve = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    if (!AllowColumnWidth(widths_, column, width, this->width(), reserve, overflow)) return false;
    widths_[column] = width;
    update();
    return true;
}

void ScrollessList::AddRow(const std::vector<std::string>& texts) {
    rows_.push_back(texts);
    update();
}

std::string ScrollessList::CellText(size_t row, size_t column) const {
    if (row >= rows_.size() || column >= rows_[row].size() || column >= widths_.size()) return {};
    const QFontMetrics metrics(font());
    return ShortenText(rows_[row][column], widths_[column], column == 0 ? kFirstColumnOffset : kOtherColumnOffset,
                       [&metrics](const std::string& t) { return metrics.horizontalAdvance(ToQt(t)); });
}

void ScrollessList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    for (size_t r = 0; r < rows_.size(); ++r) {
        const QRect row(0, static_cast<int>(r) * kRowHeight, width(), kRowHeight);
        painter.fillRect(row, r % 2 == 1 ? ToQColor(oddRowColor) : palette().base().color());
        int left = 0;
        painter.setPen(palette().text().color());
        for (size_t c = 0; c < widths_.size(); ++c) {
            const int inset = c == 0 ? 2 : 4;
            painter.drawText(QRect(left + inset, row.top(), widths_[c] - 2 * inset, kRowHeight),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ToQt(CellText(r, c)));
            left += widths_[c];
        }
    }
}

}  // namespace console
