/*
 * Keeps two append-only record logs under the install root, the event history and the battery log,
 * and answers console requests on them. Writers pack one record and append it while holding
 * mutex_; history records are then reported to the platform event log at a level chosen by
 * EventLogClass. HandleRequest routes each request: counts come from the file size divided by the
 * record size, reads go through readRecords into 76-byte text lines or 24-byte compact records,
 * and a clear removes the file and appends a marker record. RecordUncleanStop is meant for
 * start-up, before new records are written.
 */
#include "service/events/event_history.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/record_file.h"
#include "protocol/nidi.h"
#include "service/base/local_time.h"
#include "service/base/message_table.h"
#include "service/base/payload_view.h"

namespace service {

namespace {

namespace result = protocol::nidi_result;
namespace msg = protocol::msg;
using common::kFileFailed;
using common::kFileOk;

// Each text line has a fixed slot of this many bytes in the reply.
constexpr size_t kLineSize = 76;
// The reply starts with the 4-byte first index and a 1-byte count, so lines begin at byte 5.
constexpr size_t kLinesOffset = 5;
// Line readers of the "Record" requests return at most 6 lines, the packed ones 100, the compact
// one 320.
constexpr size_t kFewLines = 6;
constexpr size_t kPageLines = 100;
constexpr size_t kMaxCompact = 320;
// A compact record holds a 17-byte stamp, a spare byte, the event at 18, the parameter at 20, the
// flag at 22 and the extra byte at 23; records start after the 4-byte index and 2-byte count.
constexpr size_t kCompactSize = 24;
constexpr size_t kCompactOffset = 6;
// The event that marks a stop the start-up check treats as clean.
constexpr uint16_t kCleanStopEvent = 7;
// Events below this number take their class from kFixedClasses; the rest follow the rule in
// EventLogClass.
constexpr size_t kFixedLogClasses = 20;
constexpr size_t kLogClassTable = 176;
constexpr uint8_t kFixedClasses[kFixedLogClasses] = {1, 2, 0, 2, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The message-table entry the cleared record shows.
constexpr uint32_t kMessageLogCleared = 0;

// "MM/DD/YYYY hh:mm:ss " (20 characters), or the blank form.
std::string lineStamp(int64_t time) {
    // MonthFirstStamp gives an empty string when the time cannot be converted; the blank form then
    // keeps the column layout.
    const std::string stamp = MonthFirstStamp(time);
    return stamp.empty() ? "  /  /     :  :   " : stamp + " ";
}

// Lines fill their 76-byte slot and never run into the next one.
void putLine(PayloadView& reply, size_t index, const std::string& line) {
    // Slot index 2 starts at 5 + 2 × 76 = 157.
    const size_t at = kLinesOffset + index * kLineSize;
    // Clearing first leaves zeros after a short line; a longer one is cut at 76 bytes.
    reply.clear(at, kLineSize);
    reply.copyIn(at, reinterpret_cast<const uint8_t*>(line.data()), std::min(line.size(), kLineSize));
}

template <class R>
bool readRecords(platform::Clock& clock, const std::string& file, int64_t first, size_t n, std::vector<R>& out) {
    out.clear();
    if (n == 0) return true;
    std::vector<uint8_t> bytes(n * R::kSize);
    size_t got = 0;
    if (common::ReadRecordFile(clock, file, bytes.data(), bytes.size(), first, common::SeekOrigin::Start, n, R::kSize,
                               &got) != kFileOk) {
        return false;
    }
    for (size_t i = 0; i < got; ++i) {
        out.push_back(common::unpackRecord<R>(bytes.data() + i * R::kSize, R::kSize));
    }
    return true;
}

}  // namespace

// States -3 to -1 are the log's own markers, 0 to 7 the battery-management states; any other state
// has no text.
std::string BatteryStateText(int state) {
    switch (state) {
        case battery_state::kLogStarted: return GetMessageText(2);
        case battery_state::kLogStopped: return GetMessageText(3);
        case battery_state::kLogCleared: return GetMessageText(4);
        case 0: return GetMessageText(5);
        case 1: return GetMessageText(6);
        case 2: return GetMessageText(7);
        case 3: return GetMessageText(8);
        case 4: return GetMessageText(9);
        case 5: return GetMessageText(10);
        case 6: return GetMessageText(11);
        case 7: return GetMessageText(9);  // "KCY STATUS: Charger Off", as state 4
        default: return std::string();
    }
}

// Above the fixed range, even events below 176 are class 1 and odd ones 0, except 154, 168 and
// 174: event 24 gives 1, 25 gives 0, 200 gives 0.
uint8_t EventLogClass(uint32_t event) {
    if (event < kFixedLogClasses) return kFixedClasses[event];
    if (event >= kLogClassTable || event == 154 || event == 168 || event == 174) return 0;
    return event % 2 == 0 ? 1 : 0;
}

EventHistory::EventHistory(const platform::InstallPaths& paths, platform::Clock& clock, platform::EventLog& log,
                           Texts texts)
    : paths_(paths), clock_(clock), log_(log), texts_(std::move(texts)) {}

// The text is left-justified in at least 56 columns; the 84-byte buffer cuts text at 83
// characters, and putLine keeps only the first 76 bytes of the whole line.
std::string EventHistory::EventLine(int64_t time, const std::string& text) {
    char padded[kLineSize + 8];
    std::snprintf(padded, sizeof padded, "%-56s", text.c_str());
    return lineStamp(time) + padded + "\r\n";
}

// No padding and no line end here, unlike EventLine.
std::string EventHistory::BatteryLine(int64_t time, int state) { return lineStamp(time) + BatteryStateText(state); }

// The cleared record takes its text from the message table, not from the event table, since 65535
// names no event.
std::string EventHistory::RecordText(const EventHistoryRecord& record) const {
    if (record.event == EventHistoryRecord::kLogCleared) return GetMessageText(kMessageLogCleared);
    std::string text = texts_.eventText ? texts_.eventText(record) : std::string();
    if (record.flag != 0) text += " (wink)";
    return text;
}

// The path is taken under the install root and the bytes are written at the end as one record.
void EventHistory::append(const char* file, const uint8_t* bytes, size_t size) {
    // Log writes never stop the caller; a failed one is lost.
    common::WriteRecordFile(path(file), bytes, size, 0, common::SeekOrigin::End, 1, size);
}

void EventHistory::report(const EventHistoryRecord& record) {
    // The cleared record is forced to class 0; classes 1 and 2 are reported as warnings,
    // everything else as information.
    const uint8_t logClass = record.event == EventHistoryRecord::kLogCleared ? 0 : EventLogClass(record.event);
    log_.report(logClass == 1 || logClass == 2 ? platform::EventLevel::Warning : platform::EventLevel::Information,
                "event " + std::to_string(record.event) + ": " + RecordText(record));
}

void EventHistory::WriteEventHistory(uint16_t event, int16_t parameter, uint8_t flag, uint8_t extra) {
    EventHistoryRecord record;
    // Wall time is truncated to 32 bits to fit the record.
    record.time = static_cast<uint32_t>(clock_.wallSeconds());
    record.event = event;
    record.parameter = parameter;
    record.flag = flag;
    record.extra = extra;
    const auto bytes = common::packRecord(record);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        append(log_files::kHistory, bytes.data(), bytes.size());
    }
    // Reported after the lock is released, so the system log call never holds up other writers.
    report(record);
}

void EventHistory::WriteBatteryState(int8_t state) {
    BatteryStateRecord record;
    record.time = static_cast<uint32_t>(clock_.wallSeconds());
    record.state = state;
    const auto bytes = common::packRecord(record);
    std::lock_guard<std::mutex> lock(mutex_);
    // Battery records are not reported to the system event log.
    append(log_files::kBattery, bytes.data(), bytes.size());
}

bool EventHistory::RecordUncleanStop(const std::function<bool(int64_t&)>& lastDataLogTime, int64_t* stoppedAt) {
    const std::string file = path(log_files::kHistory);
    const uint64_t size = common::GetFileSizeByName(file);
    // An empty file or one whose size is not a whole number of 10-byte records adds nothing: a
    // 35-byte file returns false.
    if (size % EventHistoryRecord::kSize != 0 || size == 0) return false;
    std::vector<EventHistoryRecord> last;
    // The last record sits at index size / 10 - 1, e.g. 4 for a 50-byte file.
    if (!readRecords(clock_, file, static_cast<int64_t>(size / EventHistoryRecord::kSize) - 1, 1, last) ||
        last.empty() || last[0].event == kCleanStopEvent) {
        return false;
    }
    int64_t when = 0;
    // Without a callback, or when it finds no time, nothing is written: the stop time must come
    // from the data log.
    if (!lastDataLogTime || !lastDataLogTime(when)) return false;
    if (stoppedAt != nullptr) *stoppedAt = when;
    EventHistoryRecord record;
    // The stop record keeps parameter, flag and extra at 0.
    record.time = static_cast<uint32_t>(when);
    record.event = kCleanStopEvent;
    const auto bytes = common::packRecord(record);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        append(log_files::kHistory, bytes.data(), bytes.size());
    }
    report(record);
    return true;
}

bool EventHistory::Serves(uint8_t id) {
    switch (id) {
        case msg::LogSize:
        case msg::LogSizeCompress:
        case msg::LogRecord:
        case msg::LogRecPckd:
        case msg::LogRecCompressPckd:
        case msg::ClearLog:
        case msg::ClearEventLog:
        case msg::BatteryLogSize:
        case msg::BatteryLogRecord:
        case msg::BatteryLogRecPckd:
        case msg::ClearBatteryLog:
            return true;
        default:
            return false;
    }
}

uint8_t EventHistory::HandleRequest(uint8_t id, uint8_t* data, size_t length) {
    switch (id) {
        case msg::LogSize:
        case msg::LogSizeCompress:
            // Both size requests answer from the same file; only the request id differs.
            return count(log_files::kHistory, EventHistoryRecord::kSize, data, length);
        case msg::BatteryLogSize:
            return count(log_files::kBattery, BatteryStateRecord::kSize, data, length);
        case msg::LogRecord:
        case msg::LogRecPckd:
        case msg::LogRecCompressPckd:
            return readHistory(id, data, length);
        case msg::BatteryLogRecord:
        case msg::BatteryLogRecPckd:
            return readBattery(id, data, length);
        case msg::ClearLog:
            return clearHistory(false);
        case msg::ClearEventLog:
            return clearHistory(true);
        case msg::ClearBatteryLog:
            return clearBattery();
        default:
            return result::NotServed;
    }
}

// A file whose size is not a multiple of recordSize is reported as failed, not rounded down.
uint8_t EventHistory::count(const char* file, size_t recordSize, uint8_t* data, size_t length) const {
    const uint64_t size = common::GetFileSizeByName(path(file));
    if (size % recordSize != 0) return kFileFailed;
    PayloadView(data, length).setU32(0, static_cast<uint32_t>(size / recordSize));
    return result::Success;
}

uint8_t EventHistory::readHistory(uint8_t id, uint8_t* data, size_t length) {
    PayloadView reply(data, length);
    const bool compact = id == msg::LogRecCompressPckd;
    const int64_t first = reply.s32(0);
    // The compact request carries a 16-bit count at 4, the others an 8-bit one.
    const size_t asked = compact ? reply.u16(4) : reply.u8(4);
    const std::string file = path(log_files::kHistory);
    const uint64_t size = common::GetFileSizeByName(file);
    // The first index and the count are checked against the log itself.
    const uint64_t records = size / EventHistoryRecord::kSize;
    size_t n = asked;
    if (id == msg::LogRecord) {
        // LogRecord caps at 6 without looking at the record count; readRecords then returns fewer
        // near the end.
        n = std::min(n, kFewLines);
    } else {
        // A compact request for 500 records of a 40-record log gives min(500, 320, 40) = 40.
        n = static_cast<size_t>(std::min<uint64_t>({n, compact ? kMaxCompact : kPageLines, records}));
    }
    // The count is zeroed before any check, so every failed reply shows 0 records.
    if (compact) {
        reply.setU16(4, 0);
    } else {
        reply.setU8(4, 0);
    }
    // first must name an existing record of a whole-record file.
    if (size % EventHistoryRecord::kSize != 0 || first < 0 || static_cast<uint64_t>(first) >= records) {
        return kFileFailed;
    }
    std::vector<EventHistoryRecord> got;
    if (!readRecords(clock_, file, first, n, got) || got.empty()) return kFileFailed;
    const uint32_t events = texts_.eventCount ? texts_.eventCount() : 0;
    size_t done = 0;
    uint8_t status = result::Success;
    for (const auto& r : got) {
        // Reading stops at the first record the table cannot name; the records before it stay in
        // the reply with their count, and the status reports the failure.
        if (r.event != EventHistoryRecord::kLogCleared && r.event >= events) {
            status = kFileFailed;  // a record the table cannot name
            break;
        }
        if (compact) {
            const size_t base = kCompactOffset + done * kCompactSize;
            struct tm local {};
            // The blank form and the formatted stamp are both 17 characters ("MM/DD/YY hh:mm:ss"),
            // so byte 17 stays zero.
            char stamp[64] = "  /  /     :  :  ";
            if (LocalTime(r.time, local)) {
                std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                              local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
            }
            reply.clear(base, kCompactSize);
            reply.copyIn(base, reinterpret_cast<const uint8_t*>(stamp), 17);
            reply.setU16(base + 18, r.event);
            // A negative parameter is sent as its 16-bit pattern: -1 becomes 65535.
            reply.setU16(base + 20, static_cast<uint16_t>(r.parameter));
            reply.setU8(base + 22, r.flag);
            reply.setU8(base + 23, r.extra);
        } else {
            putLine(reply, done, EventLine(r.time, RecordText(r)));
        }
        ++done;
    }
    if (compact) {
        reply.setU16(4, static_cast<uint16_t>(done));
    } else {
        reply.setU8(4, static_cast<uint8_t>(done));
    }
    return status;
}

uint8_t EventHistory::readBattery(uint8_t id, uint8_t* data, size_t length) {
    PayloadView reply(data, length);
    const int64_t first = reply.s32(0);
    // Battery reads cap at 6 or 100 lines with no page of 320.
    const size_t n = std::min<size_t>(reply.u8(4), id == msg::BatteryLogRecord ? kFewLines : kPageLines);
    reply.setU8(4, 0);
    const std::string file = path(log_files::kBattery);
    const uint64_t records = common::GetFileSizeByName(file) / BatteryStateRecord::kSize;
    // Unlike the history read, a file with a partial last record is not refused; the partial
    // record is never indexed.
    if (first < 0 || static_cast<uint64_t>(first) >= records) return kFileFailed;
    std::vector<BatteryStateRecord> got;
    if (!readRecords(clock_, file, first, n, got) || got.empty()) return kFileFailed;
    for (size_t i = 0; i < got.size(); ++i) {
        putLine(reply, i, BatteryLine(got[i].time, got[i].state));
    }
    reply.setU8(4, static_cast<uint8_t>(got.size()));
    return result::Success;
}

// After a successful delete the log restarts with a cleared record (event 65535, parameter 1000),
// which is reported like any other.
uint8_t EventHistory::clearHistory(bool strict) {
    EventHistoryRecord record;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool deleted = common::RemoveFile(path(log_files::kHistory)) == kFileOk;
        if (!deleted) {
            // Request 19 answers 0 whatever happened; 65 reports the failure.
            return strict ? kFileFailed : result::Success;
        }
        record.time = static_cast<uint32_t>(clock_.wallSeconds());
        record.event = EventHistoryRecord::kLogCleared;
        record.parameter = EventHistoryRecord::kLogClearedParameter;
        const auto bytes = common::packRecord(record);
        append(log_files::kHistory, bytes.data(), bytes.size());
    }
    report(record);
    return result::Success;
}

uint8_t EventHistory::clearBattery() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A failed delete is reported, and the log keeps its records.
        if (common::RemoveFile(path(log_files::kBattery)) != kFileOk) return kFileFailed;
    }
    // Called after the lock is released, as WriteBatteryState takes mutex_ itself and std::mutex
    // cannot be locked twice by one thread.
    WriteBatteryState(battery_state::kLogCleared);
    return result::Success;
}

}  // namespace service
