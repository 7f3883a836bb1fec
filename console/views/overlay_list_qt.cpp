/*
 * Paints overlay lists and status messages with QPainter, placing text by its top edge instead of
 * Qt's baseline. DrawOverlayList gets positions from LayoutOf, which measures bold font B. It then
 * draws the title in font B and the header and rows in font A, each row with an optional status
 * circle drawn by code. Each function that changes painter state saves and restores it.
 */
#include "console/views/overlay_list_qt.h"

#include <QFontMetrics>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/controls/colorref_qt.h"

namespace console {

void DrawTextAt(QPainter& painter, int x, int top, const QString& text, Qt::Alignment horizontal) {
    const QFontMetrics metrics(painter.font());
    const int width = metrics.horizontalAdvance(text);
    int left = x;
    // Any other alignment value, including a combined flag, is treated as left.
    if (horizontal == Qt::AlignRight) left = x - width;
    if (horizontal == Qt::AlignHCenter) left = x - width / 2;
    // drawText takes a baseline, so adding the ascent puts the text's top at top.
    painter.drawText(left, top + metrics.ascent(), text);
}

void DrawStatusMessage(QPainter& painter, const QRect& area, int top, const QString& text) {
    constexpr int kPoints = 28;
    painter.save();
    QFont font(QtString(ids::kFontFaceA));
    font.setPointSize(kPoints);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QtColour(colour::kWhite));
    DrawTextAt(painter, area.center().x(), top, text, Qt::AlignHCenter);
    painter.restore();
}

uint32_t OverlayIconColour(int icon) {
    // Unknown icon values, like kIconNormal, are drawn green.
    switch (icon) {
    case kIconWarning: return colour::kYellow;
    case kIconAlarm: return colour::kRed;
    default: return colour::kGreen;
    }
}

OverlayLayout LayoutOf(const OverlayList& list) {
    // Insets come from font B's metrics, even though the rows are drawn in font A.
    const QFontMetrics metrics(GetBoldFontB());
    return OverlayLayout(list.x(), list.y(), metrics.maxWidth(), metrics.height());
}

void DrawOverlayList(QPainter& painter, const OverlayList& list, const QString& headerLabel,
                     const QString& headerValue) {
    painter.save();
    painter.setFont(GetBoldFontB());
    painter.setPen(QtColour(colour::kBlack));
    const OverlayLayout layout = LayoutOf(list);
    DrawTextAt(painter, layout.titleX, layout.titleY, ToQt(list.title()), Qt::AlignHCenter);
    painter.setFont(GetBoldFontA());
    DrawTextAt(painter, layout.x0, layout.headerY, headerLabel, Qt::AlignLeft);
    DrawTextAt(painter, layout.right, layout.headerY, headerValue, Qt::AlignRight);
    const auto& items = list.items();
    const std::vector<int> ys = layout.RowYs(items);
    for (size_t i = 0; i < items.size(); ++i) {
        const OverlayItem& item = items[i];
        const int y = ys[i];
        if (item.icon != kIconNone) {
            const QRect box(layout.iconX, y + OverlayLayout::kIconDy, kOverlayIconSize, kOverlayIconSize);
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(QtColour(colour::kBlack));
            painter.setBrush(QtColour(OverlayIconColour(item.icon)));
            // Shrunk by one pixel so the outline stays inside the icon box. Antialiasing is off
            // for a hard edge.
            painter.drawEllipse(box.adjusted(0, 0, -1, -1));
            painter.restore();
        }
        DrawTextAt(painter, layout.x0, y, ToQt(item.label), Qt::AlignLeft);
        DrawTextAt(painter, layout.right, y, ToQt(item.values[0]), Qt::AlignRight);
        // values[2] goes to column A and values[1] to column B, following OverlayItem's C, B, A
        // order.
        DrawTextAt(painter, layout.columnA(), y, ToQt(item.values[2]), Qt::AlignRight);
        DrawTextAt(painter, layout.columnB(), y, ToQt(item.values[1]), Qt::AlignRight);
    }
    painter.restore();
}

}  // namespace console
