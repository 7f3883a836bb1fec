#pragma once
// The audible-alarm dialog's rules, without any widget: the alarm state read
// when it opens, the box that enables the alarm, the silence button, and
// what OK sends. Every call runs on the dialog's request runner; every
// failure (no answer or a refusal by the service) is shown, never taken
// for a state.

#include <functional>
#include <string>

#include "console/dialogs/request_runner.h"

namespace core {
class QVUPSHornStatus;
}

namespace console {

// The alarm's states as the service and the UPS report and take them.
enum HornState { kHornDisabled = 0, kHornEnabled = 1, kHornSilenced = 2 };

// What the dialog asks of core; each throws core's exceptions (a refusal as
// core::ExceptionRefused).
struct HornCalls {
    std::function<int()> read;
    std::function<void(int state)> set;
};
// Over the connected controller's alarm component.
HornCalls CoreHornCalls(core::QVUPSHornStatus* horn);

class SilenceAlarm {
public:
    SilenceAlarm(RequestRunner& runner, HornCalls calls);

    // Reads the state; then shown (the box follows it), or the failure
    // shown and the dialog ended.
    void Open();
    bool ready() const { return ready_; }
    bool checked() const { return checked_; }
    int state() const { return state_; }

    // Sends "silenced"; a failure is shown and the dialog stays open.
    void Silence();
    // What OK sends for the box as it is now: -1 for nothing.
    int ChangeFor(bool checked) const;
    // Sends the change (if any), then ends the dialog; a failure is shown.
    void Ok(bool checked);

    std::function<void()> shown;
    std::function<void(const std::string& text)> showMessage;
    std::function<void(bool accepted)> end;

private:
    RequestRunner& runner_;
    HornCalls calls_;
    bool ready_ = false;
    bool checked_ = false;
    int state_ = kHornEnabled;
};

}  // namespace console
