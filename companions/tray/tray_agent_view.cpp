/*
 * Draws the tray agent's state icons and drives the Qt tray icon, its menu and its timer from a
 * TrayAgentPresenter. The constructor builds the menu and wires the menu commands, double clicks
 * and timer ticks to the presenter. Start shows the normal icon, lets the presenter read the
 * stealth setting, then starts the timer. Each Tick turns the presenter's answer into quitting,
 * hiding, or showing the current icon and tip. show rebuilds only what differs from the last shown
 * icon id and tip.
 */
#include "companions/tray/tray_agent_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace companions {

namespace {

// Each state icon is drawn at every one of these sizes and added to one QIcon, so the panel has a
// pixmap close to the size it needs.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};

}  // namespace

// Any id other than the normal and alarm ones, including unknown ids, gets amber.
QColor StateIconColour(int iconId) {
    switch (iconId) {
        case kNormalIcon: return QColor(0x2e, 0xa0, 0x43);   // green: on mains, all well
        case kAlarmIcon: return QColor(0xd0, 0x2b, 0x2b);    // red: alarm
        default: return QColor(0xf0, 0xb4, 0x00);           // amber: warning or unknown
    }
}

// Everything is drawn in proportions of size, so every size has the same shape. The disc is inset
// 6% on each side, with an outline darker than the fill and at least one pixel wide; at 32 px the
// outline is 2 px and the disc spans 1.92 to 30.08. The bolt is then drawn over the disc with no
// outline.
QImage StateIconImage(int iconId, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = StateIconColour(iconId);
    const qreal s = size;
    painter.setPen(QPen(fill.darker(160), qMax<qreal>(1.0, s / 16.0)));
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    // A lightning bolt: the mark of a power monitor, light on the fill.
    QPainterPath bolt;
    bolt.moveTo(s * 0.56, s * 0.16);
    bolt.lineTo(s * 0.30, s * 0.56);
    bolt.lineTo(s * 0.48, s * 0.56);
    bolt.lineTo(s * 0.42, s * 0.86);
    bolt.lineTo(s * 0.70, s * 0.44);
    bolt.lineTo(s * 0.52, s * 0.44);
    bolt.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 235));
    painter.drawPath(bolt);
    return image;
}

// The lambdas capture this. icon_, menu_ and timer_ are members, so they are destroyed with the
// view and their signals cannot reach it afterwards.
TrayAgentView::TrayAgentView(TrayAgentPresenter& presenter, std::function<void()> quit)
    : presenter_(presenter), quit_(std::move(quit)) {
    startConsole_ = menu_.addAction(QString::fromUtf8(kStartConsoleText));
    menu_.addSeparator();
    stealth_ = menu_.addAction(QString::fromUtf8(kStealthText));
    QObject::connect(startConsole_, &QAction::triggered, [this] { presenter_.StartConsole(); });
    QObject::connect(stealth_, &QAction::triggered, [this] { presenter_.StealthMode(); });
    icon_.setContextMenu(&menu_);
    // Only a double click is passed to the presenter; other activation reasons are ignored here.
    QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) presenter_.OnDoubleClick();
    });
    // The timer is only configured here; nothing ticks until Start.
    timer_.setInterval(TrayAgentPresenter::kTimerPeriodMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
}

void TrayAgentView::Start() {
    // shownIconId_ starts at 0, which is none of the icon ids, so this first show always builds
    // the pixmaps.
    show(kNormalIcon, std::string());
    presenter_.Start();
    timer_.start();
}

void TrayAgentView::Tick() {
    switch (presenter_.OnTimer()) {
        case TrayAgentPresenter::Tick::Quit:
            // The timer is stopped before quit_ runs, so no further tick reaches the presenter.
            timer_.stop();
            icon_.hide();
            if (quit_) quit_();
            return;
        case TrayAgentPresenter::Tick::Hide:
            // The shown id and tip are kept, so a later Show with the same values only makes the
            // icon visible again.
            icon_.hide();
            return;
        case TrayAgentPresenter::Tick::Show:
            show(presenter_.icon(), presenter_.tip());
            return;
        case TrayAgentPresenter::Tick::Unchanged:
            return;
    }
}

void TrayAgentView::show(int iconId, const std::string& tip) {
    // Each change of id draws one image per size, so the pixmaps are rebuilt only when the id
    // differs.
    if (iconId != shownIconId_) {
        QIcon icon;
        for (int size : kIconSizes) icon.addPixmap(QPixmap::fromImage(StateIconImage(iconId, size)));
        icon_.setIcon(icon);
        shownIconId_ = iconId;
    }
    if (tip != shownTip_) {
        icon_.setToolTip(QString::fromStdString(tip));
        shownTip_ = tip;
    }
    // Added again when a change of the stealth setting, or the panel going
    // away, took it off.
    if (!icon_.isVisible()) icon_.show();
}

}  // namespace companions
