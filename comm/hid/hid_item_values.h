#pragma once
// Item rows resolved to the device's feature items, and the values the XCP
// blocks take from them.

#include <cstdint>

#include "comm/hid/hid_device_state.h"

namespace comm {

// The feature item of an item row: the first read item on one of the row's
// alternative paths (in their order), else the row's fallback usage.
// -1 when the row does not resolve.
int32_t HidFindItem(const HidDevice& device, uint32_t row);

// A row's current value: 1 for a button item (it exists); for a value item
// the float value truncated when float-valid, else the scaled value when
// use-scaled, else the raw value. 0 when the row does not resolve. With
// request set the item is marked as asked for.
int32_t HidRowValue(HidDevice& device, uint32_t row, int32_t* itemOut = nullptr, bool request = false);

// Whether some button item of the page (feature, then input, then output)
// reports the usage as on now.
bool HidUsageReported(const HidDevice& device, uint16_t page, uint32_t usage);
// A button item's own usage reported on now.
bool HidButtonActive(const HidDevice& device, const HidReportItem& item);

// An item's integer value: a button's state, or the scaled or raw value
// (raw 0xFFFFFF reads as -1); a multiplier m > 0 multiplies, m < 0 divides.
int32_t HidItemValue(const HidDevice& device, int32_t itemIndex, int16_t multiplier = 0);
// The same as a float: 0 when the scaled value is 0, the float value when
// float-valid, the multiplier applied in floating point.
float HidItemFloat(const HidDevice& device, int32_t itemIndex, int16_t multiplier = 0);

bool HidAlarmActive(const HidDevice& device, const HidAlarmEntry& entry);

}  // namespace comm
