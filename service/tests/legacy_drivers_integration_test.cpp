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
#include "common/scramble.h"
#include "common/settings_records.h"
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

namespace {

// The reply to id: a request answered late, after its asker gave up, is
// passed over.
NidiReply answerTo(NidiClient& client, uint8_t id, const std::vector<uint8_t>& payload) {
    if (!client.send(id, payload, platform::SocketAddress::loopback(3069))) return NidiReply{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        NidiReply reply = client.receive(1000);
        if (reply.received && reply.id == id) return reply;
    }
    return NidiReply{};
}

// The UPScode II driver's own requests, served by the simulated UPS: a
// pass-through binary command, the load-control parameter, and one value of
// the UPS written and read back.
TEST(UpsCodeRequests, ReachTheUpsThroughItsDriver) {
    UpsSimulator sim({"--protocol", "upscode"});
    ASSERT_TRUE(sim.ready()) << "Bin/upssim did not start";
    TempInstallRoot root;
    auto settings = DefaultSettings();
    common::setText(settings.deviceName, sim.pty());
    settings.upsClass = 2;
    settings.retries = 1;
    root.writeStandardConfig(settings);
    RunningService service(root);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitUntilServing());
    NidiClient client;
    ASSERT_TRUE(askUntil(client, 2, [](const NidiReply& r) {
                    return r.result == 0 && r.payload.size() >= 506 && r.payload[20] == 0;
                }).received)
        << "the service never reported the UPS";

    // 68: sub-command 5 with three bytes; this UPS echoes them.
    const NidiReply binary = answerTo(client, 68, {5, 3, 0x11, 0x22, 0x33});
    ASSERT_TRUE(binary.received);
    EXPECT_EQ(binary.result, 0);
    ASSERT_GE(binary.payload.size(), 5u);
    EXPECT_EQ(binary.payload[1], 3);
    EXPECT_EQ(std::vector<uint8_t>(binary.payload.begin() + 2, binary.payload.begin() + 5),
              (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    // More data than the driver's binary request carries is refused.
    EXPECT_EQ(answerTo(client, 68, {5, 8, 1, 2, 3, 4, 5, 6, 7, 8}).result, 3);

    // 70 and 71: the load-control parameter, on at first.
    const NidiReply control = answerTo(client, 70, {});
    ASSERT_TRUE(control.received);
    EXPECT_EQ(control.result, 0);
    EXPECT_EQ(control.payload[0], 1);
    EXPECT_EQ(answerTo(client, 71, {0}).result, 0);
    const NidiReply after = answerTo(client, 70, {});
    EXPECT_EQ(after.result, 0);
    EXPECT_EQ(after.payload[0], 0);

    // 99 then 98 on one record: value + 1 at 0, index + 1 at 2.
    EXPECT_EQ(answerTo(client, 99, {43, 0, 4, 0}).result, 0);
    const NidiReply value = answerTo(client, 98, {0, 0, 4, 0});
    ASSERT_TRUE(value.received);
    EXPECT_EQ(value.result, 0);
    EXPECT_EQ(common::getU16(value.payload.data()), 43);
    EXPECT_EQ(answerTo(client, 98, {0, 0, 0, 0}).result, 3);  // no index

    const int exit = service.stop();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
    EXPECT_TRUE(service.endedCleanly());
}

// A UPScode II UPS the service cannot reach through its own port: a port
// that does not open is reported as unusable (event 9); a class-1 UPS whose
// cable check fails (a pty has no lines to loop back) is another product's,
// which status line 1 says in yellow. Neither is a lost UPS (event 20).
TEST(UpsCodePortClosed, TellsWhyTheUpsIsNotReached) {
    UpsSimulator sim({"--protocol", "upscode"});
    ASSERT_TRUE(sim.ready()) << "Bin/upssim did not start";
    const struct {
        const char* name;
        uint8_t upsClass;
        bool missingPort;
        bool portUnusable;
    } cases[] = {
        {"no such port", 0, true, true},
        {"cable check fails", 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempInstallRoot root;
        auto settings = DefaultSettings();
        common::setText(settings.deviceName, c.missingPort ? root.path("no-such-tty") : sim.pty());
        settings.upsClass = c.upsClass;
        settings.retries = 0;
        settings.pollingInterval = 2;
        root.writeStandardConfig(settings);
        common::ProductModelRecord names;
        common::setText(names.productName, "Tessa");
        common::ScrambleBytes(names.productName.data(), names.productName.size());
        common::ScrambleBytes(names.modelName.data(), names.modelName.size());
        const auto file = common::packRecord(names);
        root.writeFile("Config/Voltsentinel.mfg", std::vector<uint8_t>(file.begin(), file.end()));
        RunningService service(root);
        ASSERT_TRUE(service.started());
        ASSERT_TRUE(service.waitUntilServing());
        NidiClient client;

        if (c.portUnusable) {
            EXPECT_TRUE(HistoryHas(client, "The UPS port cannot be used", 0));
        } else {
            const NidiReply text = askUntil(client, 38, [](const NidiReply& r) {
                return r.payload.size() >= 390 &&
                       std::string(r.payload.begin(), r.payload.begin() + 380).find("This software operates with Tessa UPSs") !=
                           std::string::npos;
            });
            ASSERT_TRUE(text.received) << "no status line names the product";
            for (size_t line = 0; line < 5; ++line) {
                const std::string shown(reinterpret_cast<const char*>(text.payload.data() + line * 76));
                if (shown.find("Tessa") != std::string::npos) {
                    EXPECT_EQ(common::getU16(text.payload.data() + 380 + 2 * line), 1) << shown;
                }
            }
        }
        const auto lines = HistoryLines(client);
        for (const auto& line : lines) {
            EXPECT_EQ(line.find("Communication with the UPS lost"), std::string::npos) << line;
            if (!c.portUnusable) {
                EXPECT_EQ(line.find("The UPS port cannot be used"), std::string::npos) << line;
            }
        }
        const int exit = service.stop();
        EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
        EXPECT_TRUE(service.endedCleanly());
    }
}

}  // namespace
