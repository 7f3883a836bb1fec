#pragma once
// The service's status window: its run thread's loop, which ticks (at most
// every 500 ms) when something changed, and messages that other threads post
// to it. It keeps the tray status current, follows the colour of the newest
// status line, and carries out the local shutdown once the countdown has run
// out. There is no window to draw on
// Linux: what only a desktop window does (painting, menus, help, icon
// clicks) is left out and its messages are ignored.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/shutdown_action.h"
#include "platform/syslog_log.h"
#include "service/shutdown/local_shutdown.h"
#include "service/events/status_lines.h"
#include "service/base/stop_event.h"
#include "service/shutdown/tray_status.h"
#include "service/shutdown/window_rules.h"

namespace service {

struct StatusWindowParts {
    platform::Clock& clock;
    platform::EventLog& log;
    StatusLines& statusLines;
    StopEvent& loopEnd;                         // set when the window is destroyed
    platform::FileStore& store;                 // the tray values
    platform::ShutdownAction* shutdownAction;   // none: the local shutdown only logs
    const std::vector<WindowRule>& windowRules;
    DesktopWindows& desktop;
};

class StatusWindow {
public:
    static constexpr int64_t kTickMs = 500;
    // The tray values are looked at this often even when nothing said they
    // changed.
    static constexpr int64_t kRefreshMs = 60 * 1000;
    // Posted messages.
    static constexpr uint32_t kColourMessage = 1025;     // value: the colour
    static constexpr uint32_t kShutdownMessage = 1026;   // start the local shutdown
    static constexpr uint32_t kHelpMessage = 1028;       // no help viewer here: ignored
    static constexpr uint32_t kTrayMessage = 1030;       // icon clicks: none here, ignored

    explicit StatusWindow(const StatusWindowParts& parts);

    // Marks the service running for the tray agent; the window exists from
    // here until Destroy.
    void Create();
    // Sets the tray status to none, forgets the window and ends the loop.
    void Destroy();
    bool exists() const { return created_.load() && !destroyed_.load(); }

    // From any thread; false when there is no window to take it.
    bool Post(uint32_t message, int64_t value = 0);
    // Request 32: the window's local shutdown when its loop runs; otherwise
    // (no window, or its loop ended by request 34 while the service serves
    // on) the power-off at once, so that the shutdown is never lost in a
    // queue nobody reads. True when it was started.
    bool ShutdownSystem();

    // The loop of the run thread: posted messages and ticks until the loop
    // end is set.
    void Run();
    // One pass of the loop, for tests: the posted messages, then the tick.
    void HandlePosted();
    void Tick();

    const LocalShutdown& localShutdown() const { return shutdown_; }

private:
    struct Posted {
        uint32_t message;
        int64_t value;
    };
    void handle(const Posted& posted);
    void setColour(int64_t colour);

    platform::Clock& clock_;
    StatusLines& statusLines_;
    StopEvent& loopEnd_;
    platform::FileStore& store_;
    TrayStatus tray_;
    LocalShutdown shutdown_;

    std::mutex mutex_;  // the window's state: ticks, messages, destroy
    std::atomic<bool> created_{false};
    std::atomic<bool> destroyed_{false};
    std::atomic<bool> looping_{false};
    int64_t colour_ = static_cast<int64_t>(LineColour::Green);
    uint16_t seenCounter_ = 0;

    std::mutex postedMutex_;
    std::deque<Posted> posted_;
    StopEvent postedEvent_;
};

}  // namespace service
