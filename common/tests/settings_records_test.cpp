/*
 * Checks that settings records unpack from, and pack to, little-endian byte images with each field
 * at a fixed offset. A hand-typed image of the service configuration record pins individual fields
 * to their offsets. Seeded random images of every record type must pack back byte for byte,
 * including hole and reserved bytes that belong to no field. A short image shows that unpacking
 * stops at the bytes it is given.
 */
#include "common/settings_records.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

using common::ServiceConfigRecord;

// A settings file image typed from the record's layout table.
std::array<uint8_t, ServiceConfigRecord::kSize> handMadeImage() {
    std::array<uint8_t, ServiceConfigRecord::kSize> b{};
    b[0] = 1;                   // version
    // Little-endian, low byte first: 0x96 + 0x01 * 256 = 150 + 256 = 406.
    b[2] = 0x96; b[3] = 0x01;   // length 406
    b[8] = 5;                   // class
    b[9] = 3;                   // port type
    b[10] = 0x64;               // first device 100
    b[14] = 'C'; b[15] = 'O'; b[16] = 'M'; b[17] = '%'; b[18] = 'd';
    b[78] = 't'; b[79] = 't'; b[80] = 'y';
    // Byte 142 is hardwareAddressByte and byte 143 belongs to no field, yet packing must still
    // give back 0xEE.
    b[142] = 0x11; b[143] = 0xEE;  // a hole keeps what the file holds
    b[144] = 0x34; b[145] = 0x12;
    b[146] = '1'; b[147] = '0';
    // 0xFD + 0x0B * 256 = 253 + 2816.
    b[178] = 0xFD; b[179] = 0x0B;  // 3069
    b[181] = 'p'; b[231] = 'w';
    b[282] = 5;                 // winkTime
    b[284] = 2;                 // countdownTime
    // 0xE7 + 0x03 * 256 = 231 + 768.
    b[286] = 0xE7; b[287] = 0x03;  // 999
    // Read back as 0x04030201, because the lowest byte comes first.
    b[290] = 0x01; b[291] = 0x02; b[292] = 0x03; b[293] = 0x04;
    b[298] = 0x80; b[347] = 0x7F;  // access code ends
    b[348] = 1; b[350] = 16;
    // 0x08 + 0x07 * 256 = 8 + 1792.
    b[356] = 0x08; b[357] = 0x07;  // 1800
    // 0x80 + 0x25 * 256 = 128 + 9472.
    b[360] = 0x80; b[361] = 0x25;  // 9600
    b[362] = 140; b[363] = 8; b[364] = 8; b[365] = 12;
    b[393] = 0x55;                 // last reserved byte
    b[394] = 100; b[396] = 20; b[397] = 10;
    b[398] = 15; b[400] = 25; b[402] = 3;
    b[404] = 1; b[405] = 0xFF;
    return b;
}

TEST(SettingsRecordsTest, ServiceConfigFieldsSitAtTheirOffsets) {
    const auto image = handMadeImage();
    const auto r = common::unpackRecord<ServiceConfigRecord>(image.data(), image.size());
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.length, 406u);
    EXPECT_EQ(r.upsClass, 5);
    EXPECT_EQ(r.portType, 3);
    EXPECT_EQ(r.firstStandardDeviceNum, 100);
    EXPECT_EQ(common::textOf(r.standardDevicesPrintf), "COM%d");
    EXPECT_EQ(common::textOf(r.deviceName), "tty");
    EXPECT_EQ(r.hardwareAddressByte, 0x11);
    EXPECT_EQ(r.hardwareAddressWord, 0x1234);
    EXPECT_EQ(common::textOf(r.ipAddress), "10");
    EXPECT_EQ(r.ipPort, 3069);
    EXPECT_EQ(r.readCommunity[0], 'p');
    EXPECT_EQ(r.writeCommunity[0], 'w');
    EXPECT_EQ(r.winkTime, 5);
    EXPECT_EQ(r.countdownTime, 2);
    EXPECT_EQ(r.downSystemTime, 999);
    EXPECT_EQ(r.lastBatteryTestTime, 0x04030201u);
    EXPECT_EQ(r.accessCode[0], 0x80);
    EXPECT_EQ(r.accessCode[49], 0x7F);
    EXPECT_EQ(r.usingBatteryTimeRemaining, 1);
    EXPECT_EQ(r.batteryTimeRemaining, 16);
    EXPECT_EQ(r.dataLogInterval, 1800u);
    EXPECT_EQ(r.baudRate, 9600);
    EXPECT_EQ(r.serialParameters, (std::array<uint8_t, 4>{140, 8, 8, 12}));
    EXPECT_EQ(r.pollUnitsMs, 100);
    EXPECT_EQ(r.pollStart, 20);
    EXPECT_EQ(r.pollStop, 10);
    EXPECT_EQ(r.pollingInterval, 15);
    EXPECT_EQ(r.timeout, 25);
    EXPECT_EQ(r.retries, 3);
    EXPECT_EQ(r.segmentControlValid, 1);
    EXPECT_EQ(r.segmentControlEnabled, 0xFF);
    // Packing reproduces the image exactly, so the hole at 143 and the reserved byte at 393
    // survive a round trip.
    EXPECT_EQ(common::packRecord(r), image);
}

template <typename R>
void expectRandomImagesRoundTrip() {
    // Seeding with the record size gives each record type its own sequence, and mt19937's output
    // is fixed by the standard, so the images repeat on every run.
    std::mt19937 random(R::kSize);
    for (int round = 0; round < 20; ++round) {
        std::array<uint8_t, R::kSize> image{};
        for (auto& byte : image) {
            // Only the low 8 bits of each 32-bit draw are kept.
            byte = static_cast<uint8_t>(random());
        }
        const auto record = common::unpackRecord<R>(image.data(), image.size());
        ASSERT_EQ(common::packRecord(record), image);
    }
}

TEST(SettingsRecordsTest, EveryRecordRoundTripsByteExact) {
    expectRandomImagesRoundTrip<common::ServiceConfigRecord>();
    expectRandomImagesRoundTrip<common::ProductModelRecord>();
    expectRandomImagesRoundTrip<common::StatisticsRecord>();
    expectRandomImagesRoundTrip<common::SmbStatisticsRecord>();
    expectRandomImagesRoundTrip<common::BatteryReplaceDates>();
    expectRandomImagesRoundTrip<common::LogRetention>();
    expectRandomImagesRoundTrip<common::GroupRecord>();
}

TEST(SettingsRecordsTest, ShortImageLeavesTheRestOfTheRecordAlone) {
    const auto image = handMadeImage();
    // retries is preset so that an overwrite by the unpack would show.
    ServiceConfigRecord r;
    r.retries = 77;
    // This overload fills an existing record from only the first 300 bytes of the image.
    common::unpackRecord(image.data(), 300, r);
    EXPECT_EQ(r.downSystemTime, 999);  // inside the 300 bytes
    EXPECT_EQ(r.retries, 77);          // past them
    EXPECT_EQ(r.lastSystemTestTime, 0u);  // 294..297 inside, zero in the image
}

TEST(SettingsRecordsTest, AccumulatorAndStatisticsOffsets) {
    std::array<uint8_t, common::SmbStatisticsRecord::kSize> smb{};
    smb[36] = 9;
    smb[28] = 1;
    EXPECT_EQ(common::unpackRecord<common::SmbStatisticsRecord>(smb.data(), smb.size()).numPFMinorSinceLastCleared, 9);
    // Byte 28 is the low byte of the 32-bit dateTimeLastReset, so the field reads 1.
    EXPECT_EQ(common::unpackRecord<common::SmbStatisticsRecord>(smb.data(), smb.size()).dateTimeLastReset, 1u);
    std::array<uint8_t, common::StatisticsRecord::kSize> stats{};
    stats[8] = 3;
    stats[18] = 4;
    const auto s = common::unpackRecord<common::StatisticsRecord>(stats.data(), stats.size());
    EXPECT_EQ(s.recentAnomalies, 3);
    EXPECT_EQ(s.timeOfLastReset, 4u);
}

}  // namespace
