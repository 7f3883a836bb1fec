// Arbitrary datagrams through every receive path of the console protocol,
// then back out through pack into buffers of exactly the datagram size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "protocol/nidi.h"

using namespace protocol;

namespace {

void packExact(const NIDIMessage& record, NIDIDatagramForm form) {
    std::vector<uint8_t> wire(NIDIDatagramSize(record.marker, form));
    if (NIDIPackMessage(record, wire.data(), wire.size(), form) != wire.size()) abort();
    // What was sent unpacks to the same record: the codec keeps no byte it
    // would not send.
    auto again = std::make_unique<NIDIMessage>();
    NIDIUnpackMessage(*again, wire.data(), wire.size());
    size_t room = wire.size() - kNidiHeaderSize;
    for (size_t i = 0; i < room; ++i) {
        if (again->payload[i] != record.payload[i]) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the datagram is caught.
    std::vector<uint8_t> datagram(data, data + size);
    const uint8_t* bytes = size ? datagram.data() : nullptr;

    auto record = std::make_unique<NIDIMessage>();
    NIDIUnpackMessage(*record, bytes, size);
    packExact(*record, NIDIDatagramForm::Standard);
    packExact(*record, NIDIDatagramForm::Full);

    NIDIRemovePadding(*record);
    NIDIInsertPadding(*record);

    auto packed = std::make_unique<NIDIMessage>();
    NIDIUnpackPaddedMessage(*packed, bytes, size);
    std::vector<uint8_t> wire(NIDIDatagramSize(packed->marker, NIDIDatagramForm::Full));
    if (NIDIPackPaddedMessage(*packed, wire.data(), wire.size()) != wire.size()) abort();

    // Typed reads of the payload as the receivers do them.
    if (size > kNidiHeaderSize) {
        const uint8_t* payload = bytes + kNidiHeaderSize;
        size_t length = size - kNidiHeaderSize;
        (void)NIDIUnpackRecord<NIDIGetNodeInfoType>(payload, length);
        (void)NIDIUnpackRecord<NIDIGetMemberListDataType>(payload, length);
        (void)NIDIUnpackRecord<NIDIAutoDetectedUPSType>(payload, length);
        (void)NIDIUnpackRecord<NIDILogRecPckdDataType>(payload, length);
    }
    return 0;
}
