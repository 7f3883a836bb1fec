/*
 * The presenter behind the shutdown event editor. It holds one draft event as plain values: start
 * and restart times, type, segment, restart mode, display format and duration parts. Open fills
 * the draft from a kept copy of a source event or from defaults. The view then changes it through
 * Choose, Type and Set calls, which ignore out-of-range input. Ok validates the times, builds a
 * one-time or recurring event and adds it to the schedule; when replacing, it removes the source
 * first and puts it back if the add throws. Times are clock seconds trimmed to whole minutes and
 * handled in local time.
 */
#include "console/dialogs/shutdown_event_editor.h"

#include <algorithm>
#include <cctype>

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/shutdown_texts.h"
#include "core/client/exceptions.h"
#include "core/objects/shutdown_schedule.h"

namespace console {

namespace {

constexpr std::time_t kEditorLeadSeconds = 1800;      // a one-time event starts at least this far ahead
constexpr std::time_t kEditorShortestSeconds = 60;    // and lasts at least a minute
constexpr std::time_t kEditorLongestSeconds = 65535L * 60;  // the event holds its minutes in 16 bits
// Upper bounds of the duration pickers: days 0..44, hours 0..23 and minutes 0..60.
constexpr int kEditorMostDays = 44;
constexpr int kEditorMostHours = 23;
constexpr int kEditorMostMinutes = 60;
// A typed month day above 28 is cut down to 28.
constexpr int kEditorLastTypedMonthDay = 28;

// localtime_r fills a caller-owned struct, so successive calls do not overwrite each other's
// results.
std::tm EditorLocal(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

// tm_isdst -1 lets mktime decide daylight saving for the date itself, so a wall-clock hour
// survives a DST change. mktime also normalises out-of-range fields such as tm_mday 32 or tm_mon
// 12.
std::time_t EditorMake(std::tm local) {
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// The time of day hour:minute:second on the date of day, days days later.
std::time_t EditorAt(std::time_t day, int addDays, int hour, int minute, int second) {
    // mktime's normalisation carries the day over: a day of 31 January with addDays 1 gives
    // tm_mday 32, which becomes 1 February.
    std::tm local = EditorLocal(day);
    local.tm_mday += addDays;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    return EditorMake(local);
}

// Compares calendar dates in local time, ignoring the time of day.
bool EditorSameDate(std::time_t a, std::time_t b) {
    const std::tm first = EditorLocal(a);
    const std::tm second = EditorLocal(b);
    return first.tm_year == second.tm_year && first.tm_yday == second.tm_yday;
}

// Up to two typed digits; nothing for other text.
bool EditorTypedNumber(const std::string& text, int* value) {
    // "7" and "07" give 7; "", "123", "-1" and "7a" are refused and leave *value untouched.
    if (text.empty() || text.size() > 2) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        return false;
    *value = std::stoi(text);
    return true;
}

// Dispatches on isRecurring and casts to the derived type that the flag names; EditorDurationText
// does the same.
std::string EditorWhenText(const core::QVShutdownEvent& event, bool twentyFourHour) {
    if (event.isRecurring())
        return RecurringWhenText(static_cast<const core::QVRecurringShutdownEvent&>(event), twentyFourHour);
    return OneTimeWhenText(static_cast<const core::QVNonRecurringShutdownEvent&>(event), twentyFourHour);
}

std::string EditorDurationText(const core::QVShutdownEvent& event, bool twentyFourHour) {
    if (event.isRecurring())
        return RecurringDurationText(static_cast<const core::QVRecurringShutdownEvent&>(event), twentyFourHour);
    return OneTimeDurationText(static_cast<const core::QVNonRecurringShutdownEvent&>(event), twentyFourHour);
}

}  // namespace

// Three lines: the new event's start and duration, the scheduled event's start and duration, then
// the advice text.
std::string ScheduleClashMessage(const core::QVShutdownEvent& added, const core::QVShutdownEvent& scheduled,
                                 bool twentyFourHour) {
    const std::string starts = LoadResString(ids::kClashStarts);
    const std::string lasts = LoadResString(ids::kClashLasts);
    return LoadResString(ids::kClashNewEvent) + " " + starts + " " + EditorWhenText(added, twentyFourHour) + "   " +
           lasts + " " + EditorDurationText(added, twentyFourHour) + "\n" + LoadResString(ids::kClashScheduledEvent) +
           " " + starts + " " + EditorWhenText(scheduled, twentyFourHour) + "   " + lasts + " " +
           EditorDurationText(scheduled, twentyFourHour) + "\n" + LoadResString(ids::kClashAdvice);
}

ShutdownEventEditor::ShutdownEventEditor(core::QVShutdownSchedule& schedule, EventEditorMode mode,
                                         const core::QVShutdownEvent* source, int segmentCount,
                                         bool memberInSegmentZero, Clock clock)
    : schedule_(schedule),
      mode_(mode),
      segmentCount_(segmentCount),
      memberInSegmentZero_(memberInSegmentZero),
      clock_(std::move(clock)) {
    // Only the member that matches the source's kind is filled, and later steps read that member,
    // not the pointer.
    if (source != nullptr) {
        hasSource_ = true;
        sourceIsRecurring_ = source->isRecurring();
        if (sourceIsRecurring_) {
            savedRecurring_ = *static_cast<const core::QVRecurringShutdownEvent*>(source);
        } else {
            savedOneTime_ = *static_cast<const core::QVNonRecurringShutdownEvent*>(source);
        }
    }
}

// Trims to the start of the current minute: 10:07:42 gives 10:07:00.
std::time_t ShutdownEventEditor::Now() const {
    const std::time_t now = clock_();
    return now - EditorLocal(now).tm_sec;
}

// The clock is read again on every Open, so reopening moves the earliest start allowed.
void ShutdownEventEditor::Open() {
    openedAt_ = Now();
    if (hasSource_) {
        InitialiseFromSource();
    } else {
        InitialiseNew();
    }
}

// After reopening, forces one-time type and same-day restart even for a recurring source; restart_
// stays where Open put it.
void ShutdownEventEditor::Reset() {
    Open();
    type_ = kEditOneTime;
    restartMode_ = kRestartSameDay;
}

// Segment 0 is always offered. Segments 1..segmentCount-1 are offered only when
// memberInSegmentZero_ is false, so a count of 3 gives {0, 1, 2}.
std::vector<int> ShutdownEventEditor::SegmentChoices() const {
    std::vector<int> choices{0};
    if (!memberInSegmentZero_) {
        for (int segment = 1; segment < segmentCount_; ++segment) choices.push_back(segment);
    }
    return choices;
}

void ShutdownEventEditor::InitialiseNew() {
    // Defaults: start 30 minutes after opening, restart 5 minutes after the start, matching
    // minutes_ of 5.
    start_ = openedAt_ + kEditorLeadSeconds;
    segment_ = 0;
    type_ = kEditOneTime;
    monthDay_ = 0;
    weekDay_ = 0;
    restart_ = start_ + 300;
    restartMode_ = kRestartSameDay;
    displayFormat_ = core::DISPLAY_FORMAT_TIME_OF_DAY;
    days_ = 0;
    hours_ = 0;
    minutes_ = 5;
}

void ShutdownEventEditor::InitialiseFromSource() {
    // Defaults come first, so fields that the source does not set keep them; a source segment that
    // is not offered falls back to 0.
    InitialiseNew();
    const core::QVShutdownEvent& source =
        sourceIsRecurring_ ? static_cast<const core::QVShutdownEvent&>(savedRecurring_) : savedOneTime_;
    const int sourceSegment = source.getLoadSegmentNum();
    const std::vector<int> choices = SegmentChoices();
    segment_ = std::find(choices.begin(), choices.end(), sourceSegment) != choices.end() ? sourceSegment : 0;
    if (!sourceIsRecurring_) {
        type_ = kEditOneTime;
        start_ = savedOneTime_.getScheduledOffDateTime();
    } else {
        const int hour = savedRecurring_.getHour();
        const int minute = savedRecurring_.getMinute();
        const std::tm today = EditorLocal(openedAt_);
        switch (savedRecurring_.getRecurringType()) {
            case core::RECURRING_MONTHLY:
                type_ = kEditMonthly;
                monthDay_ = savedRecurring_.getDay();
                start_ = EditorAt(openedAt_, 0, hour, minute, 0);
                MoveMonthlyStart(monthDay_);
                break;
            case core::RECURRING_WEEKLY:
                type_ = kEditWeekly;
                weekDay_ = savedRecurring_.getDay();
                // Days ahead to the chosen weekday; adding 35 keeps the sum non-negative. Today
                // Friday (5), target Monday (1): (1 - 5 + 35) % 7 = 3. The same weekday gives 0
                // even if its time has passed.
                start_ = EditorAt(openedAt_, (weekDay_ - today.tm_wday + 7 * 5) % 7, hour, minute, 0);
                break;
            default:
                type_ = kEditDaily;
                // Tomorrow only when the time of day is strictly earlier than the current minute;
                // an equal minute stays today.
                start_ = EditorAt(openedAt_, hour * 60 + minute < today.tm_hour * 60 + today.tm_min ? 1 : 0, hour,
                                  minute, 0);
                break;
        }
    }
    const int duration = source.getDuration();
    // The duration in minutes sets the restart: 90 gives start + 5400 seconds.
    restart_ = start_ + static_cast<std::time_t>(duration) * 60;
    displayFormat_ = source.getDisplayFormat();
    switch (displayFormat_) {
        case core::DISPLAY_FORMAT_DATE_TIME:
            restartMode_ = kRestartDuration;
            // 1530 minutes splits into 1 day, 1 hour and 30 minutes.
            days_ = duration / 1440;
            hours_ = (duration % 1440) / 60;
            minutes_ = duration % 60;
            break;
        case core::DISPLAY_FORMAT_ONE_TIME:
            restartMode_ = sourceIsRecurring_ ? kRestartNextDay : kRestartDateTime;
            break;
        default:
            // Any other format is treated as time of day, and the restart mode depends on whether
            // the restart falls on the start's date.
            displayFormat_ = core::DISPLAY_FORMAT_TIME_OF_DAY;
            restartMode_ = EditorSameDate(start_, restart_) ? kRestartSameDay : kRestartNextDay;
            break;
    }
}

void ShutdownEventEditor::ChooseType(int type) {
    // Only the date-time restart is tied to one-time events, so a recurring type drops it and
    // switches to same-day.
    if (type < kEditOneTime || type > kEditDaily) return;
    type_ = type;
    if (type_ != kEditOneTime && restartMode_ == kRestartDateTime) ChooseRestartMode(kRestartSameDay);
}

void ShutdownEventEditor::ChooseRestartMode(int mode) {
    if (mode < kRestartSameDay || mode > kRestartDateTime) return;
    if (mode == kRestartDateTime && !OffersDateTimeRestart()) return;
    restartMode_ = mode;
    switch (mode) {
        case kRestartDuration: {
            displayFormat_ = core::DISPLAY_FORMAT_DATE_TIME;
            // A negative span counts as 0. Span 93784 s gives 1 day, 2 hours and 3 minutes;
            // RecomputeRestart then drops the leftover 4 seconds. Over 44 days, days are capped
            // while hours and minutes keep the remainder, which shortens the restart.
            const std::time_t span = std::max<std::time_t>(restart_ - start_, 0);
            days_ = static_cast<int>(std::min<std::time_t>(span / 86400, kEditorMostDays));
            hours_ = static_cast<int>(span / 3600 - (span / 86400) * 24);
            minutes_ = static_cast<int>(span / 60 - (span / 3600) * 60);
            RecomputeRestart();
            break;
        }
        case kRestartDateTime:
            displayFormat_ = core::DISPLAY_FORMAT_ONE_TIME;
            break;
        case kRestartNextDay: {
            displayFormat_ = core::DISPLAY_FORMAT_TIME_OF_DAY;
            // Keeps the restart's time of day but puts it on the day after the start.
            const std::tm at = EditorLocal(restart_);
            restart_ = EditorAt(start_, 1, at.tm_hour, at.tm_min, at.tm_sec);
            break;
        }
        default:
            displayFormat_ = core::DISPLAY_FORMAT_TIME_OF_DAY;
            break;
    }
}

void ShutdownEventEditor::ChooseSegment(int segment) {
    const std::vector<int> choices = SegmentChoices();
    if (std::find(choices.begin(), choices.end(), segment) != choices.end()) segment_ = segment;
}

// Both setters drop the seconds, matching the minute grid that Now uses.
void ShutdownEventEditor::SetStart(std::time_t start) { start_ = start - EditorLocal(start).tm_sec; }

void ShutdownEventEditor::SetRestart(std::time_t restart) { restart_ = restart - EditorLocal(restart).tm_sec; }

void ShutdownEventEditor::ChooseMonthDay(int day) {
    // kDays from the event class bounds the stored zero-based day index.
    if (day < 0 || day >= core::QVRecurringShutdownEvent::kDays) return;
    monthDay_ = day;
    MoveMonthlyStart(day);
}

int ShutdownEventEditor::TypeMonthDay(const std::string& text) {
    int value = 0;
    int day = 0;
    // "15" stores index 14, "31" is capped to 28 and stores 27, and "0" or non-numeric text stores
    // 0. The stored index is returned for the view.
    if (EditorTypedNumber(text, &value)) {
        value = std::min(value, kEditorLastTypedMonthDay);
        day = value > 0 ? value - 1 : 0;
    }
    ChooseMonthDay(day);
    return monthDay_;
}

void ShutdownEventEditor::ChooseWeekDay(int day) {
    if (day >= 0 && day <= 6) weekDay_ = day;
}

void ShutdownEventEditor::MoveMonthlyStart(int day) {
    // Uses the present time, not openedAt_. The target is day+1 of this month, or of next month
    // when that day is today or already past: on the 20th, index 4 gives the 5th of next month and
    // index 24 gives the 25th.
    const std::tm today = EditorLocal(Now());
    const std::tm startAt = EditorLocal(start_);
    const std::tm restartAt = EditorLocal(restart_);
    const std::time_t span = restart_ - start_;
    std::tm target = today;
    target.tm_mday = day + 1;
    if (day + 1 <= today.tm_mday) target.tm_mon += 1;  // mktime carries December into January
    target.tm_hour = startAt.tm_hour;
    target.tm_min = startAt.tm_min;
    target.tm_sec = 0;
    start_ = EditorMake(target);
    // The restart keeps its time of day, on the same number of days after the start.
    const int restartDays = static_cast<int>(span / 86400);
    restart_ = EditorAt(start_, restartDays, restartAt.tm_hour, restartAt.tm_min, 0);
    // Start 23:00 and restart 01:00 two hours later give restartDays 0; 01:00 on the start's date
    // falls before the start, so the restart moves one more day.
    if (restart_ < start_) restart_ = EditorAt(start_, restartDays + 1, restartAt.tm_hour, restartAt.tm_min, 0);
}

void ShutdownEventEditor::ChooseDuration(int days, int hours, int minutes) {
    // Each part is clamped on its own, so typed 99 hours becomes 23.
    days_ = std::clamp(days, 0, kEditorMostDays);
    hours_ = std::clamp(hours, 0, kEditorMostHours);
    minutes_ = std::clamp(minutes, 0, kEditorMostMinutes);
    RecomputeRestart();
}

int ShutdownEventEditor::TypeDays(const std::string& text) {
    // Text that does not parse leaves the value unchanged; the current value is returned so the
    // view can show it again.
    int value = days_;
    if (EditorTypedNumber(text, &value)) ChooseDuration(value, hours_, minutes_);
    return days_;
}

int ShutdownEventEditor::TypeHours(const std::string& text) {
    int value = hours_;
    if (EditorTypedNumber(text, &value)) ChooseDuration(days_, value, minutes_);
    return hours_;
}

int ShutdownEventEditor::TypeMinutes(const std::string& text) {
    int value = minutes_;
    if (EditorTypedNumber(text, &value)) ChooseDuration(days_, hours_, value);
    return minutes_;
}

void ShutdownEventEditor::RecomputeRestart() {
    // days_ is widened before multiplying; the hour and minute terms stay small enough for int.
    restart_ = start_ + static_cast<std::time_t>(days_) * 86400 + hours_ * 3600 + minutes_ * 60;
}

void ShutdownEventEditor::PutSourceBack() {
    // It was in the schedule a moment ago: added unchecked.
    if (sourceIsRecurring_) {
        schedule_.addRecurringEvent(savedRecurring_, false);
    } else {
        schedule_.addNonRecurringEvent(savedOneTime_, false);
    }
}

ShutdownEventEditor::OkOutcome ShutdownEventEditor::Ok() {
    // On failure only start_ is restored; restart_ keeps whatever the switch below rebuilt.
    const std::time_t keptStart = start_;
    const std::tm startAt = EditorLocal(start_);
    const std::tm restartAt = EditorLocal(restart_);
    bool valid = start_ > 0;
    if (valid) {
        switch (restartMode_) {
            // Same-day and next-day restarts take the restart's hour and minute and put them on
            // the start's date or the next date. Duration recomputes the restart, and date-time
            // keeps restart_ as set.
            case kRestartSameDay:
                restart_ = EditorAt(start_, 0, restartAt.tm_hour, restartAt.tm_min, startAt.tm_sec);
                break;
            case kRestartNextDay:
                restart_ = EditorAt(start_, 1, restartAt.tm_hour, restartAt.tm_min, startAt.tm_sec);
                break;
            case kRestartDuration:
                RecomputeRestart();
                break;
            default:
                break;
        }
        // An editor left open is checked against the time of OK too.
        const std::time_t earliest = std::max(openedAt_, Now()) + kEditorLeadSeconds;
        // Opened at 10:00 and confirmed at 10:20 gives an earliest one-time start of 10:50.
        if (type_ == kEditOneTime && start_ < earliest) valid = false;
        if (restart_ - start_ < kEditorShortestSeconds || restart_ - start_ > kEditorLongestSeconds) valid = false;
    }
    if (!valid) {
        start_ = keptStart;
        return {OkOutcome::kInvalid, LoadResString(ids::kScheduleTimesInvalid)};
    }
    // The longest-span check above keeps this within 16 bits.
    const auto minutes = static_cast<uint16_t>((restart_ - start_) / 60);
    core::QVNonRecurringShutdownEvent oneTime;
    core::QVRecurringShutdownEvent recurring;
    core::QVShutdownEvent* working = &oneTime;
    if (type_ == kEditOneTime) {
        oneTime.setScheduledOffDateTime(static_cast<int32_t>(start_));
        oneTime.setDisplayFormat(displayFormat_);
    } else {
        // The recurring type is the editor's type minus one. The day is the month-day index for
        // monthly, the weekday for weekly and 0 for daily, and the hour and minute come from the
        // start's local time.
        recurring.setRecurringType(static_cast<core::QVRecurringShutdownTypes>(type_ - 1));
        recurring.setDay(static_cast<uint8_t>(type_ == kEditMonthly ? monthDay_ : type_ == kEditWeekly ? weekDay_ : 0));
        recurring.setHour(static_cast<uint8_t>(startAt.tm_hour));
        recurring.setMinute(static_cast<uint8_t>(startAt.tm_min));
        recurring.setDisplayFormat(displayFormat_);
        working = &recurring;
    }
    working->setLoadSegmentNum(static_cast<uint16_t>(segment_));
    working->setDuration(minutes);

    const bool replacing = mode_ == EventEditorMode::kReplace && hasSource_;
    // The source is removed before the add, so the replacement is not refused for clashing with
    // the event it replaces.
    if (replacing) {
        if (sourceIsRecurring_) {
            schedule_.removeRecurringEvent(&savedRecurring_);
        } else {
            schedule_.removeNonRecurringEvent(&savedOneTime_);
        }
    }
    try {
        if (type_ == kEditOneTime) {
            schedule_.addNonRecurringEvent(oneTime);
        } else {
            schedule_.addRecurringEvent(recurring);
        }
    } catch (const core::ExceptionInvalidSchedule& clash) {
        OkOutcome outcome{OkOutcome::kClash, std::string()};
        // When the exception names no events, the message compares the new event with itself.
        // Either way the removed source goes back before returning.
        if (clash.GetNewEvent() != nullptr && clash.GetScheduledEvent() != nullptr) {
            outcome.message = ScheduleClashMessage(*clash.GetNewEvent(), *clash.GetScheduledEvent(), twentyFourHour_);
        } else {
            outcome.message = ScheduleClashMessage(*working, *working, twentyFourHour_);
        }
        if (replacing) PutSourceBack();
        return outcome;
    } catch (...) {
        // A refusal of another kind: the replaced event is not lost either.
        if (replacing) PutSourceBack();
        throw;
    }
    // Reached only when the add did not throw.
    return {OkOutcome::kSaved, std::string()};
}

}  // namespace console
