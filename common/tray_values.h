#pragma once
// The values the service and the tray agent share, under one key: the
// status and tip the service shows, the heartbeat both sides keep and the
// stealth setting. One spelling of each name and token for both sides.
// They live in a store of their own, apart from the service's settings:
// root and the members of the tray group read and write it, so it holds
// nothing secret.

namespace common::tray_values {

inline constexpr const char* kFolder = "Config/Tray";  // under the install root
// The desktop users an administrator adds to this group see the icon.
inline constexpr const char* kGroup = "qvtray";

inline constexpr const char* kKey = "SOFTWARE\\Tessaline\\Quorvex";
inline constexpr const char* kStatus = "Status";            // "1" normal, "2" alarm, "3" warning, "0" none
inline constexpr const char* kTip = "Tip";                  // the icon's text
inline constexpr const char* kRunning = "IsProcessRunning";  // heartbeat: the service sets, the agent clears
inline constexpr const char* kWait = "wait";                // the agent's mark while it checks the heartbeat
inline constexpr const char* kShowIcon = "ShowTrayIcon";    // 32-bit number; 0 hides the icon

inline constexpr const char* kTrue = "true";
inline constexpr const char* kFalse = "false";
// While "wait" holds this, the service leaves "IsProcessRunning" alone.
inline constexpr const char* kWaitHeld = kTrue;

}  // namespace common::tray_values
