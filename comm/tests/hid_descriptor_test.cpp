// The report-descriptor parser, the field access on report buffers, usage
// paths and the scaling of values by their units.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "comm/hid/hid_caps.h"
#include "comm/hid/hid_descriptor.h"
#include "comm/hid/hid_items.h"
#include "comm/hid/hid_usage_paths.h"
#include "sim/fake_hid_ups.h"
#include "sim/hid_descriptor_builder.h"

namespace hid_descriptor_test {

using comm::HidCap;
using comm::HidCollectionCaps;
using comm::HidDescriptor;
using comm::HidReportType;
using comm::HidStatus;
using sim::HidDescriptorBuilder;
using sim::HidFieldShape;

// The HID power-device and battery-system usage pages.
constexpr uint16_t kPower = 0x84;
constexpr uint16_t kBattery = 0x85;

// EXPECT rather than ASSERT, since ASSERT needs a void function; a failed parse reports the
// parser's error text and returns whatever descriptor it left.
HidDescriptor parse(const sim::Bytes& bytes) {
    HidDescriptor descriptor;
    std::string error;
    EXPECT_TRUE(comm::HidParseDescriptor(bytes.data(), bytes.size(), descriptor, &error)) << error;
    return descriptor;
}

HidFieldShape field(uint8_t report, uint16_t page, uint16_t usage, uint8_t bits) {
    HidFieldShape shape;
    shape.page = page;
    shape.usage = usage;
    shape.reportId = report;
    shape.bits = bits;
    // Logical maximum 1 for one-bit fields and 255 for every wider one, 16-bit fields included.
    shape.logicalMax = bits == 1 ? 1 : 255;
    return shape;
}

TEST(HidDescriptor, StandardUpsHasOneUpsCollectionWithNumberedCollections) {
    // The default layout parses into one top collection, the UPS application 0x84:0x04.
    const HidDescriptor d = parse(sim::StandardHidUpsLayout({}).bytes());
    ASSERT_EQ(d.collections.size(), 1u);
    const HidCollectionCaps& ups = d.collections[0];
    EXPECT_EQ(ups.usagePage, kPower);
    EXPECT_EQ(ups.usage, 0x04);
    // Collection types 0x80 to 0xFF are vendor-defined; 0x81 marks the numbered collections here.
    bool numbered = false;
    for (const auto& node : ups.nodes) {
        numbered = numbered || node.collectionType == 0x81;
    }
    EXPECT_TRUE(numbered);
    // Feature and input reports are present, and the layout declares no output reports.
    EXPECT_GT(ups.reportLength[comm::HidTypeIndex(HidReportType::Feature)], 1u);
    EXPECT_GT(ups.reportLength[comm::HidTypeIndex(HidReportType::Input)], 1u);
    EXPECT_EQ(ups.reportLength[comm::HidTypeIndex(HidReportType::Output)], 0u);
}

TEST(HidDescriptor, OneBitAndArrayFieldsAreButtonsWiderOnesValues) {
    HidDescriptorBuilder b;
    b.application("UPS", kPower, 0x04);
    b.collection("PowerSummary", kPower, 0x24);
    b.field("ACPresent", field(1, kBattery, 0xD0, 1));
    b.field("Charging", field(1, kBattery, 0x44, 1));
    // Six padding bits after the two one-bit fields; they create no cap, as the counts below show.
    b.padding(sim::HidReportKind::Feature, 1, 6);
    b.field("RemainingCapacity", field(2, kBattery, 0x66, 8));
    b.end();
    // An array of two 8-bit elements, each naming one of usages 0x40..0x47.
    sim::Bytes bytes = b.bytes();
    const sim::Bytes array = {0x05, 0x85, 0x85, 0x03, 0x15, 0x01, 0x25, 0x08, 0x75, 0x08, 0x95, 0x02,
                              0x19, 0x40, 0x29, 0x47, 0xB1, 0x00, 0xC0};
    bytes.insert(bytes.end(), array.begin(), array.end());

    const HidDescriptor d = parse(bytes);
    ASSERT_EQ(d.collections.size(), 1u);
    const HidCollectionCaps& caps = d.collections[0];
    const auto& buttons = caps.buttonCaps[comm::HidTypeIndex(HidReportType::Feature)];
    const auto& values = caps.valueCaps[comm::HidTypeIndex(HidReportType::Feature)];
    // Three buttons, the two one-bit fields and the array; the 8-bit capacity is the only value
    // cap.
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_FALSE(buttons[0].isArray);
    ASSERT_TRUE(buttons[2].isArray);
    EXPECT_EQ(buttons[2].usageMin, 0x40);
    EXPECT_EQ(buttons[2].usageMax, 0x47);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].usageMin, 0x66);

    std::vector<uint16_t> on;
    // Bit 0 is ACPresent and bit 1 Charging, so 0x02 reports Charging alone.
    const uint8_t status[] = {1, 0x02};  // Charging only
    EXPECT_EQ(comm::HidGetUsages(caps, HidReportType::Feature, kBattery, comm::kHidAnyCollection, status, 2, on, 8),
              HidStatus::Success);
    EXPECT_EQ(on, std::vector<uint16_t>{0x44});
    const uint8_t indexes[] = {3, 3, 0};  // index 3 (usage 0x42), then nothing
    EXPECT_EQ(comm::HidGetUsages(caps, HidReportType::Feature, kBattery, comm::kHidAnyCollection, indexes, 3, on, 8),
              HidStatus::Success);
    // The list is replaced on each call, so the first call's 0x44 is gone.
    EXPECT_EQ(on, std::vector<uint16_t>{0x42});
    EXPECT_EQ(comm::HidMaxUsageListLength(caps, HidReportType::Feature, kBattery), 4u);
}

TEST(HidDescriptor, ValuesAreReadScaledAndWrittenInPlace) {
    HidDescriptorBuilder b;
    b.application("UPS", kPower, 0x04);
    HidFieldShape temperature = field(5, kPower, 0x36, 8);
    // A negative logical minimum makes the field signed: raw 0xF6 is 246 − 256 = −10.
    temperature.logicalMin = -50;
    temperature.logicalMax = 100;
    b.field("Temperature", temperature);
    HidFieldShape load = field(5, kPower, 0x35, 8);
    load.logicalMax = 200;
    load.physicalMax = 100;  // half percent steps
    b.field("PercentLoad", load);
    b.end();
    const HidDescriptor d = parse(b.bytes());
    const HidCollectionCaps& caps = d.collections[0];

    uint8_t report[] = {5, 0xF6, 150};  // -10 degrees, 75 %
    uint32_t raw = 0;
    int32_t scaled = 0;
    EXPECT_EQ(comm::HidGetUsageValue(caps, HidReportType::Feature, kPower, comm::kHidAnyCollection, 0x36, report, 3, raw),
              HidStatus::Success);
    EXPECT_EQ(raw, 0xF6u);
    // Scaling maps the logical range onto the physical one: PercentLoad's 150 × 100 / 200 = 75,
    // while Temperature, with no physical maximum set, reads its logical −10.
    EXPECT_EQ(comm::HidGetScaledUsageValue(caps, HidReportType::Feature, kPower, comm::kHidAnyCollection, 0x36, report,
                                           3, scaled),
              HidStatus::Success);
    EXPECT_EQ(scaled, -10);
    EXPECT_EQ(comm::HidGetScaledUsageValue(caps, HidReportType::Feature, kPower, comm::kHidAnyCollection, 0x35, report,
                                           3, scaled),
              HidStatus::Success);
    EXPECT_EQ(scaled, 75);

    // The raw 20 lands in PercentLoad's byte only; Temperature's byte keeps 0xF6.
    EXPECT_EQ(comm::HidSetUsageValue(caps, HidReportType::Feature, kPower, comm::kHidAnyCollection, 0x35, 20, report, 3),
              HidStatus::Success);
    EXPECT_EQ(report[1], 0xF6);
    EXPECT_EQ(report[2], 20);

    // Another report, a buffer that ends inside the field, a usage it lacks.
    uint8_t other[] = {6, 0, 0};
    // Report id 6 is not the fields' 5; a length of 2 stops before PercentLoad's byte at offset 2;
    // usage 0x30 is not in this collection.
    EXPECT_EQ(comm::HidGetUsageValue(caps, HidReportType::Feature, kPower, comm::kHidAnyCollection, 0x36, other, 3, raw),
              HidStatus::IncompatibleReportId);
    EXPECT_EQ(comm::HidGetUsageValue(caps, HidReportType::Feature, kPower, comm::kHidAnyCollection, 0x35, report, 2, raw),
              HidStatus::InvalidReportLength);
    EXPECT_EQ(comm::HidGetUsageValue(caps, HidReportType::Feature, kPower, comm::kHidAnyCollection, 0x30, report, 3, raw),
              HidStatus::UsageNotFound);
}

TEST(HidDescriptor, UsagePathsWithInstancePairsResolveThroughTheTable) {
    HidDescriptorBuilder b;
    b.application("UPS", kPower, 0x04);
    b.collection("PowerConverter", kPower, 0x16);
    b.collection("Input", kPower, 0x1A, 1);
    b.field("Voltage", field(1, kPower, 0x30, 16));
    b.collection("FFFF:10", 0xFFFF, 0x10, 12);
    b.field("Voltage", field(2, kPower, 0x30, 16));
    b.end();
    b.end();
    b.collection("Input", kPower, 0x1A, 3);  // no row names input 3's voltage
    b.field("Voltage", field(3, kPower, 0x30, 16));
    b.end();
    b.end();
    b.end();
    const HidDescriptor d = parse(b.bytes());
    const HidCollectionCaps& caps = d.collections[0];
    const auto& values = caps.valueCaps[comm::HidTypeIndex(HidReportType::Feature)];
    // Three value caps, one per Voltage field, in descriptor order.
    ASSERT_EQ(values.size(), 3u);

    struct Case {
        size_t cap;
        uint16_t row;
        uint8_t kind;
    };
    // Input 1's voltage and the FFFF:10 instance 12 voltage beneath it find rows 160 and 141, both
    // of kind 4; Input 3's voltage gets row 0, kind 0.
    const Case cases[] = {{0, 160, 4}, {1, 141, 4}, {2, 0, 0}};
    for (const Case& c : cases) {
        const HidCap& cap = values[c.cap];
        // The path is built from the cap's link collection and its own page and usage, then looked
        // up in the row table.
        const comm::HidUsagePath path = comm::HidBuildUsagePath(caps, cap.linkCollection, cap.usagePage, cap.usageMin);
        const comm::HidPathMatch match = comm::FindUsagePath(path);
        EXPECT_EQ(match.row, c.row) << "cap " << c.cap;
        EXPECT_EQ(match.kind, c.kind) << "cap " << c.cap;
    }
}

TEST(HidDescriptor, APathDeeperThanEightPairsFindsNoRow) {
    HidDescriptorBuilder b;
    b.application("UPS", kPower, 0x04);
    // Seven numbered collections: 1 + 7 * 2 + 1 pairs.
    for (int i = 1; i <= 7; ++i) {
        b.collection("Input", kPower, 0x1A, static_cast<uint8_t>(i));
    }
    b.field("Voltage", field(1, kPower, 0x30, 8));
    // Eight ends close the seven Input collections and the application.
    for (int i = 0; i < 8; ++i) {
        b.end();
    }
    const HidDescriptor d = parse(b.bytes());
    const HidCap& cap = d.collections[0].valueCaps[comm::HidTypeIndex(HidReportType::Feature)].at(0);
    const comm::HidUsagePath path =
        comm::HidBuildUsagePath(d.collections[0], cap.linkCollection, cap.usagePage, cap.usageMin);
    // Sixteen pairs exceed kHidMaxPathDepth, and such a path gets row 0.
    EXPECT_GT(path.depth, comm::kHidMaxPathDepth);
    EXPECT_EQ(comm::FindUsagePath(path).row, 0);
}

TEST(HidDescriptor, BrokenDescriptorsAreRefusedWhole) {
    std::vector<uint8_t> deep;
    // Forty repeated groups, which the case below names as nesting beyond the bound.
    for (int i = 0; i < 40; ++i) {
        deep.insert(deep.end(), {0x09, 0x01, 0xA1, 0x00});
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Each case must fail, leave no collections behind and give an error text.
    const std::vector<Case> cases = {
        {"truncated item data", {0x05, 0x84, 0x09, 0x04, 0xA1, 0x01, 0x27, 0xFF}},
        {"truncated long item", {0xFE, 0x10, 0x00, 0x01}},
        {"nesting beyond the bound", deep},
        {"end collection without collection", {0xC0}},
        {"pop without push", {0xB4}},
        {"report id 0", {0x85, 0x00}},
        // 4096 bytes of one report and one more field.
        {"report too long",
         {0x05, 0x84, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x96, 0x00, 0x10, 0x09, 0x30, 0xB1, 0x02, 0x95,
          0x01, 0x09, 0x31, 0xB1, 0x02, 0xC0}},
    };
    for (const Case& c : cases) {
        HidDescriptor d;
        std::string error;
        EXPECT_FALSE(comm::HidParseDescriptor(c.bytes.data(), c.bytes.size(), d, &error)) << c.what;
        EXPECT_TRUE(d.collections.empty()) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// One value field of the given unit, read as the transport reads it.
comm::HidReportItem scaledItem(const HidCap& cap, uint32_t raw) {
    // item.cap points at the caller's cap, which must outlive the item; floatValid starts true so
    // the cases show HidScaleValue clearing it where a unit has no float form.
    comm::HidReportItem item;
    item.cap = &cap;
    item.rawValue = raw;
    item.scaledValue = static_cast<int32_t>(raw);
    item.floatValid = true;
    comm::HidScaleValue(item);
    return item;
}

TEST(HidDescriptor, UnitsDecideTheExponentAndTheFloatForm) {
    struct Case {
        const char* what;
        uint32_t unit;
        uint32_t exponent;
        uint32_t raw;
        bool floatValid;
        float floatValue;
        uint32_t rawAfter;
        bool useScaled;
    };
    // Unit exponents are 4-bit signed nibbles: 7 gives whole volts and 6 tenths (273 becomes 27.3
    // with raw truncated to 27), 0x0F is −1 so 500 becomes 50 Hz, 300 K becomes 27 (300 − 273)
    // with no float, and a unitless exponent of 2 only sets useScaled.
    const Case cases[] = {
        {"volts at 10^7", comm::kHidUnitVolt, 7, 230, true, 230.0f, 230, false},
        {"tenths of volts", comm::kHidUnitVolt, 6, 273, true, 27.3f, 27, false},
        {"watts", comm::kHidUnitWatt, 7, 980, true, 980.0f, 980, false},
        {"tenths of hertz", comm::kHidUnitHertz, 0x0F, 500, true, 50.0f, 50, false},
        {"kelvin", comm::kHidUnitKelvin, 0, 300, false, 0.0f, 27, false},
        {"percent", 0, 0, 87, false, 0.0f, 87, false},
        {"hundreds of a plain number", 0, 2, 5, false, 0.0f, 5, true},
    };
    for (const Case& c : cases) {
        HidCap cap;
        // A fresh 16-bit cap spanning 0 to 65535 for each case; only unit and exponent vary.
        cap.bitSize = 16;
        cap.logicalMin = 0;
        cap.logicalMax = 65535;
        cap.units = c.unit;
        cap.unitExponent = c.exponent;
        const comm::HidReportItem item = scaledItem(cap, c.raw);
        EXPECT_EQ(item.floatValid, c.floatValid) << c.what;
        EXPECT_NEAR(item.floatValue, c.floatValue, 0.001) << c.what;
        EXPECT_EQ(item.rawValue, c.rawAfter) << c.what;
        EXPECT_EQ(item.useScaled, c.useScaled) << c.what;
    }
}

TEST(HidDescriptor, ScalingSurvivesHostileExponentsAndRanges) {
    // An exponent that would make the integer divisor wrap to 0, and a
    // range whose span is 0: nothing divides by zero, nothing overflows.
    HidCap cap;
    cap.bitSize = 32;
    cap.logicalMin = 0;
    cap.logicalMax = 0x7FFFFFFF;
    cap.physicalMax = 0x7FFFFFFF;
    cap.units = comm::kHidUnitVolt;
    cap.unitExponent = 0x8000;  // -32768 as the 16-bit value
    // All 32 bits set, the largest raw value, under the most negative exponent.
    const comm::HidReportItem item = scaledItem(cap, 0xFFFFFFFF);
    EXPECT_TRUE(std::isfinite(item.floatValue));
    // logicalMin and logicalMax both 0 leave a span of 0, and the float reads 0.
    cap.logicalMax = 0;
    EXPECT_EQ(scaledItem(cap, 7).floatValue, 0.0f);
}

}  // namespace hid_descriptor_test
