/*
 * Shows a fixed-size frameless picture centred on the primary screen. After kDisplayMs its timer
 * starts Tick, which closes the window once the readiness callback returns true and otherwise
 * looks again every kRecheckMs. The background comes from Picture, built once, and paintEvent
 * writes the version text over it.
 */
#include "console/app/splash_view.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"

namespace console {

namespace {
constexpr int kRecheckMs = 100;
}

SplashWindow::SplashWindow(const QString& versionText, std::function<bool()> mainWindowReady)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint), version_(versionText),
      ready_(std::move(mainWindowReady)) {
    setWindowTitle(QtString(ids::kSplashTitle));
    // Closing deletes the widget, which also cancels its pending timers.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(kWidth, kHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Puts the top-left corner half the size up and left of the centre: a centre of (960, 540)
        // gives (760, 420).
        move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
    }
    QTimer::singleShot(kDisplayMs, this, [this] { Tick(); });
}

QImage SplashWindow::Picture() {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kWidth, kHeight);
    gradient.setColorAt(0, QColor(20, 44, 96));
    gradient.setColorAt(1, QColor(4, 12, 36));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(255, 255, 255));
    QFont title = painter.font();
    title.setPointSize(28);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRect(0, 40, kWidth, 60), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Quorvex"));
    // A battery with a bolt: the product's mark.
    painter.setPen(QPen(QColor(120, 200, 120), 3));
    painter.drawRect(150, 150, 90, 44);
    painter.fillRect(240, 162, 8, 20, QColor(120, 200, 120));
    return image;
}

void SplashWindow::paintEvent(QPaintEvent*) {
    // Built on the first paint and reused by every later paint.
    static const QImage picture = Picture();
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
    painter.setPen(QColor(128, 128, 128));
    const QPoint at = VersionPosition();
    painter.drawText(QRect(at.x(), at.y(), kWidth - at.x(), 20), Qt::AlignLeft | Qt::AlignTop, version_);
}

void SplashWindow::Tick() {
    // No callback counts as ready, so the splash then closes right after kDisplayMs.
    if (!ready_ || ready_()) {
        close();
        return;
    }
    QTimer::singleShot(kRecheckMs, this, [this] { Tick(); });
}

}  // namespace console
