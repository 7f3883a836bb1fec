// The device manager: which driver serves a UPS, and the bookkeeping around
// the driver operations (shutdown commands, segment control, tests, mail
// commands, the first connect after installation, the per-phase load).

#include "service/device/device_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core_rig.h"
#include "protocol/nidi.h"

namespace {

using namespace service;
using service_test::CoreRig;
using service_test::DefaultSettings;

TEST(DriverChoice, ByClassConnectionAndLegacyFlag) {
    const struct {
        uint8_t upsClass;
        uint8_t portType;
        uint16_t legacyFlag;  // 1: the flag file could not be read
        DriverKind driver;
    } cases[] = {
        {5, 0, 1, DriverKind::XcpUps},   {5, 0, 0, DriverKind::LegacyXcp}, {0, 0, 1, DriverKind::UpsCode},
        {4, 4, 1, DriverKind::UpsCode},  {6, 0, 1, DriverKind::None},      {9, 0, 0, DriverKind::None},
        {10, 0, 1, DriverKind::Contact}, {12, 0, 1, DriverKind::Contact},
        // The network card speaks XCP whatever the class.
        {0, 3, 1, DriverKind::XcpUps},   {10, 3, 0, DriverKind::XcpUps},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseDriver(c.upsClass, c.portType, c.legacyFlag), c.driver)
            << int(c.upsClass) << " " << int(c.portType) << " " << c.legacyFlag;
    }
}

TEST(DriverChoice, AnEmptyFlagFileCountsAsMissing) {
    CoreRig rig;
    ASSERT_TRUE(rig.Start());
    rig.root.writeText("Flag/VoltsentinelBCM.txt", "");
    rig.Work();
    EXPECT_EQ(rig.core().device().activeDriver(), DriverKind::XcpUps);
    rig.root.writeText("Flag/VoltsentinelBCM.txt", "legacy");
    EXPECT_EQ(rig.core().device().UpsConnect(), ups_result::Done);  // no legacy driver here: like no driver
    EXPECT_EQ(rig.core().device().activeDriver(), DriverKind::LegacyXcp);
}

// The start-up connect applies the stored settings to themselves: the class
// stays what the settings say, also class 1, which the consoles' class codes
// cannot name.
TEST(DriverChoice, TheStartUpConnectKeepsTheClass) {
    const struct {
        uint8_t upsClass;
        DriverKind driver;
    } cases[] = {{0, DriverKind::UpsCode}, {1, DriverKind::UpsCode}, {2, DriverKind::UpsCode},
                 {5, DriverKind::XcpUps},  {7, DriverKind::None},    {10, DriverKind::Contact}};
    for (const auto& c : cases) {
        auto settings = DefaultSettings();
        settings.upsClass = c.upsClass;
        CoreRig rig(settings);
        ASSERT_TRUE(rig.Start());
        rig.Work();
        EXPECT_EQ(rig.core().settings().config().upsClass, c.upsClass);
        EXPECT_EQ(rig.core().device().activeDriver(), c.driver) << int(c.upsClass);
    }
}

TEST(PhaseLoad, FromTheLoadValueOrTheLargestRatio) {
    const struct {
        const char* name;
        std::vector<std::pair<size_t, uint32_t>> values;
        std::array<int32_t, 3> load;
    } cases[] = {
        {"nothing known", {}, {-1, -1, -1}},
        {"load values", {{36, 40}, {37, 55}}, {40, 55, -1}},
        {"current over rating", {{11, 300}, {9, 1000}}, {30, -1, -1}},
        {"the larger of two ratings", {{11, 300}, {9, 1000}, {10, 600}}, {50, -1, -1}},
        {"power over rating", {{19, 450}, {18, 1500}, {20, 1500}}, {30, 100, -1}},
        {"a zero rating does not apply", {{23, 10}, {22, 0}, {25, 70}}, {-1, -1, -1}},
        {"third ratio", {{25, 70}, {22, 100}}, {-1, -1, 70}},
    };
    for (const auto& c : cases) {
        comm::UpsMeterRecord output;
        for (const auto& [slot, value] : c.values) output.set(slot, value);
        EXPECT_EQ(PhaseLoadPercent(output), c.load) << c.name;
    }
}

class DeviceManagerTest : public ::testing::Test {
protected:
    void start(common::ServiceConfigRecord settings = DefaultSettings()) {
        rig_ = std::make_unique<CoreRig>(settings);
        ASSERT_TRUE(rig_->Start());
        rig_->Work();
        rig_->RunFor(3);  // the first poll decides the segment control
    }
    DeviceManager& device() { return rig_->core().device(); }
    std::unique_ptr<CoreRig> rig_;
};

TEST_F(DeviceManagerTest, TheFirstConnectAfterInstallationDatesTheBattery) {
    start();
    EXPECT_TRUE(rig_->Raised(13));
    const auto dates = rig_->core().settings().batteryReplaceDates();
    EXPECT_EQ(dates.replaceDate, static_cast<uint32_t>(CoreRig::kStart));
    EXPECT_EQ(dates.warningDate, static_cast<uint32_t>(CoreRig::kStart) + 94608000u);
    const auto first = rig_->HistoryEvents();
    const auto thirteens = std::count(first.begin(), first.end(), 13);
    device().UpsConnect();
    const auto events = rig_->HistoryEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), 13), thirteens);  // once only
}

TEST_F(DeviceManagerTest, TheFirstPollDecidesSegmentControlAndLogsIt) {
    start();
    EXPECT_EQ(device().segmentControl(), (std::array<uint8_t, 2>{1, 1}));
    EXPECT_EQ(rig_->core().settings().config().segmentControlEnabled, 1);
    const auto log = rig_->root.readFile("Log/LogManager.log");
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[4], 1);
    EXPECT_EQ(log[5], 2);
}

TEST_F(DeviceManagerTest, AShortShutdownReachesAnXcpUpsInWholeMinutes) {
    auto settings = DefaultSettings();
    settings.downSystemTime = 90;  // the controller's off delay
    start(settings);
    EXPECT_EQ(device().UpsShutdown(29, 1, 61), ups_result::Done);
    ASSERT_EQ(rig_->driver().shutdowns.size(), 1u);
    EXPECT_EQ(rig_->driver().shutdowns[0].segment, 1);
    EXPECT_EQ(rig_->driver().shutdowns[0].offDelay, 2);
    EXPECT_EQ(rig_->driver().shutdowns[0].restartDelay, 2);
    EXPECT_EQ(rig_->HistoryEvents().back(), 12);
    EXPECT_EQ(rig_->core().settings().smbStatistics().schedShutdown, 1);
    // The long one gives its restart in minutes already; the permanent none.
    device().UpsShutdown(30, 0, 7);
    device().UpsShutdown(31, 0, 99);
    EXPECT_EQ(rig_->driver().shutdowns[1].restartDelay, 7);
    EXPECT_EQ(rig_->driver().shutdowns[2].restartDelay, 0);
}

TEST_F(DeviceManagerTest, WithSegmentControlOffTheUpsIsNotSwitched) {
    start();
    ASSERT_EQ(device().SetSegmentControl(1, 0), ups_result::Done);
    EXPECT_EQ(device().UpsShutdownLoad(0, 30), ups_result::Refused);
    EXPECT_EQ(rig_->driver().loadOffs.load(), 0);
    EXPECT_EQ(rig_->core().settings().config().segmentControlEnabled, 0);
    EXPECT_EQ(rig_->root.readFile("Log/LogManager.log").size(), 12u);
}

// A manual UPS shutdown while the service does not switch the UPS (segment
// control off, or not decided yet): the command is not sent, but it is
// answered as done, logged as event 12, and the computers it feeds go down:
// this computer on the whole output, the members on their own segment.
TEST(ManualShutdownWithoutSegmentControl, ShutsTheComputersDownAndLeavesTheUps) {
    constexpr uint8_t kEventShutdownCarriedOut = 12;
    constexpr uint8_t kEventShuttingDown = 3;
    const struct {
        const char* name;
        std::array<uint8_t, 2> control;
        uint8_t id;
        uint16_t segment;
        bool thisComputer;  // else the member on segment 2
    } cases[] = {
        {"off, short", {1, 0}, 29, 0, true},
        {"off, long", {1, 0}, 30, 0, true},
        {"undecided, permanent", {1, 0xFF}, 31, 0, true},
        {"never decided, short", {0, 0xFF}, 29, 0, true},
        {"off, a member's segment", {1, 0}, 29, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRig rig;
        ASSERT_TRUE(rig.Start());
        rig.Work();
        rig.RunFor(3);
        auto& core = rig.core();
        protocol::NIDIMemberRegisterDataType member;
        member.memberName.assign("10.0.0.1");
        member.memberAddress.assign("10.0.0.1");
        ASSERT_GE(core.members().Register(member, 0, core.computers()), 0);
        const int index = core.computers().Find("10.0.0.1");
        ASSERT_GT(index, 0);
        // Switching control off resets the channels: the member is put on
        // its segment afterwards.
        ASSERT_EQ(core.device().SetSegmentControl(c.control[0], c.control[1]), ups_result::Done);
        core.computers().setChannel(index, 2);

        EXPECT_EQ(core.device().UpsShutdown(c.id, c.segment, 60), ups_result::Done);
        EXPECT_TRUE(rig.driver().shutdowns.empty());
        EXPECT_EQ(rig.HistoryEvents().back(), c.thisComputer ? kEventShuttingDown : kEventShutdownCarriedOut);
        EXPECT_TRUE(rig.Raised(kEventShutdownCarriedOut));
        EXPECT_EQ(core.device().lastShutdownCommandTime(), rig.clock.wallSeconds());
        EXPECT_EQ(core.systemShuttingDown().load(), c.thisComputer);
        int16_t minutes = -1;
        const int told = core.computers().TakePendingMemberCountdown(minutes);
        if (c.thisComputer) {
            EXPECT_EQ(told, -1);
            // The local shutdown is queued for the worker, after the event.
            EXPECT_EQ(core.queue().readyCount(), 1u);
        } else {
            EXPECT_EQ(told, index);
            EXPECT_EQ(minutes, 0);  // shut down now
        }
    }
}

// A UPS that fails the command: nothing is logged as carried out, nobody is
// shut down, and the members of the segment hear that no countdown runs.
TEST_F(DeviceManagerTest, AFailedShutdownCommandEndsTheSegmentsCountdown) {
    start();
    auto& core = rig_->core();
    protocol::NIDIMemberRegisterDataType member;
    member.memberName.assign("10.0.0.1");
    member.memberAddress.assign("10.0.0.1");
    ASSERT_GE(core.members().Register(member, 0, core.computers()), 0);
    const int index = core.computers().Find("10.0.0.1");
    core.computers().setChannel(index, 2);
    int16_t minutes = 0;
    while (core.computers().TakePendingMemberCountdown(minutes) >= 0) {
    }
    ASSERT_EQ(device().segmentControl()[1], 1);
    rig_->driver().shutdownResult = ups_result::NoAnswer;
    const size_t before = rig_->HistoryEvents().size();

    EXPECT_EQ(device().UpsShutdown(29, 2, 60), ups_result::NoAnswer);
    ASSERT_EQ(rig_->driver().shutdowns.size(), 1u);
    EXPECT_EQ(rig_->HistoryEvents().size(), before);
    EXPECT_EQ(device().lastShutdownCommandTime(), 0);
    EXPECT_FALSE(core.systemShuttingDown().load());
    EXPECT_EQ(core.computers().TakePendingMemberCountdown(minutes), index);
    EXPECT_EQ(minutes, ShutdownCountdowns::kNotShown);
}

TEST_F(DeviceManagerTest, ATestThatStartsIsLoggedWithItsTime) {
    start();
    auto& settings = rig_->core().settings();
    rig_->driver().onTestStart = [&] {
        settings.ChangeServiceConfig([](common::ServiceConfigRecord& r) { r.lastSystemTestTime = 1700000100; });
    };
    EXPECT_EQ(device().UpsStartSystemTest(), ups_result::Done);
    EXPECT_EQ(rig_->HistoryEvents().back(), 10);
    EXPECT_EQ(settings.smbStatistics().diagTest, 1);
    const size_t before = rig_->HistoryEvents().size();
    EXPECT_EQ(device().UpsStartSystemTest(), ups_result::Done);  // same time: no new test
    EXPECT_EQ(rig_->HistoryEvents().size(), before);
}

TEST_F(DeviceManagerTest, MailCommandsAreBracketedByTheirEvents) {
    start();
    std::string path;
    size_t before = rig_->HistoryEvents().size();
    EXPECT_EQ(device().UpsMailCommand(12, path), ups_result::Refused);
    EXPECT_EQ(rig_->HistoryEvents().size(), before);  // no events for an unknown sub-command
    EXPECT_EQ(device().UpsMailCommand(1, path), ups_result::Done);
    auto events = rig_->HistoryEvents();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before], 16);
    EXPECT_EQ(events[before + 1], 17);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(device().UpsMailCommand(7, path), ups_result::Refused);
    // The fake lacks the XCP driver's dumps: the status dump still names its file.
    EXPECT_EQ(device().UpsMailCommand(2, path), ups_result::Done);
    EXPECT_EQ(path, rig_->root.path("P3Data/Status.dat"));
}

TEST_F(DeviceManagerTest, IdentityKeepsTheSerialNumberForTheAlerts) {
    start();
    comm::UpsInfoRecord info;
    rig_->core().settings().WriteProductModel([] {
        common::ProductModelRecord names;
        common::setText(names.modelName, "Model 1500", 21);
        return names;
    }());
    EXPECT_EQ(device().UpsGetInfo(info), ups_result::Done);
    EXPECT_EQ(info.u8(comm::UpsInfoRecord::kModelValid), 1);
    EXPECT_EQ(info.text(comm::UpsInfoRecord::kModel, 21), "Model 1500");
    EXPECT_EQ(device().snapshot().upsIdentityText, "SN-0042   ");
}

// Request 1 while a driver operation holds the UPS (a long segment restore,
// a SHUT set-up): the last identity read, or the operation waited for, or
// busy; never success with an empty identity.
TEST_F(DeviceManagerTest, IdentityWhileTheUpsIsBusyIsKnownOrBusy) {
    const struct {
        const char* name;
        bool readBefore;    // an earlier request 1 reached the driver
        int64_t holdMs;     // how long the operation holds the UPS
        comm::UpsResult result;
    } cases[] = {
        {"nothing read, the operation outlasts the wait", false, DeviceManager::kIdentityWaitMs + 1500,
         ups_result::Busy},
        {"nothing read, the operation ends soon", false, 200, ups_result::Done},
        {"read before, the operation outlasts the wait", true, DeviceManager::kIdentityWaitMs + 1500,
         ups_result::Done},
    };
    for (const auto& c : cases) {
        start();
        comm::UpsInfoRecord info;
        if (c.readBefore) {
            ASSERT_EQ(device().UpsGetInfo(info), ups_result::Done);
        }
        std::promise<void> holding;
        std::thread operation([&] {
            device().WithData([&](comm::UpsDataBlock&) {
                holding.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
            });
        });
        holding.get_future().wait();
        info = comm::UpsInfoRecord{};
        const comm::UpsResult result = device().UpsGetInfo(info);
        operation.join();
        EXPECT_EQ(result, c.result) << c.name;
        if (result == ups_result::Done) {
            EXPECT_EQ(info.u8(comm::UpsInfoRecord::kSerialValid), 1) << c.name;
            EXPECT_EQ(info.text(comm::UpsInfoRecord::kSerial, comm::UpsInfoRecord::kSerialWidth), "SN-0042   ")
                << c.name;
        }
    }
}

}  // namespace
