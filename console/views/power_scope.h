#pragma once
// The power scope: the topology diagram of the connected UPS with dots
// moving along the path the power takes, the input and output volt meters,
// the battery-time and load readings, the battery state as text and as a
// small looping clip, and an information balloon the operator clicks on and
// off. This part holds the state and decides what to draw; the view ticks,
// paints and forwards clicks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/app/core_part.h"
#include "console/views/flow_arrows.h"
#include "console/views/topology.h"
#include "console/views/volt_meter.h"

namespace console {

// What the power scope reads of the document and the UPS on a refresh.
struct PowerScopeFacts {
    bool canUseController = false;  // connected, no controller-lost pending
    bool justConnected = false;     // connected by a switch, no data yet
    bool upsCommOk = false;         // no UPS-communication-lost pending
    unsigned topologyByte = 0;
    bool dryContact = false;
    bool kvr = false;
    bool apc = false;
    SnapshotCache cache;
    int inputPhases = -1;
    int batteryState = 8;
    int batteryMajor = -1;  // run time, minutes and seconds; -1 unknown
    int batteryMinor = -1;
    // Status entries: whether any were read, and entry 30 (output blocked).
    bool hasStatus = false;
    bool outputBlockedStatus = false;
    // Extended status entries 0 or 1 set (read for dry-contact UPSs).
    bool extendedAlarm = false;
};

// One thing the view paints over the diagram, in order: a picture at its
// top-left corner, or a text centred on x with its top at y.
struct ScopeItem {
    int pictureId = 0;     // a picture when not 0
    unsigned textId = 0;   // a text: this string, or
    std::string text;      // this text when textId is 0
    int x = 0;
    int y = 0;
    bool fontA = false;    // the larger bold font, else the smaller
    uint32_t colour = 0;   // 0x00BBGGRR
};

// The picture over the diagram's background, as the facts call for.
struct ScopeDrawing {
    unsigned message = 0;  // the status message over the diagram; 0: none
    std::vector<ScopeItem> items;
    bool voltMeters = false;
};

class PowerScope {
public:
    static constexpr int kTimerMs = 200;
    static constexpr int kDryContactCheckMs = 1000;
    static constexpr int kAnimationFps = 30;
    // Places in the view.
    static constexpr FlowRect kBatteryReadingRect = {200, 340, 278, 386};
    static constexpr FlowRect kLoadReadingRect = {518, 340, 596, 386};
    static constexpr FlowRect kAnimationRect = {360, 320, 402, 362};
    static constexpr FlowPoint kBatteryStatePoint = {381, 368};
    static constexpr int kRaise = 140;
    static constexpr int kRaisedDx = 60;
    static constexpr int kRaisedDy = -8;
    static constexpr int kRaisedBatteryStateY = 228;
    static constexpr FlowPoint kInputMeterAt = {50, 115};
    static constexpr FlowPoint kOutputMeterAt = {670, 115};
    static constexpr FlowPoint kOutletAt = {72, 349};
    static constexpr FlowPoint kDryContactOutletAt = {63, 187};
    static constexpr int kOutletPicture = 496;
    static constexpr int kDryContactOutletPicture = 507;

    PowerScope();

    // The diagram kind the facts call for (0 without a usable controller).
    static int TopologyKind(const PowerScopeFacts& facts);
    // Battery flow state by battery state 0..8.
    static int FlowState(int batteryState);
    // The clip by battery state (0: none).
    static int AnimationClip(int batteryState);
    static int ClipFrames(int clip);

    // A document hint; true when it refreshed.
    bool OnUpdate(unsigned hint, const PowerScopeFacts& facts);
    void Refresh(const PowerScopeFacts& facts);
    void NewTopology(int kind, const PowerScopeFacts& facts);
    void UpdateVoltMeters(const PowerScopeFacts& facts);
    void OnOutputData(const PowerScopeFacts& facts);
    void RebuildFlows(const PowerScopeFacts& facts);
    // A dry-contact UPS's status hint asks for its extended status a second
    // later: the view runs this from a timer (never a wait on its thread).
    bool TakeDryContactCheck();
    void ApplyDryContactStatus(bool extendedAlarm);

    // One animation tick: the dot sprites' top-left corners. The view skips
    // ticks while paintGuard is set (a tick in progress, a modal dialog).
    std::vector<FlowPoint> TickDots();
    void SetPaintGuard(bool on) { paintGuard_ = on; }
    bool paintGuard() const { return paintGuard_; }

    // A click anywhere toggles the balloon and keeps the point.
    void Click(FlowPoint point);
    void CloseBalloon() { balloonVisible_ = false; }
    bool balloonVisible() const { return balloonVisible_; }
    // The hot spot under the last click while the balloon shows (picture id
    // 0: none to draw).
    TopologyHotSpot Balloon() const;

    // The caption of the picture (0: the view has data).
    static unsigned CaptionId(const PowerScopeFacts& facts, int diagramKind);
    // What to paint over the background; outlet: the receptacle picture
    // chosen in the preferences.
    ScopeDrawing Drawing(const PowerScopeFacts& facts, int outlet) const;

    int diagramKind() const { return diagramKind_; }
    const TTopology& topology() const { return *topology_; }
    TTopology& topology() { return *topology_; }
    const std::vector<TopologyLabel>& labels() const { return labels_; }
    const std::vector<Flow>& flows() const { return flows_; }
    int phase() const { return chain_.phase(); }
    VoltMeter& inputMeter() { return inputMeter_; }
    VoltMeter& outputMeter() { return outputMeter_; }
    // The battery clip: which, whether it shows and where.
    int animationClip() const { return animationClip_; }
    bool animationVisible() const { return animationVisible_; }
    FlowRect AnimationPlace() const;
    int pictureId() const { return pictureId_; }

private:
    std::unique_ptr<TTopology> topology_;
    int diagramKind_ = 0;
    unsigned lastHint_ = 0;
    int pictureId_ = 0;
    std::vector<TopologyLabel> labels_;
    std::vector<Flow> flows_;
    FlowChain chain_;
    VoltMeter inputMeter_{true};
    VoltMeter outputMeter_{false};
    bool paintGuard_ = false;
    bool balloonVisible_ = false;
    FlowPoint balloonPoint_;
    int animationClip_ = 0;
    bool animationVisible_ = false;
    bool dryContactCheck_ = false;
};

}  // namespace console
