#pragma once
// The editor of one scheduled shutdown event: a one-time event or a monthly,
// weekly or daily one, the load segment it switches off, and when that
// segment comes back (a time the same or the next day, a duration, or for a
// one-time event a date and time). It works on the schedule of the window's
// open transaction and sends nothing itself. The clock is injected so the
// rules can be tried at any moment.

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/objects/shutdown_events.h"

namespace core {
class QVShutdownSchedule;
}  // namespace core

namespace console {

enum class EventEditorMode { kNew, kCopy, kReplace };

// Entries of the type box and of the restart box.
enum EventEditorType { kEditOneTime = 0, kEditMonthly = 1, kEditWeekly = 2, kEditDaily = 3 };
enum EventRestartMode { kRestartSameDay = 0, kRestartNextDay = 1, kRestartDuration = 2, kRestartDateTime = 3 };

class ShutdownEventEditor {
public:
    using Clock = std::function<std::time_t()>;

    struct OkOutcome {
        enum Kind { kSaved, kInvalid, kClash } kind = kSaved;
        std::string message;  // the warning to show for kInvalid and kClash
    };

    // source: the event copied or replaced (null for a new one); it is kept
    // as a copy. segmentCount: the UPS's load segments; with a member
    // computer in segment 0 only segment 0 is offered.
    ShutdownEventEditor(core::QVShutdownSchedule& schedule, EventEditorMode mode, const core::QVShutdownEvent* source,
                        int segmentCount, bool memberInSegmentZero, Clock clock);

    // Opening and the reset button: the editor from its source, or a new
    // one-time event half an hour from now.
    void Open();
    void Reset();

    int Type() const { return type_; }
    int RestartMode() const { return restartMode_; }
    std::time_t Start() const { return start_; }
    std::time_t Restart() const { return restart_; }
    std::time_t OpenedAt() const { return openedAt_; }
    int Days() const { return days_; }
    int Hours() const { return hours_; }
    int Minutes() const { return minutes_; }
    int Segment() const { return segment_; }
    int MonthDay() const { return monthDay_; }
    int WeekDay() const { return weekDay_; }
    core::QVDisplayFormatTypes DisplayFormat() const { return displayFormat_; }
    // The segments the segment box offers, by number.
    std::vector<int> SegmentChoices() const;
    // Whether the restart box offers its date-and-time entry (one-time only).
    bool OffersDateTimeRestart() const { return type_ == kEditOneTime; }

    // The clock form of the clash message's texts.
    void SetTwentyFourHour(bool twentyFourHour) { twentyFourHour_ = twentyFourHour; }

    void ChooseType(int type);
    void ChooseRestartMode(int mode);
    void ChooseSegment(int segment);
    // A one-time start (date and time pickers) or a recurring start (time picker).
    void SetStart(std::time_t start);
    // The restart pickers of the same-day, next-day and date-and-time modes.
    void SetRestart(std::time_t restart);
    void ChooseMonthDay(int day);
    // Text typed in the monthly day box: returns the day value selected.
    int TypeMonthDay(const std::string& text);
    void ChooseWeekDay(int day);
    void ChooseDuration(int days, int hours, int minutes);
    // Text typed in a duration box: returns the value selected.
    int TypeDays(const std::string& text);
    int TypeHours(const std::string& text);
    int TypeMinutes(const std::string& text);

    // Checks the times and adds the event (replacing the source in replace
    // mode). kSaved: the schedule changed and the editor closes.
    OkOutcome Ok();

private:
    void InitialiseNew();
    void InitialiseFromSource();
    void MoveMonthlyStart(int day);
    void RecomputeRestart();
    std::time_t Now() const;
    void PutSourceBack();

    core::QVShutdownSchedule& schedule_;
    EventEditorMode mode_;
    bool hasSource_ = false;
    bool sourceIsRecurring_ = false;
    core::QVRecurringShutdownEvent savedRecurring_;
    core::QVNonRecurringShutdownEvent savedOneTime_;
    int segmentCount_;
    bool memberInSegmentZero_;
    Clock clock_;
    bool twentyFourHour_ = true;

    int type_ = kEditOneTime;
    int restartMode_ = kRestartSameDay;
    core::QVDisplayFormatTypes displayFormat_ = core::DISPLAY_FORMAT_TIME_OF_DAY;
    std::time_t start_ = 0;
    std::time_t restart_ = 0;
    std::time_t openedAt_ = 0;
    int days_ = 0;
    int hours_ = 0;
    int minutes_ = 5;
    int segment_ = 0;
    int monthDay_ = 0;
    int weekDay_ = 0;
};

// The warning for a clash: the event being added first, then the one
// already scheduled.
std::string ScheduleClashMessage(const core::QVShutdownEvent& added, const core::QVShutdownEvent& scheduled,
                                 bool twentyFourHour);

}  // namespace console
