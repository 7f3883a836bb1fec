// The UPS identity of the XCP drivers: the record fields and the identity
// text with its firmware list.

#include "comm/drivers/ups_identity.h"

#include <gtest/gtest.h>

using namespace comm;

namespace {

XcpBlockValues identified() {
    XcpBlockValues values;
    values.identity.identified = true;
    values.identity.modelText = "Quite A Long Model Name 3000";
    values.config.parsed = true;
    values.config.partNumber = "PN-1";
    values.config.serialNumber = "SN-2";
    return values;
}

TEST(UpsIdentity, TextHoldsRatingModelCodeAndFirmware) {
    XcpBlockValues values = identified();
    values.config.ratingTenthsKva = {35, true};
    values.config.modelCode = {440, true};
    values.identity.firmwareCount = 3;
    values.identity.firmwareMajor = {2, 2, 1};
    values.identity.firmwareMinor = {0x10, 0x10, 0x05};
    EXPECT_EQ(BuildIdentityText(values), "3.5 440 (CI2.10 R1.05) ");

    // Whole kVA, a limits text, further versions from the configuration block.
    values.config.ratingTenthsKva = {30, true};
    values.limits.text = "K2";
    values.config.pairs[0] = {0x05, 0x01, true};  // letter F, equal to R's version
    values.config.pairs[1] = {0x00, 0x03, true};  // letter I: a new version
    values.config.pairs[2] = {0x20, 0x00, true};  // letter R: minor only
    EXPECT_EQ(BuildIdentityText(values), "3 440 (CI2.10 RF1.05 I3.00 R.20) K2");

    // Without the configuration's values: only the firmware.
    XcpBlockValues bare = identified();
    bare.config.parsed = false;
    bare.config.modelCode = {440, true};
    bare.identity.firmwareCount = 1;
    bare.identity.firmwareMajor[0] = 0x1A;
    bare.identity.firmwareMinor[0] = 0x0B;
    EXPECT_EQ(BuildIdentityText(bare), "(C1A.0B) ");
}

TEST(UpsIdentity, FirmwareListIsBoundedAndEndsAtAProcessorWithoutLetter) {
    XcpBlockValues values = identified();
    values.identity.firmwareCount = 255;  // more than are kept
    for (size_t i = 0; i < kXcpFirmwareStored; ++i) {
        values.identity.firmwareMajor[i] = static_cast<uint8_t>(0x10 + i);
        values.identity.firmwareMinor[i] = 0x99;
    }
    const std::vector<FirmwareVersionEntry> list = BuildFirmwareList(values);
    ASSERT_EQ(list.size(), kXcpFirmwareStored);
    EXPECT_EQ(list[5].letters, "F");
    EXPECT_TRUE(list[6].letters.empty());  // processors beyond the sixth have no letter
    EXPECT_EQ(BuildIdentityText(values), "(C10.99 I11.99 R12.99 N13.99 D14.99 F15.99) ");

    // Equal versions gather letters; {0, 0} is no version; at most 37 entries.
    std::vector<FirmwareVersionEntry> gathered;
    for (int letter = 1; letter <= 6; ++letter) {
        AddFirmwareVersion(gathered, true, letter, 1, 2);
        AddFirmwareVersion(gathered, true, letter, 1, 2);
    }
    AddFirmwareVersion(gathered, true, 1, 0, 0);
    AddFirmwareVersion(gathered, false, 1, 9, 9);
    ASSERT_EQ(gathered.size(), 1u);
    EXPECT_EQ(gathered[0].letters, "CIRNDF");
    for (int v = 1; v < 100; ++v) {
        AddFirmwareVersion(gathered, true, 1, static_cast<uint8_t>(v), 0x77);
    }
    EXPECT_EQ(gathered.size(), kFirmwareEntriesMax);
}

TEST(UpsIdentity, LongTextStaysWithinItsField) {
    XcpBlockValues values = identified();
    values.config.ratingTenthsKva = {65535, true};
    values.config.modelCode = {65535, true};
    values.limits.text = "XY";
    values.identity.firmwareCount = 6;
    for (size_t i = 0; i < 6; ++i) {
        values.identity.firmwareMajor[i] = static_cast<uint8_t>(0xF0 + i);
        values.identity.firmwareMinor[i] = 0xEE;
    }
    for (size_t k = 0; k < values.config.pairs.size(); ++k) {
        values.config.pairs[k] = {static_cast<uint8_t>(0x30 + k), static_cast<uint8_t>(0xA0 + k), true};
    }
    const std::string text = BuildIdentityText(values);
    EXPECT_LE(text.size(), 79u);
    EXPECT_EQ(text.back(), ')');  // no room for the limits text
    UpsInfoRecord record;
    BuildUpsIdentity(values, record);
    EXPECT_EQ(record.text(UpsInfoRecord::kIdentity, UpsInfoRecord::kIdentityWidth), text);
    EXPECT_EQ(record.u8(UpsInfoRecord::kIdentity + UpsInfoRecord::kIdentityWidth - 1), 0);
}

TEST(UpsIdentity, RecordFieldsAndTheProductModelFirst) {
    XcpBlockValues values = identified();
    UpsInfoRecord record;
    BuildUpsIdentity(values, record);
    EXPECT_EQ(record.u8(UpsInfoRecord::kModelValid), 1);
    EXPECT_EQ(record.text(UpsInfoRecord::kModel, 21), "Quite A Long Model N");  // 20 characters
    EXPECT_EQ(record.u8(21), 0);
    EXPECT_EQ(record.u8(UpsInfoRecord::kSerialValid), 1);
    EXPECT_EQ(record.text(UpsInfoRecord::kSerial, UpsInfoRecord::kSerialWidth), "SN-2");
    EXPECT_EQ(record.u8(UpsInfoRecord::kPartValid), 1);
    EXPECT_EQ(record.text(UpsInfoRecord::kPart, UpsInfoRecord::kPartWidth), "PN-1");
    EXPECT_EQ(record.u8(UpsInfoRecord::kIdentityValid), 1);

    // A model the device manager put there from the product file stays.
    UpsInfoRecord product;
    product.setU8(UpsInfoRecord::kModelValid, 1);
    product.setText(UpsInfoRecord::kModel, 21, "Product Model");
    BuildUpsIdentity(values, product);
    EXPECT_EQ(product.text(UpsInfoRecord::kModel, 21), "Product Model");

    // Nothing before the identification was parsed.
    values.identity.identified = false;
    UpsInfoRecord empty;
    BuildUpsIdentity(values, empty);
    EXPECT_EQ(empty.bytes(), UpsInfoRecord().bytes());
}

}  // namespace
