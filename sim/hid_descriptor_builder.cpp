/*
 * Emits a HID report descriptor item by item and counts, for each report kind and id, how many
 * bits have been declared, so each field gets its bit offset when it is added. Each open
 * collection pushes a name onto a stack that builds the dotted field paths, and end() pops it.
 * Usage page and report id items are written only when they change, tracked through currentPage_
 * and currentReport_. Calls must follow descriptor order (open a collection, add fields and
 * padding, then end it), because offsets and paths come from the order of calls.
 */
#include "sim/hid_descriptor_builder.h"

namespace sim {

namespace {

// Item prefixes with their size bits cleared.
constexpr uint8_t kInput = 0x80;
constexpr uint8_t kOutput = 0x90;
constexpr uint8_t kFeature = 0xB0;
constexpr uint8_t kCollection = 0xA0;
constexpr uint8_t kEndCollection = 0xC0;
constexpr uint8_t kUsagePage = 0x04;
constexpr uint8_t kLogicalMin = 0x14;
constexpr uint8_t kLogicalMax = 0x24;
constexpr uint8_t kPhysicalMin = 0x34;
constexpr uint8_t kPhysicalMax = 0x44;
constexpr uint8_t kUnitExponent = 0x54;
constexpr uint8_t kUnit = 0x64;
constexpr uint8_t kReportSize = 0x74;
constexpr uint8_t kReportId = 0x84;
constexpr uint8_t kReportCount = 0x94;
constexpr uint8_t kUsage = 0x08;

constexpr uint8_t kApplication = 0x01;
constexpr uint8_t kPhysical = 0x00;
constexpr uint8_t kNumbered = 0x80;

constexpr uint8_t kDataVariable = 0x02;
constexpr uint8_t kConstantVariable = 0x03;

uint8_t mainPrefix(HidReportKind kind) {
    switch (kind) {
    case HidReportKind::Input: return kInput;
    case HidReportKind::Output: return kOutput;
    default: return kFeature;
    }
}

}  // namespace

// This writes a short item. The low two prefix bits hold the size code, and code 3 means four data
// bytes, so size 4 is written as 3. Data follows least significant byte first: prefix 0x74 with 16
// in one byte gives 0x75 0x10.
void HidDescriptorBuilder::item(uint8_t prefix, uint32_t data, int size) {
    const uint8_t sizeCode = size == 4 ? 3 : static_cast<uint8_t>(size);
    bytes_.push_back(static_cast<uint8_t>(prefix | sizeCode));
    for (int i = 0; i < size; ++i) {
        bytes_.push_back(static_cast<uint8_t>(data >> (8 * i)));
    }
}

// Picks the smallest two's-complement width that holds the value. For example, -1 becomes the
// single byte 0xFF, while 200 needs two bytes (0xC8 0x00) because 127 is the largest one-byte
// value.
void HidDescriptorBuilder::signedItem(uint8_t prefix, int32_t value) {
    if (value >= -128 && value <= 127) {
        item(prefix, static_cast<uint32_t>(value) & 0xFF, 1);
    } else if (value >= -32768 && value <= 32767) {
        item(prefix, static_cast<uint32_t>(value) & 0xFFFF, 2);
    } else {
        item(prefix, static_cast<uint32_t>(value), 4);
    }
}

void HidDescriptorBuilder::unsignedItem(uint8_t prefix, uint32_t value) {
    // Takes the smallest of 1, 2 or 4 bytes; a unit such as 0x00F0D121 needs all four.
    item(prefix, value, value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4);
}

void HidDescriptorBuilder::usagePage(uint16_t page) {
    // Usage page is a global item, so it only needs writing when it differs from the last one
    // written. The -1 start value makes the first call always write it.
    if (currentPage_ != page) {
        unsignedItem(kUsagePage, page);
        currentPage_ = page;
    }
}

void HidDescriptorBuilder::reportId(uint8_t id) {
    // Same elision as the usage page: consecutive fields of one report share a single Report ID
    // item.
    if (currentReport_ != id) {
        unsignedItem(kReportId, id);
        currentReport_ = id;
    }
}

std::string HidDescriptorBuilder::path(const std::string& name) const {
    // Joins the open collection names with dots and then the field name; with UPS and PowerSummary
    // open, Voltage becomes UPS.PowerSummary.Voltage.
    std::string text;
    for (const std::string& part : names_) {
        text += part + ".";
    }
    return text + name;
}

HidDescriptorBuilder& HidDescriptorBuilder::application(const std::string& name, uint16_t page, uint16_t usage) {
    usagePage(page);
    unsignedItem(kUsage, usage);
    item(kCollection, kApplication, 1);
    names_.push_back(name);
    return *this;
}

HidDescriptorBuilder& HidDescriptorBuilder::collection(const std::string& name, uint16_t page, uint16_t usage,
                                                       uint8_t instance) {
    usagePage(page);
    unsignedItem(kUsage, usage);
    // Instance 3 writes collection type 0x83 and names the level name[3]. Only the low seven bits
    // of the instance reach the descriptor byte.
    item(kCollection, instance == 0 ? kPhysical : static_cast<uint8_t>(kNumbered | (instance & 0x7F)), 1);
    names_.push_back(instance == 0 ? name : name + "[" + std::to_string(instance) + "]");
    return *this;
}

HidDescriptorBuilder& HidDescriptorBuilder::end() {
    // End Collection carries no data (size code 0). With no collection open the byte is still
    // written, but the path stack is left alone.
    item(kEndCollection, 0, 0);
    if (!names_.empty()) {
        names_.pop_back();
    }
    return *this;
}

HidDescriptorBuilder& HidDescriptorBuilder::field(const std::string& name, const HidFieldShape& shape) {
    usagePage(shape.page);
    reportId(shape.reportId);
    // Every field restates its ranges, unit, exponent, size and count, because these global items
    // persist and the previous field's values would otherwise apply to this one.
    signedItem(kLogicalMin, shape.logicalMin);
    signedItem(kLogicalMax, shape.logicalMax);
    signedItem(kPhysicalMin, shape.physicalMin);
    signedItem(kPhysicalMax, shape.physicalMax);
    unsignedItem(kUnit, shape.unit);
    // Only the low four bits of the two's-complement exponent are kept, so -2 is written as 0x0E.
    unsignedItem(kUnitExponent, static_cast<uint32_t>(shape.unitExponent) & 0x0F);
    unsignedItem(kReportSize, shape.bits);
    unsignedItem(kReportCount, 1);
    unsignedItem(kUsage, shape.usage);
    unsignedItem(mainPrefix(shape.kind), shape.constant ? kConstantVariable : kDataVariable);
    // The offset is the bit count of this kind and report id before the field's own size is added,
    // and operator[] starts a new report at 0. Two 8-bit fields in feature report 1 get offsets 0
    // and 8.
    uint32_t& bits = bits_[{shape.kind, shape.reportId}];
    fields_.push_back({path(name), shape, bits});
    bits += shape.bits;
    return *this;
}

HidDescriptorBuilder& HidDescriptorBuilder::padding(HidReportKind kind, uint8_t id, uint16_t count) {
    // Padding is a one-bit field repeated count times, written as a constant main item. It
    // advances the bit counter but records no field, so later offsets skip over it.
    reportId(id);
    unsignedItem(kReportSize, 1);
    unsignedItem(kReportCount, count);
    unsignedItem(mainPrefix(kind), kConstantVariable);
    bits_[{kind, id}] += count;
    return *this;
}

size_t HidDescriptorBuilder::reportLength(HidReportKind kind, uint8_t id) const {
    const auto found = bits_.find({kind, id});
    // Bits round up to whole bytes, plus one for the id byte: 12 bits give (12+7)/8+1 = 3.
    return found == bits_.end() || found->second == 0 ? 0 : (found->second + 7) / 8 + 1;
}

}  // namespace sim
