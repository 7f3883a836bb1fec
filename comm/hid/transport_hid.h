#pragma once
// The USB HID transport (connection type 10): a UPS that presents itself as
// a HID power device is made to look like an XCP UPS. Request frames written
// to it are looked up in the supported-block list; control commands become
// feature-report writes, block requests are answered with XCP frames built
// from the device's feature items.

#include <cstdint>
#include <functional>
#include <memory>

#include "comm/hid/hid_device_state.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_transport.h"

namespace comm {

// Usage page and usage of a UPS's top-level collection.
constexpr uint16_t kHidUsagePagePowerDevice = 0x84;
constexpr uint16_t kHidUsageUps = 0x04;

// Vendor whose reports 254 and 255 are never read.
constexpr uint16_t kHidVendorHighReports = 0x0463;
constexpr uint32_t kHidHighestReportForVendor = 253;

struct HidTransportState : XcpTransportState {
    std::unique_ptr<HidDevice> device;
};

// The top-level collection of a UPS in a parsed descriptor, or null.
const HidCollectionCaps* HidUpsCollection(const HidDescriptor& descriptor);

// The open HID device of a connection, or null.
HidDevice* HidDeviceOf(XcpConnection& connection);

// The HID routine set.
const XcpTransportOps& HidTransportOps();

int32_t HidOpen(XcpConnection& connection, uint32_t unused);
int32_t HidConfigure(XcpConnection& connection, uint32_t unused);
int32_t HidClose(XcpConnection& connection);
int32_t HidWriteRequest(XcpConnection& connection, const uint8_t* frame, uint32_t length);
int32_t HidFlushResponse(XcpConnection& connection);
// Prepares the response to the last request in the device's response
// buffer (a prepared acknowledge stays as it is).
int32_t HidReadResponse(XcpConnection& connection);

// Pieces shared with the other transports that answer XCP from HID reports
// (the SHUT serial link).
// Sets the device up from its attributes and parsed caps.
void HidPrepareDevice(XcpConnection& connection, HidDevice& device);
// Report items, identification and the supported-block list; afterItems,
// when given, runs once the report items are built and read.
int32_t HidConfigureDevice(XcpConnection& connection, HidDevice& device,
                           const std::function<void(HidDevice&)>& afterItems = {});
// Checks a request frame and stores its command and parameters.
int32_t HidStoreRequest(XcpConnection& connection, const uint8_t* frame, uint32_t length);
// The list entry of the stored request (identification asks for '1'); null
// when the request is not listed.
const HidBlockEntry* HidRequestedEntry(XcpConnection& connection, const HidDevice& device);
// Carries out the stored control command and prepares its acknowledge.
int32_t HidRunControl(XcpConnection& connection, HidDevice& device);
int32_t HidPrepareAck(XcpConnection& connection, HidDevice& device, uint8_t result);
void HidClearResponse(HidDevice& device);
// The block of the stored request, sealed (a prepared acknowledge stays).
int32_t HidBuildSealedResponse(XcpConnection& connection, HidDevice& device);
// Copies the response out from the read position, filling it through fill
// first when the position is 0.
int32_t HidCopyResponse(XcpConnection& connection, HidDevice& device, int32_t (*fill)(XcpConnection&),
                        uint8_t* buffer, uint32_t count);

}  // namespace comm
