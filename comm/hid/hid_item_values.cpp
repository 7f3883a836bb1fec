/*
 * Turns item-table rows and item indexes into the integer and float values that the XCP blocks
 * report. HidFindItem resolves a row to an index into the device's feature items, which
 * HidBuildReportItems and HidPollReports keep filled. HidRowValue reads through that index, while
 * HidItemValue, HidItemFloat and HidAlarmActive take an index directly and look it up with
 * device.itemAt. A button item has no number of its own: its state is whether some button item of
 * the same page lists the usage among those last reported, searched across all three report types.
 * Only HidRowValue changes an item, by setting its requested flag.
 */
#include "comm/hid/hid_item_values.h"

#include <algorithm>

#include "comm/hid/hid_item_table.h"
#include "comm/hid/hid_items.h"

namespace comm {

namespace {

// A raw value of all ones in 24 bits: what devices send for "none".
constexpr uint32_t kRawMinusOne = 0xFFFFFF;

// Use-scaled items give their scaled value. Otherwise the raw value is used, and only exactly
// 0xFFFFFF maps to -1; for example, 0xFFFFFE stays 16777214.
int32_t plainValue(const HidReportItem& item) {
    if (item.useScaled) {
        return item.scaledValue;
    }
    return item.rawValue == kRawMinusOne ? -1 : static_cast<int32_t>(item.rawValue);
}

// HidParseFeatureReport packs reported usages at the front of the list and zeroes the rest, so the
// first zero ends the scan. Value items and items of another page never match.
bool listHolds(const HidReportItem& item, uint16_t page, uint32_t usage) {
    if (item.kind != HID_ITEM_BUTTON || item.usagePage != page) {
        return false;
    }
    for (uint16_t reported : item.usageList) {
        if (reported == 0) {
            break;
        }
        if (reported == usage) {
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t HidFindItem(const HidDevice& device, uint32_t row) {
    // A non-empty roleItems list replaces the table lookup completely: the row indexes it
    // directly, and a row past its end gives -1 even if the table knows it.
    if (!device.roleItems.empty()) {
        return row < device.roleItems.size() ? device.roleItems[row] : -1;
    }
    const HidItemRow* itemRow = GetHidItemRow(row);
    if (itemRow == nullptr) {
        return -1;
    }
    const std::vector<HidReportItem>& items = device.feature();
    // Only items marked read count. An item whose report was never read, or whose last poll
    // failed, is passed over, and a later path or the fallback can take the row.
    for (uint8_t a = 0; a < itemRow->pathCount; ++a) {
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].pathIndex == itemRow->paths[a] && items[i].read) {
                return static_cast<int32_t>(i);
            }
        }
    }
    if (!itemRow->hasFallback()) {
        return -1;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const HidReportItem& item = items[i];
        // A linkFilter of 0 accepts any link usage.
        if (item.usagePage == itemRow->fallbackPage && item.usage == itemRow->fallbackUsage && item.read &&
            (itemRow->linkFilter == 0 || item.linkUsage == itemRow->linkFilter)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t HidRowValue(HidDevice& device, uint32_t row, int32_t* itemOut, bool request) {
    const int32_t index = HidFindItem(device, row);
    if (itemOut != nullptr) {
        *itemOut = index;
    }
    if (index < 0) {
        return 0;
    }
    HidReportItem& item = device.feature()[static_cast<size_t>(index)];
    if (request) {
        item.requested = true;
    }
    // A resolved button item counts as 1 whatever its usage list holds. HidItemValue and
    // HidItemFloat read the actual state.
    if (item.kind == HID_ITEM_BUTTON) {
        return 1;
    }
    if (item.floatValid) {
        return HidTruncate(item.floatValue);
    }
    return plainValue(item);
}

bool HidUsageReported(const HidDevice& device, uint16_t page, uint32_t usage) {
    for (HidReportType type : {HidReportType::Feature, HidReportType::Input, HidReportType::Output}) {
        for (const HidReportItem& item : device.items[HidTypeIndex(type)]) {
            if (listHolds(item, page, usage)) {
                return true;
            }
        }
    }
    return false;
}

bool HidButtonActive(const HidDevice& device, const HidReportItem& item) {
    return HidUsageReported(device, item.usagePage, item.usage);
}

int32_t HidItemValue(const HidDevice& device, int32_t itemIndex, int16_t multiplier) {
    const HidReportItem* item = device.itemAt(itemIndex);
    if (item == nullptr) {
        return 0;
    }
    // The value is widened to 64 bits so any int32 times an int16 multiplier fits before the
    // clamp. For example, 2300 with multiplier 10 gives 23000, and with -10 gives 230.
    int64_t value = item->kind == HID_ITEM_BUTTON ? (HidButtonActive(device, *item) ? 1 : 0) : plainValue(*item);
    if (multiplier > 0) {
        value *= multiplier;
    } else if (multiplier < 0) {
        // Integer division truncates toward zero, so -7 with multiplier -2 gives -3.
        value /= -static_cast<int64_t>(multiplier);
    }
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

float HidItemFloat(const HidDevice& device, int32_t itemIndex, int16_t multiplier) {
    const HidReportItem* item = device.itemAt(itemIndex);
    if (item == nullptr) {
        return 0;
    }
    double value = 0;
    if (item->kind == HID_ITEM_BUTTON) {
        value = HidButtonActive(device, *item) ? 1 : 0;
    } else if (item->scaledValue == 0) {
        return 0;
    } else {
        value = item->floatValid ? item->floatValue : plainValue(*item);
    }
    if (multiplier > 0) {
        value *= multiplier;
    } else if (multiplier < 0) {
        value /= -static_cast<double>(multiplier);
    }
    return static_cast<float>(value);
}

bool HidAlarmActive(const HidDevice& device, const HidAlarmEntry& entry) {
    const HidReportItem* item = device.itemAt(entry.item);
    if (item == nullptr) {
        return false;
    }
    if (item->kind == HID_ITEM_BUTTON) {
        // For a button, the entry's own page and usage are checked, and these need not be the
        // item's.
        return HidUsageReported(device, entry.usagePage, entry.usage);
    }
    return HidItemValue(device, entry.item) != 0;
}

}  // namespace comm
