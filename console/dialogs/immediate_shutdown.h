#pragma once
// The immediate shutdown dialog's rules, without any widget: what the UPS
// allows (kinds, delay), the load segments offered, the delay's range, the
// confirmation, and the one manual shutdown request it sends. Every call
// runs on the dialog's request runner.

#include <functional>
#include <string>
#include <vector>

#include "console/dialogs/request_runner.h"

namespace core {
class QVController;
}

namespace console {

// What the dialog learns of the controller when it opens.
struct ShutdownTarget {
    bool dryContact = false;     // a dry-contact UPS other than the KVR line
    bool otherMaker = false;     // another maker's UPS
    bool usb = false;            // connected by USB
    bool ownProductLine = false;  // the maker's own line
    bool shortDelays = false;    // a service without message 114 on UPS protocol 2
    int segments = 0;            // load segments, the main output not counted
    bool unassignedMember = false;  // a member computer in no segment
};

enum class ShutdownKind { Short = 0, Delayed = 1, Permanent = 2 };

// What the dialog asks of core; each throws core's exceptions.
struct ShutdownCalls {
    std::function<ShutdownTarget()> read;
    std::function<void(ShutdownKind kind, int segment, int delay)> send;
};
ShutdownCalls CoreShutdownCalls(core::QVController* controller);

class ImmediateShutdown {
public:
    static constexpr int kMaxDelayChars = 5;
    static constexpr int kLargestDelay = 65535;
    static constexpr int kShortDelayLimit = 17;
    static constexpr int kOwnLineDelayLimit = 10000;
    static constexpr int kShortShutdownTime = 1;

    ImmediateShutdown(RequestRunner& runner, ShutdownCalls calls);

    // Reads the target; then shown, or the failure shown and the dialog
    // ended (cancelled).
    void Open();
    bool ready() const { return ready_; }
    const ShutdownTarget& target() const { return target_; }
    // The texts of the segment list: entry 0 all segments, entry n segment n.
    std::vector<std::string> SegmentEntries() const;
    bool delayedAllowed() const;
    bool permanentAllowed() const;
    // The largest delay this controller takes; the range message names it.
    int DelayLimit() const;
    std::string RangeMessage() const;

    ShutdownKind kind() const { return kind_; }
    void SetKind(ShutdownKind kind) { kind_ = kind; }
    // Typing a delay chooses the delayed shutdown (once open).
    void DelayEdited();

    // The shutdown button: checks the delay, asks confirm (false: nothing
    // sent, the dialog stays), sends, ends the dialog (accepted) whether the
    // request was taken or not; a failure is shown first.
    void Shutdown(const std::string& delayText, int segment);

    std::function<void()> shown;
    std::function<void(const std::string& text)> showMessage;
    std::function<void(const std::string& text)> showRangeMessage;
    std::function<bool(const std::string& text, const std::string& caption)> confirm;
    std::function<void(bool accepted)> end;

private:
    RequestRunner& runner_;
    ShutdownCalls calls_;
    ShutdownTarget target_;
    bool ready_ = false;
    ShutdownKind kind_ = ShutdownKind::Short;
};

}  // namespace console
