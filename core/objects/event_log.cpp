/*
 * Reads the event log in blocks of compact entries and keeps each entry twice: as the raw compact
 * entry and as a log record whose text comes from the description list. The descriptions are
 * fetched along with the count while the list is empty, then reused. loadMoreRecords refreshes the
 * count and asks for the next block, starting at the number of entries already held. The two lists
 * grow in step, and ClearLogMsgs empties both together.
 */
#include "core/objects/event_log.h"

#include <algorithm>
#include <cstring>

namespace core {

namespace {

// Each description is read up to its first zero within these 128 bytes, so a text with no
// terminator is cut at 128 characters.
constexpr size_t kDescriptionLength = 128;

// Fills the first token in text with value; only that one.
void ReplaceFirst(std::string& text, const std::string& token, unsigned value) {
    const size_t at = text.find(token);
    if (at != std::string::npos) text.replace(at, token.size(), std::to_string(value));
}

// Copies the wire form field by field: the time text from the start of data, the number and
// parameter from the two values, then the wink flag and result from the first two tail bytes.
CompressLogDataType EntryOf(const protocol::NIDICompressedLogEntryType& wire) {
    CompressLogDataType entry{};
    std::memcpy(entry.dateTime, wire.data.data(), sizeof entry.dateTime);
    entry.eventNumber = wire.value1;
    entry.eventParameter = wire.value2;
    entry.winkFlag = wire.tail[0];
    entry.eventResult = wire.tail[1];
    return entry;
}

}  // namespace

QVEventLog::QVEventLog(SafeCommunication* channel) : QVUPSLog(channel) {}

QVEventLog::~QVEventLog() = default;

void QVEventLog::loadCompressSize() {
    // Zeroed first, so if SendGet throws the count is 0 and not the previous one.
    compressRecCount_ = 0;
    SendGet(compressSizeRecord_);
    compressRecCount_ = compressSizeRecord_.GetData();
    if (!customList_.empty()) return;
    std::vector<std::string> descriptions = FetchDescriptions();
    // The user-clear text is appended after the fetched descriptions, so its index equals the
    // number fetched: with 3 descriptions it sits at index 3, and Describe maps event 0xFFFF to
    // it.
    userClearIndex_ = static_cast<uint32_t>(descriptions.size());
    descriptions.push_back(userClearMessage_);
    customList_.swap(descriptions);
}

std::vector<std::string> QVEventLog::FetchDescriptions() {
    NIDIGetNumAlerts count;
    SendGet(count);
    const uint16_t alerts = count.GetData();
    std::vector<std::string> texts;
    NIDIAlertInfoPackedData batch;
    for (uint16_t done = 0; done < alerts;) {
        // At most 50 alert numbers per request: 120 alerts go as blocks of 50, 50 and 20, numbered
        // 0–49, 50–99 and 100–119.
        const uint16_t size = std::min<uint16_t>(kDescriptionsPerBlock, static_cast<uint16_t>(alerts - done));
        NIDIAlertInfoPackedDataType request{};
        request.entryCount = size;
        for (uint16_t j = 0; j < size; ++j) request.entries[j].alertNumber = static_cast<uint16_t>(done + j);
        batch.SetData(request);
        SendGet(batch);
        const NIDIAlertInfoPackedDataType reply = batch.GetData();
        // Walks the reply's own entry count, which may differ from the size asked for; done still
        // advances by the size asked.
        for (uint16_t j = 0; j < reply.entryCount; ++j) {
            const auto& text = reply.entries[j].settings;
            const char* chars = reinterpret_cast<const char*>(text.data());
            texts.push_back(AnsiToUnicode(std::string(chars, ::strnlen(chars, kDescriptionLength))));
        }
        done = static_cast<uint16_t>(done + size);
    }
    return texts;
}

std::string QVEventLog::Describe(const CompressLogDataType& entry) const {
    const uint32_t e = entry.eventNumber == kUserClearEvent ? userClearIndex_ : entry.eventNumber;
    // Any event number at or past the list size gets the fixed text. This includes the user-clear
    // event while no descriptions are held, because both the index and the size are then 0.
    if (e >= customList_.size()) return kNoDescription;
    std::string text = customList_[e];
    // Only descriptions 0 and 19 carry a placeholder, and each is filled once with the entry's
    // parameter; for example, "$MINUTES" with parameter 5 becomes "5".
    if (e == 0) ReplaceFirst(text, "$MINUTES", entry.eventParameter);
    if (e == 19) ReplaceFirst(text, "$ANOMALIES", entry.eventParameter);
    return text;
}

unsigned long QVEventLog::loadCompressRecords(unsigned long first, unsigned long count) {
    compressRecordsRecord_.SetFirstRecord(static_cast<uint32_t>(first));
    // However many the caller asks for, one request carries at most 320 entries.
    compressRecordsRecord_.SetRecordCount(static_cast<uint32_t>(std::min<unsigned long>(count, kEntriesPerBlock)));
    SendGet(compressRecordsRecord_);
    const NIDILogRecCompressPckdDataType block = compressRecordsRecord_.GetData();
    for (size_t i = 0; i < block.recordCount; ++i) {
        const CompressLogDataType entry = EntryOf(block.entries[i]);
        auto record = std::make_unique<QVUPSLogRecord>();
        record->dateText = AnsiToUnicode(std::string(entry.dateTime, ::strnlen(entry.dateTime, sizeof entry.dateTime)));
        record->messageText = Describe(entry);
        record->parameter = entry.eventParameter;
        record->resultFlag = static_cast<int8_t>(entry.eventResult);
        // The compact entry and its record are appended one after the other, so both lists keep
        // the same order.
        compressedRecords_.push_back(std::make_unique<CompressLogDataType>(entry));
        AppendRecord(std::move(record));
    }
    return block.recordCount;
}

unsigned long QVEventLog::loadMoreRecords(unsigned char* more) {
    loadCompressSize();
    const unsigned long total = compressRecCount_;
    const unsigned long loaded = compressedRecords_.size();
    if (loaded < total) {
        const unsigned long remaining = total - loaded;
        // Example: with 700 entries and 320 held, 380 remain, 320 are asked for and 320 arrive, so
        // *more is 1. Next, with 640 held, 60 are asked for; if all 60 arrive *more is 0, if only
        // 40 arrive it is 1.
        const unsigned long wanted = std::min<unsigned long>(remaining, kEntriesPerBlock);
        const unsigned long got = loadCompressRecords(loaded, wanted);
        // A block that brought nothing ends the loop: asking again would
        // get the same.
        if (more != nullptr) *more = got != 0 && (got != wanted || remaining > kEntriesPerBlock) ? 1 : 0;
        return got;
    }
    if (more != nullptr) *more = 0;
    return 0;
}

const CompressLogDataType* QVEventLog::GetCompressRecord(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= compressedRecords_.size()) return nullptr;
    return compressedRecords_[static_cast<size_t>(index)].get();
}

void QVEventLog::ClearLogMsgs() {
    // The raw entries are dropped here and the records in the base; the description list is kept.
    compressedRecords_.clear();
    QVUPSLog::ClearLogMsgs();
}

}  // namespace core
