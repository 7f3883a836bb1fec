#include "console/views/power_scope.h"

#include <algorithm>
#include <cstdlib>

#include "console/app/string_ids.h"
#include "console/controls/colorref.h"
#include "console/views/control_room.h"

namespace console {

namespace {

bool Known(int32_t v) { return v != kMissing; }

constexpr int kFlowStateTable[9] = {1, 3, 2, 4, 1, 3, 2, 4, 0};

}  // namespace

PowerScope::PowerScope() { NewTopology(0, PowerScopeFacts()); }

int PowerScope::TopologyKind(const PowerScopeFacts& f) {
    if (!f.canUseController) return 0;
    return TTopology::KindOfTopologyByte(f.topologyByte, f.dryContact, f.kvr);
}

int PowerScope::FlowState(int batteryState) {
    return batteryState >= 0 && batteryState <= 8 ? kFlowStateTable[batteryState] : 0;
}

int PowerScope::AnimationClip(int s) {
    switch (s) {
    case 0: return 158;
    case 1: return 159;
    case 2: return 160;
    case 3:
    case 7: return 161;
    default: return 0;
    }
}

int PowerScope::ClipFrames(int clip) {
    switch (clip) {
    case 158:
    case 159: return 99;
    case 160: return 101;
    case 161: return 11;
    default: return 0;
    }
}

unsigned PowerScope::CaptionId(const PowerScopeFacts& f, int diagramKind) {
    if (!f.canUseController) return ids::kMsgNoController;
    if (f.justConnected) return ids::kMsgConnected;
    if (!f.upsCommOk || diagramKind == 0) return ids::kMsgUpsLost;
    return 0;
}

bool PowerScope::OnUpdate(unsigned hint, const PowerScopeFacts& facts) {
    lastHint_ = hint;
    switch (hint) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 9: Refresh(facts); return true;
    default: return false;
    }
}

void PowerScope::Refresh(const PowerScopeFacts& f) {
    if (!f.upsCommOk || !f.canUseController) {
        if (diagramKind_ != 0) {
            diagramKind_ = 0;
            NewTopology(0, f);
        }
        return;
    }
    const int kind = TopologyKind(f);
    bool blocked = false;
    if (f.hasStatus) {
        blocked = f.outputBlockedStatus;
        topology_->outputBlocked = blocked;
    }
    if (kind != diagramKind_) {
        diagramKind_ = kind;
        NewTopology(kind, f);
    }
    if (blocked) return;
    if (topology_->ShowsVoltMeters()) UpdateVoltMeters(f);
    const int32_t mode = f.cache.outputMode;
    if (Known(mode) && mode != topology_->outputMode) {
        topology_->outputMode = mode;
        pictureId_ = topology_->GetPictureId();
    }
    OnOutputData(f);
}

void PowerScope::NewTopology(int kind, const PowerScopeFacts& f) {
    topology_ = TTopology::ForKind(kind);
    pictureId_ = topology_->GetPictureId();
    labels_.clear();
    labels_.push_back({ids::kScopeLabelUtility, 86, 37, colour::kWhite});
    labels_.push_back({ids::kScopeLabelLoad, 704, 37, colour::kWhite});
    labels_.push_back({ids::kScopeLabelUps, 394, 37, colour::kWhite});
    topology_->AddLabels(labels_);
    OnOutputData(f);
}

void PowerScope::UpdateVoltMeters(const PowerScopeFacts& f) {
    if (!topology_->ShowsVoltMeters()) return;
    const SnapshotCache& c = f.cache;
    int32_t inMax = Core::ScaleMax(c.inVoltageHigh);
    int32_t outMax = Core::ScaleMax(c.outVoltageHigh);
    if (Known(inMax) && Known(outMax) && std::abs(static_cast<int64_t>(inMax) - outMax) <= 30)
        inMax = outMax = std::max(inMax, outMax);
    inputMeter_.SetScaleMax(inMax);
    inputMeter_.SetHigh(c.inVoltageHigh);
    inputMeter_.SetWarnHigh(Core::WarnHigh(c.inVoltageHigh, c.inVoltageLow));
    inputMeter_.SetWarnLow(Core::WarnLow(c.inVoltageHigh, c.inVoltageLow));
    inputMeter_.SetLow(c.inVoltageLow);
    if (f.inputPhases > 1) {
        inputMeter_.SetValue(UsesLineToLineInput(c) ? c.inLineVoltage[0] : c.inPhaseVoltage[0]);
    } else {
        inputMeter_.SetValue(c.inVoltage);
    }
    const int32_t v = UsesLineToLineOutput(c) ? c.outLineVoltage[0] : c.outPhaseVoltage[0];
    auto around = [&](int32_t top) {
        outputMeter_.SetScaleMax(top);
        outputMeter_.SetHigh(v * 110 / 100);
        outputMeter_.SetLow(v * 90 / 100);
    };
    if (!Known(outMax) && Known(inMax) && Known(v)) {
        around(inMax);
    } else if (Known(outMax) && Known(v) && v != 0 && c.outVoltageHigh == c.inVoltageHigh &&
               c.outVoltageLow == c.inVoltageLow) {
        around(outMax);
    } else {
        outputMeter_.SetScaleMax(outMax);
        outputMeter_.SetHigh(c.outVoltageHigh);
        outputMeter_.SetLow(c.outVoltageLow);
        outputMeter_.SetWarnHigh(Core::WarnHigh(c.outVoltageHigh, c.outVoltageLow));
        outputMeter_.SetWarnLow(Core::WarnLow(c.outVoltageHigh, c.outVoltageLow));
    }
    outputMeter_.SetValue(v);
}

void PowerScope::OnOutputData(const PowerScopeFacts& f) {
    RebuildFlows(f);
    bool show = false;
    // Nothing of the lost controller's or UPS's picture stays on the
    // message screen.
    if (!f.canUseController || diagramKind_ == 0) {
        animationVisible_ = false;
        return;
    }
    if (!f.apc) {
        const int s = f.batteryState;
        const int clip = AnimationClip(s);
        if (clip != 0 && TopologyKind(f) != 5) {
            animationClip_ = clip;
            show = topology_->ShowsBatteryAnimation();
        }
    }
    animationVisible_ = show;
}

FlowRect PowerScope::AnimationPlace() const {
    FlowRect r = kAnimationRect;
    if (topology_->UsesRaisedLayout()) {
        r.top -= kRaise;
        r.bottom -= kRaise;
    }
    return r;
}

void PowerScope::RebuildFlows(const PowerScopeFacts& f) {
    chain_.ResetPhase();
    flows_.clear();
    int state;
    if (diagramKind_ == 6) {
        state = battery_flow::kResting;
        if (lastHint_ == 2) dryContactCheck_ = true;
    } else {
        state = FlowState(f.batteryState);
    }
    if (state != 0) topology_->BuildFlows(flows_, state);
}

bool PowerScope::TakeDryContactCheck() {
    const bool pending = dryContactCheck_;
    dryContactCheck_ = false;
    return pending;
}

void PowerScope::ApplyDryContactStatus(bool extendedAlarm) {
    if (diagramKind_ != 6) return;
    chain_.ResetPhase();
    flows_.clear();
    topology_->BuildFlows(flows_, extendedAlarm ? battery_flow::kDischarging : battery_flow::kResting);
}

std::vector<FlowPoint> PowerScope::TickDots() { return chain_.Tick(flows_); }

void PowerScope::Click(FlowPoint point) {
    balloonVisible_ = !balloonVisible_;
    balloonPoint_ = point;
}

TopologyHotSpot PowerScope::Balloon() const {
    if (!balloonVisible_) return TopologyHotSpot();
    return topology_->HitTest(balloonPoint_);
}

}  // namespace console
