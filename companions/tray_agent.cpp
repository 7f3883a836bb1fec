/*
 * Implements the tray agent's logic over the FileStore it shares with the service. Each timer tick
 * first checks and resets the service's heartbeat, then checks the stealth setting, then reads
 * status and tip into the values the view shows. The menu commands write the stealth setting or
 * call the console-start callback. The double click starts the console only after Start found the
 * icon hidden or EnableConsoleStart was called. The file also picks the single-instance lock path,
 * using a private runtime folder or a private folder under the temporary folder.
 */
#include "companions/tray_agent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/tray_values.h"
#include "platform/install_root.h"
#include "platform/user_session.h"

namespace companions {

namespace tv = common::tray_values;

// Exact string match only: "01" or " 1" give the warning icon.
int IconOfStatus(const std::string& status) {
    if (status == "1") return kNormalIcon;
    if (status == "2") return kAlarmIcon;
    return kWarningIcon;
}

// Counts characters by UTF-8 lead bytes and cuts just before the lead byte that would start
// character kMaxTipChars + 1. Example: with 128 ASCII bytes, at i = 127 the count before
// incrementing equals 127, so the first 127 bytes are returned. Continuation bytes short-circuit
// the test and are never counted.
std::string TipText(const std::string& tip) {
    size_t chars = 0;
    for (size_t i = 0; i < tip.size(); ++i) {
        // A character starts at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(tip[i]) & 0xC0) != 0x80 && chars++ == TrayAgentPresenter::kMaxTipChars) {
            return tip.substr(0, i);
        }
    }
    return tip;
}

TrayAgentPresenter::TrayAgentPresenter(platform::FileStore& store, std::function<bool()> startConsole)
    : store_(store), startConsole_(std::move(startConsole)) {}

std::string TrayAgentPresenter::value(const char* name) const {
    std::string text;
    // A value that cannot be read is returned as empty, whatever getString left in text.
    if (!store_.getString(tv::kKey, name, text)) text.clear();
    return text;
}

void TrayAgentPresenter::Start() {
    // Checked only here: hiding the icon later does not enable the double-click start.
    if (IsTrayIconHidden()) consoleStartEnabled_ = true;
}

TrayAgentPresenter::Tick TrayAgentPresenter::OnTimer() {
    if (!CheckServiceHeartbeat()) {
        // Because the test is <= 0, every tick after Quit also returns Quit.
        return --missesLeft_ <= 0 ? Tick::Quit : Tick::Unchanged;
    }
    // While hidden, the status is not read, so icon_ and tip_ keep their last values.
    if (IsTrayIconHidden()) return Tick::Hide;
    ShowStatusFromRegistry();
    return Tick::Show;
}

bool TrayAgentPresenter::CheckServiceHeartbeat() {
    // The service's true is read between raising and lowering wait. Writing false afterwards means
    // the next tick counts a beat only if the service wrote true again.
    store_.setString(tv::kKey, tv::kWait, tv::kWaitHeld);
    const bool alive = value(tv::kRunning) == tv::kTrue;
    store_.setString(tv::kKey, tv::kRunning, tv::kFalse);
    store_.setString(tv::kKey, tv::kWait, tv::kFalse);
    return alive;
}

bool TrayAgentPresenter::IsTrayIconHidden() {
    uint32_t show = 1;
    // When the value cannot be read, it is written as 1 and the icon counts as shown.
    if (!store_.getUint32(tv::kKey, tv::kShowIcon, show)) {
        store_.setUint32(tv::kKey, tv::kShowIcon, 1);
        return false;
    }
    return show == 0;
}

void TrayAgentPresenter::ShowStatusFromRegistry() {
    const std::string tip = value(tv::kTip);
    // An empty tip takes precedence over Status, so status 1 with an empty tip still shows the
    // warning icon with kUnknownTip.
    if (tip.empty()) {
        icon_ = kWarningIcon;
        tip_ = kUnknownTip;
        return;
    }
    icon_ = IconOfStatus(value(tv::kStatus));
    tip_ = TipText(tip);
}

void TrayAgentPresenter::StealthMode() {
    uint32_t show = 1;
    // Writes 0 only when the value is missing, unreadable, or not already 0.
    if (!store_.getUint32(tv::kKey, tv::kShowIcon, show) || show != 0) {
        store_.setUint32(tv::kKey, tv::kShowIcon, 0);
    }
}

bool TrayAgentPresenter::StartConsole() {
    // False when no callback was given or when the callback reports failure.
    return startConsole_ && startConsole_();
}

bool TrayAgentPresenter::OnDoubleClick() {
    return consoleStartEnabled_ && StartConsole();
}

bool StartConsoleProgram(const std::string& binFolder, std::string* error) {
    return platform::StartDetached({binFolder + "/Quorvex"}, nullptr, error);
}

namespace {

// A folder of uid's alone: itself (not a link), owned by uid, closed to others.
bool PrivateFolder(const std::string& path, uid_t uid) {
    // lstat makes a symbolic link fail the check instead of being followed. Any group or other
    // permission bit also fails it.
    struct stat folder {};
    return ::lstat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == uid &&
           (folder.st_mode & 077) == 0;
}

}  // namespace

std::string InstanceLockPath(const char* runtimeFolder, const std::string& tempFolder, uid_t uid,
                             std::string* error) {
    constexpr const char* kLockName = "/QVTrayAgent.lock";
    // Only an absolute runtime folder path is used; a null or relative one falls through to the
    // temporary folder.
    if (runtimeFolder != nullptr && runtimeFolder[0] == '/' && PrivateFolder(runtimeFolder, uid)) {
        return std::string(runtimeFolder) + kLockName;
    }
    const std::string own = tempFolder + "/QVTrayAgent-" + std::to_string(uid);
    // Made here when missing; an existing one is taken only when it passes.
    ::mkdir(own.c_str(), 0700);
    if (!PrivateFolder(own, uid)) {
        if (error != nullptr) {
            *error = own + " is not a private folder of this user: remove it, or log in with a runtime folder";
        }
        return {};
    }
    return own + kLockName;
}

std::string InstanceLockPath(std::string* error) {
    const char* temp = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path; otherwise /tmp.
    return InstanceLockPath(std::getenv("XDG_RUNTIME_DIR"), temp != nullptr && temp[0] == '/' ? temp : "/tmp",
                            ::getuid(), error);
}

std::string TrayValuesFolder(const std::string& installRoot) {
    return platform::InstallPaths(installRoot).join(tv::kFolder);
}

}  // namespace companions
