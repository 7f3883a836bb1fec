#pragma once
// What the live views (control room, power scope) know of the connection
// from the document's hints: the controller or the UPS lost, and a
// connection just made by a switch with no data yet.

namespace console {

// A loss flag after a hint: set by the loss's own hint and ended by any
// other, except keepHint, which leaves a loss as it is.
bool LossAfterHint(bool wasLost, unsigned hintCode, unsigned lossHint, unsigned keepHint);

class LiveConnection {
public:
    // Returns true for a data hint (UPS status, input, output, battery, load
    // percent): the view refreshes its readings. A hint that ends a loss
    // makes the view redraw in any case.
    bool OnHint(unsigned hintCode);
    bool controllerLost() const { return controllerLost_; }
    bool commLost() const { return commLost_; }
    bool justConnected() const { return justConnected_; }

private:
    bool controllerLost_ = false;
    bool commLost_ = false;
    bool justConnected_ = false;
};

}  // namespace console
