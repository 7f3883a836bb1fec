// The event view headless: the rows for the active alarms (images, texts
// by alert number, the countdown with its minutes), the notices for a lost
// controller or UPS, the alarm sound through a recorder, and the player
// started again while the loop runs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "console/app/core_manager.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/alarm_sound.h"
#include "console/views/event_view_presenter.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"
#include "platform/temp_dir.h"

namespace event_view_test {

using namespace console;

// Each alert number asked is recorded; texts overrides the default "alert N" text, and with failAt
// at 0 or above, every call after the first failAt calls throws a communications error.
class FakeSource : public EventSource {
public:
    std::vector<uint8_t> ExtendedSeverities() override { return extended; }
    std::vector<uint8_t> StatusSeverities() override { return status; }
    int MinutesToShutdown() override { return minutes; }
    std::string AlertText(unsigned short n) override {
        asked.push_back(n);
        if (failAt >= 0 && static_cast<int>(asked.size()) > failAt) throw core::ExceptionCommunicationsError(12, 45);
        const auto it = texts.find(n);
        return it != texts.end() ? it->second : "alert " + std::to_string(n);
    }
    std::vector<uint8_t> extended = std::vector<uint8_t>(20, 0);
    std::vector<uint8_t> status = std::vector<uint8_t>(80, 0);
    int minutes = 1000;
    std::map<unsigned short, std::string> texts;
    std::vector<unsigned short> asked;
    // At -1 AlertText never throws; at 2 the third call is the first to throw.
    int failAt = -1;
};

class EventViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { console_test::InstallStrings(); }
    // The host callbacks read fixture fields when called, so a test changes behaviour by setting
    // those fields; the source is null while not connected, and the clock text is fixed so row
    // times can be compared.
    EventViewTest() {
        EventViewHost host;
        host.connected = [this] { return connected_; };
        host.source = [this] { return connected_ ? &source_ : nullptr; };
        host.now = [] { return std::string("12/15/2026 06:00:00"); };
        host.audioEnabled = [this] { return audio_; };
        host.soundFile = [] { return std::string("/sounds/alarm.wav"); };
        host.setAlarmFlag = [this](int32_t flag) { alarmFlag_ = flag; };
        host.logSheetExists = [this] { return logSheet_; };
        view_ = std::make_unique<EventViewPresenter>(state_, sound_, std::move(host));
        // Initialize builds the idle row the tests expect before any update arrives.
        view_->Initialize();
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const EventRow& row : view_->rows()) texts.push_back(row.text);
        return texts;
    }
    std::vector<int> Images() const {
        std::vector<int> images;
        for (const EventRow& row : view_->rows()) images.push_back(row.image);
        return images;
    }

    ConsoleState state_;
    console_test::RecordingSound sound_;
    FakeSource source_;
    bool connected_ = true;
    bool audio_ = false;
    int32_t alarmFlag_ = -1;
    bool logSheet_ = true;
    // view_ is declared last, so it is destroyed before the state, sound and source it refers to.
    std::unique_ptr<EventViewPresenter> view_;
};

TEST_F(EventViewTest, TheIdleRowSaysNoAlarms) {
    ASSERT_EQ(view_->rows().size(), 1u);
    EXPECT_EQ(view_->rows()[0].image, kImageInfo);
    EXPECT_EQ(view_->rows()[0].label, LoadResString(ids::kEventInformation));
    EXPECT_EQ(view_->rows()[0].time, "12/15/2026 06:00:00");
    EXPECT_EQ(view_->rows()[0].text, LoadResString(ids::kEventNoAlarms));
    // The button state is taken from logSheetExists each time it is queried, so clearing logSheet_
    // disables it with no update in between.
    EXPECT_TRUE(view_->logButtonEnabled());
    view_->OnUpdate(hint::kUpsStatus);
    EXPECT_EQ(Texts(), std::vector<std::string>{LoadResString(ids::kEventNoAlarms)});
    // A button that would open nothing is not offered.
    logSheet_ = false;
    EXPECT_FALSE(view_->logButtonEnabled());
}

TEST_F(EventViewTest, StatusEntriesTakeTheirAlertNumbersAndImages) {
    struct Case {
        int entry;
        uint8_t severity;
        unsigned short alert;
        int image;
    } cases[] = {
        {0, 1, 20, kImageWarning}, {1, 2, 22, kImageWarning}, {2, 1, 24, kImageWarning},
        {3, 1, 24, kImageWarning}, {4, 1, 26, kImageCritical}, {5, 3, 28, kImageCritical},
        {10, 1, 38, kImageCritical}, {14, 2, 46, kImageCritical}, {79, 1, 176, kImageWarning},
    };
    for (const Case& c : cases) {
        source_.status.assign(80, 0);
        source_.status[static_cast<size_t>(c.entry)] = c.severity;
        view_->OnUpdate(hint::kUpsStatus);
        EXPECT_EQ(Texts(), std::vector<std::string>{"alert " + std::to_string(c.alert)}) << c.entry;
        EXPECT_EQ(Images(), std::vector<int>{c.image}) << c.entry;
        EXPECT_EQ(view_->rows()[0].label, LoadResString(c.image == kImageCritical ? ids::kEventCritical : ids::kEventWarning));
    }
    // Entries 2 and 3 give one row; entry 4 follows with its own text.
    source_.status.assign(80, 0);
    source_.status[2] = source_.status[3] = source_.status[4] = 1;
    view_->OnUpdate(hint::kUpsStatus);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"alert 24", "alert 26"}));
    // The severity of entry 14 reaches the document, present or not.
    EXPECT_EQ(alarmFlag_, 0);
    source_.status[14] = 2;
    view_->OnUpdate(hint::kUpsStatus);
    EXPECT_EQ(alarmFlag_, 2);
}

TEST_F(EventViewTest, TheCountdownRowCarriesTheMinutes) {
    // Text 0 serves plural minutes and text 1 a single minute; every $MINUTES mark is replaced.
    source_.texts[0] = "Shutdown in $MINUTES minutes ($MINUTES left)";
    source_.texts[1] = "Shutdown in $MINUTES minute";
    struct Case {
        int minutes;
        std::string text;
    } cases[] = {
        {1000, LoadResString(ids::kEventShutdownPending)},
        {0, LoadResString(ids::kEventShutdownPending)},
        {5, "Shutdown in 5 minutes (5 left)"},
        {1, "Shutdown in 1 minute"},
    };
    // The countdown's image is its severity.
    source_.extended[0] = 1;
    // Both 1000 and 0 minutes give the pending text from the resources, while 5 and 1 use the
    // service's texts with the count inserted.
    for (const Case& c : cases) {
        source_.minutes = c.minutes;
        view_->OnUpdate(hint::kUpsStatus);
        EXPECT_EQ(Texts(), std::vector<std::string>{c.text}) << c.minutes;
        EXPECT_EQ(Images(), std::vector<int>{kImageWarning});
    }
    // Extended entries come first; from entry 2 they take their own text.
    source_.minutes = 5;
    source_.extended[0] = 4;
    source_.extended[3] = 3;
    source_.status[1] = 1;
    // Extended rows come before status rows: severity 4 and 3 give critical images, while status
    // entry 1 keeps its warning image.
    view_->OnUpdate(hint::kUpsStatus);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Shutdown in 5 minutes (5 left)", "alert 3", "alert 22"}));
    EXPECT_EQ(Images(), (std::vector<int>{kImageCritical, kImageCritical, kImageWarning}));
    EXPECT_EQ(EventViewPresenter::ReplaceMinutes("$MINUTES$MINUTES", 12), "1212");
    EXPECT_EQ(EventViewPresenter::ReplaceMinutes("no mark", 3), "no mark");
}

TEST_F(EventViewTest, NoticesForALostControllerOrUps) {
    // The hint alone builds the notice: controllerLost is set only afterwards and the notice text
    // is already present, with the log button disabled.
    view_->OnUpdate(hint::kControllerLost);
    state_.controllerLost = true;
    EXPECT_EQ(Texts(), std::vector<std::string>{LoadResString(ids::kEventControllerLost)});
    EXPECT_FALSE(view_->logButtonEnabled());
    EXPECT_TRUE(view_->noticeShown());
    // Data again: the idle row for a lost controller.
    view_->OnUpdate(hint::kInputData);
    EXPECT_EQ(Texts(), std::vector<std::string>{LoadResString(ids::kEventNoController)});
    EXPECT_FALSE(view_->noticeShown());
    state_.controllerLost = false;

    // Communication lost without alarms: alert text 20.
    view_->OnUpdate(hint::kCommLost);
    EXPECT_EQ(Texts(), std::vector<std::string>{"alert 20"});
    // A second loss only stops the sound.
    source_.status[0] = 1;
    sound_.calls.clear();
    // While the loss notice is shown, a repeated loss rebuilds nothing even though status entry 0
    // is now set; the only effect is a stop.
    view_->OnUpdate(hint::kCommLost);
    EXPECT_EQ(Texts(), std::vector<std::string>{"alert 20"});
    EXPECT_EQ(sound_.calls, std::vector<std::string>{"stop"});
}

TEST_F(EventViewTest, TheAlarmSoundLoopsWhileAlarmsAreActiveAndEnabled) {
    source_.status[0] = 1;
    view_->OnUpdate(hint::kUpsStatus);
    // With audio disabled, active alarms still give a stop, not a play.
    EXPECT_EQ(sound_.calls, std::vector<std::string>{"stop"});
    sound_.calls.clear();
    audio_ = true;
    view_->OnUpdate(hint::kUpsStatus);
    EXPECT_EQ(sound_.calls, std::vector<std::string>{"play /sounds/alarm.wav"});
    sound_.calls.clear();
    view_->OnUpdate(hint::kInputData);
    view_->OnUpdate(hint::kControllerLost);
    view_->Destroy();
    // Input data, a lost controller and Destroy each issue one stop here.
    EXPECT_EQ(sound_.calls, (std::vector<std::string>{"stop", "stop", "stop"}));
}

TEST_F(EventViewTest, ACommunicationErrorKeepsTheRowsListedSoFar) {
    source_.status[0] = source_.status[1] = source_.status[5] = 1;
    source_.failAt = 2;
    // The third AlertText call, for entry 5, throws; the two rows built before it remain and the
    // update ends without its row.
    view_->OnUpdate(hint::kUpsStatus);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"alert 20", "alert 22"}));
}

TEST(PlayerAlarmSoundTest, ThePlayerStartsAgainWhileTheLoopRunsAndStopsOnStop) {
    platform::TempDir dir;
    // A stand-in player that ends at once: each tick starts it again.
    PlayerAlarmSound sound({"/bin/true"});
    // /bin/true exits at once, so each later Tick finds the player ended and starts it again while
    // the loop is on.
    sound.PlayLoop(dir.file("alarm.wav"));
    EXPECT_TRUE(sound.looping());
    EXPECT_EQ(sound.starts(), 1);
    // The same file asked again does not start a second player.
    sound.PlayLoop(dir.file("alarm.wav"));
    EXPECT_EQ(sound.starts(), 1);
    // The poll allows up to 200 attempts with 10 ms sleeps for the second start to appear.
    for (int i = 0; i < 200 && sound.starts() < 2; ++i) {
        sound.Tick();
        if (sound.starts() < 2) ::usleep(10000);
    }
    EXPECT_GE(sound.starts(), 2);
    sound.Stop();
    EXPECT_FALSE(sound.looping());
    const int starts = sound.starts();
    // After Stop, a Tick starts nothing more.
    sound.Tick();
    EXPECT_EQ(sound.starts(), starts);

    // A player that is not there stays silent.
    PlayerAlarmSound missing({dir.file("no-player")});
    // A player path that does not exist leaves the loop off with zero starts.
    missing.PlayLoop(dir.file("alarm.wav"));
    EXPECT_FALSE(missing.looping());
    EXPECT_EQ(missing.starts(), 0);
}

}  // namespace event_view_test
