#pragma once
// The device side of a HID power device: report items built from the parsed
// descriptor, feature reports read into them (once at configuration, then
// polled), values scaled by their units, and single values written back.

#include <cstdint>

#include "comm/hid/hid_device_state.h"

namespace comm {

// Units of power-device values (HID unit codes).
constexpr uint32_t kHidUnitVolt = 0x00F0D121;
constexpr uint32_t kHidUnitWatt = 0x0000D121;
constexpr uint32_t kHidUnitKelvin = 0x00010001;
constexpr uint32_t kHidUnitAmpereSecond = 0x00101001;
constexpr uint32_t kHidUnitHertz = 0x0000F001;
constexpr uint32_t kHidUnitAmpere = 0x00100001;

// Read attempts per report before it counts as failed.
constexpr int kHidReadAttempts = 3;
// Failed reports in one polling pass that end communication.
constexpr int kHidPollFailuresLost = 3;

// The usage path of a field: its collections from the top-level one down,
// each numbered collection followed by its instance pair, then its own
// usage. A path longer than kHidMaxPathDepth has depth kHidMaxPathDepth + 1.
HidUsagePath HidBuildUsagePath(const HidCollectionCaps& caps, uint16_t linkCollection, uint16_t page,
                               uint16_t usage);

// Builds the items of all three report types and reads every feature report
// once. XCPERR_ code.
int32_t HidBuildReportItems(HidDevice& device);

// Updates every item of the report's id from a report buffer (id in byte 0).
// Returns a non-zero flag byte.
uint8_t HidParseFeatureReport(HidDevice& device, HidReportType type, const uint8_t* report, size_t length);

// Re-reads the reports of the polled items, each up to attempts times.
// XCPERR_UPSCOMMLOST (and the communication state set) after failuresLost
// failed reports.
int32_t HidPollReports(HidDevice& device, int attempts = kHidReadAttempts, int failuresLost = kHidPollFailuresLost);

// The value exponent of a field after its unit: volts and watts come in
// units of 10^7 of the HID base units.
int32_t HidUnitExponent(const HidCap& cap);

// Scales an item after a successful scaled read (sets its float value and
// may clear float-valid, set use-scaled, and rescale its integers).
void HidScaleValue(HidReportItem& item);

// A float truncated toward zero and held to the 32-bit range (NaN gives 0).
int32_t HidTruncate(double value);

// Writes one value item (read-modify-write of its feature report); true
// when the device took it.
bool HidSetItemValue(HidDevice& device, int32_t itemIndex, int32_t value);

}  // namespace comm
