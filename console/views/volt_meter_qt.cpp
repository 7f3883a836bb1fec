/*
 * Paints a VoltMeter from the picture its Layout returns. Layout is given the bold font's height
 * for label spacing, and may set the meter's scale top, so the meter is taken non-const. Bands
 * come first, then the outline, ticks and labels, the level column, and last the reading in a
 * second bold font.
 */
#include "console/views/volt_meter_qt.h"

#include <QFontMetrics>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/colorref_qt.h"
#include "console/views/overlay_list_qt.h"

namespace console {

void DrawVoltMeter(QPainter& painter, VoltMeter& meter, int left, int top) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(GetBoldFontA());
    const QFontMetrics metrics(painter.font());
    const VoltMeterPicture p = meter.Layout(left, top, metrics.height());
    // The painter is restored on both return paths.
    if (!p.visible) {
        painter.restore();
        return;
    }
    const QRect bar(QPoint(p.bar.left, p.bar.top), QPoint(p.bar.right - 1, p.bar.bottom - 1));
    for (const VoltMeterBand& band : p.bands) {
        // Zero-height bands are skipped.
        if (band.bottom > band.top)
            painter.fillRect(QRect(bar.left(), band.top, bar.width(), band.bottom - band.top), QtColour(band.colour));
    }
    painter.setPen(QtColour(colour::kBlack));
    painter.setBrush(Qt::NoBrush);
    // The 1-pixel pen draws one pixel right and below the rectangle, so shrinking it by one keeps
    // the outline inside the bar.
    painter.drawRect(bar.adjusted(0, 0, -1, -1));
    for (const VoltMeterTick& tick : p.ticks) {
        if (!tick.label.empty()) DrawTextAt(painter, p.labelRight, tick.y - 6, ToQt(tick.label), Qt::AlignRight);
        // Each tick starts left of the bar and runs across it; labelled ticks are 6 long, the
        // others 3.
        painter.drawLine(bar.left() - tick.length, tick.y, p.bar.right, tick.y);
    }
    if (p.level.bottom > p.level.top) {
        painter.fillRect(QRect(p.level.left, p.level.top, p.level.right - p.level.left, p.level.bottom - p.level.top),
                         QtColour(colour::kBlack));
    }
    painter.setFont(GetBoldFontB());
    DrawTextAt(painter, p.valueCentreX, p.valueTop, ToQt(FormatResString(ids::kMeterValue, {p.value})),
               Qt::AlignHCenter);
    painter.restore();
}

}  // namespace console
