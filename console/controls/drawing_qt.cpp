/*
 * Backs the drawing tools with Qt. PainterLineSink turns a LineSink's pen moves into QPainter
 * lines, and CDib holds a QImage and draws it at its own size or scaled. CMemDC paints into a
 * pixmap that its destructor copies onto the target painter, so the painter it hands out must be
 * finished with before the CMemDC goes.
 */
#include "console/controls/drawing_qt.h"

#include <QPaintDevice>

namespace console {

void PainterLineSink::LineTo(int x, int y) {
    const QPoint to(x, y);
    if (to != at_) {
        // The end pixel belongs to the next segment, as with a pen's line.
        const QPoint step((x > at_.x()) - (x < at_.x()), (y > at_.y()) - (y < at_.y()));
        painter_.drawLine(at_, to - step);
    }
    // The pen moves even when nothing was drawn.
    at_ = to;
}

bool CDib::LoadFromFile(const QString& path) {
    QImage image;
    if (!image.load(path)) {
        // A failed load also drops any picture held before.
        Release();
        return false;
    }
    return Attach(image);
}

bool CDib::Attach(const QImage& image) {
    image_ = image;
    return !image_.isNull();
}

bool CDib::Paint(QPainter& painter, const QRect* destination, const QRect* source) const {
    if (image_.isNull()) return false;
    const QRect from = source != nullptr ? *source : image_.rect();
    const QRect to = destination != nullptr ? *destination : from;
    // Equal sizes draw at the destination's top left without scaling.
    if (to.size() == from.size()) {
        painter.drawImage(to.topLeft(), image_, from);
    } else {
        painter.drawImage(to, image_, from);
    }
    return true;
}

CMemDC::CMemDC(QPainter& target, const QRect* rect, const QColor& background) : target_(target) {
    QPaintDevice* device = target.device();
    rect_ = rect != nullptr ? *rect : QRect(0, 0, device != nullptr ? device->width() : 0,
                                            device != nullptr ? device->height() : 0);
    // Without a device, on a printer or over an empty rectangle, the background is filled straight
    // on the target and painter() returns the target.
    buffered_ = device != nullptr && device->devType() != QInternal::Printer && !rect_.isEmpty();
    if (!buffered_) {
        target_.fillRect(rect_, background);
        return;
    }
    pixmap_ = QPixmap(rect_.size());
    pixmap_.fill(background);
    painter_ = std::make_unique<QPainter>(&pixmap_);
    // The caller's coordinates work unchanged.
    painter_->translate(-rect_.topLeft());
}

CMemDC::~CMemDC() {
    if (!buffered_) return;
    painter_->end();
    // The whole buffer reaches the target at once, in its own coordinates.
    target_.drawPixmap(rect_.topLeft(), pixmap_);
}

}  // namespace console
