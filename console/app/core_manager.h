#pragma once
// The console's single document: it owns the connection to one controller
// (through its core part), tells the views what changed by numbered hints,
// turns core's notifications into posted messages, and switches to another
// controller on request.
//
// Connecting talks to the service and may take many seconds, so it runs on
// a worker (the executor); its outcome comes back as a posted task that the
// window thread applies. While a connection is being made the console is
// busy: the frame refuses view switches and defers closing. Closing cancels
// the request in flight through core's idle callback.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/app/console_state.h"
#include "console/app/core_part.h"
#include "console/app/posted_messages.h"

namespace console {

// Update hints passed to every view.
namespace hint {
constexpr unsigned kControllerLost = 1;
constexpr unsigned kUpsStatus = 2;
constexpr unsigned kInputData = 3;
constexpr unsigned kOutputData = 4;
constexpr unsigned kBatteryData = 5;
constexpr unsigned kConnected = 6;
constexpr unsigned kReadOnly = 7;
constexpr unsigned kLoadPercent = 8;
constexpr unsigned kCommLost = 9;
constexpr unsigned kShutdownInverter = 10;
constexpr unsigned kConnectedAtStart = 11;
constexpr unsigned kLogsChanged = 12;
}  // namespace hint

// Private messages of the document to the frame, beside the frame's own.
namespace msg {
constexpr uint32_t kEnableMenu3 = 0x8101;   // wParam 0 or 1: the top-level menu at position 3
constexpr uint32_t kConnectionMade = 0x8102;  // wParam 1 at start-up
}  // namespace msg

struct ConnectRequest {
    std::string host;        // empty: this computer
    std::string accessCode;  // wiped by the connector's caller
    bool atStart = false;
    bool localFlag = true;
    bool wantPhases = false;
    core::NotificationCallback callback = nullptr;
    void* userData = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel;
};

struct ConnectOutcome {
    std::unique_ptr<core::QVController> controller;
    bool connected = false;
    ConnectionInfo info;
    std::string host;  // the host connected at last (a member's controller)
    bool localFlagCleared = false;
    // At start: the code was checked and refused. On a switch: the console
    // stays read-only (no code given, refused, or no answer).
    bool readOnly = false;
    std::string failure;
};

// Opens a controller; runs on a worker, never on the window thread.
class ControllerConnector {
public:
    virtual ~ControllerConnector();
    virtual ConnectOutcome Connect(const ConnectRequest& request) = 0;
};

// The real one, through core.
class CoreConnector : public ControllerConnector {
public:
    // Redirections from a member computer to its controller in one
    // connection; each connects again.
    static constexpr int kMaxMemberRedirections = 4;
    ConnectOutcome Connect(const ConnectRequest& request) override;
};

// A view of the document.
class DocumentView {
public:
    virtual ~DocumentView();
    virtual void OnUpdate(unsigned hintCode) = 0;
};

// The application's state that the document reads and a switch replaces.
struct AppState {
    std::string host;
    std::string accessCode;
    bool quiet = false;
    bool readOnly = false;
};

using Executor = std::function<void(std::function<void()>)>;

class QuorvexCoreMgr : public Core {
public:
    QuorvexCoreMgr(AppState& app, PostedMessageQueue& queue, ControllerConnector& connector, Executor executor);
    ~QuorvexCoreMgr() override;
    QuorvexCoreMgr(const QuorvexCoreMgr&) = delete;
    QuorvexCoreMgr& operator=(const QuorvexCoreMgr&) = delete;

    // The start-up connection to the application's host. Its hints reach
    // the views when it ends, in order: 10 (shutdown inverter set), 11, 7
    // (access code refused); a failure gives 1 (after the controller
    // dialog, when there is one, was not accepted).
    void Start();
    // A second console's request: an empty host does nothing.
    void SwitchController(const std::string& host, const std::string& accessCode);
    // Connects to host (this computer when empty); the result hint (6 or 1)
    // goes to all views.
    void ConnectController(const std::string& host);
    void ReleaseController();

    // Asks the request in flight to give up (at the next idle callback);
    // the owner then ends its worker before it destroys the document.
    void CancelRequests() { cancel_->store(true); }

    // Every request the views make of the controller: work runs on the
    // worker, then done on the window thread through the posted queue
    // (dropped when the document is gone by then). The window thread never
    // waits on the service.
    void Request(std::function<void()> work, std::function<void()> done);

    bool IsConnected() const { return HasController(); }
    bool GetLocalFlag() const { return localFlag_; }
    bool IsBusy() const { return busy_ > 0; }
    bool IsReadOnly() const { return app_.readOnly; }
    // The host being connected to (empty: this computer), and the host of
    // the last connection that failed (empty after a success).
    const std::string& ConnectingHost() const { return app_.host; }
    const std::string& FailedHost() const { return failedHost_; }
    // Why that connection failed, as the window shows it (empty after a
    // success).
    const std::string& FailureReason() const { return failureReason_; }

    void AddView(DocumentView* view);
    void RemoveView(DocumentView* view);
    void UpdateAllViews(unsigned hintCode);

    // The notification callback handed to core (any thread): posts the
    // code, except a load-percent code before any other.
    static int CoreNotifyCallback(void* userData, unsigned code, unsigned parameter);
    int OnCoreNotification(unsigned code, unsigned parameter);
    // A posted notification, on the window thread: to all views, unless it
    // belongs to a connection that is gone. Exceptions of the views are
    // dropped.
    void HandleNotification(const PostedMessage& message);

    // Hooks of the windows built later: the controller dialog (returns true
    // when accepted, with its read-only result) and the wait window.
    std::function<bool(bool& readOnly)> openControllerDialog;
    std::function<void(const std::string& text)> showWait;
    std::function<void()> closeWait;
    // A line for the program's output on each connection's outcome.
    std::function<void(const std::string& line)> report;
    // Whether the frame wants the phase count to choose its first view.
    bool wantPhases = false;
    // The state the main views keep from the hints, for all views and dialogs.
    ConsoleState consoleState;
    PostedMessageQueue& Queue() { return queue_; }

protected:
    // An old controller ends on the worker, after the requests queued
    // before it that may still use it.
    void RetireController(std::unique_ptr<core::QVController> controller) override;

private:
    struct Job;
    void Run(ConnectRequest request, std::function<void(ConnectOutcome&)> apply);
    ConnectRequest MakeRequest(const std::string& host, bool atStart) const;
    void Take(ConnectOutcome& outcome);
    void ApplyStart(ConnectOutcome& outcome);
    void ApplySwitch(ConnectOutcome& outcome, bool codeGiven);
    void PostMenusAfterSwitch();
    void Report(const ConnectOutcome& outcome) const;

    AppState& app_;
    PostedMessageQueue& queue_;
    ControllerConnector& connector_;
    Executor executor_;
    std::vector<DocumentView*> views_;
    std::atomic<bool> startUp_{true};
    std::atomic<uint64_t> generation_{1};
    bool localFlag_ = true;
    int busy_ = 0;
    std::string failedHost_;
    std::string failureReason_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Set while the document lives; a task posted by a job that ends after
    // the document is gone does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool destroying_ = false;
};

}  // namespace console
