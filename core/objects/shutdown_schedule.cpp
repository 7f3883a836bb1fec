/*
 * Keeps the console's copy of the shutdown schedule in lists indexed by family and load segment,
 * each list sorted by start, plus a handle table that maps each stored event's handle to the
 * event. An addition is copied in, optionally checked against the event's own segment and against
 * segment 0 through the clash rules, and given the lowest free handle; a removal finds the event
 * by its handle. refresh empties everything and reads the service's entries in blocks. commit
 * writes the whole copy back in blocks and then sends a commit request. A separate check tests an
 * event on a controller-feeding segment against the one-time events of other segments.
 */
#include "core/objects/shutdown_schedule.h"

#include <ctime>

#include "core/objects/controller.h"
#include "core/objects/power_fail_timing.h"

namespace core {

namespace {

constexpr int64_t kMinutesPerDay = 1440;
// One-time starts are in seconds while all durations are in minutes, so this scales a duration
// onto the seconds axis.
constexpr int64_t kScheduleSecondsPerMinute = 60;

// Returns minutes since midnight: 3:30 gives 210.
int64_t TimeOfDay(int hour, int minute) { return static_cast<int64_t>(hour) * 60 + minute; }

// Any refusal in the reply becomes an exception, so a multi-record read or write stops at the
// first refused record.
void Exchange(SafeCommunication& channel, NIDIBase& record) {
    channel.SendAndGetMessage(record, true);
    ThrowIfRefused(record);
}

// Starts of a recurring and a one-time event on one axis, in minutes: the
// time of day, plus the day of the month (monthly) or of the week (weekly).
struct Starts {
    int64_t recurring;
    int64_t oneTime;
};

// Puts both starts on the recurring event's axis in minutes, using the one-time event's local
// time; for a daily event only the time of day counts. Example: a weekly event on day 2 at 03:30
// against a one-time event on a Tuesday at 04:00 gives 2*1440+210 = 3090 and 2*1440+240 = 3120.
Starts StartsOnOneAxis(const QVRecurringShutdownEvent& recurring, const QVNonRecurringShutdownEvent& oneTime) {
    const time_t when = oneTime.getScheduledOffDateTime();
    struct tm local {};
    localtime_r(&when, &local);
    Starts starts{TimeOfDay(recurring.getHour(), recurring.getMinute()), TimeOfDay(local.tm_hour, local.tm_min)};
    if (recurring.getRecurringType() == RECURRING_MONTHLY) {
        // The recurring day gets one added before it is set against tm_mday, which counts from 1.
        starts.recurring += (recurring.getDay() + 1) * kMinutesPerDay;
        starts.oneTime += local.tm_mday * kMinutesPerDay;
    } else if (recurring.getRecurringType() == RECURRING_WEEKLY) {
        starts.recurring += recurring.getDay() * kMinutesPerDay;
        starts.oneTime += local.tm_wday * kMinutesPerDay;
    }
    return starts;
}

// Valid only when isRecurring() is true; every caller checks that before it casts.
const QVRecurringShutdownEvent& AsRecurring(const QVShutdownEvent& event) {
    return static_cast<const QVRecurringShutdownEvent&>(event);
}
const QVNonRecurringShutdownEvent& AsOneTime(const QVShutdownEvent& event) {
    return static_cast<const QVNonRecurringShutdownEvent&>(event);
}

}  // namespace

QVShutdownSchedule::QVShutdownSchedule(SafeCommunication* channel, QVController* controller)
    : QVFeatureComponent(channel), controller_(controller) {}

QVShutdownSchedule::~QVShutdownSchedule() = default;

// ---- Clash rules ------------------------------------------------------------

bool QVShutdownSchedule::periodsOverlap(int64_t a, int64_t b, int64_t c, int64_t d) {
    // Both ends are inclusive. With a=100, b=10, c=110 and d=5 the periods clash, because 110 is
    // not below 110; with c=111 they do not.
    if (a > c) return !(c + d < a);
    return !(a + b < c);
}

bool QVShutdownSchedule::nonRecurringOverlapsNonRecurring(const QVNonRecurringShutdownEvent& first,
                                                          const QVNonRecurringShutdownEvent& second) {
    // Each duration is multiplied by 60 so that it meets the seconds-based start times.
    return periodsOverlap(first.getScheduledOffDateTime(), first.getDuration() * kScheduleSecondsPerMinute,
                          second.getScheduledOffDateTime(), second.getDuration() * kScheduleSecondsPerMinute);
}

bool QVShutdownSchedule::recurringOverlapsNonRecurring(const QVRecurringShutdownEvent& recurring,
                                                       const QVNonRecurringShutdownEvent& oneTime) {
    const Starts starts = StartsOnOneAxis(recurring, oneTime);
    // Both starts are in minutes here, so the durations go in unscaled.
    return periodsOverlap(starts.recurring, recurring.getDuration(), starts.oneTime, oneTime.getDuration());
}

bool QVShutdownSchedule::recurringOverlapsRecurring(const QVRecurringShutdownEvent& scheduled,
                                                    const QVRecurringShutdownEvent& added) {
    const bool eitherDaily =
        scheduled.getRecurringType() == RECURRING_DAILY || added.getRecurringType() == RECURRING_DAILY;
    const bool bothWeekly =
        scheduled.getRecurringType() == RECURRING_WEEKLY && added.getRecurringType() == RECURRING_WEEKLY;
    // Two monthly events, or a monthly event and a weekly one, never clash.
    if (!eitherDaily && !bothWeekly) return false;
    int64_t first = TimeOfDay(scheduled.getHour(), scheduled.getMinute());
    int64_t second = TimeOfDay(added.getHour(), added.getMinute());
    // When either event is daily, the days are dropped and only the times of day are compared, so
    // a daily event at 02:00 clashes with a weekly one at 02:00 on any day.
    if (!eitherDaily) {
        first += scheduled.getDay() * kMinutesPerDay;
        second += added.getDay() * kMinutesPerDay;
    }
    return periodsOverlap(first, scheduled.getDuration(), second, added.getDuration());
}

// Dispatches on each event's isRecurring; in a mixed pair the recurring event is always passed
// first.
bool QVShutdownSchedule::Clashes(const QVShutdownEvent& scheduled, const QVShutdownEvent& added) {
    if (!scheduled.isRecurring() && !added.isRecurring()) {
        return nonRecurringOverlapsNonRecurring(AsOneTime(scheduled), AsOneTime(added));
    }
    if (scheduled.isRecurring() && added.isRecurring()) {
        return recurringOverlapsRecurring(AsRecurring(scheduled), AsRecurring(added));
    }
    if (scheduled.isRecurring()) return recurringOverlapsNonRecurring(AsRecurring(scheduled), AsOneTime(added));
    return recurringOverlapsNonRecurring(AsRecurring(added), AsOneTime(scheduled));
}

void QVShutdownSchedule::testValidAddition(const QVShutdownEvent& event) const {
    const uint16_t segment = event.getLoadSegmentNum();
    auto testList = [&event](const SegmentList& list) {
        for (const auto& scheduled : list) {
            if (Clashes(*scheduled, event)) {
                // The first clash found is the one reported, searching one-time, daily, weekly and
                // monthly events in that order, the event's own segment before segment 0. Both
                // events are copied into the exception, and the lists stay untouched.
                throw ExceptionInvalidSchedule(CopyShutdownEvent(*scheduled), CopyShutdownEvent(event));
            }
        }
    };
    for (Family family : {kOneTime, kDaily, kWeekly, kMonthly}) {
        testList(lists_[family][segment]);
        // Segment 0 is the whole UPS: it switches every other segment off too.
        if (segment != 0) testList(lists_[family][0]);
    }
}

// ---- Adding and removing ------------------------------------------------------

QVShutdownSchedule::Family QVShutdownSchedule::FamilyOf(const QVShutdownEvent& event) {
    if (!event.isRecurring()) return kOneTime;
    switch (AsRecurring(event).getRecurringType()) {
        case RECURRING_MONTHLY:
            return kMonthly;
        case RECURRING_WEEKLY:
            return kWeekly;
        case RECURRING_DAILY:
            return kDaily;
    }
    // Reached for a recurrence type outside the three; callers read kFamilies as meaning no list.
    return kFamilies;
}

// The key is compared only within one list. One-time events use seconds; recurring events use
// minutes of the day, or day*1440 plus minutes. Keys of different families therefore never meet.
int64_t QVShutdownSchedule::StartKey(const QVShutdownEvent& event) {
    if (!event.isRecurring()) return AsOneTime(event).getScheduledOffDateTime();
    const QVRecurringShutdownEvent& recurring = AsRecurring(event);
    const int64_t time = TimeOfDay(recurring.getHour(), recurring.getMinute());
    return recurring.getRecurringType() == RECURRING_DAILY ? time : recurring.getDay() * kMinutesPerDay + time;
}

int16_t QVShutdownSchedule::findAvailableHandle() const {
    // The lowest free slot wins. Slot 1023 is never handed out, so at most 1023 events are held at
    // once.
    for (int handle = 0; handle <= kLastFreeHandle; ++handle) {
        if (handles_[static_cast<size_t>(handle)] == nullptr) return static_cast<int16_t>(handle);
    }
    throw ExceptionInvalidOperation();
}

QVShutdownEvent* QVShutdownSchedule::addEvent(const QVShutdownEvent& event, bool validate) {
    // Checked before validation, because the segment indexes lists_ and the records carry it in
    // one byte.
    if (event.getLoadSegmentNum() > kLastStorableSegment) throw ExceptionInvalidArgument();
    if (validate) testValidAddition(event);
    const int16_t handle = findAvailableHandle();
    std::unique_ptr<QVShutdownEvent> stored = CopyShutdownEvent(event);
    stored->setHandle(handle);
    QVShutdownEvent* result = stored.get();
    handles_[static_cast<size_t>(handle)] = result;
    // Counts every addition; only clearSchedule resets it, and removals do not lower it.
    ++entriesMade_;

    const Family family = FamilyOf(*stored);
    // An event of another recurrence type keeps its handle but joins no list and no count, so it
    // is neither listed, transmitted nor removable.
    if (family == kFamilies) {
        unlisted_.push_back(std::move(stored));
        return result;
    }
    SegmentList& list = lists_[family][stored->getLoadSegmentNum()];
    const int64_t key = StartKey(*stored);
    auto at = list.begin();
    while (at != list.end() && StartKey(**at) <= key) ++at;
    list.insert(at, std::move(stored));
    ++counts_[family];
    return result;
}

QVRecurringShutdownEvent* QVShutdownSchedule::addRecurringEvent(QVRecurringShutdownEvent event, bool validate) {
    // Returns the stored copy, not the argument, which was taken by value.
    return static_cast<QVRecurringShutdownEvent*>(addEvent(event, validate));
}

QVNonRecurringShutdownEvent* QVShutdownSchedule::addNonRecurringEvent(QVNonRecurringShutdownEvent event,
                                                                      bool validate) {
    return static_cast<QVNonRecurringShutdownEvent*>(addEvent(event, validate));
}

void QVShutdownSchedule::removeEvent(const QVShutdownEvent* event, Family family) {
    // The count checked first belongs to the caller's family; the stored event's own family is
    // checked again below.
    if (counts_[family] == 0) throw ExceptionInvalidOperation();
    const int16_t handle = event->getHandle();
    if (handle < 0 || handle >= kHandles) throw ExceptionInvalidOperation();
    QVShutdownEvent* stored = handles_[static_cast<size_t>(handle)];
    if (stored == nullptr || stored->getLoadSegmentNum() >= kSegmentLists) throw ExceptionInvalidOperation();
    // The stored event's own family, whatever the caller's copy says.
    const Family storedFamily = FamilyOf(*stored);
    if (storedFamily == kFamilies || counts_[storedFamily] == 0) throw ExceptionInvalidOperation();
    SegmentList& list = lists_[storedFamily][stored->getLoadSegmentNum()];
    for (auto at = list.begin(); at != list.end(); ++at) {
        // The match is by pointer identity with the handle table's entry, which is why a caller's
        // copy carrying the same handle also works.
        if (at->get() == stored) {
            handles_[static_cast<size_t>(handle)] = nullptr;
            list.erase(at);
            --counts_[storedFamily];
            return;
        }
    }
    throw ExceptionInvalidOperation();
}

void QVShutdownSchedule::removeRecurringEvent(const QVRecurringShutdownEvent* event) {
    if (event == nullptr) throw ExceptionInvalidArgument();
    const Family family = FamilyOf(*event);
    // A recurring event of another type is ignored without an error.
    if (family == kFamilies) return;
    removeEvent(event, family);
}

void QVShutdownSchedule::removeNonRecurringEvent(const QVNonRecurringShutdownEvent* event) {
    if (event == nullptr) throw ExceptionInvalidArgument();
    removeEvent(event, kOneTime);
}

// ---- Listing --------------------------------------------------------------------

std::vector<QVShutdownEvent*> QVShutdownSchedule::getScheduleEvents(std::initializer_list<Family> families,
                                                                     int first, int last) {
    std::vector<QVShutdownEvent*> events;
    for (Family family : families) {
        for (int segment = first; segment <= last; ++segment) {
            // These are pointers into the owned lists; a removal or clearSchedule destroys the
            // events they point to.
            for (const auto& event : lists_[family][static_cast<size_t>(segment)]) events.push_back(event.get());
        }
    }
    return events;
}

std::vector<QVShutdownEvent*> QVShutdownSchedule::getRecurringEvents(bool refreshFirst) {
    if (refreshFirst) refresh();
    return getScheduleEvents({kMonthly, kWeekly, kDaily}, 0, kSegmentLists - 1);
}

std::vector<QVShutdownEvent*> QVShutdownSchedule::getNonRecurringEvents(bool refreshFirst) {
    if (refreshFirst) refresh();
    return getScheduleEvents({kOneTime}, 0, kSegmentLists - 1);
}

std::vector<QVShutdownEvent*> QVShutdownSchedule::getRecurringEventsByLoadSegment(int16_t segment,
                                                                                   bool refreshFirst) {
    if (segment < 0 || segment >= kSegmentLists) throw ExceptionInvalidArgument();
    if (refreshFirst) refresh();
    return getScheduleEvents({kMonthly, kWeekly, kDaily}, segment, segment);
}

std::vector<QVShutdownEvent*> QVShutdownSchedule::getNonRecurringEventsByLoadSegment(int16_t segment,
                                                                                      bool refreshFirst) {
    if (segment < 0 || segment >= kSegmentLists) throw ExceptionInvalidArgument();
    if (refreshFirst) refresh();
    return getScheduleEvents({kOneTime}, segment, segment);
}

uint16_t QVShutdownSchedule::getNumRecurringEvents() const {
    // Events of other recurrence types are not counted.
    return static_cast<uint16_t>(counts_[kMonthly] + counts_[kWeekly] + counts_[kDaily]);
}

// ---- Reading and writing ----------------------------------------------------------

void QVShutdownSchedule::clearSchedule() {
    for (FamilyLists& family : lists_) {
        for (SegmentList& list : family) list.clear();
    }
    unlisted_.clear();
    // Every pointer returned before this call now dangles.
    handles_.fill(nullptr);
    entriesMade_ = 0;
    counts_.fill(0);
}

void QVShutdownSchedule::loadEvents() {
    SafeCommunication& channel = requireChannel();
    sizeRecord_.ConstructGetMsg();
    Exchange(channel, sizeRecord_);
    uint32_t remaining = sizeRecord_.GetData();
    // Reads in blocks of at most 800: 1700 entries go as 800 from 0, 800 from 800, then 100 from
    // 1600.
    uint32_t start = 0;
    while (remaining != 0) {
        const uint16_t count = remaining <= kEntriesPerBlock ? static_cast<uint16_t>(remaining) : kEntriesPerBlock;
        // If the range message cannot be built, that block is skipped, but start still advances so
        // later blocks keep their offsets.
        if (scheduleRecord_.ConstructGetRangeMsg(start, count)) {
            Exchange(channel, scheduleRecord_);
            const NIDIAdvShutdownSchedDataType block = scheduleRecord_.GetData();
            // The loop is also bounded by the array size, so a larger entryCount in a reply cannot
            // read past the entries.
            for (size_t i = 0; i < block.entryCount && i < block.entries.size(); ++i) {
                // Added without validation, so clashes already held by the service are kept. A
                // segment above 255 or a full handle table still throws and leaves the copy partly
                // filled.
                addEvent(*UnpackShutdownEvent(block.entries[i]), false);
            }
        }
        start += count;
        remaining -= count;
    }
}

std::vector<const QVShutdownEvent*> QVShutdownSchedule::collectEventsForTransmit() const {
    std::vector<const QVShutdownEvent*> events;
    // One-time events come first, then monthly, weekly and daily, each by segment and then by
    // start; unlisted events are left out.
    for (Family family : {kOneTime, kMonthly, kWeekly, kDaily}) {
        for (const SegmentList& list : lists_[family]) {
            for (const auto& event : list) events.push_back(event.get());
        }
    }
    return events;
}

void QVShutdownSchedule::saveEvents() {
    SafeCommunication& channel = requireChannel();
    const uint32_t total = static_cast<uint32_t>(getNumRecurringEvents()) + getNumNonRecurringEvents();
    if (total == 0) {
        // An empty copy is written as a rollback followed by a commit, which empties the service's
        // schedule.
        if (rollbackRecord_.ConstructSetMsg()) Exchange(channel, rollbackRecord_);
        if (commitRecord_.ConstructSetMsg()) Exchange(channel, commitRecord_);
        return;
    }
    // The total comes from the counts, which match the listed events that collectEventsForTransmit
    // gathers.
    sizeRecord_.SetData(total);
    if (sizeRecord_.ConstructSetMsg()) Exchange(channel, sizeRecord_);

    const std::vector<const QVShutdownEvent*> events = collectEventsForTransmit();
    NIDIAdvShutdownSchedDataType block{};
    uint32_t sent = 0;
    auto sendBlock = [&](uint16_t count) {
        // firstEntry is the running index of entries already sent: 1000 events go as 800 from 0,
        // then 200 from 800.
        block.firstEntry = sent;
        block.entryCount = count;
        block.zero = 0;
        scheduleRecord_.SetData(block);
        if (scheduleRecord_.ConstructSetMsg()) Exchange(channel, scheduleRecord_);
        sent += count;
    };
    uint16_t packed = 0;
    for (const QVShutdownEvent* event : events) {
        // The block is reused, so entries beyond entryCount still hold data from the previous
        // block.
        PackShutdownEvent(*event, block.entries[packed]);
        if (++packed == kEntriesPerBlock) {
            sendBlock(packed);
            packed = 0;
        }
    }
    if (packed != 0) sendBlock(packed);
    if (commitRecord_.ConstructSetMsg()) Exchange(channel, commitRecord_);
}

void QVShutdownSchedule::refresh() {
    clearSchedule();
    loadEvents();
}

void QVShutdownSchedule::beginTransaction() {
    beginTransactionWith([this] { refresh(); });
}

void QVShutdownSchedule::commit() {
    // A write that throws after this leaves the transaction already closed.
    QVFeatureComponent::commit();
    saveEvents();
}

void QVShutdownSchedule::rollback() {
    QVFeatureComponent::rollback();
    // Local edits are dropped by reading the service's schedule anew.
    refresh();
}

void QVShutdownSchedule::resetSchedule() {
    // Both messages are built before either is sent, so a build failure sends nothing.
    if (!rollbackRecord_.ConstructSetMsg() || !commitRecord_.ConstructSetMsg()) return;
    NIDIBase* const batch[] = {&rollbackRecord_, &commitRecord_};
    int32_t statuses[2] = {};
    // The per-message statuses are never read back; refusal is judged from each record.
    requireChannel().SendAndGetMessages(batch, statuses, 2, true);
    ThrowIfRefused(rollbackRecord_);
    ThrowIfRefused(commitRecord_);
}

// ---- The controller's own segment --------------------------------------------------

bool QVShutdownSchedule::controllerPeriodsNotOverlap(int32_t a, int32_t b, int32_t c, int32_t) {
    // True when c lies in [a, a + b]; d is not used. With a=100 and b=30, c=120 gives true and
    // c=90 gives false, whatever d is.
    return a <= c && static_cast<int64_t>(c) <= static_cast<int64_t>(a) + b;
}

bool QVShutdownSchedule::testControllerAgainstMember(const QVNonRecurringShutdownEvent* scheduled,
                                                     const QVNonRecurringShutdownEvent* added) const {
    // Times are in seconds, so the durations are scaled by 60. The result is true when the added
    // event starts inside the scheduled one.
    return controllerPeriodsNotOverlap(scheduled->getScheduledOffDateTime(), scheduled->getDuration() * 60,
                                       added->getScheduledOffDateTime(), added->getDuration() * 60);
}

bool QVShutdownSchedule::recurringControllerOffline(const QVRecurringShutdownEvent& event,
                                                    const SegmentList& oneTimes) const {
    for (const auto& scheduled : oneTimes) {
        const Starts starts = StartsOnOneAxis(event, AsOneTime(*scheduled));
        // Starts come from the minute axis of StartsOnOneAxis, narrowed to 32 bits. The first
        // one-time event that starts inside the recurring period makes the result false.
        if (controllerPeriodsNotOverlap(static_cast<int32_t>(starts.recurring), event.getDuration(),
                                        static_cast<int32_t>(starts.oneTime), scheduled->getDuration())) {
            return false;
        }
    }
    return true;
}

bool QVShutdownSchedule::nonRecurringControllerOffline(const QVNonRecurringShutdownEvent& event,
                                                       const SegmentList& oneTimes) const {
    bool result = true;
    // Only clashing one-time events decide, and each one overwrites the result. The last clashing
    // event in list order therefore decides: true only if the event starts inside that event's
    // period.
    for (const auto& scheduled : oneTimes) {
        if (nonRecurringOverlapsNonRecurring(AsOneTime(*scheduled), event)) {
            result = testControllerAgainstMember(&AsOneTime(*scheduled), &event);
        }
    }
    return result;
}

bool QVShutdownSchedule::isValidAgainstControllerOffline(const QVShutdownEvent* event, bool recurring) {
    if (event == nullptr || controller_ == nullptr || recurring != event->isRecurring()) {
        throw ExceptionInvalidArgument();
    }
    const uint16_t own = event->getLoadSegmentNum();
    QVPowerFailTiming* timing = controller_->GetPFRT();
    // Segment 0 always counts as feeding the controller. Another segment counts only when the
    // power-fail timing says so, and a missing timing object means it does not.
    const bool holdsController = own == 0 || (timing != nullptr && timing->segmentHasController(own));
    if (!holdsController) return true;
    // Without a UPS no segment is checked, and the event passes.
    const int segments = controller_->getUps() != nullptr ? controller_->getUps()->getNumLoadSegments() : 0;
    for (int segment = 0; segment < segments && segment < kSegmentLists; ++segment) {
        // The event's own segment is skipped, except segment 0, whose one-time events are tested
        // too.
        if (own != 0 && segment == own) continue;
        const SegmentList& oneTimes = lists_[kOneTime][static_cast<size_t>(segment)];
        const bool fine = recurring ? recurringControllerOffline(AsRecurring(*event), oneTimes)
                                    : nonRecurringControllerOffline(AsOneTime(*event), oneTimes);
        if (!fine) return false;
    }
    return true;
}

}  // namespace core
