#pragma once
// Reading and writing usages in report buffers, by the capabilities our
// descriptor parser found: the usages a button field reports as on, a value
// field's raw and scaled value, and setting a value into a report.
//
// A report buffer holds the report id in byte 0 and the data after it. Every
// access checks that the field lies inside the buffer it was given.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "comm/hid/hid_descriptor.h"

namespace comm {

enum class HidStatus : int32_t {
    Success = 0,
    UsageNotFound = 1,
    IncompatibleReportId = 2,
    BadLogPhyValues = 3,
    ValueOutOfRange = 4,
    InvalidReportLength = 5,
    BufferTooSmall = 6,
};

// Matches a field in any link collection.
constexpr uint16_t kHidAnyCollection = 0xFFFF;

// The usages of page (0: every page) that the report's button fields of the
// given link collection report as on, at most maxCount of them.
HidStatus HidGetUsages(const HidCollectionCaps& caps, HidReportType type, uint16_t page, uint16_t linkCollection,
                       const uint8_t* report, size_t length, std::vector<uint16_t>& usages, size_t maxCount);

// The raw bits of a value usage (the first element of its field).
HidStatus HidGetUsageValue(const HidCollectionCaps& caps, HidReportType type, uint16_t page,
                           uint16_t linkCollection, uint16_t usage, const uint8_t* report, size_t length,
                           uint32_t& value);

// The value mapped from the logical to the physical range (the physical
// range is the logical one when both its ends are 0).
HidStatus HidGetScaledUsageValue(const HidCollectionCaps& caps, HidReportType type, uint16_t page,
                                 uint16_t linkCollection, uint16_t usage, const uint8_t* report, size_t length,
                                 int32_t& value);

// Writes the value's low bits into the usage's place in the report.
HidStatus HidSetUsageValue(const HidCollectionCaps& caps, HidReportType type, uint16_t page, uint16_t linkCollection,
                           uint16_t usage, uint32_t value, uint8_t* report, size_t length);

// How many usages of page (0: every page) the report type's button fields
// can report at once.
size_t HidMaxUsageListLength(const HidCollectionCaps& caps, HidReportType type, uint16_t page);

// Bits [bitOffset, bitOffset + bitSize) of the report's data (after the id
// byte), little-endian; 0 and false when they do not lie inside length.
bool HidExtractBits(const uint8_t* report, size_t length, uint32_t bitOffset, uint16_t bitSize, uint32_t& value);
bool HidInsertBits(uint8_t* report, size_t length, uint32_t bitOffset, uint16_t bitSize, uint32_t value);

}  // namespace comm
