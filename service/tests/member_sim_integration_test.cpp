// The simulated member program against the real service, on the protocol's
// fixed port 3069 of loopback: two members on their own loopback addresses.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "common/little_endian.h"
#include "common/tray_values.h"
#include "platform/file_store.h"
#include "platform/shutdown_action.h"
#include "program_test_helpers.h"
#include "service/shutdown/tray_status.h"

namespace {

using namespace service_test;
using platform::SocketAddress;

constexpr uint16_t kServiceCountdown = 2;  // minutes

std::string textAt(const std::vector<uint8_t>& payload, size_t offset, size_t length) {
    if (payload.size() < offset + length) {
        return "<short>";
    }
    const char* start = reinterpret_cast<const char*>(payload.data() + offset);
    return std::string(start, strnlen(start, length));
}

class MemberSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto settings = DefaultSettings();
        settings.upsClass = 6;  // no UPS driver: this is about the members
        settings.countdownTime = kServiceCountdown;
        root_.writeStandardConfig(settings);
    }
    void TearDown() override {
        if (service_ && HasFailure()) {
            for (const auto& line : service_->outputLines(1000)) {
                std::cerr << "  service: " << line << "\n";
            }
        }
    }
    // Entry index's in-use byte and address, from request 37.
    std::pair<int, std::string> entry(NidiClient& console, uint16_t index) {
        const NidiReply reply = console.request(37, {static_cast<uint8_t>(index), 0});
        if (!reply.received || reply.payload.size() < 78) {
            return {-1, ""};
        }
        return {reply.payload[2], textAt(reply.payload, 35, 32)};
    }

    TempInstallRoot root_;
    std::unique_ptr<RunningService> service_;
};

TEST_F(MemberSimTest, TwoMembersRegisterReportAndGetTheirNotices) {
    // The members take their addresses' port 3069 before the service starts.
    MemberProgram first("127.0.0.2", "member-a", root_.path("Log/member_a.log"));
    MemberProgram second("127.0.0.3", "member-b", root_.path("Log/member_b.log"));
    if (!first.ready() || !second.ready()) {
        FAIL() << "127.0.0.2:3069 or 127.0.0.3:3069 cannot be bound on this machine";
    }
    service_ = std::make_unique<RunningService>(root_);
    ASSERT_TRUE(service_->waitUntilServing());

    for (MemberProgram* member : {&first, &second}) {
        ASSERT_TRUE(member->registerAgain());
    }
    for (MemberProgram* member : {&first, &second}) {
        EXPECT_TRUE(member->waitForLine("3 access-code"));
        EXPECT_TRUE(member->waitForLine("2 status time="));
        // The member asked for 4 minutes; the service allows 2 and says so.
        EXPECT_TRUE(member->waitForLine("152 member-report minutes=2 time=45"));
    }

    NidiClient console;
    std::vector<std::string> addresses;
    for (uint16_t index = 0; index < 2; ++index) {
        const auto [inUse, address] = entry(console, index);
        EXPECT_EQ(inUse, 1) << "entry " << index;
        addresses.push_back(address);
        const NidiReply reply = console.request(37, {static_cast<uint8_t>(index), 0});
        ASSERT_GE(reply.payload.size(), 78u);
        EXPECT_EQ(common::getU16(reply.payload.data() + 74), kServiceCountdown);
        EXPECT_EQ(common::getU16(reply.payload.data() + 76), 45);
    }
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));

    // Registering again keeps one entry per member.
    ASSERT_TRUE(first.registerAgain());
    ASSERT_TRUE(first.waitForLine("152 member-report"));
    EXPECT_EQ(entry(console, 2).first, 0);

    // A member that leaves unregisters; the other stays.
    const int status = first.endInput();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    bool left = false;
    for (int i = 0; i < 50 && !left; ++i) {
        const auto a = entry(console, 0);
        const auto b = entry(console, 1);
        left = (a.first == 1) + (b.first == 1) == 1;
        if (!left) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(left);
    EXPECT_EQ(second.endInput(), 0);

    // The program keeps the tray status for the agent while it runs, and
    // clears it when it stops.
    platform::FileStore store(root_.path(common::tray_values::kFolder));
    std::string running;
    std::string trayStatus;
    EXPECT_TRUE(store.getString(service::TrayStatus::kKey, "IsProcessRunning", running));
    EXPECT_EQ(running, "true");
    EXPECT_TRUE(store.getString(service::TrayStatus::kKey, "Status", trayStatus));
    EXPECT_NE(trayStatus, "0");
    EXPECT_EQ(service_->stop(), 0);
    EXPECT_TRUE(service_->endedCleanly());
    EXPECT_TRUE(store.getString(service::TrayStatus::kKey, "Status", trayStatus));
    EXPECT_EQ(trayStatus, "0");
    EXPECT_TRUE(ShutdownActionCalls(root_).empty()) << "no shutdown was asked for";
    // No member's notice was dropped as malformed.
    for (const auto& line : second.lines()) {
        EXPECT_EQ(line.rfind("dropped", 0), std::string::npos) << line;
    }
}

}  // namespace
