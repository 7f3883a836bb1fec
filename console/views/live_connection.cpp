#include "console/views/live_connection.h"

#include "console/app/core_manager.h"

namespace console {

bool LossAfterHint(bool wasLost, unsigned hintCode, unsigned lossHint, unsigned keepHint) {
    return hintCode == lossHint || (wasLost && hintCode == keepHint);
}

bool LiveConnection::OnHint(unsigned hintCode) {
    if (hintCode == 0) return false;
    // Core tells of a loss once and then simply carries on with its data
    // when the service answers again: any other hint ends the loss, except
    // a load percent while the controller is lost and a status while the
    // UPS is.
    controllerLost_ = LossAfterHint(controllerLost_, hintCode, hint::kControllerLost, hint::kLoadPercent);
    commLost_ = LossAfterHint(commLost_, hintCode, hint::kCommLost, hint::kUpsStatus);
    switch (hintCode) {
    case hint::kConnected: justConnected_ = false; return false;
    case hint::kConnectedAtStart: justConnected_ = true; return false;
    case hint::kUpsStatus:
    case hint::kInputData:
    case hint::kOutputData:
    case hint::kBatteryData:
    case hint::kLoadPercent:
        justConnected_ = false;
        return true;
    default: return false;
    }
}

}  // namespace console
