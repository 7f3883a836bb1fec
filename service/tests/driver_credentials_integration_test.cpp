// The real program with codes of its own in the settings store: the
// simulated UPS, started to want those codes instead of the defaults,
// carries out the command (a system test, a power down) only when the code
// that came with it is the stored one. No code shows in the program's output,
// its logs or the simulator's command log.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/file_store.h"
#include "platform/shutdown_action.h"
#include "program_test_helpers.h"
#include "protocol/nidi.h"
#include "service/base/service_options.h"
#include "service/device/driver_credentials.h"

namespace {

using namespace service_test;
namespace msg = protocol::msg;
namespace setting = service::driver_setting;

constexpr int64_t kWaitMs = 60000;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool anyLineHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct CodeCase {
    const char* name;
    std::vector<std::string> simOptions;
    uint8_t upsClass;
    bool legacyFlag;
    std::vector<std::pair<const char*, std::string>> stored;
    uint8_t request;
    std::string simLogLine;  // what shows that the command came with its code
};

class DriverCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(DriverCodeTest, TheSimulatorGetsTheStoredCode) {
    const CodeCase& c = GetParam();
    TempInstallRoot root;
    const std::string simLog = root.path("upssim.log");
    std::vector<std::string> simOptions = c.simOptions;
    simOptions.insert(simOptions.end(), {"--log", simLog});
    UpsSimulator sim(simOptions);
    ASSERT_TRUE(sim.ready()) << "Bin/upssim did not start";

    auto settings = DefaultSettings();
    common::setText(settings.deviceName, sim.pty());
    settings.upsClass = c.upsClass;
    settings.retries = 1;
    settings.pollingInterval = 2;
    settings.segmentControlValid = 1;
    settings.segmentControlEnabled = 1;
    root.writeStandardConfig(settings);
    if (c.legacyFlag) root.writeText("Flag/VoltsentinelBCM.txt", "1");
    platform::FileStore store(root.path(platform::kShutdownStoreFolder));
    for (const auto& [name, value] : c.stored) {
        ASSERT_TRUE(store.setString(service::kServiceKey, name, value)) << name;
    }

    RunningService service(root);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitUntilServing());
    NidiClient client;
    // Connected: alarm 0 clears once the driver's first poll answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    bool connected = false;
    while (!connected && std::chrono::steady_clock::now() < deadline) {
        const NidiReply status = client.request(msg::UPSStatus, {});
        connected = status.received && status.result == 0 && status.payload.size() >= 506 && status.payload[20] == 0;
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(connected) << c.name << ": the service never reported the UPS";

    // A local caller needs no access code; segment 0 is the whole UPS.
    // Late answers to the status requests above may still come in first.
    NidiClient commander;
    NidiReply reply = commander.request(c.request, std::vector<uint8_t>(52, 0),
                                        platform::SocketAddress::loopback(3069), kWaitMs);
    while (reply.received && reply.id != c.request) reply = commander.receive(kWaitMs);
    ASSERT_TRUE(reply.received) << c.name;
    EXPECT_EQ(reply.result, 0) << c.name << ": the simulator did not take the command";
    const std::string commands = fileText(simLog);
    EXPECT_TRUE(anyLineHas(commands, c.simLogLine)) << c.name << " command log:\n" << commands;

    const int exit = service.stop();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
    std::string output;
    for (const auto& line : service.outputLines()) output += line + "\n";
    for (const auto& [name, value] : c.stored) {
        EXPECT_FALSE(anyLineHas(output, value)) << name << " in the program's output";
        EXPECT_FALSE(anyLineHas(commands, value)) << name << " in the command log";
        for (const auto& file : std::filesystem::recursive_directory_iterator(root.path("Log"))) {
            if (file.is_regular_file()) {
                EXPECT_FALSE(anyLineHas(fileText(file.path().string()), value)) << name << " in " << file.path();
            }
        }
    }
    EXPECT_TRUE(service.endedCleanly());
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, DriverCodeTest,
    ::testing::Values(
        CodeCase{"Xcp", {"--protocol", "xcp", "--auth", "K7#qZ"}, 5, false,
                 {{setting::kXcpAuthorizationCode, "K7#qZ"}}, msg::StartSelfTest, "RX AB 06 CF ** ** ** ** ** **"},
        CodeCase{"LegacyXcp", {"--protocol", "legacy-xcp", "--auth", "Z9z"}, 5, true,
                 {{setting::kLegacyXcpCode, "Z9z"}}, msg::StartSelfTest, "RX AB 04 CF ** ** ** **"},
        CodeCase{"UpsCode", {"--protocol", "upscode", "--power-codes", "ABCDEFGHIJ,KLMNOPQRST"}, 2, false,
                 {{setting::kUpsCodePowerCycleCode, "ABCDEFGHIJ"}, {setting::kUpsCodePowerDownCode, "KLMNOPQRST"}},
                 msg::ShutdownPerm, "RX UPPD *"},
        CodeCase{"TerminalMenu", {"--protocol", "terminal", "--password", "menu pass 2"}, 5, false,
                 {{setting::kTerminalPassword, "menu pass 2"}}, msg::StartSelfTest, "LOGIN terminal"}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

}  // namespace
