// The agent as a network manager sees it: the real service against the
// simulated UPS, the agent's host attached to a private snmpd, and net-snmp's
// tools asking by numeric OID, SNMPv1 and v2c; traps received by a private
// snmptrapd.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "common/scramble.h"
#include "common/settings_records.h"
#include "program_test_helpers.h"
#include "snmp_peer_helpers.h"

namespace {

using namespace agent_test;
using service_test::DefaultSettings;
using service_test::RunningService;
using service_test::TempInstallRoot;
using service_test::UpsSimulator;

constexpr int64_t kDataMs = 60000;
const std::string kUps = ".1.3.6.1.2.1.33";
const std::string kObjects = ".1.3.6.1.2.1.33.1";

// Asks until check holds, within the bound.
template <class Ask, class Check>
ToolResult AskUntil(Ask ask, Check check, int64_t timeoutMs = kDataMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ToolResult result;
    while (std::chrono::steady_clock::now() < deadline) {
        result = ask();
        if (check(result)) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return result;
}

class AgentPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.ready()) << "Bin/upssim did not start";
        auto settings = DefaultSettings("ups-code");
        common::setText(settings.deviceName, sim_.pty());
        settings.retries = 1;
        settings.pollingInterval = 2;
        root_.writeStandardConfig(settings);
        std::vector<uint8_t> product(46, 0);
        const std::string name = "Quorvex UPS";
        std::copy(name.begin(), name.end(), product.begin());
        common::ScrambleBytes(product.data(), 25);
        root_.writeFile("Config/Voltsentinel.mfg", product);
        service_ = std::make_unique<RunningService>(root_);
        ASSERT_TRUE(service_->started());
        ASSERT_TRUE(service_->waitUntilServing());
        ASSERT_TRUE(peers_.ready()) << peers_.why();
        host_ = std::make_unique<AgentHost>(root_.root(), peers_.agentxSocket());
        ASSERT_TRUE(host_->ready()) << "the agent's host did not start";
    }
    void TearDown() override {
        if (host_) {
            EXPECT_EQ(host_->stop(), 0) << "the host did not end cleanly";
        }
        if (service_) {
            EXPECT_TRUE(service_->endedCleanly());
        }
    }

    // Waits until the agent serves the UPS's data.
    bool waitForData() {
        const auto r = AskUntil([&] { return peers_.get({kObjects + ".4.1.0"}); },
                                [](const ToolResult& r) { return r.text().find("INTEGER: 3") != std::string::npos; });
        return r.text().find("INTEGER: 3") != std::string::npos;
    }

    UpsSimulator sim_;
    TempInstallRoot root_;
    std::unique_ptr<RunningService> service_;
    SnmpPeers peers_;
    std::unique_ptr<AgentHost> host_;
};

TEST_F(AgentPeerTest, WalkShowsTheSimulatedUps) {
    ASSERT_TRUE(waitForData());
    const ToolResult walk = peers_.walk(kUps);
    for (const auto& l : walk.lines) std::printf("%s\n", l.c_str());
    const ToolResult walk1 = peers_.walk(kUps, "1");
    for (const auto& l : walk1.lines) std::printf("%s\n", l.c_str());
}

}  // namespace
