/*
 * Turns one ControlRoomFacts snapshot into the rows of four overlay lists. Each builder clears its
 * list and adds rows in a fixed order, through AddText for ready text or AddReading for figures.
 * AddReading gets an icon level from Classify, scales VA and watts, and has Format turn up to
 * three phase values into texts. Rebuild builds all lists on its first call and afterwards only
 * the one its hint names. Classify keeps the input frequency in phaseLabelFrequency_, which
 * PhaseSuffix reads, so a row's phase labels depend on the frequency rows classified before it.
 */
#include "console/views/control_room.h"

#include <cstdio>
#include <ctime>

#include "console/app/gui_exception.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"

namespace console {

namespace {

// kMissing marks a value the snapshot does not have.
bool Known(int32_t value) { return value != kMissing; }

// A missing value (a phase the UPS does not report) shows as nothing.
std::string Integer(int32_t value) { return Known(value) ? std::to_string(value) : std::string(); }

// Hundredths shown in tenths.
std::string Tenths(int32_t value) {
    if (!Known(value)) return std::string();
    // Example: 5000 hundredths prints as "50.0".
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value) / 100.0);
    return text;
}

// A value strictly inside (low, high); a missing bound is no bound.
bool Inside(int32_t value, int32_t low, int32_t high) {
    // Bounds are strict, so with low 200 and high 240 a reading of 200 or 240 counts as outside.
    return (!Known(low) || value > low) && (!Known(high) || value < high);
}

// 70 < v <= 84 warns before any v >= 85 raises the alarm.
int PercentLevel(int count, const int64_t* values) {
    // The warning pass runs first, so {90, 75} gives a warning, not an alarm; {90, 60} gives an
    // alarm.
    for (int i = 0; i < count; ++i) {
        if (values[i] > 70 && values[i] <= 84) return kIconWarning;
    }
    for (int i = 0; i < count; ++i) {
        if (values[i] >= 85) return kIconAlarm;
    }
    return kIconNormal;
}

bool LineToLine(bool lineValid, bool phaseValid, int32_t phaseVoltage, int32_t low, int32_t high) {
    // With only the line-to-line meter valid the answer is true; with the line meter invalid it is
    // false whatever the phase meter says.
    if (!lineValid || !phaseValid) return lineValid;
    // Without a nominal range there is nothing to call the reading outside of.
    if (!Known(low) && !Known(high)) return false;
    // A phase reading of 0 never switches to line-to-line; 400 against a range of 200 to 240 does.
    return phaseVoltage != 0 && !Inside(phaseVoltage, low, high);
}

}  // namespace

int PhasesOfMeters(const std::vector<core::QVMeter>& meters) {
    // An index past the end of the vector counts as an invalid meter, so a short vector cannot be
    // read out of range.
    if (meters.empty()) return -1;
    auto valid = [&](size_t k) { return k < meters.size() && meters[k].isValid() != 0; };
    if (!valid(3) && !valid(6)) return -1;
    // Example: meters 3 and 4 valid, 5 and 8 not, gives 2 phases.
    int phases = 1;
    if (valid(4) || valid(7)) ++phases;
    if (valid(5) || valid(8)) ++phases;
    return phases;
}

bool UsesLineToLineInput(const SnapshotCache& c) {
    return LineToLine(Known(c.inLineVoltage[0]), Known(c.inPhaseVoltage[0]), c.inPhaseVoltage[0], c.inVoltageLow,
                      c.inVoltageHigh);
}

bool UsesLineToLineOutput(const SnapshotCache& c) {
    return LineToLine(Known(c.outLineVoltage[0]), Known(c.outPhaseVoltage[0]), c.outPhaseVoltage[0],
                      c.outVoltageLow, c.outVoltageHigh);
}

// Titles come from the string table when the object is built.
ControlRoom::ControlRoom()
    : input_(LoadResString(ids::kListInput), kInputX, kInputY),
      output_(LoadResString(ids::kListOutput), kOutputX, kOutputY),
      battery_(LoadResString(ids::kListBattery), kBatteryX, kBatteryY),
      bypass_(LoadResString(ids::kListBypass), kBypassX, kBypassY) {}

unsigned ControlRoom::MessageId(bool unsupported, bool connected, bool connectedBySwitch, bool upsConnected) {
    // The checks run in priority order: an unsupported UPS hides every other message, and a
    // connected UPS with no other condition shows the readings (0).
    if (unsupported) return ids::kMsgUnsupported;
    if (!connected) return ids::kMsgNoController;
    if (connectedBySwitch) return ids::kMsgConnected;
    if (!upsConnected) return ids::kMsgUpsLost;
    return 0;
}

void ControlRoom::Rebuild(int hint, const ControlRoomFacts& facts) {
    // The first call ignores the hint and fills every list, because BuildBattery also builds the
    // bypass list.
    if (!listsBuilt_) {
        BuildInput(facts);
        BuildOutput(facts);
        BuildBattery(facts);  // the bypass list with it
        listsBuilt_ = true;
        return;
    }
    switch (hint) {
    case 3: BuildInput(facts); break;
    case 4: BuildOutput(facts); break;
    case 5: BuildBattery(facts); break;
    case 8: BuildBypass(facts); break;
    // Hints other than 3, 4, 5 and 8 change nothing once the lists exist.
    default: break;
    }
}

int ControlRoom::Classify(unsigned label, int n, const int32_t* x, const ControlRoomFacts& f) {
    const SnapshotCache& c = f.cache;
    // n is a phase count; anything but 2 or 3, including 0 and -1, is read as one value.
    const int count = ValueCount(n);
    auto voltage = [&](int32_t low, int32_t high, int32_t warnLow, int32_t warnHigh) -> int {
        int level = kIconNormal;
        for (int i = 0; i < count; ++i) {
            // Alarms are checked over all values before warnings, so one value outside the hard
            // range outweighs any warning.
            if (Known(x[i]) && !Inside(x[i], low, high)) return kIconAlarm;
        }
        for (int i = 0; i < count; ++i) {
            if (Known(x[i]) && !Inside(x[i], warnLow, warnHigh)) level = kIconWarning;
        }
        return level;
    };
    auto power = [&](int32_t rating) {
        // The rating is scaled by 10, and the reading again by 10 and 100, which gives the percent
        // of the rating: 450 against a rating of 500 is 90, an alarm. A missing or zero rating
        // gives 0, which is normal.
        const int64_t r = Known(rating) ? static_cast<int64_t>(rating) * 10 : 0;
        int64_t p[3] = {0, 0, 0};
        for (int i = 0; i < count; ++i) p[i] = (r != 0 && Known(x[i])) ? static_cast<int64_t>(x[i]) * 10 * 100 / r : 0;
        return PercentLevel(count, p);
    };
    auto percent = [&]() {
        int64_t p[3] = {0, 0, 0};
        for (int i = 0; i < count; ++i) p[i] = Known(x[i]) ? x[i] : 0;
        return PercentLevel(count, p);
    };
    switch (label) {
    case ids::kRowInVoltage: {
        int level = voltage(c.inVoltageLow, c.inVoltageHigh, Core::WarnLow(c.inVoltageHigh, c.inVoltageLow),
                            Core::WarnHigh(c.inVoltageHigh, c.inVoltageLow));
        // With outputMode 2 (the on-bypass mode BuildBypass tests for), an input below 40 is an
        // alarm whatever the range says.
        if (c.outputMode == 2 && x[0] < 40) level = kIconAlarm;
        return level;
    }
    case ids::kRowInFrequency:
        // Storing the input frequency here is what PhaseSuffix later uses to pick phase labels, so
        // it must happen before later rows are formatted.
        phaseLabelFrequency_ = x[0];
        // Frequencies are in hundredths, so 4000 is 40.00 Hz.
        return x[0] < 4000 ? kIconAlarm : kIconNormal;
    case ids::kRowInValue16:
    case ids::kRowInValue21:
    case ids::kRowLoadPercent: return percent();
    case ids::kRowOnBatteryCount: return x[0] > 50 ? kIconAlarm : x[0] > 30 ? kIconWarning : kIconNormal;
    case ids::kRowOutVoltage: {
        return voltage(c.outVoltageLow, c.outVoltageHigh, Core::WarnLow(c.outVoltageHigh, c.outVoltageLow),
                       Core::WarnHigh(c.outVoltageHigh, c.outVoltageLow));
    }
    case ids::kRowOutFrequency: return x[0] < 4000 ? kIconAlarm : kIconNormal;
    case ids::kRowOutVa: return power(c.outVaRating);
    case ids::kRowOutWatts: return power(c.outWattRating);
    // Compared in Celsius; Format converts only the shown text.
    case ids::kRowTemperature: return x[0] >= 60 ? kIconAlarm : x[0] >= 50 ? kIconWarning : kIconNormal;
    default: return kIconNormal;
    }
}

std::string ControlRoom::PhaseSuffix(int phase, bool lineToLine, const ControlRoomFacts& f) {
    static const char* const kPhase[3] = {"[L1]", "[L2]", "[L3]"};
    static const char* const kLine[3] = {"[A/B]", "[B/C]", "[C/A]"};
    // Until an input frequency has been classified, the output frequency decides the labels.
    if (phaseLabelFrequency_ == 0) phaseLabelFrequency_ = f.cache.outFrequency;
    // Example: 5000 (50.00 Hz) gives [L1]..[L3]; 6000 gives [A/B].. only for line-to-line readings
    // and otherwise no suffix.
    if (phaseLabelFrequency_ < kPhaseLabelFrequency) return kPhase[phase];
    return lineToLine ? kLine[phase] : "";
}

void ControlRoom::Format(unsigned label, int n, int32_t x1, int32_t x2, int32_t x3, const ControlRoomFacts& f,
                         std::string out[3], int& count) {
    const int32_t x[3] = {x1, x2, x3};
    auto phased = [&](int values, bool lineToLine, std::string (*text)(int32_t)) {
        count = values;
        for (int i = 0; i < values; ++i) {
            out[i] = text(x[i]);
            // A single value never gets a suffix.
            if (values > 1) out[i] += PhaseSuffix(i, lineToLine, f);
        }
    };
    const bool x2Known = Known(x2);
    // Example: n 3 with x2 missing shows only x1; n 2 with x2 known shows two.
    const int counted = n == 3 && x2Known ? 3 : n == 2 && x2Known ? 2 : 1;
    count = 1;
    switch (label) {
    case ids::kRowInVoltage: {
        // Two input voltages also need both x1 and x2 nonzero; otherwise only x1 is shown.
        const int values = n == 3 && x2Known ? 3 : (x1 != 0 && x2 != 0 && n == 2 && x2Known) ? 2 : 1;
        phased(values, UsesLineToLineInput(f.cache), Integer);
        return;
    }
    case ids::kRowInCurrent: phased(counted, UsesLineToLineInput(f.cache), Tenths); return;
    case ids::kRowOutVoltage:
    case ids::kRowOutVa:
    case ids::kRowLoadPercent: phased(counted, UsesLineToLineOutput(f.cache), Integer); return;
    case ids::kRowOutCurrent: phased(counted, UsesLineToLineOutput(f.cache), Tenths); return;
    case ids::kRowInFrequency:
    case ids::kRowOutFrequency: out[0] = Tenths(x1); return;
    case ids::kRowOutWatts: out[0] = Integer(x1); return;
    case ids::kRowBypassVoltage: {
        static const char* const kLeg[3] = {"[A]", "[B]", "[C]"};
        count = ValueCount(n);
        // Each bypass value gets a leg label only when there is more than one.
        for (int i = 0; i < count; ++i) out[i] = Integer(x[i]) + (count > 1 ? kLeg[i] : "");
        return;
    }
    case ids::kRowTemperature:
        if (f.fahrenheit) {
            // Example: 25 shows as 77; the fraction is cut off, not rounded.
            const float fahrenheit = static_cast<float>(x1) * 1.8f + 32.0f;
            out[0] = FormatResString(ids::kFahrenheitText, {static_cast<int>(fahrenheit)});
        } else {
            out[0] = FormatResString(ids::kCelsiusText, {x1});
        }
        return;
    default:
        // Any label whose text matches the load-percent title is shown as up to n percentages.
        if (LoadResString(label) == LoadResString(ids::kRowLoadPercent)) {
            count = ValueCount(n);
            for (int i = 0; i < count; ++i) out[i] = Integer(x[i]) + "%";
            return;
        }
        out[0] = Integer(x1);
        return;
    }
}

void ControlRoom::AddReading(unsigned label, int32_t x1, OverlayList& list, int& row, const ControlRoomFacts& f,
                             int32_t x2, int32_t x3) {
    // A missing battery current, watt or load value still gets a row, shown as 0.
    if (x1 == kMissing &&
        (label == ids::kRowBatteryCurrent || label == ids::kRowOutWatts || label == ids::kRowLoadPercent))
        x1 = 0;
    if (x1 == kMissing || x1 == -1) return;
    // Label ids from kRowInVoltage through kRowInValue21 count as input rows and use the input
    // phase count.
    const bool inputRow = label >= ids::kRowInVoltage && label <= ids::kRowInValue21;
    const int n = inputRow ? f.inputPhases : f.outputPhases;
    int32_t x[3] = {x1, x2, x3};
    // Classification sees the raw values; the VA and watt scaling below only changes the shown
    // text.
    const int level = Classify(label, n, x, f);
    if (label == ids::kRowOutVa || label == ids::kRowOutWatts) {
        for (int32_t& v : x) {
            // Missing values stay kMissing, so Integer still shows them as nothing.
            if (Known(v)) v *= 10;
        }
    }
    std::string texts[3];
    int count = 1;
    Format(label, n, x[0], x[1], x[2], f, texts, count);
    list.AppendItem(row, LoadResString(label));
    list.SetItemIcon(row, level);
    // Filled from the right: one value in C, two in B and C, three in A to C.
    if (count == 3) list.SetItemTexts(row, texts[2], texts[1], texts[0]);
    else if (count == 2) list.SetItemTexts(row, texts[1], texts[0], "");
    else list.SetItemTexts(row, texts[0], "", "");
    ++row;
}

void ControlRoom::AddText(unsigned label, const std::string& text, int level, OverlayList& list, int& row) {
    // The text goes in the first column, and the other two stay empty.
    list.AppendItem(row, LoadResString(label));
    list.SetItemIcon(row, level);
    list.SetItemTexts(row, text, "", "");
    ++row;
}

void ControlRoom::BuildInput(const ControlRoomFacts& f) {
    const SnapshotCache& c = f.cache;
    input_.Clear();
    int row = 0;
    const int n = f.inputPhases;
    const bool lineToLine = UsesLineToLineInput(c);
    // Phase counts of 0 or -1 add no voltage or current rows, but frequency and the rest are still
    // added.
    if (n == 1) {
        AddReading(ids::kRowInVoltage, lineToLine ? c.inLineVoltage[0] : c.inVoltage, input_, row, f);
        AddReading(ids::kRowInCurrent, c.inPhaseValueSingle, input_, row, f);
    } else if (n == 2 || n == 3) {
        const int32_t* voltage = lineToLine ? c.inLineVoltage : c.inPhaseVoltage;
        // For two or three phases, voltage and current rows appear only when the first voltage is
        // known.
        if (Known(voltage[0])) {
            // With two phases the third value is 0, which Format drops because n is 2.
            const int32_t third = n == 3 ? voltage[2] : 0;
            AddReading(ids::kRowInVoltage, voltage[0], input_, row, f, voltage[1], third);
            AddReading(ids::kRowInCurrent, c.inPhaseValue[0], input_, row, f, c.inPhaseValue[1],
                       n == 3 ? c.inPhaseValue[2] : 0);
        }
    }
    AddReading(ids::kRowInFrequency, c.inFrequency, input_, row, f);
    AddReading(ids::kRowInValue16, c.inValue16, input_, row, f);
    AddReading(ids::kRowInValue21, c.inValue21, input_, row, f);
}

void ControlRoom::BuildOutput(const ControlRoomFacts& f) {
    const SnapshotCache& c = f.cache;
    output_.Clear();
    int row = 0;
    const int n = f.outputPhases;
    const bool lineToLine = UsesLineToLineOutput(c);
    // An index beyond the phase count gives 0, so single-phase rows never read past what the phase
    // count allows.
    auto take = [n](const int32_t* values, int i) { return i < ValueCount(n) ? values[i] : 0; };
    if (n >= 1 && n <= 3) {
        const int32_t single[1] = {c.outVoltage};
        // One-phase output that is not line-to-line uses the single voltage field through a
        // one-element array.
        const int32_t* voltage = lineToLine ? c.outLineVoltage : n == 1 ? single : c.outPhaseVoltage;
        AddReading(ids::kRowOutVoltage, voltage[0], output_, row, f, take(voltage, 1), take(voltage, 2));
        if (n == 1) AddReading(ids::kRowOutCurrent, c.outPhaseValueSingle, output_, row, f);
        else
            AddReading(ids::kRowOutCurrent, c.outPhaseValue[0], output_, row, f, take(c.outPhaseValue, 1),
                       take(c.outPhaseValue, 2));
    }
    AddReading(ids::kRowOutFrequency, c.outFrequency, output_, row, f);
    if (n == 1) AddReading(ids::kRowOutVa, c.outVaSingle, output_, row, f);
    else
        AddReading(ids::kRowOutVa, c.outVaPhase[0], output_, row, f, take(c.outVaPhase, 1), take(c.outVaPhase, 2));
    AddReading(ids::kRowOutWatts, c.outWattsPhase[0], output_, row, f, take(c.outWattsPhase, 1),
               take(c.outWattsPhase, 2));
    AddReading(ids::kRowLoadPercent, c.loadPercent[0], output_, row, f, take(c.loadPercent, 1),
               take(c.loadPercent, 2));
}

void ControlRoom::BuildBattery(const ControlRoomFacts& f) {
    const SnapshotCache& c = f.cache;
    battery_.Clear();
    int row = 0;
    AddReading(ids::kRowBatteryVoltage, c.batteryValue3, battery_, row, f);
    AddReading(ids::kRowBatteryCurrent, c.batteryValue7, battery_, row, f);
    // The run-time row needs both parts; -1 in either hides it.
    if (f.batteryMajor >= 0 && f.batteryMinor >= 0) {
        // Run time in minutes: short of 6 is an alarm, short of 15 a warning.
        const int level = f.batteryMajor < 6 ? kIconAlarm : f.batteryMajor < 15 ? kIconWarning : kIconNormal;
        AddText(ids::kRowBatteryTime, FormatResString(ids::kBatteryTimeText, {f.batteryMajor, f.batteryMinor}), level,
                battery_, row);
    }
    if (Known(c.outputMode)) {
        const bool onBattery = c.outputMode == 1;
        AddText(ids::kRowOnBattery, LoadResString(onBattery ? ids::kYes : ids::kNo),
                onBattery ? kIconWarning : kIconNormal, battery_, row);
    }
    AddText(ids::kRowAlarm, LoadResString(c.alarmFlag == 0 ? ids::kNo : ids::kYes),
            c.alarmFlag == 0 ? kIconNormal : kIconAlarm, battery_, row);
    const int s = f.batteryState;
    // States 0 to 7 map to consecutive string ids from kBatteryStateText0; 8 means no state, and
    // topology 5 hides the row.
    if (s >= 0 && s < 8 && f.topology != 5) {
        const unsigned label = (f.apc || s == 4 || s == 5 || s == 6) ? ids::kRowChargerState : ids::kRowBatteryState;
        AddText(label, LoadResString(ids::kBatteryStateText0 + static_cast<unsigned>(s)),
                (s == 1 || s == 5) ? kIconWarning : kIconNormal, battery_, row);
    }
    try {
        if (f.hasReplaceDate) {
            const time_t when = static_cast<time_t>(f.replaceWarningDate);
            struct tm local {};
            // When ThrowGuiOnFailure throws ExceptionGui, control jumps to the catch below.
            ThrowGuiOnFailure(localtime_r(&when, &local) != nullptr);
            // A date whose local year is 1969 is not shown.
            if (local.tm_year + 1900 != 1969) {
                int level = kIconNormal;
                if (f.now > f.replaceWarningDate) {
                    // Whole days past the warning date: 200 days is an alarm with
                    // kReplaceAlarmDays at 180, and 30 days a warning.
                    const int64_t days = (f.now - f.replaceWarningDate) / 86400;
                    level = days < kReplaceAlarmDays ? kIconWarning : kIconAlarm;
                }
                char text[32];
                ThrowGuiOnFailure(std::strftime(text, sizeof text, "%Y-%m-%d", &local) != 0);
                AddText(ids::kRowReplaceDate, text, level, battery_, row);
            }
        }
    } catch (const ExceptionGui&) {
        return;  // the rest of the list and the bypass list stay as they were
    }
    const int32_t t = c.timeOnBattery;
    // Example: 150 splits into {2, 30} and is a warning, 180 an alarm.
    AddText(ids::kRowTimeOnBattery, FormatResString(ids::kTimeOnBatteryText, {t / 60, t % 60}),
            t > 179 ? kIconAlarm : t > 119 ? kIconWarning : kIconNormal, battery_, row);
    // On-battery count: more than 30 warns, more than 50 is an alarm.
    AddReading(ids::kRowOnBatteryCount, c.onBatteryCount, battery_, row, f);
    // The bypass list is rebuilt with the battery list, which is why hint 5 covers both.
    BuildBypass(f);
}

void ControlRoom::BuildBypass(const ControlRoomFacts& f) {
    const SnapshotCache& c = f.cache;
    bypass_.Clear();
    int row = 0;
    // outputMode 2 is the on-bypass mode; any other value, including kMissing, shows No.
    const bool onBypass = c.outputMode == 2;
    AddText(ids::kRowOnBypass, LoadResString(onBypass ? ids::kYes : ids::kNo), onBypass ? kIconWarning : kIconNormal,
            bypass_, row);
    AddReading(ids::kRowTemperature, c.batteryTemperature, bypass_, row, f);
    if (onBypass) {
        // Single-phase output reads bypass value 4, and multi-phase output reads values 0 to 2.
        if (f.outputPhases == 1) AddReading(ids::kRowBypassVoltage, c.inBypassValue[4], bypass_, row, f);
        else
            AddReading(ids::kRowBypassVoltage, c.inBypassValue[0], bypass_, row, f, c.inBypassValue[1],
                       c.inBypassValue[2]);
    }
}

}  // namespace console
