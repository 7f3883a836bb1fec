// Replies from a service are untrusted: any datagram, taken by any record
// the way the engine takes it, must leave the record readable, and every
// count it carries must index only entries the record holds.
//
// Input: one byte choosing the record, then the datagram.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/client/nidi_records.h"

namespace {

using namespace core;

// The engine's path: unpack with the received length, copy the record's
// reply length of payload into its reply buffer, take the result byte.
void Take(NIDIBase& record, const uint8_t* datagram, size_t size) {
    record.ConstructGetMsg();
    protocol::NIDIMessage message;
    protocol::NIDIUnpackMessage(message, datagram, size);
    record.EnsureReplyBuffer();
    const size_t length = std::min(static_cast<size_t>(std::max(record.GetReplyLength(), 0)), record.GetBufferSize());
    if (length > 0) std::memcpy(record.GetReplyBuffer(), message.payload.data(), length);
    record.SetResultCode(message.result);
    record.ProcessRawData();
}

// Walks the entries a count names, as an owner would.
template <class Entries>
void Walk(const Entries& entries, size_t count) {
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < count; ++i) sink = sink + reinterpret_cast<const uint8_t*>(&entries.at(i))[0];
}

template <class Record>
Record Taken(const uint8_t* datagram, size_t size) {
    Record record;
    Take(record, datagram, size);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0] % 12;
    const uint8_t* datagram = data + 1;
    const size_t length = size - 1;
    switch (choice) {
    case 0: {
        const auto d = Taken<NIDIAlertInfoPackedData>(datagram, length).GetData();
        Walk(d.entries, d.entryCount);
        break;
    }
    case 1: {
        const auto d = Taken<NIDICommandInfoPackedData>(datagram, length).GetData();
        Walk(d.entries, d.entryCount);
        break;
    }
    case 2: {
        const auto d = Taken<NIDIUserInfoPackedData>(datagram, length).GetData();
        Walk(d.entries, d.userCount);
        break;
    }
    case 3: {
        const auto d = Taken<NIDIAllUserInfoPackedData>(datagram, length).GetData();
        Walk(d.entries, d.userCount);
        break;
    }
    case 4: {
        const auto d = Taken<NIDIAdvShutdownSched>(datagram, length).GetData();
        Walk(d.entries, d.entryCount);
        break;
    }
    case 5: {
        const auto d = Taken<NIDILogRecPckd>(datagram, length).GetData();
        Walk(d.lines, d.recordCount);
        break;
    }
    case 6: {
        const auto d = Taken<NIDILogRecCompressPckd>(datagram, length).GetData();
        Walk(d.entries, d.recordCount);
        break;
    }
    case 7: {
        const auto d = Taken<NIDILogRecord>(datagram, length).GetData();
        Walk(d.lines, d.recordCount);
        break;
    }
    case 8: {
        const auto d = Taken<NIDIAlertSeverityAllData>(datagram, length).GetData();
        Walk(d.severity, 1u + d.severity[0]);
        break;
    }
    case 9: {
        const auto d = Taken<NIDIDumpLogRecExtendedData>(datagram, length).GetData();
        Walk(d.values, 2 + d.values[1] * NIDIDumpLogRecExtendedData::kValuesPerEntry);
        break;
    }
    case 10: {
        NIDITestResult result;
        result.SetCurrentMessageID(length % 2 ? protocol::msg::BatteryTestResult : protocol::msg::SelfTestResult);
        Take(result, datagram, length);
        (void)result.GetBatteryTestResult().resultText.str();
        (void)result.GetSystemTestResult().resultText.str();
        break;
    }
    default: {
        const auto d = Taken<NIDINodeInfo>(datagram, length).GetData();
        (void)d.hostName.str();
        (void)d.controllerAddress.str();
        break;
    }
    }
    return 0;
}
