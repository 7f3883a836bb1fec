// The process manager and the POP3 settings against a stand-in manager
// program in a temporary Bin that records its arguments and keeps its state
// in a file.

#include "service/alerts/process_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "protocol/nidi.h"
#include "core_rig.h"
#include "service/alerts/email_settings.h"
#include "service_test_helpers.h"

namespace {

// -r starts, -k asks to stop (reported stopped at the next query, unless
// the file "stuck" exists), -q answers 1 while running and 0 when stopped.
constexpr const char* kStandIn = R"(#!/bin/sh
dir=$(dirname "$0")
state=$(cat "$dir/pm.state" 2>/dev/null)
code=0
case "$1" in
  -r) echo running > "$dir/pm.state" ;;
  -k) [ -f "$dir/stuck" ] || echo stopping > "$dir/pm.state" ;;
  -q) if [ "$state" = stopping ]; then echo stopped > "$dir/pm.state"; code=1; fi
      [ "$state" = running ] && code=1 ;;
esac
# Logged last, so that a test seeing the line also sees the new state.
line=""
for a in "$@"; do line="$line$a|"; done
echo "$line" >> "$dir/pm.log"
exit $code
)";

void writeStandIn(const service_test::TempInstallRoot& root) {
    root.writeText("Bin/qeldservice", kStandIn);
    ASSERT_EQ(::chmod(root.path("Bin/qeldservice").c_str(), 0700), 0);
}

std::vector<std::string> callsIn(const service_test::TempInstallRoot& root) {
    std::ifstream in(root.path("Bin/pm.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The start does not wait for the program: wait (real time, bounded) until
// it has written its line.
bool waitForCallsIn(const service_test::TempInstallRoot& root, size_t count) {
    for (int i = 0; i < 200 && callsIn(root).size() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return callsIn(root).size() >= count;
}

class ProcessManagerTest : public ::testing::Test {
protected:
    void SetUp() override { writeStandIn(root_); }

    service::ProcessManagerParts parts(bool applies = true) {
        return service::ProcessManagerParts{root_.path("Bin"),
                                            clock_,
                                            &log_,
                                            [applies] { return applies; },
                                            [this] { return pop3_; },
                                            [this](uint8_t event) { events_.push_back(event); }};
    }

    std::vector<std::string> calls() const { return callsIn(root_); }
    bool waitForCalls(size_t count) { return waitForCallsIn(root_, count); }

    void setState(const std::string& state) { root_.writeText("Bin/pm.state", state + "\n"); }

    service_test::TempInstallRoot root_;
    platform::VirtualClock clock_{0, 0};
    platform::MemoryEventLog log_;
    bool pop3_ = true;
    std::vector<uint8_t> events_;
};

TEST_F(ProcessManagerTest, StartRunsTheManagerWithItsNameAsOneArgument) {
    service::ProcessManager pm(parts());
    ASSERT_TRUE(pm.Start());
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(calls(), std::vector<std::string>{"-r|Quorvex Process Manager|"});
    EXPECT_TRUE(pm.started());
    EXPECT_EQ(events_, std::vector<uint8_t>{service::kEventProcessManagerStarted});
}

TEST_F(ProcessManagerTest, StopAsksAndPollsUntilItReportsStopped) {
    setState("running");
    service::ProcessManager pm(parts());
    pm.Stop();
    const std::vector<std::string> expected = {"-q|Quorvex Process Manager|", "-k|Quorvex Process Manager|",
                                               "-q|Quorvex Process Manager|", "-q|Quorvex Process Manager|"};
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(clock_.sleptMs(), service::ProcessManager::kStopPollMs);
    EXPECT_FALSE(pm.started());
    EXPECT_EQ(events_, std::vector<uint8_t>{service::kEventProcessManagerStopped});
}

TEST_F(ProcessManagerTest, AManagerThatNeverStopsIsGivenUpAfterThirtyPolls) {
    setState("running");
    root_.writeText("Bin/stuck", "");
    pop3_ = false;
    service::ProcessManager pm(parts());
    pm.Stop();
    // The first query, the stop, then thirty polls 300 ms apart.
    EXPECT_EQ(calls().size(), 2u + service::ProcessManager::kStopPolls);
    EXPECT_EQ(clock_.sleptMs(), service::ProcessManager::kStopPolls * service::ProcessManager::kStopPollMs);
    EXPECT_TRUE(events_.empty());  // POP3 off: no event
    bool warned = false;
    for (const auto& e : log_.entries()) warned |= e.text.find("did not report stopped") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(ProcessManagerTest, AStoppedOrAbsentManagerIsLeftAlone) {
    setState("stopped");
    service::ProcessManager pm(parts());
    pm.Stop();
    EXPECT_EQ(calls(), std::vector<std::string>{"-q|Quorvex Process Manager|"});
    EXPECT_TRUE(events_.empty());

    // Not installed: an outside program that is often absent, noted once
    // as information, never reported as a failure.
    root_.remove("Bin/qeldservice");
    const size_t before = log_.entries().size();
    pm.NoteIfMissing();
    pm.Stop();
    EXPECT_FALSE(pm.Start());
    EXPECT_FALSE(pm.Start());
    EXPECT_FALSE(pm.started());
    EXPECT_TRUE(events_.empty());
    ASSERT_EQ(log_.entries().size(), before + 1);
    EXPECT_EQ(log_.entries().back().level, platform::EventLevel::Information);
    EXPECT_NE(log_.entries().back().text.find("No process manager is installed"), std::string::npos);
}

TEST_F(ProcessManagerTest, NothingRunsWhereTheManagerDoesNotApply) {
    service::ProcessManager pm(parts(false));
    setState("running");
    pm.Stop();
    EXPECT_TRUE(pm.Start());
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(events_.empty());
}

TEST_F(ProcessManagerTest, EnablingPop3EntersTheReaderAndRestartsTheManagerOnce) {
    service::ProcessManager pm(parts());
    service::EmailSettingsRequests requests(service::EmailRequestParts{
        root_.root(), root_.path("P3Data"), pm, "Quorvex", [] { return std::string("HOST1"); }, &log_});
    ::rmdir(root_.path("P3Data").c_str());
    root_.writeText("Bin/qeldservice.ini",
                    "[Settings]\nProcCount=3\n[Process0]\nCommandLine=a\n[Process1]\nCommandLine=tarvel\n"
                    "[Process2]\nCommandLine=c\n");

    std::vector<uint8_t> pop3(protocol::kNidiPayloadNormal, 0);
    std::memcpy(pop3.data(), "pop.example.test", 16);
    pop3[224] = 1;
    const std::vector<uint8_t> sent = pop3;
    ASSERT_EQ(requests.HandleRequest(protocol::msg::POP3InfoSet, pop3.data(), pop3.size()), 0);
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(calls(), (std::vector<std::string>{"-q|Quorvex Process Manager|", "-r|Quorvex Process Manager|"}));
    EXPECT_TRUE(requests.pop3Enabled());
    EXPECT_TRUE(root_.exists("P3Data"));
    const auto bytes = root_.readFile("Bin/qeldservice.ini");
    const auto ini = service::IniDocument::Parse(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(ini.GetInt("Settings", "ProcCount", 0), 3);
    EXPECT_EQ(ini.Get("Process1", "CommandLine"), "c");
    EXPECT_EQ(ini.Get("Process2", "CommandLine"), "tarvel");
    // The manager was stopped while POP3 was still off, and started with it on.
    EXPECT_EQ(events_, std::vector<uint8_t>{service::kEventProcessManagerStarted});

    // The same settings again: neither the file nor the manager is touched.
    root_.writeText("Bin/qeldservice.ini", "sentinel\n");
    pop3 = sent;
    ASSERT_EQ(requests.HandleRequest(protocol::msg::POP3InfoSet, pop3.data(), pop3.size()), 0);
    EXPECT_EQ(calls().size(), 2u);
    const auto after = root_.readFile("Bin/qeldservice.ini");
    EXPECT_EQ(std::string(after.begin(), after.end()), "sentinel\n");
}

// The service stops the manager around a change of the UPS connection and
// at its own stop.
TEST(ProcessManagerServiceTest, ConnectAndStopDriveTheManager) {
    service_test::CoreRig rig;  // an XCP UPS: the manager applies
    writeStandIn(rig.root);
    rig.root.writeText("Bin/pm.state", "running\n");
    ASSERT_TRUE(rig.Start());
    rig.Work();  // the start-up connect
    ASSERT_TRUE(waitForCallsIn(rig.root, 5));
    const std::string q = "-q|Quorvex Process Manager|";
    const std::string k = "-k|Quorvex Process Manager|";
    const std::string r = "-r|Quorvex Process Manager|";
    EXPECT_EQ(callsIn(rig.root), (std::vector<std::string>{q, k, q, q, r}));

    rig.core().StopMonitor(nullptr);
    EXPECT_EQ(callsIn(rig.root), (std::vector<std::string>{q, k, q, q, r, q, k, q, q}));
}

}  // namespace
