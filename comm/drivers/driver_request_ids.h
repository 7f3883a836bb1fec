#pragma once
// The console-protocol requests whose modes the UPS protocol drivers set
// in the service's request-mode table, and the modes.

#include <cstdint>

namespace comm {

namespace request_id {
inline constexpr uint8_t kUpsInfo = 1;
inline constexpr uint8_t kOutput = 4;
inline constexpr uint8_t kInput = 5;
inline constexpr uint8_t kBattery = 6;
inline constexpr uint8_t kShutdownDelayGet = 11;
inline constexpr uint8_t kShutdownDelaySet = 12;
inline constexpr uint8_t kServiceFlagGet = 13;
inline constexpr uint8_t kServiceFlagSet = 14;
inline constexpr uint8_t kSystemTest = 27;
inline constexpr uint8_t kBatteryTest = 28;
inline constexpr uint8_t kShutdownShort = 29;
inline constexpr uint8_t kShutdownLong = 30;
inline constexpr uint8_t kShutdownPerm = 31;
inline constexpr uint8_t kCancelShutdown = 33;
inline constexpr uint8_t kBinaryCommand = 68;
inline constexpr uint8_t kLoadControlGet = 70;
inline constexpr uint8_t kLoadControlSet = 71;
inline constexpr uint8_t kReadValue = 98;
inline constexpr uint8_t kWriteValue = 99;
inline constexpr uint8_t kUsbDriver = 100;
inline constexpr uint8_t kUsbUps = 101;
inline constexpr uint8_t kSystemTestResult = 150;
inline constexpr uint8_t kBatteryTestResult = 151;
}  // namespace request_id

// 0 refused for network callers, 1 queued for the worker, 2 served at once.
namespace request_mode {
inline constexpr uint8_t kRefused = 0;
inline constexpr uint8_t kQueued = 1;
inline constexpr uint8_t kAtOnce = 2;
}  // namespace request_mode

}  // namespace comm
