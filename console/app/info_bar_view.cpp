/*
 * Paints the information bar: first a gradient picture drawn by code, then, only when either line
 * has text, the two lines in bold white at fixed x positions.
 */
#include "console/app/info_bar_view.h"

#include <QLinearGradient>
#include <QPainter>

#include "console/app/gui_routines_qt.h"

namespace console {

SystemInformationBar::SystemInformationBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SystemInformationBar"));
    setGeometry(kLeft, kLeft, kWidth, kHeight);
}

QImage SystemInformationBar::Picture() {
    // Dark blue fading downward to darker, with a lighter rule on the bottom pixel row.
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, kHeight);
    gradient.setColorAt(0, QColor(24, 52, 110));
    gradient.setColorAt(1, QColor(8, 24, 64));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(90, 130, 200));
    painter.drawLine(0, kHeight - 1, kWidth, kHeight - 1);
    return image;
}

void SystemInformationBar::paintEvent(QPaintEvent*) {
    // Built on the first paint and shared by every bar after that.
    static const QImage picture = Picture();
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
    if (line1_.isEmpty() && line2_.isEmpty()) return;
    painter.setFont(GetBoldFontB());
    painter.setPen(Qt::white);
    const int height = kHeight - kTextY;
    painter.drawText(QRect(kLine1X, kTextY, kLine2X - kLine1X - 4, height), Qt::AlignLeft | Qt::AlignTop, line1_);
    painter.drawText(QRect(kLine2X, kTextY, kWidth - kLine2X, height), Qt::AlignLeft | Qt::AlignTop, line2_);
}

}  // namespace console
