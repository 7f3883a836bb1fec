#pragma once
// The dots that move along the power path of the topology diagram: a chain
// of short segments (flows), straight ones of any length and 90-degree
// corners of seven steps. Each tick the dots stand nine steps apart along
// the whole chain and move one step on.

#include <vector>

namespace console {

struct FlowPoint {
    int x = 0;
    int y = 0;
    bool operator==(const FlowPoint& o) const { return x == o.x && y == o.y; }
};

struct FlowRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const FlowRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

enum class FlowKind { FlowDown, FlowUp, FlowRight, FlowLeft, FlowDownRight, FlowRightDown, FlowUpRight, FlowRightUp };

class Flow {
public:
    static constexpr int kCornerLength = 7;
    static constexpr int kBand = 8;
    static constexpr int kCornerSize = 12;

    // A straight kind with its length in pixels; a corner kind ignores the
    // length and takes seven steps.
    Flow(FlowKind kind, int x, int y, int length = kCornerLength);

    void Reset() { step_ = 0; }
    void Advance() { ++step_; }
    bool IsDone() const { return step_ >= length_; }
    // The dot's centre at the current step (asked only while not done).
    FlowPoint CurrentPoint() const;
    FlowRect Bounds() const;

    FlowKind kind() const { return kind_; }
    FlowPoint origin() const { return origin_; }
    int length() const { return length_; }
    int step() const { return step_; }
    bool IsCorner() const { return kind_ >= FlowKind::FlowDownRight; }

private:
    FlowKind kind_;
    FlowPoint origin_;
    int step_ = 0;
    int length_;
};

// The chain animation over the flows in chain order.
class FlowChain {
public:
    static constexpr int kSpacing = 9;   // steps between two dots
    static constexpr int kDotOffset = 4;  // the sprite's top-left from the dot's centre

    // One tick: the top-left corners of the dot sprites to draw, then the
    // phase moves on (modulo 9).
    std::vector<FlowPoint> Tick(std::vector<Flow>& flows);
    void ResetPhase() { phase_ = 0; }
    int phase() const { return phase_; }

private:
    int phase_ = 0;
};

}  // namespace console
