/*
 * Draws one HistMonth as a Qt widget and turns left clicks into day numbers. Only a reference to
 * the month is kept, so it must outlive the widget. paintEvent draws the title bar, the narrow
 * weekday heads, and each existing day's cell in its painted colour, with the selected day in
 * bold. It draws the frames last so they lie over the cells. Cell placement and hit testing both
 * come from HistMonth::FrameRect.
 */
#include "console/views/hist_month_view.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include "console/app/string_ids.h"
#include "console/app/gui_routines_qt.h"

namespace console {

namespace {

// fromRgb ignores the alpha byte of the QRgb, so a 0xRRGGBB value with zero alpha still gives an
// opaque colour.
QColor Rgb(uint32_t colour) { return QColor::fromRgb(static_cast<QRgb>(colour)); }

// The outside of the grid's cells: white, the heads in a soft blue.
constexpr uint32_t kBackground = 0xFFFFFF;
constexpr uint32_t kHeadColour = 0x8080C0;
constexpr int kTitleHeight = 15;

}  // namespace

HistMonthWidget::HistMonthWidget(const HistMonth& month, QWidget* parent) : QWidget(parent), month_(month) {}

QRect HistMonthWidget::DayCell(int day) const {
    const CellRect frame = month_.FrameRect(day - 1);
    // One pixel in from each side of the frame outline, so a frame drawn on top leaves the cell's
    // fill visible.
    return QRect(QPoint(frame.left + 1, frame.top + 1), QPoint(frame.right - 1, frame.bottom - 1));
}

int HistMonthWidget::DayAt(const QPoint& point) const {
    for (int day = 1; day <= month_.DayCount(); ++day) {
        const CellRect frame = month_.FrameRect(day - 1);
        // Edges count as inside, and the first day whose outline contains the point wins.
        if (point.x() >= frame.left && point.x() <= frame.right && point.y() >= frame.top && point.y() <= frame.bottom) {
            return day;
        }
    }
    return 0;
}

void HistMonthWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Rgb(kBackground));
    QFont font = GetBoldFontA();
    font.setPointSize(7);
    painter.setFont(font);
    // Month and weekday names are always English, whatever the system locale.
    const QLocale locale(QLocale::English);
    painter.fillRect(QRect(0, 0, width(), kTitleHeight), Rgb(kHeadColour));
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, width(), kTitleHeight), Qt::AlignCenter,
                     QStringLiteral("%1 %2").arg(locale.standaloneMonthName(month_.month())).arg(month_.year()));
    font.setBold(false);
    font.setPointSize(6);
    painter.setFont(font);
    painter.setPen(Rgb(kHeadColour));
    for (int w = 1; w <= 7; ++w) {
        // Sunday first, as the grid.
        const QString head = locale.standaloneDayName(w == 1 ? 7 : w - 1, QLocale::NarrowFormat);
        painter.drawText(QRect(w * HistMonth::kCellWidth - 12, kTitleHeight, 16, HistMonth::kGridTop - kTitleHeight),
                         Qt::AlignCenter, head);
    }
    painter.setPen(Qt::black);
    for (int day = 1; day <= month_.DayCount(); ++day) {
        const QRect cell = DayCell(day);
        painter.fillRect(cell, Rgb(month_.DayColour(day - 1)));
        QFont dayFont = font;
        dayFont.setBold(day == month_.SelectedDay());
        painter.setFont(dayFont);
        painter.drawText(cell, Qt::AlignCenter, QString::number(day));
    }
    QPen pen(Qt::black);
    pen.setWidth(2);
    painter.setPen(pen);
    for (const CellRect& f : month_.Frames()) {
        const QPoint outline[] = {{f.left, f.top}, {f.right, f.top}, {f.right, f.bottom}, {f.left, f.bottom},
                                  {f.left, f.top - 1}};
        painter.drawPolyline(outline, 5);
    }
}

void HistMonthWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Every left click reports through clicked, even off the days; this widget does not change the
    // selection itself.
    const int day = DayAt(event->position().toPoint());
    if (clicked) clicked(day);
    if (day != 0 && dayChosen) dayChosen(day);
}

}  // namespace console
