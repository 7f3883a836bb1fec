/*
 * Qt widgets for the console. They paint and handle input themselves, while the layout and state
 * logic lives in plain helpers: bar_ for the percentage bar, spin_ for the number box, LayoutRuler
 * and LayoutFooterArrow for the header and footer shapes, and rows_ for the list. Events are
 * turned into calls on these helpers, followed by a repaint and the matching callback (changed,
 * headerClicked, selectionChanged, activated). The two in-place editors are children of a list.
 * Each reports its result once through its callback and then deletes itself. ScrollessList draws
 * its header, rows and icons by hand, and shows its scroll bar only when the rows do not fit.
 */
#include "console/controls/controls_qt.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScrollBar>
#include <QWheelEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/controls/list_rules.h"

namespace console {

namespace {

// Extra pixels beyond the text's width that an editor grows by while typing.
constexpr int kEditGrowth = 5;

// Escape or Enter ends a cell edit by handing the focus back to the list
// (Escape with no text); true when the key did that.
bool EndsEdit(QKeyEvent* event, bool& escape, QWidget* list) {
    // The escape flag is set before the key test, so a later focus loss still reports a cancel.
    if (event->key() == Qt::Key_Escape) escape = true;
    if (event->key() != Qt::Key_Escape && event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
    // Moving the focus can also end the edit through focusOutEvent. The editors' ended_ flag makes
    // whichever call comes second do nothing.
    list->setFocus();
    return true;
}

}  // namespace

// Reads the value as 0x00RRGGBB: red from bits 16 to 23, blue from the low byte.
QColor ToQColor(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Mouse tracking sends moves without a pressed button, so MouseMove also sees hovering.
PercentageWidget::PercentageWidget(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void PercentageWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(Qt::black);
    uint32_t lastColour = 0;
    bool painted = false;
    // Each segment is outlined in black and drawn one pixel short in both directions, so
    // neighbouring outlines do not overlap.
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
    // The arrow sits inside a margin f of 20% of the height. g is the height of the head and m is
    // half of it. For example, a height of 20 gives f 4, g 12, m 6 and t 1. The head spans x
    // right-16 to the tip at right-4 and y 4 to 16. The shaft runs from right-32 to right-16 at y
    // 9 to 11. An odd height sets t to 2 and thickens the shaft.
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
    // A negative index leaves the cursor and picture alone. Otherwise the index goes to changed
    // and the bar repaints.
    const int index = bar_.MouseMove(event->position().toPoint().x(), width());
    if (index < 0) return;
    setCursor(Qt::SizeHorCursor);
    if (changed) changed(index);
    update();
}

void PercentageWidget::mouseReleaseEvent(QMouseEvent*) {
    // Fractions are recomputed only when ButtonUp reports a finished drag.
    if (!bar_.ButtonUp()) return;
    bar_.RecalcFractions();
    unsetCursor();
    update();
}

// A line edit beside a column of up and down buttons, with no margins or spacing. Each click steps
// by one.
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
    // The position is recomputed from the current text, with the old position given to
    // PositionFor.
    position_ = spin_.PositionFor(GetValue(), position_);
}

// The edit's text is the only stored value. GetValue parses it back, so the displayed text is what
// StepBy starts from.
void NumSpinBox::SetValue(double value) {
    edit_->setText(ToQt(spin_.ValueText(value)));
    position_ = spin_.PositionFor(value, position_);
}

double NumSpinBox::GetValue() const { return NumSpin::ParseValue(edit_->text().toStdString()); }

void NumSpinBox::StepBy(int delta) { SetValue(spin_.Step(GetValue(), delta)); }

void NumSpinBox::keyPressEvent(QKeyEvent* event) {
    // Up and Down step like the buttons. Every other key goes to QWidget.
    if (event->key() == Qt::Key_Up) return StepBy(1);
    if (event->key() == Qt::Key_Down) return StepBy(-1);
    QWidget::keyPressEvent(event);
}

RulerHeader::RulerHeader(int firstColumnWidth, QWidget* parent) : QWidget(parent), firstColumnWidth_(firstColumnWidth) {
    // A fixed starting scale, used until a caller assigns scale.
    scale = RulerScale{0, 60, 10, 4};
}

void RulerHeader::SetScaleText(const std::string& text) {
    caption_ = QStringLiteral("Scale: %1").arg(ToQt(text));
    update();
}

// The ruler covers everything to the right of the first column.
QRect RulerHeader::RulerRect() const { return QRect(firstColumnWidth_, 0, width() - firstColumnWidth_, height()); }

void RulerHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().button());
    painter.setPen(Qt::black);
    painter.drawText(QRect(4, 0, firstColumnWidth_ - 8, height()), Qt::AlignLeft | Qt::AlignVCenter, caption_);
    const QRect r = RulerRect();
    const RulerLayout ruler = LayoutRuler(r.width(), scale);
    // span_ is refreshed on every paint. With no ticks, even the baseline is skipped.
    span_ = ruler.span;
    if (ruler.ticks.empty()) return;
    const int h = r.height();
    // The baseline sits 20% of the height above the bottom. Labelled ticks rise half the height
    // and the others a third. For example, a height of 30 gives a baseline 6 pixels up and ticks
    // of 15 or 10 pixels.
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
        // Each label is centred on its tick, with its top one pixel below the ruler's top.
        painter.drawText(x - metrics.horizontalAdvance(label) / 2, r.top() + 1 + metrics.ascent(), label);
    }
}

// Clicks are accepted here so they do not pass to the parent.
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
    // Each shaft line is one horizontal line at a height from shaftY.
    for (const auto& corner : arrow.triangle) triangle << QPoint(corner[0], corner[1]);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::black);
    painter.drawPolygon(triangle);
    for (int y : arrow.shaftY) painter.drawLine(arrow.shaftLeft, y, arrow.shaftRight, y);
}

// The editor uses the list's font and shows the text from its start.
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
    // The base handler runs first, then the edit ends. This covers clicks elsewhere as well as the
    // focus handed back by EndsEdit.
    QLineEdit::focusOutEvent(event);
    End();
}

void ListEditCtrl::End() {
    if (ended_) return;
    ended_ = true;
    // Escape reports no text; otherwise the current text is reported. deleteLater is used because
    // End runs inside the editor's own event handlers.
    if (report_) report_(item_, subItem_, escape_ ? std::nullopt : std::optional<std::string>(text().toStdString()));
    deleteLater();
}

ComboInList::ComboInList(int item, int subItem, const std::vector<std::string>& choices, QWidget* list, Ended ended)
    : QComboBox(list), item_(item), subItem_(subItem), list_(list), report_(std::move(ended)) {
    setFont(list->font());
    for (const std::string& choice : choices) addItem(ToQt(choice));
    // No item is chosen at first, so End reports only after a choice.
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
    // When nothing is chosen, nothing is reported, whether or not Escape was pressed. The chosen
    // index goes with its text.
    if (currentIndex() >= 0 && report_) {
        report_(item_, subItem_, escape_ ? std::nullopt : std::optional<std::string>(currentText().toStdString()),
                currentIndex());
    }
    deleteLater();
}

// The bar stays hidden until the rows overflow. Moving it sets the top row directly.
ScrollessList::ScrollessList(QWidget* parent) : QWidget(parent), scrollBar_(new QScrollBar(Qt::Vertical, this)) {
    setFocusPolicy(Qt::StrongFocus);
    scrollBar_->hide();
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        rows_.SetTop(value, visibleRows());
        update();
    });
}

void ScrollessList::SetColumns(const std::vector<int>& widths) {
    widths_ = widths;
    update();
}

void ScrollessList::SetHeaders(const std::vector<std::string>& titles) {
    headers_ = titles;
    // This goes through UpdateScrollBar, which places the bar below the header and recomputes the
    // visible rows.
    UpdateScrollBar();
}

void ScrollessList::SetIcons(const std::vector<QPixmap>& icons) {
    icons_ = icons;
    update();
}

bool ScrollessList::ResizeColumn(size_t column, int width) {
    if (column >= widths_.size()) return false;
    // Room for the scroll bar plus 4 pixels is passed to AllowColumnWidth. A refused width leaves
    // the columns unchanged.
    const bool overflow = static_cast<int>(rows_.size()) > visibleRows();
    const int reserve = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    if (!AllowColumnWidth(widths_, column, width, this->width(), reserve, overflow)) return false;
    widths_[column] = width;
    update();
    return true;
}

void ScrollessList::AddRow(const std::vector<std::string>& texts, uint32_t data) {
    rows_.Add(texts, data);
    UpdateScrollBar();
}

void ScrollessList::Clear() {
    rows_.Clear();
    UpdateScrollBar();
}

void ScrollessList::SelectRow(size_t row) {
    rows_.Select(row);
    // The row is scrolled into view first, then the bar takes the new top.
    rows_.EnsureVisible(row, visibleRows());
    UpdateScrollBar();
}

void ScrollessList::Sort(const std::function<bool(uint32_t, uint32_t)>& comesFirst) {
    rows_.Sort(comesFirst);
    update();
}

// Only whole rows below the header are counted, never below 0. For example, with a 20-pixel header
// and 16-pixel rows, a 200-pixel-high list shows 11 rows.
int ScrollessList::visibleRows() const { return std::max(0, (height() - headerHeight()) / kRowHeight); }

int ScrollessList::ContentWidth() const { return scrollBar_->isVisible() ? width() - scrollBar_->width() : width(); }

void ScrollessList::UpdateScrollBar() {
    const int page = visibleRows();
    const bool overflow = static_cast<int>(rows_.size()) > page;
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    scrollBar_->setGeometry(width() - extent, headerHeight(), extent, height() - headerHeight());
    // The top is clamped for the new page before the range is set. setValue can then move the bar
    // without leaving its range, and its valueChanged handler passes the same top back.
    rows_.SetTop(rows_.top(), page);
    scrollBar_->setRange(0, rows_.MaxTop(page));
    scrollBar_->setPageStep(std::max(page, 1));
    scrollBar_->setValue(rows_.top());
    scrollBar_->setVisible(overflow);
    update();
}

// Out-of-range cells give empty text. Otherwise the text is shortened to the column width, less
// the icon's room, as measured in the widget's font.
std::string ScrollessList::CellText(size_t row, size_t column) const {
    if (row >= rows_.size() || column >= widths_.size()) return {};
    const QFontMetrics metrics(font());
    // The icon takes its place at the left of the first column.
    const int iconSpace = column == iconColumn_ && !icons_.empty() ? kIconSize + 2 : 0;
    return ShortenText(rows_.Text(row, column), widths_[column] - iconSpace,
                       column == 0 ? kFirstColumnOffset : kOtherColumnOffset,
                       [&metrics](const std::string& t) { return metrics.horizontalAdvance(ToQt(t)); });
}

QRect ScrollessList::RowRect(size_t row) const {
    const int shown = static_cast<int>(row) - rows_.top();
    // One row past the visible count is still placed, so a partly shown bottom row is drawn. The
    // clip cuts it off. Rows further away give an empty rectangle.
    if (shown < 0 || shown >= visibleRows() + 1) return {};
    return QRect(0, headerHeight() + shown * kRowHeight, ContentWidth(), kRowHeight);
}

int ScrollessList::RowAt(const QPoint& point) const {
    // -1 is returned above the rows, over the scroll bar and below the last row.
    if (point.y() < headerHeight() || point.x() >= ContentWidth()) return -1;
    const int row = rows_.top() + (point.y() - headerHeight()) / kRowHeight;
    return row < static_cast<int>(rows_.size()) ? row : -1;
}

void ScrollessList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const int right = ContentWidth();
    if (!headers_.empty()) {
        int left = 0;
        // Every column gets a header cell. Only columns that have a title get text.
        for (size_t c = 0; c < widths_.size(); ++c) {
            const QRect cell(left, 0, widths_[c], headerHeight());
            painter.fillRect(cell, palette().button());
            painter.setPen(palette().mid().color());
            painter.drawRect(cell.adjusted(0, 0, -1, -1));
            painter.setPen(palette().buttonText().color());
            if (c < headers_.size()) {
                painter.drawText(cell.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                 ToQt(headers_[c]));
            }
            left += widths_[c];
        }
    }
    // The clip keeps rows off the header and the scroll bar.
    painter.setClipRect(QRect(0, headerHeight(), right, height() - headerHeight()));
    for (size_t r = static_cast<size_t>(rows_.top()); r < rows_.size(); ++r) {
        const QRect row = RowRect(r);
        // The first empty rectangle means the rest lie below the view.
        if (row.isEmpty()) break;
        const bool selected = rows_.row(r).selected;
        painter.fillRect(row, selected ? palette().highlight().color()
                                       : r % 2 == 1 ? ToQColor(oddRowColor) : palette().base().color());
        painter.setPen(selected ? palette().highlightedText().color() : palette().text().color());
        int left = 0;
        for (size_t c = 0; c < widths_.size(); ++c) {
            int inset = c == 0 ? 2 : 4;
            if (c == iconColumn_ && !icons_.empty()) {
                const int icon = ListRows::IconOf(rows_.row(r).data);
                // Icon indices beyond the given pixmaps draw no icon, but the text still moves
                // right.
                if (icon < static_cast<int>(icons_.size())) {
                    painter.drawPixmap(QRect(left + 2, row.top() + (kRowHeight - kIconSize) / 2, kIconSize, kIconSize),
                                       icons_[static_cast<size_t>(icon)]);
                }
                inset += kIconSize + 2;
            }
            painter.drawText(QRect(left + inset, row.top(), widths_[c] - inset - (c == 0 ? 2 : 4), kRowHeight),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ToQt(CellText(r, c)));
            left += widths_[c];
        }
        // The dotted focus frame appears only while the list itself has focus.
        if (static_cast<int>(r) == rows_.focus() && hasFocus()) {
            painter.setPen(QPen(palette().text().color(), 1, Qt::DotLine));
            painter.drawRect(row.adjusted(0, 0, -1, -1));
        }
    }
}

void ScrollessList::resizeEvent(QResizeEvent*) { UpdateScrollBar(); }

void ScrollessList::mousePressEvent(QMouseEvent* event) {
    setFocus();
    const QPoint point = event->position().toPoint();
    if (point.y() < headerHeight()) {
        int left = 0;
        for (size_t c = 0; c < widths_.size(); ++c) {
            // The click goes to the column whose span holds x. A click right of the last column
            // reports nothing.
            if (point.x() >= left && point.x() < left + widths_[c]) {
                if (headerClicked) headerClicked(static_cast<int>(c));
                break;
            }
            left += widths_[c];
        }
        update();
        return;
    }
    const Qt::KeyboardModifiers keys = event->modifiers();
    // A click outside any row passes -1 to Click. selectionChanged follows every click in the row
    // area.
    rows_.Click(RowAt(point), keys.testFlag(Qt::ControlModifier), keys.testFlag(Qt::ShiftModifier));
    update();
    if (selectionChanged) selectionChanged();
}

void ScrollessList::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = RowAt(event->position().toPoint());
    if (row >= 0 && activated) activated(row);
}

void ScrollessList::keyPressEvent(QKeyEvent* event) {
    // A page moves one row less than the view holds, and at least one row. Home and End move by
    // the row count.
    const int page = std::max(visibleRows() - 1, 1);
    int delta = 0;
    switch (event->key()) {
    case Qt::Key_Up: delta = -1; break;
    case Qt::Key_Down: delta = 1; break;
    case Qt::Key_PageUp: delta = -page; break;
    case Qt::Key_PageDown: delta = page; break;
    case Qt::Key_Home: delta = -static_cast<int>(rows_.size()); break;
    case Qt::Key_End: delta = static_cast<int>(rows_.size()); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (rows_.focus() >= 0 && activated) activated(rows_.focus());
        return;
    default: QWidget::keyPressEvent(event); return;
    }
    rows_.MoveFocus(delta, event->modifiers().testFlag(Qt::ShiftModifier));
    if (rows_.focus() >= 0) rows_.EnsureVisible(static_cast<size_t>(rows_.focus()), visibleRows());
    UpdateScrollBar();
    if (selectionChanged) selectionChanged();
}

void ScrollessList::wheelEvent(QWheelEvent* event) {
    if (!scrollBar_->isVisible()) return;
    // One wheel notch of 120 moves three rows. The scroll bar keeps the value within its range.
    scrollBar_->setValue(scrollBar_->value() - event->angleDelta().y() / 40);
}

}  // namespace console
