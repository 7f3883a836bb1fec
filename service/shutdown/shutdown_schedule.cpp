/*
 * Keeps the shutdown schedule records (dated, daily, weekly and monthly off windows per channel)
 * and a separate weekly grid with one bit per minute. Records go into a pending set under
 * pendingMutex_, and Commit swaps that set in as an immutable shared committed set; readers take a
 * snapshot under snapshotMutex_. writerMutex_ serialises commits, the removal of ended events and
 * file writes. The schedule_time functions turn one record into window coverage, its next start
 * and its latest start, all in local time. BuildFlatList makes a flat copy that CopyFlatList pages
 * out until a later change invalidates it.
 */
#include "service/shutdown/shutdown_schedule.h"

#include <algorithm>
#include <ctime>

#include "common/little_endian.h"
#include "common/record_file.h"
#include "service/base/local_time.h"

namespace service {

namespace {

constexpr int64_t kMinute = 60;
constexpr int kDayMinutes = 1440;
constexpr int kWeekMinutes = 7 * kDayMinutes;

// Floors t to the start of its minute, negative t included: t = -30 gives ((-30 % 60) + 60) % 60 =
// 30, so the result is -60.
int64_t minuteStart(int64_t t) { return t - ((t % kMinute) + kMinute) % kMinute; }

// Local broken-down time back to seconds, normalising out-of-range fields
// (day 31 of a 30-day month is the 1st of the next); none when it fails.
std::optional<int64_t> fromLocal(struct tm local) {
    // Letting mktime decide on daylight saving and zeroing the seconds puts the result on a local
    // minute boundary.
    local.tm_isdst = -1;
    local.tm_sec = 0;
    const time_t t = mktime(&local);
    if (t == static_cast<time_t>(-1)) return std::nullopt;
    return static_cast<int64_t>(t);
}

// year is years since 1900 and month counts from 0, as in struct tm; month % 12 keeps the table
// index in range, and only February of a leap year gets 29.
int daysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int y = year + 1900;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return month == 1 && leap ? 29 : kDays[month % 12];
}

// A window from s lasting until e (both in minutes of a cycle, e already
// wrapped) covers position p.
bool inWindow(int64_t s, int64_t e, int64_t p) { return e >= s ? (s <= p && p <= e) : (p >= s || p <= e); }

// Position of the event within its cycle, used both as the sort key and for window tests: weekly
// day 2 at 06:30 gives 2 * 1440 + 390 = 3270.
int recurringKey(const ScheduleRecord& r) {
    const int time = r.hour() * 60 + r.minute();
    return r.type() == ScheduleRecord::kDaily ? time : r.day() * kDayMinutes + time;
}

// The local time of t with the event's hour and minute.
bool atEventTime(const ScheduleRecord& r, int64_t t, struct tm& local) {
    if (!LocalTime(t, local)) return false;
    local.tm_hour = r.hour();
    local.tm_min = r.minute();
    local.tm_sec = 0;
    return true;
}

}  // namespace

// Copies exactly kSize bytes, so p must point at a whole record.
ScheduleRecord ScheduleRecord::FromBytes(const uint8_t* p) {
    ScheduleRecord r;
    std::copy(p, p + kSize, r.bytes_.begin());
    return r;
}

// Bytes 0, 2-5 and 6-7 hold channel, signed start seconds and duration minutes; byte 1 stays 0
// here, while Recurring sets it to 1.
ScheduleRecord ScheduleRecord::Dated(uint8_t channel, int64_t start, uint16_t minutes) {
    ScheduleRecord r;
    r.bytes_[0] = channel;
    common::putU32(r.bytes_.data() + 2, static_cast<uint32_t>(start));
    common::putU16(r.bytes_.data() + 6, minutes);
    return r;
}

ScheduleRecord ScheduleRecord::Recurring(uint8_t channel, Type type, uint8_t day, uint8_t hour, uint8_t minute,
                                         uint16_t minutes) {
    ScheduleRecord r;
    // For recurring records bytes 2-5 hold type, day, hour and minute where a dated record keeps
    // its start time.
    r.bytes_ = {channel, 1, type, day, hour, minute, 0, 0, 0, 0};
    common::putU16(r.bytes_.data() + 6, minutes);
    return r;
}

int64_t ScheduleRecord::start() const {
    // Read as signed 32-bit, so a stored value with the top bit set becomes negative.
    return static_cast<int32_t>(common::getU32(bytes_.data() + 2));
}

uint16_t ScheduleRecord::duration() const { return common::getU16(bytes_.data() + 6); }

namespace schedule_time {

bool Covers(const ScheduleRecord& r, int64_t t) {
    const int64_t minutes = r.duration();
    // Dated windows include both ends: start 1000 with 10 minutes covers 1000 through 1600.
    if (!r.recurring()) return r.start() <= t && t <= r.start() + minutes * kMinute;
    struct tm local {};
    if (!LocalTime(t, local)) return false;
    const int64_t c = local.tm_hour * 60 + local.tm_min;
    const int64_t s = recurringKey(r);
    switch (r.type()) {
        case ScheduleRecord::kDaily:
            return inWindow(s, (s + minutes) % kDayMinutes, c);
        case ScheduleRecord::kWeekly:
            return inWindow(s, (s + minutes) % kWeekMinutes, c + local.tm_wday * kDayMinutes);
        case ScheduleRecord::kMonthly: {
            const int64_t length = int64_t{daysInMonth(local.tm_year, local.tm_mon)} * kDayMinutes;
            // tm_mday starts at 1, so day 0 is the first of the month; the monthly cycle's length
            // is the current month's, which is where a long window wraps.
            return inWindow(s, (s + minutes) % length, c + (local.tm_mday - 1) * kDayMinutes);
        }
        default:
            return false;
    }
}

std::optional<int64_t> NextStart(const ScheduleRecord& r, int64_t t, int64_t downSystemTime) {
    const auto passed = [&](int64_t occurrence) {
        // An occurrence counts as passed when it lies before t or when its lead time after
        // allowing downSystemTime is under kTooCloseSeconds, too late to start a shutdown for it.
        return occurrence < t || occurrence - downSystemTime - t < ShutdownSchedule::kTooCloseSeconds;
    };
    if (!r.recurring()) {
        if (passed(r.start())) return std::nullopt;
        return r.start();
    }
    struct tm local {};
    if (!atEventTime(r, t, local)) return std::nullopt;
    int stepDays = 1;
    switch (r.type()) {
        case ScheduleRecord::kMonthly:
            // Monthly days count from 0; a day past the month's end is normalised by mktime into
            // the next month.
            local.tm_mday = r.day() + 1;
            stepDays = 0;
            break;
        case ScheduleRecord::kWeekly:
            // Moves to the record's weekday within the current week, which may lie behind today:
            // on a Wednesday (wday 3) with day 1 it goes back two days, and the 7-day step below
            // then reaches the following Monday.
            local.tm_mday += r.day() - local.tm_wday;
            stepDays = 7;
            break;
        case ScheduleRecord::kDaily:
            break;
        default:
            return std::nullopt;
    }
    const auto first = fromLocal(local);
    if (first && !passed(*first)) return first;
    // Only one further cycle is tried, and that occurrence is returned as computed; ++tm_mon past
    // December is normalised by mktime into the next year.
    if (stepDays == 0) {
        ++local.tm_mon;
    } else {
        local.tm_mday += stepDays;
    }
    return fromLocal(local);
}

// Start of the most recent occurrence at or before t, found by comparing the cycle position of t
// with the record's key: daily 23:00 at 01:00 gives c = 60 < 1380, so yesterday's 23:00.
std::optional<int64_t> StartAtOrBefore(const ScheduleRecord& r, int64_t t) {
    if (!r.recurring()) {
        if (t < r.start()) return std::nullopt;
        return r.start();
    }
    struct tm local {};
    if (!atEventTime(r, t, local)) return std::nullopt;
    struct tm now {};
    // The result is not checked; atEventTime just succeeded for the same t.
    LocalTime(t, now);
    const int c = now.tm_hour * 60 + now.tm_min;
    const int key = recurringKey(r);
    switch (r.type()) {
        case ScheduleRecord::kDaily:
            if (c < key) --local.tm_mday;
            break;
        case ScheduleRecord::kWeekly:
            local.tm_mday += r.day() - now.tm_wday;
            if (c + now.tm_wday * kDayMinutes < key) local.tm_mday -= 7;
            break;
        case ScheduleRecord::kMonthly:
            local.tm_mday = r.day() + 1;
            if (c + (now.tm_mday - 1) * kDayMinutes < key) --local.tm_mon;
            break;
        default:
            return std::nullopt;
    }
    return fromLocal(local);
}

}  // namespace schedule_time

size_t ShutdownSchedule::Set::count() const {
    size_t n = 0;
    for (const auto& kind : lists) {
        for (const auto& list : kind) n += list.size();
    }
    return n;
}

// Unknown recurring types give -1, which add uses to drop the record.
int ShutdownSchedule::kindOf(const ScheduleRecord& r) {
    if (!r.recurring()) return kDated;
    switch (r.type()) {
        case ScheduleRecord::kDaily:
            return kDailyKind;
        case ScheduleRecord::kWeekly:
            return kWeeklyKind;
        case ScheduleRecord::kMonthly:
            return kMonthlyKind;
        default:
            return -1;
    }
}

// upper_bound keeps each list sorted by start (dated) or cycle key, with equal keys in insertion
// order; DropEndedDatedEvents and NextEvent rely on dated lists being in start order.
void ShutdownSchedule::Set::add(const ScheduleRecord& r) {
    const int kind = kindOf(r);
    if (kind < 0) return;
    auto& list = lists[static_cast<size_t>(kind)][r.channel()];
    // After every record whose key is not greater than the new one's.
    const auto key = [kind](const ScheduleRecord& x) {
        return kind == kDated ? x.start() : int64_t{recurringKey(x)};
    };
    const auto at = std::upper_bound(list.begin(), list.end(), r, [&](const ScheduleRecord& a, const ScheduleRecord& b) {
        return key(a) < key(b);
    });
    list.insert(at, r);
}

ShutdownSchedule::ShutdownSchedule(platform::Clock& clock)
    : clock_(clock), committed_(std::make_shared<Set>()), pending_(std::make_unique<Set>()),
      grid_(kGridSize, 0) {}

// The returned pointer keeps a consistent set alive for the caller even if a commit replaces it
// meanwhile.
std::shared_ptr<const ShutdownSchedule::Set> ShutdownSchedule::committed() const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    return committed_;
}

// Any flat list was built from the old set, so it is invalidated here.
void ShutdownSchedule::replaceCommitted(std::shared_ptr<const Set> set) {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    committed_ = std::move(set);
    flatValid_ = false;
    flat_.clear();
}

// Loads the file as whole records, trailing partial bytes ignored, pausing kLoadPauseMs between
// records; Commit(false) skips rewriting the file just read.
void ShutdownSchedule::InitSchedules(const std::string& scheduleFile) {
    {
        std::lock_guard<std::mutex> lock(writerMutex_);
        path_ = scheduleFile;
        replaceCommitted(std::make_shared<Set>());
    }
    ClearPending();
    const uint64_t size = common::GetFileSizeByName(scheduleFile);
    // A missing or shorter-than-one-record file leaves the schedule empty.
    if (size < ScheduleRecord::kSize) return;
    const size_t count = static_cast<size_t>(size / ScheduleRecord::kSize);
    std::vector<uint8_t> bytes(count * ScheduleRecord::kSize);
    size_t read = 0;
    if (common::ReadRecordFile(clock_, scheduleFile, bytes.data(), bytes.size(), 0, common::SeekOrigin::Start,
                               count, ScheduleRecord::kSize, &read) != common::kFileOk) {
        return;
    }
    for (size_t i = 0; i < read; ++i) {
        AddPending(ScheduleRecord::FromBytes(bytes.data() + i * ScheduleRecord::kSize));
        clock_.sleepMs(kLoadPauseMs);
    }
    Commit(false);
}

void ShutdownSchedule::ResetAllSchedules() {
    ClearPending();
    std::lock_guard<std::mutex> lock(writerMutex_);
    replaceCommitted(std::make_shared<Set>());
    if (!path_.empty()) common::RemoveFile(path_);
}

// Besides dropping pending records this invalidates the flat list.
void ShutdownSchedule::ClearPending() {
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_ = std::make_unique<Set>();
    }
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    flatValid_ = false;
    flat_.clear();
}

void ShutdownSchedule::AddPending(const ScheduleRecord& record) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_->add(record);
}

// writerMutex_ is held across the swap and the write so two commits cannot interleave their file
// writes; records added after the swap go into the next commit.
void ShutdownSchedule::Commit(bool write) {
    std::lock_guard<std::mutex> lock(writerMutex_);
    std::unique_ptr<Set> next;
    {
        std::lock_guard<std::mutex> pendingLock(pendingMutex_);
        next = std::move(pending_);
        pending_ = std::make_unique<Set>();
    }
    std::shared_ptr<const Set> set(std::move(next));
    replaceCommitted(set);
    if (write) writeFile(*set);
}

std::vector<ScheduleRecord> ShutdownSchedule::committedRecords() const {
    const auto set = committed();
    std::vector<ScheduleRecord> records;
    for (const auto& kind : set->lists) {
        for (const auto& list : kind) records.insert(records.end(), list.begin(), list.end());
    }
    return records;
}

uint32_t ShutdownSchedule::committedCount() const { return static_cast<uint32_t>(committed()->count()); }

// Records are written kind by kind, channel by channel, in list order; callers hold writerMutex_.
void ShutdownSchedule::writeFile(const Set& set) {
    if (path_.empty()) return;
    std::vector<uint8_t> bytes;
    for (const auto& kind : set.lists) {
        for (const auto& list : kind) {
            for (const auto& r : list) bytes.insert(bytes.end(), r.bytes().begin(), r.bytes().end());
        }
    }
    // The new content goes in whole or not at all.
    const std::string temporary = path_ + ".tmp";
    // The content goes to a temporary file that is renamed over the real one only after a
    // successful write; an empty set removes the file instead.
    common::RemoveFile(temporary);
    if (bytes.empty()) {
        common::RemoveFile(path_);
        return;
    }
    if (common::WriteRecordFile(temporary, bytes.data(), bytes.size(), 0, common::SeekOrigin::Start, 1,
                                bytes.size()) == common::kFileOk) {
        common::RenameFile(temporary, path_);
    } else {
        common::RemoveFile(temporary);
    }
}

// Copy-on-write: snapshots already handed out keep the old set; returns whether anything ended,
// and only then rewrites the file.
bool ShutdownSchedule::DropEndedDatedEvents(int64_t now) {
    std::lock_guard<std::mutex> lock(writerMutex_);
    const auto current = committed();
    const auto ended = [now](const std::vector<ScheduleRecord>& list) {
        return !list.empty() && list.front().start() + int64_t{list.front().duration()} * kMinute < now;
    };
    const auto& dated = current->lists[kDated];
    if (std::none_of(dated.begin(), dated.end(), ended)) return false;
    auto next = std::make_shared<Set>(*current);
    for (auto& list : next->lists[kDated]) {
        while (ended(list)) list.erase(list.begin());
    }
    replaceCommitted(next);
    writeFile(*next);
    return true;
}

uint32_t ShutdownSchedule::BuildFlatList(int64_t now) {
    // Called before taking writerMutex_, because DropEndedDatedEvents locks it itself and
    // std::mutex is not recursive.
    DropEndedDatedEvents(now);
    std::lock_guard<std::mutex> lock(writerMutex_);
    const auto set = committed();
    writeFile(*set);
    // Must run before snapshotMutex_ is taken, since committed() inside it locks that mutex.
    std::vector<ScheduleRecord> records = committedRecords();
    const auto count = static_cast<uint32_t>(records.size());
    std::lock_guard<std::mutex> snapshot(snapshotMutex_);
    // Only when no commit replaced the set meanwhile.
    if (committed_ == set) {
        flat_ = std::move(records);
        flatValid_ = true;
    }
    return count;
}

// Clears out first; false when no valid flat list exists or first is past its end, and count is
// trimmed: 10 records with first 8 and count 5 give records 8 and 9.
bool ShutdownSchedule::CopyFlatList(uint32_t first, size_t count, std::vector<ScheduleRecord>& out) const {
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    out.clear();
    if (!flatValid_ || first >= flat_.size()) return false;
    const size_t end = std::min(flat_.size(), size_t{first} + count);
    out.assign(flat_.begin() + first, flat_.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

bool ShutdownSchedule::IsChannelOnNow(int channel, int64_t now) const {
    // Channels outside the range count as on.
    if (channel < 0 || static_cast<size_t>(channel) >= kChannels) return true;
    const auto set = committed();
    const int64_t t = minuteStart(now);
    for (const auto& kind : set->lists) {
        for (const auto& r : kind[static_cast<size_t>(channel)]) {
            if (schedule_time::Covers(r, t)) return false;
        }
    }
    return true;
}

std::optional<ScheduledOff> ShutdownSchedule::NextEvent(int channel, int64_t now, int64_t downSystemTime) const {
    if (channel < 0 || static_cast<size_t>(channel) >= kChannels) return std::nullopt;
    const auto set = committed();
    const auto c = static_cast<size_t>(channel);
    int64_t t = minuteStart(now);
    // Inside a window, the next one counts from the minute after it ends.
    bool moved = false;
    for (const auto& kind : set->lists) {
        for (const auto& r : kind[c]) {
            if (moved || !schedule_time::Covers(r, t)) continue;
            if (const auto start = schedule_time::StartAtOrBefore(r, t)) {
                t = *start + int64_t{r.duration()} * kMinute + kMinute;
                moved = true;
            }
        }
    }
    std::optional<ScheduledOff> best;
    // Dated lists are in start order, so the first dated record with a next start is the earliest
    // dated one; recurring records are all compared, and the strict < keeps the dated event on a
    // tie.
    for (const auto& r : set->lists[kDated][c]) {
        if (const auto start = schedule_time::NextStart(r, t, downSystemTime)) {
            best = ScheduledOff{*start, r.duration()};
            break;
        }
    }
    for (size_t kind = kDailyKind; kind < kKinds; ++kind) {
        for (const auto& r : set->lists[kind][c]) {
            const auto start = schedule_time::NextStart(r, t, downSystemTime);
            if (start && (!best || *start < best->start)) best = ScheduledOff{*start, r.duration()};
        }
    }
    return best;
}

// Expects one record of kGridSize bytes; on any failure the grid becomes all zeros. The file is
// read before the lock is taken.
bool ShutdownSchedule::LoadWeeklyGrid(const std::string& path) {
    std::vector<uint8_t> bytes(kGridSize, 0);
    size_t read = 0;
    const bool ok = common::ReadRecordFile(clock_, path, bytes.data(), bytes.size(), 0, common::SeekOrigin::Start, 1,
                                           kGridSize, &read) == common::kFileOk &&
                    read == 1;
    std::lock_guard<std::mutex> lock(gridMutex_);
    grid_ = ok ? std::move(bytes) : std::vector<uint8_t>(kGridSize, 0);
    return ok;
}

void ShutdownSchedule::ClearWeeklyGrid() {
    std::lock_guard<std::mutex> lock(gridMutex_);
    std::fill(grid_.begin(), grid_.end(), 0);
}

// Rows of kGridDayBytes for each channel and day, minutes stored high bit first: minute 10 is byte
// 1, shifted right by 5. Out-of-range arguments read as clear; callers hold gridMutex_.
bool ShutdownSchedule::gridBit(size_t channel, int day, int minuteOfDay) const {
    if (channel >= kGridChannels || day < 0 || day >= 7 || minuteOfDay < 0 || minuteOfDay >= kDayMinutes) {
        return false;
    }
    const size_t byte = (channel * 7 + static_cast<size_t>(day)) * kGridDayBytes + static_cast<size_t>(minuteOfDay) / 8;
    return ((grid_[byte] >> (7 - minuteOfDay % 8)) & 1) != 0;
}

// 48 half-hour slots per day; slot 50 is day 1, minutes 60-89, and a slot reads as 1 only when all
// 30 of its minute bits are set.
std::array<uint8_t, ShutdownSchedule::kHalfHourSlots> ShutdownSchedule::WeeklySlots(size_t channel) const {
    std::array<uint8_t, kHalfHourSlots> slots{};
    std::lock_guard<std::mutex> lock(gridMutex_);
    for (size_t i = 0; i < kHalfHourSlots; ++i) {
        const int day = static_cast<int>(i / 48);
        const int first = static_cast<int>(i % 48) * 30;
        bool on = true;
        for (int m = first; m < first + 30 && on; ++m) on = gridBit(channel, day, m);
        slots[i] = on ? 1 : 0;
    }
    return slots;
}

// Each slot sets or clears all 30 of its minute bits; the file is written from a copy after the
// lock is released, and the write's result is returned.
uint8_t ShutdownSchedule::SetWeeklySlots(size_t channel, const std::array<uint8_t, kHalfHourSlots>& slots,
                                         const std::string& path) {
    std::vector<uint8_t> copy;
    {
        std::lock_guard<std::mutex> lock(gridMutex_);
        if (channel >= kGridChannels) return common::kFileFailed;
        for (size_t i = 0; i < kHalfHourSlots; ++i) {
            const size_t day = i / 48;
            const size_t first = (i % 48) * 30;
            for (size_t m = first; m < first + 30; ++m) {
                uint8_t& byte = grid_[(channel * 7 + day) * kGridDayBytes + m / 8];
                const auto mask = static_cast<uint8_t>(1u << (7 - m % 8));
                byte = slots[i] != 0 ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
            }
        }
        copy = grid_;
    }
    return common::WriteRecordFile(path, copy.data(), copy.size(), 0, common::SeekOrigin::Start, 1, copy.size());
}

// Scans the coming week minute by minute from the next minute on, wrapping past the week's end,
// for the first minute where any channel's bit is set while the minute before is clear; none when
// no channel changes from clear to set.
std::optional<int64_t> ShutdownSchedule::NextWeeklyOn(int64_t now) const {
    struct tm local {};
    if (!LocalTime(now, local)) return std::nullopt;
    const int base = local.tm_wday * kDayMinutes + local.tm_hour * 60 + local.tm_min;
    std::lock_guard<std::mutex> lock(gridMutex_);
    const auto on = [&](size_t channel, int position) {
        return gridBit(channel, position / kDayMinutes, position % kDayMinutes);
    };
    for (int k = 1; k <= kWeekMinutes; ++k) {
        const int p = (base + k) % kWeekMinutes;
        const int before = (p + kWeekMinutes - 1) % kWeekMinutes;
        for (size_t channel = 0; channel < kGridChannels; ++channel) {
            if (on(channel, p) && !on(channel, before)) return minuteStart(now) + int64_t{k} * kMinute;
        }
    }
    return std::nullopt;
}

}  // namespace service
