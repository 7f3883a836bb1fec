/*
 * Reads and stores the cost preferences, turns the history counters into event counts and battery
 * minutes per period, prices them, and writes them as a fixed-width text or RTF report.
 * SavingsCalculator keeps the figures from the last SetCounters call and which period is selected.
 * Reset chains two core calls through the request runner. WriteReport prices the selected period
 * and writes the file.
 */
#include "console/dialogs/savings_calculator.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/failure_text.h"
#include "console/dialogs/log_pages.h"
#include "core/client/exceptions.h"
#include "core/objects/preferences.h"

namespace console {

namespace {

// Empty text, text with no leading number, infinity or NaN give the fallback; "12abc" reads as 12.
double ReadCostPreference(const core::QVPreferences& preferences, const char* key, double fallback) {
    const std::string text = preferences.Get(key, "");
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || !std::isfinite(value)) return fallback;
    return value;
}

// Characters, not bytes, so that a currency sign beyond ASCII keeps the
// columns.
size_t ReportCharacters(const std::string& utf8) {
    // Counts every byte that is not a UTF-8 continuation byte, so "€5" is 4 bytes but 2
    // characters.
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string ReportPad(const std::string& text, size_t width, bool left) {
    const size_t length = ReportCharacters(text);
    // Text already as wide as the field is returned whole, so a long value pushes the columns
    // after it to the right.
    if (length >= width) return text;
    const std::string fill(width - length, ' ');
    return left ? text + fill : fill + text;
}

}  // namespace

SavingsCosts ReadSavingsCosts(const core::QVPreferences& preferences) {
    SavingsCosts costs;
    costs.oneTime = ReadCostPreference(preferences, kOneTimeCostKey, costs.oneTime);
    costs.hourly = ReadCostPreference(preferences, kHourlyCostKey, costs.hourly);
    costs.ratio = ReadCostPreference(preferences, kAnomalyRatioKey, costs.ratio);
    return costs;
}

void StoreSavingsCosts(core::QVPreferences& preferences, const SavingsCosts& costs) {
    // Each cost is written with two decimals through CostText.
    preferences.Set(kOneTimeCostKey, CostText(costs.oneTime));
    preferences.Set(kHourlyCostKey, CostText(costs.hourly));
}

std::string CostText(double cost) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", cost);
    return text;
}

double ClampCost(double cost) {
    // The negated test sends NaN to kMinCost as well as values below it.
    if (!(cost >= kMinCost)) return kMinCost;
    return std::min(cost, kMaxCost);
}

long ExtraEvents(long long anomalies, long long events, double ratio, bool updated) {
    // A ratio that is zero, negative or NaN adds nothing, and neither do counters that are not
    // marked updated.
    if (!(ratio > 0) || !updated) return 0;
    const long long beyond = anomalies - events;
    if (beyond < 1) return 0;
    // Anomalies beyond the counted events are divided by the ratio and truncated: 10 anomalies, 4
    // events and a ratio of 2.5 give 6 / 2.5 = 2.4, so 2.
    return static_cast<long>(std::trunc(static_cast<double>(beyond) / ratio));
}

SavingsFigures FiguresOf(const HistCounters& c, double ratio) {
    const bool updated = c.anomaliesUpdated != 0;
    SavingsFigures figures;
    // The sum is taken in long long so that two large counters cannot overflow before the result
    // is narrowed.
    const long long installEvents = static_cast<long long>(c.onBattery) + c.minorBattery;
    figures.sinceInstall.events =
        static_cast<long>(installEvents + ExtraEvents(c.totalAnomalies, installEvents, ratio, updated));
    figures.sinceInstall.minutes = static_cast<long>(c.minutesSinceInstall);
    figures.sinceInstall.start = c.installed;
    const long long resetEvents = static_cast<long long>(c.pfShutdownSinceReset) + c.minorSinceReset;
    figures.sinceReset.events =
        static_cast<long>(resetEvents + ExtraEvents(c.anomaliesSinceReset, resetEvents, ratio, updated));
    figures.sinceReset.minutes = static_cast<long>(c.minutesSinceReset);
    figures.sinceReset.start = c.lastReset;
    return figures;
}

std::string HoursAndMinutesText(long minutes) {
    return FormatResString(ids::kSavingsDuration, {minutes / 60, minutes % 60});
}

std::array<CalculationRow, 3> CalculationRows(const SavingsPeriod* period, const SavingsCosts& costs,
                                              const CurrencyFormat& currency) {
    std::array<CalculationRow, 3> rows;
    rows[0].label = LoadResString(ids::kSavingsEventsRow);
    rows[1].label = LoadResString(ids::kSavingsBatteryRow);
    rows[2].label = LoadResString(ids::kSavingsTotalRow);
    rows[0].cost = currency(costs.oneTime);
    rows[1].cost = currency(costs.hourly);
    if (period == nullptr) {
        const std::string none = LoadResString(ids::kHistNotAvailable);
        // Without a period, every count and amount reads as not available; the total row's count
        // stays empty.
        rows[0].count = rows[0].amount = rows[1].count = rows[1].amount = rows[2].amount = none;
        return rows;
    }
    const double events = static_cast<double>(period->events) * costs.oneTime;
    // The hourly cost is spread per minute: 12 per hour over 90 minutes gives 18.
    const double battery = costs.hourly / 60.0 * static_cast<double>(period->minutes);
    rows[0].count = std::to_string(period->events);
    rows[0].amount = currency(events);
    rows[1].count = HoursAndMinutesText(period->minutes);
    rows[1].amount = currency(battery);
    rows[2].amount = currency(events + battery);
    return rows;
}

ReportFormat ReportFormatOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder name, so "/a.b/report" is text. Only '/'
    // counts as a separator.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ReportFormat::Text;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "rtf" ? ReportFormat::Rtf : ReportFormat::Text;
}

std::string RtfText(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            // Backslash and braces are RTF's control characters, so each one gets a backslash in
            // front of it.
            if (c == '\\' || c == '{' || c == '}') out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // One code point from its lead byte; a broken sequence shows "?".
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        uint32_t point = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
        bool valid = length > 1 && i + length <= utf8.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3Fu);
        }
        i += valid ? length : 1;
        if (!valid) {
            out += '?';
            continue;
        }
        // RTF takes signed 16-bit units; beyond them, a surrogate pair.
        auto unit = [&out](uint32_t u) { out += "\\u" + std::to_string(static_cast<int16_t>(u)) + "?"; };
        if (point > 0xFFFF) {
            point -= 0x10000;
            unit(0xD800 + (point >> 10));
            unit(0xDC00 + (point & 0x3FF));
        } else {
            unit(point);
        }
    }
    return out;
}

std::string SavingsReport(const SavingsPeriod& period, const std::string& startDate, const SavingsCosts& costs,
                          const CurrencyFormat& currency, ReportFormat format) {
    const bool rtf = format == ReportFormat::Rtf;
    auto field = [rtf](const std::string& text, size_t width, bool left) {
        // Padding comes before escaping, so escape sequences do not count toward a column's width.
        const std::string padded = ReportPad(text, width, left);
        return rtf ? RtfText(padded) : padded;
    };
    const std::string par = rtf ? "\\par" : "";
    const auto rows = CalculationRows(&period, costs, currency);
    std::string out;
    if (rtf) {
        out += "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Courier;}}\r\n";
        out += "\\viewkind4\\uc1\\pard\\lang1033\\f0\\fs24 ";
    }
    const std::pair<unsigned, std::string> headings[] = {{ids::kSavingsReportStart, startDate},
                                                         {ids::kSavingsReportEvents, std::to_string(period.events)},
                                                         {ids::kSavingsReportBattery, HoursAndMinutesText(period.minutes)}};
    for (const auto& [label, value] : headings) {
        out += field(LoadResString(label), 28, true) + " " + field(value, 15, false) + par + "\r\n";
    }
    out += rtf ? "\\par\r\n" : "\r\n";
    for (size_t i = 0; i < 2; ++i) {
        out += field(rows[i].label, 21, true) + " " + field(rows[i].count, 12, false) + " x " +
               field(rows[i].cost, 15, false) + " = " + field(rows[i].amount, 15, false) + par + "\r\n";
    }
    // The rule and the total stand under the amounts' column.
    constexpr size_t kAmountsEnd = 12 + 3 + 15 + 3 + 15;
    const std::string rule = "---------";
    // kAmountsEnd spans from the start of the count column to the end of the amounts: 12 + 3 + 15
    // + 3 + 15 = 48. The rule is indented 22 + 48 - 9 = 61 spaces, so its 9 dashes end at column
    // 70, where the amounts end. The total, padded to 48 after its 21-wide label and a space, also
    // ends there.
    out += std::string(22 + kAmountsEnd - rule.size(), ' ') + (rtf ? "\\b " : "") + rule + par + "\r\n";
    out += field(rows[2].label, 21, true) + " " + field(rows[2].amount, kAmountsEnd, false);
    out += rtf ? "\\b0\\par\r\n}" : "\r\n";
    return out;
}

SavingsCalculator::SavingsCalculator(HistCalls calls, RequestRunner& runner)
    : calls_(std::move(calls)), runner_(runner) {}

void SavingsCalculator::SetCounters(const HistCounters* counters) {
    available_ = counters != nullptr;
    // The ratio is read when counters arrive, so a later change to costs.ratio does not reach the
    // figures until the next call. The selection goes back to since install.
    if (available_) figures_ = FiguresOf(*counters, costs.ratio);
    sinceInstall = true;
    if (changed) changed();
}

const SavingsPeriod* SavingsCalculator::selected() const {
    if (!available_) return nullptr;
    // The pointer points into figures_, so it shows any later change to them.
    return sinceInstall ? &figures_.sinceInstall : &figures_.sinceReset;
}

void SavingsCalculator::Message(const std::string& text, bool error) const {
    if (showMessage) showMessage(text, error);
}

void SavingsCalculator::Reset(std::function<long()> now) {
    runner_.Run(
        calls_.resetAccumulators,
        [this, now] {
            // The anomaly reset is queued only after the accumulators were reset. If the anomaly
            // reset fails, the first reset still stands and the message carries the failure.
            runner_.Run(
                calls_.resetAnomalies,
                [this, now] {
                    // Only the since-reset period changes, starting from zero at now().
                    figures_.sinceReset = SavingsPeriod{0, 0, now()};
                    if (changed) changed();
                },
                [this](std::exception_ptr failure) {
                    Message(LoadResString(ids::kSavingsResetPartly) + "\n\n" + FailureText(failure), true);
                },
                LoadResString(ids::kHistReadingCounters));
        },
        [this](std::exception_ptr failure) {
            if (showWarning) showWarning(FailureText(failure));
        },
        LoadResString(ids::kHistReadingCounters));
}

SavingsCalculator::Report SavingsCalculator::WriteReport(const std::string& path, const CurrencyFormat& currency) {
    const SavingsPeriod* period = selected();
    if (period == nullptr) {
        Message(LoadResString(ids::kSavingsNoCounters), true);
        return Report::Refused;
    }
    // The report's date is the selected period's start, formatted with pictures.
    const std::string date = FormatDateTime(static_cast<std::time_t>(period->start), false, pictures);
    const FileWrite written =
        WriteWholeFile(path, SavingsReport(*period, date, costs, currency, ReportFormatOf(path)));
    if (written == FileWrite::CannotOpen) {
        Message(FormatResString(ids::kSavingsOpenFailed, {path}), true);
        return Report::CannotOpen;
    }
    if (written == FileWrite::WriteFailed) {
        Message(LoadResString(ids::kSavingsWriteFailed), true);
        return Report::WriteFailed;
    }
    Message(LoadResString(ids::kSavingsWritten), false);
    return Report::Written;
}

}  // namespace console
