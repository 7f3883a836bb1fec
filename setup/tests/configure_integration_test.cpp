// The installer's path end to end: ConfigureSystem writes the settings for
// the simulated UPS, AddThisService registers and starts the real service
// through our own service back end, the service serves the UPS (a mains
// failure becomes event 24 in its history), and StopAllQVServices stops it.
// The process manager is a stand-in script that notes its calls.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/little_endian.h"
#include "platform/atomic_file.h"
#include "platform/file_store.h"
#include "platform/install_root.h"
#include "platform/shared_folder.h"
#include "platform/shutdown_action.h"
#include "platform/temp_dir.h"
#include "service/events/event_history.h"
#include "service/events/install_defaults.h"
#include "setup/configure.h"
#include "setup/configure_state.h"
#include "setup/detect.h"
#include "setup/service_install.h"
#include "fake_tty_class.h"
#include "upssim_process.h"

namespace {

namespace fs = std::filesystem;
using commtest::UpssimProcess;

// Event number written to the history for a mains failure.
constexpr uint16_t kPowerFailure = 24;
// Upper bound for the running service to record an event, in milliseconds.
constexpr int64_t kEventWaitMs = 60000;

// Returns an empty text when the file cannot be opened.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class InstallerPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QV_FORBID_SYSTEM_SHUTDOWN", "1", 1);
        setup::ResetConfigure();
        setup::ResetDetect();
        // A fake tty class with no ports added, so detection finds no serial ports.
        setup::Detect().hooks.ports = noPorts.source();
        // QV_BUILD_DIR comes from the build; the test needs the real service binary copied into
        // its install tree.
        const std::string built = std::string(QV_BUILD_DIR) + "/Bin/Voltsentinel";
        ASSERT_TRUE(fs::exists(built)) << "the service is not built: " << built;
        ASSERT_TRUE(platform::createInstallTree(rootPath()));
        ASSERT_EQ(::chmod(rootPath().c_str(), 0755), 0);
        fs::copy_file(built, rootPath() + "/Bin/Voltsentinel");
        const std::string manager = rootPath() + "/Bin/qeldservice";
        std::ofstream(manager) << "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/../Log/qeldservice_calls.log\"\n"
                                  "exit 0\n";
        ASSERT_EQ(::chmod(manager.c_str(), 0755), 0);
        // The same bytes go to the default and the user event files, so an upgrade finds nothing
        // to merge.
        const auto events = service::EventFileBytes(service::DefaultEventRecords());
        ASSERT_TRUE(platform::writeFileAtomically(rootPath() + "/Config/VoltsentinelEvents.def", events));
        ASSERT_TRUE(platform::writeFileAtomically(rootPath() + "/Config/VoltsentinelEvents.cfg", events));
        ASSERT_TRUE(platform::installShutdownStandIn(rootPath()));
        const std::string rules = "; windows left open at shutdown\n";
        ASSERT_TRUE(platform::writeFileAtomically(rootPath() + "/Config/Voltsentinel.ttl",
                                                  std::vector<uint8_t>(rules.begin(), rules.end())));
        // The service back end keeps its state under its own temporary folder, apart from the
        // install tree.
        control = std::make_shared<platform::OwnServiceControl>(services.path());
        setup::Configure().services = control;
        // No system group is made unless a test names its own.
        setup::Configure().trayGroup.clear();
    }
    void TearDown() override {
        // Stops the monitor service a failed test may have left running before the configuration
        // is reset.
        if (control) control->stop(setup::kMonitorServiceName, 10000, nullptr);
        setup::ResetConfigure();
        setup::ResetDetect();
    }
    std::string rootPath() const { return dir.path() + "/root"; }

    // The history's events from the first record on.
    std::vector<uint16_t> historyEvents() const {
        std::vector<uint8_t> bytes;
        platform::readWholeFile(rootPath() + "/Log/Voltsentinel.log", bytes, 1 << 20);
        std::vector<uint16_t> events;
        for (size_t at = 0; at + service::EventHistoryRecord::kSize <= bytes.size();
             at += service::EventHistoryRecord::kSize) {
            events.push_back(common::getU16(bytes.data() + at + 4));
        }
        return events;
    }
    bool waitForEvent(uint16_t event) const {
        // Polls every 200 ms, since the service writes its history on its own schedule.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            for (uint16_t e : historyEvents()) {
                if (e == event) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    commtest::FakeTtyClass noPorts;
    platform::TempDir dir;
    // A simulated XCP UPS, and the install folder set to serve it.
    std::unique_ptr<UpssimProcess> startUpsAndSetPath() {
        // A missing simulator build is reported without aborting; the caller then sees a null
        // result and fails its ASSERT.
        EXPECT_TRUE(UpssimProcess::built()) << "the simulator is not built: " << UpssimProcess::program();
        auto sim = std::make_unique<UpssimProcess>(std::vector<std::string>{"--protocol", "xcp"});
        if (!sim->ready()) return nullptr;
        SetPath(rootPath().c_str());
        SetProductData("Quorvex", "XCP UPS", 5);
        SetCommsPort(sim->where().c_str());
        return sim;
    }

    platform::TempDir services;
    std::shared_ptr<platform::OwnServiceControl> control;
};

TEST_F(InstallerPathTest, TheServiceRunsOnWhatConfigureWrote) {
    const auto sim = startUpsAndSetPath();
    ASSERT_TRUE(sim);
    SetTiming(2, 120);
    SetGroupDescriptor("Test Group");
    SetSMTP("mail.example.org", "ups", "secret");
    // ConfigureSystem answers 1 on success while AddThisService answers 0.
    ASSERT_EQ(ConfigureSystem(), 1);

    // With these arguments the service ends up Running.
    ASSERT_EQ(AddThisService(0, 1), 0);
    EXPECT_EQ(control->state(setup::kMonitorServiceName), platform::ServiceState::Running);
    platform::ServiceDefinition unit;
    ASSERT_TRUE(control->definition(setup::kMonitorServiceName, unit));
    EXPECT_EQ(unit.description, "Quorvex Voltsentinel");
    EXPECT_EQ(unit.argv, std::vector<std::string>{rootPath() + "/Bin/Voltsentinel"});
    platform::FileStore registry(rootPath() + "/Config/Registry");
    std::string description;
    ASSERT_TRUE(registry.getString(setup::kServiceRegistryKey, "Description", description));
    EXPECT_EQ(description, "Manages Tessaline UPS (computer's Uninterruptible Power Supply)");

    ASSERT_TRUE(sim->control("mains off"));
    EXPECT_TRUE(waitForEvent(kPowerFailure)) << "no power failure in the service's history";
    ASSERT_TRUE(sim->control("mains on"));

    // The installer of a new version stops everything first.
    setup::ResetConfigure();
    setup::Configure().services = control;
    EXPECT_EQ(StopAllQVServices(), 0);
    EXPECT_EQ(setup::Configure().installDirectory, rootPath() + "/");
    EXPECT_EQ(control->state(setup::kMonitorServiceName), platform::ServiceState::Stopped);
    const std::string calls = readText(rootPath() + "/Log/qeldservice_calls.log");
    // The install ran the manager with -i; stopping ran -k with the service name, then -u.
    EXPECT_NE(calls.find("-i\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("-k Quorvex Process Manager\n-u\n"), std::string::npos) << calls;
    // Nothing of the mail password in anything the installer wrote beside the file.
    EXPECT_EQ(readText(rootPath() + "/Bin/qeldservice.ini").find("secret"), std::string::npos);
}

TEST_F(InstallerPathTest, WithoutTheProcessManagerTheServiceIsStillInstalledAndRemoved) {
    const auto sim = startUpsAndSetPath();
    ASSERT_TRUE(sim);
    ASSERT_EQ(ConfigureSystem(), 1);
    ASSERT_EQ(::unlink((rootPath() + "/Bin/qeldservice").c_str()), 0);

    ::testing::internal::CaptureStderr();
    const int32_t installed = AddThisService(0, 1);
    const int32_t manager = InstallPOP3();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(installed, 0) << said;
    EXPECT_EQ(control->state(setup::kMonitorServiceName), platform::ServiceState::Running);
    // The missing program has its own answer and line, and no settings of its own.
    EXPECT_EQ(manager, setup::kProgramMissing);
    EXPECT_NE(said.find(rootPath() + "/Bin/qeldservice is not installed"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(rootPath() + "/Bin/qeldservice.ini"));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(AddThisService(1, 0), 0);
    EXPECT_EQ(UnInstallPOP3(), setup::kProgramMissing);
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(control->state(setup::kMonitorServiceName), platform::ServiceState::NotInstalled);
    EXPECT_NE(said.find("is not installed"), std::string::npos) << said;
}

TEST_F(InstallerPathTest, TheInstallationSharesTheTrayValuesWithTheTrayGroup) {
    ASSERT_EQ(::geteuid(), 0u) << "this test makes a system group: run it as root";
    // The group name is built from the process id so parallel runs do not collide, and a leftover
    // from an earlier run is deleted first.
    const std::string group = "qvt" + std::to_string(::getpid() % 100000) + "i";
    std::system(("/usr/sbin/groupdel " + group + " 2>/dev/null").c_str());
    SetPath(rootPath().c_str());
    setup::Configure().trayGroup = group;
    ASSERT_EQ(AddThisService(0, 0), 0);
    const struct group* made = ::getgrnam(group.c_str());
    ASSERT_NE(made, nullptr) << "the installation did not make the tray group";
    struct stat folder {};
    ASSERT_EQ(::stat((rootPath() + "/Config/Tray").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_gid, made->gr_gid);
    // The shared folder is owned by root with the tray group as its group and exactly
    // kSharedFolderMode as its mode.
    EXPECT_EQ(folder.st_mode & 07777, platform::kSharedFolderMode);
    // The shared folder does not make the install folder untrusted.
    EXPECT_EQ(AddThisService(0, 0), 0);
    EXPECT_EQ(std::system(("/usr/sbin/groupdel " + group).c_str()), 0);
}

TEST_F(InstallerPathTest, ProcessManagerSettingsAreRewritten) {
    SetPath(rootPath().c_str());
    std::ofstream(rootPath() + "/Bin/qeldservice.ini")
        << "[Settings]\nProcCount=3\n[Process0]\nCommandLine=alpha\n[Process1]\nCommandLine=tarvel.exe\n"
           "[Process2]\nCommandLine=gamma\n";
    ASSERT_EQ(InstallPOP3(), 0);
    const std::string ini = readText(rootPath() + "/Bin/qeldservice.ini");
    // Three entries minus the dropped one leave ProcCount=2, and the log, service name and working
    // folder are filled in from the install path.
    EXPECT_NE(ini.find("ProcCount=2"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LogFile=" + rootPath() + "/Log/QeldService.log"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ServiceName=Quorvex Process Manager"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("tarvel"), std::string::npos) << ini;
    // The entry after the removed one moves down, so the manager still runs it.
    const size_t second = ini.find("[Process1]");
    ASSERT_NE(second, std::string::npos) << ini;
    EXPECT_NE(ini.find("CommandLine=gamma", second), std::string::npos) << ini;
    EXPECT_NE(ini.find("Directory=" + rootPath() + "/Bin/"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("[Process2]"), std::string::npos) << ini;
    platform::FileStore registry(rootPath() + "/Config/Registry");
    uint32_t start = 0;
    ASSERT_TRUE(registry.getUint32("SYSTEM\\CurrentControlSet\\Services\\Quorvex Process Manager", "Start", start));
    // The rewrite also stores 3 as the manager service's Start value in the registry store.
    EXPECT_EQ(start, 3u);
}

TEST_F(InstallerPathTest, AFolderOthersCanWriteIsRefused) {
    SetPath(rootPath().c_str());
    // A Bin folder others can write makes AddThisService answer 6 and InstallPOP3 answer 5, and
    // the manager is never run, so no call log appears.
    ASSERT_EQ(::chmod((rootPath() + "/Bin").c_str(), 0777), 0);
    EXPECT_EQ(AddThisService(0, 1), 6);
    EXPECT_EQ(control->state(setup::kMonitorServiceName), platform::ServiceState::NotInstalled);
    EXPECT_EQ(InstallPOP3(), 5);
    EXPECT_FALSE(fs::exists(rootPath() + "/Log/qeldservice_calls.log"));
    // Permissions go back to 0755 before the folder is cleaned up.
    ASSERT_EQ(::chmod((rootPath() + "/Bin").c_str(), 0755), 0);
}

TEST_F(InstallerPathTest, NothingRunningMeansNothingToStop) {
    // With nothing installed there is nothing to stop, so the manager is never run.
    EXPECT_EQ(StopAllQVServices(), 0);
    EXPECT_FALSE(fs::exists(rootPath() + "/Log/qeldservice_calls.log"));
    // Uninstalling removes the service and the process manager.
    SetPath(rootPath().c_str());
    EXPECT_EQ(AddThisService(1, 0), 0);
    EXPECT_EQ(control->state(setup::kMonitorServiceName), platform::ServiceState::NotInstalled);
    // Uninstalling runs the manager exactly twice: -k with the service name, then -u.
    EXPECT_EQ(readText(rootPath() + "/Log/qeldservice_calls.log"), "-k Quorvex Process Manager\n-u\n");
}

TEST_F(InstallerPathTest, RunHiddenReportsWhatBecameOfTheProgram) {
    // Each argv ends with a null pointer.
    const char* ok[] = {"/bin/true", nullptr};
    const char* failing[] = {"/bin/sh", "-c", "exit 3", nullptr};
    const char* missing[] = {"/no/such/program", nullptr};
    // RunHidden answers the program's exit status, or errno (ENOENT here) when the program cannot
    // be started.
    EXPECT_EQ(RunHidden(ok, 1, 0), 0);
    EXPECT_EQ(RunHidden(failing, 1, 0), 3);
    EXPECT_EQ(RunHidden(missing, 1, 0), ENOENT);
    EXPECT_EQ(RunHidden(ok, 0, 1), 0);
}

}  // namespace
