/*
 * Lets an XCP connection talk to a UPS over HID by answering serial-style request frames from
 * device reports. HidOpen takes the first enumerated device with a UPS application collection and
 * stores it as the connection's transport state. HidConfigure builds the report items, identifies
 * the device and builds its block list, and HidWriteRequest retries it until it succeeds. Each
 * write stores the request frame, polls the reports when due, and for control blocks runs the
 * command and prepares an acknowledge. Reads hand out the response in pieces: the first read of a
 * response returns a prepared acknowledge or builds and seals the requested block, and
 * readPosition tracks what has been taken.
 */
#include "comm/hid/transport_hid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/hid/hid_blocks.h"
#include "comm/hid/hid_commands.h"
#include "comm/hid/hid_identify.h"
#include "comm/hid/hid_items.h"
#include "comm/xcp/xcp_frame.h"
#include "platform/hid_device.h"

namespace comm {

namespace {

constexpr const char* kHidName = "HID";
// A configuration reads every report once; polling waits this long after it.
constexpr int64_t kFirstPollDelayMs = 5000;
constexpr int64_t kPollIntervalMs = 1000;
constexpr uint8_t kIdentifyCommand = 0xA0;
constexpr uint8_t kConfigurationCommand = 0x95;
constexpr uint8_t kQueryForm = 0xFF;

HidTransportState* stateOf(XcpConnection& connection) {
    // The cast yields null when transportState belongs to another transport, so every caller
    // treats that case as no HID device.
    return dynamic_cast<HidTransportState*>(connection.transportState.get());
}

platform::HidDeviceIo& devicesOf(XcpConnection& connection) {
    // A device set attached to the connection takes precedence over hidraw enumeration.
    return connection.hidDevices != nullptr ? *connection.hidDevices : platform::hidrawDevices();
}

std::string vidPidText(const HidDevice& device) {
    char text[64];
    std::snprintf(text, sizeof text, "%s VID:PID 0x%04X:0x%04X", kHidName, device.vendorId, device.productId);
    return text;
}

// Opens the first power device of the enumeration.
std::unique_ptr<HidDevice> findPowerDevice(platform::HidDeviceIo& devices) {
    // A device is skipped if it fails to open, gives no descriptor, fails to parse, gives no info
    // or has no UPS collection. Its handle is destroyed at the end of that iteration.
    for (const std::string& path : devices.enumerate()) {
        std::unique_ptr<platform::HidDevice> handle = devices.open(path, nullptr);
        if (!handle) {
            continue;
        }
        std::vector<uint8_t> bytes;
        HidDescriptor descriptor;
        platform::HidDeviceInfo info;
        if (!handle->reportDescriptor(bytes) || !HidParseDescriptor(bytes.data(), bytes.size(), descriptor) ||
            !handle->info(info)) {
            continue;
        }
        const HidCollectionCaps* ups = HidUpsCollection(descriptor);
        if (ups == nullptr) {
            continue;
        }
        auto device = std::make_unique<HidDevice>();
        device->handle = std::move(handle);
        // The caps are copied because the descriptor dies on return, and report items later point
        // into this copy.
        device->caps = *ups;
        device->attributes = info;
        return device;
    }
    return nullptr;
}

uint32_t vendorReportBits(const HidDevice& device, uint8_t reportId) {
    uint32_t bits = 0;
    for (const HidCap& cap : device.caps.valueCaps[HidTypeIndex(HidReportType::Feature)]) {
        if (cap.reportId == reportId) {
            // The sum is in bits. For example, caps of 8 bits × 4 and 16 bits × 1 with this id
            // give 48.
            bits += static_cast<uint32_t>(cap.bitSize) * cap.reportCount;
        }
    }
    return bits;
}

int32_t readTransport(XcpConnection& connection, uint8_t* buffer, uint32_t count) {
    HidDevice* device = HidDeviceOf(connection);
    connection.bytesRead = 0;
    if (device == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    return HidCopyResponse(connection, *device, HidReadResponse, buffer, count);
}

int32_t addressText(XcpConnection& connection, std::string& out) {
    const HidDevice* device = HidDeviceOf(connection);
    if (device == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    out = std::string(kHidName) + " " + device->identity.product;
    return XCPERR_NOERROR;
}

int32_t hostText(XcpConnection& connection, std::string& out) {
    const HidDevice* device = HidDeviceOf(connection);
    if (device == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    out = vidPidText(*device);
    return XCPERR_NOERROR;
}

int32_t applyTimeout(XcpConnection& connection) {
    // Stored and reported only: every HID call is synchronous.
    if (HidDevice* device = HidDeviceOf(connection)) {
        device->timeoutMs = connection.timeoutMs != 0 ? connection.timeoutMs : kHidDefaultTimeoutMs;
    }
    return XCPERR_NOERROR;
}

}  // namespace

// The response is overwritten and readPosition reset, so the next read starts at the frame's first
// byte. A responseCode of at least CDR_ACCEPTED marks it as a prepared acknowledge that
// HidReadResponse returns without building a block.
int32_t HidPrepareAck(XcpConnection& connection, HidDevice& device, uint8_t result) {
    uint32_t length = kHidResponseSize;
    const int32_t code = XcpBuildAckFrame(&connection, device.response.data(), &length, result);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    device.responseLength = length;
    device.readPosition = 0;
    device.responseCode = result;
    return XCPERR_NOERROR;
}

int32_t HidCopyResponse(XcpConnection& connection, HidDevice& device, int32_t (*fill)(XcpConnection&),
                        uint8_t* buffer, uint32_t count) {
    connection.bytesRead = 0;
    // The response is filled only at its start. A fill that ends in XCPERR_SHORTREAD still lets
    // whatever it produced be copied.
    if (device.readPosition == 0) {
        const int32_t code = fill(connection);
        if (code != XCPERR_NOERROR && code != XCPERR_SHORTREAD) {
            return code;
        }
    }
    const uint32_t length = std::min<uint32_t>(device.responseLength, kHidResponseSize);
    // For a 10-byte response read 4 bytes at a time, the calls give 4, 4, then 2 with
    // XCPERR_SHORTREAD, then 0 with XCPERR_SHORTREAD until the position is reset.
    if (device.readPosition >= length) {
        return XCPERR_SHORTREAD;
    }
    const uint32_t n = std::min(count, length - device.readPosition);
    if (n > 0) {
        std::memcpy(buffer, device.response.data() + device.readPosition, n);
    }
    device.readPosition += n;
    connection.bytesRead = n;
    // A frame reader asking for more than the response holds must not take
    // the short copy for the whole.
    return n < count ? XCPERR_SHORTREAD : XCPERR_NOERROR;
}

namespace {

// The fields are positional, so their order must follow the XcpTransportOps declaration.
const XcpTransportOps kOps{
    "hid",           kHidDefaultTimeoutMs, HidOpen,     HidConfigure, nullptr, HidClose,
    readTransport,   HidWriteRequest,      HidFlushResponse, addressText,  hostText, nullptr,
    nullptr,         applyTimeout,         nullptr,     nullptr,
};

}  // namespace

const HidCollectionCaps* HidUpsCollection(const HidDescriptor& descriptor) {
    for (const HidCollectionCaps& caps : descriptor.collections) {
        // Only the first UPS application collection is used; any later one is ignored.
        if (caps.usagePage == kHidUsagePagePowerDevice && caps.usage == kHidUsageUps) {
            return &caps;
        }
    }
    return nullptr;
}

HidDevice* HidDeviceOf(XcpConnection& connection) {
    HidTransportState* state = stateOf(connection);
    return state != nullptr ? state->device.get() : nullptr;
}

const XcpTransportOps& HidTransportOps() { return kOps; }

void HidPrepareDevice(XcpConnection& connection, HidDevice& device) {
    device.vendorId = device.attributes.vendorId;
    device.productId = device.attributes.productId;
    device.version = device.attributes.version;
    device.usagePage = device.caps.usagePage;
    device.usage = device.caps.usage;
    // An id of 255 admits every report. For the vendor kHidVendorHighReports, reports above
    // kHidHighestReportForVendor are skipped both when first read and when polled.
    device.highestReportId = 255;
    if (device.vendorId == kHidVendorHighReports) {
        device.highestReportId = kHidHighestReportForVendor;
        device.vendorBits254 = vendorReportBits(device, 254);
        device.vendorBits255 = vendorReportBits(device, 255);
    }
    const auto& lengths = device.caps.reportLength;
    // The buffers are at least 1 long so that byte 0, which carries the report id, always exists.
    device.reportBufferSize = std::max<uint32_t>({lengths[HidTypeIndex(HidReportType::Feature)],
                                                  lengths[HidTypeIndex(HidReportType::Input)], device.vendorBits255,
                                                  1u});
    device.readBuffer.assign(device.reportBufferSize, 0);
    device.writeBuffer.assign(device.reportBufferSize, 0);
    device.timeoutMs = connection.timeoutMs != 0 ? connection.timeoutMs : kHidDefaultTimeoutMs;
}

int32_t HidOpen(XcpConnection& connection, uint32_t) {
    // Only an existing HID state blocks the open. A state from another transport is replaced.
    if (HidDeviceOf(connection) != nullptr) {
        return XCPERR_ALREADYCONNECTED;
    }
    std::unique_ptr<HidDevice> device = findPowerDevice(devicesOf(connection));
    if (!device) {
        return XCPERR_CONNECTFAILED;
    }
    HidPrepareDevice(connection, *device);
    auto state = std::make_unique<HidTransportState>();
    state->device = std::move(device);
    connection.transportState = std::move(state);
    connection.emulated = 1;
    return XCPERR_NOERROR;
}

int32_t HidConfigure(XcpConnection& connection, uint32_t) {
    HidTransportState* state = stateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    HidDevice* device = state->device.get();
    if (device == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    const int32_t code = HidConfigureDevice(connection, *device);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    // An address that already names HID, in any case, is kept. Otherwise it becomes the VID:PID
    // text.
    if (!connection.address || FindTextNoCase(connection.address->c_str(), kHidName) == nullptr) {
        connection.address = vidPidText(*device);
    }
    return XCPERR_NOERROR;
}

int32_t HidConfigureDevice(XcpConnection& connection, HidDevice& device,
                           const std::function<void(HidDevice&)>& afterItems) {
    // Items must exist and have been read once before the hook and identification run. A failure
    // returns before the poll time is set.
    int32_t code = HidBuildReportItems(device);
    if (code == XCPERR_NOERROR && afterItems) {
        afterItems(device);
    }
    if (code == XCPERR_NOERROR) {
        code = HidIdentify(connection, device);
    }
    if (code != XCPERR_NOERROR) {
        return code;
    }
    device.nextPollMs = XcpClockOf(&connection).nowMs() + kFirstPollDelayMs;
    code = HidBuildBlockList(connection, device);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    // The device is marked configured only after the block list is built, so any failure leaves
    // the next write retrying configuration.
    device.configured = true;
    return XCPERR_NOERROR;
}

int32_t HidClose(XcpConnection& connection) {
    HidTransportState* state = stateOf(connection);
    if (state == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    // The whole state is dropped even when it held no device, and XCPERR_CONNNOTOPEN is returned
    // in that case.
    const bool hadDevice = state->device != nullptr;
    connection.transportState.reset();
    connection.emulated = 0;
    return hadDevice ? XCPERR_NOERROR : XCPERR_CONNNOTOPEN;
}

int32_t HidWriteRequest(XcpConnection& connection, const uint8_t* frame, uint32_t length) {
    HidDevice* device = HidDeviceOf(connection);
    connection.bytesWritten = 0;
    if (device == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    // Once polling has set the lost state, writes fail here before the request is stored.
    if (device->commState == HID_COMM_LOST) {
        return XCPERR_UPSCOMMLOST;
    }
    // The request is stored first so that lastCommand is set when configuration and the block
    // lookup run.
    const int32_t stored = HidStoreRequest(connection, frame, length);
    if (stored != XCPERR_NOERROR) {
        return stored;
    }
    if (!device->configured) {
        const int32_t code = HidConfigure(connection, 0);
        if (code != XCPERR_NOERROR) {
            return code;
        }
    }
    const HidBlockEntry* entry = HidRequestedEntry(connection, *device);
    if (entry == nullptr) {
        // An unknown command gets a NOTIMPLEMENTED acknowledge for the next read, and the write
        // itself succeeds.
        return HidPrepareAck(connection, *device, CDR_NOTIMPLEMENTED);
    }
    if (entry->layout->pollFirst) {
        platform::Clock& clock = XcpClockOf(&connection);
        // Polling runs at most once per kPollIntervalMs. A failed poll returns without moving
        // nextPollMs, so the next request polls again.
        if (clock.nowMs() >= device->nextPollMs) {
            const int32_t code = HidPollReports(*device);
            if (code != XCPERR_NOERROR) {
                return code;
            }
            device->nextPollMs = clock.nowMs() + kPollIntervalMs;
        }
    }
    if (!entry->layout->control) {
        return XCPERR_NOERROR;  // the block is built when it is read
    }
    return HidRunControl(connection, *device);
}

int32_t HidStoreRequest(XcpConnection& connection, const uint8_t* frame, uint32_t length) {
    if (frame == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    if (length < 4 || frame[0] != XCP_SFD) {
        // Testing length == 0 first avoids reading frame[0] from an empty frame. A wrong first
        // byte gives XCPERR_BADSFDHEADER, and a short frame with the right one gives
        // XCPERR_BADLENGTH.
        return length == 0 || frame[0] != XCP_SFD ? XCPERR_BADSFDHEADER : XCPERR_BADLENGTH;
    }
    // For example, a 7-byte frame must carry 4 in byte 1; the command is byte 2, the parameters
    // are bytes 3 to 5, and byte 6 is not stored.
    if (frame[1] != length - 3) {
        return XCPERR_BADLENGTH;
    }
    connection.lastCommand = frame[2];
    const uint32_t paramCount = frame[1] - 1u;
    connection.auxiliary.assign(frame + 3, frame + 3 + paramCount);
    if (connection.lastCommand == kConfigurationCommand && paramCount == 3 && frame[3] == kQueryForm) {
        // The query form is answered with its third parameter alone.
        connection.auxiliary.assign(1, frame[5]);
    }
    connection.bytesWritten = length;
    return XCPERR_NOERROR;
}

const HidBlockEntry* HidRequestedEntry(XcpConnection& connection, const HidDevice& device) {
    // The identify command is looked up as block '1'.
    const uint8_t command = connection.lastCommand == kIdentifyCommand ? '1' : connection.lastCommand;
    return HidFindBlock(device, command);
}

int32_t HidRunControl(XcpConnection& connection, HidDevice& device) {
    uint8_t result = CDR_ACCEPTED;
    const int32_t code = HidControlCommand(connection, device, result);
    // A result below CDR_ACCEPTED prepares no acknowledge, so the next read builds the requested
    // block instead. The command's code is returned unless building the acknowledge fails.
    if (result >= CDR_ACCEPTED) {
        const int32_t ack = HidPrepareAck(connection, device, result);
        if (ack != XCPERR_NOERROR) {
            return ack;
        }
    }
    return code;
}

int32_t HidFlushResponse(XcpConnection& connection) {
    if (HidDevice* device = HidDeviceOf(connection)) {
        HidClearResponse(*device);
    }
    return XCPERR_NOERROR;
}

void HidClearResponse(HidDevice& device) {
    // Only the first four bytes are cleared. Resetting the length and position makes the next read
    // refill the response.
    std::fill(device.response.begin(), device.response.begin() + 4, 0);
    device.responseLength = 0;
    device.readPosition = 0;
    device.responseCode = 0;
}

int32_t HidReadResponse(XcpConnection& connection) {
    HidDevice* device = HidDeviceOf(connection);
    if (device == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    if (device->commState == HID_COMM_LOST) {
        return XCPERR_UPSCOMMLOST;
    }
    if (device->responseLength > 0 && device->responseCode >= CDR_ACCEPTED) {
        return XCPERR_NOERROR;  // a prepared acknowledge
    }
    if (!device->configured) {
        return XCPERR_CONNNOTOPEN;
    }
    return HidBuildSealedResponse(connection, *device);
}

int32_t HidBuildSealedResponse(XcpConnection& connection, HidDevice& device) {
    // The same check as in HidReadResponse is repeated because this function can also be called
    // directly.
    if (device.responseLength > 0 && device.responseCode >= CDR_ACCEPTED) {
        return XCPERR_NOERROR;  // a prepared acknowledge
    }
    const int32_t code = HidBuildResponseBlock(connection, device);
    if (code != XCPERR_NOERROR) {
        // A failed build leaves no length, so no part of the block is handed out.
        device.responseLength = 0;
        return code;
    }
    return XcpSealFrames(device.response.data(), device.responseLength);
}

}  // namespace comm
