// The agent as a network manager sees it: the real service against the
// simulated UPS, the agent's host attached to a private snmpd, and net-snmp's
// tools asking by numeric OID, SNMPv1 and v2c; traps received by a private
// snmptrapd.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>

#include "common/scramble.h"
#include "common/settings_records.h"
#include "program_test_helpers.h"
#include "service/base/process_control.h"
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
    // simArguments: more of upssim's options (the number of phases).
    explicit AgentPeerTest(const std::vector<std::string>& simArguments = {})
        : sim_([&] {
              std::vector<std::string> a = {"--protocol", "xcp", "--log", simDir_.file("commands.log")};
              a.insert(a.end(), simArguments.begin(), simArguments.end());
              return a;
          }()) {}

    void SetUp() override {
        ASSERT_TRUE(sim_.ready()) << "Bin/upssim did not start";
        auto settings = DefaultSettings("ups-code");
        common::setText(settings.deviceName, sim_.pty());
        settings.retries = 1;
        settings.pollingInterval = 2;
        root_.writeStandardConfig(settings);
        std::vector<uint8_t> product(46, 0);
        const std::string name = "Quorvex UPS", model = "QV 1500";
        std::copy(name.begin(), name.end(), product.begin());
        std::copy(model.begin(), model.end(), product.begin() + 25);
        common::ScrambleBytes(product.data(), 25);
        common::ScrambleBytes(product.data() + 25, 21);
        root_.writeFile("Config/Voltsentinel.mfg", product);
        service_ = std::make_unique<RunningService>(root_);
        ASSERT_TRUE(service_->started());
        ASSERT_TRUE(service_->waitUntilServing());
        // Once the service has reached the UPS it has also switched the
        // agent on and asked its host to reload: the host starts after that.
        ASSERT_TRUE(upsConnected()) << "the service never reached the simulated UPS";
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

    bool upsConnected() {
        service_test::NidiClient client;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(30000);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto status = client.request(2, {});
            if (status.received && status.result == 0 && status.payload.size() > 20 && status.payload[20] == 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }
    // Every trap line snmptrapd wrote, for a failure's message.
    std::string trapText() const {
        std::string all;
        for (const auto& l : peers_.traps()) all += l + "\n";
        return all;
    }
    // Waits until the agent serves the UPS's data.
    bool waitForData() {
        const auto r = AskUntil([&] { return peers_.get({kObjects + ".4.1.0"}); },
                                [](const ToolResult& r) { return r.text().find("INTEGER: 3") != std::string::npos; });
        return r.text().find("INTEGER: 3") != std::string::npos;
    }

    platform::TempDir simDir_;
    UpsSimulator sim_;
    TempInstallRoot root_;
    std::unique_ptr<RunningService> service_;
    SnmpPeers peers_;
    std::unique_ptr<AgentHost> host_;
};

// The simulated XCP UPS on mains, as the agent publishes it in the MIB's
// units: volts, tenths of hertz and of amperes, watts, VA, percent of charge;
// the UPS's "unknown" run time (9999 minutes) as 30; one input and one
// output line.
const char* const kGoldenWalk[] = {
    ".1.3.6.1.2.1.33.1.1.1.0 = STRING: \"Quorvex UPS\"",
    ".1.3.6.1.2.1.33.1.1.2.0 = STRING: \"QV 1500\"",
    ".1.3.6.1.2.1.33.1.1.3.0 = STRING: \"1.5 350 (C1.20) \"",
    ".1.3.6.1.2.1.33.1.1.4.0 = STRING: \"Quorvex (6.0.4.1)\"",
    ".1.3.6.1.2.1.33.1.1.5.0 = STRING: \"SIM0000001\"",
    ".1.3.6.1.2.1.33.1.1.6.0 = \"\"",
    ".1.3.6.1.2.1.33.1.2.1.0 = INTEGER: 2",
    ".1.3.6.1.2.1.33.1.2.2.0 = INTEGER: 0",
    ".1.3.6.1.2.1.33.1.2.3.0 = INTEGER: 30",
    ".1.3.6.1.2.1.33.1.2.4.0 = INTEGER: 100",
    ".1.3.6.1.2.1.33.1.2.5.0 = INTEGER: 273",
    ".1.3.6.1.2.1.33.1.2.6.0 = INTEGER: 0",
    ".1.3.6.1.2.1.33.1.3.1.0 = INTEGER: 0",
    ".1.3.6.1.2.1.33.1.3.2.0 = INTEGER: 1",
    ".1.3.6.1.2.1.33.1.3.3.1.2.1 = INTEGER: 500",
    ".1.3.6.1.2.1.33.1.3.3.1.3.1 = INTEGER: 230",
    ".1.3.6.1.2.1.33.1.4.1.0 = INTEGER: 3",
    ".1.3.6.1.2.1.33.1.4.2.0 = INTEGER: 500",
    ".1.3.6.1.2.1.33.1.4.3.0 = INTEGER: 1",
    ".1.3.6.1.2.1.33.1.4.4.1.2.1 = INTEGER: 230",
    ".1.3.6.1.2.1.33.1.4.4.1.3.1 = INTEGER: 26",
    ".1.3.6.1.2.1.33.1.4.4.1.4.1 = INTEGER: 420",
    ".1.3.6.1.2.1.33.1.4.4.1.5.1 = INTEGER: 40",
    ".1.3.6.1.2.1.33.1.6.1.0 = INTEGER: 0",
    ".1.3.6.1.2.1.33.1.7.1.0 = OID: .1.3.6.1.2.1.33.1.7.7.1",
    ".1.3.6.1.2.1.33.1.7.2.0 = INTEGER: 1",
    ".1.3.6.1.2.1.33.1.7.3.0 = INTEGER: 6",
    ".1.3.6.1.2.1.33.1.7.4.0 = \"\"",
    ".1.3.6.1.2.1.33.1.7.5.0 = INTEGER: 0",
    ".1.3.6.1.2.1.33.1.7.6.0 = INTEGER: 0",
    ".1.3.6.1.2.1.33.1.8.1.0 = INTEGER: 2",
    ".1.3.6.1.2.1.33.1.8.2.0 = INTEGER: -1",
    ".1.3.6.1.2.1.33.1.8.4.0 = INTEGER: -1",
    ".1.3.6.1.2.1.33.1.8.5.0 = INTEGER: 1",
    ".1.3.6.1.2.1.33.1.9.1.0 = INTEGER: 230",
    ".1.3.6.1.2.1.33.1.9.2.0 = INTEGER: 500",
    ".1.3.6.1.2.1.33.1.9.3.0 = INTEGER: 230",
    ".1.3.6.1.2.1.33.1.9.4.0 = INTEGER: 500",
    ".1.3.6.1.2.1.33.1.9.5.0 = INTEGER: 1500",
    ".1.3.6.1.2.1.33.1.9.6.0 = INTEGER: 1050",
    ".1.3.6.1.2.1.33.1.9.7.0 = INTEGER: 2",
};

TEST_F(AgentPeerTest, WalkMatchesTheGoldenListingInBothVersions) {
    ASSERT_TRUE(waitForData());
    const std::vector<std::string> golden(std::begin(kGoldenWalk), std::end(kGoldenWalk));
    for (const char* version : {"2c", "1"}) {
        const ToolResult walk = peers_.walk(kUps, version);
        EXPECT_EQ(walk.status, 0) << walk.text();
        EXPECT_EQ(walk.lines, golden) << "SNMPv" << version << "\n" << walk.text();
    }
    // The view itself leads to the first object; past the last one the walk ends.
    EXPECT_EQ(ValueOf(peers_.getNext({kObjects}), kObjects + ".1.1.0"), "STRING: \"Quorvex UPS\"");
    const ToolResult end = peers_.getNext({kObjects + ".9.7.0"});
    EXPECT_EQ(end.text().find(kUps + "."), std::string::npos) << end.text();
    // A row beyond the UPS's one line, objects it has no value for, and table
    // columns without an instance.
    for (const std::string& oid : {kObjects + ".3.3.1.3.2", kObjects + ".2.7.0", kObjects + ".6.2.1.1.1",
                                  kObjects + ".9.8.0", kObjects + ".6.2.1.2.1", kObjects + ".6.2.1.1",
                                  kObjects + ".5.3.1.2", kObjects + ".4.4.1.2"}) {
        EXPECT_NE(peers_.get({oid}).text().find("No Such Object"), std::string::npos) << oid;
        const ToolResult v1 = peers_.get({oid}, "1");
        EXPECT_NE(v1.text().find("noSuchName"), std::string::npos) << oid << "\n" << v1.text();
    }
}

TEST_F(AgentPeerTest, ReadsEndWhileTheServiceIsSilent) {
    ASSERT_TRUE(waitForData());
    ASSERT_TRUE(service_->endedCleanly());
    service_.reset();
    // The first poll that goes unanswered ends the reads.
    const auto silent = AskUntil([&] { return peers_.get({kObjects + ".9.7.0"}); },
                                 [](const ToolResult& r) { return r.text().find("No Such Object") != std::string::npos; });
    EXPECT_NE(silent.text().find("No Such Object"), std::string::npos) << silent.text();
    const ToolResult walk = peers_.walk(kUps);
    EXPECT_EQ(walk.text().find(kObjects + "."), std::string::npos) << walk.text();
}

TEST_F(AgentPeerTest, MainsFailureRaisesAlarmRowsAndTraps) {
    ASSERT_TRUE(waitForData());
    ASSERT_TRUE(sim_.control("mains off"));
    const auto onBattery = AskUntil([&] { return peers_.get({kObjects + ".4.1.0"}); },
                                    [](const ToolResult& r) { return r.text().find("INTEGER: 5") != std::string::npos; });
    ASSERT_NE(onBattery.text().find("INTEGER: 5"), std::string::npos) << onBattery.text();
    const auto rows = AskUntil([&] { return peers_.walk(kObjects + ".6"); }, [](const ToolResult& r) {
        return r.text().find(".1.3.6.1.2.1.33.1.6.3.2") != std::string::npos;
    });
    // upsAlarmOnBattery, and with it upsAlarmShutdownPending and upsAlarmInputBad.
    for (const char* alarm : {".2", ".22", ".6"}) {
        EXPECT_NE(rows.text().find(std::string("OID: .1.3.6.1.2.1.33.1.6.3") + alarm + "\n"), std::string::npos)
            << alarm << "\n" << rows.text();
    }
    EXPECT_NE(ValueOf(rows, kObjects + ".6.1.0"), "INTEGER: 0") << rows.text();
    EXPECT_EQ(ValueOf(peers_.get({kObjects + ".3.1.0"}), kObjects + ".3.1.0"), "INTEGER: 1");  // upsInputLineBads
    // The on-battery trap as a v1 trap (v=0) and as a v2c notification (v=1);
    // the alarm-added traps for the rows that came with it.
    EXPECT_TRUE(peers_.waitForTrap({"v=0", "e=.1.3.6.1.2.1.33.2 g=6 s=.1 "}, 10000)) << trapText();
    EXPECT_TRUE(peers_.waitForTrap({"v=1", ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.2.1.33.2.1"}, 10000));
    EXPECT_TRUE(peers_.waitForTrap({"v=1", "OID: .1.3.6.1.2.1.33.2.3", "OID: .1.3.6.1.2.1.33.1.6.3.22"}, 10000));

    const size_t before = peers_.traps().size();
    ASSERT_TRUE(sim_.control("mains on"));
    EXPECT_TRUE(peers_.waitForTrap({"v=1", "OID: .1.3.6.1.2.1.33.2.4"}, 30000, before));
    const auto cleared = AskUntil([&] { return peers_.get({kObjects + ".6.1.0"}); },
                                  [](const ToolResult& r) { return r.text().find("INTEGER: 0") != std::string::npos; });
    EXPECT_NE(cleared.text().find("INTEGER: 0"), std::string::npos) << cleared.text();
}

TEST_F(AgentPeerTest, SetsAreCheckedAndWritingNeedsTheWriteCommunity) {
    ASSERT_TRUE(waitForData());
    // The read community cannot write.
    const ToolResult readOnlyCommunity = peers_.set({kObjects + ".1.6.0", "s", "rack 4"}, "2c", "public");
    EXPECT_NE(readOnlyCommunity.status, 0) << readOnlyCommunity.text();
    // A writable text is stored; one longer than 255 characters is refused.
    EXPECT_EQ(peers_.set({kObjects + ".1.6.0", "s", "rack 4"}).status, 0);
    EXPECT_EQ(ValueOf(peers_.get({kObjects + ".1.6.0"}), kObjects + ".1.6.0"), "STRING: \"rack 4\"");
    const ToolResult tooLong = peers_.set({kObjects + ".1.6.0", "s", std::string(256, 'x')});
    EXPECT_NE(tooLong.status, 0);
    // Read-only objects, values of the wrong type or out of range.
    struct Case {
        std::vector<std::string> set;
        std::string error;
    } cases[] = {
        {{kObjects + ".9.7.0", "i", "5"}, "(readOnly)"},
        {{kObjects + ".7.1.0", "i", "3"}, "(badValue)"},  // upsTestId takes an OID
        {{kObjects + ".7.1.0", "o", ".1.3.6.1.2.1.33.1.7.7.9"}, "(badValue)"},
        {{kObjects + ".7.2.0", "i", "7"}, "(badValue)"},  // not the spin lock
        {{kObjects + ".8.2.0", "i", "-5"}, "(badValue)"},
    };
    for (const Case& c : cases) {
        const ToolResult r = peers_.set(c.set);
        EXPECT_NE(r.status, 0) << c.set[0];
        EXPECT_NE(r.text().find(c.error), std::string::npos) << c.set[0] << "\n" << r.text();
    }
    // A shutdown delay counts down and -1 cancels it before anything is sent.
    ASSERT_EQ(peers_.set({kObjects + ".8.2.0", "i", "3600"}).status, 0);
    const std::string left = ValueOf(peers_.get({kObjects + ".8.2.0"}), kObjects + ".8.2.0");
    EXPECT_TRUE(std::regex_match(left, std::regex("INTEGER: 3(600|599|598)"))) << left;
    ASSERT_EQ(peers_.set({kObjects + ".8.2.0", "i", "-1"}).status, 0);
    EXPECT_EQ(ValueOf(peers_.get({kObjects + ".8.2.0"}), kObjects + ".8.2.0"), "INTEGER: -1");
}

TEST_F(AgentPeerTest, ASetWithOneFailingBindingChangesNothing) {
    ASSERT_TRUE(waitForData());
    ASSERT_EQ(peers_.set({kObjects + ".1.6.0", "s", "one"}).status, 0);
    struct Case {
        std::vector<std::string> set;
        std::string error;
    } cases[] = {
        // A good text, then a read-only object.
        {{kObjects + ".1.6.0", "s", "two", kObjects + ".9.7.0", "i", "5"}, "(readOnly)"},
        // A test pair that would start a test, then a text too long.
        {{kObjects + ".7.1.0", "o", ".1.3.6.1.2.1.33.1.7.7.4", kObjects + ".7.2.0", "i", "1", kObjects + ".1.6.0",
          "s", std::string(256, 'x')},
         "(wrongLength|badValue)"},
    };
    for (const Case& c : cases) {
        for (const char* version : {"2c", "1"}) {
            const ToolResult r = peers_.set(c.set, version);
            EXPECT_NE(r.status, 0) << version << "\n" << r.text();
            EXPECT_TRUE(std::regex_search(r.text(), std::regex(c.error))) << version << "\n" << r.text();
            EXPECT_EQ(ValueOf(peers_.get({kObjects + ".1.6.0"}), kObjects + ".1.6.0"), "STRING: \"one\"") << version;
            const ToolResult test = peers_.get({kObjects + ".7.3.0", kObjects + ".6.1.0"});
            EXPECT_EQ(ValueOf(test, kObjects + ".7.3.0"), "INTEGER: 6") << test.text();  // no test began
            EXPECT_EQ(ValueOf(test, kObjects + ".6.1.0"), "INTEGER: 0") << test.text();
        }
    }
}

TEST_F(AgentPeerTest, ARebootTheSilentServiceNeverTakesIsAnsweredAtOnce) {
    ASSERT_TRUE(waitForData());
    // Stopped for good, so that nothing could ever carry out the reboot.
    ASSERT_TRUE(service_->endedCleanly());
    service_.reset();
    const auto asked = std::chrono::steady_clock::now();
    const ToolResult reboot = peers_.set({kObjects + ".8.4.0", "i", "60"});
    EXPECT_EQ(reboot.status, 0) << reboot.text();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    // Other requests are answered meanwhile.
    const auto other = std::chrono::steady_clock::now();
    EXPECT_NE(peers_.get({kObjects + ".1.6.0"}).status, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - other, std::chrono::seconds(1));
    // The reboot went unanswered: it no longer stands, and a shutdown SET is
    // taken again.
    const auto taken = AskUntil([&] { return peers_.set({kObjects + ".8.2.0", "i", "3600"}); },
                                [](const ToolResult& r) { return r.status == 0; }, 60000);
    EXPECT_EQ(taken.status, 0) << taken.text();
    EXPECT_EQ(peers_.set({kObjects + ".8.2.0", "i", "-1"}).status, 0);
}

TEST_F(AgentPeerTest, TestSetStartsATestAtTheServiceAndReportsItsEnd) {
    ASSERT_TRUE(waitForData());
    const size_t before = peers_.traps().size();
    // upsTestId and upsTestSpinLock as a pair: a quick battery test.
    const ToolResult start = peers_.set({kObjects + ".7.1.0", "o", ".1.3.6.1.2.1.33.1.7.7.4", kObjects + ".7.2.0",
                                         "i", "1"});
    ASSERT_EQ(start.status, 0) << start.text();
    EXPECT_EQ(ValueOf(peers_.get({kObjects + ".7.3.0"}), kObjects + ".7.3.0"), "INTEGER: 5");  // in progress
    EXPECT_NE(peers_.walk(kObjects + ".6.2").text().find("OID: .1.3.6.1.2.1.33.1.6.3.24"), std::string::npos);
    // While it runs only an abort is taken.
    EXPECT_NE(peers_.set({kObjects + ".7.1.0", "o", ".1.3.6.1.2.1.33.1.7.7.3"}).status, 0);
    const auto done = AskUntil([&] { return peers_.get({kObjects + ".7.3.0"}); },
                               [](const ToolResult& r) { return r.text().find("INTEGER: 5") == std::string::npos; },
                               120000);
    EXPECT_EQ(ValueOf(done, kObjects + ".7.3.0"), "INTEGER: 1");  // donePass
    EXPECT_EQ(ValueOf(peers_.get({kObjects + ".7.2.0"}), kObjects + ".7.2.0"), "INTEGER: 2");  // spin lock moved on
    // The detail as a GET answers it: an empty text, no zero byte.
    EXPECT_TRUE(peers_.waitForTrap({"v=1", "OID: .1.3.6.1.2.1.33.2.2", ".1.3.6.1.2.1.33.1.7.4.0 = \"\"|"}, 10000, before))
        << trapText();
    // The UPS was asked for the test.
    std::ifstream log(simDir_.file("commands.log"));
    const std::string commands((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(commands.find("B1"), std::string::npos) << commands;
}

TEST_F(AgentPeerTest, SwitchingTheAgentRestartsItsHost) {
    ASSERT_TRUE(waitForData());
    const std::string bin = root_.path("Bin");
    // Switched off: the host drops the agent and the UPS-MIB goes away.
    service::EnableSnmpAgent(bin, false, [&] { EXPECT_TRUE(service::RestartSnmpAgentHost(bin)); });
    const auto gone = AskUntil([&] { return peers_.get({kObjects + ".9.7.0"}); },
                               [](const ToolResult& r) { return r.text().find("INTEGER: 2") == std::string::npos; },
                               20000);
    EXPECT_EQ(gone.text().find("INTEGER: 2"), std::string::npos) << gone.text();
    // Switched on again: a fresh agent links up and serves.
    service::EnableSnmpAgent(bin, true, [&] { EXPECT_TRUE(service::RestartSnmpAgentHost(bin)); });
    EXPECT_TRUE(waitForData());
    // Another installation's host is not this one's.
    EXPECT_FALSE(service::RestartSnmpAgentHost(simDir_.path()));
}

// A three-phase UPS: three lines in and out, each in the MIB's units, the
// three output powers alike.
class ThreePhaseAgentPeerTest : public AgentPeerTest {
protected:
    ThreePhaseAgentPeerTest() : AgentPeerTest({"--phases", "3"}) {}
};

TEST_F(ThreePhaseAgentPeerTest, EveryLineIsPublishedInTheMibsUnits) {
    ASSERT_TRUE(waitForData());
    for (const char* version : {"2c", "1"}) {
        const ToolResult walk = peers_.walk(kObjects + ".3", version);
        const ToolResult out = peers_.walk(kObjects + ".4", version);
        const std::string all = walk.text() + out.text() + "\n";
        SCOPED_TRACE(std::string("SNMPv") + version + "\n" + all);
        EXPECT_EQ(ValueOf(walk, kObjects + ".3.2.0"), "INTEGER: 3");  // upsInputNumLines
        EXPECT_EQ(ValueOf(out, kObjects + ".4.3.0"), "INTEGER: 3");   // upsOutputNumLines
        for (const char* line : {".1", ".2", ".3"}) {
            EXPECT_EQ(ValueOf(walk, kObjects + ".3.3.1.3" + line), "INTEGER: 230") << line;  // input volts
            EXPECT_EQ(ValueOf(out, kObjects + ".4.4.1.2" + line), "INTEGER: 230") << line;   // output volts
            EXPECT_EQ(ValueOf(out, kObjects + ".4.4.1.4" + line), ValueOf(out, kObjects + ".4.4.1.4.1")) << line;
        }
        // Watts of one phase: a third of the UPS's load, well below its rating.
        const std::string watts = ValueOf(out, kObjects + ".4.4.1.4.1");
        ASSERT_EQ(watts.rfind("INTEGER: ", 0), 0u);
        const long perLine = std::stol(watts.substr(9));
        EXPECT_GT(perLine, 10);
        EXPECT_LT(perLine, 1050);
    }
}

}  // namespace
