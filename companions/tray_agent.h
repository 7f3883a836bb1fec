#pragma once
// The tray agent's logic, without Qt: what the icon shows, the heartbeat
// the service keeps in the settings store, the stealth setting, and the
// console start. The Qt view asks this once a second and paints the answer.

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/file_store.h"

namespace companions {

// Icon ids of the three states.
inline constexpr int kNormalIcon = 133;   // status 1
inline constexpr int kAlarmIcon = 132;    // status 2
inline constexpr int kWarningIcon = 131;  // status 3

// The menu and its commands.
inline constexpr const char* kStartConsoleText = "Start Quorvex";
inline constexpr const char* kStealthText = "Stealth Mode(Hide Icon)";
inline constexpr const char* kUnknownTip = "Critical: Controller status unknown";

// The icon id of a "Status" value: 1, 2 or 3; anything else shows as 3
// (there is no icon for it, and an unknown state is a warning).
int IconOfStatus(const std::string& status);
// The tip cut to kMaxTipChars characters, never inside a UTF-8 sequence.
std::string TipText(const std::string& tip);

class TrayAgentPresenter {
public:
    static constexpr int kMissesAllowed = 5;
    static constexpr int kTimerPeriodMs = 1000;
    static constexpr size_t kMaxTipChars = 127;

    enum class Tick { Show, Hide, Unchanged, Quit };

    // startConsole starts Bin/Quorvex; true when it started.
    TrayAgentPresenter(platform::FileStore& store, std::function<bool()> startConsole);

    // At start: a hidden icon enables the double click's console start.
    void Start();
    // Once a second: on a missed heartbeat Quit when it was the fifth of
    // the whole run, else Unchanged; Hide while the stealth setting is on;
    // else Show with icon() and tip() current.
    Tick OnTimer();

    // "IsProcessRunning" was "true" since the last check; resets it, with
    // "wait" held meanwhile so the service does not set it unseen.
    bool CheckServiceHeartbeat();
    // "ShowTrayIcon" is 0 (created as 1 when missing).
    bool IsTrayIconHidden();
    // Reads "Status" and "Tip" into icon() and tip().
    void ShowStatusFromRegistry();

    // "Stealth Mode(Hide Icon)": the next tick hides the icon.
    void StealthMode();
    // "Start Quorvex".
    bool StartConsole();
    // A left double click on the icon: starts the console once enabled.
    bool OnDoubleClick();
    // Enables the double click's console start.
    void EnableConsoleStart() { consoleStartEnabled_ = true; }

    int icon() const { return icon_; }
    const std::string& tip() const { return tip_; }
    int missesLeft() const { return missesLeft_; }
    bool consoleStartEnabled() const { return consoleStartEnabled_; }

private:
    std::string value(const char* name) const;

    platform::FileStore& store_;
    std::function<bool()> startConsole_;
    int missesLeft_ = kMissesAllowed;  // counted over the whole run
    bool consoleStartEnabled_ = false;
    int icon_ = kNormalIcon;
    std::string tip_;
};

// Starts the console, binFolder/Quorvex, with an argument vector and
// without waiting for it; false, with the reason in *error, when it could
// not be started.
bool StartConsoleProgram(const std::string& binFolder, std::string* error = nullptr);

// The single-instance lock of the agent in this user's session: in the
// session's runtime folder (runtimeFolder, from XDG_RUNTIME_DIR) when that is
// the user's own and closed to others, else in tempFolder/QVTrayAgent-<uid>,
// a folder made for the user alone. Empty, with the reason in *error, when
// that folder is not the user's own and private: another user could hold
// the lock, or replace it.
std::string InstanceLockPath(const char* runtimeFolder, const std::string& tempFolder, uid_t uid,
                             std::string* error = nullptr);
// The same for the running user and the system's temporary folder.
std::string InstanceLockPath(std::string* error = nullptr);
// The tray values' store of the install root (shared with the service).
std::string TrayValuesFolder(const std::string& installRoot);

}  // namespace companions
