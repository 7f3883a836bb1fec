#pragma once
// XCP blocks built from a HID power device's items: the supported-block
// list with its prepared templates, and the builders of the status, meter,
// alarm and outlet blocks. Every builder writes the device's response
// buffer and length; the transport seals the frames' checksums.

#include <cstdint>

#include "comm/hid/hid_device_state.h"
#include "comm/xcp/xcp_connection.h"

namespace comm {

// Builds the supported-block list, prepares every template and sets up the
// status slots. XCPERR_ code.
int32_t HidBuildBlockList(XcpConnection& connection, HidDevice& device);

// The list entry of a block or command code, or null.
const HidBlockEntry* HidFindBlock(const HidDevice& device, uint8_t code);

// A templated block; XCPERR_DATAINVALID when the code has no template.
int32_t HidBuildFromTemplate(HidDevice& device, uint8_t code);
// output 0 is the whole UPS, 1 to 4 an outlet.
int32_t HidBuildStatusBlock(XcpConnection& connection, HidDevice& device, uint8_t output);
int32_t HidBuildMeterBlock(HidDevice& device);
int32_t HidBuildAlarmBlock(XcpConnection& connection, HidDevice& device);
int32_t HidBuildOutletBlock(XcpConnection& connection, HidDevice& device);
void HidRefreshLimitList(HidDevice& device);

// Builds the answer to the connection's last request command (its
// parameters in the auxiliary buffer) into the response buffer.
int32_t HidBuildResponseBlock(XcpConnection& connection, HidDevice& device);

// The battery state the ';' block reports: 1 charging, 2 discharging,
// 3 floating, 4 resting (or the charger's own state).
int32_t HidBatteryState(HidDevice& device);

}  // namespace comm
