#pragma once
// The console's working copy of the service's scheduled shutdowns: every
// event of the schedule, kept per family (one-time, monthly, weekly, daily)
// and per load segment in order of start. A new event that clashes with one
// already scheduled is refused; the whole schedule is read and written
// through the schedule records (ids 113 to 117 and 143).
//
// Segment 0 stands for the whole UPS: an event on another segment is also
// tested against the events of segment 0. The records carry the segment in
// one byte, so segments above 255 are refused.
//
// Times of day are local time; one-time events are seconds since 1970.
// Periods that only touch clash; no test wraps around midnight.

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "core/objects/feature_component.h"
#include "core/client/nidi_records.h"
#include "core/objects/shutdown_events.h"

namespace core {

class QVController;

class QVShutdownSchedule : public QVFeatureComponent {
public:
    static constexpr int kSegmentLists = 257;
    static constexpr uint16_t kLastStorableSegment = 255;  // one byte on the wire
    static constexpr int kHandles = 1024;
    static constexpr int kLastFreeHandle = 1022;
    static constexpr uint16_t kEntriesPerBlock = 800;

    QVShutdownSchedule(SafeCommunication* channel, QVController* controller);
    ~QVShutdownSchedule() override;
    QVShutdownSchedule(const QVShutdownSchedule&) = delete;
    QVShutdownSchedule& operator=(const QVShutdownSchedule&) = delete;

    // Empties the copy and reads the service's schedule, clashes and all.
    void refresh() override;
    // Opens the transaction and reads; a failed read closes it again.
    void beginTransaction() override;
    // Closes the transaction, then writes the whole schedule (the service
    // puts it in force only with the final commit request, 117).
    void commit() override;
    void rollback() override;

    // The stored copy, with its handle. ExceptionInvalidArgument for a
    // segment above 255, ExceptionInvalidSchedule for a clash,
    // ExceptionInvalidOperation when 1023 events are stored.
    QVRecurringShutdownEvent* addRecurringEvent(QVRecurringShutdownEvent event, bool validate = true);
    QVNonRecurringShutdownEvent* addNonRecurringEvent(QVNonRecurringShutdownEvent event, bool validate = true);
    // By handle: the stored event or any copy of it. ExceptionInvalidOperation
    // when the family is empty or the handle names no stored event.
    void removeRecurringEvent(const QVRecurringShutdownEvent* event);
    void removeNonRecurringEvent(const QVNonRecurringShutdownEvent* event);

    // Monthly, weekly, then daily; each family by segment, each segment in
    // order of start. The pointers stay valid until the event is removed or
    // the schedule is read again.
    std::vector<QVShutdownEvent*> getRecurringEvents(bool refreshFirst);
    std::vector<QVShutdownEvent*> getNonRecurringEvents(bool refreshFirst);
    // ExceptionInvalidArgument for a segment outside 0 to 256.
    std::vector<QVShutdownEvent*> getRecurringEventsByLoadSegment(int16_t segment, bool refreshFirst);
    std::vector<QVShutdownEvent*> getNonRecurringEventsByLoadSegment(int16_t segment, bool refreshFirst);
    uint16_t getNumRecurringEvents() const;
    uint16_t getNumNonRecurringEvents() const { return counts_[kOneTime]; }
    bool isValid() const { return true; }

    // Empties the service's schedule (rollback and commit in one batch); the
    // copy in memory stays as it is.
    void resetSchedule();

    // False when the event would switch off the segment that feeds the
    // controller while a one-time event of another segment begins.
    bool isValidAgainstControllerOffline(const QVShutdownEvent* event, bool recurring);
    bool testControllerAgainstMember(const QVNonRecurringShutdownEvent* scheduled,
                                     const QVNonRecurringShutdownEvent* added) const;
    static bool controllerPeriodsNotOverlap(int32_t a, int32_t b, int32_t c, int32_t d);

    // The clash rules, open for their tests: [a, a + b] against [c, c + d].
    static bool periodsOverlap(int64_t a, int64_t b, int64_t c, int64_t d);
    static bool nonRecurringOverlapsNonRecurring(const QVNonRecurringShutdownEvent& first,
                                                 const QVNonRecurringShutdownEvent& second);
    static bool recurringOverlapsNonRecurring(const QVRecurringShutdownEvent& recurring,
                                              const QVNonRecurringShutdownEvent& oneTime);
    static bool recurringOverlapsRecurring(const QVRecurringShutdownEvent& scheduled,
                                           const QVRecurringShutdownEvent& added);

private:
    enum Family { kOneTime = 0, kMonthly = 1, kWeekly = 2, kDaily = 3, kFamilies = 4 };
    using SegmentList = std::list<std::unique_ptr<QVShutdownEvent>>;
    using FamilyLists = std::array<SegmentList, kSegmentLists>;

    // The family a recurrence type joins; kFamilies for another type.
    static Family FamilyOf(const QVShutdownEvent& event);
    static int64_t StartKey(const QVShutdownEvent& event);
    static bool Clashes(const QVShutdownEvent& scheduled, const QVShutdownEvent& added);

    QVShutdownEvent* addEvent(const QVShutdownEvent& event, bool validate);
    void testValidAddition(const QVShutdownEvent& event) const;
    void removeEvent(const QVShutdownEvent* event, Family family);
    int16_t findAvailableHandle() const;
    void clearSchedule();
    void loadEvents();
    void saveEvents();
    std::vector<const QVShutdownEvent*> collectEventsForTransmit() const;
    std::vector<QVShutdownEvent*> getScheduleEvents(std::initializer_list<Family> families, int first, int last);
    bool recurringControllerOffline(const QVRecurringShutdownEvent& event, const SegmentList& oneTimes) const;
    bool nonRecurringControllerOffline(const QVNonRecurringShutdownEvent& event, const SegmentList& oneTimes) const;

    std::array<FamilyLists, kFamilies> lists_;
    // Events of another recurrence type keep a handle but join no list.
    std::vector<std::unique_ptr<QVShutdownEvent>> unlisted_;
    std::array<QVShutdownEvent*, kHandles> handles_{};
    uint16_t entriesMade_ = 0;
    std::array<uint16_t, kFamilies> counts_{};
    QVController* controller_;
    NIDIAdvShutdownSchedSize sizeRecord_;
    NIDIAdvShutdownSched scheduleRecord_;
    NIDICommitAdvShutdownSched commitRecord_;
    NIDIRollbackAdvShutdownSched rollbackRecord_;
};

}  // namespace core
