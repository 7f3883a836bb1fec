// The real program served by the drivers other than the XCP one: the
// settings record (and the legacy-protocol flag file) choose the driver,
// the simulated UPS speaks its protocol on a pty, and a console over UDP on
// loopback sees the identity, the status and a mains failure in the history.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/little_endian.h"
#include "program_test_helpers.h"

namespace {

using namespace service_test;

constexpr int64_t kWaitMs = 30000;

// Asks until check holds for the reply, within the bound.
template <class F>
NidiReply askUntil(NidiClient& client, uint8_t id, F check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        NidiReply reply = client.request(id, {});
        if (reply.received && check(reply)) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return NidiReply{};
}

struct DriverCase {
    const char* protocol;
    uint8_t upsClass;
    bool legacyFlag;  // the flag file that sends class 5 to the legacy XCP driver
};

class LegacyDriverTest : public ::testing::TestWithParam<DriverCase> {};

TEST_P(LegacyDriverTest, ServesTheUpsAndLogsAMainsFailure) {
    const DriverCase c = GetParam();
    UpsSimulator sim({"--protocol", c.protocol});
    ASSERT_TRUE(sim.ready()) << "Bin/upssim did not start";
    TempInstallRoot root;
    auto settings = DefaultSettings();
    common::setText(settings.deviceName, sim.pty());
    settings.upsClass = c.upsClass;
    settings.retries = 1;
    settings.winkTime = 2;
    settings.pollingInterval = 2;
    root.writeStandardConfig(settings);
    if (c.legacyFlag) root.writeText("Flag/VoltsentinelBCM.txt", "1");
    RunningService service(root);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitUntilServing());
    NidiClient client;

    // Alarm 0 clears once the driver's first poll answered.
    const NidiReply status = askUntil(client, 2, [](const NidiReply& r) {
        return r.result == 0 && r.payload.size() >= 506 && r.payload[20] == 0;
    });
    ASSERT_TRUE(status.received) << c.protocol << ": the service never reported the UPS";
    // The identity is read from the UPS (an answer while a poll holds the
    // UPS comes from the last one read, so ask again).
    const NidiReply info = askUntil(client, 1, [](const NidiReply& r) {
        return r.result == 0 && r.payload.size() >= 23 && r.payload[22] == 1;
    });
    EXPECT_TRUE(info.received) << c.protocol << ": no serial number from the UPS";

    const size_t before = HistoryLines(client).size();
    ASSERT_TRUE(sim.control("mains off"));
    EXPECT_TRUE(HistoryHas(client, "Power failure: the UPS is on battery", before)) << c.protocol;
    EXPECT_TRUE(askUntil(client, 2, [](const NidiReply& r) {
                    return r.result == 0 && r.payload.size() >= 506 && r.payload[20 + 2] != 0;
                }).received)
        << c.protocol << ": alarm 2 (on battery) never set";

    const int exit = service.stop();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
    EXPECT_TRUE(service.endedCleanly());
}

INSTANTIATE_TEST_SUITE_P(Drivers, LegacyDriverTest,
                         ::testing::Values(DriverCase{"upscode", 2, false}, DriverCase{"legacy-xcp", 5, true}),
                         [](const ::testing::TestParamInfo<DriverCase>& info) {
                             return std::string(info.param.legacyFlag ? "LegacyXcp" : "UpsCode");
                         });

}  // namespace

namespace {

// A contact-closure UPS needs modem-status lines, which a pty lacks: the
// connect fails with the driver's reason in the log, and the service goes on
// answering rather than hanging on the port.
TEST(ContactClosureOnAPty, FailsWithTheDriversReason) {
    UpsSimulator sim;  // only its pty is used
    ASSERT_TRUE(sim.ready()) << "Bin/upssim did not start";
    TempInstallRoot root;
    auto settings = DefaultSettings();
    common::setText(settings.deviceName, sim.pty());
    settings.upsClass = 12;
    root.writeStandardConfig(settings);
    RunningService service(root);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitUntilServing());
    NidiClient client;
    const NidiReply status = client.request(2, {});
    EXPECT_TRUE(status.received);
    EXPECT_EQ(status.result, 0);

    const int exit = service.stop();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
    const auto lines = service.outputLines();
    const std::string reason = sim.pty() + " has no modem-status lines for a contact-closure UPS";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(reason) != std::string::npos; }))
        << "the driver's reason is not in the log";
    EXPECT_TRUE(service.endedCleanly());
}

}  // namespace
