#pragma once
// The service's event history in the client: compact entries (time text,
// event number, parameter, flags), 320 to a request, each also turned into
// a log record whose text is the event's description. The descriptions are
// fetched from the service once per log, 50 to a request.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/ups_log.h"

namespace core {

// One compact entry as it arrives (24 bytes).
struct CompressLogDataType {
    char dateTime[18];        // "MM/DD/YY hh:mm:ss", zero-terminated
    uint16_t eventNumber;     // kUserClearEvent: a user cleared the log
    uint16_t eventParameter;
    uint8_t winkFlag;
    uint8_t eventResult;
};
static_assert(sizeof(CompressLogDataType) == 24, "a compact entry is 24 bytes");

class QVEventLog : public QVUPSLog {
public:
    static constexpr uint16_t kUserClearEvent = 0xFFFF;
    static constexpr int kEntriesPerBlock = 320;
    static constexpr uint16_t kDescriptionsPerBlock = 50;
    static constexpr const char* kNoDescription = "No description available";

    explicit QVEventLog(SafeCommunication* channel);
    ~QVEventLog() override;

    // The entry count; the descriptions too while none are held. A failed
    // description fetch keeps none, so the next call fetches them again.
    void loadCompressSize();
    int GetCompressRecCount() const { return static_cast<int>(compressRecCount_); }
    int GetCompressBufferCount() const { return kEntriesPerBlock; }
    // Entries [first, first + count) appended to both lists; the number the
    // reply carried. count is at most 320.
    unsigned long loadCompressRecords(unsigned long first, unsigned long count);
    // A fresh count, then the next up to 320 entries; *more is 1 while
    // entries are left or the block came short.
    unsigned long loadMoreRecords(unsigned char* more) override;

    // Null for an index outside the list.
    const CompressLogDataType* GetCompressRecord(int index) const;
    const std::vector<std::unique_ptr<CompressLogDataType>>& GetLogList() const { return compressedRecords_; }
    // Both lists; the descriptions stay.
    void ClearLogMsgs() override;

    void SetUserClearMessage(std::string text) { userClearMessage_ = std::move(text); }
    void SetMachineName(std::string name) { machineName_ = std::move(name); }
    const std::string& GetMachineName() const { return machineName_; }
    // The descriptions by event number, the user-clear text last.
    const std::vector<std::string>& GetDescriptions() const { return customList_; }

private:
    std::vector<std::string> FetchDescriptions();
    std::string Describe(const CompressLogDataType& entry) const;

    std::vector<std::unique_ptr<CompressLogDataType>> compressedRecords_;
    std::vector<std::string> customList_;
    std::string machineName_;
    std::string userClearMessage_;
    uint32_t userClearIndex_ = 0;
    NIDILogSizeCompress compressSizeRecord_;
    NIDILogRecCompressPckd compressRecordsRecord_;
    uint32_t compressRecCount_ = 0;
};

}  // namespace core
