#pragma once
// The service's status as the tray agent reads it: values "Status", "Tip",
// "IsProcessRunning" and "wait" under SOFTWARE\Tessaline\Quorvex in the
// file-backed store, kept by the status window twice a second.

#include <string>

#include "platform/file_store.h"
#include "service/events/status_lines.h"

namespace service {

// Tray status types as the agent shows them.
enum class TrayType : int { None = 0, Normal = 1, Alarm = 2, Warning = 3 };

class TrayStatus {
public:
    static constexpr const char* kKey = "SOFTWARE\\Tessaline\\Quorvex";
    static constexpr const char* kStatusValue = "Status";
    static constexpr const char* kTipValue = "Tip";
    static constexpr const char* kWaitValue = "wait";
    static constexpr const char* kRunningValue = "IsProcessRunning";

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
