// Feeds arbitrary report descriptors to the parser and, for every top-level
// collection it accepts, arbitrary feature reports to the items built from
// it; then identifies the "device" and builds every block and command answer
// from whatever the items hold.
//
// Input: a 16-bit big-endian descriptor length, the descriptor, then reports,
// each a length byte and that many bytes (report id first).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "comm/hid/hid_blocks.h"
#include "comm/hid/hid_commands.h"
#include "comm/hid/hid_descriptor.h"
#include "comm/hid/hid_identify.h"
#include "comm/hid/hid_items.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_frame.h"
#include "platform/clock.h"

namespace {

constexpr uint8_t kCodes[] = {'1', '3', '4', '5', '6', ';', '<', '?', 0x40, 'C', 'A', 0xA0, 0x88, 0x89, 0x8A,
                              0x8B, 0x91, 0x93, 0x95, 0x97, 0x9A, 0xB1, 0xCF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace comm;
    if (size < 2) {
        return 0;
    }
    const size_t length = std::min<size_t>(static_cast<size_t>(data[0] << 8 | data[1]), size - 2);
    const uint8_t* descriptorBytes = data + 2;
    HidDescriptor descriptor;
    if (!HidParseDescriptor(descriptorBytes, length, descriptor)) {
        return 0;
    }
    std::vector<std::vector<uint8_t>> reports;
    for (size_t pos = 2 + length; pos < size;) {
        const size_t n = std::min<size_t>(data[pos], size - pos - 1);
        reports.emplace_back(data + pos + 1, data + pos + 1 + n);
        pos += 1 + n;
    }
    // Pauses pass in no time; nothing waits on a descriptor.
    platform::VirtualClock clock(1700000000, 0);
    for (const HidCollectionCaps& caps : descriptor.collections) {
        HidDevice device;
        device.caps = caps;
        device.vendorId = reports.empty() || reports[0].empty() ? 0x051D : reports[0][0];
        if (HidBuildReportItems(device) != XCPERR_NOERROR) {
            continue;
        }
        for (const std::vector<uint8_t>& report : reports) {
            HidParseFeatureReport(device, HidReportType::Feature, report.data(), report.size());
        }
        auto connection = XcpCreateConnection(clock);
        HidIdentify(*connection, device);
        HidBuildBlockList(*connection, device);
        for (uint8_t code : kCodes) {
            connection->lastCommand = code;
            connection->auxiliary.assign(data, data + std::min<size_t>(size, 12));
            uint8_t result = 0;
            HidControlCommand(*connection, device, result);
            if (HidBuildResponseBlock(*connection, device) == XCPERR_NOERROR) {
                XcpSealFrames(device.response.data(), device.responseLength);
            }
        }
    }
    return 0;
}
