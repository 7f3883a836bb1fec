#pragma once
// The savings calculator, without any widget: every power problem the UPS
// rode through valued at a one-time cost, each hour on battery at an hourly
// cost, for the time since installation or since the counters were last
// reset; the painted calculation and the report file (RTF or plain text)
// made from the same figures; and the reset of the since-reset counters.

#include <array>
#include <functional>
#include <string>

#include "console/app/date_time_text.h"
#include "console/dialogs/hist_data.h"
#include "console/dialogs/request_runner.h"

namespace core {
class QVPreferences;
}

namespace console {

inline constexpr char kOneTimeCostKey[] = "UI_CalcOneTimeCost";
inline constexpr char kHourlyCostKey[] = "UI_CalcPerHourCost";
inline constexpr char kAnomalyRatioKey[] = "kUiPowerAnomaliesRatio";
inline constexpr char kSavingsFileKey[] = "kUiDefaultSavingsLog";
inline constexpr char kSavingsFileName[] = "savings.rtf";
inline constexpr double kMinCost = 1.0;
inline constexpr double kMaxCost = 10000000.0;

struct SavingsCosts {
    double oneTime = 1500.0;
    double hourly = 8000.0;
    // Power anomalies counted as one event; 0 or less: not counted.
    double ratio = 10.0;
};
// From the preferences (defaults for a missing or unreadable value).
SavingsCosts ReadSavingsCosts(const core::QVPreferences& preferences);
// The two costs as "%.2f" texts; the ratio is not the calculator's to change.
void StoreSavingsCosts(core::QVPreferences& preferences, const SavingsCosts& costs);
double ClampCost(double cost);
// A cost as the preferences keep it: "%.2f".
std::string CostText(double cost);

// One period: its events, minutes on battery and start (seconds since 1970).
struct SavingsPeriod {
    long events = 0;
    long minutes = 0;
    long start = 0;
};
struct SavingsFigures {
    SavingsPeriod sinceInstall;
    SavingsPeriod sinceReset;
};
// Anomalies beyond the on-battery and minor events, one event per ratio of
// them (never negative, none when the ratio is 0 or less or the anomaly
// counters were never updated).
long ExtraEvents(long long anomalies, long long events, double ratio, bool updated);
SavingsFigures FiguresOf(const HistCounters& counters, double ratio);

// The money texts, in the user's currency; tests give their own.
using CurrencyFormat = std::function<std::string(double)>;
// "2 h 05 min" for 125 minutes.
std::string HoursAndMinutesText(long minutes);

// A painted row: label, count (or time), cost of one, and the amount; the
// total row has only a label and an amount.
struct CalculationRow {
    std::string label;
    std::string count;
    std::string cost;
    std::string amount;
};
// Events, time on battery, total. Without a period (counters unavailable)
// the counts and amounts read "N/A".
std::array<CalculationRow, 3> CalculationRows(const SavingsPeriod* period, const SavingsCosts& costs,
                                              const CurrencyFormat& currency);

enum class ReportFormat { Rtf, Text };
// RTF for a name ending in .rtf, whatever the case; plain text otherwise.
ReportFormat ReportFormatOf(const std::string& path);
// Text as RTF shows it: \ { } escaped, every other character beyond ASCII
// as a \u control word.
std::string RtfText(const std::string& utf8);
// The report's bytes, CRLF line ends; startDate is the period's start as
// the console shows dates.
std::string SavingsReport(const SavingsPeriod& period, const std::string& startDate, const SavingsCosts& costs,
                          const CurrencyFormat& currency, ReportFormat format);

// The calculator page's figures and actions.
class SavingsCalculator {
public:
    SavingsCalculator(HistCalls calls, RequestRunner& runner);

    // The sheet's counters; null when they could not be read.
    void SetCounters(const HistCounters* counters);
    bool available() const { return available_; }
    const SavingsFigures& figures() const { return figures_; }
    // The period chosen, null when the counters are unavailable.
    const SavingsPeriod* selected() const;
    bool sinceInstall = true;
    SavingsCosts costs;
    DateTimePictures pictures;

    // After the operator confirmed: the service restarts its since-reset
    // counts, the accumulators' first, then the anomalies'. The figures
    // change only when both succeeded; now gives the reset's time.
    void Reset(std::function<long()> now);

    enum class Report { Written, Refused, CannotOpen, WriteFailed };
    // The report of the chosen period written to path; told to the
    // operator through showMessage.
    Report WriteReport(const std::string& path, const CurrencyFormat& currency);

    std::function<void(const std::string& text)> showWarning;
    std::function<void(const std::string& text, bool error)> showMessage;
    std::function<void()> changed;

private:
    void Message(const std::string& text, bool error) const;

    HistCalls calls_;
    RequestRunner& runner_;
    bool available_ = false;
    SavingsFigures figures_;
};

}  // namespace console
