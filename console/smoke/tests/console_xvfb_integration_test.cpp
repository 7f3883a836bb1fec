// Bin/Quorvex under Xvfb against the real service and the simulated UPS:
// it connects and shows the controller in its information bar, saves a
// picture of each main view and of every built dialog (with a UPS of two
// segments and a member computer, so the UPS configuration shows both), and
// a second start hands its controller to the running console, which
// switches (and reports the failure when nothing answers there) and answers
// further starts while it waits.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "console/app/commands.h"
#include "console_smoke_helpers.h"
#include "core/objects/controller.h"
#include "core/objects/shutdown_schedule.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "voltsentinel_harness.h"

namespace {

using core_test::BuiltProgram;

class ConsoleXvfbTest : public core_test::ServiceWithUpsTest {
protected:
    ConsoleXvfbTest() = default;
    explicit ConsoleXvfbTest(const std::vector<std::string>& upsArguments)
        : core_test::ServiceWithUpsTest(upsArguments) {}
    void SetUp() override {
        const std::string missing = consoles_.Missing();
        ASSERT_TRUE(missing.empty()) << missing;
        core_test::ServiceWithUpsTest::SetUp();
    }

    std::unique_ptr<platform::ChildProcess> StartConsole(const std::vector<std::string>& arguments,
                                                         const std::vector<std::string>& environment = {}) {
        return consoles_.Start(arguments, environment);
    }
    static bool AwaitLine(platform::ChildProcess& console, const std::string& start, int64_t timeoutMs,
                          std::string* seen = nullptr) {
        return console_smoke::ConsoleOnDisplay::AwaitLine(console, start, timeoutMs, seen);
    }

    console_smoke::ConsoleOnDisplay consoles_;
};

// Whether some pixel of the area is white (the information bar's text).
bool HasWhite(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200) return true;
        }
    }
    return false;
}

TEST_F(ConsoleXvfbTest, TheConsoleConnectsAndSavesEachMainView) {
    platform::TempDir shots;
    auto console = StartConsole({"/nologo", "127.0.0.1"}, {"QV_SCREENSHOT_DIR=" + shots.path()});
    ASSERT_TRUE(console);
    std::string seen;
    EXPECT_TRUE(AwaitLine(*console, "connected: 127.0.0.1", 30000, &seen)) << seen;
    for (const char* name : {"power_scope", "control_room", "historical"}) {
        EXPECT_TRUE(AwaitLine(*console, "screenshot: ", 30000, &seen)) << name << "\n" << seen;
    }
    int status = -1;
    std::string line;
    while (console->readLine(line, 15000)) seen += line + "\n";
    ASSERT_TRUE(console->wait(15000, &status)) << "the console did not end after its screenshots";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    std::vector<QImage> images;
    for (const char* name : {"power_scope", "control_room", "historical"}) {
        const QImage image(QString::fromStdString(shots.file(std::string("console_") + name + ".png")));
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.size(), QSize(800, 600)) << name;
        // The information bar names the controller over the top of the view.
        EXPECT_TRUE(HasWhite(image, QRect(27, 40, 200, 50))) << name;
        images.push_back(image);
    }
    EXPECT_NE(images[0], images[1]);
    EXPECT_NE(images[1], images[2]);
}

// A three-phase UPS: the live views with the mains on and off.
class ConsoleThreePhaseXvfbTest : public ConsoleXvfbTest {
protected:
    ConsoleThreePhaseXvfbTest() : ConsoleXvfbTest({"--phases", "3"}) {}

    // One run of the console: its pictures of the readings of the power
    // scope and the control room and of the alarm list's texts, tagged. The
    // whole views differ between any two runs (moving dots, the clock):
    // these parts show the UPS alone.
    std::vector<QImage> Shots(const platform::TempDir& shots, const std::string& tag) {
        auto console = StartConsole({"/nologo", "127.0.0.1"},
                                    {"QV_SCREENSHOT_DIR=" + shots.path(), "QV_SCREENSHOT_TAG=" + tag});
        if (!console) return {};
        std::string seen;
        EXPECT_TRUE(AwaitLine(*console, "connected: 127.0.0.1", 30000, &seen)) << seen;
        std::string line;
        while (console->readLine(line, 15000)) seen += line + "\n";
        int status = -1;
        EXPECT_TRUE(console->wait(15000, &status)) << "the console did not end after its screenshots";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
        std::vector<QImage> images;
        for (const char* name : {"power_scope_readings", "control_room_readings", "alarms"}) {
            images.emplace_back(QString::fromStdString(shots.file(std::string("console_") + name + tag + ".png")));
            EXPECT_FALSE(images.back().isNull()) << name << tag << "\n" << seen;
        }
        return images;
    }
};

TEST_F(ConsoleThreePhaseXvfbTest, TheLiveViewsFollowTheMains) {
    // Kept beside the build for a look: build/<preset>/console_shots/.
    const std::string folder = std::string(QV_BUILD_DIR) + "/console_shots";
    std::filesystem::create_directories(folder);
    platform::TempDir shots;
    const std::vector<QImage> on = Shots(shots, "_mains_on");
    ASSERT_TRUE(ups_.Command("mains off"));
    // The service polls the UPS every few seconds.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const std::vector<QImage> off = Shots(shots, "_mains_off");
    ASSERT_TRUE(ups_.Command("mains on"));
    ASSERT_EQ(on.size(), 3u);
    ASSERT_EQ(off.size(), 3u);
    const char* names[] = {"power scope's input meter", "control room's input table", "alarm list"};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(on[i].size(), off[i].size()) << names[i];
        // The input voltage falls, an alarm comes.
        EXPECT_NE(on[i], off[i]) << names[i];
    }
    for (const auto& entry : std::filesystem::directory_iterator(shots.path())) {
        std::filesystem::copy_file(entry.path(), folder + "/" + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// A UPS of two load segments, a member computer registered with the
// service and a schedule holding two shutdowns, so that the UPS
// configuration shows the member and the scheduled shutdown window shows
// events on both pages.
class ConsoleDialogsXvfbTest : public ConsoleXvfbTest {
protected:
    ConsoleDialogsXvfbTest() : ConsoleXvfbTest({"--segments", "2"}) {}
    void SetUp() override {
        ConsoleXvfbTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        member_ = console_smoke::StartMember("127.0.0.2", "127.0.0.1", "member-a", error);
        ASSERT_TRUE(member_) << error;
        std::unique_ptr<core::QVController> controller(core::NewController("127.0.0.1", nullptr, nullptr));
        ASSERT_NE(controller, nullptr);
        ASSERT_TRUE(console_smoke::AwaitTimingComputers(*controller, 2)) << "the member did not register";
        core::QVShutdownSchedule* schedule = controller->getShutdownSchedule();
        ASSERT_NE(schedule, nullptr);
        schedule->beginTransaction();
        core::QVRecurringShutdownEvent daily;
        daily.setRecurringType(core::RECURRING_DAILY);
        daily.setHour(22);
        daily.setDuration(90);
        daily.setLoadSegmentNum(1);
        schedule->addRecurringEvent(daily);
        core::QVNonRecurringShutdownEvent once;
        once.setScheduledOffDateTime(static_cast<int32_t>(std::time(nullptr) + 3 * 86400));
        once.setDuration(2 * 60);
        schedule->addNonRecurringEvent(once);
        schedule->commit();
    }
    void TearDown() override {
        member_.reset();
        ConsoleXvfbTest::TearDown();
    }

    std::unique_ptr<platform::ChildProcess> member_;
};

// A week of meter lines every ten minutes in the service's data logs, with
// a power failure (no input voltage) from 90 to 30 minutes ago, so that the
// power graph's pictures show the service's log. They go before the lines
// the running service wrote already, keeping each file in time order.
void LayMeterLogWeek(const std::string& root) {
    const std::string folder = root + "/Log/PGraph/";
    std::filesystem::create_directories(folder);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::map<std::string, std::string> files;
    for (int64_t when = now - 7 * 86400; when < now - 60; when += 600) {
        const time_t at = static_cast<time_t>(when);
        struct tm local {};
        localtime_r(&at, &local);
        char name[32];
        std::snprintf(name, sizeof name, "%02d%02d%04d.VLG", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
        char head[64];
        std::snprintf(head, sizeof head, "\"%02d/%02d/%04d %02d:%02d:%02d\",\"%010lld\"", local.tm_mon + 1,
                      local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<long long>(when));
        std::string line = head;
        const int64_t ago = now - when;
        if (ago <= 5400 && ago > 4800) line += ",\"Power failure\"";
        else if (ago <= 1800 && ago > 1200) line += ",\"Power restored\"";
        else line += std::string(",\"") + (ago < 5400 && ago > 1800 ? "0.00" : "231.00") +
                     "\",\"50.00\",\"229.00\",\"35.00\",\"54.00\",\"0.00\",\"0.00\",\"0.00\",\"0.00\",\"0.00\",\"0.00\"";
        files[name] += line + "\r\n";
    }
    for (const auto& [name, lines] : files) {
        std::ifstream existing(folder + name, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
        existing.close();
        std::ofstream(folder + name, std::ios::trunc | std::ios::binary) << lines << written;
    }
}

// Every built dialog command opens from its menu and leaves a picture; a
// command the frame has no enabled entry for fails the run.
TEST_F(ConsoleDialogsXvfbTest, EveryBuiltDialogCommandOpensFromItsMenu) {
    platform::TempDir shots;
    LayMeterLogWeek(service_->root());
    // No menu entry has this id, built or not.
    const std::string unbuilt = "1";
    auto console = StartConsole({"/nologo", "127.0.0.1"},
                                {"QV_SCREENSHOT_DIR=" + shots.path(), "QV_SCREENSHOT_COMMANDS=built," + unbuilt});
    ASSERT_TRUE(console);
    std::string seen;
    std::string line;
    while (console->readLine(line, 60000)) seen += line + "\n";
    int status = -1;
    ASSERT_TRUE(console->wait(15000, &status)) << "the console did not end after its screenshots\n" << seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << seen;
    EXPECT_NE(seen.find("command disabled: " + unbuilt), std::string::npos) << seen;
    EXPECT_EQ(seen.find("dialog not"), std::string::npos) << seen;
    // Kept beside the build for a look: build/<preset>/console_shots/dialogs/.
    const std::string folder = std::string(QV_BUILD_DIR) + "/console_shots/dialogs";
    std::filesystem::create_directories(folder);
    for (const console::CommandEntry& entry : console::kCommands) {
        if (!entry.built || !console::OpensDialog(entry)) continue;
        const std::string id = std::to_string(entry.id);
        const std::string shown = "dialog: " + id + " ";
        ASSERT_NE(seen.find(shown), std::string::npos) << id << "\n" << seen;
        // A sheet leaves one picture per page.
        for (size_t at = seen.find(shown); at != std::string::npos; at = seen.find(shown, at + 1)) {
            const std::string path = seen.substr(at + shown.size(), seen.find('\n', at) - at - shown.size());
            const QImage image(QString::fromStdString(path));
            EXPECT_FALSE(image.isNull()) << path;
            std::filesystem::copy_file(path, folder + "/" + std::filesystem::path(path).filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    // The power graph's first page shows the red span of the laid log.
    const QImage graph(QString::fromStdString(shots.path() + "/dialog_" + std::to_string(console::cmd::kPowerGraph) +
                                              "_0.png"));
    int red = 0;
    for (int y = 0; y < graph.height(); ++y) {
        for (int x = 0; x < graph.width(); ++x) red += graph.pixelColor(x, y) == QColor(255, 0, 0) ? 1 : 0;
    }
    EXPECT_GT(red, 500) << "no power-failure span in the power graph";
}

TEST_F(ConsoleXvfbTest, ASecondStartHandsItsControllerToTheFirst) {
    auto first = StartConsole({"/nologo", "127.0.0.1"});
    ASSERT_TRUE(first);
    std::string seen;
    ASSERT_TRUE(AwaitLine(*first, "connected: 127.0.0.1", 30000, &seen)) << seen;
    auto second = StartConsole({"/nologo", "127.0.0.2", "/Q"});
    ASSERT_TRUE(second);
    int status = -1;
    EXPECT_TRUE(second->wait(15000, &status)) << "the second console did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(AwaitLine(*first, "switch request: 127.0.0.2", 15000, &seen)) << seen;
    // While the first waits (up to 9 s) for an answer from 127.0.0.2, its
    // window thread still serves: a third start is answered at once.
    const auto asked = std::chrono::steady_clock::now();
    auto third = StartConsole({"/nologo"});
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->wait(5000, &status)) << "the running console did not answer while it waited";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    // Nothing serves 127.0.0.2: the console reports it and keeps running.
    EXPECT_TRUE(AwaitLine(*first, "not connected: 127.0.0.2", 60000, &seen)) << seen;
    EXPECT_TRUE(first->running());
    first->terminate();
}

}  // namespace
