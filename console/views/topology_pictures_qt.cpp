/*
 * Draws the power scope's pictures with QPainter. A topology's main picture is built from its hot
 * spots and every band its flows can use. Small input, output, outlet and overlay pictures are
 * chosen by id. Balloons are drawn on a key colour, with a copy that has that colour made
 * transparent. There is also the flow dot, and battery clips laid out as strips of frames. Each
 * function builds its own image and painter, so the calls need no order.
 */
#include "console/views/topology_pictures_qt.h"

#include <QPainterPath>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/controls/colorref_qt.h"
#include "console/views/power_scope.h"

namespace console {

namespace {

// FlowRect's right and bottom lie one past the last pixel, while QRect(QPoint, QPoint) includes
// both corners, hence the minus one: left 10, right 20 gives a width of 10.
QRect ToQt(const FlowRect& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

// Every path a state can show, so that the dots always run on a band.
void DrawPaths(QPainter& painter, const TTopology& topology) {
    // One vector gathers the flows of every combination before anything is painted, so each band
    // is filled once, after all the BuildFlows calls.
    std::vector<Flow> flows;
    // Each output mode, blocked and unblocked, with every battery state from kCharging to
    // kResting: the bands cover the union of all these paths, not just the topology's current one.
    for (int32_t mode : {0, 2, 3, 4}) {
        for (bool blocked : {false, true}) {
            // A fresh copy on each pass, so changing outputMode and outputBlocked never touches
            // the caller's topology.
            TTopology copy = topology;
            copy.outputMode = mode;
            copy.outputBlocked = blocked;
            for (int state = battery_flow::kCharging; state <= battery_flow::kResting; ++state)
                copy.BuildFlows(flows, state);
        }
    }
    // Bands are painted after the parts, so they lie over the part rectangles wherever the two
    // overlap.
    for (const Flow& flow : flows) painter.fillRect(ToQt(flow.Bounds()), QtColour(picture_colour::kPath));
}

}  // namespace

// Paints in order: background, parts at their hot spots, path bands, then the stage marker. Each
// later layer covers the earlier ones.
QImage TopologyPicture(const TTopology& topology, const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QtColour(picture_colour::kBackground));
    QPainter painter(&image);
    painter.setPen(QtColour(picture_colour::kPartEdge));
    painter.setBrush(QtColour(picture_colour::kPart));
    for (const TopologyHotSpot& spot : topology.hotSpots()) painter.drawRect(ToQt(spot.rect));
    DrawPaths(painter, topology);
    // Pictures of one state differ by the stage in use: the bypass and
    // the two regulation paths are marked by a bar over their place.
    const int id = topology.GetPictureId();
    // Only these three picture ids get a marker, and each picks its own rectangle. Every other id
    // leaves the picture without one.
    if (id == 145 || id == 164 || id == 165) {
        const FlowRect r = id == 145 ? TTopology::kBypassOverlayRect
                                     : id == 164 ? TTopology::kUpperPathRect : TTopology::kLowerPathRect;
        // A bar three pixels high ending one pixel above the rectangle: with r.top 100 it fills
        // rows 96 to 98, as wide as the rectangle.
        painter.fillRect(QRect(r.left, r.top - 4, r.right - r.left, 3), QtColour(picture_colour::kDot));
    }
    return image;
}

QImage SmallPicture(int id) {
    // Overlay ids take the size of their rectangle: 162 and 163 both use kUpperPathRect. Every
    // other id is 40 x 40.
    const bool overlay = id == 146 || id == 162 || id == 163;
    QSize size(40, 40);
    if (id == 146) size = QSize(TTopology::kBypassOverlayRect.right - TTopology::kBypassOverlayRect.left,
                                TTopology::kBypassOverlayRect.bottom - TTopology::kBypassOverlayRect.top);
    if (id == 162 || id == 163) size = QSize(TTopology::kUpperPathRect.right - TTopology::kUpperPathRect.left,
                                             TTopology::kUpperPathRect.bottom - TTopology::kUpperPathRect.top);
    // ARGB32 and a transparent fill, so whatever is not drawn shows the picture beneath.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (overlay) {
        QColor grey = QtColour(picture_colour::kOverlay);
        // Alpha 200 of 255 leaves the overlaid path faintly visible through the grey.
        grey.setAlpha(200);
        painter.fillRect(image.rect(), grey);
        return image;
    }
    painter.setPen(QtColour(picture_colour::kPartEdge));
    painter.setBrush(QtColour(picture_colour::kPart));
    if (id >= 479 && id <= 482) {
        // Input: a plug; output: a load (a screen).
        const bool input = id == 479 || id == 480;
        if (input) {
            painter.drawRect(10, 14, 20, 22);
            painter.drawRect(14, 4, 4, 10);
            painter.drawRect(22, 4, 4, 10);
        } else {
            painter.drawRect(4, 6, 32, 22);
            painter.drawRect(16, 28, 8, 8);
        }
        return image;
    }
    // Outlets: the socket's face with slots by type.
    const int type = id >= 507 ? id - 507 : id - 496;
    painter.drawRoundedRect(2, 2, 30, 36, 6, 6);
    painter.setBrush(QtColour(colour::kBlack));
    if (type % 2 == 0) {
        painter.drawRect(10, 12, 3, 10);
        painter.drawRect(21, 12, 3, 10);
    } else {
        painter.drawEllipse(8, 15, 5, 5);
        painter.drawEllipse(21, 15, 5, 5);
    }
    if (type >= 2) painter.drawEllipse(15, 26, 4, 4);
    return image;
}

QImage BalloonPicture(int pictureId) {
    QImage image(QSize(220, 48), QImage::Format_RGB32);
    image.fill(QtColour(picture_colour::kBalloonKey));
    QPainter painter(&image);
    // Antialiasing off keeps the rounded corners free of blended pixels, so everything outside the
    // balloon is exactly the key colour that TransparentBalloon matches.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QtColour(colour::kBlack));
    painter.setBrush(QtColour(picture_colour::kBalloon));
    painter.drawRoundedRect(QRect(0, 0, 219, 47), 8, 8);
    // An id's position in this table picks its string: 530, at index 1, shows kBalloon524 + 1. An
    // id that is not listed gives a balloon with no text.
    static const int kIds[] = {524, 530, 534, 536, 537, 539, 540, 541, 542, 543, 544,
                               545, 546, 547, 548, 549, 550, 551, 552, 553, 554};
    for (size_t i = 0; i < sizeof kIds / sizeof kIds[0]; ++i) {
        if (kIds[i] != pictureId) continue;
        painter.setFont(GetBoldFontA());
        painter.drawText(QRect(8, 4, 204, 40), Qt::AlignCenter | Qt::TextWordWrap,
                         QtString(ids::kBalloon524 + static_cast<unsigned>(i)));
    }
    return image;
}

QImage TransparentBalloon(int pictureId) {
    // Converted to ARGB32 so the pixels can hold alpha. Each pixel equal to the key becomes fully
    // transparent; all others keep their colour.
    QImage image = BalloonPicture(pictureId).convertToFormat(QImage::Format_ARGB32);
    const QRgb key = QtColour(picture_colour::kBalloonKey).rgb();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == key) image.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    }
    return image;
}

void DrawDot(QPainter& painter, int x, int y) {
    // save and restore leave the caller's pen, brush and hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QtColour(picture_colour::kDot));
    // Inset by one on every side: with kDotSize 8, a 6 x 6 square inside the 8 x 8 cell.
    painter.drawRect(x + 1, y + 1, kDotSize - 2, kDotSize - 2);
    painter.restore();
}

QImage ClipStrip(int clip) {
    const int frames = PowerScope::ClipFrames(clip);
    // A clip with no frames gives a null image.
    if (frames == 0) return QImage();
    QImage strip(QSize(kClipFrameSize * frames, kClipFrameSize), QImage::Format_RGB32);
    strip.fill(QtColour(picture_colour::kBackground));
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < frames; ++i) {
        const int x = i * kClipFrameSize;
        // A battery: its case, its terminal, and a charge that rises while
        // charging, falls while discharging, stands full while floating and
        // blinks while resting.
        const QRect body(x + 6, 10, 30, 26);
        painter.setPen(QtColour(colour::kWhite));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(body);
        painter.fillRect(QRect(x + 16, 6, 10, 4), QtColour(colour::kWhite));
        int fill = 0;
        uint32_t charge = colour::kGreen;
        switch (clip) {
        // Rises linearly over the frames. With 11 frames, frame 5 fills 24 * 5 / 10 = 12 pixels.
        case 158: fill = 24 * i / (frames - 1); break;
        case 159:
            fill = 24 - 24 * i / (frames - 1);
            charge = colour::kYellow;
            break;
        // Switches between 20 and 24 every 25 frames: frames 0 to 24 fill 20, frames 25 to 49 fill
        // 24.
        case 160: fill = 20 + (i / 25) % 2 * 4; break;
        default:
            // Any other clip shows a full red charge for the first half of the frames and none for
            // the rest.
            fill = i < frames / 2 ? 24 : 0;
            charge = colour::kRed;
            break;
        }
        // The charge grows upward from the case's bottom edge. Its top row is 35 - fill, so a full
        // 24 starts at row 11, just inside the case.
        if (fill > 0) painter.fillRect(QRect(x + 9, 10 + 24 - fill + 1, 25, fill), QtColour(charge));
    }
    return strip;
}

}  // namespace console
