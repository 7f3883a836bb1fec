#include "service/shutdown/tray_status.h"

namespace service {

void TrayStatus::MarkProcessRunning() {
    store_.setString(kKey, kRunningValue, "true");
}

void TrayStatus::UpdateTrayStatus(TrayType type, const char* tip) {
    store_.setString(kKey, kStatusValue, std::to_string(static_cast<int>(type)));
    store_.setString(kKey, kTipValue, tip != nullptr ? tip : "");
    // The agent sets "wait" while it restarts, so that the service does not
    // mark itself running over the agent's own value.
    std::string wait;
    if (!store_.getString(kKey, kWaitValue, wait) || wait != "true") {
        MarkProcessRunning();
    }
}

TrayType TrayStatus::TypeOf(LineColour colour) {
    switch (colour) {
        case LineColour::Red: return TrayType::Alarm;
        case LineColour::Yellow: return TrayType::Warning;
        case LineColour::Green: return TrayType::Normal;
    }
    return TrayType::Normal;
}

const char* TrayStatus::TipOf(LineColour colour) {
    switch (colour) {
        case LineColour::Red: return kAlarmTip;
        case LineColour::Yellow: return kWarningTip;
        case LineColour::Green: return kNormalTip;
    }
    return kNormalTip;
}

}  // namespace service
