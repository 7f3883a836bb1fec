#pragma once
// The local shutdown: once the countdown has run out, the users' applications
// are closed one by one (those the window rules keep are left open), then the
// operating system is shut down through the ShutdownAction, exactly once.
// Closing goes one step per status-window tick.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shutdown_action.h"
#include "platform/syslog_log.h"
#include "service/shutdown/window_rules.h"

namespace service {

// True when a rule keeps a window with this class name and title open.
bool IsExcludedByRules(const std::vector<WindowRule>& rules, const std::string& className, const std::string& title);

// The users' top-level windows, as far as the service can reach them.
class DesktopWindows {
public:
    using Id = uint64_t;
    struct Window {
        Id id = 0;
        std::string className;
        std::string title;
        bool visible = false;
    };
    virtual ~DesktopWindows() = default;
    // Bottom of the window stack first.
    virtual std::vector<Window> List() = 0;
    virtual bool Exists(Id window) = 0;
    virtual void PostClose(Id window) = 0;
    virtual void PostQuit(Id window) = 0;
    // Notes the other windows of the target's program, so that dialogs it
    // opens later can be told apart.
    virtual void NoteOwnWindows(Id window) = 0;
    // Answers each dialog the target opened since it was noted (confirms
    // it); the number answered.
    virtual int AnswerNewDialogs(Id window) = 0;
};

// A service on Linux has no hold on the users' graphical sessions: it sees no
// windows, and closing applications is left to the configured command.
class NoDesktopWindows : public DesktopWindows {
public:
    std::vector<Window> List() override { return {}; }
    bool Exists(Id) override { return false; }
    void PostClose(Id) override {}
    void PostQuit(Id) override {}
    void NoteOwnWindows(Id) override {}
    int AnswerNewDialogs(Id) override { return 0; }
};

// Closes one window at a time: close message, then answers to its dialogs,
// then quit messages, and gives it up after 50 steps.
class ApplicationCloser {
public:
    static constexpr int kGiveUpStep = 50;
    static constexpr size_t kMaxIgnored = 50;

    ApplicationCloser(DesktopWindows& desktop, const std::vector<WindowRule>& rules)
        : desktop_(desktop), rules_(rules) {}

    // Forgets the target (a new start of the local shutdown).
    void Reset() { hasTarget_ = false; }
    // One step; true while a target window remains.
    bool Step();

private:
    bool pickTarget();
    bool isIgnored(DesktopWindows::Id id) const;

    DesktopWindows& desktop_;
    const std::vector<WindowRule>& rules_;
    bool hasTarget_ = false;
    DesktopWindows::Window target_;
    int step_ = 0;
    int dialogsHandled_ = 0;
    std::vector<DesktopWindows::Id> ignored_;
};

// The local shutdown's state: started by message 1026, stepped by the ticks,
// ending in one power-off.
class LocalShutdown {
public:
    LocalShutdown(DesktopWindows& desktop, const std::vector<WindowRule>& rules, platform::ShutdownAction* action,
                  platform::EventLog& log)
        : closer_(desktop, rules), action_(action), log_(log) {}

    // Message 1026.
    void Start();
    bool started() const { return started_.load(); }
    // One tick after the start: a closing step, or, once no application is
    // left, the configured closing command and the power-off.
    void Tick();
    // The configured closing command and the power-off at once, without
    // closing windows (when no status window runs). The power-off runs at
    // most once over the life of the object, whichever way it is reached.
    bool PowerOffNow();
    bool powerOffRequested() const { return powerOffRequested_.load(); }

private:
    bool powerOff();

    std::mutex mutex_;
    ApplicationCloser closer_;
    platform::ShutdownAction* action_;
    platform::EventLog& log_;
    std::atomic<bool> started_{false};
    std::atomic<bool> powerOffRequested_{false};
    bool powerOffResult_ = false;
};

}  // namespace service
