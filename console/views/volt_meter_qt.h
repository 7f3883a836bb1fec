#pragma once
// Paints a volt meter (volt_meter.h) with its origin at (left, top).

#include <QPainter>

#include "console/views/volt_meter.h"

namespace console {

void DrawVoltMeter(QPainter& painter, VoltMeter& meter, int left, int top);

}  // namespace console
