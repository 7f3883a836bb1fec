/*
 * Holds the state of one NIDI record exchange: request and reply lengths, buffer size, marker and
 * payload capacity chosen by form, and the get and set message ids. Configure is expected before
 * any Prepare call, since the buffers are allocated at bufferSize_ on first use and are not
 * resized afterwards.
 */
#include "core/client/nidi_base.h"

#include <algorithm>
#include <cstring>

namespace core {

uint8_t* NIDIBase::GetReqMsgOut() { return GetRequestBuffer(); }

void NIDIBase::Configure(int getId, int setId, NIDIForm form, int32_t requestLength, int32_t replyLength,
                         size_t bufferSize) {
    requestLength_ = requestLength;
    replyLength_ = replyLength;
    bufferSize_ = bufferSize;
    const bool extended = form == NIDIForm::Extended;
    // The Extended form picks both the extended marker and the extended payload capacity; any
    // other form picks the normal pair.
    marker_ = extended ? protocol::kNidiMarkerExtended : protocol::kNidiMarkerNormal;
    payloadCapacity_ = extended ? kNidiCapacityExtended : kNidiCapacityNormal;
    SetMessageIDs(getId, setId);
}

void NIDIBase::SetMessageIDs(int getId, int setId) {
    getId_ = getId;
    setId_ = setId;
    // The record's own id is its get id; set-only records send their set
    // id without a build choosing it.
    if (getId != kNoMessageId) {
        recordMessageId_ = static_cast<uint8_t>(getId);
    } else if (setId != kNoMessageId) {
        recordMessageId_ = static_cast<uint8_t>(setId);
        currentMessageId_ = static_cast<uint8_t>(setId);
    }
}

uint8_t* NIDIBase::PrepareRequest() {
    if (requestBuffer_.empty()) requestBuffer_.assign(bufferSize_, 0);
    // Zeroes only the request's length, clamped to the buffer. A negative length zeroes nothing;
    // with a length of 300 and a 256-byte buffer, 256 bytes are zeroed.
    const size_t length = std::min(static_cast<size_t>(std::max(requestLength_, 0)), requestBuffer_.size());
    std::memset(requestBuffer_.data(), 0, length);
    return requestBuffer_.data();
}

uint8_t* NIDIBase::PrepareReply(bool zero) {
    if (replyBuffer_.empty()) replyBuffer_.assign(bufferSize_, 0);
    // -1 marks "no reply received yet" until a reply length is stored.
    receivedLength_ = -1;
    if (zero) {
        const size_t length = std::min(static_cast<size_t>(std::max(replyLength_, 0)), replyBuffer_.size());
        std::memset(replyBuffer_.data(), 0, length);
    }
    return replyBuffer_.data();
}

size_t NIDIBase::EntriesReceived(size_t offset, size_t entrySize) const {
    // SIZE_MAX means the count is unknown: either no reply yet or an entry size of zero.
    if (receivedLength_ < 0 || entrySize == 0) return SIZE_MAX;
    const size_t received = static_cast<size_t>(receivedLength_);
    // Whole entries after the offset: 26 bytes received, offset 6 and entries of 4 give 5. A reply
    // no longer than the offset gives 0.
    return received > offset ? (received - offset) / entrySize : 0;
}

void NIDIBase::EnsureReplyBuffer() {
    if (replyBuffer_.empty()) replyBuffer_.assign(bufferSize_, 0);
}

uint16_t NIDIBase::ReadU16(const uint8_t* buffer, size_t size, size_t position) {
    // The read and write helpers pass the buffer size on to the protocol functions along with the
    // position.
    return protocol::NIDIReadU16(buffer, size, position);
}

uint32_t NIDIBase::ReadU32(const uint8_t* buffer, size_t size, size_t position) {
    return protocol::NIDIReadU32(buffer, size, position);
}

void NIDIBase::WriteU16(uint8_t* buffer, size_t size, size_t position, uint16_t value) {
    protocol::NIDIWriteU16(buffer, size, position, value);
}

void NIDIBase::WriteU32(uint8_t* buffer, size_t size, size_t position, uint32_t value) {
    protocol::NIDIWriteU32(buffer, size, position, value);
}

}  // namespace core
