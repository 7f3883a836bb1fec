#pragma once
// Identification of a HID power device: its texts, vendor kind, ratings,
// phases, outlets and the XCP model code, topology and output configuration
// that the XCP side expects of a UPS.

#include <cstdint>
#include <string>

#include "comm/hid/hid_device_state.h"
#include "comm/xcp/xcp_connection.h"

namespace comm {

// Vendor kinds by vendor id.
constexpr uint16_t HID_VENDOR_KIND_OTHER = 0;
constexpr uint16_t HID_VENDOR_KIND_12 = 12;  // vendor 0x03F0
constexpr uint16_t HID_VENDOR_KIND_14 = 14;  // vendor 0x051D
constexpr uint16_t HID_VENDOR_KIND_15 = 15;  // vendor 0x0001
constexpr uint16_t HID_VENDOR_KIND_16 = 16;  // vendor 0x0463
constexpr uint16_t HID_VENDOR_KIND_19 = 19;  // vendor 0x047C

constexpr uint16_t kHidModelUnknown = 490;

uint16_t HidVendorKind(uint16_t vendorId);

// Fills the device's identity and slots, the connection's output table and
// its firmware, model and serial texts. XCPERR_ code.
int32_t HidIdentify(XcpConnection& connection, HidDevice& device);

// The firmware text's version: "SW:" followed (4 and 5 places after its
// start) by two letters, else the last two letters or digits. False when
// the text has no such pair.
bool HidParseFirmwareText(const std::string& text, int& major, int& minor);

}  // namespace comm
