// The power graph's pages built from meter records and event entries: the
// stepped phase lines, the grey and red spans, and the value range edits
// with the grace period for a maximum not above the minimum.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "console/app/date_time_text.h"
#include "console/dialogs/power_graph_pages.h"
#include "console_test_helpers.h"

namespace {

using namespace console;

constexpr long kStart = 1'750'000'000;
constexpr std::time_t kNow = 1'760'000'000;

class PowerGraphPagesTest : public ::testing::Test {
protected:
    // Records every ten minutes; output voltages 230, 231, 232 plus the index.
    void AddRecords(int count) {
        for (int i = 0; i < count; ++i) {
            owned_.push_back(std::make_unique<core::QVMeterLogRecord>(kStart + 600L * i, 220, 230 + i, 54, 50, 40, 221,
                                                                      231 + i, 41, 222, 232 + i, 42));
            records_.push_back(owned_.back().get());
        }
    }
    core::CompressLogDataType Event(int code, std::time_t when) const {
        core::CompressLogDataType event{};
        const LogDateTime local = LocalDateTime(static_cast<long>(when));
        char text[64];
        std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", local.month, local.day, local.year % 100,
                      local.hour, local.minute, local.second);
        std::memcpy(event.dateTime, text, sizeof event.dateTime - 1);
        event.eventNumber = static_cast<uint16_t>(code);
        return event;
    }
    std::vector<double> Values(int series) const { return graph_.Series(series)->values(); }
    double TimeOf(int record) const { return static_cast<double>(kStart + 600L * record); }

    console_test::ScopedTimeZone zone_{console_test::kEasternZone};
    std::vector<std::unique_ptr<core::QVMeterLogRecord>> owned_;
    std::vector<const core::QVMeterLogRecord*> records_;
    PowerGraph graph_;
};

TEST_F(PowerGraphPagesTest, AnEmptyLogShowsOnePointAndARangeOfZeroToOne) {
    BuildGraphSeries(graph_, GraphPage::Output, 3, records_, {Event(7, kStart)}, kNow, kScaleWeeks);
    EXPECT_EQ(Values(kGraphPhase1), (std::vector<double>{-1.0}));
    EXPECT_EQ(graph_.Times().values(), (std::vector<double>{static_cast<double>(kNow)}));
    EXPECT_TRUE(Values(kGraphPhase2).empty());
    EXPECT_TRUE(Values(kGraphNoData).empty());
    EXPECT_EQ(graph_.Series(kGraphNoData)->GetStyle(), kStyleTimeSpans);
    EXPECT_EQ(graph_.Series(kGraphPhase3)->GetColor(), 0x00AFFFu);
    EXPECT_EQ(graph_.ScaleCode(), kScaleWeeks);
    const std::pair<const char*, int> stored[] = {{"0", kScaleHours}, {"1", kScaleDays}, {"2", kScaleWeeks},
                                                  {"3", kScaleMonths}, {"7", kScaleWeeks}, {"", kScaleWeeks}};
    for (const auto& [text, code] : stored) EXPECT_EQ(ScaleOfPreference(text), code) << text;
    GraphRangeEdits edits;
    edits.Load(graph_, "0", "0");
    EXPECT_EQ(edits.Min().high, 1);
    EXPECT_EQ(edits.Max().high, 1);
    EXPECT_EQ(edits.Max().position, 1);
    EXPECT_EQ(graph_.GetYMax(), 1.0);
}

TEST_F(PowerGraphPagesTest, RecordsGiveStepsPerPhaseAndFlaggedRunsGiveSpans) {
    AddRecords(1);
    BuildGraphSeries(graph_, GraphPage::Output, 3, records_, {}, kNow, kScaleHours);
    EXPECT_EQ(Values(kGraphPhase1), (std::vector<double>{230}));
    EXPECT_EQ(Values(kGraphPhase3), (std::vector<double>{232}));
    EXPECT_EQ(graph_.Times().GetCount(), 1);

    graph_.ClearData();
    owned_.clear();
    records_.clear();
    AddRecords(8);
    for (int i = 2; i <= 4; ++i) owned_[i]->inPowerFailure = 1;
    owned_[7]->inPowerFailure = 1;  // still failing at the end: no span
    BuildGraphSeries(graph_, GraphPage::Output, 2, records_, {}, kNow, kScaleHours);
    EXPECT_EQ(Values(kGraphFailures), (std::vector<double>{TimeOf(2), TimeOf(5)}));
    // Two points per record after the first: the held value and the new one.
    EXPECT_EQ(graph_.Times().GetCount(), 15);
    EXPECT_EQ(Values(kGraphPhase2).size(), 15u);
    EXPECT_TRUE(Values(kGraphPhase3).empty());
    EXPECT_EQ(Values(kGraphPhase1)[1], 230);
    EXPECT_EQ(Values(kGraphPhase1)[2], 231);
    EXPECT_EQ(graph_.Times().values()[1], TimeOf(1));
    EXPECT_EQ(graph_.Times().values()[2], TimeOf(1));
    // The battery page plots one value on every phase line.
    graph_.ClearData();
    BuildGraphSeries(graph_, GraphPage::Battery, 3, records_, {}, kNow, kScaleHours);
    EXPECT_EQ(Values(kGraphPhase1), Values(kGraphPhase3));

    // A log ending "not logged" runs grey to now, the lines kept parallel.
    owned_[7]->logTurnedOff = 1;
    graph_.ClearData();
    BuildGraphSeries(graph_, GraphPage::Output, 2, records_, {}, kNow, kScaleHours);
    AppendOpenGap(graph_, 2, records_, kNow);
    EXPECT_EQ(Values(kGraphNoData), (std::vector<double>{TimeOf(7), static_cast<double>(kNow)}));
    EXPECT_EQ(Values(kGraphPhase2).size(), static_cast<size_t>(graph_.Times().GetCount()));
}

TEST_F(PowerGraphPagesTest, EventsOpenAndCloseGreyAndRedSpans) {
    AddRecords(10);
    const double lastMeter = TimeOf(9);
    struct Case {
        std::vector<std::pair<int, int>> events;  // code, record index of its time
        std::vector<double> grey;
        std::vector<double> red;
    };
    const Case cases[] = {
        {{{7, 1}, {6, 3}}, {TimeOf(1), TimeOf(3)}, {}},
        {{{20, 2}, {21, 4}}, {TimeOf(2), TimeOf(4)}, {}},
        {{{24, 5}, {25, 6}}, {}, {TimeOf(5), TimeOf(6)}},
        // Still off line at the end: grey from going off line to the last record.
        {{{7, 4}, {24, 5}, {25, 6}}, {TimeOf(4), lastMeter}, {TimeOf(5), TimeOf(6)}},
        {{{25, 6}}, {}, {}},
        // A repeated opening code moves the span's start.
        {{{20, 1}, {20, 2}, {21, 3}, {6, 4}}, {TimeOf(2), TimeOf(3)}, {}},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        std::vector<core::CompressLogDataType> events;
        for (const auto& [code, record] : cases[c].events) events.push_back(Event(code, static_cast<std::time_t>(TimeOf(record))));
        graph_.ClearData();
        BuildGraphSeries(graph_, GraphPage::Input, 1, records_, events, kNow, kScaleDays);
        EXPECT_EQ(Values(kGraphNoData), cases[c].grey) << c;
        EXPECT_EQ(Values(kGraphFailures), cases[c].red) << c;
    }
    // Two-digit years up to 79 are this century's.
    core::CompressLogDataType late{};
    std::strcpy(late.dateTime, "06/01/55 12:00:00");
    ASSERT_TRUE(EventTimeOf(late).has_value());
    EXPECT_GT(*EventTimeOf(late), static_cast<std::time_t>(2'600'000'000LL));
    std::strcpy(late.dateTime, "13/45/55 12:00:00");
    EXPECT_FALSE(EventTimeOf(late).has_value());
}

TEST_F(PowerGraphPagesTest, TheValueRangeFollowsTheDataAndTheOperator) {
    AddRecords(3);  // phase-1 output maximum 232
    BuildGraphSeries(graph_, GraphPage::Output, 1, records_, {}, kNow, kScaleHours);
    struct Case {
        const char* min;
        const char* max;
        int minPos;
        int maxPos;
    };
    const Case cases[] = {
        {"200", "250", 200, 250},
        {"-5", "250", 0, 250},
        {"260", "250", 0, 250},     // minimum not below the maximum
        {"100", "400", 100, 324},   // maximum above 1.4 x 232
        {"abc", "0", 0, 324},
    };
    for (const Case& c : cases) {
        GraphRangeEdits edits;
        edits.Load(graph_, c.min, c.max);
        EXPECT_EQ(edits.Min().high, 324);
        EXPECT_EQ(edits.Min().position, c.minPos) << c.min;
        EXPECT_EQ(edits.Max().position, c.maxPos) << c.max;
    }
    GraphRangeEdits edits;
    edits.Load(graph_, "100", "200");
    // A minimum above the maximum becomes the maximum less one at once.
    edits.OnMinChange(graph_, 250, 200);
    EXPECT_EQ(edits.Min().position, 199);
    EXPECT_EQ(graph_.GetYMin(), 199);
    // A maximum typed equal to the minimum waits four ticks, then minimum + 1.
    edits.OnMaxChange(graph_, 199, 199);
    EXPECT_TRUE(edits.CheckTimerRunning());
    for (int tick = 1; tick <= 3; ++tick) {
        edits.OnMaxChange(graph_, 199, 199);
        EXPECT_TRUE(edits.CheckTimerRunning()) << tick;
        EXPECT_EQ(graph_.GetYMax(), 200);
    }
    edits.OnMaxChange(graph_, 199, 199);
    EXPECT_FALSE(edits.CheckTimerRunning());
    EXPECT_EQ(edits.Max().position, 200);
    // A larger value typed during the grace period is taken at once.
    edits.OnMaxChange(graph_, 150, 199);
    edits.OnMaxChange(graph_, 260, 199);
    EXPECT_FALSE(edits.CheckTimerRunning());
    EXPECT_EQ(graph_.GetYMax(), 260);
}

}  // namespace
