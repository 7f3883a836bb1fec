// The real program against the simulated XCP UPS that falls silent and
// speaks again, three times in a row: "communication lost" comes within the
// time the configured retries allow, "established" when the UPS answers
// again, and all the while a console is answered: message 0 at once and the
// UPS status (message 2) within 2 s with what is known.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "program_test_helpers.h"

namespace {

using namespace service_test;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kRetries = 3;
// A silent UPS costs one poll attempt Retries reads of its alarm block, each
// ended by the serial read's 2 s bound, 200 ms apart; every failed attempt is
// followed by a 10 s pause, the last one too, and there are Retries + 1
// attempts before the poll reports no answer:
//   (Retries + 1) x (Retries x 2 s + (Retries - 1) x 0.2 s + 10 s)
// (with Retries 2 about 43 s). Add the link check's second for the first
// poll to begin, the second the alarm takes to be past its delay of 0, and
// 3 s for a loaded machine.
constexpr double kReadBoundS = 2.0;
constexpr double kReadPauseS = 0.2;
constexpr double kRetryPauseS = 10.0;
constexpr double kAttemptS = kRetries * kReadBoundS + (kRetries - 1) * kReadPauseS;
constexpr double kLostBoundS = (kRetries + 1) * (kAttemptS + kRetryPauseS) + 1 + 1 + 3;
// Once lost, the UPS is tried once per pause (one read, the link opened
// again first): it is found again within a pause and an attempt.
constexpr double kFoundBoundS = kRetryPauseS + 2 * (kRetries + 2) * kReadBoundS + 2 * 1.5;
// What a console may wait for an answer: a requirement, not a measurement.
constexpr int64_t kAnswerBoundMs = 2000;
constexpr size_t kAlarmZero = 20;  // offset of alarm 0 in the status record

class SilentUpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.ready()) << "Bin/upssim did not start";
        auto settings = DefaultSettings();
        settings.retries = kRetries;  // the polling settings stay as installed
        service_ = StartServingSimulatedUps(sim_, root_, settings);
        ASSERT_TRUE(service_) << "the service did not start serving";
    }
    void TearDown() override {
        if (service_) {
            EXPECT_TRUE(service_->endedCleanly());
        }
    }

    // One console round: message 0, then message 2, each within the bound.
    // The status record's alarm 0, or -1 when message 2 was not answered.
    int probe() {
        const auto started = Clock::now();
        const NidiReply none = console_.request(0, {}, platform::SocketAddress::loopback(3069), kAnswerBoundMs);
        const auto noneMs = msSince(started);
        EXPECT_TRUE(none.received) << "message 0 unanswered";
        EXPECT_LE(noneMs, kAnswerBoundMs);
        const auto asked = Clock::now();
        const NidiReply status = console_.request(2, {}, platform::SocketAddress::loopback(3069), kAnswerBoundMs);
        const auto statusMs = msSince(asked);
        EXPECT_TRUE(status.received) << "message 2 unanswered";
        EXPECT_LE(statusMs, kAnswerBoundMs);
        slowestStatusMs_ = std::max(slowestStatusMs_, statusMs);
        if (!status.received || status.payload.size() <= kAlarmZero) return -1;
        return status.payload[kAlarmZero];
    }

    // Probes the console until the history from index from holds the text;
    // the seconds it took, or -1 when the bound passed first.
    double probeUntilHistory(const std::string& text, size_t from, double boundS) {
        const auto started = Clock::now();
        auto nextLook = started;
        while (msSince(started) <= static_cast<int64_t>((boundS + 5) * 1000)) {
            probe();
            if (Clock::now() >= nextLook) {
                const auto lines = HistoryLines(history_);
                for (size_t i = from; i < lines.size(); ++i) {
                    if (lines[i].find(text) != std::string::npos) return msSince(started) / 1000.0;
                }
                nextLook = Clock::now() + std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }

    static int64_t msSince(Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    }

    UpsSimulator sim_;
    TempInstallRoot root_;
    std::unique_ptr<RunningService> service_;
    NidiClient console_;
    NidiClient history_;
    int64_t slowestStatusMs_ = 0;
};

TEST_F(SilentUpsTest, IsReportedLostAndFoundThreeTimesWhileConsolesAreAnswered) {
    // The start-up connect is not what this is about: it is waited for.
    const auto connectedBy = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < connectedBy) {
        const NidiReply status = console_.request(2, {});
        if (status.received && status.payload.size() > kAlarmZero && status.payload[kAlarmZero] == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(probe(), 0) << "the service never reported the UPS";

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const size_t before = HistoryLines(history_).size();
        ASSERT_TRUE(sim_.control("silent on"));
        const double lost = probeUntilHistory("Communication with the UPS lost", before, kLostBoundS);
        ASSERT_GE(lost, 0) << "no \"communication lost\"";
        EXPECT_LE(lost, kLostBoundS);
        // Declared: the status says so at once.
        EXPECT_EQ(probe(), 1);

        ASSERT_TRUE(sim_.control("silent off"));
        const double found = probeUntilHistory("Communication with the UPS established", before, kFoundBoundS);
        ASSERT_GE(found, 0) << "no \"communication established\"";
        EXPECT_LE(found, kFoundBoundS);
        EXPECT_EQ(probe(), 0);
        std::printf("round %d: lost after %.1f s (bound %.1f), found after %.1f s (bound %.1f)\n", round, lost,
                    kLostBoundS, found, kFoundBoundS);
    }
    std::printf("slowest status answer %lld ms\n", static_cast<long long>(slowestStatusMs_));
    const int exit = service_->stop();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
}

}  // namespace
