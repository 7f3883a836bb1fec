#include "service/shutdown/status_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <thread>

#include "platform/temp_dir.h"
#include "protocol/nidi_catalogue.h"
#include "service/host/service_core.h"
#include "service_test_helpers.h"

namespace {

using platform::ShutdownStep;
using service::DesktopWindows;
using service::LineColour;
using service::StatusWindow;
using service::TrayStatus;

// Windows that close when asked (or never, when stubborn), counting what
// they were sent.
class FakeDesktop : public DesktopWindows {
public:
    struct Counts {
        int closes = 0;
        int quits = 0;
    };
    void add(Id id, std::string className, std::string title, bool visible = true, bool stubborn = false) {
        windows_.push_back(Window{id, std::move(className), std::move(title), visible});
        if (stubborn) {
            stubborn_.push_back(id);
        }
    }
    std::vector<Window> List() override { return windows_; }
    bool Exists(Id id) override { return find(id) != windows_.end(); }
    void PostClose(Id id) override { ++counts[id].closes, end(id); }
    void PostQuit(Id id) override { ++counts[id].quits, end(id); }
    void NoteOwnWindows(Id) override {}
    int AnswerNewDialogs(Id) override { return 0; }

    std::map<Id, Counts> counts;

private:
    std::vector<Window>::iterator find(Id id) {
        return std::find_if(windows_.begin(), windows_.end(), [id](const Window& w) { return w.id == id; });
    }
    void end(Id id) {
        if (std::find(stubborn_.begin(), stubborn_.end(), id) == stubborn_.end() && Exists(id)) {
            windows_.erase(find(id));
        }
    }
    std::vector<Window> windows_;
    std::vector<Id> stubborn_;
};

// A tray value as the agent reads it; "<none>" when missing.
std::string trayValue(const platform::FileStore& store, const char* name) {
    std::string text;
    return store.getString(TrayStatus::kKey, name, text) ? text : "<none>";
}

class StatusWindowTest : public ::testing::Test {
protected:
    // graceMs: how long a wait on the virtual clock looks for a wake-up
    // before its whole time passes.
    explicit StatusWindowTest(int64_t graceMs = 5) : clock_(1700000000, graceMs) {}
    std::string value(const char* name) const { return trayValue(store_, name); }
    void forget(const char* name) { store_.removeValue(TrayStatus::kKey, name); }
    std::vector<ShutdownStep> calls() const { return action_.calls(); }

    platform::VirtualClock clock_;
    platform::MemoryEventLog log_;
    service::StatusLines lines_{clock_};
    service::StopEvent loopEnd_;
    platform::TempDir dir_;
    platform::FileStore store_{dir_.file("registry")};
    platform::RecordingShutdownAction action_;
    std::vector<service::WindowRule> rules_;
    FakeDesktop desktop_;
    StatusWindow window_{service::StatusWindowParts{clock_, log_, lines_, loopEnd_, store_, &action_, rules_,
                                                    desktop_}};
};

TEST_F(StatusWindowTest, TrayValuesAreRewrittenEachTickAndFollowTheNewestLine) {
    window_.Create();
    EXPECT_EQ(value("IsProcessRunning"), "true");
    struct Step {
        std::optional<LineColour> line;  // a status line added before the tick
        std::string status;
        std::string tip;
    };
    const std::vector<Step> steps = {
        {std::nullopt, "1", TrayStatus::kNormalTip},
        {LineColour::Red, "2", TrayStatus::kAlarmTip},
        {std::nullopt, "2", TrayStatus::kAlarmTip},
        {LineColour::Yellow, "3", TrayStatus::kWarningTip},
        {LineColour::Green, "1", TrayStatus::kNormalTip},
    };
    for (const auto& step : steps) {
        if (step.line) {
            lines_.add("line", *step.line);
        }
        // What the agent or anyone else left there is replaced at the tick.
        forget("Status");
        store_.setString(TrayStatus::kKey, "Tip", "stale");
        forget("IsProcessRunning");
        clock_.advance(StatusWindow::kTickMs);
        window_.Tick();
        EXPECT_EQ(value("Status"), step.status);
        EXPECT_EQ(value("Tip"), step.tip);
        EXPECT_EQ(value("IsProcessRunning"), "true");
    }
}

// Twice a second with nothing new: the store file is left as it is.
TEST_F(StatusWindowTest, UnchangedTrayValuesAreNotWrittenAgain) {
    window_.Create();
    window_.Tick();
    const std::string file = store_.fileOf(TrayStatus::kKey);
    const auto inodeOf = [&] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto written = inodeOf();
    ASSERT_NE(written, 0u);
    for (int i = 0; i < 5; ++i) {
        clock_.advance(StatusWindow::kTickMs);
        window_.Tick();
    }
    EXPECT_EQ(inodeOf(), written);
    EXPECT_EQ(value("Status"), "1");
    // A new colour, or a value someone else changed, is written at once.
    lines_.add("line", LineColour::Red);
    window_.Tick();
    EXPECT_EQ(value("Status"), "2");
    store_.setString(TrayStatus::kKey, "IsProcessRunning", "fals");  // same size as "true"
    window_.Tick();
    EXPECT_EQ(value("IsProcessRunning"), "true");
}

TEST_F(StatusWindowTest, WaitKeepsTheAgentsRunningValue) {
    window_.Create();
    for (const auto& [wait, expected] : std::vector<std::pair<std::string, std::string>>{
             {"true", "false"}, {"TRUE", "true"}, {"false", "true"}, {"", "true"}}) {
        store_.setString(TrayStatus::kKey, "wait", wait);
        store_.setString(TrayStatus::kKey, "IsProcessRunning", "false");
        window_.Tick();
        EXPECT_EQ(value("IsProcessRunning"), expected) << "wait=" << wait;
        EXPECT_EQ(value("Status"), "1") << "the status is written whatever wait says";
    }
}

TEST_F(StatusWindowTest, DestroyClearsTheStatusAndEndsTheLoop) {
    window_.Create();
    window_.Tick();
    window_.Destroy();
    EXPECT_EQ(value("Status"), "0");
    EXPECT_EQ(value("Tip"), "");
    EXPECT_TRUE(loopEnd_.isSet());
    forget("Status");
    window_.Tick();
    EXPECT_EQ(value("Status"), "<none>") << "no tray writes after the window is gone";
    EXPECT_FALSE(window_.Post(StatusWindow::kShutdownMessage));
}

TEST_F(StatusWindowTest, LocalShutdownRunsOnceEvenWhenAskedAgain) {
    window_.Create();
    EXPECT_TRUE(window_.Post(StatusWindow::kShutdownMessage));
    window_.HandlePosted();
    EXPECT_TRUE(calls().empty()) << "nothing runs before the tick";
    for (int tick = 0; tick < 6; ++tick) {
        window_.Tick();
        // A second request, and message 1026 posted again, change nothing.
        EXPECT_TRUE(window_.ShutdownSystem());
        EXPECT_TRUE(window_.Post(StatusWindow::kShutdownMessage));
        window_.HandlePosted();
    }
    EXPECT_EQ(calls(), (std::vector<ShutdownStep>{ShutdownStep::CloseApplications, ShutdownStep::PowerOff}));
}

TEST_F(StatusWindowTest, WithoutARunningLoopTheRequestPowersOffAtOnceAndReportsFailure) {
    platform::RecordingShutdownAction refusing(false);
    StatusWindow window(service::StatusWindowParts{clock_, log_, lines_, loopEnd_, store_, &refusing, rules_,
                                                   desktop_});
    EXPECT_FALSE(window.ShutdownSystem()) << "a refused power-off is not reported as started";
    EXPECT_FALSE(window.ShutdownSystem());
    EXPECT_EQ(refusing.calls(), (std::vector<ShutdownStep>{ShutdownStep::CloseApplications, ShutdownStep::PowerOff}));

    // A window whose loop was ended by request 34 takes no messages any more.
    window_.Create();
    EXPECT_TRUE(window_.ShutdownSystem());
    EXPECT_EQ(calls(), (std::vector<ShutdownStep>{ShutdownStep::CloseApplications, ShutdownStep::PowerOff}));

    StatusWindow noAction(service::StatusWindowParts{clock_, log_, lines_, loopEnd_, store_, nullptr, rules_,
                                                     desktop_});
    EXPECT_FALSE(noAction.ShutdownSystem());
}

TEST_F(StatusWindowTest, ApplicationsAreClosedByTheRulesBeforeThePowerOff) {
    rules_ = {{'T', '+', "Program Manager"}, {'c', '-', "notepad"}};
    desktop_.add(1, "Progman", "program manager");
    desktop_.add(2, "Editor", "notes.txt");
    desktop_.add(3, "MyNotepadClass", "kept by class");
    desktop_.add(4, "Terminal", "");  // no title
    desktop_.add(5, "Hidden", "hidden", false);
    desktop_.add(6, "Viewer", "picture");
    window_.Create();
    window_.Post(StatusWindow::kShutdownMessage);
    window_.HandlePosted();
    int ticks = 0;
    while (calls().empty() && ticks < 100) {
        window_.Tick();
        ++ticks;
    }
    EXPECT_EQ(desktop_.counts[2].closes, 1);
    EXPECT_EQ(desktop_.counts[6].closes, 1);
    for (DesktopWindows::Id kept : {1, 3, 4, 5}) {
        EXPECT_EQ(desktop_.counts.count(kept), 0u) << "window " << kept;
    }
    // Per window: one tick to pick it, one to close it; then the power-off.
    EXPECT_EQ(ticks, 5);
    EXPECT_EQ(calls().back(), ShutdownStep::PowerOff);
}

TEST(ApplicationCloser, AWindowThatIgnoresEverythingGetsQuitMessagesAndIsGivenUp) {
    struct Case {
        std::string className;
        std::string title;
        int closes;
        int quits;
    };
    // Close at step 0 (quit for the quit-only programs), quit at the dialog
    // steps 20 and 26 once no dialog was answered, and at steps 27 to 49.
    const std::vector<Case> cases = {
        {"Stubborn", "App", 1, 2 + 23},
        {"WinPopup", "Messages", 1, 0},
        {"woa", "Old program", 0, 1 + 4 + 23},
        {"MSVCMainWindow", "Studio", 0, 1 + 4 + 23},
        {"Notepad", "Untitled - Notepad", 0, 1 + 2 + 23},
    };
    for (const auto& c : cases) {
        FakeDesktop desktop;
        desktop.add(7, c.className, c.title, true, true);
        std::vector<service::WindowRule> rules;
        service::ApplicationCloser closer(desktop, rules);
        int ticks = 0;
        while (closer.Step() && ticks < 200) {
            ++ticks;
        }
        EXPECT_EQ(desktop.counts[7].closes, c.closes) << c.className;
        EXPECT_EQ(desktop.counts[7].quits, c.quits) << c.className;
        EXPECT_EQ(ticks, 1 + 51) << "picked, steps 0 to 50, then never again: " << c.className;
    }
}

TEST(WindowRuleMatch, ClassAndTitleRules) {
    using service::IsExcludedByRules;
    struct Case {
        service::WindowRule rule;
        std::string className;
        std::string title;
        bool excluded;
    };
    const std::vector<Case> cases = {
        {{'T', '+', "Program Manager"}, "Progman", "Program Manager", true},
        {{'T', '+', "Program Manager"}, "Progman", "PROGRAM MANAGER", true},  // equal ignores case
        {{'T', '+', "Program Manager"}, "Progman", "Program Manager 2", false},
        {{'T', '-', "Manager"}, "X", "Task Manager", true},
        {{'T', '-', "manager"}, "X", "Task Manager", false},  // upper-case kinds compare as written
        {{'t', '-', "manager"}, "X", "Task Manager", true},
        {{'c', '-', "notepad"}, "Notepad", "a", true},
        {{'c', '-', "notepad"}, "NOTEPAD++", "a", true},
        {{'c', '-', "notepad"}, "Note", "a", false},
        {{'C', '-', "Notepad"}, "NOTEPAD", "a", false},
        {{'C', '+', "progman"}, "Progman", "a", true},
        {{'C', '+', "Progman"}, "a", "Progman", false},  // a class rule never looks at the title
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsExcludedByRules({c.rule}, c.className, c.title), c.excluded)
            << c.rule.kind << c.rule.sign << c.rule.text << " on " << c.className << " / " << c.title;
    }
    EXPECT_FALSE(IsExcludedByRules({}, "Any", "Window"));
}

TEST_F(StatusWindowTest, TheLoopTicksOnTheClockAndEndsWhenDestroyed) {
    window_.Create();
    std::thread run([this] { window_.Run(); });
    // The first tick writes the tray status.
    for (int i = 0; i < 400 && value("Status") != "1"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(value("Status"), "1");
    // Posted from another thread, as the worker's request 32 does.
    ASSERT_TRUE(window_.ShutdownSystem());
    for (int i = 0; i < 400 && calls().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    window_.Destroy();
    run.join();
    EXPECT_EQ(calls(), (std::vector<ShutdownStep>{ShutdownStep::CloseApplications, ShutdownStep::PowerOff}));
    EXPECT_EQ(value("Status"), "0");
    EXPECT_GE(clock_.nowMs(), StatusWindow::kTickMs) << "ticks wait on the virtual clock";
}

// Idle, the loop sleeps; it wakes when another program changes the tray
// values (the agent's heartbeat reset) or a status line comes, and sets the
// values at once rather than at its next look a minute on. The virtual
// clock's grace is long, so a wait that something ends takes no virtual time.
class StatusWindowLoopTest : public StatusWindowTest {
protected:
    StatusWindowLoopTest() : StatusWindowTest(3000) {}
};

TEST_F(StatusWindowLoopTest, WakesForTheAgentsResetAndForANewLineNotOnATimer) {
    const auto waitFor = [this](const char* name, const std::string& wanted) {
        for (int i = 0; i < 400 && value(name) != wanted; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return value(name) == wanted;
    };
    window_.Create();
    std::thread run([this] { window_.Run(); });
    ASSERT_TRUE(waitFor(TrayStatus::kStatusValue, "1"));

    const int64_t before = clock_.nowMs();
    ASSERT_TRUE(store_.setString(TrayStatus::kKey, TrayStatus::kRunningValue, "false"));
    EXPECT_TRUE(waitFor(TrayStatus::kRunningValue, "true"));
    lines_.add("UPS alarm", LineColour::Red);
    EXPECT_TRUE(waitFor(TrayStatus::kStatusValue, "2"));
    EXPECT_TRUE(waitFor(TrayStatus::kTipValue, TrayStatus::kAlarmTip));
    EXPECT_LT(clock_.nowMs() - before, StatusWindow::kRefreshMs) << "woken by the changes, not by the clock";

    window_.Destroy();
    run.join();
}

TEST_F(StatusWindowTest, AShutdownAskedAsTheLoopEndsStillHappens) {
    window_.Create();
    std::thread run([this] { window_.Run(); });
    // Request 34 ends the loop; the shutdown posted just before must not be
    // left in the queue.
    ASSERT_TRUE(window_.Post(StatusWindow::kShutdownMessage));
    loopEnd_.set();
    run.join();
    EXPECT_EQ(calls(), (std::vector<ShutdownStep>{ShutdownStep::CloseApplications, ShutdownStep::PowerOff}));
}

// Request 32 as the worker runs it, through the service's own wiring: the
// window's loop runs the local shutdown once, and the status line says so.
TEST(ServiceLocalShutdown, RequestThirtyTwoRunsTheActionThroughTheWindowOnce) {
    service_test::TempInstallRoot root;
    root.writeStandardConfig();
    platform::VirtualClock clock(1700000000, 5);
    platform::MemoryEventLog log;
    auto action = std::make_shared<platform::RecordingShutdownAction>();
    service::ServiceCore::Setup setup;
    setup.runThreads = false;
    setup.shutdownAction = action;
    service::ServiceCore core(platform::InstallPaths(root.root()), service::ServiceOptions{}, clock, log, setup);
    core.statusWindow().Create();
    std::thread run([&core] { core.statusWindow().Run(); });

    std::vector<uint8_t> payload(765, 0);
    for (int ask = 0; ask < 2; ++ask) {
        EXPECT_EQ(core.dispatcher().DispatchRequest(protocol::msg::ShutdownSystem, payload.data(), payload.size(),
                                                    service::RequestOrigin{}),
                  0);
    }
    for (int i = 0; i < 400 && action->calls().size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    core.statusWindow().Destroy();
    run.join();
    EXPECT_EQ(action->calls(), (std::vector<ShutdownStep>{ShutdownStep::CloseApplications, ShutdownStep::PowerOff}));
    const auto lines = core.statusLines().snapshot();
    const std::string newest(lines.lines[service::StatusLines::kLines - 1].data());
    EXPECT_NE(newest.find("System shutdown is complete"), std::string::npos) << newest;
}

}  // namespace
