// The real program with the simulated XCP UPS on a pty and two simulated
// members on their own loopback addresses: a mains failure starts the
// shutdown countdown, the members hear of it, a battery running low cuts it
// short, the UPS is told to switch its output off and the local shutdown
// (a stand-in that only logs) runs once, last. The mains coming back
// cancels a countdown instead. The countdown runs in whole minutes of real
// time: the first test takes about one, the second a few seconds.

#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "common/little_endian.h"
#include "alert_rig.h"
#include "program_test_helpers.h"
#include "service/events/event_history.h"

namespace {

using namespace service_test;

constexpr int64_t kStartMs = 5000;
constexpr int64_t kWaitMs = 30000;
constexpr int64_t kLoadOffWaitMs = 90000;
constexpr uint16_t kEventCountdown = 0;
constexpr uint16_t kEventCancelled = 2;
constexpr uint16_t kEventShuttingDown = 3;
constexpr uint16_t kEventLastMinute = 1;
constexpr uint16_t kEventPowerFailure = 24;
constexpr uint8_t kLoadOffCommands[] = {0x8A, 0x8B, 0x93};

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool linesHave(const std::string& path, const std::string& text) {
    for (const auto& line : linesOf(path)) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

template <class F>
bool waitFor(F done, int64_t timeoutMs = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Bin/membersim, registered with the service, its notices in a file.
class Member {
public:
    Member(const std::string& address, const std::string& log, const std::vector<std::string>& extra = {})
        : log_(log) {
        platform::ProcessOptions options;
        options.pipeStdin = true;
        options.pipeStdout = true;
        std::vector<std::string> argv = {QV_BUILD_DIR "/Bin/membersim", "--address", address, "--name", "m" + address,
                                         "--log", log};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_ = platform::ChildProcess::start(argv, options);
        std::string line;
        ready_ = process_ && process_->readLine(line, kStartMs) && line == "READY";
    }
    ~Member() {
        if (process_) process_->terminate(5000);
    }
    bool ready() const { return ready_; }
    bool registerNow() { return process_->write("register\n"); }
    size_t count(const std::string& start) const {
        const auto lines = linesOf(log_);
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
    }

private:
    std::string log_;
    std::unique_ptr<platform::ChildProcess> process_;
    bool ready_ = false;
};

class CountdownProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        first_ = std::make_unique<Member>("127.0.0.2", root_.path("Log/member_a.log"), memberOptions(0));
        second_ = std::make_unique<Member>("127.0.0.3", root_.path("Log/member_b.log"), memberOptions(1));
        if (!first_->ready() || !second_->ready()) {
            FAIL() << "127.0.0.2:3069 or 127.0.0.3:3069 cannot be bound on this machine";
        }
        sim_ = std::make_unique<UpsSimulator>(
            std::vector<std::string>{"--protocol", "xcp", "--segments", "2", "--log", root_.path("Log/upssim.log")});
        ASSERT_TRUE(sim_->ready()) << "Bin/upssim did not start";
        auto settings = DefaultSettings();
        common::setText(settings.deviceName, sim_->pty());
        settings.retries = 1;
        settings.winkTime = 2;
        settings.pollingInterval = 2;
        settings.countdownTime = 2;    // minutes on battery
        settings.downSystemTime = 20;  // the UPS's off delay, seconds
        adjustSettings(settings);
        root_.writeStandardConfig(settings);
        prepareRoot();
        service_ = std::make_unique<RunningService>(root_);
        ASSERT_TRUE(service_->waitUntilServing());
        for (Member* m : {first_.get(), second_.get()}) {
            ASSERT_TRUE(m->registerNow());
            ASSERT_TRUE(waitFor([m] { return m->count("3 access-code") > 0; }));
        }
        // The UPS is connected and polled; its connect stored the channels it has.
        ASSERT_TRUE(waitFor([this] { return historyHas(21); }));
        ASSERT_TRUE(waitFor([this] { return root_.exists("Config/Voltsentinel.chl"); }));
        const auto channels = root_.readFile("Config/Voltsentinel.chl");
        ASSERT_EQ(channels.size(), 192u);
        EXPECT_EQ(std::vector<uint8_t>(channels.begin(), channels.begin() + 4), (std::vector<uint8_t>{1, 1, 1, 0}));
    }
    // What a test changes before the service starts.
    virtual std::vector<std::string> memberOptions(int) { return {}; }
    virtual void adjustSettings(common::ServiceConfigRecord&) {}
    virtual void prepareRoot() {}

    void TearDown() override {
        if (service_ && HasFailure()) {
            for (const auto& line : service_->outputLines(1000)) std::cerr << "  service: " << line << "\n";
        }
        if (service_) {
            EXPECT_TRUE(service_->endedCleanly());
        }
    }

    std::vector<service::EventHistoryRecord> historyRecords() const {
        std::vector<service::EventHistoryRecord> records;
        if (!root_.exists("Log/Voltsentinel.log")) return records;
        const auto bytes = root_.readFile("Log/Voltsentinel.log");
        for (size_t at = 0; at + service::EventHistoryRecord::kSize <= bytes.size();
             at += service::EventHistoryRecord::kSize) {
            records.push_back(common::unpackRecord<service::EventHistoryRecord>(bytes.data() + at,
                                                                               service::EventHistoryRecord::kSize));
        }
        return records;
    }
    std::vector<uint16_t> history() const {
        std::vector<uint16_t> events;
        for (const auto& record : historyRecords()) events.push_back(record.event);
        return events;
    }
    // The time of the first history record of event, 0 when none.
    uint32_t firstTime(uint16_t event) const {
        for (const auto& record : historyRecords()) {
            if (record.event == event) return record.time;
        }
        return 0;
    }
    bool historyHas(uint16_t event) const {
        const auto events = history();
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    size_t historyCount(uint16_t event) const {
        const auto events = history();
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }
    // The frames of the commands the simulated UPS received, as bytes.
    std::vector<std::vector<uint8_t>> framesReceived() const {
        std::vector<std::vector<uint8_t>> frames;
        for (const auto& line : linesOf(root_.path("Log/upssim.log"))) {
            std::istringstream words(line);
            std::string tag;
            if (!(words >> tag) || tag != "RX") continue;
            std::vector<uint8_t> frame;
            for (std::string word; words >> word;) {
                frame.push_back(word == "**" ? 0 : static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
            }
            frames.push_back(frame);
        }
        return frames;
    }
    // Load-off commands the simulated UPS received.
    size_t loadOffsReceived() const {
        size_t n = 0;
        for (const auto& line : linesOf(root_.path("Log/upssim.log"))) {
            std::istringstream words(line);
            std::string tag, start, length, command;
            if (!(words >> tag >> start >> length >> command) || tag != "RX") continue;
            const auto byte = static_cast<uint8_t>(std::stoul(command, nullptr, 16));
            n += std::count(std::begin(kLoadOffCommands), std::end(kLoadOffCommands), byte);
        }
        return n;
    }

    TempInstallRoot root_;
    std::unique_ptr<Member> first_;
    std::unique_ptr<Member> second_;
    std::unique_ptr<UpsSimulator> sim_;
    std::unique_ptr<RunningService> service_;
};

TEST_F(CountdownProgramTest, ABatteryRunningLowEndsTheCountdownWithTheUpsOffAndThisComputerDown) {
    const size_t statusBefore = first_->count("2 status");
    ASSERT_TRUE(sim_->control("mains off"));
    ASSERT_TRUE(waitFor([this] { return historyHas(kEventCountdown); }));  // two minutes to go
    // The members hear of the change.
    EXPECT_TRUE(waitFor([&] { return first_->count("2 status") > statusBefore; }));
    EXPECT_GT(second_->count("2 status"), 0u);
    EXPECT_TRUE(ShutdownActionCalls(root_).empty());
    EXPECT_EQ(loadOffsReceived(), 0u);

    ASSERT_TRUE(sim_->control("battery low on"));
    ASSERT_TRUE(waitFor([this] { return !ShutdownActionCalls(root_).empty(); }));
    // The UPS goes off once this computer's own time is up: the minute the
    // low battery left it.
    EXPECT_TRUE(waitFor([this] { return loadOffsReceived() > 0; }, kLoadOffWaitMs));
    const auto events = history();
    const auto counting = std::find(events.begin(), events.end(), kEventCountdown);
    EXPECT_NE(std::find(counting, events.end(), kEventShuttingDown), events.end());
    // Nothing runs twice while this computer goes down.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto calls = ShutdownActionCalls(root_);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "power off"), 1);
    EXPECT_EQ(calls.back(), "power off");
    EXPECT_EQ(historyCount(kEventShuttingDown), 1u);
}

TEST_F(CountdownProgramTest, TheMainsComingBackCancelsTheCountdown) {
    ASSERT_TRUE(sim_->control("mains off"));
    ASSERT_TRUE(waitFor([this] { return historyHas(kEventCountdown); }));
    const size_t statusBefore = second_->count("2 status");
    ASSERT_TRUE(sim_->control("mains on"));
    ASSERT_TRUE(waitFor([this] { return historyHas(kEventCancelled); }));
    EXPECT_TRUE(waitFor([&] { return second_->count("2 status") > statusBefore; }));
    EXPECT_FALSE(historyHas(kEventShuttingDown));
    EXPECT_TRUE(ShutdownActionCalls(root_).empty());
    EXPECT_EQ(loadOffsReceived(), 0u);
}

// A mail server that accepts connections and never says a word: each
// e-mail to it hangs until the mail library gives up.
class SilentSmtpServer {
public:
    explicit SilentSmtpServer(const std::string& address) {
        fd_ = service_test::ListenOnMailPort(address);
        if (fd_ < 0) return;
        listening_ = true;
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                pollfd wait{fd_, POLLIN, 0};
                if (::poll(&wait, 1, 100) <= 0) continue;
                const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0) continue;
                std::lock_guard<std::mutex> lock(mutex_);
                peers_.push_back(peer);  // held open, never answered
            }
        });
    }
    ~SilentSmtpServer() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        for (int peer : peers_) ::close(peer);
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return listening_; }
    size_t accepted() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return peers_.size();
    }

private:
    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<int> peers_;
    std::thread thread_;
};

class SilentMailCountdownTest : public CountdownProgramTest {
protected:
    static std::string mailAddress() {
        // A loopback address of this test's own, so that no other test's
        // server on port 25 answers instead.
        const unsigned pid = static_cast<unsigned>(::getpid());
        return "127." + std::to_string(1 + pid % 250) + "." + std::to_string((pid / 250) % 250 + 1) + ".26";
    }
    void adjustSettings(common::ServiceConfigRecord& settings) override {
        settings.countdownTime = 1;  // one minute step, then the shutdown
    }
    void prepareRoot() override {
        EventAlerts mail;
        mail.recipients = "ops@example.com";
        WriteAlertTable(root_, {{kEventPowerFailure, mail},
                                {kEventCountdown, mail},
                                {kEventLastMinute, mail},
                                {kEventShuttingDown, mail}});
        WriteMailSettings(root_, server_.listening() ? mailAddress() : "127.0.0.1");
    }

    SilentSmtpServer server_{mailAddress()};
};

TEST_F(SilentMailCountdownTest, AMailServerThatNeverAnswersDelaysNeitherTheCountdownNorTheShutdown) {
    ASSERT_TRUE(server_.listening()) << "cannot listen on " << mailAddress() << ":25 (needs root)";
    const servent* smtp = ::getservbyname("smtp", "tcp");
    ASSERT_TRUE(smtp != nullptr && ntohs(static_cast<uint16_t>(smtp->s_port)) == 25)
        << "smtp must be port 25 in the services database";
    ASSERT_TRUE(sim_->control("mains off"));
    // The countdown starts with the power failure, although the failure's
    // e-mail hangs on the silent server.
    ASSERT_TRUE(waitFor([this] { return historyHas(kEventLastMinute); }));
    const uint32_t failed = firstTime(kEventPowerFailure);
    const uint32_t lastMinute = firstTime(kEventLastMinute);
    ASSERT_NE(failed, 0u);
    EXPECT_LE(lastMinute - failed, 3u);
    EXPECT_TRUE(waitFor([this] { return server_.accepted() > 0; }, 5000)) << "the e-mail went elsewhere";

    // A minute later this computer shuts down, at once after event 3.
    ASSERT_TRUE(waitFor([this] { return !ShutdownActionCalls(root_).empty(); }, kLoadOffWaitMs));
    const auto seen = static_cast<uint32_t>(std::time(nullptr));
    const uint32_t shuttingDown = firstTime(kEventShuttingDown);
    ASSERT_NE(shuttingDown, 0u);
    EXPECT_GE(shuttingDown - lastMinute, 58u);
    EXPECT_LE(shuttingDown - lastMinute, 62u);
    EXPECT_LE(seen - shuttingDown, 5u) << "the local shutdown waited for the e-mail";
    // Every e-mail was tried, each on its own connection, in the meantime.
    EXPECT_TRUE(waitFor([this] { return server_.accepted() >= 2; }, 5000));
}

// Two members that need different times: the one that finishes last
// decides how long the UPS waits before its output goes off.
class MemberTimesCountdownTest : public CountdownProgramTest {
protected:
    std::vector<std::string> memberOptions(int index) override {
        return {"--minutes", "1", "--seconds", index == 0 ? "10" : "100"};
    }
    void adjustSettings(common::ServiceConfigRecord& settings) override {
        settings.countdownTime = 1;  // the members get one minute, as asked
    }
};

TEST_F(MemberTimesCountdownTest, TheMemberThatFinishesLastDecidesWhenTheUpsGoesOff) {
    ASSERT_TRUE(sim_->control("mains off"));
    // Both members hear of the failure from the status notice and report.
    ASSERT_TRUE(waitFor([this] {
        return linesHave(root_.path("Log/member_a.log"), "on-battery report minutes=1 seconds=10") &&
               linesHave(root_.path("Log/member_b.log"), "on-battery report minutes=1 seconds=100");
    }));
    // A minute on, this computer shuts down and the UPS gets its load-off,
    // timed by the member that needs 100 s more, not by the one that needs
    // 10 s nor by this computer's own 20 s.
    ASSERT_TRUE(waitFor([this] { return loadOffsReceived() > 0; }, kLoadOffWaitMs));
    EXPECT_TRUE(waitFor([this] { return !ShutdownActionCalls(root_).empty(); }));
    std::vector<uint8_t> loadOff;
    for (const auto& frame : framesReceived()) {
        if (frame.size() >= 6 && frame[2] == 0x8A) {
            loadOff = frame;
            break;
        }
    }
    ASSERT_FALSE(loadOff.empty()) << "no load-off with restart";
    const unsigned delay = loadOff[3] | (loadOff[4] << 8);
    EXPECT_GE(delay, 95u);
    EXPECT_LE(delay, 110u);
}

TEST_F(CountdownProgramTest, AMemberMovedToSegmentTwoLosesItsPowerWhenTheSegmentIsSwitched) {
    NidiClient console;
    // The second member moves to load segment 2 (request 75 from this
    // computer, served once the UPS's segments are known).
    std::vector<uint8_t> entry(98, 0);
    const std::string name = "m127.0.0.3";
    const std::string address = "127.0.0.3";
    std::copy(name.begin(), name.end(), entry.begin());
    std::copy(address.begin(), address.end(), entry.begin() + 32);
    common::putU16(entry.data() + 96, 2);
    ASSERT_EQ(console.request(75, entry).result, 0);
    const NidiReply check = console.request(74, entry);
    ASSERT_GE(check.payload.size(), 98u);
    EXPECT_EQ(common::getU16(check.payload.data() + 96), 2);

    // Request 82: segment 2 off now, back after five minutes. The UPS
    // switches that segment only (outlet command 0x97, off after seconds).
    const size_t before = framesReceived().size();
    std::vector<uint8_t> request(6, 0);
    common::putU16(request.data(), 2);
    common::putU16(request.data() + 4, 5);
    ASSERT_EQ(console.request(82, request).result, 0);
    const auto offAfterSeconds = [this, before](uint8_t segment) {
        const auto frames = framesReceived();
        for (size_t i = before; i < frames.size(); ++i) {
            const auto& f = frames[i];
            if (f.size() >= 8 && f[2] == 0x97 && f[3] == 3 && f[4] == segment) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor([&] { return offAfterSeconds(2); }, 10000));
    EXPECT_FALSE(offAfterSeconds(1));
    EXPECT_FALSE(offAfterSeconds(255));
    // The other member and this computer stay on.
    EXPECT_EQ(first_->count("81 shutdown-notice"), 0u);
    EXPECT_FALSE(historyHas(kEventShuttingDown));
    EXPECT_TRUE(ShutdownActionCalls(root_).empty());
}

}  // namespace
