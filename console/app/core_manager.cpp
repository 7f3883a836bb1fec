/*
 * Runs the document side of the console: connection requests go to the executor's worker, and
 * their outcomes come back as kRunTask messages that the window thread applies through Take and
 * then ApplyStart, ApplySwitch or ConnectController's lambda. The weak pointers taken from alive_
 * make posted tasks do nothing once the document is gone, busy_ counts requests between Run and
 * their apply, and generation_ stamps core notifications so those from a released controller are
 * dropped. Views get numbered hints at once through UpdateAllViews; menu and info-bar changes go
 * out as posted messages.
 */
#include "console/app/core_manager.h"

#include <algorithm>
#include <exception>

#include "console/app/command_line.h"
#include "core/client/exceptions.h"

namespace console {

ControllerConnector::~ControllerConnector() = default;
DocumentView::~DocumentView() = default;

QuorvexCoreMgr::QuorvexCoreMgr(AppState& app, PostedMessageQueue& queue, ControllerConnector& connector,
                               Executor executor)
    : app_(app), queue_(queue), connector_(connector), executor_(std::move(executor)) {}

QuorvexCoreMgr::~QuorvexCoreMgr() {
    // Cancel first so a connection still running gives up at its next idle callback.
    cancel_->store(true);
    *alive_ = false;
    // The owner ended the worker first: nothing uses the controller now.
    destroying_ = true;
    // With destroying_ set, a controller retired from here ends on this thread instead of in an
    // executor job.
    ClearConnection();
}

void QuorvexCoreMgr::RetireController(std::unique_ptr<core::QVController> controller) {
    if (destroying_) return;  // ends here
    // Wrapped in a shared_ptr because the Executor takes a std::function, which must be copyable,
    // and a lambda holding a unique_ptr is not.
    auto retired = std::make_shared<std::unique_ptr<core::QVController>>(std::move(controller));
    // A stopped worker drops the job and the controller with it, here.
    executor_([retired] { retired->reset(); });
}

void QuorvexCoreMgr::Request(std::function<void()> work, std::function<void()> done) {
    std::weak_ptr<bool> alive = alive_;
    PostedMessageQueue* queue = &queue_;
    executor_([queue, alive, work = std::move(work), done = std::move(done)]() mutable {
        work();
        PostedMessage message;
        message.id = msg::kRunTask;
        message.task = [alive, done = std::move(done)] {
            // done is skipped once alive_ has been destroyed with the document, and when it is
            // empty.
            if (!alive.expired() && done) done();
        };
        queue->Post(std::move(message));
    });
}

ConnectRequest QuorvexCoreMgr::MakeRequest(const std::string& host, bool atStart) const {
    ConnectRequest request;
    request.host = host;
    request.accessCode = app_.accessCode;
    request.atStart = atStart;
    request.localFlag = localFlag_;
    request.wantPhases = wantPhases;
    request.callback = &QuorvexCoreMgr::CoreNotifyCallback;
    // userData carries this back to CoreNotifyCallback; the cast only removes const, which the
    // void pointer requires.
    request.userData = const_cast<QuorvexCoreMgr*>(this);
    request.cancel = cancel_;
    return request;
}

void QuorvexCoreMgr::Run(ConnectRequest request, std::function<void(ConnectOutcome&)> apply) {
    // Raised on the window thread and lowered in the posted task, so IsBusy holds from here until
    // apply runs; once the document is gone the count is not touched again.
    ++busy_;
    std::weak_ptr<bool> alive = alive_;
    PostedMessageQueue* queue = &queue_;
    ControllerConnector* connector = &connector_;
    auto job = [queue, connector, alive, request = std::move(request), apply = std::move(apply), this]() mutable {
        // Connect blocks on the worker; the outcome goes into a shared_ptr because it owns the
        // controller and the posted task must be copyable.
        auto outcome = std::make_shared<ConnectOutcome>(connector->Connect(request));
        // The request's copy of the code is overwritten as soon as the connector no longer needs
        // it.
        WipeText(request.accessCode);
        PostedMessage done;
        done.id = msg::kRunTask;
        done.task = [alive, outcome, apply, this] {
            if (alive.expired()) return;  // the controller goes with the outcome
            --busy_;
            apply(*outcome);
        };
        queue->Post(std::move(done));
    };
    executor_(std::move(job));
}

void QuorvexCoreMgr::Report(const ConnectOutcome& outcome) const {
    if (!report) return;
    if (outcome.connected) report("connected: " + outcome.info.address + " (" + outcome.info.hostName + ")");
    else report("not connected: " + (outcome.host.empty() ? "this computer" : outcome.host) + ": " + outcome.failure);
}

void QuorvexCoreMgr::Take(ConnectOutcome& outcome) {
    Report(outcome);
    if (outcome.localFlagCleared) localFlag_ = false;
    if (!outcome.connected) {
        // A failed connection leaves the current controller in place; an empty host is recorded as
        // 127.0.0.1.
        failedHost_ = outcome.host.empty() ? "127.0.0.1" : outcome.host;
        failureReason_ = outcome.failure;
        return;
    }
    failedHost_.clear();
    failureReason_.clear();
    // After a redirection this is the member's controller, not the host first asked for.
    app_.host = outcome.host;
    SetConnection(std::move(outcome.controller), outcome.info);
}

void QuorvexCoreMgr::Start() {
    Run(MakeRequest(app_.host, true), [this](ConnectOutcome& outcome) { ApplyStart(outcome); });
}

void QuorvexCoreMgr::ApplyStart(ConnectOutcome& outcome) {
    Take(outcome);
    std::vector<unsigned> hints;
    if (outcome.connected) {
        // Hints are collected and sent only at the end, after the messages below are posted.
        if (outcome.info.shutdownInverter) hints.push_back(hint::kShutdownInverter);
        hints.push_back(hint::kConnectedAtStart);
        if (outcome.readOnly) {
            hints.push_back(hint::kReadOnly);
            app_.readOnly = true;
        }
        queue_.Post(msg::kRefreshInfoBar);
        queue_.Post(msg::kReevaluateMenus);
        queue_.Post(msg::kConnectionMade, 1);
    } else {
        bool readOnly = false;
        // Without a dialog hook the start counts as not accepted and gives kControllerLost.
        const bool accepted = openControllerDialog && openControllerDialog(readOnly);
        if (!accepted) {
            hints.push_back(hint::kControllerLost);
        } else if (readOnly) {
            hints.push_back(hint::kReadOnly);
            app_.readOnly = true;
        }
        queue_.Post(msg::kRefreshInfoBar);
    }
    for (unsigned h : hints) UpdateAllViews(h);
}

void QuorvexCoreMgr::ConnectController(const std::string& host) {
    Run(MakeRequest(host, false), [this](ConnectOutcome& outcome) {
        Take(outcome);
        queue_.Post(msg::kRefreshInfoBar);
        if (outcome.connected) queue_.Post(msg::kRecreateMainView);
        UpdateAllViews(outcome.connected ? hint::kConnected : hint::kControllerLost);
    });
}

void QuorvexCoreMgr::ReleaseController() {
    ClearConnection();
    // Notifications the old controller posted while it stopped are dropped.
    generation_.fetch_add(1);
}

void QuorvexCoreMgr::SwitchController(const std::string& host, const std::string& accessCode) {
    if (host.empty()) return;
    if (report) report("switch request: " + host);
    app_.host = host;
    WipeText(app_.accessCode);
    app_.accessCode = accessCode;
    // Releasing first bumps the generation, and Remove then drops notifications already queued, so
    // nothing of the old controller reaches the views during the switch.
    ReleaseController();
    queue_.Remove(msg::kCoreNotification);
    if (showWait) showWait("Switching Controllers");
    const bool codeGiven = !accessCode.empty();
    Run(MakeRequest(host, false), [this, codeGiven](ConnectOutcome& outcome) { ApplySwitch(outcome, codeGiven); });
}

void QuorvexCoreMgr::ApplySwitch(ConnectOutcome& outcome, bool codeGiven) {
    Take(outcome);
    queue_.Post(msg::kRefreshInfoBar);
    if (outcome.connected) {
        queue_.Post(msg::kRecreateMainView);
        UpdateAllViews(hint::kConnected);
        // Without a code the console stays read-only, whatever the service
        // would accept.
        app_.readOnly = !codeGiven || outcome.readOnly;
        // PostMenusAfterSwitch reads app_.readOnly, so it has to follow the assignment above.
        PostMenusAfterSwitch();
        if (closeWait) closeWait();
        return;
    }
    UpdateAllViews(hint::kControllerLost);
    // The dialog starts from the current read-only state, which changes only when the dialog is
    // accepted.
    bool readOnly = app_.readOnly;
    if (openControllerDialog && openControllerDialog(readOnly)) {
        app_.readOnly = readOnly;
    }
    if (closeWait) closeWait();
}

void QuorvexCoreMgr::PostMenusAfterSwitch() {
    if (app_.readOnly) {
        queue_.Post(msg::kEnableMenu3, 0);
        queue_.Post(msg::kEnableShutdownMenu, 0);
        queue_.Post(msg::kEnableTestMenu, 0);
        return;
    }
    queue_.Post(msg::kEnableMenu3, 1);
    if (!IsConnected()) {
        queue_.Post(msg::kEnableShutdownMenu, 0);
        queue_.Post(msg::kEnableTestMenu, 0);
        return;
    }
    const bool notInverter = !Info().shutdownInverter;
    // Example: a dry-contact unit without capability 30 gets both menus off; a normal unit with
    // the shutdown inverter set gets the shutdown menu off and the test menu on.
    if (Info().dryContact) {
        queue_.Post(msg::kEnableShutdownMenu, Info().capable30 && notInverter ? 1 : 0);
        queue_.Post(msg::kEnableTestMenu, 0);
    } else {
        queue_.Post(msg::kEnableShutdownMenu, notInverter ? 1 : 0);
        queue_.Post(msg::kEnableTestMenu, 1);
    }
}

void QuorvexCoreMgr::AddView(DocumentView* view) {
    // A view is listed once, however often it is added; RemoveView drops it wherever it is.
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void QuorvexCoreMgr::RemoveView(DocumentView* view) {
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

void QuorvexCoreMgr::UpdateAllViews(unsigned hintCode) {
    // A view may add or remove views while it updates.
    const std::vector<DocumentView*> views = views_;
    for (DocumentView* view : views) {
        // A view removed by an earlier OnUpdate is skipped; a view added during the loop waits for
        // the next hint.
        if (std::find(views_.begin(), views_.end(), view) != views_.end()) view->OnUpdate(hintCode);
    }
}

int QuorvexCoreMgr::CoreNotifyCallback(void* userData, unsigned code, unsigned parameter) {
    return static_cast<QuorvexCoreMgr*>(userData)->OnCoreNotification(code, parameter);
}

int QuorvexCoreMgr::OnCoreNotification(unsigned code, unsigned parameter) {
    // Only load-percent codes before the first other code are dropped; any other code ends the
    // start-up phase for good.
    if (code == hint::kLoadPercent && startUp_.load()) return 0;
    startUp_.store(false);
    PostedMessage message;
    message.id = msg::kCoreNotification;
    message.wParam = code;
    message.lParam = parameter;
    message.generation = generation_.load();
    queue_.Post(std::move(message));
    return 0;
}

void QuorvexCoreMgr::HandleNotification(const PostedMessage& message) {
    if (message.generation != generation_.load() || !IsConnected()) return;
    try {
        // Core's notification code goes to the views unchanged as the hint.
        UpdateAllViews(static_cast<unsigned>(message.wParam));
    } catch (const core::ExceptionCommunicationsError&) {
        // The next notification is handled normally.
    } catch (const std::exception&) {
    }
}

}  // namespace console
