#include "service/service_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/syslog_log.h"
#include "service/message_table.h"
#include "service_test_helpers.h"

namespace {

using namespace service;
using service_test::DefaultSettings;

class ConnectCounter : public UpsDriver {
public:
    explicit ConnectCounter(std::atomic<int>& connects) : connects_(connects) {}
    uint8_t Connect() override {
        ++connects_;
        return 0;
    }
    void Disconnect() override {}
    uint8_t Poll(UpsDataBlock&) override { return 0; }
    void GetUpsInfo(protocol::NIDIUPSInfoDataType&) override {}

private:
    std::atomic<int>& connects_;
};

// Start-up without sockets: the group names a transport this platform lacks.
class ServiceCoreTest : public ::testing::Test {
protected:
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
             for (int i = 0; i < 50; ++i) rules += "T+w" + std::to_string(i) + "\n";
             r.writeText("Config/Voltsentinel.ttl", rules);
         },
         kTextNoConfiguration},
        {"no settings", [](auto& r) { r.remove("Config/Voltsentinel.cfg"); }, kTextNoConfiguration},
        {"no group file", [](auto& r) { r.remove("Config/Voltsentinel.grp"); }, kTextNoGroupFile},
        {"unknown transport", [](auto& r) { r.writeFile("Config/Voltsentinel.grp", service_test::GroupFile("G", 4)); },
         kTextNoNetwork},
    };
    for (const auto& c : cases) {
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
    std::atomic<int> connects{0};
    core->device().setDriver(std::make_unique<ConnectCounter>(connects));
    ASSERT_TRUE(core->StartMonitor());
    EXPECT_TRUE(core->monitorRunning());
    // The first queued request connects the UPS.
    for (int i = 0; i < 100 && connects.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(connects.load(), 1);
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
    core->RequestStop();
    starter.join();
    EXPECT_FALSE(started.load());
    EXPECT_EQ(core->startupError(), 0);
}

}  // namespace
