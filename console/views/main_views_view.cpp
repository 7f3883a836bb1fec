/*
 * Hosts one main view as a Qt widget. It registers with the document to receive hint codes, embeds
 * the control-room or power-scope child or the historical content widget, and paints a coloured
 * background with the title and connection state. Each hint goes through OnUpdate to the shared
 * MainViewPresenter and then to MainViewState, and the widget repaints only when the state text
 * changes. WidgetHost gives the presenter Qt-side callbacks for beeps, waits, dialogs and
 * repaints. LiveState and ReadingsArea let an outside watcher ask what the view shows and where
 * its readings sit.
 */
#include "console/views/main_views_view.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPainter>
#include <QVBoxLayout>
#include <QUrl>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/dialogs/controller_dialogs_qt.h"
#include "console/dialogs/system_info_qt.h"
#include "console/views/control_room_view.h"
#include "console/views/power_scope_view.h"
#include "console/views/historical_view.h"
#include "core/objects/preferences.h"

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

namespace {

// Starts from the document's host and replaces the callbacks that need Qt or this widget. The
// lambdas capture the widget pointer and the document by reference, so they are valid only while
// both exist.
MainViewHost WidgetHost(QuorvexCoreMgr& document, MainViewKind kind, QWidget* view) {
    MainViewHost host = DocumentHost(document);
    host.popupActive = [] { return QApplication::activeModalWidget() != nullptr; };
    host.historicalShown = [kind] { return kind == MainViewKind::Historical; };
    host.beep = [] { QApplication::beep(); };
    host.showWarningBox = [view] { ShowWarningBox(view); };
    // The second text argument is ignored. The wait is shown only when the document has a showWait
    // handler.
    host.showWait = [&document](const std::string& text, const std::string&) {
        if (document.showWait) document.showWait(text);
    };
    host.closeWait = [&document] {
        if (document.closeWait) document.closeWait();
    };
    host.refreshView = [view] { view->update(); };
    // The open controller dialog's local button follows the connection.
    host.notifyOpenControllerDialog = [](bool lost) {
        // Scans every widget in the application, so each open controller dialog is reached without
        // holding a pointer to it. A lost connection disables the local button.
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* dialog = dynamic_cast<OpenControllerDialog*>(widget)) dialog->EnableLocalButton(!lost);
        }
    };
    host.closeSystemInfo = [] {
        if (SystemInfoSheet* sheet = SystemInfoSheet::Current()) sheet->OnClose();
    };
    host.openAddress = [](const std::string& address) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
    };
    return host;
}

}  // namespace

MainViewWidget::MainViewWidget(MainViewKind kind, QuorvexCoreMgr& document, QWidget* parent)
    : QWidget(parent),
      document_(document),
      state_(kind),
      base_(document.consoleState, document.Queue(), WidgetHost(document, kind, this)) {
    // Seeded from the document, so a view created during an existing connection does not start out
    // as not connected.
    state_.SetConnected(document.IsConnected());
    document_.AddView(this);
    // These two kinds become layout children that fill the widget with zero margins. content_
    // stays null for them, so resizeEvent and UseDialogs do nothing.
    if (kind == MainViewKind::ControlRoom || kind == MainViewKind::PowerScope) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (kind == MainViewKind::ControlRoom) layout->addWidget(new ControlRoomView(document, this));
        else layout->addWidget(new PowerScopeView(document, this));
    }
    if (kind == MainViewKind::Historical) {
        // The historical view is a plain child kept in content_, and resizeEvent sizes it.
        content_ = new HistoricalViewWidget(document, &core::AccessCorePreferences(), kTop, this);
    }
}

std::string MainViewWidget::LiveState() const {
    // Returns on the first recognised child. The layout object is also a child, but every cast
    // fails on it. A view with none of the three reports "waiting".
    for (QObject* child : children()) {
        if (const auto* room = dynamic_cast<const ControlRoomView*>(child)) {
            if (room->ShowsReadings()) return "live";
            // While not showing readings, the no-controller message means "lost" and any other
            // message means "waiting".
            return room->MessageId() == ids::kMsgNoController ? "lost" : "waiting";
        }
        if (const auto* scope = dynamic_cast<const PowerScopeView*>(child)) {
            const unsigned caption = PowerScope::CaptionId(scope->Facts(), scope->scope().diagramKind());
            // CaptionId returns 0 only when the controller is usable, not just connected, the UPS
            // link is up and the diagram kind is nonzero.
            if (caption == 0) return "live";
            return caption == ids::kMsgNoController ? "lost" : "waiting";
        }
        if (const auto* historical = dynamic_cast<const HistoricalViewWidget*>(child)) {
            const HistoricalPresenter& presenter = historical->presenter();
            if (!presenter.CanUseController()) return "lost";
            return presenter.ScanSucceeded() ? "live" : "waiting";
        }
    }
    return "waiting";
}

QRect MainViewWidget::ReadingsArea() const {
    switch (kind()) {
    case MainViewKind::PowerScope:
        // The input volt meter's bar, starting at the meter's anchor. It is wide enough for the
        // bar's offset plus its width, and one pixel taller than the bar.
        return QRect(PowerScope::kInputMeterAt.x, PowerScope::kInputMeterAt.y, VoltMeter::kBarDx + VoltMeter::kBarWidth,
                     VoltMeter::kBarHeight + 1);
    case MainViewKind::ControlRoom: return ControlRoomInputPanel();
    default: return QRect();
    }
}

void MainViewWidget::UseDialogs(DialogOpener& opener) {
    auto* historical = dynamic_cast<HistoricalViewWidget*>(content_);
    if (historical == nullptr) return;
    // Sends the historical view's sheet requests through base_ with this opener. The opener is
    // captured by reference, so it must stay alive while this presenter callback can run.
    historical->presenter().openSheet = [this, &opener](int year, int month, int day, int page) {
        base_.OpenHistoricalSheet(year, month, day, page, opener);
    };
    // The sheet button follows.
    if (historical->presenter().changed) historical->presenter().changed();
}

void MainViewWidget::resizeEvent(QResizeEvent*) {
    // Only the historical content needs manual sizing. It covers the whole rect, including the
    // band above kTop.
    if (content_ != nullptr) content_->setGeometry(rect());
}

// Unregisters so the document stops sending hints to a destroyed widget.
MainViewWidget::~MainViewWidget() { document_.RemoveView(this); }

void MainViewWidget::OnUpdate(unsigned hintCode) {
    // A new connection brings its own access state.
    if (hintCode == hint::kConnected || hintCode == hint::kConnectedAtStart) {
        // Set before base_ handles the hint, because base_ was built on consoleState.
        document_.consoleState.readOnly = document_.IsReadOnly();
    }
    base_.OnUpdate(hintCode);
    // Repaints only when the state line's text changed.
    if (state_.OnUpdate(hintCode)) update();
}

void MainViewWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Background(state_.kind()));
    painter.setPen(QColor(220, 220, 220));
    painter.setFont(GetBoldFontA());
    // The title sits 8 px below kTop and the state line at kTop + 40. Both are 24 px high with 12
    // px side margins.
    painter.drawText(QRect(12, kTop + 8, width() - 24, 24), Qt::AlignLeft | Qt::AlignVCenter, ToQt(state_.Title()));
    const std::string state =
        state_.StateText(document_.IsBusy(), document_.ConnectingHost(), document_.FailedHost(), document_.FailureReason());
    // The text is empty only when not busy, connected and writable. In that case only the title is
    // drawn.
    if (!state.empty()) {
        painter.setPen(QColor(255, 200, 64));
        painter.drawText(QRect(12, kTop + 40, width() - 24, 24), Qt::AlignLeft | Qt::AlignVCenter, ToQt(state));
    }
}

}  // namespace console
