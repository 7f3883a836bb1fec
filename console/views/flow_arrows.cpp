/*
 * Computes where the animated dots sit on each tick along a chain of flow segments. Each Flow
 * keeps its own step counter. FlowChain::Tick resets the first flow and walks every flow in chain
 * order, one step at a time. It skips the current phase's steps, then records a dot every kSpacing
 * steps, so the dots shift one step per tick. The walk changes the step counters of the flows it
 * is given.
 */
#include "console/views/flow_arrows.h"

#include <cstddef>

namespace console {

namespace {

using Offsets = FlowPoint[Flow::kCornerLength];

// Per-step offsets from a corner's origin, one for each of its seven steps, inside its 12-pixel
// square; kDownRight runs from (4, 0) to (11, 7).
constexpr Offsets kDownRight = {{4, 0}, {4, 2}, {5, 4}, {6, 5}, {7, 6}, {9, 7}, {11, 7}};
constexpr Offsets kRightDown = {{0, 4}, {2, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 9}, {7, 11}};
constexpr Offsets kUpRight = {{4, 11}, {4, 9}, {5, 7}, {6, 6}, {7, 5}, {9, 4}, {11, 4}};
constexpr Offsets kRightUp = {{0, 7}, {2, 7}, {4, 6}, {5, 5}, {6, 4}, {7, 2}, {7, 0}};

// CurrentPoint calls this only for corner kinds, after handling the four straight ones; the fourth
// corner falls to the default.
const Offsets& OffsetsOf(FlowKind kind) {
    switch (kind) {
    case FlowKind::FlowDownRight: return kDownRight;
    case FlowKind::FlowRightDown: return kRightDown;
    case FlowKind::FlowUpRight: return kUpRight;
    default: return kRightUp;
    }
}

}  // namespace

// A corner's length is forced to seven so IsDone ends it after its seven offsets; this relies on
// the enum putting every corner after the straight kinds.
Flow::Flow(FlowKind kind, int x, int y, int length)
    : kind_(kind), origin_{x, y}, length_(kind >= FlowKind::FlowDownRight ? kCornerLength : length) {}

FlowPoint Flow::CurrentPoint() const {
    const int x = origin_.x, y = origin_.y, half = kBand / 2;
    switch (kind_) {
    case FlowKind::FlowDown: return {x + half, y + step_};
    // Up and left flows count back from the far end: with length 20, step 0 gives y + 20 and step
    // 19 gives y + 1.
    case FlowKind::FlowUp: return {x + half, y + length_ - step_};
    case FlowKind::FlowRight: return {x + step_, y + half};
    case FlowKind::FlowLeft: return {x + length_ - step_, y + half};
    default: {
        const FlowPoint offset = OffsetsOf(kind_)[step_ < kCornerLength ? step_ : kCornerLength - 1];
        return {x + offset.x, y + offset.y};
    }
    }
}

FlowRect Flow::Bounds() const {
    const int x = origin_.x, y = origin_.y;
    switch (kind_) {
    case FlowKind::FlowDown:
    case FlowKind::FlowUp: return {x, y, x + kBand, y + length_};
    case FlowKind::FlowRight:
    case FlowKind::FlowLeft: return {x, y, x + length_, y + kBand};
    default: return {x, y, x + kCornerSize, y + kCornerSize};
    }
}

std::vector<FlowPoint> FlowChain::Tick(std::vector<Flow>& flows) {
    std::vector<FlowPoint> dots;
    if (flows.empty()) return dots;
    std::size_t current = 0;
    // Later flows are reset by advance as the chain enters them, so steps left from the previous
    // tick do not carry over.
    flows[0].Reset();
    // One step along the chain; false when it ended.
    auto advance = [&]() {
        flows[current].Advance();
        if (!flows[current].IsDone()) return true;
        if (++current >= flows.size()) return false;
        flows[current].Reset();
        return true;
    };
    // A first flow that is already done (length zero or less) is left through advance before any
    // dot is placed.
    bool running = !flows[0].IsDone() || advance();
    // With phase 3 the first dot sits at the chain's fourth step; the next tick starts it one step
    // further.
    for (int i = 0; i < phase_ && running; ++i) running = advance();
    while (running) {
        const FlowPoint p = flows[current].CurrentPoint();
        dots.push_back({p.x - kDotOffset, p.y - kDotOffset});
        for (int i = 0; i < kSpacing && running; ++i) running = advance();
    }
    phase_ = (phase_ + 1) % kSpacing;
    return dots;
}

}  // namespace console
