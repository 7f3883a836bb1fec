#pragma once
// Scheduled shutdowns of one load segment: once at a date and time, or every
// month, week or day at a time of day. The schedule (QVShutdownSchedule)
// keeps copies of these values and gives each stored copy a handle, its slot
// in the schedule; a copy of a stored event carries that handle, so either
// one names the stored event.
//
// On the wire an event is a 10-byte entry of the schedule records (ids 113
// and 114): segment, recurring flag, the start (seconds since 1970, or type,
// day, hour and minute), the minutes off and the display format.

#include <cstdint>
#include <memory>

#include "protocol/nidi.h"

namespace core {

// How the console presents an event; travels in one byte. A recurring event
// never uses the one-time form.
enum QVDisplayFormatTypes : int32_t {
    DISPLAY_FORMAT_DATE_TIME = 0,
    DISPLAY_FORMAT_TIME_OF_DAY = 1,
    DISPLAY_FORMAT_ONE_TIME = 2,
};

enum QVRecurringShutdownTypes : int32_t {
    RECURRING_MONTHLY = 0,
    RECURRING_WEEKLY = 1,
    RECURRING_DAILY = 2,
};

class QVShutdownSchedule;

class QVShutdownEvent {
public:
    static constexpr int16_t kNoHandle = -1;
    static constexpr int16_t kLastHandle = 1023;

    QVShutdownEvent() = default;
    QVShutdownEvent(uint16_t segment, uint16_t duration, QVDisplayFormatTypes format)
        : loadSegment_(segment), duration_(duration), displayFormat_(format) {}
    QVShutdownEvent(const QVShutdownEvent&) = default;
    QVShutdownEvent& operator=(const QVShutdownEvent&) = default;
    virtual ~QVShutdownEvent();
    virtual bool isRecurring() const = 0;

    uint16_t getLoadSegmentNum() const { return loadSegment_; }
    // No range check here: the schedule refuses a segment it cannot store.
    void setLoadSegmentNum(uint16_t segment) { loadSegment_ = segment; }
    uint16_t getDuration() const { return duration_; }
    void setDuration(uint16_t minutes) { duration_ = minutes; }
    QVDisplayFormatTypes getDisplayFormat() const { return displayFormat_; }
    void setDisplayFormat(QVDisplayFormatTypes format) { displayFormat_ = format; }
    // Kept with the event in memory only; the schedule records do not carry it.
    bool getShutdownOSOnly() const { return shutdownOSOnly_; }
    void setShutdownOSOnly(bool only) { shutdownOSOnly_ = only; }

protected:
    friend class QVShutdownSchedule;
    friend struct ShutdownEventAccess;
    int16_t getHandle() const { return handle_; }
    // ExceptionInvalidArgument below -1 or above 1023.
    void setHandle(int16_t handle);

private:
    uint16_t loadSegment_ = 0;
    uint16_t duration_ = 0;
    QVDisplayFormatTypes displayFormat_ = DISPLAY_FORMAT_DATE_TIME;
    bool shutdownOSOnly_ = false;
    int16_t handle_ = kNoHandle;
};

class QVRecurringShutdownEvent : public QVShutdownEvent {
public:
    static constexpr uint8_t kDays = 31;  // monthly: day of the month - 1; weekly: 0 Sunday
    static constexpr uint8_t kHours = 24;
    static constexpr uint8_t kMinutes = 60;

    QVRecurringShutdownEvent() = default;
    ~QVRecurringShutdownEvent() override;
    bool isRecurring() const override { return true; }

    QVRecurringShutdownTypes getRecurringType() const { return type_; }
    void setRecurringType(QVRecurringShutdownTypes type) { type_ = type; }
    uint8_t getDay() const { return day_; }
    uint8_t getHour() const { return hour_; }
    uint8_t getMinute() const { return minute_; }
    // Each throws ExceptionInvalidArgument and keeps the old value when out
    // of range.
    void setDay(uint8_t day);
    void setHour(uint8_t hour);
    void setMinute(uint8_t minute);
    // The one-time display form is refused (ExceptionInvalidArgument).
    void setDisplayFormat(QVDisplayFormatTypes format);

private:
    QVRecurringShutdownTypes type_ = RECURRING_DAILY;
    uint8_t day_ = 0;
    uint8_t hour_ = 0;
    uint8_t minute_ = 0;
};

class QVNonRecurringShutdownEvent : public QVShutdownEvent {
public:
    QVNonRecurringShutdownEvent() = default;
    ~QVNonRecurringShutdownEvent() override;
    bool isRecurring() const override { return false; }

    // Seconds since 1970-01-01 00:00 UTC.
    int32_t getScheduledOffDateTime() const { return offTime_; }
    void setScheduledOffDateTime(int32_t seconds) { offTime_ = seconds; }

private:
    int32_t offTime_ = 0;
};

// A copy of an event made by its kind; the handle goes with it.
std::unique_ptr<QVShutdownEvent> CopyShutdownEvent(const QVShutdownEvent& event);

// The event's wire entry: only the bytes the event fills are written (the
// caller clears the block once).
void PackShutdownEvent(const QVShutdownEvent& event, protocol::NIDIScheduleEntryType& entry);
// The event an entry describes (recurring when byte 1 is not 0). A value the
// event refuses throws ExceptionInvalidArgument.
std::unique_ptr<QVShutdownEvent> UnpackShutdownEvent(const protocol::NIDIScheduleEntryType& entry);

}  // namespace core
