/*
 * Drives the audible-alarm dialog without widgets. CoreHornCalls wraps the horn component into
 * read and set callables that throw ExceptionRefused on any nonzero result. SilenceAlarm runs
 * these callables on the request runner and reports back through the shown, showMessage and end
 * callbacks set by its owner. Open must succeed before Silence works or OK sends anything.
 */
#include "console/dialogs/silence_alarm.h"

#include "console/dialogs/failure_text.h"
#include "core/client/exceptions.h"
#include "core/objects/diagnostics.h"
#include "protocol/nidi_catalogue.h"

namespace console {

HornCalls CoreHornCalls(core::QVUPSHornStatus* horn) {
    HornCalls calls;
    calls.read = [horn] {
        const core::QVUPSHornStatus::HornReading reading = horn->ReadUPSHornStatus(nullptr);
        if (reading.result != 0) throw core::ExceptionRefused(reading.result, protocol::msg::UPSHornStatus);
        return reading.state;
    };
    calls.set = [horn](int state) {
        // The state is stored on the component first, and SetUPSHornStatus then sends it.
        horn->SetHornStatus(static_cast<unsigned char>(state));
        const int result = horn->SetUPSHornStatus(nullptr);
        if (result != 0) throw core::ExceptionRefused(result, protocol::msg::UPSHornStatus);
    };
    return calls;
}

SilenceAlarm::SilenceAlarm(RequestRunner& runner, HornCalls calls) : runner_(runner), calls_(std::move(calls)) {}

void SilenceAlarm::Open() {
    // Only the callable is captured by the request itself; just the completion handlers use this
    // object.
    const auto read = calls_.read;
    runner_.Run<int>([read] { return read(); },
                     [this](int state) {
                         state_ = state;
                         // Only the enabled state checks the box, so a silenced alarm shows it
                         // cleared.
                         checked_ = state == kHornEnabled;
                         ready_ = true;
                         if (shown) shown();
                     },
                     [this](std::exception_ptr failure) {
                         showMessage(FailureText(failure));
                         end(false);
                     });
}

void SilenceAlarm::Silence() {
    // Does nothing before the state has been read or while another request is running.
    if (!ready_ || runner_.busy()) return;
    const auto set = calls_.set;
    runner_.Run([set] { set(kHornSilenced); }, nullptr,
                [this](std::exception_ptr failure) { showMessage(FailureText(failure)); });
}

int SilenceAlarm::ChangeFor(bool checked) const {
    // Checking the box while the alarm is silenced sends enabled. Clearing it while silenced sends
    // nothing, because disabled is sent only from enabled.
    if (checked && (state_ == kHornDisabled || state_ == kHornSilenced)) return kHornEnabled;
    if (!checked && state_ == kHornEnabled) return kHornDisabled;
    return -1;
}

void SilenceAlarm::Ok(bool checked) {
    if (runner_.busy()) return;
    // If the read never succeeded, OK ends the dialog as accepted without sending anything.
    const int change = ready_ ? ChangeFor(checked) : -1;
    if (change < 0) {
        end(true);
        return;
    }
    const auto set = calls_.set;
    runner_.Run([set, change] { set(change); }, [this] { end(true); },
                [this](std::exception_ptr failure) {
                    showMessage(FailureText(failure));
                    end(false);
                });
}

}  // namespace console
