// The event view's presenter against the real service driving the
// simulated UPS: with the mains off it lists the service's alarm texts and
// plays the alarm sound; with the mains back it shows the idle row again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "console/app/core_manager.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/views/event_view_presenter.h"
#include "core/objects/controller.h"
#include "console_smoke_helpers.h"
#include "voltsentinel_harness.h"

namespace {

using namespace console;

constexpr const char* kService = "127.0.0.1";
constexpr int kPollMs = 100;
constexpr unsigned kStatusCode = 2;  // core's notification of a new UPS status
constexpr int kWaitMs = 20000;
constexpr int kLongerThanWinkMs = 7000;

class SoundCalls : public AlarmSound {
public:
    void PlayLoop(const std::string& file) override { calls.push_back("play " + file); }
    void Stop() override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

std::string Texts(const EventViewPresenter& view) {
    std::string texts;
    for (const EventRow& row : view.rows()) texts += "[" + std::to_string(row.image) + "] " + row.text + "; ";
    return texts;
}

class EventViewServiceTest : public core_test::ServiceWithUpsTest {
protected:
    void SetUp() override {
        core_test::ServiceWithUpsTest::SetUp();
        if (HasFatalFailure()) return;
        console_smoke::InstallConsoleStrings();
    }

    // Lists on each status notification, as the console does, until
    // accept(rows) holds; real time, bounded. (Listing asks the service for
    // texts with polling suspended: asking without a change would starve
    // the polling.)
    template <class Accept>
    bool ListUntil(EventViewPresenter& view, Accept accept) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < end) {
            if (statusChanged_.exchange(false)) view.OnUpdate(hint::kUpsStatus);
            if (accept(view.rows())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        return false;
    }
    static int Notify(void* userData, unsigned code, unsigned) {
        if (code == kStatusCode) static_cast<EventViewServiceTest*>(userData)->statusChanged_ = true;
        return 0;
    }
    std::atomic<bool> statusChanged_{false};
};

TEST_F(EventViewServiceTest, MainsOffListsTheServicesAlarmsAndSoundsTheAlarm) {
    std::unique_ptr<core::QVController> controller(core::NewController(kService, &Notify, this));
    ASSERT_NE(controller, nullptr);
    std::unique_ptr<EventSource> source = ControllerEventSource(*controller);
    ConsoleState state;
    SoundCalls sound;
    int32_t alarmFlag = -1;
    EventViewHost host;
    host.connected = [] { return true; };
    host.source = [&source] { return source.get(); };
    host.now = [] { return std::string("now"); };
    host.audioEnabled = [] { return true; };
    host.soundFile = [] { return std::string("/sounds/alarm.wav"); };
    host.setAlarmFlag = [&alarmFlag](int32_t flag) { alarmFlag = flag; };
    EventViewPresenter view(state, sound, host);
    view.Initialize();
    const std::string idle = LoadResString(ids::kEventNoAlarms);
    auto onlyIdle = [&idle](const std::vector<EventRow>& rows) { return rows.size() == 1 && rows[0].text == idle; };
    // The first status record has come when the alarm flag is known.
    ASSERT_TRUE(ListUntil(view, [&](const std::vector<EventRow>& rows) { return alarmFlag != -1 && onlyIdle(rows); })) << "the UPS on mains has alarms: " << view.rows()[0].text;

    ASSERT_TRUE(ups_.Command("mains off"));
    auto alarmed = [](const std::vector<EventRow>& rows) {
        return !rows.empty() && rows[0].image != kImageInfo && !rows[0].text.empty();
    };
    ASSERT_TRUE(ListUntil(view, alarmed)) << "no alarm listed with the mains off";
    for (const EventRow& row : view.rows()) {
        EXPECT_NE(row.text, idle);
        EXPECT_FALSE(row.text.empty());
        EXPECT_EQ(row.time, "now");
    }
    ASSERT_FALSE(sound.calls.empty());
    EXPECT_EQ(sound.calls.back(), "play /sounds/alarm.wav");

    // Mains back sooner than the service's wink time is a blip the service
    // keeps listed; this failure lasts longer.
    const auto failed = std::chrono::steady_clock::now();
    // The service counts down to the shutdown: the countdown row comes first
    // with the minutes in its text.
    auto countdown = [](const std::vector<EventRow>& rows) {
        return rows.size() >= 2 && rows[0].text.find_first_of("0123456789") != std::string::npos;
    };
    EXPECT_TRUE(ListUntil(view, countdown)) << Texts(view);
    EXPECT_EQ(view.rows()[0].text.find(EventViewPresenter::kMinutesMark), std::string::npos);
    std::this_thread::sleep_until(failed + std::chrono::milliseconds(kLongerThanWinkMs));
    ASSERT_TRUE(ups_.Command("mains on"));
    const bool back = ListUntil(view, onlyIdle);
    ASSERT_TRUE(back) << "the alarm stayed listed with the mains back: " << Texts(view);
    view.OnUpdate(hint::kInputData);
    EXPECT_EQ(sound.calls.back(), "stop");
}

}  // namespace
