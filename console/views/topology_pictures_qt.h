#pragma once
// The power scope's pictures, drawn by code at the diagram's coordinates:
// each topology's main picture (its parts at their hot spots, the power
// path's bands under the moving dots), the overlays, the input and output
// pictures, the outlets, the balloons, the flow dot and the battery clips
// as strips of 42 x 42 frames.

#include <QImage>
#include <QPainter>

#include "console/views/topology.h"

namespace console {

constexpr int kClipFrameSize = 42;
constexpr int kDotSize = 8;

// Colours of the pictures (0x00BBGGRR).
namespace picture_colour {
constexpr uint32_t kBackground = 0x402010;  // dark blue
constexpr uint32_t kPart = 0xC8C0B8;        // a stage of the UPS
constexpr uint32_t kPartEdge = 0x605040;
constexpr uint32_t kPath = 0x808080;        // the power path under the dots
constexpr uint32_t kDot = 0x00FFFF;         // yellow
constexpr uint32_t kOverlay = 0x605850;     // a path not in use, greyed
constexpr uint32_t kBalloon = 0xC0FFFF;     // pale yellow
constexpr uint32_t kBalloonKey = 0x0000FF;  // pure red: transparent
}  // namespace picture_colour

// The main picture of a topology state (its GetPictureId), in a view of
// the given size.
QImage TopologyPicture(const TTopology& topology, const QSize& size);
// Small pictures by id: input and output pictures (479 to 482), outlets
// (496 + n, 507 + n), the bypass and regulation overlays (146, 162, 163).
QImage SmallPicture(int id);
// The balloon of a hot spot with pure red as its transparent colour, and
// the same with that colour made transparent.
QImage BalloonPicture(int pictureId);
QImage TransparentBalloon(int pictureId);
// The flow dot, drawn with its top-left corner at the point given.
void DrawDot(QPainter& painter, int x, int y);
// A strip of the clip's frames side by side; frame i at x = 42 i.
QImage ClipStrip(int clip);

}  // namespace console
