/*
 * Implements the widget-free base the main views share. It turns the document's connection into a
 * UpsFacts snapshot and a set of host callbacks. It folds each hint into the shared ConsoleState
 * and posts menu messages to the queue for the frame to handle later. It answers whether each
 * command is enabled and opens each command's window through a DialogOpener. It also reads the web
 * help address from an ini file beside the help file. The presenter reads facts fresh through the
 * host on every call, so it caches no UPS data itself.
 */
#include "console/views/main_view_base.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "console/app/commands.h"
#include "console/app/core_manager.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "core/objects/controller.h"
#include "core/client/exceptions.h"
#include "core/objects/meters_and_status.h"
#include "core/objects/shutdown_manual.h"
#include "core/objects/ups.h"

namespace console {

namespace {

// Commands the base routes beside those of the frame's menus.
constexpr unsigned kRefresh = 32796;
// CommandEnabled always answers 0 for this command, and OnCommand has no case for it, so it
// returns false.
constexpr unsigned kNever = 32797;
// Shares its value with the savings calculator command: it is enabled when the controller is
// usable and opens the historical data sheet on page 1 instead of page 0.
constexpr unsigned kSummaryPage = cmd::kSavingsCalculator;
constexpr unsigned kWebHelp = 32803;
constexpr unsigned kVerifyAccessCode = 32806;
// Forwarded to the historical data command only when the historical view is shown and no popup is
// open; otherwise it beeps.
constexpr unsigned kHistoricalShortcut = 32810;
// Consumed by OnCommand without any action; CommandEnabled has no rule for it, so it answers -1.
constexpr unsigned kNothing = 32813;

// Already upper case, so matching it against the upper-cased help path makes the match
// case-insensitive on the path side only.
constexpr const char* kHelpFileName = "QUORVEX.HLP";
constexpr const char* kHelpProfile = "reg_def.ini";
// Profile values longer than this are cut to this many characters.
constexpr size_t kProfileValueMax = 260;

// Strips spaces, tabs, CR and LF from both ends; a blank or whitespace-only line yields an empty
// string, and "  a b \r" yields "a b".
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Each byte goes through unsigned char before toupper, because passing a negative char value to
// toupper is undefined; non-ASCII bytes keep their length, so offsets found in the result still
// fit the input.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// One key of one section of an ini-style file; empty when absent.
std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string text = Trim(line);
        // A header must be the whole trimmed line, so "[Defaults] ;note" matches no section and
        // switches inSection off.
        if (!text.empty() && text.front() == '[') {
            inSection = Upper(text) == "[" + Upper(section) + "]";
            continue;
        }
        if (!inSection) continue;
        const auto equals = text.find('=');
        // The key is trimmed before comparing, so "WebHelp = x" matches key "webhelp"; a line
        // without '=' is skipped.
        if (equals == std::string::npos || Upper(Trim(text.substr(0, equals))) != Upper(key)) continue;
        std::string value = Trim(text.substr(equals + 1));
        if (value.size() > kProfileValueMax) value.resize(kProfileValueMax);
        return value;
    }
    return {};
}

// Only web addresses are opened: the value comes from a file anyone with
// access to the install root can edit.
bool IsWebAddress(const std::string& address) {
    const std::string upper = Upper(address);
    return upper.rfind("HTTP://", 0) == 0 || upper.rfind("HTTPS://", 0) == 0;
}

}  // namespace

// Defined out of line so the class's virtual table is emitted in this file.
DialogOpener::~DialogOpener() = default;

// Returns the all-false default while disconnected; otherwise copies the connection info. The
// comm-setting flag is a static of QVUPS, so it is shared process-wide. hasUps and powerFail stay
// false unless a controller with a UPS exists.
UpsFacts DocumentUpsFacts(const QuorvexCoreMgr& document) {
    UpsFacts facts;
    if (!document.IsConnected()) return facts;
    const ConnectionInfo& info = document.Info();
    facts.connected = true;
    facts.capable20 = info.capable20;
    facts.capable27 = info.capable27;
    facts.capable28 = info.capable28;
    facts.capable30 = info.capable30;
    facts.capable31 = info.capable31;
    facts.capable114 = info.capable114;
    facts.dryContact = info.dryContact;
    facts.kvr = info.kvr;
    facts.halvern = info.halvern;
    facts.apc = info.otherMaker;
    facts.usbPort = info.usbPort;
    facts.protocol = info.upsProtocol;
    facts.shutdownInverter = info.shutdownInverter;
    facts.commSettingChange = core::QVUPS::GetCommSettingChangeFlag();
    if (core::QVController* controller = document.GetController()) {
        if (core::QVUPS* ups = controller->getUps()) {
            facts.hasUps = true;
            if (core::QVMetersAndStatus* meters = ups->getMetersAndStatus()) facts.powerFail = meters->getUPSinPowerFail();
        }
    }
    return facts;
}

// Every lambda captures the document by reference, so the host must not be called after the
// document is gone; unset callbacks keep the defaults from MainViewHost.
MainViewHost DocumentHost(QuorvexCoreMgr& document) {
    MainViewHost host;
    host.facts = [&document] { return DocumentUpsFacts(document); };
    host.controller = [&document] { return document.GetController(); };
    host.updateAllViews = [&document](unsigned h) { document.UpdateAllViews(h); };
    host.hostName = [&document] { return document.GetControllerHostNameText(); };
    host.address = [&document] { return document.GetControllerAddressText(); };
    // Sets the static comm flag first, then re-reads load segments only when core's flag asks,
    // clearing it so the re-read happens once per request.
    host.markCommSettingChanged = [&document] {
        core::QVUPS::SetCommSettingChangeFlag(true);
        core::QVController* controller = document.GetController();
        if (controller == nullptr || controller->getUps() == nullptr) return;
        if (core::QVUPS::GetUpdateNumLoadSegmentsFlag()) {
            controller->getUps()->reInitLoadSegments();
            core::QVUPS::SetUpdateNumLoadSegmentsFlag(false);
        }
    };
    // Returns the inverter setting read before refresh, or false when there is no controller or no
    // preferences; HintStep turns false into an enabled shutdown menu.
    host.reinitialize = [&document] {
        core::QVController* controller = document.GetController();
        if (controller == nullptr) return false;
        controller->reinitializeNodeInfo();
        core::QVGlobalShutdownPrefs* prefs = controller->getGlobalShutdownPrefs();
        if (prefs == nullptr) return false;
        const bool inverter = prefs->getShutdownInverter();
        prefs->refresh();
        return inverter;
    };
    host.resetPolling = [&document] {
        core::QVController* controller = document.GetController();
        if (controller != nullptr && controller->getUps() != nullptr) controller->getUps()->ResetUPSPollingData();
    };
    return host;
}

std::string MainViewPresenter::defaultWebHelp = "https://localhost/quorvex/help";

MainViewPresenter::MainViewPresenter(ConsoleState& state, PostedMessageQueue& queue, MainViewHost host)
    : state_(state), queue_(queue), host_(std::move(host)) {}

bool MainViewPresenter::CanUseController() const {
    return host_.facts().connected && !state_.controllerLost;
}

// A power failure disables the test menu. Without one, a UPS with test capability 27 or 28 enables
// it, and any other UPS posts nothing.
void MainViewPresenter::OnUpdate(unsigned hint) {
    if (hint == hint::kInputData) {
        const UpsFacts facts = host_.facts();
        if (facts.connected && facts.powerFail) {
            Post(msg::kEnableTestMenu, 0);
        } else if (facts.capable27 || facts.capable28) {
            Post(msg::kEnableTestMenu, 1);
        }
    }
    // Runs before the read-only and last-hint checks so the loss flags those checks read are
    // current.
    HintStep(hint);
    // The frame exists before its first connection ends and greyed the
    // menus for no connection; a connection's hint brings them back.
    if ((hint == hint::kConnected || hint == hint::kConnectedAtStart) && host_.frameIsMainWindow()) {
        Post(msg::kMenusForConnection, 1);
    }
    if (hint == hint::kReadOnly) {
        state_.readOnly = true;
        Post(msg::kEnableShutdownMenu, 0);
        Post(msg::kEnableTestMenu, 0);
    }
    if (hint == hint::kShutdownInverter) Post(msg::kEnableShutdownMenu, 0);
    // Menus are re-evaluated once, on the first hint after a comm-lost or connected-at-start hint.
    // lastHint_ starts at -1, so the very first hint never triggers this. Hint 0 is not recorded,
    // so it neither triggers nor resets the check.
    const bool wasConnectionHint = lastHint_ == static_cast<int>(hint::kCommLost) ||
                                   lastHint_ == static_cast<int>(hint::kConnectedAtStart);
    const bool isConnectionHint = hint == hint::kCommLost || hint == hint::kConnectedAtStart;
    if (wasConnectionHint && !isConnectionHint && !state_.readOnly && host_.frameIsMainWindow()) {
        Post(msg::kReevaluateMenus);
    }
    if (hint != 0) lastHint_ = static_cast<int>(hint);
    // Closes the system information sheet only while OnCommand has marked it open and the
    // controller is lost.
    if (state_.systemInfoOpen && state_.controllerLost && host_.closeSystemInfo) host_.closeSystemInfo();
}

void MainViewPresenter::HintStep(unsigned hint) {
    // Hint 0 changes no state at all.
    if (hint == 0) return;
    const UpsFacts facts = host_.facts();
    if (facts.connected) {
        // The frame's flag is taken, and so cleared, on every nonzero hint while connected; while
        // disconnected it stays pending.
        const bool frameFlag = host_.takeFrameCommChanged();
        if (frameFlag || facts.commSettingChange) {
            if (host_.markCommSettingChanged) host_.markCommSettingChanged();
            try {
                // An exception leaves shutdownMenu unchanged and shows the warning box; the wait
                // window is closed either way.
                if (host_.reinitialize) state_.shutdownMenu = !host_.reinitialize();
            } catch (const core::Exception&) {
                if (host_.showWarningBox) host_.showWarningBox();
            }
            if (host_.closeWait) host_.closeWait();
            if (host_.frameIsMainWindow()) {
                Post(msg::kRefreshInfoBar);
                if (!state_.readOnly) Post(msg::kReevaluateMenus);
            }
        }
    }

    const bool wasLost = state_.controllerLost;
    // Only the controller-lost hint sets the loss; any other nonzero hint clears it, except the
    // load-percent case restored just below.
    state_.controllerLost = hint == hint::kControllerLost;
    if (state_.controllerLost != wasLost) {
        // A load-percent notification while lost does not end the loss.
        if (wasLost && hint == hint::kLoadPercent) state_.controllerLost = true;
        if (host_.frameIsMainWindow()) {
            Post(msg::kMenusForConnection, state_.controllerLost ? 0 : 1);
            if (openControllerShown_ && host_.notifyOpenControllerDialog) {
                host_.notifyOpenControllerDialog(state_.controllerLost);
            }
        }
    }

    const bool wasCommLost = state_.commLost;
    // Same rule as the controller loss, with the UPS status hint keeping the loss. In that case
    // the test menu is disabled, and on the main window the disable is posted a second time.
    state_.commLost = hint == hint::kCommLost;
    if (state_.commLost != wasCommLost) {
        // A status notification while communication is lost does not end it.
        if (wasCommLost && hint == hint::kUpsStatus) {
            state_.commLost = true;
            Post(msg::kEnableTestMenu, 0);
        }
        if (host_.frameIsMainWindow()) Post(msg::kEnableTestMenu, state_.commLost ? 0 : 1);
    }

    // True only right after a connected-at-start hint; the next nonzero hint clears it.
    state_.justConnected = hint == hint::kConnectedAtStart;
}

// The remembered state takes the request, forced off in read-only mode. A dry-contact UPS without
// capability 30 keeps the menu greyed even when the remembered state is on.
void MainViewPresenter::EnableShutdownMenu(bool enable, MenuBarState& menus) {
    if (state_.readOnly) enable = false;
    state_.shutdownMenu = enable;
    menus.enabled[kShutdownMenuPosition] = enable;
    const UpsFacts facts = host_.facts();
    if (facts.connected && facts.dryContact && !facts.capable30) menus.enabled[kShutdownMenuPosition] = false;
}

// Any connected dry-contact UPS keeps the test menu greyed, whatever was requested.
void MainViewPresenter::EnableTestMenu(bool enable, MenuBarState& menus) {
    if (state_.readOnly) enable = false;
    testMenu_ = enable;
    menus.enabled[kTestMenuPosition] = enable;
    const UpsFacts facts = host_.facts();
    if (facts.connected && facts.dryContact) menus.enabled[kTestMenuPosition] = false;
}

// Every position takes the on/off value. With enable 1 the remembered shutdown and test flags
// follow capabilities 31 and 27/28 instead, while the menus stay enabled. Any other nonzero value,
// such as 2, enables both flags outright.
void MainViewPresenter::SetAllMenus(unsigned enable, MenuBarState& menus) {
    const UpsFacts facts = host_.facts();
    const bool on = enable != 0;
    state_.shutdownMenu = on;
    testMenu_ = on;
    for (int i = 0; i <= 2; ++i) menus.enabled[i] = on;
    if (enable == 1) state_.shutdownMenu = facts.capable31;
    menus.enabled[kShutdownMenuPosition] = on;
    if (enable == 1) testMenu_ = facts.capable27 || facts.capable28;
    for (int i = kTestMenuPosition; i < kMenuPositions; ++i) menus.enabled[i] = on;
}

// Positions 0 and 7 are left untouched. For example, connected without capability 31 but with the
// inverter set, positions 1 to 3 grey out while 5 and 6 stay enabled.
void MainViewPresenter::SetMenusForConnection(bool connected, MenuBarState& menus) {
    const UpsFacts facts = host_.facts();
    state_.shutdownMenu = connected;
    testMenu_ = connected;
    const bool shutdown = connected && facts.connected && (facts.capable31 || !facts.shutdownInverter);
    menus.enabled[1] = shutdown;
    menus.enabled[2] = shutdown;
    menus.enabled[kShutdownMenuPosition] = shutdown && !state_.readOnly;
    const bool tests = connected && facts.connected && (facts.capable27 || facts.capable28);
    menus.enabled[kTestMenuPosition] = tests && !state_.readOnly;
    menus.enabled[5] = connected;
    menus.enabled[6] = connected;
}

// Answers 1 enabled, 0 greyed, or -1 to leave the command to the frame.
int MainViewPresenter::CommandEnabled(unsigned command) const {
    const UpsFacts facts = host_.facts();
    const bool usable = CanUseController();
    const bool writable = usable && !state_.readOnly;
    switch (command) {
    case cmd::kScheduledShutdown:
        if (!facts.connected || !facts.hasUps) return 0;
        if (facts.apc && facts.usbPort) return 0;
        if (facts.halvern) return 0;
        if (!usable || facts.commSettingChange) return 0;
        // A KVR UPS that passed the checks above is handed to the frame's own rule.
        if (facts.kvr) return -1;
        return !state_.readOnly && state_.shutdownMenu && !facts.dryContact && facts.capable114 ? 1 : 0;
    case cmd::kUpsConfiguration:
    case cmd::kCustomizedAlerts:
    case cmd::kCommunicationSettings:
    case cmd::kDataCollection:
    case cmd::kControllerPreferences: return writable ? 1 : 0;
    case cmd::kExportData:
    case cmd::kSystemInformation:
    case cmd::kLogs:
    case cmd::kHistoricalData:
    case cmd::kChangeAccessCode:
    case cmd::kNetworkTests:
    case cmd::kCopyConfiguration:
    case cmd::kEnterAccessCode:
    case kSummaryPage:
    case kVerifyAccessCode: return usable ? 1 : 0;
    case cmd::kImmediateShutdown:
        return writable && IsUpsCommOk() && state_.shutdownMenu && !facts.powerFail && facts.capable30 ? 1 : 0;
    case cmd::kUpsTests: return writable && IsUpsCommOk() && !facts.powerFail ? 1 : 0;
    case cmd::kPowerGraph:
        if (facts.kvr) return 0;
        return usable && facts.capable20 ? 1 : 0;
    case kNever: return 0;
    case cmd::kSilenceAlarm:
        if (facts.dryContact || facts.kvr) return -1;
        return usable && !facts.apc && facts.protocol != 2 ? 1 : 0;
    default: return -1;
    }
}

// The controller stays null when the host has no controller callback.
DialogRequest MainViewPresenter::Request(unsigned command, const char* window) const {
    DialogRequest request;
    request.command = command;
    request.window = window;
    request.controller = host_.controller ? host_.controller() : nullptr;
    return request;
}

bool MainViewPresenter::OnCommand(unsigned command, DialogOpener& opener) {
    auto sheet = [&](const char* window, unsigned caption, int page) {
        DialogRequest request = Request(command, window);
        request.caption = caption;
        request.page = page;
        return opener.Open(request);
    };
    auto dialog = [&](const char* window) { return opener.Open(Request(command, window)); };
    switch (command) {
    case cmd::kScheduledShutdown:
        try {
            // Only this command catches core's exceptions around opening; an exception from any
            // other dialog propagates to the caller.
            dialog("ScheduledShutdownDialog");
        } catch (const core::Exception&) {
            if (host_.showWarningBox) host_.showWarningBox();
        }
        return true;
    case cmd::kUpsConfiguration: dialog("UPSConfigurationDialog"); return true;
    case cmd::kSystemPreferences: {
        DialogRequest request = Request(command, "SystemPrefSheet");
        request.caption = ids::kSystemPrefCaption;
        request.page = 0;
        const bool usable = CanUseController();
        // The sheet opens even offline, with no controller. Views are told of battery and status
        // changes only after OK and only while the controller was usable.
        if (!usable) request.controller = nullptr;
        if (opener.Open(request).code == kIdOk && usable && host_.updateAllViews) {
            host_.updateAllViews(hint::kBatteryData);
            host_.updateAllViews(hint::kUpsStatus);
        }
        return true;
    }
    case cmd::kExportData: dialog("ExportDataDialog"); return true;
    case cmd::kCustomizedAlerts: dialog("CustomizedAlertsDialog"); return true;
    case cmd::kSystemInformation:
        // Set only while the modal sheet is open, so OnUpdate can close it if the controller is
        // lost meanwhile.
        state_.systemInfoOpen = true;
        sheet("SystemInfoSheet", ids::kSystemInfoCaption, 0);
        state_.systemInfoOpen = false;
        return true;
    case cmd::kCommunicationSettings: {
        DialogRequest request = Request(command, "CommunicationSettingsDialog");
        request.parentIsView = false;
        opener.Open(request);
        // The flag is read after the dialog closes, so the wait window appears only when the
        // dialog started a communication change.
        if (host_.facts().commSettingChange) {
            // The hint step closes the wait window once the change is applied.
            if (host_.showWait) host_.showWait(LoadResString(ids::kApplyingCommSettings), LoadResString(ids::kWaitCaption));
            if (host_.resetPolling) host_.resetPolling();
        }
        return true;
    }
    case cmd::kImmediateShutdown: dialog("ImmediateShutdownDialog"); return true;
    case cmd::kUpsTests: sheet("TestSheet", ids::kTestSheetCaption, 0); return true;
    case cmd::kLogs: {
        if (host_.popupActive() || !CanUseController()) return true;
        DialogRequest request = Request(command, "CLogSheet");
        request.readOnly = state_.readOnly;
        request.caption = ids::kLogSheetCaption;
        request.page = 0;
        opener.Open(request);
        // Sent however the sheet ended.
        if (host_.updateAllViews) host_.updateAllViews(hint::kLogsChanged);
        return true;
    }
    case cmd::kHistoricalData: sheet("CHistDataSheet", ids::kHistDataCaption, 0); return true;
    case cmd::kPowerGraph: dialog("PowerGraphDialog"); return true;
    case cmd::kChangeAccessCode: dialog("NetChangePassword"); return true;
    case cmd::kNetworkTests: sheet("TestNetSheet", ids::kTestNetCaption, 0); return true;
    case cmd::kCopyConfiguration: dialog("NetCopyConfig"); return true;
    case cmd::kSelectController: {
        DialogRequest request = Request(command, "OpenControllerDialog");
        request.controllerLost = state_.controllerLost;
        request.readOnly = state_.readOnly;
        // Set only during the modal open, so HintStep forwards controller-loss changes to the open
        // dialog.
        openControllerShown_ = true;
        const DialogOpener::Result result = opener.Open(request);
        openControllerShown_ = false;
        // Only an OK result changes the read-only state; the menus are re-posted either way.
        if (result.code == kIdOk) state_.readOnly = result.readOnly;
        AfterControllerSelection();
        return true;
    }
    case cmd::kEnterAccessCode: {
        DialogRequest request = Request(command, "PasswordEntry");
        request.readOnly = true;  // the entry's mode: it settles the read-only state
        // The prompt shows the controller's host name and address from the host callbacks.
        request.prompt = FormatResString(ids::kAccessCodePrompt, {host_.hostName(), host_.address()});
        const DialogOpener::Result result = opener.Open(request);
        if (result.code == kIdOk) state_.readOnly = result.readOnly;
        AfterAccessCode();
        return true;
    }
    case kRefresh:
        if (host_.refreshView) host_.refreshView();
        Post(msg::kRaiseInfoBar);
        return true;
    case cmd::kDataCollection: dialog("CDataCollectDlg"); return true;
    case kSummaryPage: sheet("CHistDataSheet", ids::kHistDataCaption, 1); return true;
    case kWebHelp:
        if (host_.openAddress) host_.openAddress(WebHelpAddress(host_.helpFile, defaultWebHelp));
        return true;
    case cmd::kControllerPreferences:
        sheet("ControllerPrefGeneralSheet", ids::kControllerPrefCaption, 0);
        if (host_.updateAllViews) host_.updateAllViews(hint::kBatteryData);
        return true;
    case kVerifyAccessCode: {
        DialogRequest request = Request(command, "PasswordVerify");
        request.parentIsView = false;
        opener.Open(request);
        return true;
    }
    case kHistoricalShortcut:
        // Re-enters OnCommand with the historical data command, so that command's rule opens the
        // sheet.
        if (!host_.popupActive() && host_.historicalShown()) return OnCommand(cmd::kHistoricalData, opener);
        if (host_.beep) host_.beep();
        return true;
    case cmd::kSilenceAlarm: dialog("SilenceAlarmDialog"); return true;
    case kNothing: return true;
    default: return false;
    }
}

void MainViewPresenter::OpenHistoricalSheet(int year, int month, int day, int page, DialogOpener& opener) {
    // Returns without opening or beeping while a popup is active or the controller cannot be used.
    if (host_.popupActive() || !CanUseController()) return;
    DialogRequest request = Request(cmd::kHistoricalData, "CHistDataSheet");
    request.caption = ids::kHistDataCaption;
    request.page = page;
    request.year = year;
    request.month = month;
    request.day = day;
    opener.Open(request);
}

void MainViewPresenter::AfterControllerSelection() {
    // Read-only also posts the menu-3 message with 0, which AfterAccessCode does not do.
    if (state_.readOnly) {
        Post(msg::kEnableMenu3, 0);
        Post(msg::kEnableShutdownMenu, 0);
        Post(msg::kEnableTestMenu, 0);
        return;
    }
    if (!CanUseController()) {
        Post(msg::kEnableShutdownMenu, 0);
        Post(msg::kEnableTestMenu, 0);
        return;
    }
    const UpsFacts facts = host_.facts();
    // The shutdown menu needs capability 31 and no inverter; dry-contact and KVR UPSes also need
    // capability 30 and never get the test menu.
    const bool shutdown = facts.capable31 && !facts.shutdownInverter;
    const bool tests = facts.capable27 || facts.capable28;
    if (!facts.dryContact && !facts.kvr) {
        Post(msg::kEnableShutdownMenu, shutdown ? 1 : 0);
        Post(msg::kEnableTestMenu, tests ? 1 : 0);
    } else {
        Post(msg::kEnableShutdownMenu, shutdown && facts.capable30 ? 1 : 0);
        Post(msg::kEnableTestMenu, 0);
    }
}

void MainViewPresenter::AfterAccessCode() {
    if (state_.readOnly) {
        Post(msg::kEnableShutdownMenu, 0);
        Post(msg::kEnableTestMenu, 0);
        return;
    }
    const UpsFacts facts = host_.facts();
    if (facts.dryContact || facts.kvr) {
        Post(msg::kEnableShutdownMenu, facts.capable30 && facts.capable31 && !facts.shutdownInverter ? 1 : 0);
        Post(msg::kEnableTestMenu, 0);
    } else {
        // Here the test menu is enabled without checking capabilities 27 or 28, unlike after a
        // controller selection.
        Post(msg::kEnableShutdownMenu, !facts.shutdownInverter && facts.capable31 ? 1 : 0);
        Post(msg::kEnableTestMenu, 1);
    }
}

// A help path containing the help file's name in any case becomes the same folder plus
// reg_def.ini. A path without that name is read as the ini itself. An absent key or a non-web
// value returns the default.
std::string MainViewPresenter::WebHelpAddress(const std::string& helpFile, const std::string& defaultAddress) {
    std::string profile = helpFile;
    const auto at = Upper(helpFile).find(kHelpFileName);
    if (at != std::string::npos) profile = helpFile.substr(0, at) + kHelpProfile;
    const std::string address = ReadProfileString(profile, "Defaults", "WebHelp");
    return IsWebAddress(address) ? address : defaultAddress;
}

}  // namespace console
