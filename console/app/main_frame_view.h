#pragma once
// The console's main window: menus, toolbar, the information bar over the
// splitter whose upper row holds the current main view and whose lower row
// the event view. It drains the posted messages on the window thread and
// hands them to the document and its presenter.

#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <vector>

#include "console/app/commands.h"
#include "console/app/main_frame.h"
#include "console/app/worker_thread.h"
#include "console/dialogs/dialog_opener_qt.h"
#include "console/views/main_view_base.h"

class QSplitter;
class QToolBar;
class QAction;
class QMenu;

namespace console {

class SystemInformationBar;
class MainViewWidget;

// Where the window placement is kept: per user, "Settings/MainWindow" X, Y,
// CX and CY.
Rect ReadWindowPlacement();
void SaveWindowPlacement(const Rect& rect);

class MainFrameView : public QMainWindow {
public:
    MainFrameView(QuorvexCoreMgr& document, MainFramePresenter& presenter, PostedMessageQueue& queue);
    ~MainFrameView() override;

    // Places the window from the saved placement (after show).
    void RestorePlacement(bool virtualScreen);
    // Runs every queued message now (the wake event does this too).
    void DrainMessages();
    // A view command as the menu and toolbar give it.
    void OnCommand(unsigned command);
    // A second console's request (host, access code).
    void OnSwitchRequest(const std::string& host, const std::string& accessCode);
    // Shows a main view without the checks of the view command (for
    // screenshots).
    void ShowMainView(MainViewKind kind);

    SystemInformationBar* infoBar() const { return infoBar_; }
    QSplitter* splitter() const { return splitter_; }
    MainViewWidget* mainView() const { return mainView_; }
    QToolBar* toolBar() const { return toolBar_; }
    QAction* action(unsigned command) const;
    QMenu* menu(Menu which) const { return menus_[static_cast<int>(which)]; }
    // The windows the commands open (tests run the dialogs' calls inline
    // by replacing dialogs().host.calls).
    DialogFactories& dialogs() { return dialogs_; }
    // Called after each drain (for screenshots and tests).
    std::function<void()> afterDrain;
    // The simple beep (a test counts it).
    std::function<void()> beep;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Handle(const PostedMessage& message);
    void ReplaceMainView(MainViewKind kind);
    void RefreshInfoBar();
    void UpdateCommandStates();
    void ClampSplitter(int position);

    QuorvexCoreMgr& document_;
    MainFramePresenter& presenter_;
    PostedMessageQueue& queue_;
    QToolBar* toolBar_ = nullptr;
    QSplitter* splitter_ = nullptr;
    SystemInformationBar* infoBar_ = nullptr;
    MainViewWidget* mainView_ = nullptr;
    // A main view replaced while one of its commands runs (a modal dialog's
    // event loop delivers the message that replaces it) is kept, hidden,
    // until that command returns: its presenter is still on the stack.
    int viewCommandDepth_ = 0;
    std::vector<MainViewWidget*> retiredViews_;
    QMenu* menus_[kMenuCount] = {};
    std::map<unsigned, QAction*> actions_;
    // The menus by position as the main view's menu handlers left them.
    MenuBarState menuBar_;
    // The please-wait window the document puts up while it reconnects.
    QPointer<QWidget> waitWindow_;
    std::atomic<bool> wakePending_{false};
    // The dialogs' calls into core, one at a time, off the window thread.
    WorkerThread dialogCalls_;
    DialogFactories dialogs_;
};

}  // namespace console
