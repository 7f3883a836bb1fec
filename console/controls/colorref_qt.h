#pragma once
// A 0x00BBGGRR colour as a Qt colour.

#include <QColor>

#include "console/controls/colorref.h"

namespace console {

inline QColor QtColour(uint32_t colorref) { return QColor(RedOf(colorref), GreenOf(colorref), BlueOf(colorref)); }

}  // namespace console
