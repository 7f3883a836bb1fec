#pragma once
// The record behind every request core sends: NIDIBase holds the request the
// record builds, the reply the engine files into it and the service's result
// code; NIDIRecord adds the typed data of one kind of request and the
// standard builders. The kinds themselves are in core/nidi_records.h.
//
// Buffers hold payload bytes in wire form (little-endian fields at their
// payload offsets); the typed data converts through the protocol's records,
// so no layout is declared twice.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/nidi.h"

namespace core {

enum class NIDIForm { Normal, Extended };

// Marks a record without a get or without a set request.
inline constexpr int kNoMessageId = -1;

// Payload capacity of the two record forms (768- and 10240-byte messages).
inline constexpr uint32_t kNidiCapacityNormal = protocol::kNidiPayloadNormal;
inline constexpr uint32_t kNidiCapacityExtended = protocol::kNidiPayloadExtended;

class NIDIBase {
public:
    virtual ~NIDIBase() = default;

    // The request buffer; null until the first build.
    virtual uint8_t* GetReqMsgOut();
    // True when the request is ready to send; false when the record has no
    // such request and the caller must not send it.
    virtual bool ConstructGetMsg() = 0;
    virtual bool ConstructSetMsg() = 0;
    // Takes the reply buffer into the typed data; returns the result code.
    virtual int32_t ProcessRawData() = 0;

    int32_t GetRequestLength() const { return requestLength_; }
    int32_t GetReplyLength() const { return replyLength_; }
    const uint8_t* GetRequestBuffer() const { return requestBuffer_.empty() ? nullptr : requestBuffer_.data(); }
    uint8_t* GetRequestBuffer() { return requestBuffer_.empty() ? nullptr : requestBuffer_.data(); }
    const uint8_t* GetReplyBuffer() const { return replyBuffer_.empty() ? nullptr : replyBuffer_.data(); }
    uint8_t* GetReplyBuffer() { return replyBuffer_.empty() ? nullptr : replyBuffer_.data(); }
    // Bytes each buffer holds once built (the class's data length).
    size_t GetBufferSize() const { return bufferSize_; }
    // Makes sure a reply buffer exists, for a reply taken without a build.
    void EnsureReplyBuffer();

    uint8_t GetCurrentMessageID() const { return currentMessageId_; }
    // Owners of records that serve two ids pick the one to send.
    void SetCurrentMessageID(uint8_t id) { currentMessageId_ = id; }
    uint8_t GetRecordMessageID() const { return recordMessageId_; }
    // Binds the record to other ids of the same layout (the battery log
    // reads with the event log's records); kNoMessageId keeps a side absent.
    void SetMessageIDs(int getId, int setId);
    int GetGetMessageID() const { return getId_; }
    int GetSetMessageID() const { return setId_; }

    uint8_t GetMarker() const { return marker_; }
    bool IsExtended() const { return payloadCapacity_ == kNidiCapacityExtended; }
    uint32_t GetPayloadCapacity() const { return payloadCapacity_; }

    // True for a record that carries an access code of its own (a candidate
    // being verified): the engine then leaves its request bytes as built.
    bool KeepsOwnAccessCode() const { return ownAccessCode_; }

    // Payload bytes the last reply brought; -1 when not known (a reply
    // filed by hand), which counts as the whole record.
    int32_t GetReceivedLength() const { return receivedLength_; }
    void SetReceivedLength(int32_t length) { receivedLength_ = length; }
    // How many entries of entrySize bytes from offset the last reply holds
    // whole; SIZE_MAX when not known.
    size_t EntriesReceived(size_t offset, size_t entrySize) const;

    int32_t GetResultCode() const { return resultCode_; }
    void SetResultCode(int32_t code) { resultCode_ = code; }
    bool IsReplyProcessed() const { return replyProcessed_ != 0; }

    // Little-endian payload fields; reads outside the buffer give 0 and
    // writes outside it are dropped.
    static uint16_t ReadU16(const uint8_t* buffer, size_t size, size_t position);
    static uint32_t ReadU32(const uint8_t* buffer, size_t size, size_t position);
    static void WriteU16(uint8_t* buffer, size_t size, size_t position, uint16_t value);
    static void WriteU32(uint8_t* buffer, size_t size, size_t position, uint32_t value);

protected:
    NIDIBase() = default;
    NIDIBase(const NIDIBase&) = default;
    NIDIBase& operator=(const NIDIBase&) = default;

    // What the class sets at construction.
    void Configure(int getId, int setId, NIDIForm form, int32_t requestLength, int32_t replyLength,
                   size_t bufferSize);

    // Allocates the request buffer when absent and zeroes the request length.
    uint8_t* PrepareRequest();
    // Allocates the reply buffer when absent; zeroes the reply length when asked.
    uint8_t* PrepareReply(bool zero);
    void SetReplyLength(int32_t length) { replyLength_ = length; }
    void SetKeepsOwnAccessCode(bool own) { ownAccessCode_ = own; }
    void SetRecordMessageID(uint8_t id) { recordMessageId_ = id; }
    void MarkBuilt() { replyProcessed_ = 0; }
    int32_t MarkProcessed() {
        replyProcessed_ = 1;
        return resultCode_;
    }

private:
    int32_t requestLength_ = 0;
    std::vector<uint8_t> requestBuffer_;
    int32_t replyLength_ = 0;
    std::vector<uint8_t> replyBuffer_;
    uint8_t currentMessageId_ = 0;
    uint8_t marker_ = 0;
    int32_t resultCode_ = 0;
    uint8_t replyProcessed_ = 0;
    bool ownAccessCode_ = false;
    int32_t receivedLength_ = -1;
    uint8_t recordMessageId_ = 0;
    uint32_t payloadCapacity_ = 0;
    size_t bufferSize_ = 0;
    int getId_ = kNoMessageId;
    int setId_ = kNoMessageId;
};

// A record whose typed data is one protocol record. GetCarriesData marks the
// classes whose get request carries the data (a selection: an index, a
// range, a device to detect); the others send zeros with their get.
template <class Data, int GetId, int SetId, NIDIForm Form, int32_t Length, bool GetCarriesData = false>
class NIDIRecord : public NIDIBase {
    static_assert(GetId != kNoMessageId || SetId != kNoMessageId, "a record has a get or a set");
    static_assert(Length >= static_cast<int32_t>(Data::layout().size), "the data does not fit the record");
    static_assert(Length <= static_cast<int32_t>(Form == NIDIForm::Extended ? protocol::kNidiDatagramExtended
                                                                           : protocol::kNidiDatagramNormal) -
                                static_cast<int32_t>(protocol::kNidiHeaderSize),
                  "the data does not fit the datagram");

public:
    using DataType = Data;

    NIDIRecord() { Configure(GetId, SetId, Form, Length, Length, static_cast<size_t>(Length)); }

    bool ConstructGetMsg() override { return BuildGet(GetCarriesData); }
    bool ConstructSetMsg() override { return BuildSet(); }
    int32_t ProcessRawData() override {
        if (GetCurrentMessageID() == GetRecordMessageID()) TakeReply();
        return MarkProcessed();
    }

    Data GetData() const { return data_; }
    void SetData(const Data& data) {
        data_ = data;
        DataReplaced();
    }

protected:
    // Lets a class that keeps request parameters beside the data take them
    // from data its owner wrote.
    virtual void DataReplaced() {}

    // The standard builders; false when the record has no such request.
    bool BuildGet(bool withData) {
        if (GetGetMessageID() == kNoMessageId) return false;
        uint8_t* request = PrepareRequest();
        if (withData) PackData(request);
        PrepareReply(true);
        SetCurrentMessageID(static_cast<uint8_t>(GetGetMessageID()));
        MarkBuilt();
        return true;
    }
    bool BuildSet() {
        if (GetSetMessageID() == kNoMessageId) return false;
        PackData(PrepareRequest());
        PrepareReply(false);
        SetCurrentMessageID(static_cast<uint8_t>(GetSetMessageID()));
        MarkBuilt();
        return true;
    }
    void PackData(uint8_t* request) const { protocol::NIDIPackRecord(data_, request, GetBufferSize()); }
    // The typed data from the reply's first reply-length bytes.
    void TakeReply() {
        const uint8_t* reply = GetReplyBuffer();
        if (reply == nullptr) return;
        data_ = protocol::NIDIUnpackRecord<Data>(reply, static_cast<size_t>(GetReplyLength()));
    }

    Data data_{};
};

}  // namespace core
