/*
 * Closes the users' applications one window at a time, then powers the computer off once.
 * ApplicationCloser picks targets through DesktopWindows by visibility, the window rules and its
 * given-up list, and runs a fixed step schedule on each. LocalShutdown drives it from Tick under
 * its mutex and calls powerOff once no target is left.
 */
#include "service/shutdown/local_shutdown.h"

#include <algorithm>
#include <cctype>

namespace service {

namespace {

// Converting through unsigned char keeps std::tolower defined for bytes above 127.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && lowered(a) == lowered(b);
}

// Programs that end only on a quit message.
bool quitOnly(const std::string& className) {
    return equalIgnoringCase(className, "WOA") || className == "MSVCMainWindow";
}

constexpr const char* kDialogOwnerClass = "WinPopup";
constexpr const char* kQuitOnlyTitle = "Untitled - Notepad";

// Only steps 8, 14, 20 and 26 handle dialogs, and no message goes out on steps 1 to 25 between
// them.
bool isDialogStep(int step) {
    return step == 8 || step == 14 || step == 20 || step == 26;
}

}  // namespace

bool IsExcludedByRules(const std::vector<WindowRule>& rules, const std::string& className, const std::string& title) {
    for (const auto& rule : rules) {
        // Kinds C and c match the class name and any other kind matches the title; lower-case
        // kinds lower the name but not the rule text.
        const bool byClass = rule.kind == 'C' || rule.kind == 'c';
        const bool lowerKind = rule.kind == 'c' || rule.kind == 't';
        std::string name = byClass ? className : title;
        if (lowerKind) {
            name = lowered(name);
        }
        // Sign + needs the whole name equal ignoring case, and any other sign needs a
        // case-sensitive substring: kind t, sign -, text setup keeps a window titled Product Setup
        // open.
        const bool hit =
            rule.sign == '+' ? equalIgnoringCase(name, rule.text) : name.find(rule.text) != std::string::npos;
        if (hit) {
            return true;
        }
    }
    return false;
}

bool ApplicationCloser::isIgnored(DesktopWindows::Id id) const {
    return std::find(ignored_.begin(), ignored_.end(), id) != ignored_.end();
}

bool ApplicationCloser::pickTarget() {
    step_ = 0;
    dialogsHandled_ = 0;
    hasTarget_ = false;
    // The first qualifying window in List order is taken; when none is left the result is false,
    // which ends the closing.
    for (const auto& window : desktop_.List()) {
        if (window.visible && !window.className.empty() && !window.title.empty() && !isIgnored(window.id) &&
            !IsExcludedByRules(rules_, window.className, window.title)) {
            target_ = window;
            hasTarget_ = true;
            return true;
        }
    }
    return false;
}

bool ApplicationCloser::Step() {
    // Picking a target uses up the call. After step 50 the next pick skips the window while it is
    // in ignored_.
    if (!hasTarget_ || !desktop_.Exists(target_.id) || step_ > kGiveUpStep) {
        return pickTarget();
    }
    const bool dialogOwner = target_.className == kDialogOwnerClass;
    if (step_ == 0) {
        if (quitOnly(target_.className)) {
            desktop_.PostQuit(target_.id);
        } else {
            desktop_.NoteOwnWindows(target_.id);
            if (target_.title == kQuitOnlyTitle) {
                desktop_.PostQuit(target_.id);
            } else {
                desktop_.PostClose(target_.id);
            }
            dialogsHandled_ = 1;
        }
    } else if (isDialogStep(step_)) {
        // A window that handled no dialog at step 0 gets a quit here; from step 14 on, the count
        // covers only the latest round of dialogs.
        if (dialogsHandled_ == 0 && !dialogOwner) {
            desktop_.PostQuit(target_.id);
        } else {
            if (step_ >= 14) {
                dialogsHandled_ = 0;
            }
            dialogsHandled_ += desktop_.AnswerNewDialogs(target_.id);
        }
    } else if (step_ == kGiveUpStep) {
        // Once ignored_ is full, a given-up window can be picked again.
        if (ignored_.size() < kMaxIgnored) {
            ignored_.push_back(target_.id);
        }
    } else if (step_ > 26 && step_ < kGiveUpStep && !dialogOwner) {
        // Steps 27 to 49 post a quit each time, except to WinPopup windows.
        desktop_.PostQuit(target_.id);
    }
    ++step_;
    return true;
}

void LocalShutdown::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_.store(true);
    closer_.Reset();
}

void LocalShutdown::Tick() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The lock is released before powerOff, which takes the same non-recursive mutex.
        if (!started_.load() || powerOffRequested_.load() || closer_.Step()) {
            return;
        }
    }
    powerOff();
}

bool LocalShutdown::PowerOffNow() { return powerOff(); }

bool LocalShutdown::powerOff() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The operating system is asked once; a second request while it shuts
    // down, or after it refused, would only repeat the command.
    if (powerOffRequested_.exchange(true)) {
        return powerOffResult_;
    }
    // The request still counts as made, so later calls return false at once.
    if (action_ == nullptr) {
        log_.report(platform::EventLevel::Warning, "Local shutdown: no shutdown action is installed");
        powerOffResult_ = false;
        return false;
    }
    // The result of the closing step is not checked; only the power-off result is kept for later
    // calls.
    action_->run(platform::ShutdownStep::CloseApplications);
    powerOffResult_ = action_->run(platform::ShutdownStep::PowerOff);
    return powerOffResult_;
}

}  // namespace service
