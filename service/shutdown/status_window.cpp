#include "service/shutdown/status_window.h"

#include <utility>
#include <vector>

#include "platform/folder_watch.h"

namespace service {

namespace {

LineColour colourOf(int64_t value) {
    switch (value) {
        case static_cast<int64_t>(LineColour::Yellow): return LineColour::Yellow;
        case static_cast<int64_t>(LineColour::Red): return LineColour::Red;
        default: return LineColour::Green;
    }
}

}  // namespace

StatusWindow::StatusWindow(const StatusWindowParts& parts)
    : clock_(parts.clock),
      statusLines_(parts.statusLines),
      loopEnd_(parts.loopEnd),
      store_(parts.store),
      tray_(parts.store),
      shutdown_(parts.desktop, parts.windowRules, parts.shutdownAction, parts.log) {}

void StatusWindow::Create() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (created_.load() || destroyed_.load()) {
        return;
    }
    tray_.MarkProcessRunning();
    created_.store(true);
}

void StatusWindow::Destroy() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!destroyed_.exchange(true) && created_.load()) {
            tray_.UpdateTrayStatus(TrayType::None, nullptr);
        }
    }
    loopEnd_.set();
    postedEvent_.set();  // the loop sees the end at once
}

bool StatusWindow::Post(uint32_t message, int64_t value) {
    if (!exists()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(Posted{message, value});
    postedEvent_.set();
    return true;
}

bool StatusWindow::ShutdownSystem() {
    if (looping_.load() && Post(kShutdownMessage)) {
        return true;
    }
    return shutdown_.PowerOffNow();
}

void StatusWindow::HandlePosted() {
    std::deque<Posted> taken;
    {
        std::lock_guard<std::mutex> lock(postedMutex_);
        taken.swap(posted_);
        postedEvent_.reset();
    }
    for (const auto& posted : taken) {
        handle(posted);
    }
}

void StatusWindow::handle(const Posted& posted) {
    switch (posted.message) {
        case kColourMessage: {
            std::lock_guard<std::mutex> lock(mutex_);
            setColour(posted.value);
            break;
        }
        case kShutdownMessage:
            shutdown_.Start();
            break;
        default:
            // Help requests and icon clicks come from a desktop we do not have.
            break;
    }
}

void StatusWindow::setColour(int64_t value) {
    const LineColour colour = colourOf(value);
    if (static_cast<int64_t>(colour) == colour_ || !exists()) {
        return;
    }
    colour_ = static_cast<int64_t>(colour);
    tray_.UpdateTrayStatus(TrayStatus::TypeOf(colour), TrayStatus::TipOf(colour));
}

void StatusWindow::Tick() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!exists()) {
            return;
        }
        const StatusLines::Snapshot lines = statusLines_.snapshot();
        const LineColour newest = colourOf(lines.colours[StatusLines::kLines - 1]);
        if (lines.changeCounter != seenCounter_) {
            seenCounter_ = lines.changeCounter;
            setColour(static_cast<int64_t>(newest));
        }
        // The agent reads the status from the store: it is rewritten every
        // tick, so an agent started later finds it at once.
        tray_.UpdateTrayStatus(TrayStatus::TypeOf(newest), TrayStatus::TipOf(newest));
    }
    // Outside the window's lock: the final step runs a command.
    shutdown_.Tick();
}

void StatusWindow::Run() {
    looping_.store(true);
    // The loop sleeps until there is something to show: a posted message, a
    // new status line, or the tray values changed by another program (the
    // tray agent resets "IsProcessRunning"). Then it ticks, at most once per
    // kTickMs; the local shutdown steps on every tick. Without a watch on the
    // store it ticks on the clock, as a window timer would.
    platform::FolderWatch trayValues(store_.folder());
    const bool watched = trayValues.valid();
    bool pending = true;  // the first tick at once: the tray agent finds the status from the start
    int64_t nextTick = clock_.nowMs();
    int64_t lastTick = nextTick;
    while (!loopEnd_.isSet()) {
        const bool stepping = !watched || (shutdown_.started() && !shutdown_.powerOffRequested());
        const int64_t due = pending || stepping ? nextTick : lastTick + kRefreshMs;
        const int64_t wait = due - clock_.nowMs();
        if (wait > 0) {
            std::vector<int> fds{postedEvent_.fd(), statusLines_.changedFd()};
            if (watched) fds.push_back(trayValues.fd());
            clock_.waitAnyReadable(fds, wait);
        }
        HandlePosted();
        if (statusLines_.takeChanged()) pending = true;
        if (trayValues.drain()) pending = true;
        const int64_t now = clock_.nowMs();
        const bool ticking = pending || !watched || (shutdown_.started() && !shutdown_.powerOffRequested());
        if ((ticking && now >= nextTick) || now >= lastTick + kRefreshMs) {
            Tick();
            pending = false;
            lastTick = now;
            nextTick = now + kTickMs;  // late: no burst of ticks to catch up
        }
    }
    looping_.store(false);
    // Ended by request 34 while the service serves on: a local shutdown
    // already asked for still happens, without the ticks.
    HandlePosted();
    if (!destroyed_.load() && shutdown_.started() && !shutdown_.powerOffRequested()) {
        shutdown_.PowerOffNow();
    }
}

}  // namespace service
