// The lanes of the alert actions with real programs and a real mail library
// against an SMTP peer on loopback that answers each line slowly: a slow
// mail holds up neither a command nor another mail and ends at its own
// deadline, and once the local shutdown begins only the actions of events
// raised after its announcement are refused.

#include "service/alerts/alert_lanes.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "alert_rig.h"
#include "platform/clock.h"
#include "service/base/settings_store.h"

namespace {

using namespace service;
using namespace service_test;
using Clock = std::chrono::steady_clock;

// A mail server that waits before each reply, one thread per connection.
class SlowSmtpPeer {
public:
    SlowSmtpPeer(const std::string& address, int replyDelayMs) : delayMs_(replyDelayMs) {
        fd_ = ListenOnMailPort(address);
        listening_ = fd_ >= 0;
        if (listening_) acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~SlowSmtpPeer() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : sessions_) t.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return listening_; }
    struct Session {
        Clock::time_point opened, closed;
        bool ended = false;
    };
    std::vector<Session> sessions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    // The peer notices a close at its next read, after a reply's delay.
    bool waitAllEnded(int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (open() == 0) return true;
            ::usleep(20 * 1000);
        }
        return open() == 0;
    }
    size_t open() {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& s : log_) n += s.ended ? 0 : 1;
        return n;
    }

private:
    // Sleeps in slices so that a stop is never held for long.
    bool pause() {
        for (int waited = 0; waited < delayMs_ && !stop_; waited += 20) ::usleep(20 * 1000);
        return !stop_;
    }
    void reply(int fd, const char* text) {
        if (pause()) (void)::send(fd, text, std::strlen(text), MSG_NOSIGNAL);
    }
    void acceptLoop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                index = log_.size();
                log_.push_back({Clock::now(), {}, false});
            }
            sessions_.emplace_back([this, fd, index] { serve(fd, index); });
        }
    }
    void serve(int fd, size_t index) {
        reply(fd, "220 slow\r\n");
        std::string pending;
        bool inData = false;
        char buffer[1024];
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            pending.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (inData) {
                    if (line == ".") {
                        inData = false;
                        reply(fd, "250 queued\r\n");
                    }
                } else if (line == "DATA") {
                    inData = true;
                    reply(fd, "354 go on\r\n");
                } else if (line == "QUIT") {
                    reply(fd, "221 bye\r\n");
                } else {
                    reply(fd, "250 ok\r\n");
                }
            }
        }
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex_);
        log_[index].closed = Clock::now();
        log_[index].ended = true;
    }

    int fd_ = -1;
    int delayMs_;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> sessions_;  // only the acceptor adds, joined after it
    std::mutex mutex_;
    std::vector<Session> log_;
};

// A loopback address of this process's own, so that port 25 is free.
std::string OwnLoopbackAddress() {
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127." + std::to_string(1 + pid % 250) + "." + std::to_string((pid / 250) % 250 + 1) + ".26";
}

// The real launcher; the first start can be held, as a busy lane would be.
class HeldLauncher : public UserCommandRunner {
public:
    using UserCommandRunner::UserCommandRunner;
    uint8_t RunUserCommand(const std::vector<std::string>& arguments, ShutdownGate gate) const override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (hold_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !hold_; });
            }
        }
        return UserCommandRunner::RunUserCommand(arguments, gate);
    }
    void hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    bool waitHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool hold_ = false;
    mutable bool held_ = false;
};

class AlertLanesTest : public ::testing::Test {
protected:
    // Short enough for a test; the service's own bound is a minute.
    static constexpr int64_t kMailBoundMs = 3000;
    static constexpr int kReplyDelayMs = 1000;  // seven replies: 7 s unbounded

    AlertLanesTest() {
        root_.writeStandardConfig();
        EXPECT_TRUE(settings_.ReadServiceConfig(ServiceOptions{}));
        WriteStandIn(root_, "Bin/recorder");
    }
    void load(const std::map<uint16_t, EventAlerts>& alerts) {
        WriteAlertTable(root_, alerts);
        ASSERT_TRUE(table_.LoadEventTable());
    }
    uint8_t raise(uint8_t event) {
        RaisedEvent raised;
        raised.event = event;
        EXPECT_TRUE(table_.Record(event, raised.record));
        return lanes_.Raise(raised);
    }
    static EventAlerts command(const std::string& word) {
        EventAlerts a;
        a.command = "recorder " + word;
        return a;
    }
    std::vector<std::string> recorded() {
        std::vector<std::string> words;
        for (const auto& run : StandInRuns(root_, "Bin/recorder")) {
            words.push_back(run.arguments.empty() ? "" : run.arguments[0]);
        }
        return words;
    }

    TempInstallRoot root_;
    platform::VirtualClock clock_;
    platform::InstallPaths paths_{root_.root()};
    SettingsStore settings_{paths_, clock_};
    EventTable table_{paths_, clock_, settings_};
    StatusLines lines_{clock_};
    platform::MemoryEventLog log_;
    std::atomic<bool> shuttingDown_{false};
    HeldLauncher launcher_{UserCommandParts{root_.root(), [this] { return shuttingDown_.load(); },
                                            root_.path("no-utmp"), &log_}};
    AlertActions actions_{AlertActionParts{table_, lines_, paths_, clock_, launcher_,
                                           BoundedMailSender(kMailBoundMs), [] { return 1000; },
                                           [] { return uint16_t{0}; }, [] { return std::string("ups-host"); },
                                           [] { return std::string("Group*"); }, [] { return std::string(); },
                                           &log_}};
    AlertLanes lanes_{actions_, [this] { return shuttingDown_.load(); }, &log_};
};

TEST_F(AlertLanesTest, ASlowMailServerHoldsUpNeitherACommandNorAnotherMail) {
    if (::geteuid() != 0) FAIL() << "needs root to listen on port 25 of a loopback address";
    const std::string address = OwnLoopbackAddress();
    SlowSmtpPeer peer(address, kReplyDelayMs);
    ASSERT_TRUE(peer.listening()) << "cannot listen on " << address << ":25";
    WriteMailSettings(root_, address);
    EventAlerts mail;
    mail.recipients = "ops@example.com";
    load({{24, mail}, {25, mail}, {1, command("one")}});
    ASSERT_TRUE(lanes_.Start());

    const auto raised = Clock::now();
    EXPECT_EQ(raise(24), 0);
    EXPECT_EQ(raise(25), 0);
    EXPECT_EQ(raise(1), 0);
    // The command raised after both mails runs while they are still under way.
    ASSERT_EQ(WaitForStandInRuns(root_, "Bin/recorder", 1, kMailBoundMs).size(), 1u);
    for (int i = 0; i < 100 && peer.sessions().size() < 2; ++i) ::usleep(10 * 1000);
    EXPECT_EQ(peer.open(), 2u) << "both mails talk to the server at once";

    lanes_.Stop();
    ASSERT_TRUE(peer.waitAllEnded(2 * kReplyDelayMs));
    const auto sessions = peer.sessions();
    ASSERT_EQ(sessions.size(), 2u);
    for (const auto& s : sessions) {
        ASSERT_TRUE(s.ended);
        // Both began at once, and each ended at its own deadline, far before
        // the seven slow replies a whole mail would take.
        EXPECT_LT(s.opened - raised, std::chrono::milliseconds(kReplyDelayMs));
        EXPECT_LT(s.closed - s.opened, std::chrono::milliseconds(kMailBoundMs + 2000));
    }
}

TEST_F(AlertLanesTest, TheShutdownsOwnEventRunsItsCommandAndOnlyLaterEventsAreRefused) {
    load({{1, command("one")}, {3, command("three")}, {7, command("seven")}});
    // Without the lanes' threads the same rule holds on the raising thread.
    shuttingDown_ = true;
    EXPECT_EQ(raise(3), 0);
    EXPECT_EQ(raise(7), UserCommandRunner::kRefused);
    WaitForStandInRuns(root_, "Bin/recorder", 1);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"three"}));
    root_.remove("Bin/recorder.log");

    AlertLanes lanes(actions_, [this] { return shuttingDown_.load(); }, &log_);
    shuttingDown_ = false;
    ASSERT_TRUE(lanes.Start());
    launcher_.hold();
    RaisedEvent one;
    one.event = 1;
    ASSERT_TRUE(table_.Record(1, one.record));
    EXPECT_EQ(lanes.Raise(one), 0);
    ASSERT_TRUE(launcher_.waitHeld());
    // Event 1's command starts only after the shutdown began: it was raised
    // before, so it still runs; event 3 announces the shutdown and runs too.
    shuttingDown_ = true;
    for (uint8_t event : {3, 7, 3}) {
        RaisedEvent raised;
        raised.event = event;
        ASSERT_TRUE(table_.Record(event, raised.record));
        EXPECT_EQ(lanes.Raise(raised), 0);
    }
    launcher_.release();
    lanes.Stop();
    WaitForStandInRuns(root_, "Bin/recorder", 2);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"one", "three"}));
}

}  // namespace
