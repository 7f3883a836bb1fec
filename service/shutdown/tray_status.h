#pragma once
// The service's status as the tray agent reads it: values "Status", "Tip",
// "IsProcessRunning" and "wait" under SOFTWARE\Tessaline\Quorvex in the
// file-backed store, kept by the status window when it or they change.

#include <string>

#include "common/tray_values.h"
#include "platform/file_store.h"
#include "service/events/status_lines.h"

namespace service {

// Tray status types as the agent shows them.
enum class TrayType : int { None = 0, Normal = 1, Alarm = 2, Warning = 3 };

class TrayStatus {
public:
    static constexpr const char* kKey = common::tray_values::kKey;
    static constexpr const char* kStatusValue = common::tray_values::kStatus;
    static constexpr const char* kTipValue = common::tray_values::kTip;
    static constexpr const char* kWaitValue = common::tray_values::kWait;
    static constexpr const char* kRunningValue = common::tray_values::kRunning;

    // The tips of the three states, the same texts the agent shows.
    static constexpr const char* kNormalTip = "Quorvex: the UPS is operating normally";
    static constexpr const char* kWarningTip = "Quorvex: UPS warning";
    static constexpr const char* kAlarmTip = "Quorvex: UPS alarm";

    explicit TrayStatus(platform::FileStore& store) : store_(store) {}

    // "IsProcessRunning" = "true".
    void MarkProcessRunning();
    // "Status" = the type in decimal, "Tip" = the tip (empty for none); then
    // "IsProcessRunning" = "true" unless "wait" reads "true".
    void UpdateTrayStatus(TrayType type, const char* tip);
    // The type and tip of a status-line colour.
    static TrayType TypeOf(LineColour colour);
    static const char* TipOf(LineColour colour);

private:
    void setUnlessHeld(const char* name, const std::string& value);

    platform::FileStore& store_;
};

}  // namespace service
