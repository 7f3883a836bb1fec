// The tray agent program in a desktop session: a virtual display (Xvfb,
// started by xvfb-run) with a system tray (trayer), the agent running as an
// ordinary user of the tray group (made for the test, with the users, and
// removed after), and the service's side of the tray values written by the
// test as root, as the service does; then an install root made by "cmake
// --install" and set up through libconfigure, its service run as root over
// the simulated UPS and its agent as a desktop user, the icon's colour read
// from the display's frame buffer and its menu used through xdotool. Also: a
// user outside the group is told why there is no icon, the agent refuses
// root, and "Start Quorvex" runs Bin/Quorvex.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/tray_values.h"
#include "companions/tray_agent.h"
#include "platform/file_store.h"
#include "platform/install_root.h"
#include "platform/process.h"
#include "platform/shared_folder.h"
#include "platform/temp_dir.h"
#include "program_test_helpers.h"

namespace {

namespace fs = std::filesystem;
namespace tv = common::tray_values;
using Clock = std::chrono::steady_clock;

constexpr int64_t kStartBoundMs = 15000;
constexpr const char* kTrayPanel = "\"panel\": (\"panel\" \"trayer\")";
constexpr const char* kAgentWindow = "(\"QVTrayAgent\" \"QVTrayAgent\")";

// Runs a program to its end and returns its output.
std::string OutputOf(const std::vector<std::string>& argv) {
    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    auto process = platform::ChildProcess::start(argv, options);
    if (!process) return {};
    std::string out;
    std::string line;
    while (process->readLine(line, 5000)) out += line + "\n";
    process->wait(5000);
    return out;
}

// The child's output until it ended (or the bound passed): a slow start
// under load is waited for, not taken for the end.
std::string AllOutput(platform::ChildProcess& process, int64_t boundMs) {
    std::string out;
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    while (Clock::now() < deadline) {
        if (process.readLine(line, 200)) {
            out += line + "\n";
        } else if (!process.running()) {
            while (process.readLine(line, 200)) out += line + "\n";
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return out;
}

// Runs an account tool; true when it succeeded.
bool Run(const std::vector<std::string>& argv) {
    auto process = platform::ChildProcess::start(argv, {});
    int status = -1;
    return process && process->wait(15000, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A system group and a user, made for a test and removed after it.
class TestAccount {
public:
    TestAccount(const std::string& name, const std::string& group) : name_(name) {
        std::vector<std::string> argv = {"/usr/sbin/useradd", "--system", "--no-create-home", "--user-group",
                                         "--shell", "/usr/sbin/nologin"};
        if (!group.empty()) argv.insert(argv.end(), {"--groups", group});
        argv.push_back(name);
        Run({"/usr/sbin/userdel", name});  // left over by a killed run
        made_ = Run(argv);
    }
    ~TestAccount() {
        if (made_) Run({"/usr/sbin/userdel", name_});
    }
    bool made() const { return made_; }
    uid_t uid() const { return ::getpwnam(name_.c_str())->pw_uid; }
    gid_t gid() const { return ::getpwnam(name_.c_str())->pw_gid; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool made_ = false;
};

class TestGroup {
public:
    // kept: a group of that name that exists already is used, and left.
    explicit TestGroup(const std::string& name, bool kept = false) : name_(name) {
        if (kept && ::getgrnam(name.c_str()) != nullptr) {
            there_ = true;
            return;
        }
        Run({"/usr/sbin/groupdel", name});
        made_ = there_ = Run({"/usr/sbin/groupadd", "--system", name});
    }
    ~TestGroup() {
        if (made_) Run({"/usr/sbin/groupdel", name_});
    }
    bool made() const { return there_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool made_ = false;
    bool there_ = false;
};

std::string AccountName(const char* role) {
    return "qvt" + std::to_string(::getpid() % 100000) + role;
}

class TrayAgentProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "these tests start the agent as another user: run them as root";
        ASSERT_TRUE(group_.made()) << "groupadd failed";
        ASSERT_TRUE(member_.made()) << "useradd failed";
        uid_ = member_.uid();
        gid_ = member_.gid();
        root_ = dir_.path();
        ASSERT_TRUE(platform::createInstallTree(root_));
        fs::copy_file(fs::path(QV_BUILD_DIR) / "Bin" / "QVTrayAgent", root_ + "/Bin/QVTrayAgent");
        // The agent's user reaches its program and its session's runtime
        // folder; the tray values are the group's, as the service leaves them.
        for (const std::string& folder : {root_, root_ + "/Bin", root_ + "/Config"}) ::chmod(folder.c_str(), 0755);
        std::string error;
        ASSERT_EQ(platform::PrepareSharedFolder(store(), group_.name(), &error), platform::SharedFolderResult::Shared)
            << error;
        fs::create_directories(runtime());
        ASSERT_EQ(::chown(runtime().c_str(), uid_, gid_), 0);
        ::chmod(runtime().c_str(), 0700);
        // Leaks of the system's D-Bus library are not ours to report.
        std::ofstream(root_ + "/lsan.supp") << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
        ::chmod((root_ + "/lsan.supp").c_str(), 0644);
    }
    void TearDown() override {
        for (auto* process : {&agent_, &second_, &display_}) {
            if (*process) {
                (*process)->terminate(5000);
            }
        }
    }

    std::string store() const { return root_ + "/" + tv::kFolder; }
    std::string runtime() const { return root_ + "/run"; }

    // The service's side, as root: the status, and its heartbeat.
    void serviceSets(const char* name, const std::string& value) {
        EXPECT_TRUE(store_.setString(tv::kKey, name, value));
    }
    void beat() { serviceSets(tv::kRunning, tv::kTrue); }
    void showIcon(uint32_t show) { EXPECT_TRUE(store_.setUint32(tv::kKey, tv::kShowIcon, show)); }

    // A display with a system tray on a free display number.
    void startDisplay() {
        for (int n = 100 + ::getpid() % 300; n < 500; ++n) {
            if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            display_ = platform::ChildProcess::start(
                {"/usr/bin/xvfb-run", "-n", std::to_string(n), "-s",
                 "-ac -nolisten tcp -screen 0 640x480x24 -fbdir " + screenDir_.path(),
                 "/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "200",
                 "--height", "32", "--SetDockType", "true"});
            ASSERT_TRUE(display_) << "xvfb-run did not start";
            displayName_ = ":" + std::to_string(n);
            const auto deadline = Clock::now() + std::chrono::milliseconds(kStartBoundMs);
            while (Clock::now() < deadline) {
                if (tree().find(kTrayPanel) != std::string::npos) return;
                if (!display_->running()) break;  // the number was taken meanwhile: the next one
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            ASSERT_TRUE(display_->running()) << "Xvfb or trayer ended";
            FAIL() << "trayer's panel did not appear on " << displayName_;
        }
        FAIL() << "no free display number";
    }
    std::string tree() const {
        return OutputOf({"/usr/bin/xwininfo", "-display", displayName_, "-root", "-tree"});
    }
    // The agent's icon on the screen: green, red, amber, or "" when it is
    // not there; read from the display's frame buffer (an XWD file).
    struct Place {
        int x = 0, y = 0, w = 0, h = 0;
    };
    // Where the agent's icon is on the screen; false when it is not there.
    bool iconPlace(Place& place) const {
        const std::string text = tree();
        const size_t at = text.find(kAgentWindow);
        if (at == std::string::npos) return false;
        // "...")  22x22+0+0  +5+5": the size, and the place on the screen.
        int rx = 0, ry = 0;
        const size_t eol = text.find('\n', at);
        const std::string rest = text.substr(at + std::strlen(kAgentWindow), eol - at - std::strlen(kAgentWindow));
        return std::sscanf(rest.c_str(), " %dx%d+%d+%d +%d+%d", &place.w, &place.h, &rx, &ry, &place.x, &place.y) == 6;
    }
    std::string iconColour() const {
        Place place;
        if (!iconPlace(place)) return "";
        const int x = place.x, y = place.y, w = place.w, h = place.h;
        std::ifstream in(screenDir_.path() + "/Xvfb_screen0", std::ios::binary);
        std::vector<uint8_t> fb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto field = [&](size_t i) {
            const uint8_t* b = fb.data() + 4 * i;
            return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        };
        if (fb.size() < 100 || field(11) != 32) return "";
        const size_t data = field(0) + 12 * field(19);
        const uint32_t perLine = field(12);
        size_t red = 0, green = 0, amber = 0;
        for (int row = y; row < y + h; ++row) {
            for (int col = x; col < x + w; ++col) {
                const size_t p = data + static_cast<size_t>(row) * perLine + static_cast<size_t>(col) * 4;
                if (p + 4 > fb.size()) return "";
                // Pixels in the display's own (little-endian) order: B G R X.
                const int b = fb[p], g = fb[p + 1], r = fb[p + 2];
                if (r > 150 && g < 90 && b < 90) ++red;
                if (g > 120 && r < 90 && b < 120) ++green;
                if (r > 200 && g > 140 && g < 210 && b < 60) ++amber;
            }
        }
        if (red > green && red > amber) return "red";
        if (green > red && green > amber) return "green";
        return amber > 0 ? "amber" : "";
    }
    bool waitForColour(const std::string& wanted, int64_t boundMs, std::string& seen) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
        while (Clock::now() < deadline) {
            seen = iconColour();
            if (seen == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    // How many agent icons trayer's panel holds.
    size_t iconsInTray() const {
        const std::string text = tree();
        const size_t panel = text.find(kTrayPanel);
        if (panel == std::string::npos) return 0;
        // The panel's subtree: until the next window at the panel's depth.
        const size_t lineStart = text.rfind('\n', panel) + 1;
        const std::string indent = text.substr(lineStart, text.find_first_not_of(' ', lineStart) - lineStart);
        size_t end = text.find("\n" + indent + "0x", panel);
        if (end == std::string::npos) end = text.size();
        size_t count = 0;
        for (size_t at = text.find(kAgentWindow, panel); at != std::string::npos && at < end;
             at = text.find(kAgentWindow, at + 1)) {
            ++count;
        }
        return count;
    }
    std::unique_ptr<platform::ChildProcess> startAgent(bool asUser = true, const TestAccount* account = nullptr) {
        if (account == nullptr) account = &member_;
        platform::ProcessOptions options;
        options.pipeStdout = true;
        options.stderrToStdout = true;
        options.extraEnvironment = {"DISPLAY=" + displayName_, "XDG_RUNTIME_DIR=" + runtime(),
                                    "QT_QPA_PLATFORM=xcb", "LSAN_OPTIONS=suppressions=" + root_ + "/lsan.supp"};
        std::vector<std::string> argv = {(agentRoot_.empty() ? root_ : agentRoot_) + "/Bin/QVTrayAgent"};
        if (asUser) {
            // The groups the account has, as a login gives them.
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + account->name(),
                                       "--regid=" + std::to_string(account->gid()), "--init-groups"});
        }
        return platform::ChildProcess::start(argv, options);
    }
    // Beats while waiting (when beating) until the tray holds n agent icons.
    bool waitForIcons(size_t n, bool beating, int64_t boundMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
        while (Clock::now() < deadline) {
            if (beating) beat();
            if (iconsInTray() == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    TestGroup group_{AccountName("g")};
    TestAccount member_{AccountName("m"), group_.name()};
    platform::TempDir dir_;
    platform::TempDir screenDir_;
    std::string root_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    platform::FileStore store_{dir_.path() + "/" + tv::kFolder, platform::kSharedFileMode};
    std::string displayName_ = ":0";
    std::string agentRoot_;  // empty: root_
    std::unique_ptr<platform::ChildProcess> display_;
    std::unique_ptr<platform::ChildProcess> agent_;
    std::unique_ptr<platform::ChildProcess> second_;
};

TEST_F(TrayAgentProgramTest, TheAgentRefusesToRunAsRoot) {
    agent_ = startAgent(false);
    ASSERT_TRUE(agent_);
    const std::string out = AllOutput(*agent_, 10000);
    int status = 0;
    ASSERT_TRUE(agent_->wait(5000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(out.find("refusing to run as root"), std::string::npos) << out;
}

TEST_F(TrayAgentProgramTest, AUserOutsideTheTrayGroupIsToldWhy) {
    TestAccount outsider(AccountName("o"), "");
    ASSERT_TRUE(outsider.made());
    serviceSets(tv::kStatus, "1");
    beat();
    agent_ = startAgent(true, &outsider);
    ASSERT_TRUE(agent_);
    const std::string out = AllOutput(*agent_, 10000);
    int status = 0;
    ASSERT_TRUE(agent_->wait(5000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
    EXPECT_NE(out.find("adds the user to the group " + group_.name()), std::string::npos) << out;
    // The store stays the group's: nothing of it was readable to the outsider.
    struct stat folder {};
    ASSERT_EQ(::stat(store().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, platform::kSharedFolderMode);
}

TEST_F(TrayAgentProgramTest, TheIconSitsInTheTrayFollowsStealthAndGoesWithTheService) {
    startDisplay();
    serviceSets(tv::kStatus, "2");
    serviceSets(tv::kTip, "Quorvex: UPS alarm");
    beat();
    agent_ = startAgent();
    ASSERT_TRUE(agent_);
    ASSERT_TRUE(waitForIcons(1, true, kStartBoundMs)) << tree();

    // A second agent in the same session ends at once, without an icon.
    second_ = startAgent();
    ASSERT_TRUE(second_);
    // Beating meanwhile: the first agent's misses are counted over its run.
    const auto bound = Clock::now() + std::chrono::milliseconds(10000);
    while (second_->running() && Clock::now() < bound) {
        beat();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string secondSaid = AllOutput(*second_, 5000);
    int status = -1;
    ASSERT_TRUE(second_->wait(5000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(secondSaid.find("another instance is running"), std::string::npos) << secondSaid;
    EXPECT_EQ(iconsInTray(), 1u);

    // Stealth: gone at the next tick; back when the setting is.
    showIcon(0);
    EXPECT_TRUE(waitForIcons(0, true, 3000)) << tree();
    showIcon(1);
    EXPECT_TRUE(waitForIcons(1, true, 3000)) << tree();

    // The service stops beating: five misses later the agent is gone.
    ASSERT_TRUE(agent_->running());
    const auto stopped = Clock::now();
    ASSERT_TRUE(agent_->wait(15000, &status)) << "the agent outlived the service";
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count();
    EXPECT_GE(after, 3000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << AllOutput(*agent_, 1000);
    EXPECT_TRUE(waitForIcons(0, false, 3000)) << tree();
}

// An installation as an administrator makes it: "cmake --install" of this
// tree, the settings for the simulated UPS written through the root's own
// libconfigure.so, the installed service run as root, and a desktop user of
// the tray group running the installed agent: the icon follows the mains and
// goes after the service.
TEST_F(TrayAgentProgramTest, TheIconFollowsTheRealServiceAndGoesAfterIt) {
    // The service shares its tray values with the group of this name.
    TestGroup trayGroup(tv::kGroup, true);
    ASSERT_TRUE(trayGroup.made());
    TestAccount viewer(AccountName("v"), tv::kGroup);
    ASSERT_TRUE(viewer.made());
    service_test::UpsSimulator sim;
    ASSERT_TRUE(sim.ready()) << "Bin/upssim did not start";
    service_test::TempInstallRoot serviceRoot;
    agentRoot_ = serviceRoot.root();
    // An empty folder: whatever the root holds, the install and the set-up made.
    fs::remove_all(agentRoot_);
    std::string failure = service_test::InstallBuildTree(agentRoot_);
    ASSERT_TRUE(failure.empty()) << failure;
    failure = service_test::ConfigureThroughLibrary(agentRoot_, sim.pty());
    ASSERT_TRUE(failure.empty()) << failure;
    for (const char* program : {"Bin/Voltsentinel", "Bin/QVTrayAgent", "Bin/Quorvex"}) {
        ASSERT_TRUE(fs::is_regular_file(serviceRoot.path(program))) << program << " was not installed";
    }
    service_test::RunningService service(serviceRoot, {"/RUN"}, service_test::ProgramSource::AlreadyThere);
    ASSERT_TRUE(service.started());
    ASSERT_TRUE(service.waitUntilServing(kStartBoundMs)) << "the installed service did not serve";
    // The running service shared the folder with the group.
    struct stat folder {};
    const auto bound = Clock::now() + std::chrono::milliseconds(kStartBoundMs);
    while (::stat((agentRoot_ + "/" + tv::kFolder).c_str(), &folder) != 0 && Clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(folder.st_gid, ::getgrnam(tv::kGroup)->gr_gid);
    EXPECT_EQ(folder.st_mode & 07777, platform::kSharedFolderMode);

    startDisplay();
    ::chown(runtime().c_str(), viewer.uid(), viewer.gid());
    agent_ = startAgent(true, &viewer);
    ASSERT_TRUE(agent_);
    std::string seen;
    EXPECT_TRUE(waitForColour("green", kStartBoundMs, seen)) << seen << "\n" << tree();
    ASSERT_TRUE(sim.control("mains off"));
    EXPECT_TRUE(waitForColour("amber", 30000, seen) || seen == "red") << seen;
    ASSERT_TRUE(sim.control("mains on"));
    EXPECT_TRUE(waitForColour("green", 30000, seen)) << seen;

    // "Start Quorvex" from the icon's menu, opened and chosen as a user does,
    // starts the console: the installed one is replaced by a stand-in that
    // notes it ran, and as whom (the console itself runs in the run check).
    const std::string started = runtime() + "/console-started";
    std::ofstream(agentRoot_ + "/Bin/Quorvex") << "#!/bin/sh\nid -un > \"$XDG_RUNTIME_DIR/console-started\"\n";
    ::chmod((agentRoot_ + "/Bin/Quorvex").c_str(), 0755);
    Place place;
    ASSERT_TRUE(iconPlace(place)) << tree();
    const std::string display = "DISPLAY=" + displayName_;
    ASSERT_EQ(OutputOf({"/usr/bin/env", display, "/usr/bin/xdotool", "mousemove", std::to_string(place.x + place.w / 2),
                        std::to_string(place.y + place.h / 2), "click", "3"}),
              "");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_EQ(OutputOf({"/usr/bin/env", display, "/usr/bin/xdotool", "key", "Down", "Return"}), "");
    std::string who;
    const auto menuBound = Clock::now() + std::chrono::milliseconds(10000);
    while (who.empty() && Clock::now() < menuBound) {
        std::ifstream(started) >> who;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(who, viewer.name()) << "the menu did not start the console";

    // The service stops: five missed heartbeats later the agent ends.
    ASSERT_TRUE(agent_->running()) << AllOutput(*agent_, 1000);
    const auto stopped = Clock::now();
    EXPECT_EQ(service.stop(), 0);
    int status = -1;
    ASSERT_TRUE(agent_->wait(15000, &status)) << "the agent outlived the service";
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count();
    EXPECT_GE(after, 4000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(waitForIcons(0, false, 3000)) << tree();
    EXPECT_TRUE(service.endedCleanly());
}

TEST_F(TrayAgentProgramTest, StartQuorvexRunsTheConsoleWithAnArgumentVector) {
    // A stand-in console that records how it was started.
    const std::string console = root_ + "/Bin/Quorvex";
    std::ofstream(console) << "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$#\" > \"$(dirname \"$0\")/console.log\"\n";
    ::chmod(console.c_str(), 0755);
    std::string error;
    ASSERT_TRUE(companions::StartConsoleProgram(root_ + "/Bin", &error)) << error;
    const auto deadline = Clock::now() + std::chrono::milliseconds(10000);
    std::string line;
    while (line.empty() && Clock::now() < deadline) {
        std::ifstream(root_ + "/Bin/console.log") >> line;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(line, console + "|0");
    // A missing console is reported, not passed over.
    ::unlink(console.c_str());
    EXPECT_FALSE(companions::StartConsoleProgram(root_ + "/Bin", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
