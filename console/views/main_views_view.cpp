#include "console/views/main_views_view.h"

#include <QPainter>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/views/control_room_view.h"
#include "console/views/power_scope_view.h"
#include "console/views/historical_view.h"
#include "core/preferences.h"

namespace console {

namespace {

// Background colours of the three views, so each is told apart at a glance.
QColor Background(MainViewKind kind) {
    switch (kind) {
    case MainViewKind::PowerScope: return QColor(16, 32, 48);
    case MainViewKind::ControlRoom: return QColor(24, 40, 24);
    default: return QColor(40, 32, 24);
    }
}

}  // namespace

MainViewWidget::MainViewWidget(MainViewKind kind, QuorvexCoreMgr& document, QWidget* parent)
    : QWidget(parent), document_(document), state_(kind) {
    state_.SetConnected(document.IsConnected());
    document_.AddView(this);
    if (kind == MainViewKind::ControlRoom || kind == MainViewKind::PowerScope) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (kind == MainViewKind::ControlRoom) layout->addWidget(new ControlRoomView(document, this));
        else layout->addWidget(new PowerScopeView(document, this));
    }
    if (kind == MainViewKind::Historical) {
        content_ = new HistoricalViewWidget(document, &core::AccessCorePreferences(), kTop, this);
    }
}

void MainViewWidget::resizeEvent(QResizeEvent*) {
    if (content_ != nullptr) content_->setGeometry(rect());
}

MainViewWidget::~MainViewWidget() { document_.RemoveView(this); }

void MainViewWidget::OnUpdate(unsigned hintCode) {
    if (state_.OnUpdate(hintCode)) update();
}

void MainViewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Background(state_.kind()));
    painter.setPen(QColor(220, 220, 220));
    painter.setFont(GetBoldFontA());
    painter.drawText(QRect(12, kTop + 8, width() - 24, 24), Qt::AlignLeft | Qt::AlignVCenter, ToQt(state_.Title()));
    const std::string state =
        state_.StateText(document_.IsBusy(), document_.ConnectingHost(), document_.FailedHost());
    if (!state.empty()) {
        painter.setPen(QColor(255, 200, 64));
        painter.drawText(QRect(12, kTop + 40, width() - 24, 24), Qt::AlignLeft | Qt::AlignVCenter, ToQt(state));
    }
}

EventViewWidget::EventViewWidget(QuorvexCoreMgr& document, QWidget* parent) : QWidget(parent), document_(document) {
    document_.AddView(this);
}

EventViewWidget::~EventViewWidget() { document_.RemoveView(this); }

void EventViewWidget::OnUpdate(unsigned) { update(); }

void EventViewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    painter.drawText(QRect(8, 4, width() - 16, 20), Qt::AlignLeft | Qt::AlignVCenter, QtString(ids::kViewEvents));
}

}  // namespace console
