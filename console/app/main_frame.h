#pragma once
// What the console's main window decides, without any widget: which main
// view shows, what the view commands do and when they are enabled, the two
// lines of the information bar, the splitter's limits, where the window is
// placed, the menus' states, the first-run defaults of the preferences and
// the deferred close while the console is busy.

#include <cstdint>
#include <string>

#include "console/app/core_manager.h"
#include "core/objects/preferences.h"

namespace console {

constexpr int kFrameWidth = 800;
constexpr int kFrameHeight = 600;
constexpr int kSashTop = 25;
constexpr int kSashBottom = 423;
constexpr int kMainViewHeight = 419;

enum class MainViewKind { PowerScope = 0, ControlRoom = 1, Historical = 2 };

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return width() <= 0 || height() <= 0; }
};

struct ScreenGeometry {
    int width = 0;  // the primary screen
    int height = 0;
    bool workAreaKnown = false;
    Rect workArea;
    int virtualWidth = 0;  // all screens
    int virtualHeight = 0;
};

struct Placement {
    enum class Kind { Move, FillWorkArea, Centre };
    Kind kind = Kind::Move;
    int x = 0;
    int y = 0;
    int width = 0;  // FillWorkArea only
    int height = 0;
};

// Where the main window goes, from the saved rectangle (empty when none was
// saved): on a small screen at the top left, on an 800x600 screen over the
// work area, without a saved place centred, else at the saved place kept on
// the screen (with the virtual-screen flag: on the whole desktop, at least
// 30 pixels of it showing). The saved size never resizes the window.
Placement PlaceWindow(const Rect& saved, const ScreenGeometry& screen, bool virtualScreen);

struct InfoBarTexts {
    std::string line1;
    std::string line2;
};
// Empty while not connected. A host name longer than 20 characters shows
// its first 22.
InfoBarTexts MakeInfoBarTexts(bool connected, const ConnectionInfo& info);

// The sash of the splitter stays between kSashTop and kSashBottom.
int ClampSash(int y);

class MainFramePresenter {
public:
    MainFramePresenter(QuorvexCoreMgr& document, core::QVPreferences& preferences);

    // The view the frame starts with, from "UI_DefaultConsoleView" (stored
    // back as 1000 while no choice could be made).
    MainViewKind ChooseStartView();
    // After the start-up connection: when no choice was made yet, the view
    // for this UPS (stored); else the current one.
    MainViewKind ViewAfterConnection();
    MainViewKind CurrentView() const { return current_; }
    core::QVPreferences& preferences() { return preferences_; }
    void SetCurrentView(MainViewKind view) { current_ = view; }

    struct ViewCommand {
        bool beep = false;            // busy: nothing else happens
        bool disableToolbar = false;  // until the new view has refreshed
        bool refresh = false;         // the power scope refreshes at once
        MainViewKind view = MainViewKind::Historical;
    };
    ViewCommand OnViewCommand(unsigned command);
    struct CommandState {
        bool enabled = false;
        bool checked = false;
    };
    CommandState ViewCommandState(unsigned command, MainViewKind shown) const;
    // Any other command: only those whose dialogs exist, and never while
    // busy; menus greyed by the menu state stay greyed.
    bool CommandEnabled(unsigned command) const;
    bool ShowInfoBar() const;

    // The first-run defaults of the console's preferences: each is filled
    // only while empty.
    void FillFirstRunDefaults(uint16_t languageId);

    // Close asked: true to close now; false defers it while busy.
    bool RequestClose();
    // Whether a deferred close is due now that the console may be idle.
    bool DeferredCloseDue() const { return deferredClose_ && !document_.IsBusy(); }

    // Menu states the posted messages set.
    void EnableShutdownMenu(bool on) { shutdownMenu_ = on; }
    void EnableTestMenu(bool on) { testMenu_ = on; }
    void SetMenusForConnection(bool on) { connectionMenus_ = on; }
    void EnableMenu3(bool on) { menu3_ = on; }
    void EnableToolbar(bool on) { toolbar_ = on; }
    bool ShutdownMenuEnabled() const { return shutdownMenu_ && menu3_; }
    bool TestMenuEnabled() const { return testMenu_; }
    bool ToolbarEnabled() const { return toolbar_; }
    // What 0x8004 does besides the texts: post 0x8018 (0) when the shutdown
    // inverter is set and capability 31 absent, or 0x801C (0) when not
    // connected.
    void AfterInfoBarRefresh(PostedMessageQueue& queue) const;
    // 0x801B: the shutdown and test menus from the capabilities.
    void ReevaluateMenus(PostedMessageQueue& queue) const;

    bool commSettingChanged = false;

private:
    MainViewKind ViewFor(int value) const;

    QuorvexCoreMgr& document_;
    core::QVPreferences& preferences_;
    MainViewKind current_ = MainViewKind::Historical;
    bool choicePending_ = false;
    bool deferredClose_ = false;
    bool shutdownMenu_ = false;
    bool testMenu_ = false;
    bool connectionMenus_ = false;
    bool menu3_ = true;
    bool toolbar_ = true;
};

}  // namespace console
