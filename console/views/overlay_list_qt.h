#pragma once
// Paints an overlay list (overlay_list.h) with the console's bold fonts.

#include <QPainter>

#include "console/views/overlay_list.h"

namespace console {

// The icon of a status level, drawn by code.
constexpr int kOverlayIconSize = 14;
uint32_t OverlayIconColour(int icon);

// The list's layout for the painter's font B (title) and A (rows).
OverlayLayout LayoutOf(const OverlayList& list);
void DrawOverlayList(QPainter& painter, const OverlayList& list, const QString& headerLabel,
                     const QString& headerValue);

}  // namespace console
