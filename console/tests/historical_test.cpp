// The historical calendar without a window: the event categories, a month's
// colours and frames, and the view's scan of the event log on its timers.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "console/views/hist_month.h"
#include "console/views/historical.h"
#include "console_test_helpers.h"
#include "core/objects/preferences.h"
#include "platform/temp_dir.h"

namespace {

using namespace console;

// This is a mask with only the given category bit set; Bit(3) is 8.
constexpr uint32_t Bit(int bit) { return 1u << bit; }

TEST(EventCategoryTest, EventNumbersFallIntoTheirRows) {
    struct Case {
        uint32_t event;
        uint32_t categories;
    };
    // Each event number maps to a mask with one bit, its legend row. A mask of 0 means the event
    // is never shown. Both 19 and kAnomalyMark land in row 3.
    const Case cases[] = {
        {3, Bit(0)},    {88, Bit(0)},  {128, Bit(0)}, {24, Bit(1)}, {172, Bit(1)},  {18, Bit(2)},
        {19, Bit(3)},   {kAnomalyMark, Bit(3)},       {22, Bit(4)}, {14, Bit(4)},   {9, Bit(5)},
        {20, Bit(5)},   {12, Bit(6)},  {10, Bit(7)},  {7, Bit(8)},  {11, Bit(9)},   {13, Bit(10)},
        // Excluded: the low numbers and every odd one from 21.
        {0, 0},         {1, 0},        {2, 0},        {4, 0},       {5, 0},         {6, 0},
        {8, 0},         {21, 0},       {25, 0},       {33, 0},      {65535, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(EventCategoryOf(c.event), c.categories) << "event " << c.event;
}

TEST(EventCategoryTest, ColoursAreTheLegendsInRgb) {
    EXPECT_EQ(CategoryColour(0), 0xFF00FFu);
    EXPECT_EQ(CategoryColour(2), 0xFFAF00u);  // orange
    EXPECT_EQ(CategoryColour(5), 0x8D773Bu);
    EXPECT_EQ(CategoryColour(6), 0x00A2FFu);
    // Colours are plain 0xRRGGBB values, the same form the GUI test compares against masked
    // pixels.
    EXPECT_EQ(CategoryColour(10), 0xFFFFFFu);
    std::set<uint32_t> distinct;
    for (int bit = 0; bit < kCategoryCount; ++bit) {
        distinct.insert(CategoryColour(bit));
        EXPECT_NE(CategoryLegendId(bit), 0u);
    }
    // A set smaller than kCategoryCount would mean two rows share a colour.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kCategoryCount));
}

TEST(HistMonthTest, LowestCategoryColourWinsAndSeveralAreFramed) {
    HistMonth month;
    // The calendar is set up for March 2024 and then marked with rows 2 and 5 on the same day.
    month.Setup(3, 2024);
    // Marks on the same day accumulate, so day 5 holds both bits. Mark takes the day from 1, while
    // DayColour and HasSeveral take a zero-based index, so 4 is day 5.
    month.Mark(5, Bit(2));
    month.Mark(5, Bit(5));
    // With every row allowed, row 2, the lowest, gives the colour, and two visible rows count as
    // several.
    month.PaintAll(0xFFFF);
    EXPECT_EQ(month.DayColour(4), 0xFFAF00u);
    EXPECT_TRUE(month.HasSeveral(4, 0xFFFF));
    // With only row 5 allowed, that row's colour shows and the day no longer counts as several.
    month.PaintAll(Bit(5));
    EXPECT_EQ(month.DayColour(4), CategoryColour(5));
    EXPECT_FALSE(month.HasSeveral(4, Bit(5)));
    // A day without marks, or with marks the filter hides, stays neutral.
    EXPECT_EQ(month.DayColour(5), kNeutralDayColour);
    // With only row 0 allowed, neither of day 5's rows passes, so the day turns neutral.
    month.PaintAll(Bit(0));
    EXPECT_EQ(month.DayColour(4), kNeutralDayColour);
}

TEST(HistMonthTest, FramesSitOnTheGridOfSeventeenByFourteen) {
    HistMonth month;
    month.Setup(3, 2024);  // 1 March 2024 is a Friday
    EXPECT_EQ(WeekdayOf(2024, 3, 1), 5);
    // A day's grid row is (weekday of the 1st + day - 1) / 7 and its column is the remainder, with
    // Sunday as 0. For day 5 that gives (5 + 4) = 9, so row 1, column 2. For day 31 it gives 35,
    // so row 5, column 0.
    month.Mark(5, Bit(2) | Bit(5));   // Tuesday of the second row
    month.Mark(31, Bit(0) | Bit(1));  // Sunday of the sixth row
    // Day 6 has a single category, so it gets no frame.
    month.Mark(6, Bit(3));
    month.PaintAll(0xFFFF);
    EXPECT_TRUE(month.Frames().empty()) << "frames come after the painting";
    month.DrawFrames(0xFFFF);
    const std::vector<CellRect> frames = month.Frames();
    ASSERT_EQ(frames.size(), 2u);
    // A frame's top is row * 14 + 29 and its bottom 12 below that. Its left is (column + 1) * 17 -
    // 12 and its right (column + 1) * 17 + 3. For day 5 that gives top 43, bottom 55, left 39 and
    // right 54.
    EXPECT_EQ(frames[0].top, 1 * 14 + 29);
    EXPECT_EQ(frames[0].bottom, frames[0].top + 12);
    EXPECT_EQ(frames[0].left, 3 * 17 - 12);
    EXPECT_EQ(frames[0].right, 3 * 17 + 3);
    EXPECT_EQ(frames[1].top, 5 * 14 + 29);
    EXPECT_EQ(frames[1].left, 1 * 17 - 12);
    // Painting again clears the frames, so they have to be redrawn after every paint.
    month.PaintAll(0xFFFF);
    EXPECT_TRUE(month.Frames().empty());
    // No day has two bits inside the row 5 mask, so nothing is framed.
    month.DrawFrames(Bit(5));
    EXPECT_TRUE(month.Frames().empty());
}

// This records which timers are started and with which interval. StopTimer forgets a timer, and a
// timer that was never started is not running.
class FakeTimers : public TimerHost {
public:
    void StartTimer(unsigned id, int ms) override { running[id] = ms; }
    void StopTimer(unsigned id) override { running.erase(id); }
    bool Running(unsigned id) const { return running.count(id) != 0; }
    std::map<unsigned, int> running;
};

using FakeSource = console_test::FakeHistorySource;

class HistoricalScanTest : public ::testing::Test {
protected:
    // The presenter gets no preferences and year 2024. The source and the controller permission
    // are set before OnControlsCreated, and ScanOnTimer needs the scan timer that this setup
    // leaves running.
    HistoricalScanTest() : presenter(timers, memory, nullptr, 2024) {
        presenter.SetSource(&source);
        presenter.SetCanUseController(true);
        presenter.showWarning = [this] { ++warnings; };
        presenter.OnControlsCreated();
    }
    // With runRequest left as it is, a reading's marks are visible as soon as OnTimer returns, and
    // these tests rely on that.
    void ScanOnTimer() {
        ASSERT_TRUE(timers.Running(HistoricalPresenter::kScanTimer));
        presenter.OnTimer(HistoricalPresenter::kScanTimer);
    }
    // The categories marked on a day of the year shown.
    uint32_t Day(int month, int day) const { return presenter.Month(month - 1).DayCategories(day - 1); }
    // The result is the (month, day) pairs, in calendar order, that carry any of the given
    // categories.
    std::vector<std::pair<int, int>> MarkedDays(uint32_t categories) const {
        std::vector<std::pair<int, int>> days;
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= 31; ++d) {
                if ((Day(m, d) & categories) != 0) days.emplace_back(m, d);
            }
        }
        return days;
    }

    FakeTimers timers;
    HistoricalMemory memory;
    FakeSource source;
    HistoricalPresenter presenter;
    int warnings = 0;
};

TEST_F(HistoricalScanTest, GapAboveFiveSecondsMarksItsDaysThroughAMonthEnd) {
    // The 14 arrives 6 seconds after the 24, which is more than 5, so the gap is marked from its
    // first day through the 25 on 2 February.
    source.Add(24, "01/30/24 10:00:00");
    source.Add(14, "01/30/24 10:00:06");
    source.Add(25, "02/02/24 08:00:00");
    ScanOnTimer();
    const std::vector<std::pair<int, int>> expected = {{1, 30}, {1, 31}, {2, 1}, {2, 2}};
    EXPECT_EQ(MarkedDays(Bit(1)), expected);
    EXPECT_FALSE(timers.Running(HistoricalPresenter::kScanTimer)) << "a finished scan stops its timer";
    // The rescan interval is 30000 ms, that is 30 seconds.
    EXPECT_EQ(timers.running[HistoricalPresenter::kRescanTimer], 30000);
    EXPECT_TRUE(timers.Running(HistoricalPresenter::kFramesTimer));
}

TEST_F(HistoricalScanTest, PowerRestoredWithinFiveSecondsMarksNothing) {
    source.Add(24, "04/10/24 10:00:00");
    // The 25 arrives 5 seconds after the 24, which is not above 5, so no row 1 mark is made. The
    // lone 14 still marks its own day in row 4.
    source.Add(0, "04/10/24 10:00:01");
    source.Add(25, "04/10/24 10:00:05");
    source.Add(14, "04/12/24 10:00:00");
    ScanOnTimer();
    EXPECT_TRUE(MarkedDays(Bit(1)).empty());
    EXPECT_EQ(Day(4, 12), Bit(4));
}

TEST_F(HistoricalScanTest, TheShutdownWarningRightAfterAFailureDoesNotHideIt) {
    source.Add(24, "04/10/24 10:00:00");
    source.Add(0, "04/10/24 10:00:01");  // "Shutdown in 2 minutes"
    source.Add(25, "04/11/24 10:00:00");
    ScanOnTimer();
    const std::vector<std::pair<int, int>> expected = {{4, 10}, {4, 11}};
    EXPECT_EQ(MarkedDays(Bit(1)), expected);
}

// The gap is marked only through the end of the year shown, even though it closes on 2 January
// 2025.
TEST_F(HistoricalScanTest, GapEndingNextYearMarksThroughTheLastOfDecember) {
    source.Add(24, "12/29/24 22:00:00");
    source.Add(14, "12/29/24 22:10:00");
    source.Add(25, "01/02/25 08:00:00");
    ScanOnTimer();
    const std::vector<std::pair<int, int>> expected = {{12, 29}, {12, 30}, {12, 31}};
    EXPECT_EQ(MarkedDays(Bit(1)), expected);
}

TEST_F(HistoricalScanTest, SpansMarkEveryDayUpToTheirEnd) {
    struct Case {
        uint16_t start;
        uint16_t end;
        const char* endTime;
        int category;
        int lastDay;
    };
    const Case cases[] = {
        {20, 21, "03/08/24 09:00:00", 5, 7},
        {20, 21, "03/08/24 11:00:00", 5, 8},
        {9, 21, "03/08/24 11:00:00", 5, 8},
        {7, 6, "03/08/24 09:00:00", 8, 7},
        {7, 6, "03/08/24 10:00:00", 8, 8},
    };
    for (const Case& c : cases) {
        // Every case gets its own timers, memory, source and presenter, so no marks carry over
        // between cases.
        FakeTimers caseTimers;
        HistoricalMemory caseMemory;
        FakeSource caseSource;
        HistoricalPresenter p(caseTimers, caseMemory, nullptr, 2024);
        p.SetSource(&caseSource);
        p.SetCanUseController(true);
        p.OnControlsCreated();
        caseSource.Add(c.start, "03/05/24 10:00:00");
        caseSource.Add(c.end, c.endTime);
        p.OnTimer(HistoricalPresenter::kScanTimer);
        std::vector<int> days;
        for (int d = 1; d <= 31; ++d) {
            if (p.Month(2).DayCategories(d - 1) & Bit(c.category)) days.push_back(d);
        }
        std::vector<int> expected;
        for (int d = 5; d <= c.lastDay; ++d) expected.push_back(d);
        EXPECT_EQ(days, expected) << c.start << " to " << c.end << " at " << c.endTime;
    }
}

// Unlike a battery gap, a span that closes in a later year marks only the day it started.
TEST_F(HistoricalScanTest, SpanClosedInALaterYearLeavesItsFollowingDays) {
    source.Add(20, "12/30/24 10:00:00");
    source.Add(21, "01/02/25 10:00:00");
    ScanOnTimer();
    const std::vector<std::pair<int, int>> expected = {{12, 30}};
    EXPECT_EQ(MarkedDays(Bit(5)), expected);
}

TEST_F(HistoricalScanTest, RestartAfterShutdownAndInstallationEventsAreNotMarked) {
    source.Add(12, "06/01/24 10:00:00");
    // The 3 that comes right after a 12 is skipped. The next 3 marks row 0. The 13 is left
    // unmarked even though the table gives it row 10.
    source.Add(3, "06/02/24 10:00:00");
    source.Add(3, "06/03/24 10:00:00");
    source.Add(13, "06/04/24 10:00:00");
    ScanOnTimer();
    EXPECT_EQ(Day(6, 1), Bit(6));
    EXPECT_EQ(Day(6, 2), 0u) << "event 3 right after event 12";
    EXPECT_EQ(Day(6, 3), Bit(0));
    EXPECT_EQ(Day(6, 4), 0u) << "event 13 of the log";
}

TEST_F(HistoricalScanTest, OnlyTheYearShownIsMarkedAndALaterRecordEndsTheScan) {
    source.Add(18, "05/01/23 10:00:00");
    source.Add(18, "05/02/24 10:00:00");
    // The 2025 record ends the scan, so neither the 2024 record after it nor the malformed one is
    // ever read.
    source.Add(18, "05/03/25 10:00:00");
    source.Add(18, "05/04/24 10:00:00");  // after a later year's record: not reached
    source.Add(18, "garbage");
    ScanOnTimer();
    const std::vector<std::pair<int, int>> expected = {{5, 2}};
    EXPECT_EQ(MarkedDays(Bit(2)), expected);
}

TEST_F(HistoricalScanTest, BatteryDatesAreMarkedInTheirYear) {
    struct tm when {};
    // tm_year counts from 1900 and tm_mon from 0, so this is 9 September 2024 at noon local time.
    // tm_isdst of -1 lets mktime decide whether daylight saving applies.
    when.tm_year = 124;
    when.tm_mon = 8;
    when.tm_mday = 9;
    when.tm_hour = 12;
    when.tm_isdst = -1;
    source.replaceWarning = static_cast<long>(mktime(&when));
    when.tm_mon = 1;
    when.tm_mday = 2;
    // This gives 2 February 2024, which is marked in row 10, while the replacement warning's date
    // is marked in row 9.
    source.installed = static_cast<long>(mktime(&when));
    ScanOnTimer();
    EXPECT_EQ(Day(9, 9), Bit(9));
    EXPECT_EQ(Day(2, 2), Bit(10));
}

TEST_F(HistoricalScanTest, AnomalyMarkGoesOnTheLastRecordAndNeverOnAMadeUpDate) {
    source.anomalies = {100, true, 500, 7};  // 7 anomalies, the meter says 5
    // With the log empty there is no record to carry the anomaly mark.
    ScanOnTimer();
    EXPECT_TRUE(MarkedDays(0xFFFFFFFF).empty()) << "an empty log marks no day";
    source.Add(14, "07/04/24 10:00:00");
    // Hint 12 makes the next scan read the log afresh. The anomaly mark, row 3, then joins row 4
    // on the day of the last record.
    presenter.OnUpdate(12);
    ScanOnTimer();
    EXPECT_EQ(Day(7, 4), Bit(4) | Bit(3));
    // When the counts agree, the row 3 mark is no longer added.
    source.anomalies.currentAnomalies = 5;
    presenter.OnUpdate(12);
    ScanOnTimer();
    EXPECT_EQ(Day(7, 4), Bit(4));
    source.anomalyFails = true;
    presenter.OnUpdate(12);
    ScanOnTimer();
    EXPECT_EQ(Day(7, 4), Bit(4)) << "a failed anomaly read keeps the marks";
    source.anomalyFails = false;
    source.anomalyRefused = true;
    presenter.OnUpdate(12);
    ScanOnTimer();
    EXPECT_EQ(presenter.Month(6).DayColour(3), CategoryColour(4)) << "a refused anomaly read still paints the days";
    EXPECT_EQ(warnings, 0);
}

TEST_F(HistoricalScanTest, FiltersRepaintWithoutAScan) {
    // Event 3 marks row 0 and event 18 marks row 2, both on 10 February, which is index 9.
    source.Add(3, "02/10/24 10:00:00");
    source.Add(18, "02/10/24 11:00:00");
    ScanOnTimer();
    const HistMonth& february = presenter.Month(1);
    EXPECT_EQ(february.DayColour(9), CategoryColour(0));
    const int opens = source.opens;
    // Toggling a filter repaints straight away from the marks already held, without opening the
    // log again.
    presenter.ToggleFilter(0, false);
    EXPECT_EQ(february.DayColour(9), CategoryColour(2));
    presenter.ToggleFilter(2, false);
    EXPECT_EQ(february.DayColour(9), kNeutralDayColour);
    EXPECT_EQ(source.opens, opens);
    // With both rows hidden there is nothing to frame. Once both are restored, the day's two rows
    // earn one frame.
    presenter.OnTimer(HistoricalPresenter::kFramesTimer);
    EXPECT_TRUE(february.Frames().empty());
    presenter.ToggleFilter(0, true);
    presenter.ToggleFilter(2, true);
    presenter.OnTimer(HistoricalPresenter::kFramesTimer);
    ASSERT_EQ(february.Frames().size(), 1u);
    EXPECT_FALSE(timers.Running(HistoricalPresenter::kFramesTimer)) << "the frames timer runs once";
}

TEST_F(HistoricalScanTest, YearsStayWithinTwoThousandAndTwoThousandSeventyNine) {
    // A rejected year is clamped rather than ignored: 1999 becomes 2000 and 2150 becomes 2079.
    // Each of these returns false.
    EXPECT_FALSE(presenter.ChangeYear(1999));
    EXPECT_EQ(presenter.DisplayedYear(), 2000);
    EXPECT_FALSE(presenter.PreviousYear());
    EXPECT_TRUE(presenter.NextYear());
    EXPECT_EQ(presenter.DisplayedYear(), 2001);
    EXPECT_FALSE(presenter.ChangeYear(2150));
    EXPECT_EQ(presenter.DisplayedYear(), 2079);
    EXPECT_FALSE(presenter.NextYear());
    EXPECT_EQ(presenter.DisplayedYear(), 2079);
    // An accepted year is written to the shared memory, and all 12 months are set to it.
    EXPECT_TRUE(presenter.ChangeYear(2024));
    EXPECT_EQ(memory.displayedYear, 2024) << "the year outlives the view";
    for (int m = 0; m < 12; ++m) EXPECT_EQ(presenter.Month(m).year(), 2024);
}

TEST_F(HistoricalScanTest, AnotherYearClearsAndRescans) {
    source.Add(18, "05/02/24 10:00:00");
    source.Add(18, "05/03/25 10:00:00");
    ScanOnTimer();
    ASSERT_EQ(Day(5, 2), Bit(2));
    // Changing year clears the marks at once; the following scan marks only the new year's
    // records.
    EXPECT_TRUE(presenter.NextYear());
    EXPECT_EQ(Day(5, 2), 0u);
    ScanOnTimer();
    EXPECT_EQ(Day(5, 3), Bit(2));
    EXPECT_EQ(Day(5, 2), 0u);
}

TEST_F(HistoricalScanTest, ControllerLostKeepsTheScanTimerTryingUntilItComesBack) {
    // Hint 1 hides the view. A second hint 1 reports no change.
    presenter.OnUpdate(1);
    EXPECT_TRUE(presenter.Hidden());
    EXPECT_FALSE(presenter.OnUpdate(1)) << "hidden once";
    // While hidden, the scan timer keeps running and nothing is opened, so the scan is retried
    // once the view is shown.
    presenter.OnTimer(HistoricalPresenter::kScanTimer);
    EXPECT_TRUE(timers.Running(HistoricalPresenter::kScanTimer));
    EXPECT_EQ(source.opens, 0);
    // Hint 6 shows the view again and reports the change, and the next tick of the scan timer
    // opens the log once.
    EXPECT_TRUE(presenter.OnUpdate(6));
    EXPECT_FALSE(presenter.Hidden());
    ScanOnTimer();
    EXPECT_EQ(source.opens, 1);
    EXPECT_FALSE(timers.Running(HistoricalPresenter::kScanTimer));
}

TEST_F(HistoricalScanTest, NotPollingRetriesAfterThirtySeconds) {
    // When the source is not polling, the scan opens nothing and falls back to the 30-second
    // rescan.
    source.polling = false;
    ScanOnTimer();
    EXPECT_EQ(source.opens, 0);
    EXPECT_FALSE(timers.Running(HistoricalPresenter::kScanTimer));
    EXPECT_EQ(timers.running[HistoricalPresenter::kRescanTimer], 30000);
    source.polling = true;
    presenter.OnTimer(HistoricalPresenter::kRescanTimer);
    EXPECT_EQ(source.opens, 1);
}

TEST_F(HistoricalScanTest, FailedRequestWarnsAndTheNextTimerScansAgain) {
    source.failOpen = true;
    // Only the first failure warns, and the progress display is hidden afterwards.
    ScanOnTimer();
    EXPECT_EQ(warnings, 1);
    EXPECT_FALSE(presenter.ProgressVisible());
    // The next try waits for data from the service (the scan's requests
    // would hold the polling that finds a silent service lost).
    EXPECT_FALSE(timers.Running(HistoricalPresenter::kRescanTimer));
    // Hint 8 does not re-arm the rescan; hint 3 does.
    presenter.OnUpdate(8);
    EXPECT_FALSE(timers.Running(HistoricalPresenter::kRescanTimer));
    presenter.OnUpdate(3);
    ASSERT_TRUE(timers.Running(HistoricalPresenter::kRescanTimer));
    source.failOpen = false;
    source.Add(18, "05/02/24 10:00:00");
    // A good read after the failure marks the day and adds no warning.
    presenter.OnTimer(HistoricalPresenter::kRescanTimer);
    EXPECT_EQ(Day(5, 2), Bit(2));
    EXPECT_EQ(warnings, 1);
}

// The reading runs off the window thread: nothing is read until the worker
// runs it, a timer meanwhile starts no second reading, and a service that
// stays away is warned of once, not at every retry.
TEST_F(HistoricalScanTest, TheReadingRunsOnTheWorkerOneAtATime) {
    std::vector<std::pair<std::function<void()>, std::function<void()>>> held;
    // Each reading is held as its work and its completion instead of being run, so the test
    // decides when both happen.
    presenter.runRequest = [&](std::function<void()> work, std::function<void()> done) {
        held.emplace_back(std::move(work), std::move(done));
    };
    auto runHeld = [&] {
        // The held jobs are moved out and the vector cleared first, so any job queued while these
        // run is kept for a later call. Each job's work runs before its completion.
        auto jobs = std::move(held);
        held.clear();
        for (auto& job : jobs) {
            job.first();
            job.second();
        }
    };
    source.Add(18, "05/02/24 10:00:00");
    ScanOnTimer();
    EXPECT_EQ(source.opens, 0);
    EXPECT_TRUE(presenter.ScanInFlight());
    presenter.OnTimer(HistoricalPresenter::kRescanTimer);
    EXPECT_EQ(held.size(), 1u) << "one reading at a time";
    runHeld();
    EXPECT_EQ(source.opens, 1);
    EXPECT_FALSE(presenter.ScanInFlight());
    EXPECT_EQ(Day(5, 2), Bit(2));

    source.failOpen = true;
    // The loop makes three failed reads in a row, each followed by hint 2, which re-arms the
    // rescan.
    presenter.OnUpdate(12);  // the log sheet closed: read afresh
    for (int i = 0; i < 3; ++i) {
        presenter.OnTimer(i == 0 ? HistoricalPresenter::kScanTimer : HistoricalPresenter::kRescanTimer);
        runHeld();
        presenter.OnUpdate(2);  // the service's data again: the periodic scan resumes
        EXPECT_TRUE(timers.Running(HistoricalPresenter::kRescanTimer));
    }
    // Three failed reads in a row have produced a single warning.
    EXPECT_EQ(warnings, 1);
    source.failOpen = false;
    presenter.OnTimer(HistoricalPresenter::kRescanTimer);
    runHeld();
    EXPECT_EQ(Day(5, 2), Bit(2));
}

TEST(HistoricalPresenterTest, AReadingThatEndsAfterTheViewIsDropped) {
    FakeTimers timers;
    HistoricalMemory memory;
    FakeSource source;
    std::function<void()> work;
    std::function<void()> done;
    int cursor = 0;
    {
        // The presenter is scoped so that it is destroyed while its reading is still held.
        HistoricalPresenter presenter(timers, memory, nullptr, 2024);
        presenter.SetSource(&source);
        presenter.SetCanUseController(true);
        // The cursor count goes up when the wait cursor is turned on and down when it is turned
        // off, so 0 means balanced.
        presenter.busyCursor = [&cursor](bool on) { cursor += on ? 1 : -1; };
        presenter.runRequest = [&](std::function<void()> w, std::function<void()> d) {
            work = std::move(w);
            done = std::move(d);
        };
        presenter.OnControlsCreated();
        presenter.OnTimer(HistoricalPresenter::kScanTimer);
        ASSERT_TRUE(work);
        EXPECT_EQ(cursor, 1);
    }
    EXPECT_EQ(cursor, 0) << "the wait cursor goes with the view";
    // The held work still runs after the presenter is gone and opens the source.
    work();
    done();  // must not touch the presenter that is gone
    EXPECT_EQ(source.opens, 1);
}

TEST_F(HistoricalScanTest, NoCountersWarnsAndMarksNothing) {
    // A source without counters produces one warning and no marks, even when the log has a record.
    source.hasAccumulators = false;
    source.Add(18, "05/02/24 10:00:00");
    ScanOnTimer();
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(MarkedDays(0xFFFFFFFF).empty());
}

TEST_F(HistoricalScanTest, TheSheetCommandsAreDisabledUntilTheSheetExists) {
    // Until an openSheet callback is set, the sheet is unavailable and both commands return false.
    EXPECT_FALSE(presenter.CanOpenSheet());
    EXPECT_FALSE(presenter.OpenDay(2, 5));
    EXPECT_FALSE(presenter.OpenSheet());
    std::vector<std::array<int, 4>> opened;
    presenter.openSheet = [&](int y, int m, int d, int page) { opened.push_back({y, m, d, page}); };
    EXPECT_TRUE(presenter.OpenDay(2, 5));
    EXPECT_TRUE(presenter.OpenSheet());
    // OpenDay passes the shown year, the month index plus 1, the day and page 2. OpenSheet passes
    // four zeros.
    const std::vector<std::array<int, 4>> expected = {{2024, 3, 5, 2}, {0, 0, 0, 0}};
    EXPECT_EQ(opened, expected);
}

TEST(HistoricalPreferencesTest, TheFilterIsKeptInThePreferences) {
    platform::TempDir dir;
    auto preferences = core::QVPreferences::OpenFile(dir.path() + "/Preferences.txt");
    FakeTimers timers;
    HistoricalMemory memory;
    {
        HistoricalPresenter presenter(timers, memory, preferences.get(), 2024);
        EXPECT_EQ(presenter.AlertMask(), 0xFFFFu);
        // Once the presenter is gone, the stored mask is the decimal string of 0xFFFF without bit
        // 3, which is 65535 - 8 = 65527.
        presenter.ToggleFilter(3, false);
    }
    EXPECT_EQ(preferences->Get(HistoricalPresenter::kAlertMaskKey), std::to_string(0xFFFF & ~Bit(3)));
    // The new presenter reads the filter back from the preferences. Its year comes from the memory
    // the first presenter left, not from the 2030 passed in.
    HistoricalPresenter again(timers, memory, preferences.get(), 2030);
    EXPECT_FALSE(again.FilterChecked(3));
    EXPECT_EQ(again.DisplayedYear(), 2024);
}

}  // namespace

namespace {

// The view's parts at a few sizes: the months in three rows of four that do
// not overlap, each legend row's check box left of its colour square, and
// the sheet button inside the view whatever its text.
TEST(HistoricalLayoutTest, TheMonthsAndTheLegendAtAnySize) {
    // Each entry gives a view width, a view height and a text width for the sheet button, and the
    // layout is computed from all three.
    for (const auto& [w, h, text] : {std::array<int, 3>{800, 420, 90}, {1024, 600, 140}, {700, 380, 60}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        const console::HistoricalLayout l = console::HistoricalLayout::At(w, h, text);
        for (size_t k = 0; k < l.months.size(); ++k) {
            const console::ViewRect& m = l.months[k];
            EXPECT_EQ(m.width, l.months[0].width);
            // Months 0 to 3, 4 to 7 and 8 to 11 share the y of the first month in their row. Each
            // month starts strictly right of its left neighbour and strictly below the month four
            // before it.
            EXPECT_EQ(m.y, l.months[k / 4 * 4].y) << "row of month " << k;
            if (k % 4 != 0) {
                EXPECT_GT(m.x, l.months[k - 1].x + l.months[k - 1].width) << k;
            }
            if (k >= 4) {
                EXPECT_GT(m.y, l.months[k - 4].y + l.months[k - 4].height) << k;
            }
        }
        EXPECT_GT(l.months[0].y, l.yearBox.y + l.yearBox.height);
        EXPECT_LT(l.previousYear.x + l.previousYear.width, l.yearBox.x);
        EXPECT_GT(l.nextYear.x, l.yearBox.x + l.yearBox.width);
        for (size_t a = 0; a < l.filters.size(); ++a) {
            EXPECT_LT(l.filters[a].x + l.filters[a].width, l.legendSquares[a].x) << a;
            // Each filter box ends left of its legend square and sits within 2 pixels of the
            // square's y.
            EXPECT_NEAR(l.filters[a].y, l.legendSquares[a].y, 2) << a;
        }
        // The sheet button must fit inside the view at every size tested.
        EXPECT_LE(l.sheetButton.x + l.sheetButton.width, w);
        EXPECT_LE(l.sheetButton.y + l.sheetButton.height, h);
    }
}

}  // namespace
