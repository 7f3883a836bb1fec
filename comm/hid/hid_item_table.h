#pragma once
// Which usage paths feed which UPS quantity: the item table (rows 1 to 216,
// each naming its alternative usage paths and an optional fallback usage),
// and the meter and alarm maps that tie XCP meter and alarm numbers to item
// rows. Shared by the HID-based transports.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace comm {

constexpr uint8_t kHidNoFallback = 255;
constexpr size_t kHidMaxAlternatives = 4;

struct HidItemRow {
    // Link usage the fallback item must sit under: 0 any, kHidNoFallback
    // when the row has no fallback.
    uint8_t linkFilter = kHidNoFallback;
    uint16_t fallbackPage = 0;
    uint16_t fallbackUsage = 0;
    uint8_t pathCount = 0;
    std::array<uint16_t, kHidMaxAlternatives> paths{};  // rows of the usage path table

    bool hasFallback() const { return linkFilter != kHidNoFallback && fallbackPage != 0 && fallbackUsage != 0; }
};

// A row from its alternative paths and, optionally, its fallback.
constexpr HidItemRow MakeHidItemRow(std::initializer_list<uint16_t> alternatives, uint16_t page = 0,
                                    uint16_t usage = 0, uint8_t link = kHidNoFallback) {
    HidItemRow row;
    row.linkFilter = link;
    row.fallbackPage = page;
    row.fallbackUsage = usage;
    for (uint16_t path : alternatives) {
        if (row.pathCount < kHidMaxAlternatives) {
            row.paths[row.pathCount++] = path;
        }
    }
    return row;
}

constexpr uint16_t kHidItemRowCount = 216;

// Row 1 to kHidItemRowCount; null otherwise.
const HidItemRow* GetHidItemRow(uint32_t row);

struct HidMeterMapRow {
    uint16_t meter;
    uint16_t itemRow;
    uint8_t format;
};

struct HidAlarmMapRow {
    uint16_t alarm;
    uint16_t itemRow;
    uint8_t code;  // the byte reported while the alarm is active
    bool invert;
};

constexpr size_t kHidMeterMapRows = 64;
constexpr size_t kHidAlarmMapRows = 65;
// Highest meter number the meter map of block '1' carries.
constexpr uint16_t kHidMaxMeterNumber = 141;

extern const std::array<HidMeterMapRow, kHidMeterMapRows> kHidMeterMap;
extern const std::array<HidAlarmMapRow, kHidAlarmMapRows> kHidAlarmMap;

}  // namespace comm
