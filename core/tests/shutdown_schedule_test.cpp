// The shutdown events and the schedule's rules in memory: setters and the
// 10-byte wire entry, clash rules in a pinned time zone (CET/CEST), handles,
// order, removal and the segment bounds. No request goes out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/objects/shutdown_schedule.h"

namespace core {

// Exposes the protected event handle to the handle tests below, which compare it with the slot
// index each stored event was given.
struct ShutdownEventAccess {
    static int16_t Handle(const QVShutdownEvent& event) { return event.getHandle(); }
};

namespace {

// A POSIX TZ rule that SetUp installs, so Local() and the schedule's local-time clash checks
// produce the same instants on any host. Without it, the summer-time and weekday cases could shift
// by the host's offset.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Turns local calendar fields into epoch seconds under the active TZ. It is only meaningful after
// SetUp has installed kZone. mktime normalizes out-of-range fields. The result is narrowed to
// int32_t, the type of a one-time event's start.
int32_t Local(int year, int month, int day, int hour, int minute) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // -1 lets mktime decide whether summer time applies, so 2027-07-01 08:15 gets the CEST offset
    // and 2027-01-04 10:00 gets CET.
    t.tm_isdst = -1;
    return static_cast<int32_t>(mktime(&t));
}

// The start is in seconds and the duration is in minutes. The clash table relies on this: a
// 30-minute event at monday1000 ends at monday1000 + 30 * 60.
QVNonRecurringShutdownEvent OneTime(uint16_t segment, int32_t start, uint16_t minutes) {
    QVNonRecurringShutdownEvent event;
    event.setLoadSegmentNum(segment);
    event.setScheduledOffDateTime(start);
    event.setDuration(minutes);
    return event;
}

// For weekly events, day is the weekday with 0 meaning Sunday. For monthly events, day 0 matched
// the 1st of the month in the clash table. Daily cases pass 0.
QVRecurringShutdownEvent Recurring(uint16_t segment, QVRecurringShutdownTypes type, uint8_t day, uint8_t hour,
                                   uint8_t minute, uint16_t minutes) {
    QVRecurringShutdownEvent event;
    event.setLoadSegmentNum(segment);
    event.setRecurringType(type);
    event.setDay(day);
    event.setHour(hour);
    event.setMinute(minute);
    event.setDuration(minutes);
    return event;
}

class ScheduleRulesTest : public ::testing::Test {
protected:
    // The old TZ is copied into a std::string before setenv, because setenv may invalidate the
    // pointer getenv returned. tzset makes the C library re-read the zone.
    void SetUp() override {
        const char* old = getenv("TZ");
        savedZone_ = old != nullptr ? old : "";
        // Tracks unset apart from set-but-empty, so TearDown can restore exactly the state it
        // found.
        hadZone_ = old != nullptr;
        setenv("TZ", kZone, 1);
        tzset();
    }
    // Restores the caller's zone, so later tests in the same process do not inherit CET/CEST.
    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", savedZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // Both constructor arguments are null. Only in-memory add, remove and list calls are made on
    // it.
    QVShutdownSchedule schedule_{nullptr, nullptr};
    std::string savedZone_;
    bool hadZone_ = false;
};

// ---- Events -------------------------------------------------------------------

TEST(ShutdownEvent, SettersRefuseValuesOutOfRangeAndKeepTheOldOne) {
    QVRecurringShutdownEvent event;
    // Accepting day 30 is checked under each recurring type. The loop leaves the type at
    // RECURRING_DAILY.
    for (auto type : {RECURRING_MONTHLY, RECURRING_WEEKLY, RECURRING_DAILY}) {
        event.setRecurringType(type);
        EXPECT_NO_THROW(event.setDay(30));
    }
    // A refused value throws and leaves the previous value (30) in place, as the getter check
    // confirms. The same holds for hour and minute below.
    EXPECT_THROW(event.setDay(31), ExceptionInvalidArgument);
    EXPECT_EQ(event.getDay(), 30);
    EXPECT_NO_THROW(event.setHour(23));
    EXPECT_THROW(event.setHour(24), ExceptionInvalidArgument);
    EXPECT_EQ(event.getHour(), 23);
    EXPECT_NO_THROW(event.setMinute(59));
    EXPECT_THROW(event.setMinute(60), ExceptionInvalidArgument);
    EXPECT_EQ(event.getMinute(), 59);
    // A recurring event refuses the one-time display format, while a non-recurring event accepts
    // it.
    EXPECT_THROW(event.setDisplayFormat(DISPLAY_FORMAT_ONE_TIME), ExceptionInvalidArgument);
    EXPECT_NO_THROW(event.setDisplayFormat(DISPLAY_FORMAT_TIME_OF_DAY));

    QVNonRecurringShutdownEvent once;
    EXPECT_NO_THROW(once.setDisplayFormat(DISPLAY_FORMAT_ONE_TIME));
    once.setLoadSegmentNum(300);  // the event takes it; the schedule refuses it
    EXPECT_EQ(once.getLoadSegmentNum(), 300);
}

TEST(ShutdownEvent, WireEntryRoundTripsBothKinds) {
    QVRecurringShutdownEvent weekly = Recurring(3, RECURRING_WEEKLY, 6, 23, 59, 1440);
    weekly.setDisplayFormat(DISPLAY_FORMAT_TIME_OF_DAY);
    // Uses edge values: the largest one-byte segment, a negative start and the largest 16-bit
    // duration. Their sign and width must survive the pack and unpack round trip.
    QVNonRecurringShutdownEvent once = OneTime(255, -2, 65535);
    once.setDisplayFormat(DISPLAY_FORMAT_ONE_TIME);

    // Zero-initialized so that fields PackShutdownEvent does not set have a known value in the
    // compared bytes.
    protocol::NIDIScheduleEntryType entry{};
    PackShutdownEvent(weekly, entry);
    std::array<uint8_t, 10> bytes{};
    // Packs the record into the 10-byte buffer that is compared byte for byte with the expected
    // entry.
    protocol::NIDIPackRecord(entry, bytes.data(), bytes.size());
    EXPECT_EQ(bytes, (std::array<uint8_t, 10>{3, 1, 1, 6, 23, 59, 0xA0, 0x05, 1, 0}));
    // Unpacking returns an owning pointer to the base type. isRecurring decides which static_cast
    // below is valid.
    auto back = UnpackShutdownEvent(protocol::NIDIUnpackRecord<protocol::NIDIScheduleEntryType>(bytes.data(), 10));
    ASSERT_TRUE(back->isRecurring());
    const auto& r = static_cast<const QVRecurringShutdownEvent&>(*back);
    EXPECT_EQ(r.getLoadSegmentNum(), 3);
    EXPECT_EQ(r.getRecurringType(), RECURRING_WEEKLY);
    EXPECT_EQ(r.getDay(), 6);
    EXPECT_EQ(r.getHour(), 23);
    EXPECT_EQ(r.getMinute(), 59);
    EXPECT_EQ(r.getDuration(), 1440);
    EXPECT_EQ(r.getDisplayFormat(), DISPLAY_FORMAT_TIME_OF_DAY);

    // Reset before reuse so nothing left from the weekly pack leaks into the one-time entry.
    entry = {};
    PackShutdownEvent(once, entry);
    protocol::NIDIPackRecord(entry, bytes.data(), bytes.size());
    EXPECT_EQ(bytes, (std::array<uint8_t, 10>{255, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0}));
    back = UnpackShutdownEvent(protocol::NIDIUnpackRecord<protocol::NIDIScheduleEntryType>(bytes.data(), 10));
    ASSERT_FALSE(back->isRecurring());
    const auto& o = static_cast<const QVNonRecurringShutdownEvent&>(*back);
    EXPECT_EQ(o.getScheduledOffDateTime(), -2);
    EXPECT_EQ(o.getDuration(), 65535);
    EXPECT_EQ(o.getLoadSegmentNum(), 255);
    EXPECT_EQ(o.getDisplayFormat(), DISPLAY_FORMAT_ONE_TIME);
}

TEST(ShutdownEvent, UnpackRefusesValuesAnEventRefuses) {
    struct Case {
        const char* what;
        std::array<uint8_t, 10> bytes;
    };
    // Each entry is expected to make UnpackShutdownEvent throw the same exception the setters
    // throw, so a bad entry never becomes an event.
    const Case cases[] = {
        {"day 31", {1, 1, 0, 31, 0, 0, 1, 0, 0, 0}},
        {"hour 24", {1, 1, 0, 0, 24, 0, 1, 0, 0, 0}},
        {"minute 60", {1, 1, 0, 0, 0, 60, 1, 0, 0, 0}},
        {"one-time format on a recurring event", {1, 7, 2, 0, 0, 0, 1, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        const auto entry = protocol::NIDIUnpackRecord<protocol::NIDIScheduleEntryType>(c.bytes.data(), 10);
        // The case description is streamed into the failure message to tell the cases apart.
        EXPECT_THROW(UnpackShutdownEvent(entry), ExceptionInvalidArgument) << c.what;
    }
}

// ---- Clash rules ---------------------------------------------------------------------

struct ClashCase {
    const char* what;
    // Factories rather than events, so each run of the loop builds fresh objects that it owns.
    std::function<std::unique_ptr<QVShutdownEvent>()> scheduled;
    std::function<std::unique_ptr<QVShutdownEvent>()> added;
    // True when adding the second event must throw ExceptionInvalidSchedule.
    bool clash;
};

// Adapts a factory returning a concrete event by value into one returning a base-class unique_ptr.
// Event must be given explicitly, because a lambda cannot be deduced as std::function<Event()>.
template <class Event>
std::function<std::unique_ptr<QVShutdownEvent>()> Make(std::function<Event()> make) {
    return [make] { return std::make_unique<Event>(make()); };
}

TEST_F(ScheduleRulesTest, ClashRules) {
    using R = QVRecurringShutdownEvent;
    using O = QVNonRecurringShutdownEvent;
    const int32_t monday1000 = Local(2027, 1, 4, 10, 0);  // a Monday
    // According to the expectations: intervals that merely touch still clash (10:00 + 30 min
    // against 10:30), but one minute later does not. A scheduled segment 0 event clashes with any
    // segment, yet an added segment 0 event does not clash with one on segment 3. Two monthly
    // events with equal day and time do not clash, while two weekly ones do. Daily events compare
    // only the time of day and do not wrap past midnight.
    const ClashCase cases[] = {
        {"one-time touching the end of another", Make<O>([=] { return OneTime(1, monday1000, 30); }),
         Make<O>([=] { return OneTime(1, monday1000 + 30 * 60, 10); }), true},
        {"one-time a minute after the end", Make<O>([=] { return OneTime(1, monday1000, 30); }),
         Make<O>([=] { return OneTime(1, monday1000 + 31 * 60, 10); }), false},
        {"one-time on another segment", Make<O>([=] { return OneTime(2, monday1000, 30); }),
         Make<O>([=] { return OneTime(1, monday1000, 30); }), false},
        {"one-time on 3 against daily on 0 at the same time",
         Make<R>([] { return Recurring(0, RECURRING_DAILY, 0, 10, 0, 5); }),
         Make<O>([=] { return OneTime(3, monday1000, 5); }), true},
        {"one-time on 0 against daily on 3", Make<R>([] { return Recurring(3, RECURRING_DAILY, 0, 10, 0, 5); }),
         Make<O>([=] { return OneTime(0, monday1000, 5); }), false},
        {"weekly Monday 10:00 60 min, one-time Monday 10:30",
         Make<R>([] { return Recurring(1, RECURRING_WEEKLY, 1, 10, 0, 60); }),
         Make<O>([=] { return OneTime(1, monday1000 + 30 * 60, 5); }), true},
        {"weekly Monday 10:00 60 min, one-time Tuesday 10:30",
         Make<R>([] { return Recurring(1, RECURRING_WEEKLY, 1, 10, 0, 60); }),
         Make<O>([=] { return OneTime(1, Local(2027, 1, 5, 10, 30), 5); }), false},
        {"weekly Sunday is day 0", Make<R>([] { return Recurring(1, RECURRING_WEEKLY, 0, 10, 0, 60); }),
         Make<O>([=] { return OneTime(1, Local(2027, 1, 3, 10, 30), 5); }), true},
        {"monthly day 0 08:00 30 min, one-time on the 1st at 08:15 (summer time)",
         Make<R>([] { return Recurring(1, RECURRING_MONTHLY, 0, 8, 0, 30); }),
         Make<O>([=] { return OneTime(1, Local(2027, 7, 1, 8, 15), 5); }), true},
        {"monthly day 0, one-time on the 2nd", Make<R>([] { return Recurring(1, RECURRING_MONTHLY, 0, 8, 0, 30); }),
         Make<O>([=] { return OneTime(1, Local(2027, 7, 2, 8, 15), 5); }), false},
        {"one-time scheduled first, recurring added", Make<O>([=] { return OneTime(1, monday1000, 5); }),
         Make<R>([] { return Recurring(1, RECURRING_DAILY, 0, 10, 3, 5); }), true},
        {"two monthly at the same day and time", Make<R>([] { return Recurring(1, RECURRING_MONTHLY, 4, 8, 0, 30); }),
         Make<R>([] { return Recurring(1, RECURRING_MONTHLY, 4, 8, 0, 30); }), false},
        {"two weekly at the same day and time", Make<R>([] { return Recurring(1, RECURRING_WEEKLY, 4, 8, 0, 30); }),
         Make<R>([] { return Recurring(1, RECURRING_WEEKLY, 4, 8, 0, 30); }), true},
        {"two weekly on other days", Make<R>([] { return Recurring(1, RECURRING_WEEKLY, 4, 8, 0, 30); }),
         Make<R>([] { return Recurring(1, RECURRING_WEEKLY, 5, 8, 0, 30); }), false},
        {"monthly against weekly", Make<R>([] { return Recurring(1, RECURRING_MONTHLY, 4, 8, 0, 30); }),
         Make<R>([] { return Recurring(1, RECURRING_WEEKLY, 4, 8, 0, 30); }), false},
        {"weekly against daily at another day's same time",
         Make<R>([] { return Recurring(1, RECURRING_WEEKLY, 4, 8, 0, 30); }),
         Make<R>([] { return Recurring(1, RECURRING_DAILY, 0, 8, 20, 5); }), true},
        {"monthly against daily, touching", Make<R>([] { return Recurring(1, RECURRING_MONTHLY, 9, 8, 0, 30); }),
         Make<R>([] { return Recurring(1, RECURRING_DAILY, 0, 8, 30, 5); }), true},
        {"no wrap past midnight: daily 23:50 for 60 against daily 00:10",
         Make<R>([] { return Recurring(1, RECURRING_DAILY, 0, 23, 50, 60); }),
         Make<R>([] { return Recurring(1, RECURRING_DAILY, 0, 0, 10, 5); }), false},
    };
    for (const ClashCase& c : cases) {
        // A new schedule per case, so events from earlier cases cannot cause a clash.
        QVShutdownSchedule schedule(nullptr, nullptr);
        const auto scheduled = c.scheduled();
        const auto added = c.added();
        // The first event is added with validation on. An empty schedule is expected to accept it.
        if (scheduled->isRecurring()) {
            schedule.addRecurringEvent(static_cast<QVRecurringShutdownEvent&>(*scheduled));
        } else {
            schedule.addNonRecurringEvent(static_cast<QVNonRecurringShutdownEvent&>(*scheduled));
        }
        bool clashed = false;
        try {
            if (added->isRecurring()) {
                schedule.addRecurringEvent(static_cast<QVRecurringShutdownEvent&>(*added));
            } else {
                schedule.addNonRecurringEvent(static_cast<QVNonRecurringShutdownEvent&>(*added));
            }
        } catch (const ExceptionInvalidSchedule& clash) {
            clashed = true;
            // The exception carries both the already-scheduled event and the refused one. Their
            // recurrence and segment are checked against the inputs.
            ASSERT_NE(clash.GetScheduledEvent(), nullptr);
            ASSERT_NE(clash.GetNewEvent(), nullptr);
            EXPECT_EQ(clash.GetScheduledEvent()->isRecurring(), scheduled->isRecurring()) << c.what;
            EXPECT_EQ(clash.GetNewEvent()->getLoadSegmentNum(), added->getLoadSegmentNum()) << c.what;
            // A refused event leaves the schedule as it was.
            EXPECT_EQ(schedule.getNumRecurringEvents() + schedule.getNumNonRecurringEvents(), 1) << c.what;
        }
        // Catches both directions: a missing throw fails as well as an unexpected one.
        EXPECT_EQ(clashed, c.clash) << c.what;
    }
}

TEST_F(ScheduleRulesTest, ValidationOffAcceptsClashes) {
    const int32_t start = Local(2027, 1, 4, 10, 0);
    schedule_.addNonRecurringEvent(OneTime(1, start, 30));
    EXPECT_THROW(schedule_.addNonRecurringEvent(OneTime(1, start, 30)), ExceptionInvalidSchedule);
    // Passing false skips the clash check. The duplicate is stored and a pointer to the stored
    // copy is returned.
    EXPECT_NE(schedule_.addNonRecurringEvent(OneTime(1, start, 30), false), nullptr);
    EXPECT_EQ(schedule_.getNumNonRecurringEvents(), 2);
}

// ---- Handles, order, segments ------------------------------------------------------------

TEST_F(ScheduleRulesTest, HandlesAreTheLowestFreeSlotAndTheTableHolds1023) {
    // Events are spaced one hour apart with validation off, so only the table size limits how many
    // are added.
    const int32_t base = Local(2027, 1, 4, 0, 0);
    std::vector<QVNonRecurringShutdownEvent*> stored;
    for (int i = 0; i < 1023; ++i) {
        // Handles are given from 0 upward, so the i-th event gets handle i.
        stored.push_back(schedule_.addNonRecurringEvent(OneTime(1, base + i * 3600, 1), false));
        ASSERT_EQ(ShutdownEventAccess::Handle(*stored.back()), i);
    }
    // The 1024th add throws ExceptionInvalidOperation and the count stays at 1023.
    EXPECT_THROW(schedule_.addNonRecurringEvent(OneTime(2, base, 1), false), ExceptionInvalidOperation);
    EXPECT_EQ(schedule_.getNumNonRecurringEvents(), 1023);

    // Removing through a copy frees that handle; the next event takes it.
    const QVNonRecurringShutdownEvent copy = *stored[5];
    // Removal works through a copy, which shows events are matched by handle rather than by
    // address.
    schedule_.removeNonRecurringEvent(&copy);
    EXPECT_EQ(schedule_.getNumNonRecurringEvents(), 1022);
    const auto* again = schedule_.addNonRecurringEvent(OneTime(2, base, 1), false);
    // The freed handle 5 is reused before any higher free slot.
    EXPECT_EQ(ShutdownEventAccess::Handle(*again), 5);
}

TEST_F(ScheduleRulesTest, EqualKeysKeepTheOrderTheyWereAddedIn) {
    const int32_t t = Local(2027, 1, 4, 10, 0);
    auto* first = schedule_.addNonRecurringEvent(OneTime(2, t, 1), false);
    auto* second = schedule_.addNonRecurringEvent(OneTime(2, t, 2), false);
    // Ten minutes before the others, so it sorts first even though it was added third.
    auto* earlier = schedule_.addNonRecurringEvent(OneTime(2, t - 600, 3), false);
    auto* third = schedule_.addNonRecurringEvent(OneTime(2, t, 4), false);
    // Events are ordered by start time. The three at t keep their insertion order.
    EXPECT_EQ(schedule_.getNonRecurringEventsByLoadSegment(2, false),
              (std::vector<QVShutdownEvent*>{earlier, first, second, third}));

    // The first one goes; the others stay in order.
    schedule_.removeNonRecurringEvent(earlier);
    EXPECT_EQ(schedule_.getNonRecurringEventsByLoadSegment(2, false),
              (std::vector<QVShutdownEvent*>{first, second, third}));
}

TEST_F(ScheduleRulesTest, ListsGoByFamilyThenSegment) {
    auto* daily = schedule_.addRecurringEvent(Recurring(1, RECURRING_DAILY, 0, 1, 0, 5));
    auto* weekly = schedule_.addRecurringEvent(Recurring(2, RECURRING_WEEKLY, 3, 12, 0, 5));
    auto* monthly3 = schedule_.addRecurringEvent(Recurring(3, RECURRING_MONTHLY, 1, 12, 0, 5));
    auto* monthly1 = schedule_.addRecurringEvent(Recurring(1, RECURRING_MONTHLY, 20, 12, 0, 5));
    // The list goes by family (monthly, weekly, daily), then by segment within a family. monthly1
    // comes before monthly3 even though it was added later.
    EXPECT_EQ(schedule_.getRecurringEvents(false),
              (std::vector<QVShutdownEvent*>{monthly1, monthly3, weekly, daily}));
    EXPECT_EQ(schedule_.getRecurringEventsByLoadSegment(1, false),
              (std::vector<QVShutdownEvent*>{monthly1, daily}));
    EXPECT_EQ(schedule_.getNumRecurringEvents(), 4);
    // Lookup accepts segments 0 to 256: -1 and 257 throw, while 256 returns an empty list.
    EXPECT_THROW(schedule_.getRecurringEventsByLoadSegment(-1, false), ExceptionInvalidArgument);
    EXPECT_THROW(schedule_.getNonRecurringEventsByLoadSegment(257, false), ExceptionInvalidArgument);
    EXPECT_TRUE(schedule_.getNonRecurringEventsByLoadSegment(256, false).empty());

    schedule_.removeRecurringEvent(weekly);
    EXPECT_EQ(schedule_.getRecurringEvents(false), (std::vector<QVShutdownEvent*>{monthly1, monthly3, daily}));
}

TEST_F(ScheduleRulesTest, SegmentsThatOneByteCannotCarryAreRefused) {
    // 256 would be stored as 0, the whole UPS.
    EXPECT_THROW(schedule_.addNonRecurringEvent(OneTime(256, 0, 1)), ExceptionInvalidArgument);
    // Recurring events are bounded the same way as one-time events.
    EXPECT_THROW(schedule_.addRecurringEvent(Recurring(257, RECURRING_DAILY, 0, 0, 0, 1)), ExceptionInvalidArgument);
    // A refused add leaves nothing behind.
    EXPECT_EQ(schedule_.getNumNonRecurringEvents() + schedule_.getNumRecurringEvents(), 0);
    // 255, the largest value one byte holds, is accepted.
    EXPECT_NE(schedule_.addNonRecurringEvent(OneTime(255, 0, 1)), nullptr);
}

TEST_F(ScheduleRulesTest, RemovingFromAnEmptyFamilyOrAnUnknownHandleFails) {
    QVNonRecurringShutdownEvent unknown = OneTime(1, 0, 1);
    // Removing from an empty family throws.
    EXPECT_THROW(schedule_.removeNonRecurringEvent(&unknown), ExceptionInvalidOperation);
    const auto* stored = schedule_.addNonRecurringEvent(OneTime(1, 0, 1));
    EXPECT_THROW(schedule_.removeNonRecurringEvent(&unknown), ExceptionInvalidOperation);  // handle -1
    QVRecurringShutdownEvent daily = Recurring(1, RECURRING_DAILY, 0, 0, 0, 1);
    // The recurring family is still empty, so this throws even though a non-recurring event is
    // stored.
    EXPECT_THROW(schedule_.removeRecurringEvent(&daily), ExceptionInvalidOperation);
    // The pointer returned by add carries the assigned handle, so it removes the stored event.
    schedule_.removeNonRecurringEvent(stored);
    EXPECT_EQ(schedule_.getNumNonRecurringEvents(), 0);
}

TEST(ControllerPeriods, StartOfTheSecondWithinTheFirst) {
    // These cases return true exactly when the second start lies in [100, 100 + 60]: 100 and 160
    // are true, 161 and 99 are false. A second length of 999 at 160 does not change the result.
    EXPECT_TRUE(QVShutdownSchedule::controllerPeriodsNotOverlap(100, 60, 100, 0));
    EXPECT_TRUE(QVShutdownSchedule::controllerPeriodsNotOverlap(100, 60, 160, 999));
    EXPECT_FALSE(QVShutdownSchedule::controllerPeriodsNotOverlap(100, 60, 161, 0));
    EXPECT_FALSE(QVShutdownSchedule::controllerPeriodsNotOverlap(100, 60, 99, 0));
}

}  // namespace
}  // namespace core
