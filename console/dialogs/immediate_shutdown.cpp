/*
 * Reads what the connected UPS allows and sends one manual shutdown through core, with
 * ImmediateShutdown keeping the dialog's rules apart from any widget. Open reads the target on the
 * request runner, marks the object ready and calls shown. Shutdown does nothing until then. After
 * Open, SegmentEntries, the allowed kinds and DelayLimit describe the choices. Shutdown checks the
 * delay text, asks confirm and sends the request on the runner, ending the dialog accepted whether
 * or not the send failed. showMessage, showRangeMessage, confirm and end are called without a null
 * check, so they must be set first.
 */
#include "console/dialogs/immediate_shutdown.h"

#include <algorithm>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "core/objects/comm_setting.h"
#include "core/objects/controller.h"
#include "core/objects/power_fail_timing.h"
#include "core/objects/shutdown_manual.h"
#include "core/objects/ups.h"

namespace console {

namespace {

// Services that do not serve this message drive protocol-2 UPSs whose
// delay counter holds only small values.
constexpr int16_t kLongDelayMessage = 114;
constexpr int kLimitedProtocol = 2;

}  // namespace

// Both calls capture the controller pointer, so the controller must outlive them.
ShutdownCalls CoreShutdownCalls(core::QVController* controller) {
    ShutdownCalls calls;
    calls.read = [controller] {
        ShutdownTarget target;
        core::QVUPS* ups = controller->getUps();
        target.dryContact = ups->IsDryContactUPS() && !ups->IsKVR();
        target.otherMaker = ups->IsAPC();
        // usb is set only for the other maker's UPS that has a comm setting, so it is false
        // otherwise.
        target.usb = target.otherMaker && ups->getCommSetting() != nullptr && ups->getCommSetting()->IsUSBPortType();
        target.ownProductLine = ups->IsHalvernUPS();
        // shortDelays needs both: the service answers 0 for message 114, and the UPS speaks
        // protocol 2.
        target.shortDelays = controller->isCapable(kLongDelayMessage) == 0 && ups->getUPSProtocol() == kLimitedProtocol;
        target.segments = ups->getNumLoadSegmentsOnly();
        // Without power-fail timing, unassignedMember stays false.
        if (core::QVPowerFailTiming* timing = controller->GetPFRT()) {
            timing->refreshLoadSegmentList();
            target.unassignedMember = timing->hasUnassignedByMember();
        }
        return target;
    };
    calls.send = [controller](ShutdownKind kind, int segment, int delay) {
        core::QVShutdownManual* manual = controller->getShutdownManual();
        switch (kind) {
        case ShutdownKind::Short:
            // A short shutdown always uses the fixed kShortShutdownTime and ignores delay, as does
            // the permanent one.
            manual->DoShortShutdown(segment, ImmediateShutdown::kShortShutdownTime);
            break;
        case ShutdownKind::Delayed:
            manual->DoLongShutdown(segment, delay);
            break;
        case ShutdownKind::Permanent:
            manual->DoPermShutdown(segment);
            break;
        }
    };
    return calls;
}

ImmediateShutdown::ImmediateShutdown(RequestRunner& runner, ShutdownCalls calls)
    : runner_(runner), calls_(std::move(calls)) {}

void ImmediateShutdown::Open() {
    // Only a copy of the read function goes to the runner's job.
    const auto read = calls_.read;
    runner_.Run<ShutdownTarget>([read] { return read(); },
                                [this](ShutdownTarget target) {
                                    target_ = target;
                                    ready_ = true;
                                    if (shown) shown();
                                },
                                [this](std::exception_ptr failure) {
                                    showMessage(FailureText(failure));
                                    // A failed read ends the dialog as cancelled, and shown is
                                    // never called.
                                    end(false);
                                });
}

std::vector<std::string> ImmediateShutdown::SegmentEntries() const {
    std::vector<std::string> entries{LoadResString(ids::kAllSegments)};
    // A member in no segment would be left out by a segment's shutdown.
    if (target_.segments > 1 && !target_.unassignedMember) {
        for (int n = 1; n <= target_.segments; ++n) {
            entries.push_back(FormatResString(ids::kSegmentEntry, {LoadResString(ids::kSegmentName), n}));
        }
    }
    return entries;
}

// Delayed is refused for dry contact and for the other maker over USB; permanent is refused for
// dry contact or any other-maker UPS.
bool ImmediateShutdown::delayedAllowed() const { return !target_.dryContact && !(target_.otherMaker && target_.usb); }
bool ImmediateShutdown::permanentAllowed() const { return !target_.dryContact && !target_.otherMaker; }

int ImmediateShutdown::DelayLimit() const {
    // shortDelays gives 17. The maker's own line caps the limit at 10000, and both together still
    // give 17.
    const int limit = target_.shortDelays ? kShortDelayLimit : kLargestDelay;
    return target_.ownProductLine ? std::min(limit, kOwnLineDelayLimit) : limit;
}

std::string ImmediateShutdown::RangeMessage() const { return FormatResString(ids::kDelayRange, {1, DelayLimit()}); }

void ImmediateShutdown::DelayEdited() {
    // Before the target is read, typing does not change the kind.
    if (ready_) kind_ = ShutdownKind::Delayed;
}

void ImmediateShutdown::Shutdown(const std::string& delayText, int segment) {
    // Ignored while a request is in flight, so a second press cannot send twice.
    if (!ready_ || runner_.busy()) return;
    const std::string text = delayText.substr(0, kMaxDelayChars);
    // Empty text is refused for every kind, not just the delayed one.
    if (text.empty()) {
        showRangeMessage(RangeMessage());
        return;
    }
    // The decimal value of its leading digits, as the field takes no more.
    long delay = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        // Parsing stops at the first non-digit: "12a" gives 12, "a12" gives 0, and at most five
        // digits (99999) are read.
        delay = delay * 10 + (c - '0');
    }
    // Only a delayed shutdown checks the range; short and permanent ignore the number.
    if (kind_ == ShutdownKind::Delayed && (delay < 1 || delay > DelayLimit())) {
        showRangeMessage(RangeMessage());
        return;
    }
    // A negative segment, such as no list selection, means all segments.
    if (segment < 0) segment = 0;
    const std::string question =
        segment == 0 ? LoadResString(ids::kConfirmShutdownAll) : FormatResString(ids::kConfirmShutdownSegment, {segment});
    if (!confirm(question, LoadResString(ids::kConfirmShutdownCaption))) return;
    // The request gets copies of the kind and values, so later edits cannot change what is sent.
    const auto send = calls_.send;
    const ShutdownKind kind = kind_;
    const int delayValue = static_cast<int>(delay);
    runner_.Run([send, kind, segment, delayValue] { send(kind, segment, delayValue); }, [this] { end(true); },
                [this](std::exception_ptr failure) {
                    showMessage(FailureText(failure));
                    // A failed send still ends the dialog accepted, after showing the failure.
                    end(true);
                });
}

}  // namespace console
