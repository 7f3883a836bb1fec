#pragma once
// The chart's drawing operations replayed on a painter, and its picture as
// an image, a bitmap file or the clipboard's contents.

#include <QImage>
#include <QPainter>
#include <QString>
#include <vector>

#include "console/controls/chart.h"

namespace console {

void PaintChartOps(QPainter& painter, const std::vector<ChartOp>& ops);
// Lays the chart out for the size and draws it.
QImage RenderChart(Chart& chart, int width, int height);
// The picture as a BMP file; false when the file cannot be written.
bool WriteChartBitmap(Chart& chart, int width, int height, const QString& path);
bool CopyChartToClipboard(Chart& chart, int width, int height);

}  // namespace console
