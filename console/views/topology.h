#pragma once
// The topology diagram's states: for each kind of UPS power path, which
// picture the power scope shows, which parts of the view it shows, its
// captions, the hot spots that open information balloons, and the flows of
// the path the power takes now. Geometry and ids only; the view draws.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/views/flow_arrows.h"

namespace console {

constexpr int32_t kUnknownOutputMode = INT32_MIN;

struct TopologyHotSpot {
    FlowRect rect;
    int pictureId = 0;  // the balloon's picture; 0 in the empty record
    FlowPoint balloonPos;
};

struct TopologyLabel {
    unsigned textId = 0;
    int x = 0;  // centre
    int y = 0;  // top
    uint32_t colour = 0;  // 0x00BBGGRR
};

// A picture placed unscaled with its top-left corner at (x, y).
struct PlacedPicture {
    int id = 0;  // 0: none
    int x = 0;
    int y = 0;
};

enum class TopologyState { StatusNotAvailable, OnlineWithBypass, DryContact, Offline, LineInteractive, Snmp };

// Battery flow states.
namespace battery_flow {
constexpr int kCharging = 1;
constexpr int kFloating = 2;
constexpr int kDischarging = 3;
constexpr int kResting = 4;
}  // namespace battery_flow

class TTopology {
public:
    // The state of a diagram kind (0 to 6; any other gives not available).
    static std::unique_ptr<TTopology> ForKind(int kind);
    // A diagram kind from the controller's topology byte.
    static int KindOfTopologyByte(unsigned byte, bool dryContact, bool kvr);

    explicit TTopology(TopologyState state);

    TopologyState state() const { return state_; }
    int GetPictureId() const;
    bool ShowsVoltMeters() const;
    bool ShowsBatteryAnimation() const { return ShowsVoltMeters(); }
    bool ShowsReadings() const { return state_ != TopologyState::StatusNotAvailable; }
    bool UsesRaisedLayout() const { return state_ == TopologyState::Snmp; }
    PlacedPicture InputPicture() const;
    PlacedPicture OutputPicture() const;
    void BuildFlows(std::vector<Flow>& flows, int batteryFlowState) const;
    void AddLabels(std::vector<TopologyLabel>& labels) const;
    // The first hot spot containing the point (left and top edges inside,
    // right and bottom outside); the empty record when none does.
    TopologyHotSpot HitTest(FlowPoint point) const;
    const std::vector<TopologyHotSpot>& hotSpots() const { return hotSpots_; }

    // Line-interactive regulation paths: the overlays' places.
    static constexpr FlowRect kUpperPathRect = {255, 70, 255 + 180, 70 + 38};
    static constexpr FlowRect kLowerPathRect = {255, 141, 255 + 180, 141 + 38};
    static constexpr FlowRect kBypassOverlayRect = {246, 80, 544, 131};

    bool outputBlocked = false;
    int32_t outputMode = kUnknownOutputMode;

private:
    void BuildHotSpots();
    TopologyState state_;
    std::vector<TopologyHotSpot> hotSpots_;
};

}  // namespace console
