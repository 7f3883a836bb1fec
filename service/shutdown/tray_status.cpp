#include "service/shutdown/tray_status.h"

namespace service {

void TrayStatus::MarkProcessRunning() {
    store_.setString(kKey, kRunningValue, common::tray_values::kTrue);
}

void TrayStatus::UpdateTrayStatus(TrayType type, const char* tip) {
    setUnlessHeld(kStatusValue, std::to_string(static_cast<int>(type)));
    setUnlessHeld(kTipValue, tip != nullptr ? tip : "");
    // The agent holds "wait" while it checks the heartbeat, so that the
    // service does not mark itself running between the agent's read and
    // its reset (the mark would be lost unseen).
    std::string wait;
    if (!store_.getString(kKey, kWaitValue, wait) || wait != common::tray_values::kWaitHeld) {
        setUnlessHeld(kRunningValue, common::tray_values::kTrue);
    }
}

void TrayStatus::setUnlessHeld(const char* name, const std::string& value) {
    // Twice a second, and nearly always already there: reading is cheaper
    // than taking the store's lock to find that out.
    std::string held;
    if (!store_.getString(kKey, name, held) || held != value) {
        store_.setString(kKey, name, value);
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
