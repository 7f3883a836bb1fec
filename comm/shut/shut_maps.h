#pragma once
// The XCP meter and alarm numbers a SHUT UPS reports, each tied to the item
// (of the SHUT item table) that holds its value.

#include <array>
#include <cstddef>

#include "comm/hid/hid_item_table.h"

namespace comm {

constexpr size_t kShutMeterMapRows = 63;
constexpr size_t kShutAlarmMapRows = 64;

// {meter, item, format}
extern const std::array<HidMeterMapRow, kShutMeterMapRows> kShutMeterMap;
// {alarm, item, code, inverted}
extern const std::array<HidAlarmMapRow, kShutAlarmMapRows> kShutAlarmMap;

}  // namespace comm
