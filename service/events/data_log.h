#pragma once
// The daily data logs: one text file per local day ("MMDDYYYY.VLG") in the
// data-log folder, a line of meters at each interval and a line for each
// notable moment (log started or stopped, power failure and return,
// shutdown). Consoles read them back as fixed records for the power graph
// (requests 92 and 149).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "comm/drivers/ups_driver.h"
#include "platform/clock.h"
#include "platform/install_root.h"

namespace service {

// The meters a data-log line is made of.
struct MeterSet {
    comm::UpsMeterRecord input;
    comm::UpsMeterRecord output;
    comm::UpsMeterRecord battery;
};

namespace data_log_text {
inline constexpr const char* kLogStarted = "Log started";
inline constexpr const char* kLogStopped = "Log stopped";
inline constexpr const char* kPowerFailure = "Power failure";
inline constexpr const char* kPowerRestored = "Power restored";
inline constexpr const char* kLogTurnedOff = "Log turned off";
inline constexpr const char* kShuttingDown = "Shutting down";
}  // namespace data_log_text

class DataLog {
public:
    static constexpr int64_t kDaySeconds = 86400;

    DataLog(const platform::InstallPaths& paths, platform::Clock& clock);

    // Monitor start: Log/PGraph/ under the install root, or, when Log/PGraph
    // is a file, the folder named in it.
    void ChooseFolder();
    std::string folder() const;

    // "MMDDYYYY.VLG" of the local date of time; "00001900.VLG" when the time
    // cannot be converted.
    static std::string FileName(int64_t time);
    static std::string MessageLine(int64_t time, const std::string& message);
    static std::string MeterLine(int64_t time, const MeterSet& meters);

    // Appends one line to the day's file (the folder is made when missing);
    // failures are ignored, as a log must never stop the service.
    void WriteMessage(const std::string& message);
    void WriteMessageAt(const std::string& message, int64_t time);
    void WriteMeters(const MeterSet& meters);

    // Deletes every data log but those of the days from keepFrom to keepTo
    // (none when they are equal), then sets the next clean-up to the first
    // midnight after keepTo.
    void CleanDataLogs(int64_t keepFrom, int64_t keepTo);

    // The periodic writer's times (seconds since 1970): the next meter line
    // and the next clean-up. A clock set back moves both.
    int64_t nextRecordTime() const { return nextRecordTime_.load(); }
    void setNextRecordTime(int64_t t) { nextRecordTime_.store(t); }
    int64_t nextCleanTime() const { return nextCleanTime_.load(); }
    void setNextCleanTime(int64_t t) { nextCleanTime_.store(t); }
    void ShiftTimes(int64_t delta);

    // Requests 92 (short records) and 149: records from the requested time
    // on, at most the days kept back. 3 for a time in the future, else 0.
    uint8_t ReadMeterLog(uint8_t id, uint8_t* data, size_t length, uint32_t daysKept);

    // The time of the last line of the newest data log; false when there is
    // none or it cannot be read.
    bool NewestLineTime(int64_t& time) const;

private:
    struct ResumePoint {
        std::string file;
        int64_t time = 0;
        uint64_t offset = 0;
    };
    struct Reading;

    void append(int64_t time, const std::string& line);
    bool readFile(const std::string& name, uint64_t offset, Reading& reading, ResumePoint& resume) const;
    std::vector<std::string> logFiles() const;

    platform::InstallPaths paths_;
    platform::Clock& clock_;
    mutable std::mutex mutex_;  // the folder, the files and the resume points
    std::string folder_;
    ResumePoint resumeShort_;
    ResumePoint resumeLong_;
    std::atomic<int64_t> nextRecordTime_{0};
    std::atomic<int64_t> nextCleanTime_{0};
};

}  // namespace service
