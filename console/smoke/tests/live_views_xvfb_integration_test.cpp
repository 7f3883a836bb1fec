// Bin/Quorvex under Xvfb against the real service, watched from outside
// while each main view shows: the view says so when the service goes away,
// shows live readings again soon after the service answers again, without
// any view switch; and with the service stopped (SIGSTOP) the window thread
// keeps answering, since no request of the views waits on it.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "console_smoke_helpers.h"
#include "voltsentinel_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long core takes at most to call a silent service lost: the meters'
// requests with their retries, the status request's 40 s and the load
// percent's, over more than one round of the poll (100 to 150 s here), and
// some slack.
constexpr int64_t kLostBoundMs = 200000;
// How soon every view shows live readings once the service answers again
// with the UPS's readings.
constexpr int64_t kRecoveredBoundMs = 10000;
// The window thread answers a posted event within this. A window that waited
// on the stopped service would take at least core's 3 s request time-out;
// the margin below that is for a loaded machine running the sanitizer build.
constexpr int64_t kAnswerBoundMs = 1000;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class LiveViewsXvfbTest : public core_test::ServiceWithUpsTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        const std::string missing = consoles_.Missing();
        ASSERT_TRUE(missing.empty()) << missing;
        core_test::ServiceWithUpsTest::SetUp();
    }
    void TearDown() override {
        ResumeService();
        if (console_) console_->terminate();
        core_test::ServiceWithUpsTest::TearDown();
    }

    // The console, showing the view under test and telling what it shows.
    void StartWatchingConsole() {
        console_ = consoles_.Start({"/nologo", "127.0.0.1"}, {"QV_WATCH_VIEW=" + GetParam()});
        ASSERT_TRUE(console_);
        ASSERT_TRUE(Await("live", 60000)) << seen_;
    }
    // Waits for the console to tell the view shows state; true at once when
    // the last it told was that.
    bool Await(const std::string& state, int64_t timeoutMs) {
        const std::string line = "view: " + GetParam() + " ";
        const size_t last = seen_.rfind(line);
        if (last != std::string::npos && seen_.compare(last + line.size(), state.size() + 1, state + "\n") == 0) {
            return true;
        }
        return console_smoke::ConsoleOnDisplay::AwaitLine(*console_, line + state, timeoutMs, &seen_);
    }

    void RestartService() {
        service_.reset();
        service_ = std::make_unique<core_test::RunningVoltsentinel>(ups_.ptyPath());
        ASSERT_TRUE(service_->started());
        ASSERT_TRUE(service_->WaitUntilServing()) << "the service did not come back";
        // Answering with readings: the new service talks to the UPS again.
        ASSERT_TRUE(service_->WaitUntilTalkingToUps()) << "the service did not reach the UPS again";
    }

    // The service's process, found by its program in its install root.
    pid_t ServicePid() const {
        const std::filesystem::path program = std::filesystem::path(service_->root()) / "Bin" / "Voltsentinel";
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
            std::error_code error;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
            if (!error && exe == program) return static_cast<pid_t>(std::stol(name));
        }
        return -1;
    }
    void StopService() {
        stopped_ = ServicePid();
        ASSERT_GT(stopped_, 0) << "the service's process was not found";
        ASSERT_EQ(::kill(stopped_, SIGSTOP), 0);
    }
    void ResumeService() {
        if (stopped_ > 0) ::kill(stopped_, SIGCONT);
        stopped_ = -1;
    }

    // Asks the running console to come to the front through its
    // single-instance socket, which its window thread serves; the time to
    // its answer, or -1 when none came within two seconds.
    int64_t AnswerMs() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = consoles_.InstanceSocket();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const auto start = Clock::now();
        int64_t answered = -1;
        static const char kRaise[] = "RAISE\0\n";
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRaise - 1)) {
            std::string reply;
            while (reply.size() < 2 && MsSince(start) < 2000) {
                pollfd waiting{fd, POLLIN, 0};
                if (::poll(&waiting, 1, 100) <= 0) continue;
                char buffer[8];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                reply.append(buffer, static_cast<size_t>(n));
            }
            if (reply.rfind("OK", 0) == 0) answered = MsSince(start);
        }
        ::close(fd);
        return answered;
    }

    console_smoke::ConsoleOnDisplay consoles_;
    std::unique_ptr<platform::ChildProcess> console_;
    std::string seen_;
    pid_t stopped_ = -1;
};

// One kill and restart per view (core takes most of the test's time to call
// the service lost); the three views' cases make three in a row.
TEST_P(LiveViewsXvfbTest, TheViewRecoversWhenTheServiceComesBack) {
    StartWatchingConsole();
    service_->Kill();
    const auto killed = Clock::now();
    ASSERT_TRUE(Await("lost", kLostBoundMs)) << "not told lost within " << kLostBoundMs << " ms\n" << seen_;
    std::printf("lost after %lld ms\n", static_cast<long long>(MsSince(killed)));
    RestartService();
    const auto answering = Clock::now();
    ASSERT_TRUE(Await("live", kRecoveredBoundMs))
        << "no live readings within " << kRecoveredBoundMs << " ms of the service answering\n"
        << seen_;
    std::printf("live again after %lld ms\n", static_cast<long long>(MsSince(answering)));
    EXPECT_TRUE(console_->running());
}

TEST_P(LiveViewsXvfbTest, TheWindowAnswersWhileTheServiceIsStopped) {
    StartWatchingConsole();
    ASSERT_GE(AnswerMs(), 0) << "the console does not answer on its socket";
    StopService();
    // Long enough for the calendar's periodic scan (every 30 s) to ask.
    const int64_t stoppedMs = GetParam() == "historical" ? 35000 : 12000;
    const auto start = Clock::now();
    int64_t slowest = 0;
    int probes = 0;
    while (MsSince(start) < stoppedMs) {
        const int64_t answer = AnswerMs();
        ASSERT_GE(answer, 0) << "no answer after " << MsSince(start) << " ms with the service stopped\n" << seen_;
        slowest = std::max(slowest, answer);
        ++probes;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("%d answers, the slowest in %lld ms\n", probes, static_cast<long long>(slowest));
    EXPECT_LE(slowest, kAnswerBoundMs);
    ResumeService();
    EXPECT_TRUE(Await("live", 60000)) << seen_;
    EXPECT_TRUE(console_->running());
}

INSTANTIATE_TEST_SUITE_P(EachMainView, LiveViewsXvfbTest,
                         ::testing::Values("power_scope", "control_room", "historical"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
