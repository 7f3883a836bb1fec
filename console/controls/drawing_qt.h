#pragma once
// The console's drawing tools on Qt: a line sink on a painter for dashed
// lines, a picture holder (CDib) that draws unstretched or stretched, and an
// off-screen buffer (CMemDC) copied to its target in one block when it goes.

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <memory>

#include "console/controls/dashed_line.h"

namespace console {

class PainterLineSink : public LineSink {
public:
    explicit PainterLineSink(QPainter& painter) : painter_(painter) {}
    void MoveTo(int x, int y) override { at_ = QPoint(x, y); }
    void LineTo(int x, int y) override;

private:
    QPainter& painter_;
    QPoint at_;
};

class CDib {
public:
    // From a file, or a picture of the program's resources (":/name").
    bool LoadFromFile(const QString& path);
    bool LoadFromResource(const QString& name) { return LoadFromFile(QStringLiteral(":/") + name); }
    bool Attach(const QImage& image);
    void Release() { image_ = QImage(); }
    // (0, 0) when empty.
    QSize GetBitmapSize() const { return image_.size(); }
    // The whole picture at (0, 0) without rectangles; stretched when the
    // rectangles' sizes differ. False when empty.
    bool Paint(QPainter& painter, const QRect* destination = nullptr, const QRect* source = nullptr) const;
    const QImage& image() const { return image_; }

private:
    QImage image_;
};

class CMemDC {
public:
    // Draws into a buffer over rect (the painter's whole device when null),
    // filled with the background colour; on a printer it draws straight to
    // the target.
    CMemDC(QPainter& target, const QRect* rect = nullptr, const QColor& background = Qt::white);
    ~CMemDC();
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    QPainter& painter() { return buffered_ ? *painter_ : target_; }
    const QRect& rect() const { return rect_; }

private:
    QPainter& target_;
    QRect rect_;
    bool buffered_ = false;
    QPixmap pixmap_;
    std::unique_ptr<QPainter> painter_;
};

}  // namespace console
