#include "console/views/live_connection.h"

#include "console/app/core_manager.h"

namespace console {

bool LiveConnection::OnHint(unsigned hintCode) {
    switch (hintCode) {
    case hint::kControllerLost: controllerLost_ = true; return false;
    case hint::kCommLost: commLost_ = true; return false;
    case hint::kConnected:
        controllerLost_ = commLost_ = false;
        return false;
    case hint::kConnectedAtStart:
        controllerLost_ = commLost_ = false;
        justConnected_ = true;
        return false;
    case hint::kUpsStatus:
    case hint::kInputData:
    case hint::kOutputData:
    case hint::kBatteryData:
    case hint::kLoadPercent:
        commLost_ = false;
        justConnected_ = false;
        return true;
    default: return false;
    }
}

}  // namespace console
