// The historical calendar over the wire: a year of events from a scripted
// service (several blocks of the log), and the events the real service
// logs when the simulated UPS loses and regains the mains; each scanned
// into the months and checked in the colours the months are painted in
// (the month widget's pixels are the gui test's).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <thread>

#include "console/views/historical.h"
#include "core/objects/controller.h"
#include "core/objects/counters.h"
#include "core/objects/event_log.h"
#include "core/client/safe_communication.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"
#include "voltsentinel_harness.h"

namespace {

using namespace console;
using core_test::FakeNidiServer;
using core_test::MakeReplyDatagram;
using core_test::PayloadOf;
using core_test::Put16;
using core_test::Put32;
using core_test::U16;
using core_test::U32;
using core_test::WaitUntil;
using core_test::ReceivedDatagram;
using core_test::ScriptedReply;
namespace msg = protocol::msg;

constexpr uint32_t Bit(int bit) { return 1u << bit; }

class ManualTimers : public TimerHost {
public:
    void StartTimer(unsigned id, int) override { running[id] = true; }
    void StopTimer(unsigned id) override { running.erase(id); }
    std::map<unsigned, bool> running;
};

// The calendar of a year, scanned once from source as its scan timer would.
struct ScannedYear {
    ScannedYear(HistorySource& source, int year) : memory{year, 0}, presenter(timers, memory, nullptr, year) {
        presenter.showWarning = [this] { ++warnings; };
        presenter.SetSource(&source);
        presenter.SetCanUseController(true);
        presenter.OnControlsCreated();
        presenter.OnTimer(HistoricalPresenter::kScanTimer);
    }
    ManualTimers timers;
    HistoricalMemory memory;
    HistoricalPresenter presenter;
    int warnings = 0;
};

uint32_t LowestColour(uint32_t categories) {
    for (int bit = 0; bit < kCategoryCount; ++bit) {
        if (categories & Bit(bit)) return CategoryColour(bit);
    }
    return kNeutralDayColour;
}

long LocalNoon(int year, int month, int day) {
    struct tm when {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = 12;
    when.tm_isdst = -1;
    return static_cast<long>(mktime(&when));
}

// ---- A year from a scripted service ----------------------------------------------

constexpr int kYear = 2025;
// The event of each day, in turn: a power anomaly, a UPS test, a UPS
// shutdown, another event, counted anomalies.
constexpr uint16_t kCycle[] = {18, 10, 12, 14, 19};

struct Entry {
    std::string when;
    uint16_t event;
};

std::string When(int year, int month, int day, int hour, int minute, int second) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", month, day, year % 100, hour, minute, second);
    return text;
}

// A year of events, three a day, with the service stopped for a while on
// every thirtieth day, a week on battery in June, and records of the years
// around it.
std::vector<Entry> YearOfEvents() {
    std::vector<Entry> entries = {{When(kYear - 1, 12, 31, 23, 0, 0), 18}};
    int index = 0;
    for (int month = 1; month <= 12; ++month) {
        for (int day = 1; day <= DaysInMonth(kYear, month); ++day, ++index) {
            const uint16_t event = kCycle[index % 5];
            for (int k = 0; k < 3; ++k) entries.push_back({When(kYear, month, day, 10, 0, k * 10), event});
            if (index % 30 == 0) {
                entries.push_back({When(kYear, month, day, 12, 0, 0), 7});
                entries.push_back({When(kYear, month, day, 12, 30, 0), 6});
            }
            if (month == 6 && day == 10) {
                entries.push_back({When(kYear, 6, 10, 13, 0, 0), 24});
                entries.push_back({When(kYear, 6, 10, 13, 10, 0), 22});
            }
            if (month == 6 && day == 16) entries.push_back({When(kYear, 6, 16, 13, 0, 0), 25});
        }
    }
    entries.push_back({When(kYear + 1, 1, 1, 0, 0, 1), 10});
    return entries;
}

// What each day of the year must show.
uint32_t ExpectedDay(int month, int day) {
    int index = 0;
    for (int m = 1; m < month; ++m) index += DaysInMonth(kYear, m);
    index += day - 1;
    uint32_t categories = EventCategoryOf(kCycle[index % 5]);
    if (index % 30 == 0) categories |= Bit(8);
    if (month == 6 && day >= 10 && day <= 16) categories |= Bit(1);
    if (month == 6 && day == 10) categories |= Bit(4);
    if (month == 9 && day == 9) categories |= Bit(9);   // battery replacement warning
    if (month == 2 && day == 3) categories |= Bit(10);  // installed
    return categories;
}

// Answers the requests of the event log, the battery dates and the
// counters from the list.
std::vector<uint8_t> Answer(const ReceivedDatagram& request, const std::vector<Entry>& entries) {
    std::vector<uint8_t> p;
    switch (request.id()) {
    case msg::LogSizeCompress: Put32(p, 0, static_cast<uint32_t>(entries.size())); break;
    case msg::GetNumAlerts: Put16(p, 0, 0); break;
    case msg::LogRecCompressPckd: {
        const uint32_t first = U32(request, 0);
        const uint16_t asked = U16(request, 4);
        uint16_t n = 0;
        for (uint32_t i = first; i < entries.size() && n < asked; ++i, ++n) {
            const size_t base = 6 + n * 24u;
            p.resize(base + 24, 0);
            std::copy(entries[i].when.begin(), entries[i].when.end(), p.begin() + static_cast<long>(base));
            Put16(p, base + 18, entries[i].event);
        }
        Put32(p, 0, first);
        Put16(p, 4, n);
        break;
    }
    case msg::BatteryReplaceDateGet: {
        protocol::NIDIBatteryReplaceDateDataType dates;
        dates.warningDate = static_cast<uint32_t>(LocalNoon(kYear, 9, 9));
        p = PayloadOf(dates);
        break;
    }
    case msg::SMBAccumulatorsGet: {
        protocol::NIDISMBAccumulatorsDataType counters;
        counters.DateTimeInstalled = static_cast<uint32_t>(LocalNoon(kYear, 2, 3));
        p = PayloadOf(counters);
        break;
    }
    default: break;
    }
    return p;
}

TEST(HistoryCalendarTest, AYearFromAScriptedServiceIsColouredDayByDay) {
    const std::vector<Entry> entries = YearOfEvents();
    ASSERT_GT(entries.size(), 3u * 320u) << "the log takes several blocks";
    platform::VirtualClock clock(1700000000, 20);
    FakeNidiServer server(clock, core_test::kFakeServiceIp);
    ASSERT_TRUE(server.ok());
    server.SetResponder([&entries](const ReceivedDatagram& request) -> std::vector<ScriptedReply> {
        return {{MakeReplyDatagram(request.id(), 0, Answer(request, entries))}};
    });
    core::SafeCommunication channel(core_test::kFakeServiceAddress, clock);
    channel.GetEngine().SetPorts(server.port(), server.port());
    channel.SetNumOfRetries(1);
    channel.SetTimeout(1);
    core::QVEventLog log(&channel);
    core::QVBatteryReplaceDate dates(&channel);
    core::QVAccumulators counters(&channel);
    HistoryComponents parts;
    parts.eventLog = &log;
    parts.replaceDate = &dates;
    parts.accumulators = &counters;
    CoreHistorySource source(parts, "Cleared by a user");

    ScannedYear scanned(source, kYear);
    server.Stop();
    ASSERT_EQ(scanned.warnings, 0);
    HistoricalPresenter& presenter = scanned.presenter;

    size_t blocks = 0;
    for (const ReceivedDatagram& d : server.Received()) blocks += d.id() == msg::LogRecCompressPckd ? 1 : 0;
    EXPECT_GE(blocks, 4u);
    for (int month = 1; month <= 12; ++month) {
        const HistMonth& shown = presenter.Month(month - 1);
        for (int day = 1; day <= DaysInMonth(kYear, month); ++day) {
            EXPECT_EQ(shown.DayCategories(day - 1), ExpectedDay(month, day)) << month << "/" << day;
        }
    }
    // Painted in the lowest category's colour, and in the neutral colour
    // where the filter hides the day's only category.
    for (const auto& [month, day] : std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {6, 12}, {9, 9}, {12, 31}}) {
        EXPECT_EQ(presenter.Month(month - 1).DayColour(day - 1), LowestColour(ExpectedDay(month, day)))
            << month << "/" << day;
    }
    presenter.ToggleFilter(2, false);
    EXPECT_EQ(presenter.Month(0).DayColour(0), ExpectedDay(1, 1) == Bit(2) ? kNeutralDayColour
                                                                               : LowestColour(ExpectedDay(1, 1) & ~Bit(2)));
}

// ---- The real service through mains failures --------------------------------------

using HistoryCalendarWithServiceTest = core_test::ServiceWithUpsTest;

TEST_F(HistoryCalendarWithServiceTest, AMainsFailureOfTheSimulatorColoursToday) {
    constexpr const char* kOnBattery = "Power failure: the UPS is on battery";
    constexpr const char* kOnMains = "Power restored: the UPS is on mains";
    std::unique_ptr<core::QVController> controller(core::NewController("127.0.0.1", nullptr, nullptr));
    ASSERT_NE(controller, nullptr);
    CoreHistorySource source(HistoryComponents::Of(*controller), "Cleared by a user");

    // The log's texts tell which number the failure was logged with.
    core::QVEventLog* log = controller->getUps()->getEventLog();
    auto read = [&] {
        source.OpenLog();
        source.LoadAll();
    };
    auto count = [&](const std::string& text) {
        read();
        int n = 0;
        for (const auto& record : log->GetLogMsgs()) n += record->messageText == text ? 1 : 0;
        return n;
    };
    // A failure of a few seconds is a blip the calendar leaves out; this
    // one lasts longer.
    ASSERT_TRUE(ups_.Command("mains off"));
    ASSERT_TRUE(WaitUntil([&] { return count(kOnBattery) >= 1; }));
    std::this_thread::sleep_for(std::chrono::seconds(HistoricalPresenter::kGapSeconds + 2));
    ASSERT_TRUE(ups_.Command("mains on"));
    ASSERT_TRUE(WaitUntil([&] { return count(kOnMains) >= 1; }));
    read();
    int event = -1;
    const auto& texts = log->GetLogMsgs();
    const auto& list = log->GetLogList();
    for (size_t i = 0; i < texts.size() && i < list.size(); ++i) {
        if (texts[i]->messageText == kOnBattery) event = list[i]->eventNumber;
    }
    ASSERT_GE(event, 0);

    const LogDateTime today = LocalDateTime(static_cast<long>(std::time(nullptr)));
    ScannedYear scanned(source, today.year);
    ASSERT_EQ(scanned.warnings, 0);
    HistoricalPresenter& presenter = scanned.presenter;
    EXPECT_TRUE(scanned.timers.running.count(HistoricalPresenter::kRescanTimer)) << "the scan comes again in 30 seconds";

    const HistMonth& month = presenter.Month(today.month - 1);
    const uint32_t shown = month.DayCategories(today.day - 1);
    std::string logged;
    for (const HistoryLogEntry& entry : source.LoadAll()) logged += entry.dateTime + " " + std::to_string(entry.eventNumber) + "\n";
    EXPECT_NE(shown & EventCategoryOf(static_cast<uint32_t>(event)), 0u) << "event " << event << "\n" << logged;
    EXPECT_EQ(month.DayColour(today.day - 1), LowestColour(shown));
    EXPECT_NE(month.DayColour(today.day - 1), kNeutralDayColour);
}

}  // namespace
