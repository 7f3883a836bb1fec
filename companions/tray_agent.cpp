#include "companions/tray_agent.h"

#include <unistd.h>

#include <cstdlib>

#include "common/tray_values.h"
#include "platform/user_session.h"

namespace companions {

namespace tv = common::tray_values;

int IconOfStatus(const std::string& status) {
    if (status == "1") return kNormalIcon;
    if (status == "2") return kAlarmIcon;
    return kWarningIcon;
}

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
    if (!store_.getString(tv::kKey, name, text)) text.clear();
    return text;
}

void TrayAgentPresenter::Start() {
    if (IsTrayIconHidden()) consoleStartEnabled_ = true;
}

TrayAgentPresenter::Tick TrayAgentPresenter::OnTimer() {
    if (!CheckServiceHeartbeat()) {
        return --missesLeft_ <= 0 ? Tick::Quit : Tick::Unchanged;
    }
    if (IsTrayIconHidden()) return Tick::Hide;
    ShowStatusFromRegistry();
    return Tick::Show;
}

bool TrayAgentPresenter::CheckServiceHeartbeat() {
    store_.setString(tv::kKey, tv::kWait, tv::kWaitHeld);
    const bool alive = value(tv::kRunning) == tv::kTrue;
    store_.setString(tv::kKey, tv::kRunning, tv::kFalse);
    store_.setString(tv::kKey, tv::kWait, tv::kFalse);
    return alive;
}

bool TrayAgentPresenter::IsTrayIconHidden() {
    uint32_t show = 1;
    if (!store_.getUint32(tv::kKey, tv::kShowIcon, show)) {
        store_.setUint32(tv::kKey, tv::kShowIcon, 1);
        return false;
    }
    return show == 0;
}

void TrayAgentPresenter::ShowStatusFromRegistry() {
    const std::string tip = value(tv::kTip);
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
    if (!store_.getUint32(tv::kKey, tv::kShowIcon, show) || show != 0) {
        store_.setUint32(tv::kKey, tv::kShowIcon, 0);
    }
}

bool TrayAgentPresenter::StartConsole() {
    return startConsole_ && startConsole_();
}

bool TrayAgentPresenter::OnDoubleClick() {
    return consoleStartEnabled_ && StartConsole();
}

bool StartConsoleProgram(const std::string& binFolder, std::string* error) {
    return platform::StartDetached({binFolder + "/Quorvex"}, nullptr, error);
}

std::string InstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/QVTrayAgent.lock";
    return "/tmp/QVTrayAgent-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace companions
