// The service installation registers the UPS-MIB agent's host beside the
// monitoring service where the installation asks for the agent and snmpd is
// known, and removes it with the service. systemctl is recorded, never run;
// the process manager's installer is a stand-in that does nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/install_root.h"
#include "platform/service_control.h"
#include "platform/temp_dir.h"
#include "setup/configure.h"
#include "setup/configure_state.h"

namespace {

namespace fs = std::filesystem;

// Each test gets an install tree holding stub programs for the monitor, the agent host and the
// process manager, plus a units folder for the systemd back end, all inside one temporary folder.
class AgentHostServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::createInstallTree(root_));
        // The root gets exact permissions rather than whatever the umask leaves; the installer
        // path tests show an install folder that others can write being refused.
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        for (const char* program : {"/Bin/Voltsentinel", "/Bin/VoltsentinelAgentHost", "/Bin/qeldservice"}) {
            // Each stub is a shell script that only exits 0, so anything the installation runs
            // succeeds and does nothing else.
            std::ofstream(root_ + program) << "#!/bin/sh\nexit 0\n";
            ASSERT_EQ(::chmod((root_ + program).c_str(), 0755), 0);
        }
        ASSERT_EQ(::mkdir(units_.c_str(), 0755), 0);
    }
    void TearDown() override { setup::ResetConfigure(); }

    // snmpdKnown: whether systemctl knows snmpd's unit.
    std::shared_ptr<platform::SystemdServiceControl> install(bool snmpdKnown, bool askForAgent) {
        // Resetting here lets one test call install() several times, each with a fresh
        // configuration and a fresh service back end.
        setup::ResetConfigure();
        auto control = std::make_shared<platform::SystemdServiceControl>(
            units_, [this, snmpdKnown](const std::vector<std::string>& argv) {
                std::string line;
                for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
                commands_.push_back(line);
                // Every unit answers is-active with 4, so nothing looks running; cat answers 0
                // only when snmpdKnown is set, which is how the case decides whether snmpd's unit
                // exists.
                if (argv.size() > 1 && argv[1] == "is-active") return 4;
                if (argv.size() > 1 && argv[1] == "cat") return snmpdKnown ? 0 : 1;
                return 0;
            });
        setup::Configure().services = control;
        setup::Configure().snmpFlag = askForAgent;
        SetPath(root_.c_str());
        // Cleared after the back end is built, so commands_ holds only what AddThisService itself
        // issued.
        commands_.clear();
        // A first argument of 0 installs; the uninstall step below passes 1.
        EXPECT_EQ(AddThisService(0, 0), 0);
        return control;
    }

    // dir_ must stay declared before root_ and units_: members are built in declaration order and
    // both paths read dir_.path().
    platform::TempDir dir_;
    const std::string root_ = dir_.path() + "/Quorvex";
    const std::string units_ = dir_.path() + "/units";
    std::vector<std::string> commands_;
};

TEST_F(AgentHostServiceTest, RegisteredAfterSnmpdOnlyWhereAskedForAndSnmpdIsThere) {
    struct Case {
        bool snmpdKnown, askForAgent, registered;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        // The unit file from the previous case is deleted first, so a leftover registration cannot
        // make definition() report true.
        fs::remove(units_ + "/" + setup::kAgentHostServiceName + ".service");
        auto control = install(c.snmpdKnown, c.askForAgent);
        platform::ServiceDefinition d;
        // definition() reports whether the unit exists; the streamed flags name the failing case.
        EXPECT_EQ(control->definition(setup::kAgentHostServiceName, d), c.registered)
            << c.snmpdKnown << c.askForAgent;
        const bool enabled = std::find(commands_.begin(), commands_.end(),
                                       "systemctl enable quorvex-snmp-agent.service") != commands_.end();
        EXPECT_EQ(enabled, c.registered);
        if (!c.registered) continue;
        EXPECT_EQ(d.argv, std::vector<std::string>{root_ + "/Bin/VoltsentinelAgentHost"});
        EXPECT_EQ(d.dependencies, std::vector<std::string>{"snmpd"});
        EXPECT_TRUE(d.autoStart);
    }
    // Uninstalling removes it with the service.
    install(true, true);
    SetPath(root_.c_str());
    // Uninstalling must delete the agent host's unit file along with the monitor service.
    EXPECT_EQ(AddThisService(1, 0), 0);
    EXPECT_FALSE(fs::exists(units_ + "/" + setup::kAgentHostServiceName + ".service"));
}

}  // namespace
