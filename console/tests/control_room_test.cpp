// The control room's tables: the overlay list's rows and layout, and the
// rows, value texts and levels built from single- and three-phase snapshots.

#include <gtest/gtest.h>

#include "console/app/gui_exception.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/views/control_room.h"
#include "console_test_helpers.h"

namespace {

using namespace console;

// Checks how ControlRoom turns a ControlRoomFacts snapshot into its input, output, battery and
// bypass overlay lists: which rows appear, the text in each value slot and each row's icon level.
// The fixture installs the string table once, builds single- or three-phase facts, finds rows by
// their loaded label text and reorders stored values into on-screen column order. Each room is
// built first with kAllHints. Later Rebuild calls with a small hint refresh only some lists, so a
// test must rebuild the right list before it reads changed values. Other tests cover OverlayList's
// index rule, OverlayLayout's geometry, MessageId and PhasesOfMeters.
class ControlRoomTest : public ::testing::Test {
protected:
    // Row compares labels against LoadResString text, so the table must be in place before any
    // test looks a row up.
    static void SetUpTestSuite() { console_test::InstallStrings(); }

    // A single-phase UPS on mains, 230 V nominal 200..250.
    static ControlRoomFacts SinglePhase() {
        ControlRoomFacts f;
        SnapshotCache& c = f.cache;
        f.inputPhases = f.outputPhases = 1;
        c.inVoltage = 230;
        c.inPhaseVoltage[0] = 230;
        // The single-phase test expects 512 to read "5.1" in the input current row and 5000 to
        // read "50.0" as the frequency.
        c.inPhaseValueSingle = 512;
        c.inFrequency = 5000;
        c.inValue16 = 40;
        // 95 is expected to put an alarm icon on its row.
        c.inValue21 = 95;
        c.inVoltageLow = 200;
        c.inVoltageHigh = 250;
        c.outVoltage = 229;
        c.outPhaseVoltage[0] = 229;
        c.outVoltageLow = 200;
        c.outVoltageHigh = 250;
        c.outPhaseValueSingle = 480;
        c.outFrequency = 5000;
        c.outVaSingle = 110;  // tens of VA
        // 110 of 150 is 73 %, which the test expects to be a warning.
        c.outVaRating = 150;
        c.outWattsPhase[0] = 90;  // tens of watts
        // 90 of 100 is 90 %, which the test expects to be an alarm.
        c.outWattRating = 100;
        c.loadPercent[0] = 45;
        c.outputMode = 0;
        c.batteryValue3 = 54;
        c.batteryValue7 = kMissing;
        c.batteryTemperature = 25;
        c.timeOnBattery = 0;
        // Major 20 and minor 5 are expected to read "20 min 05 s", with the seconds padded to two
        // digits.
        f.batteryMajor = 20;
        f.batteryMinor = 5;
        // State 2 is expected to read "Floating".
        f.batteryState = 2;
        return f;
    }
    // A three-phase UPS reporting line-to-line voltages (400 V between
    // lines, outside the phase range 207..253).
    static ControlRoomFacts ThreePhase(int frequency) {
        // Starts from the single-phase facts, so battery, ratings and output mode carry over. Only
        // the phase counts, frequency, per-leg arrays and the 207..253 ranges change.
        ControlRoomFacts f = SinglePhase();
        SnapshotCache& c = f.cache;
        f.inputPhases = f.outputPhases = 3;
        c.inFrequency = c.outFrequency = frequency;
        for (int i = 0; i < 3; ++i) {
            c.inPhaseVoltage[i] = 400;
            // Each leg gets a different line voltage (398, 399, 400), so the tests can tell which
            // leg lands in which column.
            c.inLineVoltage[i] = 398 + i;
            // The three legs are 1000, 1100 and 1200. The third leg is expected to read "12.0" in
            // column C.
            c.inPhaseValue[i] = 1000 + 100 * i;
            c.outPhaseVoltage[i] = 400;
            c.outLineVoltage[i] = 399;
            c.outPhaseValue[i] = 900;
            c.outVaPhase[i] = 50;
            c.outWattsPhase[i] = 40;
            c.loadPercent[i] = 30;
        }
        c.inVoltageLow = c.outVoltageLow = 207;
        c.inVoltageHigh = c.outVoltageHigh = 253;
        return f;
    }
    // Does a linear search and returns the first row whose label matches. It returns nullptr when
    // no row matches, which tests use to show that a row was left out.
    static const OverlayItem* Row(const OverlayList& list, unsigned label) {
        for (const auto& item : list.items()) {
            if (item.label == LoadResString(label)) return &item;
        }
        return nullptr;
    }
    // Values as shown from column A to C.
    static std::vector<std::string> Shown(const OverlayItem* item) {
        // Values are stored from column C back to A. A single-phase reading therefore sits in
        // values[0] and shows as {"", "", "230"}, while a first leg sits in values[2].
        return {item->values[2], item->values[1], item->values[0]};
    }
};

// AppendItem accepts only the next index, which is the current size. Both a repeat (2) and a skip
// (4) throw with the bad index as the code and leave three rows. Setters on an index that does not
// exist also throw.
TEST_F(ControlRoomTest, OverlayListRefusesAnIndexOutOfOrder) {
    OverlayList list("t", 0, 0);
    for (int i = 0; i < 3; ++i) list.AppendItem(i, "row");
    for (int bad : {2, 4}) {
        try {
            list.AppendItem(bad, "x");
            // Reached only if AppendItem did not throw.
            FAIL() << bad;
        } catch (const ExceptionGui& e) {
            EXPECT_EQ(e.GetMessage(), "OverlayList Item Overflow");
            EXPECT_EQ(e.GetCode(), bad);
        }
        EXPECT_EQ(list.items().size(), 3u);
    }
    list.AppendItem(3, "fourth");
    EXPECT_EQ(list.items().size(), 4u);
    OverlayList empty("t", 0, 0);
    EXPECT_THROW(empty.SetItemIcon(0, kIconNormal), ExceptionGui);
    EXPECT_THROW(empty.SetItemTexts(0, "a", "b", "c"), ExceptionGui);
}

TEST_F(ControlRoomTest, OverlayLayoutColumnsAndTheSeventhRowShift) {
    const OverlayLayout layout(50, 218, 13, 15);  // m = 6, t = 7
    // Worked from the constructor: x0 = 50 + 6, headerY = 218 + 7, and right = 50 + 335 - 6.
    EXPECT_EQ(layout.x0, 56);
    EXPECT_EQ(layout.right, 50 + 335 - 6);
    EXPECT_EQ(layout.headerY, 225);
    EXPECT_EQ(layout.titleX, 206);
    EXPECT_EQ(layout.titleY, 200);
    EXPECT_EQ(layout.columnA(), 216);
    EXPECT_EQ(layout.columnB(), 286);
    std::vector<OverlayItem> rows(8);
    for (auto& row : rows) row.icon = kIconNormal;
    auto ys = layout.RowYs(rows);
    // Row i sits at headerY + (i + 1) * 19. From row 6 on, rows move up one pixel when row 6 has
    // an icon.
    EXPECT_EQ(ys[5], 225 + 6 * 19);
    EXPECT_EQ(ys[6], 225 + 7 * 19 - 1);
    EXPECT_EQ(ys[7], 225 + 8 * 19 - 1);
    // With the icon removed from row 6, rows 6 and 7 also lose the one-pixel lift.
    rows[6].icon = kIconNone;  // no icon: no shift
    ys = layout.RowYs(rows);
    EXPECT_EQ(ys[6], 225 + 7 * 19);
    EXPECT_EQ(ys[7], 225 + 8 * 19);
}

TEST_F(ControlRoomTest, SinglePhaseTables) {
    ControlRoom room;
    room.Rebuild(ControlRoom::kAllHints, SinglePhase());
    ASSERT_TRUE(room.listsBuilt());
    const auto* voltage = Row(room.input(), ids::kRowInVoltage);
    ASSERT_NE(voltage, nullptr);
    EXPECT_EQ(Shown(voltage), (std::vector<std::string>{"", "", "230"}));
    EXPECT_EQ(voltage->icon, kIconNormal);
    EXPECT_EQ(Row(room.input(), ids::kRowInCurrent)->values[0], "5.1");
    EXPECT_EQ(Row(room.input(), ids::kRowInFrequency)->values[0], "50.0");
    EXPECT_EQ(Row(room.input(), ids::kRowInValue21)->icon, kIconAlarm);  // 95
    // VA: 110 of 150 tens is 73 %, shown in VA.
    const auto* va = Row(room.output(), ids::kRowOutVa);
    // 110 tens of VA is shown as 1100 VA.
    EXPECT_EQ(va->values[0], "1100");
    EXPECT_EQ(va->icon, kIconWarning);
    EXPECT_EQ(Row(room.output(), ids::kRowOutWatts)->icon, kIconAlarm);  // 90 %
    EXPECT_EQ(Row(room.output(), ids::kRowLoadPercent)->values[0], "45");
    // A missing battery current reads 0.
    EXPECT_EQ(Row(room.battery(), ids::kRowBatteryCurrent)->values[0], "0");
    EXPECT_EQ(Row(room.battery(), ids::kRowBatteryTime)->values[0], "20 min 05 s");
    EXPECT_EQ(Row(room.battery(), ids::kRowBatteryState)->values[0], "Floating");
    EXPECT_EQ(Row(room.battery(), ids::kRowOnBattery)->values[0], "No");
    EXPECT_EQ(Row(room.bypass(), ids::kRowTemperature)->values[0], "25 °C");
    // With outputMode 0 the bypass list has no bypass voltage row. Mode 2 adds it, as
    // OutputModesAndBatteryRows shows.
    EXPECT_EQ(Row(room.bypass(), ids::kRowBypassVoltage), nullptr);
    // Input and output lists sit side by side at x 50 and 421. Battery and bypass share the
    // layout's y of 218.
    EXPECT_EQ(room.input().x(), 50);
    EXPECT_EQ(room.output().x(), 421);
    EXPECT_EQ(room.battery().y(), 218);
    EXPECT_EQ(room.bypass().y(), 218);
}

// With line-to-line readings, 50.00 Hz legs are labelled L1..L3 and 60.00 Hz legs A/B, B/C, C/A.
// Without them, the 400 V phase voltages show with no suffix.
TEST_F(ControlRoomTest, ThreePhaseLabelsFollowTheFrequency) {
    struct Case {
        int frequency;
        bool lineToLine;
        std::vector<std::string> voltages;
    };
    const Case cases[] = {
        {5000, true, {"398[L1]", "399[L2]", "400[L3]"}},
        {6000, true, {"398[A/B]", "399[B/C]", "400[C/A]"}},
        {6000, false, {"400", "400", "400"}},
    };
    for (const Case& test : cases) {
        ControlRoomFacts f = ThreePhase(test.frequency);
        if (!test.lineToLine) {
            // With every line reading missing, the voltage row is expected to fall back to the
            // phase voltages.
            for (int& v : f.cache.inLineVoltage) v = kMissing;
        }
        ControlRoom room;
        room.Rebuild(ControlRoom::kAllHints, f);
        const auto* voltage = Row(room.input(), ids::kRowInVoltage);
        ASSERT_NE(voltage, nullptr);
        EXPECT_EQ(Shown(voltage), test.voltages) << test.frequency;
        // Line-to-line 400 V is inside its own range only as a line reading.
        EXPECT_EQ(Shown(Row(room.input(), ids::kRowInCurrent))[2].substr(0, 4), "12.0");
    }
}

TEST_F(ControlRoomTest, ThreePhaseLoadWarningDecidesBeforeAlarm) {
    ControlRoomFacts f = ThreePhase(5000);
    // Legs at 75, 90 and 60 are expected to give a warning, even though 90 alone is an alarm
    // elsewhere. Once the 75 leg drops to 60, the same 90 gives an alarm.
    f.cache.loadPercent[0] = 75;
    f.cache.loadPercent[1] = 90;
    f.cache.loadPercent[2] = 60;
    ControlRoom room;
    room.Rebuild(ControlRoom::kAllHints, f);
    const auto* load = Row(room.output(), ids::kRowLoadPercent);
    EXPECT_EQ(load->icon, kIconWarning);
    EXPECT_EQ(Shown(load), (std::vector<std::string>{"75[L1]", "90[L2]", "60[L3]"}));
    f.cache.loadPercent[0] = 60;
    room.Rebuild(8, f);  // hint 8 rebuilds the bypass list only
    // The output list kept its earlier icon because hint 8 did not rebuild it.
    EXPECT_EQ(Row(room.output(), ids::kRowLoadPercent)->icon, kIconWarning);
    // Hint 4 rebuilds the output list, so the changed first leg now counts.
    room.Rebuild(4, f);
    EXPECT_EQ(Row(room.output(), ids::kRowLoadPercent)->icon, kIconAlarm);
}

TEST_F(ControlRoomTest, TwoPhasesWithoutTheFirstVoltageAddOnlyTheOtherRows) {
    ControlRoomFacts f = ThreePhase(5000);
    // Two input phases, no first phase voltage and no line readings. Only three input rows remain,
    // without the voltage and current rows.
    f.inputPhases = 2;
    f.cache.inPhaseVoltage[0] = kMissing;
    for (int& v : f.cache.inLineVoltage) v = kMissing;
    ControlRoom room;
    room.Rebuild(ControlRoom::kAllHints, f);
    EXPECT_EQ(Row(room.input(), ids::kRowInVoltage), nullptr);
    EXPECT_EQ(Row(room.input(), ids::kRowInCurrent), nullptr);
    EXPECT_EQ(room.input().items().size(), 3u);
}

TEST_F(ControlRoomTest, OutputModesAndBatteryRows) {
    ControlRoomFacts f = SinglePhase();
    f.cache.outputMode = 2;
    // In single phase, the bypass voltage is expected to come from inBypassValue[4].
    f.cache.inBypassValue[4] = 231;
    ControlRoom room;
    room.Rebuild(ControlRoom::kAllHints, f);
    EXPECT_EQ(Row(room.bypass(), ids::kRowOnBypass)->values[0], "Yes");
    EXPECT_EQ(Row(room.bypass(), ids::kRowBypassVoltage)->values[0], "231");
    f.cache.outputMode = 1;
    f.cache.timeOnBattery = 130;
    // The assertions below need hint 5 to have refreshed both the battery and the bypass lists.
    room.Rebuild(5, f);
    const auto* onBattery = Row(room.battery(), ids::kRowOnBattery);
    EXPECT_EQ(onBattery->values[0], "Yes");
    EXPECT_EQ(onBattery->icon, kIconWarning);
    const auto* time = Row(room.battery(), ids::kRowTimeOnBattery);
    // 130 seconds reads as "2 min 10 s". On battery, both this row and the on-battery row show a
    // warning.
    EXPECT_EQ(time->values[0], "2 min 10 s");
    EXPECT_EQ(time->icon, kIconWarning);
    EXPECT_EQ(Row(room.bypass(), ids::kRowBypassVoltage), nullptr);
    // Three-phase bypass legs.
    ControlRoomFacts three = ThreePhase(5000);
    three.cache.outputMode = 2;
    // Legs 230, 231 and 232 are expected to read with [A], [B] and [C] suffixes in the bypass
    // list.
    for (int i = 0; i < 3; ++i) three.cache.inBypassValue[i] = 230 + i;
    ControlRoom other;
    other.Rebuild(ControlRoom::kAllHints, three);
    EXPECT_EQ(Shown(Row(other.bypass(), ids::kRowBypassVoltage)),
              (std::vector<std::string>{"230[A]", "231[B]", "232[C]"}));
}

TEST_F(ControlRoomTest, TemperatureInFahrenheitIsTruncated) {
    // 25 °C is exactly 77 °F. 37 °C is 98.6 °F and is shown as "98", so the fraction is dropped,
    // not rounded.
    const std::pair<int, std::string> cases[] = {{25, "77 °F"}, {37, "98 °F"}};
    for (const auto& [celsius, text] : cases) {
        ControlRoomFacts f = SinglePhase();
        f.fahrenheit = true;
        f.cache.batteryTemperature = celsius;
        ControlRoom room;
        room.Rebuild(ControlRoom::kAllHints, f);
        EXPECT_EQ(Row(room.bypass(), ids::kRowTemperature)->values[0], text);
    }
}

TEST_F(ControlRoomTest, ReplacementDateLevels) {
    const int64_t now = 1700000000;
    const int64_t day = 86400;
    struct Case {
        int64_t date;
        int icon;  // kIconNone: no row
    };
    // A date one day ahead is normal. Dates 10 and 179 days past are warnings, and 200 days past
    // is an alarm. A negative date adds no row at all.
    const Case cases[] = {{now + day, kIconNormal},
                          {now - 10 * day, kIconWarning},
                          {now - 179 * day, kIconWarning},
                          {now - 200 * day, kIconAlarm},
                          {-100 * day, kIconNone}};
    for (const Case& test : cases) {
        ControlRoomFacts f = SinglePhase();
        f.hasReplaceDate = true;
        f.replaceWarningDate = test.date;
        f.now = now;
        ControlRoom room;
        room.Rebuild(ControlRoom::kAllHints, f);
        const auto* row = Row(room.battery(), ids::kRowReplaceDate);
        if (test.icon == kIconNone) {
            EXPECT_EQ(row, nullptr);
        } else {
            ASSERT_NE(row, nullptr) << test.date;
            EXPECT_EQ(row->icon, test.icon) << test.date;
        }
        // The on-battery count row is expected whatever the replacement date does.
        EXPECT_NE(Row(room.battery(), ids::kRowOnBatteryCount), nullptr);
    }
}

TEST_F(ControlRoomTest, NothingIsClassifiedAgainstAMissingBound) {
    ControlRoomFacts f = SinglePhase();
    f.cache.inVoltageLow = f.cache.inVoltageHigh = kMissing;
    f.cache.outVoltageHigh = kMissing;
    f.cache.outWattRating = kMissing;
    f.cache.outVaRating = kMissing;
    ControlRoom room;
    room.Rebuild(ControlRoom::kAllHints, f);
    // With no bounds on either side, the input voltage cannot be classified and stays normal.
    EXPECT_EQ(Row(room.input(), ids::kRowInVoltage)->icon, kIconNormal);
    EXPECT_EQ(Row(room.output(), ids::kRowOutVoltage)->icon, kIconNormal);
    EXPECT_EQ(Row(room.output(), ids::kRowOutVa)->icon, kIconNormal);
    EXPECT_EQ(Row(room.output(), ids::kRowOutWatts)->icon, kIconNormal);
    // A known low bound still counts.
    f.cache.outVoltageLow = 240;
    room.Rebuild(4, f);
    // A low bound of 240 with an output of 229 is below range, which gives an alarm even though
    // the high bound is missing.
    EXPECT_EQ(Row(room.output(), ids::kRowOutVoltage)->icon, kIconAlarm);
    // With a range the reading is classified.
    f.cache.inVoltageLow = 200;
    f.cache.inVoltageHigh = 250;
    f.cache.inVoltage = 247;  // inside, above the warning band (245)
    // Hint 3 refreshes the input list, so the new range and reading apply.
    room.Rebuild(3, f);
    EXPECT_EQ(Row(room.input(), ids::kRowInVoltage)->icon, kIconWarning);
}

TEST_F(ControlRoomTest, HintsRebuildOnlyTheirList) {
    ControlRoomFacts f = SinglePhase();
    ControlRoom room;
    // On a room that has never been built, any hint builds every list.
    room.Rebuild(2, f);  // the first refresh builds everything
    f.cache.inVoltage = 231;
    f.cache.batteryTemperature = 61;
    room.Rebuild(2, f);
    // A second hint 2 does not rebuild the input list, so the old 230 remains.
    EXPECT_EQ(Row(room.input(), ids::kRowInVoltage)->values[0], "230");
    room.Rebuild(3, f);
    EXPECT_EQ(Row(room.input(), ids::kRowInVoltage)->values[0], "231");
    // Hint 3 also left the bypass list alone, so 61 °C is not yet judged.
    EXPECT_EQ(Row(room.bypass(), ids::kRowTemperature)->icon, kIconNormal);
    room.Rebuild(8, f);
    // Hint 8 rebuilds the bypass list, where the temperature row lives, and 61 °C shows as an
    // alarm.
    EXPECT_EQ(Row(room.bypass(), ids::kRowTemperature)->icon, kIconAlarm);
}

TEST_F(ControlRoomTest, MessageChoice) {
    // Each case pins one message for one combination of the four flags. The last combination gives
    // 0, meaning no message.
    EXPECT_EQ(ControlRoom::MessageId(true, true, false, true), ids::kMsgUnsupported);
    EXPECT_EQ(ControlRoom::MessageId(false, false, true, false), ids::kMsgNoController);
    EXPECT_EQ(ControlRoom::MessageId(false, true, true, false), ids::kMsgConnected);
    EXPECT_EQ(ControlRoom::MessageId(false, true, false, false), ids::kMsgUpsLost);
    EXPECT_EQ(ControlRoom::MessageId(false, true, false, true), 0u);
}

TEST_F(ControlRoomTest, PhasesFromMeterValidity) {
    auto meters = [](std::initializer_list<int> valid) {
        // Nine meters are built by default. Only the listed indices get a constructed meter
        // carrying their own index.
        std::vector<core::QVMeter> m(9);
        for (int k : valid) m[static_cast<size_t>(k)] = core::QVMeter(static_cast<uint16_t>(k), 1, 230);
        return m;
    };
    // An empty list and meters 4 and 5 alone both give -1. Meter 3 gives one phase, meters 6 and 7
    // give two, and meters 3, 4 and 8 give three.
    EXPECT_EQ(PhasesOfMeters({}), -1);
    EXPECT_EQ(PhasesOfMeters(meters({4, 5})), -1);
    EXPECT_EQ(PhasesOfMeters(meters({3})), 1);
    EXPECT_EQ(PhasesOfMeters(meters({6, 7})), 2);
    EXPECT_EQ(PhasesOfMeters(meters({3, 4, 8})), 3);
}

}  // namespace
