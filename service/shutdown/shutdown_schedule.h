#pragma once
// Scheduled shutdowns of the channels (the whole UPS output, channel 0, or
// one load segment): once at a date and time, or every day, week or month at
// a time, each for a number of minutes. The committed schedules live in
// Config/VoltsentinelSchedule.adv; a console fills a pending set and commits
// it. The timer thread reads the committed set while a commit replaces it,
// so readers take a shared snapshot and writers swap in a new one: nothing
// is freed under a reader.
//
// Also the weekly on/off grid of every channel (Config/Voltsentinel.wkl),
// minute resolution inside and half-hour slots on the wire.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace service {

// One scheduled shutdown in its stored and wire form (10 bytes): channel,
// recurring flag, then either a start time (seconds since 1970) or {type,
// day, hour, minute}, the minutes off, and two bytes kept as they came.
class ScheduleRecord {
public:
    static constexpr size_t kSize = 10;
    enum Type : uint8_t { kMonthly = 0, kWeekly = 1, kDaily = 2 };

    ScheduleRecord() = default;
    static ScheduleRecord FromBytes(const uint8_t* p);
    static ScheduleRecord Dated(uint8_t channel, int64_t start, uint16_t minutes);
    static ScheduleRecord Recurring(uint8_t channel, Type type, uint8_t day, uint8_t hour, uint8_t minute,
                                    uint16_t minutes);
    const std::array<uint8_t, kSize>& bytes() const { return bytes_; }

    uint8_t channel() const { return bytes_[0]; }
    bool recurring() const { return bytes_[1] != 0; }
    int64_t start() const;  // dated
    uint8_t type() const { return bytes_[2]; }
    uint8_t day() const { return bytes_[3]; }
    uint8_t hour() const { return bytes_[4]; }
    uint8_t minute() const { return bytes_[5]; }
    uint16_t duration() const;

private:
    std::array<uint8_t, kSize> bytes_{};
};

// A channel's next scheduled off time and how long it lasts.
struct ScheduledOff {
    int64_t start = 0;
    uint16_t minutes = 0;
};

class ShutdownSchedule {
public:
    static constexpr size_t kChannels = 256;  // lists by the channel byte
    static constexpr size_t kGridChannels = 64;
    static constexpr size_t kMaxRecordsPerRequest = 800;
    static constexpr size_t kGridDayBytes = 180;
    static constexpr size_t kGridSize = kGridChannels * 7 * kGridDayBytes;
    static_assert(kGridSize == 80640);
    static constexpr size_t kHalfHourSlots = 7 * 48;
    // An occurrence closer than the UPS shutdown delay and this counts as passed.
    static constexpr int64_t kTooCloseSeconds = 300;
    static constexpr int64_t kLoadPauseMs = 100;

    explicit ShutdownSchedule(platform::Clock& clock);

    // Start-up: empties everything and loads the file (paced, then
    // committed without writing).
    void InitSchedules(const std::string& scheduleFile);
    // Empties pending and committed schedules and deletes the file.
    void ResetAllSchedules();

    // Requests 143/116, 114, 117, 115 and 113.
    void ClearPending();
    // Adds records to the pending set (an unknown recurring type is dropped).
    void AddPending(const ScheduleRecord& record);
    // Pending replaces committed; the file is rewritten when write is set.
    void Commit(bool write);
    // Drops ended dated events, writes the file, builds the list request 113
    // reads; the number of committed records.
    uint32_t BuildFlatList(int64_t now);
    // Up to count records from first; false when first is beyond the
    // committed records or no list was built since they last changed.
    bool CopyFlatList(uint32_t first, size_t count, std::vector<ScheduleRecord>& out) const;
    uint32_t committedCount() const;
    // The committed records in file order.
    std::vector<ScheduleRecord> committedRecords() const;

    // False when a committed event of the channel covers the current minute.
    bool IsChannelOnNow(int channel, int64_t now) const;
    // The channel's next off time at or after now (an event covering now
    // counts from the end of its window); downSystemTime in seconds.
    std::optional<ScheduledOff> NextEvent(int channel, int64_t now, int64_t downSystemTime) const;
    // Drops dated events that ended before now; the file is rewritten when
    // one was dropped. True when one was.
    bool DropEndedDatedEvents(int64_t now);

    // The weekly grid.
    bool LoadWeeklyGrid(const std::string& path);
    void ClearWeeklyGrid();
    // 336 half-hour slots of a channel (1 when all 30 minutes are on).
    std::array<uint8_t, kHalfHourSlots> WeeklySlots(size_t channel) const;
    // Sets the channel's grid from slots and writes the whole file.
    uint8_t SetWeeklySlots(size_t channel, const std::array<uint8_t, kHalfHourSlots>& slots, const std::string& path);
    // The start of the first minute within the coming week at which some
    // channel's grid turns on; none when there is none.
    std::optional<int64_t> NextWeeklyOn(int64_t now) const;
    bool gridBit(size_t channel, int day, int minuteOfDay) const;

private:
    enum Kind { kDated = 0, kDailyKind, kWeeklyKind, kMonthlyKind, kKinds };
    struct Set {
        std::array<std::array<std::vector<ScheduleRecord>, kChannels>, kKinds> lists;
        size_t count() const;
        void add(const ScheduleRecord& r);
    };
    static int kindOf(const ScheduleRecord& r);

    std::shared_ptr<const Set> committed() const;
    void replaceCommitted(std::shared_ptr<const Set> set);
    void writeFile(const Set& set);

    platform::Clock& clock_;
    std::string path_;

    // Serialises the writers of the committed set (request worker, timer thread).
    mutable std::mutex writerMutex_;
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const Set> committed_;
    bool flatValid_ = false;                // under snapshotMutex_
    std::vector<ScheduleRecord> flat_;      // likewise

    std::mutex pendingMutex_;
    std::unique_ptr<Set> pending_;

    mutable std::mutex gridMutex_;
    std::vector<uint8_t> grid_;
};

// Local-time helpers of the schedules (exposed for tests).
namespace schedule_time {
// The occurrence's start at or after t; none for a dated event that is past
// or too close.
std::optional<int64_t> NextStart(const ScheduleRecord& r, int64_t t, int64_t downSystemTime);
// The start of the occurrence at or before t; none for a dated event not yet begun.
std::optional<int64_t> StartAtOrBefore(const ScheduleRecord& r, int64_t t);
// True when the record's window covers minute t (t at a whole minute).
bool Covers(const ScheduleRecord& r, int64_t t);
}  // namespace schedule_time

}  // namespace service
