/*
 * Checks event fields in the setters and converts events to and from schedule entries.
 * PackShutdownEvent fills the segment, recurring flag, start, duration and display format.
 * UnpackShutdownEvent picks the event kind from the flag byte and passes each value through the
 * checking setters, so an out-of-range entry throws. CopyShutdownEvent clones an event by its
 * kind, handle included.
 */
#include "core/objects/shutdown_events.h"

#include "core/client/exceptions.h"

namespace core {

namespace {

constexpr uint8_t kOneTimeFlag = 0;
constexpr uint8_t kRecurringFlag = 1;

template <class T>
void RequireBelow(T value, T limit) {
    // Only an upper bound is checked, since the values are unsigned; setHour(24) throws and
    // setHour(23) passes.
    if (value >= limit) throw ExceptionInvalidArgument();
}

// Recurring start bytes 2 to 5 of the entry: type, day, hour, minute.
uint32_t RecurringStart(const QVRecurringShutdownEvent& event) {
    // Example: weekly (1), day 3, hour 14, minute 30 packs to 0x1E0E0301. The type is cut to its
    // low byte first.
    return static_cast<uint32_t>(static_cast<uint8_t>(event.getRecurringType())) |
           (static_cast<uint32_t>(event.getDay()) << 8) | (static_cast<uint32_t>(event.getHour()) << 16) |
           (static_cast<uint32_t>(event.getMinute()) << 24);
}

// Index 0 is the low byte; used to take apart the value that RecurringStart builds.
uint8_t ByteOf(uint32_t value, int index) { return static_cast<uint8_t>((value >> (8 * index)) & 0xFF); }

}  // namespace

QVShutdownEvent::~QVShutdownEvent() = default;
QVRecurringShutdownEvent::~QVRecurringShutdownEvent() = default;
QVNonRecurringShutdownEvent::~QVNonRecurringShutdownEvent() = default;

void QVShutdownEvent::setHandle(int16_t handle) {
    // Handles run from kNoHandle (-1) to 1023; the old handle stays when the new one is refused.
    if (handle < kNoHandle || handle > kLastHandle) throw ExceptionInvalidArgument();
    handle_ = handle;
}

void QVRecurringShutdownEvent::setDay(uint8_t day) {
    RequireBelow(day, kDays);
    day_ = day;
}

void QVRecurringShutdownEvent::setHour(uint8_t hour) {
    RequireBelow(hour, kHours);
    hour_ = hour;
}

void QVRecurringShutdownEvent::setMinute(uint8_t minute) {
    RequireBelow(minute, kMinutes);
    minute_ = minute;
}

void QVRecurringShutdownEvent::setDisplayFormat(QVDisplayFormatTypes format) {
    if (format == DISPLAY_FORMAT_ONE_TIME) throw ExceptionInvalidArgument();
    QVShutdownEvent::setDisplayFormat(format);
}

std::unique_ptr<QVShutdownEvent> CopyShutdownEvent(const QVShutdownEvent& event) {
    if (event.isRecurring()) {
        // isRecurring picks the derived type, and copy construction carries every field, including
        // the handle.
        return std::make_unique<QVRecurringShutdownEvent>(static_cast<const QVRecurringShutdownEvent&>(event));
    }
    return std::make_unique<QVNonRecurringShutdownEvent>(static_cast<const QVNonRecurringShutdownEvent&>(event));
}

void PackShutdownEvent(const QVShutdownEvent& event, protocol::NIDIScheduleEntryType& entry) {
    // Only the low byte of the segment is kept, so segment 256 packs as 0.
    entry.head[0] = static_cast<uint8_t>(event.getLoadSegmentNum() & 0xFF);
    if (event.isRecurring()) {
        entry.head[1] = kRecurringFlag;
        entry.startTime = RecurringStart(static_cast<const QVRecurringShutdownEvent&>(event));
    } else {
        entry.head[1] = kOneTimeFlag;
        // The signed seconds are stored as their bit pattern; UnpackShutdownEvent casts them back
        // to int32_t.
        entry.startTime =
            static_cast<uint32_t>(static_cast<const QVNonRecurringShutdownEvent&>(event).getScheduledOffDateTime());
    }
    entry.duration = event.getDuration();
    entry.tail[0] = static_cast<uint8_t>(event.getDisplayFormat());
}

std::unique_ptr<QVShutdownEvent> UnpackShutdownEvent(const protocol::NIDIScheduleEntryType& entry) {
    const auto format = static_cast<QVDisplayFormatTypes>(entry.tail[0]);
    // Only a 0 flag byte means one-time; any other value is read as recurring.
    if (entry.head[1] == kOneTimeFlag) {
        auto event = std::make_unique<QVNonRecurringShutdownEvent>();
        event->setScheduledOffDateTime(static_cast<int32_t>(entry.startTime));
        event->setDuration(entry.duration);
        event->QVShutdownEvent::setDisplayFormat(format);
        event->setLoadSegmentNum(entry.head[0]);
        return event;
    }
    // In this order, so that a refused value ends the read before anything else.
    auto event = std::make_unique<QVRecurringShutdownEvent>();
    // The type byte is not range-checked; any value becomes the enum.
    event->setRecurringType(static_cast<QVRecurringShutdownTypes>(ByteOf(entry.startTime, 0)));
    event->setDay(ByteOf(entry.startTime, 1));
    event->setHour(ByteOf(entry.startTime, 2));
    event->setMinute(ByteOf(entry.startTime, 3));
    event->setDuration(entry.duration);
    // The recurring override refuses DISPLAY_FORMAT_ONE_TIME, so a recurring entry with format
    // byte 2 throws here.
    event->setDisplayFormat(format);
    event->setLoadSegmentNum(entry.head[0]);
    return event;
}

}  // namespace core
