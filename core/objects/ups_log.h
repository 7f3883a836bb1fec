#pragma once
// The service's text logs in the client: the event history's lines and the
// battery log, fetched in blocks of up to 100 lines of 76 bytes each
// (a 19-character date, then the message with its leading blank).
//
// QVBatteryLog drives the block loop the console calls; the event log
// (core/event_log.h) derives from QVUPSLog and fetches compact entries.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/setting_component.h"
#include "core/client/nidi_records.h"

namespace core {

// One log line in memory, read directly by the console.
struct QVUPSLogRecord {
    std::string dateText;
    std::string messageText;
    int32_t parameter = 0;   // the event's parameter (event log only)
    int32_t resultFlag = 0;  // the event's result byte, sign-extended (event log only)
};

struct QVEventLogRecord {
    QVUPSLogRecord record;
};
struct QVBatteryLogRecord {
    QVUPSLogRecord record;
};

class QVUPSLog : public QVSettingComponent {
public:
    static constexpr int kLinesPerBlock = 100;
    static constexpr size_t kLineLength = 76;
    static constexpr size_t kDateLength = 19;

    explicit QVUPSLog(SafeCommunication* channel);
    ~QVUPSLog() override;
    QVUPSLog(const QVUPSLog&) = delete;
    QVUPSLog& operator=(const QVUPSLog&) = delete;

    // Asks the service how many lines its log holds.
    void loadSize();
    unsigned long GetLogRecs() const { return logRecs_; }
    // Lines [first, first + count) appended to the records; the number of
    // lines the reply carried. count is at most 100.
    int loadRecords(unsigned long first, unsigned long count);
    // The next block; *more says whether to call again. The base loads
    // nothing.
    virtual unsigned long loadMoreRecords(unsigned char* more);

    const std::vector<std::unique_ptr<QVUPSLogRecord>>& GetLogMsgs() const { return logMsgs_; }
    // Forgets the loaded records; the service's log stays.
    virtual void ClearLogMsgs();
    // Asks the service to empty its log; the loaded records stay.
    void clearLog();
    int GetLogRecBufferCount() const { return kLinesPerBlock; }
    // Line index of the last block reply (76 bytes, no terminating zero);
    // null past the lines it carried.
    const char* GetRecord(int index) const;

protected:
    // The battery log reads with other ids of the same layouts.
    void UseIds(uint8_t sizeId, uint8_t linesId, uint8_t clearId);
    void AppendRecord(std::unique_ptr<QVUPSLogRecord> record) { logMsgs_.push_back(std::move(record)); }

private:
    void loadMessage(const protocol::NIDIText<kLineLength>& line);

    std::vector<std::unique_ptr<QVUPSLogRecord>> logMsgs_;
    NIDILogSize logSizeRecord_;
    NIDILogRecPckd logLinesRecord_;
    NIDIClearLog clearLogRecord_;
    unsigned long logRecs_ = 0;
    NIDILogRecPckdDataType lastBlock_{};
};

class QVBatteryLog : public QVUPSLog {
public:
    explicit QVBatteryLog(SafeCommunication* channel);
    // A fresh count, then the next up to 100 lines; *more is 0 once nothing
    // was left to load.
    unsigned long loadMoreRecords(unsigned char* more) override;
};

}  // namespace core
