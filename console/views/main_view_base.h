#pragma once
// What every main view shares, without any widget: the console's connection
// state kept from the document's hints, the top-level menus greyed and
// enabled by position as hints and capabilities change, which command is
// enabled, and what each command opens with which arguments.
//
// The views and the frame talk through posted messages only: the base posts
// the menu messages, the frame runs the menu handlers below when it drains
// them, after the update that posted them has finished.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "console/app/console_state.h"
#include "console/app/posted_messages.h"

namespace core {
class QVController;
}

namespace console {

// What the base asks of the connected UPS. Everything is false (every
// capability absent) while not connected.
struct UpsFacts {
    bool connected = false;
    bool hasUps = false;
    bool capable20 = false;   // power graph
    bool capable27 = false;   // tests
    bool capable28 = false;
    bool capable30 = false;   // immediate shutdown
    bool capable31 = false;   // shutdown commands
    bool capable114 = false;  // scheduled shutdown
    bool dryContact = false;
    bool kvr = false;
    bool halvern = false;
    bool apc = false;
    bool usbPort = false;
    int protocol = 0;
    bool powerFail = false;
    bool shutdownInverter = false;
    // core is reading the UPS information again after a communication change.
    bool commSettingChange = false;
};

// Top-level menu positions the base addresses.
constexpr int kMenuPositions = 8;
constexpr int kShutdownMenuPosition = 3;
constexpr int kTestMenuPosition = 4;

struct MenuBarState {
    std::array<bool, kMenuPositions> enabled{};
    MenuBarState() { enabled.fill(true); }
};

// Dialog results.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

// One window a command opens, with the arguments it is given.
struct DialogRequest {
    unsigned command = 0;
    std::string window;                       // the window's class name
    core::QVController* controller = nullptr;  // the document's; null offline
    bool parentIsView = true;                 // false: no parent
    unsigned caption = 0;                     // string id, 0 when none
    int page = -1;                            // first page of a sheet, -1 for a dialog
    bool readOnly = false;                    // log sheet, controller and access-code dialogs
    bool controllerLost = false;              // controller selection
    std::string prompt;                       // access-code entry
    int year = 0, month = 0, day = 0;         // historical data sheet's day; 0: today
};

// Where the commands' windows open; the result says how the window ended
// and, for the controller and access-code dialogs, the read-only state it
// settled on.
class DialogOpener {
public:
    virtual ~DialogOpener();
    struct Result {
        int code = kIdCancel;
        bool readOnly = false;
    };
    virtual Result Open(const DialogRequest& request) = 0;
};

// What the base needs of the document and the frame.
struct MainViewHost {
    std::function<UpsFacts()> facts;
    std::function<core::QVController*()> controller;
    // The main window is the console's frame (not a dialog of the start-up).
    std::function<bool()> frameIsMainWindow = [] { return true; };
    // A dialog or sheet is open over the frame.
    std::function<bool()> popupActive = [] { return false; };
    // Reads the node information and the shutdown preferences again after a
    // communication change; returns the shutdown inverter, throws core's
    // exceptions.
    std::function<bool()> reinitialize;
    // Tells core to read the UPS information again; also re-reads the load
    // segments when core asks for it.
    std::function<void()> markCommSettingChanged;
    std::function<void()> resetPolling;
    std::function<void(unsigned hint)> updateAllViews;
    std::function<void()> showWarningBox;
    std::function<void(const std::string& text, const std::string& caption)> showWait;
    std::function<void()> closeWait;
    std::function<void(bool lost)> notifyOpenControllerDialog;
    std::function<void()> closeSystemInfo;
    std::function<void()> refreshView;
    // The historical view is shown (command 32810 goes to it).
    std::function<bool()> historicalShown = [] { return false; };
    std::function<void()> beep;
    std::function<void(const std::string& address)> openAddress;
    // The frame's communication-setting-changed flag, taken and cleared.
    std::function<bool()> takeFrameCommChanged = [] { return false; };
    std::function<std::string()> hostName = [] { return std::string(); };
    std::function<std::string()> address = [] { return std::string(); };
    std::string helpFile;  // the application's help file
};

class QuorvexCoreMgr;
// What the document knows of its UPS; nothing while not connected.
UpsFacts DocumentUpsFacts(const QuorvexCoreMgr& document);
// The host callbacks that the document answers (facts, controller, the
// re-reads after a communication change, hints to all views, names).
MainViewHost DocumentHost(QuorvexCoreMgr& document);

class MainViewPresenter {
public:
    MainViewPresenter(ConsoleState& state, PostedMessageQueue& queue, MainViewHost host);

    // Every derived view calls this first.
    void OnUpdate(unsigned hint);
    int lastHint() const { return lastHint_; }

    bool CanUseController() const;
    bool IsUpsCommOk() const { return !state_.commLost; }
    bool IsJustConnected() const { return state_.justConnected; }

    // The menu handlers the frame runs for 0x8018, 0x801A, 0x8019 and 0x801C.
    void EnableShutdownMenu(bool enable, MenuBarState& menus);
    void EnableTestMenu(bool enable, MenuBarState& menus);
    void SetAllMenus(unsigned enable, MenuBarState& menus);
    void SetMenusForConnection(bool connected, MenuBarState& menus);
    bool testMenu() const { return testMenu_; }

    // Whether a command is enabled; -1 for a command without a rule here
    // (left to the frame).
    int CommandEnabled(unsigned command) const;
    // Runs a command; false for a command that is not the base's.
    bool OnCommand(unsigned command, DialogOpener& opener);
    // The historical data sheet on a page, showing the day (0: today).
    void OpenHistoricalSheet(int year, int month, int day, int page, DialogOpener& opener);

    // The web help address from the help file's folder ("reg_def.ini",
    // section "Defaults", key "WebHelp"), else the default.
    static std::string WebHelpAddress(const std::string& helpFile, const std::string& defaultAddress);
    static std::string defaultWebHelp;

private:
    void HintStep(unsigned hint);
    void Post(uint32_t id, uint64_t value = 0) { queue_.Post(id, value); }
    DialogRequest Request(unsigned command, const char* window) const;
    void AfterControllerSelection();
    void AfterAccessCode();

    ConsoleState& state_;
    PostedMessageQueue& queue_;
    MainViewHost host_;
    int lastHint_ = -1;
    bool testMenu_ = false;
    bool openControllerShown_ = false;
};

}  // namespace console
