// The real program against the simulated XCP UPS on a pty, as a console
// sees it over UDP on loopback: identity, status, meters and load; a mains
// failure and its return in the event history; the daily data log read back.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>

#include "common/little_endian.h"
#include "program_test_helpers.h"
#include "service/events/data_log.h"

namespace {

using namespace service_test;

constexpr int64_t kWaitMs = 30000;

class UpsSimTest : public ::testing::Test {
protected:
    explicit UpsSimTest(const std::vector<std::string>& simOptions = {"--protocol", "xcp"}, uint16_t winkTime = 2)
        : sim_(simOptions), winkTime_(winkTime) {}

    void SetUp() override {
        ASSERT_TRUE(sim_.ready()) << "Bin/upssim did not start";
        auto settings = DefaultSettings();
        settings.retries = 1;
        settings.winkTime = winkTime_;
        settings.pollingInterval = 2;
        settings.dataLogInterval = 2;
        service_ = StartServingSimulatedUps(sim_, root_, settings);
        ASSERT_TRUE(service_) << "the service did not start serving";
    }
    void TearDown() override {
        if (service_) {
            EXPECT_TRUE(service_->endedCleanly());
        }
    }

    // Asks until check holds for the reply, within the bound.
    template <class F>
    NidiReply askUntil(uint8_t id, const std::vector<uint8_t>& payload, F check) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        NidiReply reply;
        while (std::chrono::steady_clock::now() < deadline) {
            reply = client_.request(id, payload);
            if (reply.received && check(reply)) return reply;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return NidiReply{};
    }
    // The history as text lines (request 122).
    std::vector<std::string> historyLines() { return HistoryLines(client_); }
    bool historyHas(const std::string& text, size_t from = 0) { return HistoryHas(client_, text, from, kWaitMs); }

    UpsSimulator sim_;
    uint16_t winkTime_;
    TempInstallRoot root_;
    std::unique_ptr<RunningService> service_;
    NidiClient client_;
};

TEST_F(UpsSimTest, ServesTheUpsAndLogsAMainsFailure) {
    const int64_t started = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
    // Connected and identified: alarm 0 clears once the first poll answered.
    const NidiReply status = askUntil(2, {}, [](const NidiReply& r) { return r.result == 0 && r.payload[20] == 0; });
    ASSERT_TRUE(status.received) << "the service never reported the UPS";
    ASSERT_GE(status.payload.size(), 506u);

    const NidiReply info = client_.request(1, {});
    ASSERT_TRUE(info.received);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.payload[0], 1);   // model known
    EXPECT_NE(std::string(reinterpret_cast<const char*>(info.payload.data() + 1)), "");
    EXPECT_EQ(info.payload[22], 1);  // serial number known

    // Meters from the UPS: 230 V in and out, a charged battery.
    const NidiReply input = client_.request(5, {});
    const NidiReply output = client_.request(4, {});
    const NidiReply battery = client_.request(6, {});
    for (const NidiReply* r : {&input, &output, &battery}) {
        ASSERT_TRUE(r->received);
        EXPECT_EQ(r->result, 0);
    }
    const auto value = [](const NidiReply& r, size_t slot) { return common::getU32(r.payload.data() + 100 + 4 * slot); };
    EXPECT_EQ(input.payload[3], 1);
    EXPECT_EQ(value(input, 3), 23000u);
    EXPECT_EQ(output.payload[3], 1);
    EXPECT_EQ(value(output, 3), 23000u);
    EXPECT_EQ(battery.payload[3], 1);
    EXPECT_GT(value(battery, 3), 0u);
    const NidiReply load = client_.request(148, {});
    ASSERT_TRUE(load.received);
    EXPECT_EQ(load.result, 0);
    ASSERT_EQ(output.payload[36], 1);
    EXPECT_EQ(common::getU32(load.payload.data()), value(output, 36));  // the UPS's own load figure
    EXPECT_LE(value(output, 36), 100u);

    // The mains fail: after the power-fail delay the event is in the history.
    const size_t before = historyLines().size();
    ASSERT_TRUE(sim_.control("mains off"));
    ASSERT_TRUE(historyHas("Power failure: the UPS is on battery", before));
    const auto lines = historyLines();
    const std::regex stamped("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d Power failure: the UPS is on battery *");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, stamped); }));
    EXPECT_TRUE(askUntil(2, {}, [](const NidiReply& r) { return r.result == 0 && r.payload[20 + 2] == 2; }).received);
    // Request 18 is the service's own: the network is refused it by default.
    EXPECT_EQ(client_.request(18, {0, 0, 0, 0, 6}).result, 1);

    ASSERT_TRUE(sim_.control("mains on"));
    ASSERT_TRUE(historyHas("Power restored", before));

    // The day's data log, its lines and the records read back.
    const std::string file = root_.path("Log/PGraph/" + service::DataLog::FileName(started));
    const auto bytes = root_.readFile("Log/PGraph/" + service::DataLog::FileName(started));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\"Log started\""), std::string::npos) << file;
    EXPECT_NE(text.find("\"Power failure\""), std::string::npos);
    EXPECT_NE(text.find("\"Power restored\""), std::string::npos);
    std::vector<uint8_t> from(4, 0);
    common::putU32(from.data(), static_cast<uint32_t>(started - 60));
    for (uint8_t id : {92, 149}) {
        const NidiReply records = client_.request(id, from);
        ASSERT_TRUE(records.received) << int(id);
        EXPECT_EQ(records.result, 0);
        const uint32_t n = common::getU32(records.payload.data() + 4);
        EXPECT_GT(n, 2u) << int(id);
        const size_t size = id == 92 ? 24 : 48;
        bool failure = false;
        for (uint32_t i = 0; i < n; ++i) {
            failure = failure || static_cast<int32_t>(common::getU32(records.payload.data() + 8 + i * size + 4)) == -3;
        }
        EXPECT_TRUE(failure) << int(id);
    }

    const int exit = service_->stop();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
}

TEST_F(UpsSimTest, AnswersTheCommunicationDriversVersion) {
    ASSERT_TRUE(askUntil(2, {}, [](const NidiReply& r) { return r.result == 0 && r.payload[20] == 0; }).received)
        << "the service never reported the UPS";
    const NidiReply version = client_.request(153, {});
    ASSERT_TRUE(version.received);
    EXPECT_EQ(version.result, 0);
    ASSERT_GE(version.payload.size(), 90u);
    const uint8_t* v = version.payload.data();
    EXPECT_EQ(common::getU16(v), 1);
    EXPECT_EQ(common::getU16(v + 2), 2);
    EXPECT_EQ(common::getU16(v + 4), 0);
    EXPECT_EQ(common::getU32(v + 6), 26u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v + 10)), "1.2.0.26");
    EXPECT_EQ(common::getU16(v + 88), 1);  // a version is known

    // The UPScode II driver's own requests are not this driver's.
    for (uint8_t id : {68, 70, 71, 98, 99}) {
        const NidiReply reply = client_.request(id, {0, 0, 1, 0});
        ASSERT_TRUE(reply.received) << int(id);
        EXPECT_EQ(reply.result, 1) << int(id);
    }
    const int exit = service_->stop();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
}

// With load-segment control off the service does not switch the UPS: a
// manual UPS shutdown of the whole output is answered, logged as carried out,
// and shuts this computer down (here the stand-in, which only notes it).
TEST_F(UpsSimTest, AManualShutdownWithoutSegmentControlShutsThisComputerDown) {
    ASSERT_TRUE(askUntil(2, {}, [](const NidiReply& r) { return r.result == 0 && r.payload[20] == 0; }).received)
        << "the service never reported the UPS";
    // The first poll decides the switch; then it is set off.
    ASSERT_TRUE(askUntil(132, {}, [](const NidiReply& r) { return r.payload[1] != 0xFF; }).received);
    const NidiReply off = client_.request(133, {1, 0});
    ASSERT_TRUE(off.received);
    ASSERT_EQ(off.result, 0);
    const size_t before = historyLines().size();

    // Access code (none set), segment 0, restart after 120 s.
    std::vector<uint8_t> shutdown(54, 0);
    common::putU16(shutdown.data() + 50, 0);
    common::putU16(shutdown.data() + 52, 120);
    const NidiReply answer = client_.request(29, shutdown);
    ASSERT_TRUE(answer.received);
    EXPECT_EQ(answer.result, 0);
    EXPECT_TRUE(historyHas("UPS shutdown carried out", before));
    EXPECT_TRUE(historyHas("System shutdown started", before));
    const auto poweredOff = [this] {
        const auto calls = ShutdownActionCalls(root_);
        return std::find(calls.begin(), calls.end(), "power off") != calls.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!poweredOff() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(poweredOff()) << "the local shutdown never ran";

    const int exit = service_->stop();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
}

// The power-fail delay as the console's users have it: a failure that lasts
// past it is reported, never before the delay has run out, and its end too,
// with the alarm gone from the status; one shorter than it is a power
// anomaly only. The mains come back on what the service has seen, not after
// fixed times: its polls and its whole-second clock leave it up to about
// two seconds past the delay to report, more on a slow machine.
class PowerFailDelayTest : public UpsSimTest {
protected:
    static constexpr uint16_t kDelaySeconds = 5;
    // How long a short failure lasts after the service first lists it: the
    // service has the rest of the delay to see the mains back.
    static constexpr int64_t kShortFailureMs = (kDelaySeconds - 3) * 1000;
    PowerFailDelayTest() : UpsSimTest({"--protocol", "xcp"}, kDelaySeconds) {}

    NidiReply askUntilAlarm2(int severity) {
        return askUntil(2, {}, [severity](const NidiReply& r) {
            return r.result == 0 && r.payload.size() > 22 && r.payload[20 + 2] == severity;
        });
    }
    // The local time (month first) of the first history line from `from` on
    // that holds text, in seconds since the epoch; -1 when there is none.
    int64_t historyTimeOf(const std::string& text, size_t from) {
        const auto lines = historyLines();
        for (size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find(text) == std::string::npos) continue;
            std::tm stamp{};
            if (strptime(lines[i].c_str(), "%m/%d/%Y %H:%M:%S", &stamp) == nullptr) return -1;
            stamp.tm_isdst = -1;
            return static_cast<int64_t>(std::mktime(&stamp));
        }
        return -1;
    }
};

TEST_F(PowerFailDelayTest, AFailurePastTheDelayEndsRestoredOneShorterIsAnAnomaly) {
    ASSERT_TRUE(askUntil(2, {}, [](const NidiReply& r) { return r.result == 0 && r.payload[20] == 0; }).received)
        << "the service never reported the UPS";
    {
        SCOPED_TRACE("shorter than the delay");
        const size_t before = historyLines().size();
        ASSERT_TRUE(sim_.control("mains off"));
        ASSERT_TRUE(askUntilAlarm2(2).received);
        std::this_thread::sleep_for(std::chrono::milliseconds(kShortFailureMs));
        ASSERT_TRUE(sim_.control("mains on"));
        EXPECT_TRUE(askUntilAlarm2(0).received) << "the alarm outlived the failure";
        EXPECT_TRUE(historyHas("Power anomaly", before));
        const auto lines = historyLines();
        // Logged as a wink only, never reported.
        for (size_t i = before; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].find("Power failure") == std::string::npos ||
                        lines[i].find("(wink)") != std::string::npos)
                << lines[i];
        }
    }
    {
        SCOPED_TRACE("past the delay");
        const size_t before = historyLines().size();
        const int64_t failedAt = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count();
        ASSERT_TRUE(sim_.control("mains off"));
        ASSERT_TRUE(historyHas("Power failure: the UPS is on battery", before));
        const int64_t reportedAt = historyTimeOf("Power failure: the UPS is on battery", before);
        ASSERT_NE(reportedAt, -1);
        EXPECT_GE(reportedAt - failedAt, kDelaySeconds) << "reported before the delay ran out";
        ASSERT_TRUE(sim_.control("mains on"));
        EXPECT_TRUE(askUntilAlarm2(0).received) << "the alarm outlived the failure";
        EXPECT_TRUE(historyHas("Power restored", before));
    }
    const int exit = service_->stop();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
}

// A UPS on the SHUT serial link: request 1 names the model the UPS gives and
// the firmware of its firmware text, and while the service is still setting
// the link up it answers busy, never success with nothing in it.
class ShutUpsSimTest : public UpsSimTest {
protected:
    ShutUpsSimTest() : UpsSimTest({"--protocol", "shut", "--segments", "1"}) {}
};

TEST_F(ShutUpsSimTest, RequestOneIsTheUpsIdentityOrBusy) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kWaitMs);
    NidiReply info;
    while (std::chrono::steady_clock::now() < deadline) {
        // Queued behind the link's set-up, the first may go unanswered.
        info = client_.request(1, {});
        if (!info.received) continue;
        ASSERT_TRUE(info.result == 0 || info.result == 11) << int(info.result);
        if (info.result == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(info.result, 0) << "request 1 was never answered";
    ASSERT_GE(info.payload.size(), 147u);
    EXPECT_EQ(info.payload[0], 1);  // model known
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.payload.data() + 1)), "Sim SHUT 1500");
    EXPECT_EQ(info.payload[22], 1);  // serial number known
    EXPECT_EQ(info.payload[66], 1);  // identity text known
    const std::string identity(reinterpret_cast<const char*>(info.payload.data() + 67));
    EXPECT_NE(identity.find("10.16"), std::string::npos) << identity;  // "SW: KQ"
    const int exit = service_->stop();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
}

}  // namespace
