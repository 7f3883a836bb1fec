// The tray agent's logic against the settings store the service writes.

#include "companions/tray_agent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/tray_values.h"
#include "platform/temp_dir.h"
#include "service/shutdown/tray_status.h"

namespace {

using namespace companions;
namespace tv = common::tray_values;
using Tick = TrayAgentPresenter::Tick;

// The presenter reads and writes the same store_ the tests fill; dir_ and store_ are declared
// before agent_, so both exist when agent_ is built. The console starter counts each call and
// always returns true.
class TrayAgentTest : public ::testing::Test {
protected:
    void set(const char* name, const std::string& value) { ASSERT_TRUE(store_.setString(tv::kKey, name, value)); }
    std::string value(const char* name) const {
        std::string text;
        // The read's result is ignored: an absent value leaves text empty.
        store_.getString(tv::kKey, name, text);
        return text;
    }
    void heartbeat() { set(tv::kRunning, tv::kTrue); }

    platform::TempDir dir_;
    platform::FileStore store_{dir_.path()};
    int consoleStarts_ = 0;
    TrayAgentPresenter agent_{store_, [this] { return ++consoleStarts_ > 0; }};
};

// Each case sets a status and a tip and then beats, so every tick is a Show; the last case cuts a
// 130-character tip to 127.
TEST_F(TrayAgentTest, EachStatusShowsItsIconAndTip) {
    const struct {
        std::string status;
        std::string tip;
        int icon;
        std::string shownTip;
    } cases[] = {
        {"1", "UPS normal", kNormalIcon, "UPS normal"},
        {"2", "UPS alarm", kAlarmIcon, "UPS alarm"},
        {"3", "UPS warning", kWarningIcon, "UPS warning"},
        {"1", "", kWarningIcon, kUnknownTip},  // no tip: the state is unknown
        {"0", "stopped", kWarningIcon, "stopped"},
        {"7", "odd", kWarningIcon, "odd"},
        {"", "no status", kWarningIcon, "no status"},
        {"1", std::string(130, 't'), kNormalIcon, std::string(127, 't')},
    };
    for (const auto& c : cases) {
        set(tv::kStatus, c.status);
        set(tv::kTip, c.tip);
        // Without this heartbeat each case would be a miss, and the fifth would make the tick Quit
        // partway through the cases.
        heartbeat();
        EXPECT_EQ(agent_.OnTimer(), Tick::Show) << c.status << " " << c.tip;
        EXPECT_EQ(agent_.icon(), c.icon) << c.status << " " << c.tip;
        EXPECT_EQ(agent_.tip(), c.shownTip) << c.status << " " << c.tip;
    }
}

// With no status or tip in the store, the icon is the warning one and the tip is the unknown-state
// text.
TEST_F(TrayAgentTest, NothingInTheStoreShowsTheUnknownState) {
    heartbeat();
    EXPECT_EQ(agent_.OnTimer(), Tick::Show);
    EXPECT_EQ(agent_.icon(), kWarningIcon);
    EXPECT_EQ(agent_.tip(), "Critical: Controller status unknown");
}

TEST_F(TrayAgentTest, TipsAreCutWholeCharactersOnly) {
    // 126 ASCII characters plus two euro signs is 128 characters; the cut keeps 127, so the second
    // euro sign goes whole rather than leaving part of its bytes.
    const std::string euros = std::string(126, 'x') + "\u20ac\u20ac";  // 128 characters
    EXPECT_EQ(TipText(euros), std::string(126, 'x') + "\u20ac");
}

// The four false entries are four misses, so one is left; the heartbeat gives a Show, and the next
// tick with no beat is the fifth miss and ends the agent.
TEST_F(TrayAgentTest, TheAgentEndsAtTheFifthMissOfItsWholeRun) {
    // Misses apart, with heartbeats between them: still five in all.
    const bool beats[] = {false, true, false, true, true, false, false, true};
    for (bool beat : beats) {
        if (beat) heartbeat();
        EXPECT_NE(agent_.OnTimer(), Tick::Quit);
    }
    EXPECT_EQ(agent_.missesLeft(), 1);
    heartbeat();
    EXPECT_EQ(agent_.OnTimer(), Tick::Show);
    EXPECT_EQ(agent_.OnTimer(), Tick::Quit);
}

// CheckServiceHeartbeat reads the running flag, then writes it back as "false" and releases the
// wait. A second check therefore fails until the service beats again.
TEST_F(TrayAgentTest, TheHeartbeatIsResetAndWaitReleasedAfterEachCheck) {
    heartbeat();
    EXPECT_TRUE(agent_.CheckServiceHeartbeat());
    EXPECT_EQ(value(tv::kRunning), "false");
    EXPECT_EQ(value(tv::kWait), "false");
    EXPECT_FALSE(agent_.CheckServiceHeartbeat());
    set(tv::kRunning, "TRUE");  // only the exact token counts
    EXPECT_FALSE(agent_.CheckServiceHeartbeat());
}

// The service's side holds back while the agent's "wait" is set: both use
// the one token, so the service never marks itself between the agent's
// read and reset.
TEST_F(TrayAgentTest, TheServiceHonoursTheAgentsWaitToken) {
    // The service writes through the same store_, so its updates are what the agent reads.
    service::TrayStatus service(store_);
    set(tv::kWait, tv::kWaitHeld);
    set(tv::kRunning, tv::kFalse);
    // While the agent holds the wait, this update leaves the running flag at "false".
    service.UpdateTrayStatus(service::TrayType::Normal, service::TrayStatus::kNormalTip);
    EXPECT_EQ(value(tv::kRunning), "false");
    set(tv::kWait, tv::kFalse);
    // Once the wait is released, the update marks the service running, so the next tick shows the
    // alarm icon and tip.
    service.UpdateTrayStatus(service::TrayType::Alarm, service::TrayStatus::kAlarmTip);
    EXPECT_EQ(agent_.OnTimer(), Tick::Show);
    EXPECT_EQ(agent_.icon(), kAlarmIcon);
    EXPECT_EQ(agent_.tip(), service::TrayStatus::kAlarmTip);
}

TEST_F(TrayAgentTest, StealthHidesTheIconUntilTheSettingIsBack) {
    // Start writes ShowIcon as 1 when it is absent, and leaves the double-click disabled while the
    // icon is shown.
    agent_.Start();
    uint32_t show = 0;
    ASSERT_TRUE(store_.getUint32(tv::kKey, tv::kShowIcon, show));  // created shown
    EXPECT_EQ(show, 1u);
    EXPECT_FALSE(agent_.consoleStartEnabled());
    heartbeat();
    EXPECT_EQ(agent_.OnTimer(), Tick::Show);
    agent_.StealthMode();
    ASSERT_TRUE(store_.getUint32(tv::kKey, tv::kShowIcon, show));
    EXPECT_EQ(show, 0u);
    heartbeat();
    EXPECT_EQ(agent_.OnTimer(), Tick::Hide);
    ASSERT_TRUE(store_.setUint32(tv::kKey, tv::kShowIcon, 1));  // the console's preference
    heartbeat();
    EXPECT_EQ(agent_.OnTimer(), Tick::Show);
}

// The double-click does nothing until EnableConsoleStart. The two counted starts are the menu's
// and the enabled double-click's.
TEST_F(TrayAgentTest, TheDoubleClickStartsTheConsoleOnlyOnceEnabled) {
    agent_.Start();
    EXPECT_FALSE(agent_.OnDoubleClick());
    EXPECT_EQ(consoleStarts_, 0);
    EXPECT_TRUE(agent_.StartConsole());  // the menu's command always does
    agent_.EnableConsoleStart();
    EXPECT_TRUE(agent_.OnDoubleClick());
    EXPECT_EQ(consoleStarts_, 2);
}

TEST_F(TrayAgentTest, AnIconHiddenAtStartEnablesTheDoubleClick) {
    ASSERT_TRUE(store_.setUint32(tv::kKey, tv::kShowIcon, 0));
    agent_.Start();
    EXPECT_TRUE(agent_.consoleStartEnabled());
}

// InstanceLockPath uses the runtime folder only when it is private. Otherwise it makes a private
// folder QVTrayAgent-<uid> under the given base, and it returns "" when that folder cannot be
// trusted.
TEST(TrayAgentLockTest, TheLockIsKeptWhereNoOtherUserCanPlantIt) {
    platform::TempDir dir;
    const uid_t me = ::getuid();
    const std::string runtime = dir.path() + "/run";
    const std::string own = dir.path() + "/QVTrayAgent-" + std::to_string(me);
    const std::string lock = "/QVTrayAgent.lock";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    // The session's own runtime folder.
    EXPECT_EQ(InstanceLockPath(runtime.c_str(), dir.path(), me), runtime + lock);
    // A runtime folder others may enter, or none: a private folder made for the user.
    ::chmod(runtime.c_str(), 0777);
    EXPECT_EQ(InstanceLockPath(runtime.c_str(), dir.path(), me), own + lock);
    struct stat made {};
    ASSERT_EQ(::lstat(own.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    EXPECT_EQ(InstanceLockPath(nullptr, dir.path(), me), own + lock);

    // A folder in the user's name that is not the user's own, or not private,
    // or a link: refused with the reason.
    const uid_t other = me + 1;
    const std::string planted = dir.path() + "/QVTrayAgent-" + std::to_string(other);
    // This folder belongs to the test's own uid, not to other, so the ownership check refuses it.
    ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);  // made by "another user": us
    std::string error;
    EXPECT_EQ(InstanceLockPath(nullptr, dir.path(), other, &error), "");
    EXPECT_NE(error.find(planted), std::string::npos) << error;
    ::chmod(own.c_str(), 0755);
    // At 0755 the user's folder is no longer private, so it is refused.
    EXPECT_EQ(InstanceLockPath(nullptr, dir.path(), me), "");
    ::rmdir(own.c_str());
    // A link is refused even though its target is a private folder.
    ASSERT_EQ(::symlink(runtime.c_str(), own.c_str()), 0);
    ::chmod(runtime.c_str(), 0700);
    EXPECT_EQ(InstanceLockPath(nullptr, dir.path(), me), "");
}

}  // namespace
