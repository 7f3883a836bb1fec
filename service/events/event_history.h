#pragma once
// The event history (Log/Voltsentinel.log, one 10-byte record per raised
// event) and the battery log (Log/Voltsentinel.kcy, one 6-byte record per
// change of the battery-management state). Every history record is also
// reported to the system event log. Consoles read both as counts, text
// lines or compact records, and clear them.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/little_endian.h"
#include "platform/clock.h"
#include "platform/install_root.h"
#include "platform/syslog_log.h"

namespace service {

struct EventHistoryRecord {
    static constexpr size_t kSize = 10;
    static constexpr uint16_t kLogCleared = 65535;
    static constexpr int16_t kLogClearedParameter = 1000;

    uint32_t time = 0;  // seconds since 1970
    uint16_t event = 0;
    int16_t parameter = 0;
    uint8_t flag = 0;  // 1: the alarm ended within its notification delay
    uint8_t extra = 0;

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.time);
        io.field(4, r.event);
        io.field(6, r.parameter);
        io.field(8, r.flag);
        io.field(9, r.extra);
    }
};
static_assert(common::layoutTilesExactly<EventHistoryRecord>(), "history record is 10 bytes");

struct BatteryStateRecord {
    static constexpr size_t kSize = 6;
    uint32_t time = 0;
    int8_t state = 0;
    uint8_t zero = 0;

    template <class R, class Io>
    static constexpr void fields(R& r, Io& io) {
        io.field(0, r.time);
        io.field(4, r.state);
        io.field(5, r.zero);
    }
};
static_assert(common::layoutTilesExactly<BatteryStateRecord>(), "battery record is 6 bytes");

namespace battery_state {
inline constexpr int8_t kLogStarted = -3;
inline constexpr int8_t kLogStopped = -2;
inline constexpr int8_t kLogCleared = -1;
}  // namespace battery_state

namespace log_files {
inline constexpr const char* kHistory = "Log/Voltsentinel.log";
inline constexpr const char* kBattery = "Log/Voltsentinel.kcy";
}  // namespace log_files

// The text of a battery state; empty for a state without one.
std::string BatteryStateText(int state);
// Windows' event type of an event: warning for log class 1 or 2.
uint8_t EventLogClass(uint32_t event);

class EventHistory {
public:
    // What the history needs of the event table: the number of events, and
    // the text of a record with its tokens replaced.
    struct Texts {
        std::function<uint32_t()> eventCount;
        std::function<std::string(const EventHistoryRecord&)> eventText;
    };

    EventHistory(const platform::InstallPaths& paths, platform::Clock& clock, platform::EventLog& log, Texts texts);

    void WriteEventHistory(uint16_t event, int16_t parameter, uint8_t flag, uint8_t extra = 0);
    void WriteBatteryState(int8_t state);
    // The text a history line shows: the event's text, " (wink)" for an
    // alarm that ended early, the cleared text for the cleared record.
    std::string RecordText(const EventHistoryRecord& record) const;

    // Start-up: when the last record is not a clean stop (event 7), records
    // the stop at the time of lastDataLogTime (also given in stoppedAt).
    // False when nothing was added.
    bool RecordUncleanStop(const std::function<bool(int64_t&)>& lastDataLogTime, int64_t* stoppedAt);

    static bool Serves(uint8_t id);
    uint8_t HandleRequest(uint8_t id, uint8_t* data, size_t length);

    // One formatted line of the line readers (76 bytes, month first).
    static std::string EventLine(int64_t time, const std::string& text);
    static std::string BatteryLine(int64_t time, int state);

private:
    std::string path(const char* relative) const { return paths_.join(relative); }
    void append(const char* file, const uint8_t* bytes, size_t size);
    void report(const EventHistoryRecord& record);
    uint8_t count(const char* file, size_t recordSize, uint8_t* data, size_t length) const;
    uint8_t readHistory(uint8_t id, uint8_t* data, size_t length);
    uint8_t readBattery(uint8_t id, uint8_t* data, size_t length);
    uint8_t clearHistory(bool strict);
    uint8_t clearBattery();

    platform::InstallPaths paths_;
    platform::Clock& clock_;
    platform::EventLog& log_;
    Texts texts_;
    // Appends and clears of both logs run one at a time.
    std::mutex mutex_;
};

}  // namespace service
