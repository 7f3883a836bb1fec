/*
 * Draws the control room as either a picture with four reading tables or a message picture, and
 * keeps the document's snapshot cache current on each refresh. The constructor installs the
 * default meter and counter readers, registers with the document, and posts a zero-delay step that
 * marks the lists ready and does the first refresh. A hint goes through connection_, which decides
 * whether RefreshMeters runs. That call reads the meters synchronously, refreshes the document,
 * rebuilds room_ from Facts, and then asks the document's worker for the battery counters. The
 * worker's reply stores the counters and rebuilds only when they changed, and alive_ lets a reply
 * that arrives after destruction do nothing.
 */
#include "console/views/control_room_view.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <ctime>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/controls/colorref_qt.h"
#include "console/views/overlay_list_qt.h"
#include "core/objects/counters.h"
#include "core/client/exceptions.h"
#include "core/objects/preferences.h"
#include "core/objects/ups.h"

namespace console {

namespace {

// The panels behind the tables: one per list, around its anchor.
constexpr uint32_t kRoomWall = 0x504030;
constexpr uint32_t kRoomFloor = 0x302418;
constexpr uint32_t kPanel = 0xE8E4DC;
constexpr uint32_t kPanelEdge = 0x807060;
// The two ends of the message picture's vertical gradient, top then bottom.
constexpr uint32_t kMessageTop = 0x603010;
constexpr uint32_t kMessageBottom = 0x200800;

// An anchor with y under 100 gets the upper band (top 20, height 168) and any other anchor gets
// the lower band (top 194, height 228). Both start 26 left of x and are 369 wide, so anchor (50,
// 40) gives QRect(24, 20, 369, 168).
QRect PanelOf(int x, int y) {
    const bool upper = y < 100;
    return upper ? QRect(x - 26, 20, 335 + 34, 168) : QRect(x - 26, 194, 335 + 34, 228);
}

// Returns false, leaving both outputs untouched, when there is no controller, it has no
// accumulators, or loading them throws a core::Exception. The time since install is narrowed to
// int32.
bool ControllerCounters(core::QVController* controller, int32_t& timeOnBattery, int32_t& onBatteryCount) {
    core::QVAccumulators* counters = controller != nullptr ? controller->getAccumulators() : nullptr;
    if (counters == nullptr) return false;
    try {
        counters->loadAccumulators(false);
    } catch (const core::Exception&) {
        return false;  // unanswered: the counters stay as they were
    }
    timeOnBattery = static_cast<int32_t>(counters->GetTimeOnBatterySinceInstall());
    onBatteryCount = counters->GetOnBatt();
    return true;
}

// With no controller or no UPS, the result is default readings, so the tables still build instead
// of failing.
MeterReadings ControllerMeters(const QuorvexCoreMgr& document) {
    core::QVController* controller = document.GetController();
    if (controller == nullptr || controller->getUps() == nullptr) return MeterReadings();
    return ReadMeters(*controller->getUps()->getMetersAndStatus());
}

}  // namespace

QRect ControlRoomInputPanel() { return PanelOf(ControlRoom::kInputX, ControlRoom::kInputY); }

// Painted in layers: wall, then a floor band over the bottom quarter, then the panels on top. The
// +1 covers the row lost to integer division: with height 401 the floor starts at 300 and is 101
// high, reaching 401.
void DrawControlRoomPicture(QPainter& painter, const QRect& area) {
    painter.fillRect(area, QtColour(kRoomWall));
    painter.fillRect(QRect(area.left(), area.top() + area.height() * 3 / 4, area.width(), area.height() / 4 + 1),
                     QtColour(kRoomFloor));
    painter.setPen(QtColour(kPanelEdge));
    painter.setBrush(QtColour(kPanel));
    const int anchors[4][2] = {{ControlRoom::kInputX, ControlRoom::kInputY},
                               {ControlRoom::kOutputX, ControlRoom::kOutputY},
                               {ControlRoom::kBatteryX, ControlRoom::kBatteryY},
                               {ControlRoom::kBypassX, ControlRoom::kBypassY}};
    for (const auto& anchor : anchors) painter.drawRect(PanelOf(anchor[0], anchor[1]));
}

void DrawMessagePicture(QPainter& painter, const QRect& area) {
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0, QtColour(kMessageTop));
    gradient.setColorAt(1, QtColour(kMessageBottom));
    painter.fillRect(area, gradient);
}

ControlRoomView::ControlRoomView(QuorvexCoreMgr& document, QWidget* parent)
    : QWidget(parent), document_(document) {
    // Bound to this view's document; a test may assign another reader after construction.
    readMeters = [this] { return ControllerMeters(document_); };
    readCounters = ControllerCounters;
    document_.AddView(this);
    // The start-up runs once the window exists, as a posted step.
    QTimer::singleShot(0, this, [this] {
        // Until this runs, paintEvent draws nothing.
        listsReady_ = true;
        update();
        RefreshMeters(ControlRoom::kAllHints);
    });
}

ControlRoomView::~ControlRoomView() { document_.RemoveView(this); }

bool ControlRoomView::Unsupported() const {
    // A dry-contact or KVR UPS reports no readings: the power scope shows
    // its status instead.
    return document_.IsConnected() &&
           (document_.Info().dryContact || core::QVUPS::IsKVRModel(document_.Info().model));
}

bool ControlRoomView::ShowsReadings() const { return MessageId() == 0; }

// Passes four flags to ControlRoom::MessageId: unsupported model, connected with the controller
// present, just connected, and communication up. A result of 0 means the readings show.
unsigned ControlRoomView::MessageId() const {
    return ControlRoom::MessageId(Unsupported(), document_.IsConnected() && !connection_.controllerLost(),
                                  connection_.justConnected(), !connection_.commLost());
}

// A snapshot of everything the room needs for one rebuild; now is in seconds since the epoch.
ControlRoomFacts ControlRoomView::Facts(const MeterReadings& readings) const {
    ControlRoomFacts f;
    f.cache = document_.Cache();
    f.inputPhases = PhasesOfMeters(readings.input);
    // A UPS that does not tell its output phases yet counts as one.
    f.outputPhases = PhasesOfMeters(readings.output);
    if (f.outputPhases < 0) f.outputPhases = 1;
    document_.GetBatteryTime(f.batteryMajor, f.batteryMinor);
    f.batteryState = document_.GetBatteryState();
    f.topology = document_.GetTopology();
    f.apc = core::QVUPS::IsAPCModel(document_.Info().model);
    // Any nonzero integer in the temperature-units preference means Fahrenheit; when it is
    // missing, "0" selects the other unit.
    f.fahrenheit = core::QVPreferences::ToInt(core::AccessCorePreferences().Get("UI_TemperatureUnits", "0")) != 0;
    f.now = static_cast<int64_t>(std::time(nullptr));
    return f;
}

// Reading needs a connection, the controller still present, communication up, and a model that
// reports readings.
bool ControlRoomView::CanRead() const {
    return document_.IsConnected() && !connection_.controllerLost() && !connection_.commLost() && !Unsupported();
}

// Meters first, then the document cache with them and the last counters, then the room. If an
// ExceptionCore is thrown, a warning box shows and room_ keeps what it had, but the view repaints
// either way.
void ControlRoomView::Rebuild(int hint) {
    try {
        const MeterReadings readings = readMeters();
        document_.Refresh(readings, timeOnBattery_, onBatteryCount_);
        room_.Rebuild(hint, Facts(readings));
    } catch (const core::ExceptionCore&) {
        ShowWarningBox(this);
    }
    update();
}

void ControlRoomView::RefreshMeters(int hint) {
    if (!CanRead()) return;
    Rebuild(hint);
    RequestCounters();
}

// Only one counter request runs at a time. The result object is shared between the worker step and
// the reply, and the worker writes to it only through the reader's output parameters.
void ControlRoomView::RequestCounters() {
    if (countersInFlight_ || !readCounters) return;
    countersInFlight_ = true;
    struct Counters {
        bool read = false;
        int32_t time = 0;
        int32_t count = 0;
    };
    auto result = std::make_shared<Counters>();
    // The document ends an old controller on the worker after this request.
    core::QVController* controller = document_.GetController();
    auto read = readCounters;
    // Once the view is destroyed, alive_ is released and the expired weak pointer stops the reply
    // before it touches this.
    std::weak_ptr<bool> alive = alive_;
    document_.Request([result, controller, read] { result->read = read(controller, result->time, result->count); },
                      [this, alive, result, controller] {
                          if (alive.expired()) return;
                          countersInFlight_ = false;
                          // The in-flight flag is cleared first so a later refresh can ask again.
                          // An unanswered read, or a reply for a controller the document has since
                          // replaced, leaves the stored counters alone.
                          if (!result->read || controller != document_.GetController()) return;
                          const bool changed = result->time != timeOnBattery_ || result->count != onBatteryCount_;
                          timeOnBattery_ = result->time;
                          onBatteryCount_ = result->count;
                          // An unchanged reply costs no rebuild.
                          if (changed && CanRead()) Rebuild(hint::kBatteryData);
                      });
}

void ControlRoomView::OnUpdate(unsigned hintCode) {
    // Hints that connection_ does not pass on only repaint, which may change the message shown.
    if (connection_.OnHint(hintCode)) RefreshMeters(static_cast<int>(hintCode));
    else update();
}

void ControlRoomView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!listsReady_) return;
    const unsigned message = MessageId();
    if (message == 0) {
        DrawControlRoomPicture(painter, rect());
        const QString headerLabel = QtString(ids::kListHeaderLabel);
        const QString headerValue = QtString(ids::kListHeaderValue);
        // The header strings are loaded once per paint and shared by all lists.
        for (const OverlayList* list : room_.AllLists()) DrawOverlayList(painter, *list, headerLabel, headerValue);
        return;
    }
    DrawMessagePicture(painter, rect());
    DrawStatusMessage(painter, rect(), ControlRoom::kMessageY, QtString(message));
}

}  // namespace console
