/*
 * Replays a chart's list of drawing steps onto a Qt painter, one step at a time, and uses that to
 * render a chart into an image that is saved as a BMP file or put on the clipboard. For each step,
 * PaintChartOps sets the pen and brush from the step's colour before choosing a drawing call by
 * its kind. Text steps get their own font setup and alignment. RenderChart always lays the chart
 * out for the image size before it paints, so the steps match that size.
 */
#include "console/controls/chart_qt.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QPolygon>

#include "console/controls/colorref_qt.h"
#include "console/controls/drawing_qt.h"

namespace console {

namespace {

// ChartRect's right and bottom lie just outside the rectangle, while QRect's two-corner form
// includes both corners, hence the -1. For example, left 10 and right 20 become x 10..19, which is
// a width of 10.
QRect ChartQtRect(const ChartRect& rect) { return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)); }

QPolygon ChartQtPolygon(const std::vector<ChartPoint>& points) {
    QPolygon polygon;
    for (const ChartPoint& p : points) polygon << QPoint(p.x, p.y);
    return polygon;
}

// Text is always drawn in black, at a pixel size of at least 1.
void ChartQtText(QPainter& painter, const ChartOp& op) {
    QFont font(QString::fromStdString(op.font));
    font.setPixelSize(std::max(op.fontHeight, 1));
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRect rect = ChartQtRect(op.rect);
    const QString text = QString::fromStdString(op.text);
    if (op.vertical) {
        // Vertical text is drawn with its origin at the bottom-left corner and rotated a quarter
        // turn, so it runs upwards. The rectangle's width and height swap for the rotated frame.
        painter.save();
        painter.translate(rect.left(), rect.bottom());
        painter.rotate(-90);
        painter.drawText(QRect(0, 0, rect.height(), rect.width()), Qt::AlignLeft | Qt::AlignTop, text);
        painter.restore();
        return;
    }
    // Text is centred by default. kRight, kLeftTop and kBottom each replace the flags as a whole.
    int flags = Qt::TextSingleLine | Qt::AlignVCenter | Qt::AlignHCenter;
    if (op.align == ChartOp::kRight) flags = Qt::TextSingleLine | Qt::AlignVCenter | Qt::AlignRight;
    if (op.align == ChartOp::kLeftTop) flags = Qt::TextSingleLine | Qt::AlignTop | Qt::AlignLeft;
    if (op.align == ChartOp::kBottom) flags = Qt::TextSingleLine | Qt::AlignBottom | Qt::AlignHCenter;
    painter.drawText(rect, flags, text);
}

}  // namespace

void PaintChartOps(QPainter& painter, const std::vector<ChartOp>& ops) {
    for (const ChartOp& op : ops) {
        const QColor colour = QtColour(op.colour);
        // Flat caps and mitre joins keep line ends and corners exactly at the given points. The
        // brush is set only for filled steps, so outlines stay hollow.
        painter.setPen(QPen(colour, op.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(op.filled ? QBrush(colour) : QBrush(Qt::NoBrush));
        switch (op.kind) {
        case ChartOp::Kind::FillRect: painter.fillRect(ChartQtRect(op.rect), colour); break;
        case ChartOp::Kind::Line:
        case ChartOp::Kind::Polyline:
            // A dashed run with a single point only moves the pen and draws nothing.
            if (op.dashed && !op.points.empty()) {
                // One dash rhythm along the whole run, corners included.
                static const int kChartDash[8] = {5, 5, 5, 5, 5, 5, 5, 5};
                PainterLineSink sink(painter);
                CDashedLine line(&sink, kChartDash, 8);
                line.MoveTo(op.points[0].x, op.points[0].y);
                for (size_t i = 1; i < op.points.size(); ++i) line.LineTo(op.points[i].x, op.points[i].y);
            } else {
                painter.drawPolyline(ChartQtPolygon(op.points));
            }
            break;
        case ChartOp::Kind::Polygon: painter.drawPolygon(ChartQtPolygon(op.points)); break;
        case ChartOp::Kind::Ellipse: painter.drawEllipse(ChartQtRect(op.rect)); break;
        case ChartOp::Kind::Text: ChartQtText(painter, op); break;
        }
    }
}

QImage RenderChart(Chart& chart, int width, int height) {
    // The size is clamped to at least one pixel in each direction. The image is cleared to white
    // before the chart's own background step is drawn.
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    image.fill(Qt::white);
    // The result is ignored: when no series holds a value, the layout keeps its earlier range and
    // the chart is still painted.
    chart.RecalcLayout(image.width(), image.height());
    QPainter painter(&image);
    PaintChartOps(painter, chart.Paint());
    return image;
}

bool WriteChartBitmap(Chart& chart, int width, int height, const QString& path) {
    return RenderChart(chart, width, height).save(path, "BMP");
}

bool CopyChartToClipboard(Chart& chart, int width, int height) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // With no clipboard available, nothing is rendered.
    if (clipboard == nullptr) return false;
    clipboard->setImage(RenderChart(chart, width, height));
    return true;
}

}  // namespace console
