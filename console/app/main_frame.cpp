/*
 * Decides the main window's behaviour without any widget. PlaceWindow turns a saved rectangle and
 * the screen sizes into a move, a centring or a work-area fill. MainFramePresenter keeps the shown
 * view, a start-view choice postponed until a connection exists, a deferred close, and the menu
 * flags that posted messages set. The view choice lives in the preferences under the default-view
 * key, where 1000 means none has been made yet. Menu changes leave the presenter only as messages
 * posted to the queue.
 */
#include "console/app/main_frame.h"

#include <algorithm>

#include "console/app/commands.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/receptacle.h"

namespace console {

namespace {

constexpr const char* kDefaultViewKey = "UI_DefaultConsoleView";
constexpr int kNoChoice = 1000;
// Host names are cut only when longer than this, and then to kHostShown.
constexpr size_t kHostLimit = 20;
constexpr size_t kHostShown = 22;
// With the virtual-screen flag at least this much of the window stays on
// the desktop.
constexpr int kKeepVisible = 30;

// Only the power-scope and control-room commands are told apart; every other command, the
// historical one included, maps to Historical.
MainViewKind ViewOfCommand(unsigned command) {
    switch (command) {
    case cmd::kShowPowerScope: return MainViewKind::PowerScope;
    case cmd::kShowControlRoom: return MainViewKind::ControlRoom;
    default: return MainViewKind::Historical;
    }
}

}  // namespace

Placement PlaceWindow(const Rect& saved, const ScreenGeometry& screen, bool virtualScreen) {
    Placement place;
    // The screen-size rules apply unless the virtual-screen flag is set and a saved place exists.
    const bool screenOnly = !virtualScreen || saved.empty();
    // A screen smaller than the frame keeps the default: Move to 0,0.
    if (screenOnly && (screen.width < kFrameWidth || screen.height < kFrameHeight)) return place;
    if (screenOnly && screen.width == kFrameWidth && screen.height == kFrameHeight) {
        if (screen.workAreaKnown) {
            place.kind = Placement::Kind::FillWorkArea;
            place.width = screen.workArea.width();
            place.height = screen.workArea.height();
        }
        return place;
    }
    if (saved.empty()) {
        place.kind = Placement::Kind::Centre;
        return place;
    }
    Rect r = saved;
    auto shift = [&r](int dx, int dy) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    };
    if (virtualScreen) {
        int w = screen.width;
        int h = screen.height;
        if (screen.virtualWidth != 0 && screen.virtualHeight != 0) {
            w = screen.virtualWidth;
            h = screen.virtualHeight;
        }
        // Example with the 800-wide frame: a left of -900 puts the right edge at -100, under 30,
        // so the window shifts by 130 to a left of -770, leaving 30 pixels on the desktop.
        if (r.left + kFrameWidth < kKeepVisible) shift(kKeepVisible - kFrameWidth - r.left, 0);
        if (r.left > w - kKeepVisible) shift(w - kKeepVisible - r.left, 0);
        if (r.top < 0) shift(0, -r.top);
        if (r.top > h - kKeepVisible) shift(0, h - kKeepVisible - r.top);
    } else {
        // Example on a 1080-high screen: a saved top of 700 and bottom of 1300 shifts by -220 to a
        // top of 480; the saved height, not the frame's, decides the shift.
        if (r.top < 0) shift(0, -r.top);
        else if (r.bottom >= screen.height) shift(0, screen.height - r.bottom);
        if (r.left < 0) shift(-r.left, 0);
        else if (r.right >= screen.width) shift(screen.width - r.right, 0);
    }
    place.x = r.left;
    place.y = r.top;
    return place;
}

InfoBarTexts MakeInfoBarTexts(bool connected, const ConnectionInfo& info) {
    InfoBarTexts texts;
    if (!connected) return texts;
    std::string host = info.hostName;
    if (host.size() > kHostLimit) host.resize(std::min(host.size(), kHostShown));
    texts.line1 = FormatResString(ids::kInfoBarLine1, {host, info.address});
    texts.line2 = FormatResString(ids::kInfoBarLine2, {info.model});
    return texts;
}

// Example: 10 gives 25, 500 gives 423, and 200 stays as it is.
int ClampSash(int y) { return y > kSashBottom ? kSashBottom : y < kSashTop ? kSashTop : y; }

MainFramePresenter::MainFramePresenter(QuorvexCoreMgr& document, core::QVPreferences& preferences)
    : document_(document), preferences_(preferences) {}

MainViewKind MainFramePresenter::ViewFor(int value) const {
    if (value == 0) return MainViewKind::PowerScope;
    if (value == 1) return MainViewKind::ControlRoom;
    return MainViewKind::Historical;
}

MainViewKind MainFramePresenter::ChooseStartView() {
    int value = core::QVPreferences::ToInt(preferences_.Get(kDefaultViewKey, "1000"));
    if (value == kNoChoice && document_.IsConnected()) {
        // Dry-contact units get the power scope, multi-phase ones the control room, and any other
        // unit the power scope.
        value = document_.Info().dryContact ? 0 : document_.IsMultiPhase() ? 1 : 0;
        preferences_.Set(kDefaultViewKey, core::QVPreferences::FromInt(value));
    } else if (value == kNoChoice) {
        // Stored back and marked pending so that ViewAfterConnection decides once connected;
        // meanwhile ViewFor(1000) gives Historical.
        preferences_.Set(kDefaultViewKey, core::QVPreferences::FromInt(kNoChoice));
        choicePending_ = true;
    }
    current_ = ViewFor(value);
    return current_;
}

MainViewKind MainFramePresenter::ViewAfterConnection() {
    // Runs the choice at most once: the pending flag is cleared before the stored value is
    // rechecked, and a value set meanwhile wins.
    if (!choicePending_ || !document_.IsConnected()) return current_;
    choicePending_ = false;
    if (core::QVPreferences::ToInt(preferences_.Get(kDefaultViewKey, "1000")) != kNoChoice) return current_;
    return ChooseStartView();
}

MainFramePresenter::ViewCommand MainFramePresenter::OnViewCommand(unsigned command) {
    ViewCommand result;
    // While busy the command only beeps; the current view and the toolbar state stay as they were.
    if (document_.IsBusy()) {
        result.beep = true;
        return result;
    }
    result.view = ViewOfCommand(command);
    result.disableToolbar = command == cmd::kShowPowerScope || command == cmd::kShowControlRoom;
    result.refresh = command == cmd::kShowPowerScope;
    // The toolbar stays off until ReplaceMainView posts its enabling message.
    if (result.disableToolbar) toolbar_ = false;
    current_ = result.view;
    return result;
}

MainFramePresenter::CommandState MainFramePresenter::ViewCommandState(unsigned command, MainViewKind shown) const {
    CommandState state;
    if (!document_.IsConnected() || document_.IsBusy()) return state;
    state.enabled = true;
    state.checked = shown == ViewOfCommand(command);
    return state;
}

bool MainFramePresenter::CommandEnabled(unsigned command) const {
    // A command not in kCommands, or one whose dialog is not built, is disabled; only View-menu
    // commands depend on the connection and busy state here.
    for (const CommandEntry& entry : kCommands) {
        if (entry.id != command) continue;
        if (!entry.built) return false;
        if (entry.menu == Menu::View) return ViewCommandState(command, current_).enabled;
        return true;
    }
    return false;
}

bool MainFramePresenter::ShowInfoBar() const {
    return core::QVPreferences::ToInt(preferences_.Get("UI_ShowInfoBar", "1")) != 0;
}

void MainFramePresenter::FillFirstRunDefaults(uint16_t languageId) {
    auto fill = [this](const char* key, const std::string& value) {
        if (preferences_.Get(key).empty()) preferences_.Set(key, value);
    };
    fill("UI_TemperatureUnits", languageId == 1033 ? "1" : "0");
    fill("UI_Receptacle", core::QVPreferences::FromInt(GetReceptacle::ForLanguage(languageId)));
    // The controller name is filled only when connected and the local machine is a member.
    if (document_.IsConnected() && document_.Info().localIsMember) {
        fill("kUiControllerName", document_.GetControllerAddressText());
    }
    // Both pictures are written together, keyed on the date picture alone, so a stored time
    // picture is overwritten whenever the date picture is empty.
    if (preferences_.Get("UI_DateFormat").empty()) {
        preferences_.Set("UI_DateFormat", "%m/%d/%Y");
        preferences_.Set("UI_TimeFormat", "%H:%M:%S");
    }
    fill("kUiPowerAnomaliesRatio", "10");
    fill("TimeoutValue", "10");
}

bool MainFramePresenter::RequestClose() {
    // The flag makes DeferredCloseDue true once the console is idle again; an accepted request
    // clears it.
    if (document_.IsBusy()) {
        deferredClose_ = true;
        return false;
    }
    deferredClose_ = false;
    return true;
}

void MainFramePresenter::AfterInfoBarRefresh(PostedMessageQueue& queue) const {
    if (!document_.IsConnected()) {
        queue.Post(msg::kMenusForConnection, 0);
        return;
    }
    if (!document_.Info().capable31 && document_.Info().shutdownInverter) queue.Post(msg::kEnableShutdownMenu, 0);
}

void MainFramePresenter::ReevaluateMenus(PostedMessageQueue& queue) const {
    if (!document_.IsConnected()) return;
    const ConnectionInfo& info = document_.Info();
    // The shutdown menu is on only with capability 31 and no shutdown inverter; the tests menu is
    // on with capability 27 or 28.
    queue.Post(msg::kEnableShutdownMenu, info.capable31 && !info.shutdownInverter ? 1 : 0);
    queue.Post(msg::kEnableTestMenu, info.capable27 || info.capable28 ? 1 : 0);
}

}  // namespace console
