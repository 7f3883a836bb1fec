#pragma once
// Writes HID report descriptors for the fake HID devices, and keeps the
// layout of every field it declared (report, bit offset, size, range) so the
// fake can serve and decode its reports. Written from the HID class item
// format alone.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/bytes.h"

namespace sim {

enum class HidReportKind : uint8_t { Input = 0, Output = 1, Feature = 2 };

// Units of power-device values and their exponents.
constexpr uint32_t kHidVolt = 0x00F0D121;  // exponent 7 reads volts
constexpr uint32_t kHidWatt = 0x0000D121;  // exponent 7 reads watts (and volt-amperes)
constexpr uint32_t kHidKelvin = 0x00010001;
constexpr uint32_t kHidHertz = 0x0000F001;
constexpr uint32_t kHidSecond = 0x00001001;
constexpr uint32_t kHidAmpere = 0x00100001;

struct HidFieldShape {
    uint16_t page = 0x84;
    uint16_t usage = 0;
    uint8_t reportId = 1;
    HidReportKind kind = HidReportKind::Feature;
    uint8_t bits = 8;
    int32_t logicalMin = 0;
    int32_t logicalMax = 255;
    int32_t physicalMin = 0;
    int32_t physicalMax = 0;  // both 0: the descriptor declares none
    uint32_t unit = 0;
    int8_t unitExponent = 0;  // -8..7, written as the 4-bit code
    int64_t value = 0;        // what the device reports at first
    bool constant = false;
};

struct HidField {
    std::string path;  // "UPS.PowerSummary.PresentStatus.ACPresent"
    HidFieldShape shape;
    uint32_t bitOffset = 0;  // within the report's data, after the id byte
};

class HidDescriptorBuilder {
public:
    // Opens the top-level application collection.
    HidDescriptorBuilder& application(const std::string& name, uint16_t page, uint16_t usage);
    // Opens a physical collection; with an instance n a numbered one (the
    // vendor collection type 0x80 | n), named "<name>[n]" in paths.
    HidDescriptorBuilder& collection(const std::string& name, uint16_t page, uint16_t usage, uint8_t instance = 0);
    HidDescriptorBuilder& end();
    // One field with one usage, in the current collection.
    HidDescriptorBuilder& field(const std::string& name, const HidFieldShape& shape);
    // Bits that belong to no usage (padding) in a report.
    HidDescriptorBuilder& padding(HidReportKind kind, uint8_t reportId, uint16_t bits);

    const Bytes& bytes() const { return bytes_; }
    const std::vector<HidField>& fields() const { return fields_; }
    // Length in bytes (id byte included) of a report; 0 when it has no field.
    size_t reportLength(HidReportKind kind, uint8_t reportId) const;

private:
    void item(uint8_t prefix, uint32_t data, int size);
    void signedItem(uint8_t prefix, int32_t value);
    void unsignedItem(uint8_t prefix, uint32_t value);
    void usagePage(uint16_t page);
    void reportId(uint8_t id);
    std::string path(const std::string& name) const;

    Bytes bytes_;
    std::vector<HidField> fields_;
    std::vector<std::string> names_;
    std::map<std::pair<HidReportKind, uint8_t>, uint32_t> bits_;
    int32_t currentPage_ = -1;
    int32_t currentReport_ = -1;
};

}  // namespace sim
