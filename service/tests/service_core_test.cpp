/*
 * Tests ServiceCore over a temporary install root with a virtual clock and an in-memory event log.
 * It covers start-up failing on each damaged or missing configuration file with the matching text
 * id, and the start, connect and ordered stop of the monitor. It also checks that the hold flag
 * delays start-up and that RequestStop ends the hold. Finally, several threads read and write
 * shared state at once while a fake UPS driver changes its data at every poll.
 */
#include "service/host/service_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/syslog_log.h"
#include "service/base/message_table.h"
#include "fake_ups_driver.h"
#include "service_test_helpers.h"

namespace {

using namespace service;
using service_test::DefaultSettings;

// Start-up without sockets: the group names a transport this platform lacks.
class ServiceCoreTest : public ::testing::Test {
protected:
    // Each call builds a fresh core over the same root with default options and setup, so a test
    // can rewrite files between cores.
    std::unique_ptr<ServiceCore> makeCore() {
        return std::make_unique<ServiceCore>(platform::InstallPaths(root_.root()), ServiceOptions{}, clock_, log_,
                                             ServiceCore::Setup{});
    }
    service_test::TempInstallRoot root_;
    platform::VirtualClock clock_;
    platform::MemoryEventLog log_;
};

TEST_F(ServiceCoreTest, StartUpFailsWithTheTextOfTheMissingPiece) {
    const struct {
        const char* name;
        std::function<void(const service_test::TempInstallRoot&)> spoil;
        uint16_t error;
    } cases[] = {
        {"no window rules", [](auto& r) { r.remove("Config/Voltsentinel.ttl"); }, kTextNoConfiguration},
        {"fifty rules",
         [](auto& r) {
             std::string rules;
             // Fifty lines, T+w0 to T+w49, are rejected even though the file exists.
             for (int i = 0; i < 50; ++i) rules += "T+w" + std::to_string(i) + "\n";
             r.writeText("Config/Voltsentinel.ttl", rules);
         },
         kTextNoConfiguration},
        {"no settings", [](auto& r) { r.remove("Config/Voltsentinel.cfg"); }, kTextNoConfiguration},
        {"no event defaults", [](auto& r) { r.remove("Config/VoltsentinelEvents.def"); }, kTextNoAlertFile},
        {"defaults of an odd size", [](auto& r) { r.writeText("Config/VoltsentinelEvents.def", "short"); },
         kTextNoAlertFile},
        {"live table shorter than the defaults",
         [](auto& r) {
             auto file = r.readFile("Config/VoltsentinelEvents.cfg");
             // The live event table is cut 148 bytes shorter than the default table.
             file.resize(file.size() - 148);
             r.writeFile("Config/VoltsentinelEvents.cfg", file);
         },
         kTextNoAlertFile},
        {"no group file", [](auto& r) { r.remove("Config/Voltsentinel.grp"); }, kTextNoGroupFile},
        {"unknown transport", [](auto& r) { r.writeFile("Config/Voltsentinel.grp", service_test::GroupFile("G", 4)); },
         kTextNoNetwork},
    };
    for (const auto& c : cases) {
        // The standard files are rewritten before each case, so every case spoils exactly one file
        // of an otherwise complete setup.
        root_.writeStandardConfig(DefaultSettings(), 2);
        c.spoil(root_);
        auto core = makeCore();
        EXPECT_FALSE(core->StartMonitor()) << c.name;
        EXPECT_EQ(core->startupError(), c.error) << c.name;
        EXPECT_FALSE(core->monitorRunning());
    }
}

TEST_F(ServiceCoreTest, StartsConnectsAndStopsInOrder) {
    root_.writeStandardConfig(DefaultSettings(), 2);
    auto core = makeCore();
    auto driver = std::make_unique<service_test::FakeUpsDriver>(core->device().dataForDrivers());
    auto* fake = driver.get();
    core->device().setDriver(DriverKind::XcpUps, std::move(driver));
    ASSERT_TRUE(core->StartMonitor());
    EXPECT_TRUE(core->monitorRunning());
    // The first queued request connects the UPS.
    for (int i = 0; i < 100 && fake->connects.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(fake->connects.load(), 1);
    EXPECT_EQ(core->device().upsKind(), kUpsKindConnecting);

    std::vector<uint32_t> checkpoints;
    core->StopMonitor([&](uint32_t checkpoint, uint32_t waitHintMs) {
        checkpoints.push_back(checkpoint);
        EXPECT_GT(waitHintMs, 0u);
    });
    EXPECT_EQ(checkpoints, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(core->monitorRunning());
    checkpoints.clear();
    core->StopMonitor([&](uint32_t checkpoint, uint32_t) { checkpoints.push_back(checkpoint); });
    EXPECT_TRUE(checkpoints.empty());  // nothing left to stop
}

TEST_F(ServiceCoreTest, StartUpWaitsWhileTheHoldFlagIsThere) {
    root_.writeStandardConfig(DefaultSettings(), 2);
    root_.writeText("Flag/VoltsentinelHold.txt", "hold");
    auto core = makeCore();
    std::atomic<bool> started{false};
    // StartMonitor blocks on its own thread while the flag file holds text, so the main thread can
    // check after 200 ms that the monitor is not running.
    std::thread starter([&] { started = core->StartMonitor(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(core->monitorRunning());
    root_.writeText("Flag/VoltsentinelHold.txt", "");  // an empty flag no longer holds
    starter.join();
    EXPECT_TRUE(started.load());
    core->StopMonitor(nullptr);
}

TEST_F(ServiceCoreTest, StopRequestEndsTheHold) {
    root_.writeStandardConfig(DefaultSettings(), 2);
    root_.writeText("Flag/VoltsentinelHold.txt", "hold");
    auto core = makeCore();
    std::atomic<bool> started{true};
    std::thread starter([&] { started = core->StartMonitor(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // RequestStop releases the held start-up, which returns false yet leaves startupError at 0.
    // This tells a stop apart from a failed start.
    core->RequestStop();
    starter.join();
    EXPECT_FALSE(started.load());
    EXPECT_EQ(core->startupError(), 0);
}

TEST_F(ServiceCoreTest, TheThreadsShareTheUpsDataLogsAndTables) {
    root_.writeStandardConfig(DefaultSettings(), 2);
    auto core = makeCore();
    auto driver = std::make_unique<service_test::FakeUpsDriver>(core->device().dataForDrivers());
    auto* fake = driver.get();
    // The UPS flips its on-battery alarm and its meters at every poll.
    std::atomic<int> flips{0};
    fake->onPoll = [&](comm::UpsDataBlock& data) {
        // Odd polls raise alarm 2 stamped with the virtual time, zero input meter 3 and set
        // battery meter 9 to 1. Even polls clear the alarm and restore 23000 and 2.
        const uint8_t on = (++flips % 2) != 0 ? 2 : 0;
        data.workingStatus.setAlarm(2, on);
        data.workingStatus.setAlarmTime(2, static_cast<uint32_t>(clock_.wallSeconds()));
        data.inputMeters.set(3, on != 0 ? 0 : 23000);
        data.batteryMeters.set(9, on != 0 ? 1 : 2);
    };
    core->device().setDriver(DriverKind::XcpUps, std::move(driver));
    ASSERT_TRUE(core->StartMonitor());
    // Meanwhile a console reads what the other threads write.
    std::atomic<bool> done{false};
    std::thread console([&] {
        std::vector<uint8_t> payload(protocol::kNidiPayloadExtended, 0);
        const uint8_t ids[] = {148, 38, 39, 17, 20, 154, 45, 67, 89, 92, 122, 123};
        while (!done.load()) {
            for (uint8_t id : ids) {
                std::fill(payload.begin(), payload.end(), 0);
                // The payload is refilled and byte 4 set to 5 before every dispatch, since a
                // handler may have written into the shared buffer.
                payload[4] = 5;
                core->dispatcher().DispatchRequest(id, payload.data(), payload.size(), RequestOrigin{});
            }
            // Id 2 goes through the router instead, with a null reply callback and a network
            // origin flagged as a local sender.
            core->router().RouteRequest(2, payload.data(), protocol::kNidiPayloadNormal, kPriorityNetwork, nullptr,
                                        RequestOrigin{kFlagNetwork | kFlagLocalSender, 0x7F000001u});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Waits up to 300 times 20 ms, about 6 s, for six polls; the check below needs only two.
    for (int i = 0; i < 300 && flips.load() < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = true;
    console.join();
    core->StopMonitor(nullptr);
    EXPECT_GE(flips.load(), 2);
    // A non-empty log file shows that the threads' work reached the log on disk.
    EXPECT_FALSE(root_.readFile("Log/Voltsentinel.log").empty());
}

}  // namespace
