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

constexpr int kStatusOutputBlocked = 30;
constexpr int kCaptionY = 209;
constexpr int kLineStep = 15;  // a third of the reading boxes' height

core::QVMetersAndStatus* MetersOf(const QuorvexCoreMgr& document) {
    core::QVController* controller = document.GetController();
    if (controller == nullptr || controller->getUps() == nullptr) return nullptr;
    return controller->getUps()->getMetersAndStatus();
}

void DrawPlaced(QPainter& painter, const PlacedPicture& picture) {
    if (picture.id != 0) painter.drawImage(picture.x, picture.y, SmallPicture(picture.id));
}

}  // namespace

PowerScopeView::PowerScopeView(QuorvexCoreMgr& document, QWidget* parent) : QWidget(parent), document_(document) {
    readMeters = [this] {
        core::QVMetersAndStatus* meters = MetersOf(document_);
        return meters != nullptr ? ReadMeters(*meters) : MeterReadings();
    };
    readStatus = [this](bool& blocked) {
        core::QVMetersAndStatus* meters = MetersOf(document_);
        if (meters == nullptr) return false;
        const std::vector<core::QVStatus> status = meters->getStatus();
        if (status.empty()) return false;
        blocked = status.size() > kStatusOutputBlocked && status[kStatusOutputBlocked].getSeverity() != 0;
        return true;
    };
    readExtendedAlarm = [this] {
        core::QVMetersAndStatus* meters = MetersOf(document_);
        if (meters == nullptr) return false;
        const std::vector<core::QVStatus> ext = meters->getExtStatus();
        for (size_t i = 0; i < 2 && i < ext.size(); ++i) {
            if (ext[i].getSeverity() != 0) return true;
        }
        return false;
    };
    setMouseTracking(true);
    qApp->installEventFilter(this);
    document_.AddView(this);
    connect(&tick_, &QTimer::timeout, this, [this] { Tick(); });
    tick_.start(PowerScope::kTimerMs);
    connect(&clipTimer_, &QTimer::timeout, this, [this] {
        const int frames = PowerScope::ClipFrames(scope_.animationClip());
        if (frames == 0 || !scope_.animationVisible()) return;
        clipFrame_ = (clipFrame_ + 1) % frames;
        update(QRect(QPoint(PowerScope::kAnimationRect.left, scope_.AnimationPlace().top),
                     QSize(kClipFrameSize, kClipFrameSize)));
    });
    clipTimer_.start(1000 / PowerScope::kAnimationFps);
    // The first picture once the window exists.
    QTimer::singleShot(0, this, [this] {
        if (document_.IsConnected()) Refresh(hint::kOutputData);
    });
}

PowerScopeView::~PowerScopeView() { document_.RemoveView(this); }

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
        QTimer::singleShot(PowerScope::kDryContactCheckMs, Qt::PreciseTimer, this,
                           [this] { scope_.ApplyDryContactStatus(readExtendedAlarm()); });
    }
    if (scope_.animationClip() != clipStripId_) {
        clipStripId_ = scope_.animationClip();
        clipStrip_ = ClipStrip(clipStripId_);
        clipFrame_ = 0;
    }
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
        update();
    }
}

void PowerScopeView::Tick() {
    if (scope_.paintGuard()) return;
    scope_.SetPaintGuard(true);
    Compose(true);
    scope_.SetPaintGuard(false);
    update();
}

void PowerScopeView::Compose(bool withDots) {
    if (frame_.size() != size()) frame_ = QImage(size(), QImage::Format_RGB32);
    QPainter painter(&frame_);
    DrawPicture(painter);
    if (withDots) {
        for (const FlowPoint& dot : scope_.TickDots()) DrawDot(painter, dot.x, dot.y);
    }
    const TopologyHotSpot balloon = scope_.Balloon();
    if (balloon.pictureId > 0 && balloon.pictureId < 100000)
        painter.drawImage(balloon.balloonPos.x, balloon.balloonPos.y, TransparentBalloon(balloon.pictureId));
}

void PowerScopeView::DrawPicture(QPainter& painter) {
    const PowerScopeFacts f = Facts();
    const TTopology& topology = scope_.topology();
    const int kind = scope_.diagramKind();
    if (scope_.pictureId() != backgroundId_ || kind != backgroundKind_ || background_.size() != size()) {
        background_ = TopologyPicture(topology, size());
        backgroundId_ = scope_.pictureId();
        backgroundKind_ = kind;
    }
    painter.drawImage(0, 0, background_);
    const unsigned caption = PowerScope::CaptionId(f, kind);
    if (topology.state() == TopologyState::StatusNotAvailable)
        DrawStatusMessage(painter, rect(), kCaptionY, QtString(caption != 0 ? caption : ids::kMsgConnected));

    const int outlet =
        core::QVPreferences::ToInt(core::AccessCorePreferences().Get("UI_Receptacle", "0"));
    if (kind == 6) {
        painter.drawImage(PowerScope::kDryContactOutletAt.x, PowerScope::kDryContactOutletAt.y,
                          SmallPicture(PowerScope::kDryContactOutletPicture + outlet));
    } else if (kind != 0) {
        painter.drawImage(PowerScope::kOutletAt.x, PowerScope::kOutletAt.y,
                          SmallPicture(PowerScope::kOutletPicture + outlet));
    }

    const int32_t mode = f.cache.outputMode;
    painter.setFont(GetBoldFontB());
    auto drawBypass = [&](bool onBypass) {
        if (topology.state() != TopologyState::OnlineWithBypass) return;
        const FlowRect& r = TTopology::kBypassOverlayRect;
        if (!onBypass) painter.drawImage(r.left, r.top, SmallPicture(146));
        painter.setPen(QtColour(onBypass ? colour::kBlack : colour::kDimText));
        DrawTextAt(painter, 395, 100, QtString(ids::kScopeBypass), Qt::AlignHCenter);
    };
    if (f.canUseController && mode != kMissing && kind != 5) {
        if (topology.state() == TopologyState::LineInteractive) {
            const struct {
                bool active;
                int picture;
                FlowRect rect;
                unsigned text;
                int dy;
            } paths[] = {{mode == 4, 163, TTopology::kLowerPathRect, ids::kScopeBoost, 8},
                         {mode == 3, 162, TTopology::kUpperPathRect, ids::kScopeBuck, 13}};
            for (const auto& path : paths) {
                painter.setPen(QtColour(colour::kBlack));
                if (!path.active && topology.outputMode != 3 && topology.outputMode != 4) {
                    painter.drawImage(path.rect.left, path.rect.top, SmallPicture(path.picture));
                    painter.setPen(QtColour(colour::kDimText));
                }
                DrawTextAt(painter, (path.rect.left + path.rect.right) / 2,
                           (path.rect.top + path.rect.bottom) / 2 - path.dy, QtString(path.text), Qt::AlignHCenter);
            }
        }
        drawBypass(mode == 2);
    }

    if (topology.ShowsReadings()) {
        const bool raised = topology.UsesRaisedLayout();
        const int dx = raised ? PowerScope::kRaisedDx : 0;
        const int dy = raised ? PowerScope::kRaisedDy : 0;
        painter.setFont(GetBoldFontB());
        for (const TopologyLabel& label : scope_.labels()) {
            painter.setPen(QtColour(label.colour));
            DrawTextAt(painter, label.x, label.y, QtString(label.textId), Qt::AlignHCenter);
        }
        if (kind != 6) {
            painter.setFont(GetBoldFontA());
            painter.setPen(QtColour(colour::kBlack));
            const int top = PowerScope::kBatteryReadingRect.top + dy;
            if (f.batteryMajor != -1 && f.batteryMinor != -1) {
                DrawPlaced(painter, topology.InputPicture());
                painter.setPen(QtColour(colour::kBlack));
                const int x = (PowerScope::kBatteryReadingRect.left + PowerScope::kBatteryReadingRect.right) / 2 + dx;
                DrawTextAt(painter, x, top, QtString(ids::kScopeBatteryLine1), Qt::AlignHCenter);
                DrawTextAt(painter, x, top + kLineStep, QtString(ids::kScopeBatteryLine2), Qt::AlignHCenter);
                DrawTextAt(painter, x, top + 2 * kLineStep,
                           ToQt(FormatResString(ids::kScopeBatteryTime, {f.batteryMajor, f.batteryMinor})),
                           Qt::AlignHCenter);
            }
            const int load = f.cache.loadPercent[0] == kMissing ? 0 : f.cache.loadPercent[0];
            DrawPlaced(painter, topology.OutputPicture());
            painter.setPen(QtColour(colour::kBlack));
            const int x = (PowerScope::kLoadReadingRect.left + PowerScope::kLoadReadingRect.right) / 2 - dx;
            DrawTextAt(painter, x, top, QtString(ids::kScopeLoadLine1), Qt::AlignHCenter);
            DrawTextAt(painter, x, top + kLineStep, QtString(ids::kScopeLoadLine2), Qt::AlignHCenter);
            DrawTextAt(painter, x, top + 2 * kLineStep, ToQt(FormatResString(ids::kScopeLoadPercent, {load})),
                       Qt::AlignHCenter);
            painter.setFont(GetBoldFontB());
            painter.setPen(QtColour(colour::kWhite));
            const int s = f.batteryState;
            if (!f.apc && PowerScope::AnimationClip(s) != 0 && kind != 5) {
                DrawTextAt(painter, PowerScope::kBatteryStatePoint.x,
                           raised ? PowerScope::kRaisedBatteryStateY : PowerScope::kBatteryStatePoint.y,
                           QtString(ids::kBatteryStateText0 + static_cast<unsigned>(s)), Qt::AlignHCenter);
            }
        }
    }
    if (kind != 5) drawBypass(mode == 2);
    if (topology.ShowsVoltMeters() && caption == 0) {
        painter.setPen(QtColour(colour::kBlack));
        DrawVoltMeter(painter, scope_.inputMeter(), PowerScope::kInputMeterAt.x, PowerScope::kInputMeterAt.y);
        DrawVoltMeter(painter, scope_.outputMeter(), PowerScope::kOutputMeterAt.x, PowerScope::kOutputMeterAt.y);
    }
}

void PowerScopeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (frame_.isNull() || frame_.size() != size()) Compose(false);
    painter.drawImage(0, 0, frame_);
    if (scope_.animationVisible() && !clipStrip_.isNull()) {
        const FlowRect place = scope_.AnimationPlace();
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
    if (event->type() == QEvent::Show && qobject_cast<QMenu*>(watched) != nullptr) scope_.CloseBalloon();
    return QWidget::eventFilter(watched, event);
}

void PowerScopeView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int id = scope_.topology().HitTest({at.x(), at.y()}).pictureId;
    if (id >= 1 && id <= 99999) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
    QWidget::mouseMoveEvent(event);
}

}  // namespace console
