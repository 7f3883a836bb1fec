#pragma once
// Paints an overlay list (overlay_list.h) with the console's bold fonts.

#include <QPainter>

#include "console/views/overlay_list.h"

namespace console {

// A text with its top at y, its left, right or centre at x by alignment.
void DrawTextAt(QPainter& painter, int x, int top, const QString& text, Qt::Alignment horizontal);
// A status message: white, bold 28 points, centred on the area's centre
// x with its top at y.
void DrawStatusMessage(QPainter& painter, const QRect& area, int top, const QString& text);

// The icon of a status level, drawn by code.
constexpr int kOverlayIconSize = 14;
uint32_t OverlayIconColour(int icon);

// The list's layout for the painter's font B (title) and A (rows).
OverlayLayout LayoutOf(const OverlayList& list);
void DrawOverlayList(QPainter& painter, const OverlayList& list, const QString& headerLabel,
                     const QString& headerValue);

}  // namespace console
