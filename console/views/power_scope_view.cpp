/*
 * Turns the document and its live connection into PowerScopeFacts, hands them to PowerScope, and
 * paints what PowerScope decides. A hint that the connection accepts goes to Refresh. Refresh
 * reads the meters through readMeters, stores them in the document, rebuilds the facts, and passes
 * them to the scope. AfterRefresh then schedules the dry-contact recheck, swaps the battery clip
 * strip and recomposes. The 200 ms tick composes the diagram with moving dots into frame_ while
 * the paint guard is set. paintEvent copies frame_ to the window and draws the current clip frame
 * on top, so the clip runs at its own timer's rate.
 */
#include "console/views/power_scope_view.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/colorref_qt.h"
#include "console/views/control_room.h"
#include "console/views/overlay_list_qt.h"
#include "console/views/topology_pictures_qt.h"
#include "console/views/volt_meter_qt.h"
#include "core/objects/preferences.h"
#include "core/objects/ups.h"

namespace console {

namespace {

// readStatus tests this entry only when the status list has more than 30 entries; a shorter list
// reports blocked as false.
constexpr int kStatusOutputBlocked = 30;
constexpr int kCaptionY = 209;

// Returns null when there is no controller or it has no UPS, and each default reader then falls
// back to empty readings or false.
core::QVMetersAndStatus* MetersOf(const QuorvexCoreMgr& document) {
    core::QVController* controller = document.GetController();
    if (controller == nullptr || controller->getUps() == nullptr) return nullptr;
    return controller->getUps()->getMetersAndStatus();
}

}  // namespace

PowerScopeView::PowerScopeView(QuorvexCoreMgr& document, QWidget* parent) : QWidget(parent), document_(document) {
    // These default readers look the controller up on every call, so a controller that appears
    // after construction is still used; tests may replace them.
    readMeters = [this] {
        core::QVMetersAndStatus* meters = MetersOf(document_);
        return meters != nullptr ? ReadMeters(*meters) : MeterReadings();
    };
    readStatus = [this](bool& blocked) {
        core::QVMetersAndStatus* meters = MetersOf(document_);
        if (meters == nullptr) return false;
        const std::vector<core::QVStatus> status = meters->getStatus();
        if (status.empty()) return false;
        // A read but short status list still returns true, meaning "status read, not blocked".
        blocked = status.size() > kStatusOutputBlocked && status[kStatusOutputBlocked].getSeverity() != 0;
        return true;
    };
    readExtendedAlarm = [this] {
        core::QVMetersAndStatus* meters = MetersOf(document_);
        if (meters == nullptr) return false;
        const std::vector<core::QVStatus> ext = meters->getExtStatus();
        // Only entries 0 and 1 are checked, and only as many as exist; any non-zero severity
        // counts as an alarm.
        for (size_t i = 0; i < 2 && i < ext.size(); ++i) {
            if (ext[i].getSeverity() != 0) return true;
        }
        return false;
    };
    setMouseTracking(true);
    // Installed on the whole application so that menus opened anywhere pass through eventFilter.
    qApp->installEventFilter(this);
    document_.AddView(this);
    connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
    tick_.start(PowerScope::kTimerMs);
    // Advances the clip modulo its frame count (for example, with 8 frames, frame 7 wraps to 0)
    // and repaints just the clip's square.
    connect(&clipTimer_, &QTimer::timeout, this, [this] {
        const int frames = PowerScope::ClipFrames(scope_.animationClip());
        // A frame count of 0 is checked first, which also keeps the modulo from dividing by zero.
        if (frames == 0 || !scope_.animationVisible()) return;
        clipFrame_ = (clipFrame_ + 1) % frames;
        update(QRect(QPoint(PowerScope::kAnimationRect.left, scope_.AnimationPlace().top),
                     QSize(kClipFrameSize, kClipFrameSize)));
    });
    clipTimer_.start(1000 / PowerScope::kAnimationFps);
    // The first picture once the window exists.
    QTimer::singleShot(0, this, [this] {
        // When not connected, the first picture waits for a hint.
        if (document_.IsConnected()) Refresh(hint::kOutputData);
    });
}

// Unregisters the view so the document stops sending hints to it.
PowerScopeView::~PowerScopeView() { document_.RemoveView(this); }

// Only the fields the document holds are filled here; inputPhases, hasStatus, outputBlockedStatus
// and extendedAlarm keep their defaults unless Refresh sets them.
PowerScopeFacts PowerScopeView::Facts() const {
    PowerScopeFacts f;
    f.canUseController = document_.IsConnected() && !connection_.controllerLost();
    f.justConnected = connection_.justConnected();
    f.upsCommOk = !connection_.commLost();
    f.topologyByte = document_.GetTopology();
    f.dryContact = document_.Info().dryContact;
    f.kvr = core::QVUPS::IsKVRModel(document_.Info().model);
    f.apc = core::QVUPS::IsAPCModel(document_.Info().model);
    f.cache = document_.Cache();
    f.batteryState = document_.GetBatteryState();
    document_.GetBatteryTime(f.batteryMajor, f.batteryMinor);
    return f;
}

// The meters are stored in the document before the facts are read again, so the scope sees values
// refreshed from the new readings. Without a usable controller the facts keep phases -1 and no
// status.
void PowerScopeView::Refresh(unsigned hint) {
    PowerScopeFacts f = Facts();
    if (f.canUseController) {
        const MeterReadings readings = readMeters();
        document_.RefreshMetersOnly(readings);
        f = Facts();
        f.inputPhases = PhasesOfMeters(readings.input);
        f.hasStatus = readStatus(f.outputBlockedStatus);
    }
    scope_.OnUpdate(hint, f);
    AfterRefresh();
}

void PowerScopeView::AfterRefresh() {
    // A dry-contact UPS's contacts settle: look at them again a second later.
    if (scope_.TakeDryContactCheck()) {
        // Because the lambda is bound to this view, Qt drops it if the view is destroyed before
        // the second passes.
        QTimer::singleShot(PowerScope::kDryContactCheckMs, Qt::PreciseTimer, this,
                           [this] { scope_.ApplyDryContactStatus(readExtendedAlarm()); });
    }
    // The strip is reloaded only when the clip changes, and the frame restarts at 0 so the index
    // stays inside the new strip.
    if (scope_.animationClip() != clipStripId_) {
        clipStripId_ = scope_.animationClip();
        clipStrip_ = ClipStrip(clipStripId_);
        clipFrame_ = 0;
    }
    // Composed without dots, so a refresh repaints without moving them.
    Compose(false);
    update();
}

void PowerScopeView::OnUpdate(unsigned hintCode) {
    if (connection_.OnHint(hintCode)) {
        Refresh(hintCode);
    } else if (hintCode == hint::kControllerLost || hintCode == hint::kCommLost) {
        scope_.OnUpdate(hintCode, Facts());
        AfterRefresh();
    } else {
        // Any other hint only repaints the last composed frame.
        update();
    }
}

void PowerScopeView::Tick() {
    // The same guard keeps ticks from overlapping and lets a modal dialog freeze the picture.
    if (scope_.paintGuard()) return;
    scope_.SetPaintGuard(true);
    Compose(true);
    scope_.SetPaintGuard(false);
    update();
}

void PowerScopeView::Compose(bool withDots) {
    // The frame is reallocated only on resize; the background covers the whole size each time, so
    // no clearing is needed.
    if (frame_.size() != size()) frame_ = QImage(size(), QImage::Format_RGB32);
    QPainter painter(&frame_);
    DrawPicture(painter);
    if (withDots) {
        for (const FlowPoint& dot : scope_.TickDots()) DrawDot(painter, dot.x, dot.y);
    }
    const TopologyHotSpot balloon = scope_.Balloon();
    // Only balloon ids from 1 to 99999 are drawn, the same range for which mouseMoveEvent shows
    // the hand cursor.
    if (balloon.pictureId > 0 && balloon.pictureId < 100000)
        painter.drawImage(balloon.balloonPos.x, balloon.balloonPos.y, TransparentBalloon(balloon.pictureId));
}

void PowerScopeView::DrawPicture(QPainter& painter) {
    const PowerScopeFacts f = Facts();
    const TTopology& topology = scope_.topology();
    const int kind = scope_.diagramKind();
    // The background is cached and rebuilt only when the picture id, diagram kind or window size
    // changes.
    if (scope_.pictureId() != backgroundId_ || kind != backgroundKind_ || background_.size() != size()) {
        background_ = TopologyPicture(topology, size());
        backgroundId_ = scope_.pictureId();
        backgroundKind_ = kind;
    }
    painter.drawImage(0, 0, background_);
    // The receptacle preference is read on every draw; when it is unset, "0" gives the default
    // outlet.
    const int outlet = core::QVPreferences::ToInt(core::AccessCorePreferences().Get("UI_Receptacle", "0"));
    const ScopeDrawing drawing = scope_.Drawing(f, outlet);
    if (drawing.message != 0) DrawStatusMessage(painter, rect(), kCaptionY, QtString(drawing.message));
    for (const ScopeItem& item : drawing.items) {
        if (item.pictureId != 0) {
            painter.drawImage(item.x, item.y, SmallPicture(item.pictureId));
            continue;
        }
        // Text items are centred horizontally on x, with y as their top.
        painter.setFont(item.fontA ? GetBoldFontA() : GetBoldFontB());
        painter.setPen(QtColour(item.colour));
        DrawTextAt(painter, item.x, item.y, item.textId != 0 ? QtString(item.textId) : ToQt(item.text), Qt::AlignHCenter);
    }
    if (drawing.voltMeters) {
        painter.setPen(QtColour(colour::kBlack));
        DrawVoltMeter(painter, scope_.inputMeter(), PowerScope::kInputMeterAt.x, PowerScope::kInputMeterAt.y);
        DrawVoltMeter(painter, scope_.outputMeter(), PowerScope::kOutputMeterAt.x, PowerScope::kOutputMeterAt.y);
    }
}

void PowerScopeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Composes at once when there is no frame yet or the window was resized since the last tick.
    if (frame_.isNull() || frame_.size() != size()) Compose(false);
    painter.drawImage(0, 0, frame_);
    if (scope_.animationVisible() && !clipStrip_.isNull()) {
        const FlowRect place = scope_.AnimationPlace();
        // The strip holds frames side by side, so frame 3 is taken from x = 3 * kClipFrameSize.
        painter.drawImage(QPoint(place.left, place.top), clipStrip_,
                          QRect(clipFrame_ * kClipFrameSize, 0, kClipFrameSize, kClipFrameSize));
    }
}

void PowerScopeView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        scope_.Click({at.x(), at.y()});
    }
    QWidget::mousePressEvent(event);
}

bool PowerScopeView::eventFilter(QObject* watched, QEvent* event) {
    // The Show of any QMenu closes the balloon, and the event still goes on.
    if (event->type() == QEvent::Show && qobject_cast<QMenu*>(watched) != nullptr) scope_.CloseBalloon();
    return QWidget::eventFilter(watched, event);
}

void PowerScopeView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // The hand cursor marks hot spots whose balloon id is within the drawable range.
    const int id = scope_.topology().HitTest({at.x(), at.y()}).pictureId;
    if (id >= 1 && id <= 99999) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
    QWidget::mouseMoveEvent(event);
}

}  // namespace console
