/*
 * Models the power-scope diagram without drawing it. Refresh picks a topology object from the
 * controller's facts and keeps its output mode, volt meters, flow paths and battery animation in
 * step. Drawing turns the current state into pictures, texts and an optional message for a
 * painter. NewTopology replaces the topology and its labels whenever the diagram kind changes,
 * including to kind 0 when the controller or UPS link is lost. Flows are rebuilt on each output
 * update and advanced by TickDots. Clicks toggle a balloon that the topology's hit test resolves.
 */
#include "console/views/power_scope.h"

#include <algorithm>
#include <cstdlib>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/colorref.h"
#include "console/views/control_room.h"

namespace console {

namespace {

bool ScopeKnown(int32_t v) { return v != kMissing; }

// Indexed by battery state 0 to 8. RebuildFlows builds no flows for a 0 entry.
constexpr int kFlowStateTable[9] = {1, 3, 2, 4, 1, 3, 2, 4, 0};

}  // namespace

// Starts on kind 0 with empty facts, so topology_ is set before the first update.
PowerScope::PowerScope() { NewTopology(0, PowerScopeFacts()); }

int PowerScope::TopologyKind(const PowerScopeFacts& f) {
    // Without a usable controller the kind is 0, whatever the topology byte says.
    if (!f.canUseController) return 0;
    return TTopology::KindOfTopologyByte(f.topologyByte, f.dryContact, f.kvr);
}

int PowerScope::FlowState(int batteryState) {
    // Out-of-range states give 0. For example, state 4 gives 1 and state 8 gives 0.
    return batteryState >= 0 && batteryState <= 8 ? kFlowStateTable[batteryState] : 0;
}

int PowerScope::AnimationClip(int s) {
    // Only states 0 to 3 and 7 have a clip. A result of 0 means no animation, and both
    // OnOutputData and Drawing check for it.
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

// Priority order: no controller, then just connected, then a lost UPS link or kind 0. A result of
// 0 means no message.
unsigned PowerScope::CaptionId(const PowerScopeFacts& f, int diagramKind) {
    if (!f.canUseController) return ids::kMsgNoController;
    if (f.justConnected) return ids::kMsgConnected;
    if (!f.upsCommOk || diagramKind == 0) return ids::kMsgUpsLost;
    return 0;
}

ScopeDrawing PowerScope::Drawing(const PowerScopeFacts& f, int outlet) const {
    ScopeDrawing d;
    const TTopology& topology = *topology_;
    const int kind = diagramKind_;
    auto picture = [&d](int id, int x, int y) {
        if (id != 0) d.items.push_back(ScopeItem{id, 0, {}, x, y, false, 0});
    };
    auto text = [&d](unsigned id, std::string value, int x, int y, bool fontA, uint32_t colour) {
        d.items.push_back(ScopeItem{0, id, std::move(value), x, y, fontA, colour});
    };
    const unsigned caption = CaptionId(f, kind);
    // Without topology status a message is always set, falling back to the connected notice.
    if (topology.state() == TopologyState::StatusNotAvailable) d.message = caption != 0 ? caption : ids::kMsgConnected;

    // Kind 6 uses its own outlet picture and place, and kind 0 has no outlet. outlet offsets the
    // picture id.
    if (kind == 6) {
        picture(kDryContactOutletPicture + outlet, kDryContactOutletAt.x, kDryContactOutletAt.y);
    } else if (kind != 0) {
        picture(kOutletPicture + outlet, kOutletAt.x, kOutletAt.y);
    }

    const int32_t mode = f.cache.outputMode;
    auto bypass = [&](bool onBypass) {
        // Only topologies with a bypass draw it. Off bypass, an extra picture covers the bypass
        // rect and the label is dimmed.
        if (topology.state() != TopologyState::OnlineWithBypass) return;
        const FlowRect& r = TTopology::kBypassOverlayRect;
        if (!onBypass) picture(146, r.left, r.top);
        text(ids::kScopeBypass, {}, 395, 100, false, onBypass ? colour::kBlack : colour::kDimText);
    };
    // An unusable controller, an unknown mode or kind 5 skips the boost/buck paths and this bypass
    // pass.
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
                // A path not in use is greyed, unless the UPS boosts or bucks.
                const bool greyed = !path.active && topology.outputMode != 3 && topology.outputMode != 4;
                if (greyed) picture(path.picture, path.rect.left, path.rect.top);
                // Centred on the path's rect, lifted by the path's dy.
                text(path.text, {}, (path.rect.left + path.rect.right) / 2, (path.rect.top + path.rect.bottom) / 2 - path.dy,
                     false, greyed ? colour::kDimText : colour::kBlack);
            }
        }
        bypass(mode == 2);
    }

    if (topology.ShowsReadings()) {
        const bool raised = topology.UsesRaisedLayout();
        // The raised layout moves the battery box right and the load box left by kRaisedDx, and
        // both boxes down by kRaisedDy.
        const int dx = raised ? kRaisedDx : 0;
        const int dy = raised ? kRaisedDy : 0;
        for (const TopologyLabel& label : labels_) text(label.textId, {}, label.x, label.y, false, label.colour);
        if (kind != 6) {
            // The battery's and the load's boxes, three lines each.
            constexpr int kLineStep = 15;
            const int top = kBatteryReadingRect.top + dy;
            // A -1 in either part of the battery time hides the input picture and the battery box.
            if (f.batteryMajor != -1 && f.batteryMinor != -1) {
                const PlacedPicture in = topology.InputPicture();
                picture(in.id, in.x, in.y);
                const int x = (kBatteryReadingRect.left + kBatteryReadingRect.right) / 2 + dx;
                text(ids::kScopeBatteryLine1, {}, x, top, true, colour::kBlack);
                text(ids::kScopeBatteryLine2, {}, x, top + kLineStep, true, colour::kBlack);
                text(0, FormatResString(ids::kScopeBatteryTime, {f.batteryMajor, f.batteryMinor}), x, top + 2 * kLineStep,
                     true, colour::kBlack);
            }
            // A missing load reading is shown as 0%.
            const int load = f.cache.loadPercent[0] == kMissing ? 0 : f.cache.loadPercent[0];
            const PlacedPicture out = topology.OutputPicture();
            picture(out.id, out.x, out.y);
            const int x = (kLoadReadingRect.left + kLoadReadingRect.right) / 2 - dx;
            text(ids::kScopeLoadLine1, {}, x, top, true, colour::kBlack);
            text(ids::kScopeLoadLine2, {}, x, top + kLineStep, true, colour::kBlack);
            text(0, FormatResString(ids::kScopeLoadPercent, {load}), x, top + 2 * kLineStep, true, colour::kBlack);
            const int s = f.batteryState;
            // s can only be 0 to 3 or 7 here, so the text id is kBatteryStateText0 plus that
            // state.
            if (!f.apc && AnimationClip(s) != 0 && kind != 5) {
                text(ids::kBatteryStateText0 + static_cast<unsigned>(s), {}, kBatteryStatePoint.x,
                     raised ? kRaisedBatteryStateY : kBatteryStatePoint.y, false, colour::kWhite);
            }
        }
    }
    // This pass needs neither a usable controller nor a known mode. bypass still returns at once
    // without a bypass topology.
    if (kind != 5) bypass(mode == 2);
    // Volt meters are hidden whenever a caption applies.
    d.voltMeters = topology.ShowsVoltMeters() && caption == 0;
    return d;
}

bool PowerScope::OnUpdate(unsigned hint, const PowerScopeFacts& facts) {
    // Recorded for every hint, so RebuildFlows can see it. Only the seven codes below refresh.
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
    // On a lost link the kind switches to 0 once. Later lost updates return without rebuilding.
    if (!f.upsCommOk || !f.canUseController) {
        if (diagramKind_ != 0) {
            diagramKind_ = 0;
            NewTopology(0, f);
        }
        return;
    }
    const int kind = TopologyKind(f);
    bool blocked = false;
    // The blocked flag is applied only when status is present. Otherwise the topology keeps its
    // earlier flag and blocked stays false.
    if (f.hasStatus) {
        blocked = f.outputBlockedStatus;
        topology_->outputBlocked = blocked;
    }
    if (kind != diagramKind_) {
        diagramKind_ = kind;
        NewTopology(kind, f);
    }
    // A blocked output still gets a new topology on a kind change, but skips the meters, mode and
    // flows.
    if (blocked) return;
    if (topology_->ShowsVoltMeters()) UpdateVoltMeters(f);
    const int32_t mode = f.cache.outputMode;
    // Unknown modes keep the previous mode, and the picture is fetched again only on a real
    // change.
    if (ScopeKnown(mode) && mode != topology_->outputMode) {
        topology_->outputMode = mode;
        pictureId_ = topology_->GetPictureId();
    }
    OnOutputData(f);
}

void PowerScope::NewTopology(int kind, const PowerScopeFacts& f) {
    topology_ = TTopology::ForKind(kind);
    pictureId_ = topology_->GetPictureId();
    // Three common labels come first, then the topology's own. OnOutputData then rebuilds flows
    // for the new topology.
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
    // Scales within 30 of each other share the larger one, so 253 and 240 both become 253 while
    // 260 and 220 stay apart. The 64-bit difference cannot overflow.
    if (ScopeKnown(inMax) && ScopeKnown(outMax) && std::abs(static_cast<int64_t>(inMax) - outMax) <= 30)
        inMax = outMax = std::max(inMax, outMax);
    inputMeter_.SetScaleMax(inMax);
    inputMeter_.SetHigh(c.inVoltageHigh);
    inputMeter_.SetWarnHigh(Core::WarnHigh(c.inVoltageHigh, c.inVoltageLow));
    inputMeter_.SetWarnLow(Core::WarnLow(c.inVoltageHigh, c.inVoltageLow));
    inputMeter_.SetLow(c.inVoltageLow);
    // Multi-phase input shows phase 1, either line-to-line or phase voltage.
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
    // Without an output scale, the output limits are ±10% of the reading, so 230 gives 253 and 207
    // on the input scale. The next branch does the same on the output scale when the output limits
    // equal the input limits. Otherwise the output's own limits and warning bands apply.
    if (!ScopeKnown(outMax) && ScopeKnown(inMax) && ScopeKnown(v)) {
        around(inMax);
    } else if (ScopeKnown(outMax) && ScopeKnown(v) && v != 0 && c.outVoltageHigh == c.inVoltageHigh &&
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
        // Kind is taken from the facts, not diagramKind_, and the topology decides whether the
        // clip shows.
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
    // Resets the dot chain's phase so dots restart on the new paths.
    chain_.ResetPhase();
    flows_.clear();
    int state;
    if (diagramKind_ == 6) {
        state = battery_flow::kResting;
        // Hint 2 arms a one-shot check that TakeDryContactCheck consumes.
        if (lastHint_ == 2) dryContactCheck_ = true;
    } else {
        state = FlowState(f.batteryState);
    }
    if (state != 0) topology_->BuildFlows(flows_, state);
}

bool PowerScope::TakeDryContactCheck() {
    // Returns true once per arming, then clears.
    const bool pending = dryContactCheck_;
    dryContactCheck_ = false;
    return pending;
}

void PowerScope::ApplyDryContactStatus(bool extendedAlarm) {
    // Only kind 6 reacts. An extended alarm gives the discharging flow, otherwise the resting one.
    if (diagramKind_ != 6) return;
    chain_.ResetPhase();
    flows_.clear();
    topology_->BuildFlows(flows_, extendedAlarm ? battery_flow::kDischarging : battery_flow::kResting);
}

std::vector<FlowPoint> PowerScope::TickDots() { return chain_.Tick(flows_); }

void PowerScope::Click(FlowPoint point) {
    // Each click toggles the balloon. The point is stored even when hiding.
    balloonVisible_ = !balloonVisible_;
    balloonPoint_ = point;
}

TopologyHotSpot PowerScope::Balloon() const {
    // While hidden, a default hot spot is returned without a hit test.
    if (!balloonVisible_) return TopologyHotSpot();
    return topology_->HitTest(balloonPoint_);
}

}  // namespace console
