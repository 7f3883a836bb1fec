#pragma once
// XCP control commands carried out on a HID power device as writes of
// feature values: delays before shutdown and startup, restart and
// auto-restart flags, outlet delays, configuration values, the battery test
// and the audible alarm. Each command gives the CDR_ result byte of its
// acknowledge (0: none); replies that carry data rewrite the request's
// parameters (the connection's auxiliary bytes), which the acknowledge echoes.

#include <cstdint>

#include "comm/hid/hid_device_state.h"
#include "comm/xcp/xcp_connection.h"

namespace comm {

// Setter kinds of HidSetDelay.
constexpr int HID_SET_ON_DELAY = 0;
constexpr int HID_SET_OFF_DELAY = 1;
constexpr int HID_SET_RESTART_DELAY = 2;  // shutdown and restart
constexpr int HID_SET_OUTLET_RESTART_SETTING = 3;
constexpr int HID_SET_OUTLET_OFF_SETTING = 4;
constexpr int HID_SET_AUTO_RESTART = 5;
constexpr int HID_SET_SCHEDULE = 6;
constexpr int HID_SET_FORCED_REBOOT = 7;
constexpr int HID_SET_VENDOR_DOWN_TIME = 8;
constexpr int HID_SET_VENDOR_SHUTDOWN_DELAY = 9;

// Writes one delay or flag of an output (0 the whole UPS, 1 to 4 an outlet)
// and sets result: '1' done, '3' the UPS lacks the item, '5' the write failed.
void HidSetDelay(XcpConnection& connection, HidDevice& device, int kind, int32_t value, uint32_t output,
                 uint8_t& result);

// Carries out the connection's last request command. XCPERR_ code (0).
int32_t HidControlCommand(XcpConnection& connection, HidDevice& device, uint8_t& result);

}  // namespace comm
