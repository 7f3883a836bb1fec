#pragma once
// The tray agent's thin Qt view: the notification-area icon, its menu and
// the one-second timer. What it shows and what a command does is the
// presenter's.

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

#include "companions/tray_agent.h"

namespace companions {

// The picture of a state icon (kNormalIcon, kAlarmIcon, kWarningIcon),
// drawn at size x size pixels.
QImage StateIconImage(int iconId, int size);
// The colour that fills it.
QColor StateIconColour(int iconId);

class TrayAgentView {
public:
    // quit ends the program.
    TrayAgentView(TrayAgentPresenter& presenter, std::function<void()> quit);
    TrayAgentView(const TrayAgentView&) = delete;
    TrayAgentView& operator=(const TrayAgentView&) = delete;

    // Adds the icon (the normal one, no tip yet) and starts the timer.
    void Start();
    // One timer period's work; the timer calls it.
    void Tick();

    QSystemTrayIcon& trayIcon() { return icon_; }
    QMenu& menu() { return menu_; }
    QAction& startConsoleAction() { return *startConsole_; }
    QAction& stealthAction() { return *stealth_; }
    int shownIconId() const { return shownIconId_; }

private:
    void show(int iconId, const std::string& tip);

    TrayAgentPresenter& presenter_;
    std::function<void()> quit_;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* startConsole_ = nullptr;
    QAction* stealth_ = nullptr;
    QTimer timer_;
    int shownIconId_ = 0;
    std::string shownTip_;
};

}  // namespace companions
