#pragma once
// Our HID report-descriptor parser. It turns the descriptor a device sends
// into what the HID-based transports work with: per top-level collection,
// the tree of its collections (link collections, node 0 the top-level one)
// and the fields of its input, output and feature reports as button and
// value capabilities, each with its place in the report.
//
// The descriptor is untrusted: item sizes, nesting depth, counts, usage
// ranges and report lengths are bounded, and a descriptor that breaks a
// bound is refused as a whole.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace comm {

enum class HidReportType : uint8_t { Input = 0, Output = 1, Feature = 2 };
constexpr size_t kHidReportTypeCount = 3;

inline size_t HidTypeIndex(HidReportType type) { return static_cast<size_t>(type); }

// Bounds on what a descriptor may declare.
constexpr size_t kHidMaxCollectionDepth = 32;
constexpr size_t kHidMaxCollections = 512;      // link collections of one top-level collection
constexpr size_t kHidMaxTopLevelCollections = 16;
constexpr size_t kHidMaxCaps = 2048;            // button and value caps of one top-level collection
constexpr size_t kHidMaxUsageEntries = 256;     // usages and ranges before one main item
constexpr uint32_t kHidMaxReportBytes = 4096;   // one report's data, without its id byte
constexpr uint16_t kHidMaxValueBits = 32;       // wider fields are carried but never read as values
constexpr size_t kHidMaxPushDepth = 8;

struct HidLinkCollectionNode {
    uint16_t linkUsage = 0;
    uint16_t linkUsagePage = 0;
    uint16_t parent = 0;
    uint16_t childCount = 0;
    uint16_t nextSibling = 0;
    uint16_t firstChild = 0;
    // The Collection item's data; bit 7 set marks a vendor type, which
    // power devices use to number like collections (the low 7 bits).
    uint8_t collectionType = 0;
};

// One field (or one usage's share of a field) of a report.
struct HidCap {
    uint16_t usagePage = 0;
    uint8_t reportId = 0;
    uint16_t linkCollection = 0;
    uint16_t linkUsage = 0;
    uint16_t linkUsagePage = 0;
    bool isRange = false;
    uint16_t usageMin = 0;  // equal to usageMax when not a range
    uint16_t usageMax = 0;
    // An array field reports usages by index; the cap's usages start at this
    // index of the field's usage list.
    bool isArray = false;
    uint16_t arrayFirstIndex = 0;
    uint16_t bitSize = 0;
    uint16_t reportCount = 0;
    uint32_t bitOffset = 0;  // of its first element within the report's data
    uint32_t mainFlags = 0;  // the Input/Output/Feature item's data
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    int32_t physicalMin = 0;
    int32_t physicalMax = 0;
    uint32_t units = 0;
    uint32_t unitExponent = 0;

    bool isConstant() const { return (mainFlags & 0x01) != 0; }
    uint32_t usageCount() const { return static_cast<uint32_t>(usageMax) - usageMin + 1; }
};

// One top-level collection as the transports see a device.
struct HidCollectionCaps {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    std::vector<HidLinkCollectionNode> nodes;  // node 0: the top-level collection
    std::array<std::vector<HidCap>, kHidReportTypeCount> buttonCaps;
    std::array<std::vector<HidCap>, kHidReportTypeCount> valueCaps;
    // Longest report of each type in bytes, the id byte included; 0 when the
    // collection has no report of that type.
    std::array<uint16_t, kHidReportTypeCount> reportLength{};
    // Values above the logical maximum read as negative numbers of the
    // field's width (fields of up to 24 bits): devices on the SHUT serial
    // link declare signed quantities with a logical minimum of 0.
    bool signedAboveMaximum = false;
};

struct HidDescriptor {
    std::vector<HidCollectionCaps> collections;
};

// Parses a report descriptor; false (and *error) when it breaks the item
// syntax or a bound.
bool HidParseDescriptor(const uint8_t* bytes, size_t size, HidDescriptor& out, std::string* error = nullptr);

}  // namespace comm
