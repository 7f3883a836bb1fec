// The savings calculator's rules: the events and time on battery of each
// period, the painted rows, the report file in RTF and plain text, the
// reset of the since-reset counters and a report refused without counters.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/savings_calculator.h"
#include "console_test_helpers.h"
#include "core/client/exceptions.h"
#include "core/objects/preferences.h"

namespace savings_calculator_test {

using namespace console;

// Money without a currency sign, and with one beyond ASCII.
const CurrencyFormat Plain = CostText;
// Puts a three-byte UTF-8 sign before the amount, so the report has to count a multi-byte
// character as one column.
std::string Euro(double value) { return "\xE2\x82\xAC" + CostText(value); }

std::string Spaces(size_t count) { return std::string(count, ' '); }

// 3 on-battery and 2 minor events, 45 anomalies, 90 minutes on battery.
HistCounters Worked() {
    // The since-reset fields differ from the totals, so each test can tell which period a figure
    // came from. A nonzero anomaliesUpdated marks the anomaly count as usable.
    HistCounters c;
    c.onBattery = 3;
    c.minorBattery = 2;
    c.totalAnomalies = 45;
    c.anomaliesUpdated = 1700000000;
    c.minutesSinceInstall = 90;
    c.pfShutdownSinceReset = 1;
    c.minorSinceReset = 1;
    c.anomaliesSinceReset = 23;
    c.minutesSinceReset = 125;
    c.installed = 1000;
    c.lastReset = 2000;
    return c;
}

class SavingsCalculatorTest : public ::testing::Test {
protected:
    void SetUp() override { console_test::InstallStrings(); }
};

TEST_F(SavingsCalculatorTest, AnomaliesBeyondTheEventsCountOnePerRatio) {
    struct Case {
        const char* what;
        uint32_t anomalies;
        long updated;
        double ratio;
        long events;
    };
    // Events are the on-battery plus minor events, plus the anomalies beyond them divided by the
    // ratio and truncated. For example, 5 + (45 - 5) / 10 = 9, and 5 + 19 / 10 = 6.9 gives 6. A
    // ratio of 0 or below, a count never updated, or fewer anomalies than events leave just the 5.
    const Case cases[] = {
        {"worked example", 45, 1, 10.0, 9},
        {"ratio 0", 45, 1, 0.0, 5},
        {"negative ratio", 45, 1, -2.0, 5},
        {"never updated", 45, 0, 10.0, 5},
        {"fewer anomalies than events", 4, 1, 10.0, 5},
        {"truncated toward zero", 24, 1, 10.0, 6},
        {"fractional ratio", 8, 1, 1.5, 7},
    };
    for (const Case& c : cases) {
        HistCounters counters = Worked();
        counters.totalAnomalies = c.anomalies;
        counters.anomaliesUpdated = c.updated;
        EXPECT_EQ(FiguresOf(counters, c.ratio).sinceInstall.events, c.events) << c.what;
    }
    const SavingsFigures figures = FiguresOf(Worked(), 10.0);
    EXPECT_EQ(figures.sinceInstall.minutes, 90);
    // The since-installation period starts at the install time and the since-reset period starts
    // at the last reset.
    EXPECT_EQ(figures.sinceInstall.start, 1000);
    EXPECT_EQ(figures.sinceReset.events, 1 + 1 + 2);  // (23 - 2) / 10
    EXPECT_EQ(figures.sinceReset.minutes, 125);
    EXPECT_EQ(figures.sinceReset.start, 2000);
}

TEST_F(SavingsCalculatorTest, RowsPriceEventsAndTimeOnBattery) {
    const SavingsCosts costs;
    const SavingsPeriod worked{9, 90, 0};
    // The default prices are 1500 per event and 8000 per hour. So 9 × 1500 = 13500, 90 minutes =
    // 1.5 h × 8000 = 12000, and the total is 25500.
    auto rows = CalculationRows(&worked, costs, Plain);
    EXPECT_EQ(rows[0].count, "9");
    EXPECT_EQ(rows[0].cost, "1500.00");
    EXPECT_EQ(rows[0].amount, "13500.00");
    EXPECT_EQ(rows[1].count, "1 h 30 min");
    EXPECT_EQ(rows[1].amount, "12000.00");
    EXPECT_EQ(rows[2].amount, "25500.00");
    // Minutes are always two digits, so 125 minutes reads "2 h 05 min".
    EXPECT_EQ(HoursAndMinutesText(125), "2 h 05 min");

    const SavingsPeriod nothing{0, 0, 0};
    rows = CalculationRows(&nothing, costs, Plain);
    EXPECT_EQ(rows[0].amount, "0.00");
    EXPECT_EQ(rows[1].count, "0 h 00 min");
    EXPECT_EQ(rows[2].amount, "0.00");

    // Without a period, the counts and amounts show N/A, but the cost column still shows the
    // price.
    rows = CalculationRows(nullptr, costs, Plain);
    for (const std::string* text : {&rows[0].count, &rows[0].amount, &rows[1].count, &rows[2].amount}) {
        EXPECT_EQ(*text, "N/A");
    }
    EXPECT_EQ(rows[1].cost, "8000.00");
}

TEST_F(SavingsCalculatorTest, ReportInPlainTextAndRtfKeepsTheColumns) {
    const SavingsPeriod worked{9, 90, 0};
    const std::string text = SavingsReport(worked, "03/01/2024", SavingsCosts{}, Plain, ReportFormat::Text);
    // Each plain-text line ends in CRLF. The upper block gives the date, the event count and the
    // time. The lower block reads count × price = amount, and a dashed rule sits over the total.
    const std::string expectedText =
        "Period starting" + Spaces(13) + " " + Spaces(5) + "03/01/2024\r\n" +
        "Power problems" + Spaces(14) + " " + Spaces(14) + "9\r\n" +
        "Time on battery" + Spaces(13) + " " + Spaces(5) + "1 h 30 min\r\n" +
        "\r\n" +
        "Power problems" + Spaces(7) + " " + Spaces(11) + "9 x " + Spaces(8) + "1500.00 = " + Spaces(7) + "13500.00\r\n" +
        "Time on battery" + Spaces(6) + " " + Spaces(2) + "1 h 30 min x " + Spaces(8) + "8000.00 = " + Spaces(7) +
        "12000.00\r\n" +
        Spaces(61) + "---------\r\n" +
        "Total savings" + Spaces(8) + " " + Spaces(40) + "25500.00\r\n";
    EXPECT_EQ(text, expectedText);

    // A currency sign beyond ASCII counts as one column and is escaped; so
    // are RTF's own characters in a date text.
    const std::string rtf = SavingsReport(worked, "{1\\3}", SavingsCosts{}, Euro, ReportFormat::Rtf);
    const std::string euro = "\\u8364?";
    const std::string expectedRtf =
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Courier;}}\r\n"
        "\\viewkind4\\uc1\\pard\\lang1033\\f0\\fs24 "
        "Period starting" + Spaces(13) + " " + Spaces(10) + "\\{1\\\\3\\}\\par\r\n" +
        "Power problems" + Spaces(14) + " " + Spaces(14) + "9\\par\r\n" +
        "Time on battery" + Spaces(13) + " " + Spaces(5) + "1 h 30 min\\par\r\n" +
        "\\par\r\n" +
        "Power problems" + Spaces(7) + " " + Spaces(11) + "9 x " + Spaces(7) + euro + "1500.00 = " + Spaces(6) + euro +
        "13500.00\\par\r\n" +
        "Time on battery" + Spaces(6) + " " + Spaces(2) + "1 h 30 min x " + Spaces(7) + euro + "8000.00 = " +
        Spaces(6) + euro + "12000.00\\par\r\n" +
        Spaces(61) + "\\b ---------\\par\r\n" +
        "Total savings" + Spaces(8) + " " + Spaces(39) + euro + "25500.00\\b0\\par\r\n}";
    EXPECT_EQ(rtf, expectedRtf);
}

TEST_F(SavingsCalculatorTest, RtfEscapesAndTheFormatFollowsTheExtension) {
    const std::pair<std::string, std::string> texts[] = {
        {"plain 1,2", "plain 1,2"},
        {"a\\b{c}", "a\\\\b\\{c\\}"},
        {"caf\xC3\xA9", "caf\\u233?"},
        {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},  // beyond 16 bits: a surrogate pair
        {"bad \xC3", "bad ?"},
    };
    for (const auto& [utf8, escaped] : texts) EXPECT_EQ(RtfText(utf8), escaped) << utf8;

    // Only a final ".rtf" on the last path component, in any case, selects RTF. A folder named
    // report.rtf, ".rtfx" and no extension all give text.
    const std::pair<std::string, ReportFormat> paths[] = {
        {"/tmp/SAVINGS.RTF", ReportFormat::Rtf},   {"savings.rtf", ReportFormat::Rtf},
        {"/tmp/savings.txt", ReportFormat::Text},  {"/tmp/report.rtf/savings", ReportFormat::Text},
        {"savings", ReportFormat::Text},           {"savings.rtfx", ReportFormat::Text},
    };
    for (const auto& [path, format] : paths) EXPECT_EQ(ReportFormatOf(path), format) << path;
}

TEST_F(SavingsCalculatorTest, CostsComeFromThePreferencesWithinTheirRange) {
    core::QVPreferences& preferences = core::AccessCorePreferences();
    // An empty value and an unparsable value both fall back to the default prices, while a valid
    // ratio is read as written.
    preferences.Set(kOneTimeCostKey, "");
    preferences.Set(kHourlyCostKey, "garbage");
    preferences.Set(kAnomalyRatioKey, "2.5");
    SavingsCosts costs = ReadSavingsCosts(preferences);
    EXPECT_DOUBLE_EQ(costs.oneTime, 1500.0);
    EXPECT_DOUBLE_EQ(costs.hourly, 8000.0);
    EXPECT_DOUBLE_EQ(costs.ratio, 2.5);
    costs.oneTime = 12.345;
    costs.hourly = 99;
    StoreSavingsCosts(preferences, costs);
    // Costs are stored with two decimals, so 12.345 is written as "12.35" and 99 as "99.00".
    EXPECT_EQ(preferences.Get(kOneTimeCostKey, ""), "12.35");
    EXPECT_EQ(preferences.Get(kHourlyCostKey, ""), "99.00");
    // Empties the three keys, so later tests that read the preferences get the defaults again.
    for (const char* key : {kOneTimeCostKey, kHourlyCostKey, kAnomalyRatioKey}) preferences.Set(key, "");
    // Costs outside the range are held to its ends, and 250 is kept as it is.
    EXPECT_DOUBLE_EQ(ClampCost(0.5), kMinCost);
    EXPECT_DOUBLE_EQ(ClampCost(2e7), kMaxCost);
    EXPECT_DOUBLE_EQ(ClampCost(250.0), 250.0);
}

// The runner is declared before the calculator, so it is already constructed when the calculator's
// initializer takes it by reference. The fail flags make the matching reset call throw a
// communications error after counting the attempt.
struct CalculatorProbe {
    RequestRunner runner;
    int accumulatorResets = 0;
    int anomalyResets = 0;
    bool failAccumulators = false;
    bool failAnomalies = false;
    std::vector<std::string> warnings;
    std::vector<std::pair<std::string, bool>> messages;
    SavingsCalculator calculator;

    CalculatorProbe() : calculator(Calls(), runner) {
        calculator.pictures = {"%m/%d/%Y", "%H:%M:%S"};
        calculator.showWarning = [this](const std::string& text) { warnings.push_back(text); };
        calculator.showMessage = [this](const std::string& text, bool error) { messages.emplace_back(text, error); };
    }
    HistCalls Calls() {
        HistCalls calls;
        calls.resetAccumulators = [this] {
            ++accumulatorResets;
            if (failAccumulators) throw core::ExceptionCommunicationsError();
        };
        calls.resetAnomalies = [this] {
            ++anomalyResets;
            if (failAnomalies) throw core::ExceptionCommunicationsError();
        };
        return calls;
    }
};

TEST_F(SavingsCalculatorTest, ResetChangesTheFiguresOnlyWhenBothCountersRestarted) {
    const HistCounters counters = Worked();
    struct Case {
        bool failAccumulators;
        bool failAnomalies;
        int anomalyResets;
        bool reset;
        size_t warnings;
        size_t messages;
    };
    // The reset calls run in order, and a failed accumulator reset means the anomaly reset is
    // never tried. The since-reset figures become 0 events, 0 minutes and start 5000 only when
    // both go through. Otherwise they stay at 4 events from 2000.
    const Case cases[] = {
        {false, false, 1, true, 0, 0},
        {true, false, 0, false, 1, 0},
        // Only the first went through: the message says so.
        {false, true, 1, false, 0, 1},
    };
    for (const Case& c : cases) {
        CalculatorProbe probe;
        probe.calculator.SetCounters(&counters);
        probe.failAccumulators = c.failAccumulators;
        probe.failAnomalies = c.failAnomalies;
        // The function passed to Reset supplies the new start time of the since-reset period.
        probe.calculator.Reset([] { return 5000L; });
        EXPECT_EQ(probe.accumulatorResets, 1);
        EXPECT_EQ(probe.anomalyResets, c.anomalyResets);
        const SavingsPeriod& since = probe.calculator.figures().sinceReset;
        if (c.reset) {
            EXPECT_EQ(since.events, 0);
            EXPECT_EQ(since.minutes, 0);
            EXPECT_EQ(since.start, 5000);
        } else {
            EXPECT_EQ(since.events, 4);
            EXPECT_EQ(since.start, 2000);
        }
        EXPECT_EQ(probe.warnings.size(), c.warnings);
        ASSERT_EQ(probe.messages.size(), c.messages);
        if (c.messages > 0) {
            EXPECT_NE(probe.messages[0].first.find(LoadResString(ids::kSavingsResetPartly)), std::string::npos);
            EXPECT_TRUE(probe.messages[0].second);
        }
        // The since-installation figures never change.
        EXPECT_EQ(probe.calculator.figures().sinceInstall.events, 9);
    }
}

TEST_F(SavingsCalculatorTest, ReportsAreWrittenRefusedOrFailWithTheirMessage) {
    char folder[] = "/tmp/savings_calculator_test_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Savings.TXT";

    CalculatorProbe probe;
    EXPECT_EQ(probe.calculator.selected(), nullptr);
    // With no counters the report is refused with kSavingsNoCounters, and no file is created.
    EXPECT_EQ(probe.calculator.WriteReport(path, Plain), SavingsCalculator::Report::Refused);
    ASSERT_EQ(probe.messages.size(), 1u);
    EXPECT_EQ(probe.messages[0].first, LoadResString(ids::kSavingsNoCounters));
    EXPECT_FALSE(std::ifstream(path).good());

    const HistCounters counters = Worked();
    probe.calculator.SetCounters(&counters);
    // Choosing since reset makes the report use 4 events and 125 minutes. The upper-case ".TXT"
    // still gives plain text.
    probe.calculator.sinceInstall = false;
    EXPECT_EQ(probe.calculator.WriteReport(path, Plain), SavingsCalculator::Report::Written);
    std::ifstream written(path, std::ios::binary);
    std::stringstream bytes;
    bytes << written.rdbuf();
    // The period chosen: since reset, 4 events in 2 h 05 min.
    EXPECT_EQ(bytes.str().substr(0, 2), "Pe");
    EXPECT_NE(bytes.str().find(Spaces(14) + "4\r\n"), std::string::npos) << bytes.str();
    EXPECT_NE(bytes.str().find("2 h 05 min\r\n"), std::string::npos) << bytes.str();
    EXPECT_EQ(bytes.str().find("\\rtf"), std::string::npos);
    EXPECT_EQ(probe.messages.back(), std::make_pair(LoadResString(ids::kSavingsWritten), false));

    const std::string missing = std::string(folder) + "/no/such/folder/savings.rtf";
    // A path in a folder that does not exist cannot be opened. The error message names that path.
    EXPECT_EQ(probe.calculator.WriteReport(missing, Plain), SavingsCalculator::Report::CannotOpen);
    EXPECT_NE(probe.messages.back().first.find(missing), std::string::npos);
    EXPECT_TRUE(probe.messages.back().second);
    // On Linux, /dev/full opens for writing, but every write fails for lack of space. The case is
    // checked only where that device is writable.
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_EQ(probe.calculator.WriteReport("/dev/full", Plain), SavingsCalculator::Report::WriteFailed);
        EXPECT_EQ(probe.messages.back(), std::make_pair(LoadResString(ids::kSavingsWriteFailed), true));
    }
    std::remove(path.c_str());
    ::rmdir(folder);
}

}  // namespace savings_calculator_test
