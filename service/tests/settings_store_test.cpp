/*
 * Tests SettingsStore against a temporary install root and a virtual clock. Each test writes
 * Config files, reads them through the store, and then checks both the in-memory records and the
 * bytes written back to disk. The cases cover byte-exact rewrites, upgrading a version-0 record,
 * clamping an oversized length, read retries, the timing override, scrambled product names, the
 * mapping of comm-settings classes, the legacy flag file, and the counter files.
 */
#include "service/base/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/record_file.h"
#include "common/scramble.h"
#include "platform/clock.h"
#include "service_test_helpers.h"

namespace {

using common::ServiceConfigRecord;
using service::SettingsStore;
using service_test::DefaultSettings;

class SettingsStoreTest : public ::testing::Test {
protected:
    // The members are built in declaration order: root_, paths_ from its directory, clock_, then
    // store_, which is handed both paths_ and clock_.
    SettingsStoreTest() : paths_(root_.root()), store_(paths_, clock_) {}

    // packRecord's fixed-size result is copied into a vector so it can be resized and patched.
    std::vector<uint8_t> settingsImage(const ServiceConfigRecord& r) {
        const auto bytes = common::packRecord(r);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    service_test::TempInstallRoot root_;
    platform::InstallPaths paths_;
    platform::VirtualClock clock_;
    SettingsStore store_;
    service::ServiceOptions options_;
};

TEST_F(SettingsStoreTest, ReadsAndWritesTheRecordByteExact) {
    auto image = settingsImage(DefaultSettings("code"));
    image[143] = 0xAB;  // holes and reserved bytes are kept as the file has them
    image[281] = 0xCD;
    image[370] = 0xEF;
    root_.writeFile("Config/Voltsentinel.cfg", image);
    ASSERT_TRUE(store_.ReadServiceConfig(options_));
    EXPECT_EQ(store_.WriteServiceConfig(), common::kFileOk);
    // The write must reproduce every byte that was read, including the patched ones, and leave the
    // file readable and writable by its owner only (0600).
    EXPECT_EQ(root_.readFile("Config/Voltsentinel.cfg"), image);
    struct stat info {};
    ASSERT_EQ(::stat(root_.path("Config/Voltsentinel.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A 300-byte record of version 0 is upgraded by the read itself. The file is rewritten at once at
// the full kSize, with version 1 and length 406, without any WriteServiceConfig call.
TEST_F(SettingsStoreTest, VersionZeroIsUpgradedOnFirstRead) {
    auto old = DefaultSettings();
    old.version = 0;
    old.length = 300;  // an older, shorter record
    auto image = settingsImage(old);
    // The file itself is cut to 300 bytes, not only the length field, so fields past byte 300 come
    // back zero.
    image.resize(300);
    root_.writeFile("Config/Voltsentinel.cfg", image);
    ASSERT_TRUE(store_.ReadServiceConfig(options_));
    const auto written = root_.readFile("Config/Voltsentinel.cfg");
    ASSERT_EQ(written.size(), ServiceConfigRecord::kSize);
    const auto r = common::unpackRecord<ServiceConfigRecord>(written.data(), written.size());
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.length, 406u);
    EXPECT_EQ(r.winkTime, 5);
    EXPECT_EQ(r.pollingInterval, 0);  // past the old record's end
}

// The record claims 100000 bytes and the file holds 2000, padded with 0x77. The read still
// succeeds, and the checked fields keep 3 and 0xFF rather than taking the padding bytes.
TEST_F(SettingsStoreTest, LengthBeyondTheRecordIsClamped) {
    auto big = DefaultSettings();
    big.length = 100000;
    auto image = settingsImage(big);
    image.resize(2000, 0x77);
    root_.writeFile("Config/Voltsentinel.cfg", image);
    ASSERT_TRUE(store_.ReadServiceConfig(options_));
    EXPECT_EQ(store_.config().retries, 3);
    EXPECT_EQ(store_.config().segmentControlEnabled, 0xFF);
}

// A missing file fails without sleeping. A file shorter than its own length field (200 bytes of a
// declared 406) is retried, and the failure comes after 500 ms of virtual sleep.
TEST_F(SettingsStoreTest, ShortOrMissingFileFailsAfterTheRetries) {
    EXPECT_FALSE(store_.ReadServiceConfig(options_));
    EXPECT_EQ(clock_.sleptMs(), 0);  // missing: at once
    auto image = settingsImage(DefaultSettings());
    image.resize(200);  // says 406, holds 200
    root_.writeFile("Config/Voltsentinel.cfg", image);
    EXPECT_FALSE(store_.ReadServiceConfig(options_));
    EXPECT_EQ(clock_.sleptMs(), 500);
}

// The override sets pollUnitsMs, pollStart and pollStop to 250, 30 and 7 in memory only; byte 394
// of the file still holds 100.
TEST_F(SettingsStoreTest, TimingOptionReplacesThePollingTripleInMemory) {
    root_.writeSettings(DefaultSettings());
    options_.timingOverride = {250, 30, 7};
    ASSERT_TRUE(store_.ReadServiceConfig(options_));
    EXPECT_EQ(store_.config().pollUnitsMs, 250);
    EXPECT_EQ(store_.config().pollStart, 30);
    EXPECT_EQ(store_.config().pollStop, 7);
    const auto file = root_.readFile("Config/Voltsentinel.cfg");
    EXPECT_EQ(file[394], 100);  // the file keeps its triple until the next write
}

// With no product file, the model name reads back empty.
TEST_F(SettingsStoreTest, ProductNamesAreScrambledOnDisk) {
    root_.writeSettings(DefaultSettings());
    ASSERT_TRUE(store_.ReadServiceConfig(options_));
    EXPECT_EQ(common::textOf(store_.productModel().modelName), "");

    common::ProductModelRecord plain;
    common::setText(plain.productName, "Power Maker");
    common::setText(plain.modelName, "PM 1500", 21);
    // The 46-byte file holds a 25-byte product-name field followed by a 21-byte model-name field,
    // each scrambled on its own. That is why each field is unscrambled separately below.
    EXPECT_EQ(store_.WriteProductModel(plain), common::kFileOk);
    auto file = root_.readFile("Config/Voltsentinel.mfg");
    ASSERT_EQ(file.size(), 46u);
    EXPECT_NE(file[0], 'P');
    common::UnscrambleBytes(file.data(), 25);
    common::UnscrambleBytes(file.data() + 25, 21);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(file.data())), "Power Maker");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(file.data() + 25)), "PM 1500");

    // A new store picks up the product names during ReadServiceConfig, already unscrambled.
    SettingsStore again(paths_, clock_);
    ASSERT_TRUE(again.ReadServiceConfig(options_));
    EXPECT_EQ(common::textOf(again.productModel().productName), "Power Maker");
}

// Reading maps record class 0 to 2 and 5 to 1, and passes 10 and 3 through unchanged. Writing maps
// sent 1 to 5 and 2 to 0, keeps the stored 10 when 0 is sent, and stores 12 as sent.
TEST_F(SettingsStoreTest, CommSettingsClassesAsTheConsolesSeeThem) {
    root_.writeSettings(DefaultSettings());
    ASSERT_TRUE(store_.ReadServiceConfig(options_));
    const struct {
        uint8_t recordClass;
        uint8_t consoleClass;
    } shown[] = {{0, 2}, {5, 1}, {10, 10}, {3, 3}};
    for (const auto& c : shown) {
        store_.ChangeServiceConfig([&](ServiceConfigRecord& r) { r.upsClass = c.recordClass; });
        EXPECT_EQ(store_.GetCommSettings().upsClass, c.consoleClass);
    }
    const struct {
        uint8_t sent;
        uint8_t before;
        uint8_t after;
    } set[] = {{1, 0, 5}, {2, 5, 0}, {0, 10, 10}, {12, 5, 12}};
    for (const auto& c : set) {
        store_.ChangeServiceConfig([&](ServiceConfigRecord& r) { r.upsClass = c.before; });
        auto m = store_.GetCommSettings();
        m.upsClass = c.sent;
        store_.SetCommSettings(m);
        EXPECT_EQ(store_.config().upsClass, c.after);
    }
}

// When resetShutdownPrefs is 0, SetCommSettings leaves segment control as it was. When it is 1,
// both segment-control fields are reset to 0xFF.
TEST_F(SettingsStoreTest, CommSettingsRoundTripAndReset) {
    root_.writeSettings(DefaultSettings());
    ASSERT_TRUE(store_.ReadServiceConfig(options_));
    store_.ChangeServiceConfig([](ServiceConfigRecord& r) {
        r.segmentControlValid = 1;
        r.segmentControlEnabled = 1;
    });
    auto m = store_.GetCommSettings();
    EXPECT_EQ(m.DeviceName.str(), "/dev/qv-test-no-such-port");
    EXPECT_EQ(m.IPPort, 3069);
    m.IPAddress.assign("192.0.2.9");
    m.writeCommunity.assign("private");
    m.resetShutdownPrefs = 0;
    store_.SetCommSettings(m);
    EXPECT_EQ(common::textOf(store_.config().ipAddress), "192.0.2.9");
    EXPECT_EQ(common::textOf(store_.config().writeCommunity), "private");
    EXPECT_EQ(store_.config().segmentControlEnabled, 1);
    m.resetShutdownPrefs = 1;
    store_.SetCommSettings(m);
    EXPECT_EQ(store_.config().segmentControlValid, 0xFF);
    EXPECT_EQ(store_.config().segmentControlEnabled, 0xFF);
}

// A flag file that exists but is empty does not count as present. ApplyLegacyFlag(true) writes a
// file that does count and makes comm settings report legacyProtocol 1; ApplyLegacyFlag(false)
// deletes the file.
TEST_F(SettingsStoreTest, LegacyFlagFile) {
    EXPECT_FALSE(store_.LegacyFlagPresent());
    root_.writeText("Flag/VoltsentinelBCM.txt", "");
    EXPECT_FALSE(store_.LegacyFlagPresent());  // empty counts as missing
    store_.ApplyLegacyFlag(true);
    EXPECT_TRUE(store_.LegacyFlagPresent());
    EXPECT_EQ(store_.GetCommSettings().legacyProtocol, 1);
    store_.ApplyLegacyFlag(false);
    EXPECT_FALSE(root_.exists("Flag/VoltsentinelBCM.txt"));
}

TEST_F(SettingsStoreTest, CounterFiles) {
    // Accumulators: a missing file is stamped and written.
    EXPECT_TRUE(store_.InitSmbStatistics());
    const auto now = static_cast<uint32_t>(clock_.wallSeconds());
    EXPECT_EQ(store_.smbStatistics().dateTimeInstalled, now);
    EXPECT_EQ(root_.readFile("Config/VoltsentinelSMB.cfg").size(), 38u);
    SettingsStore again(paths_, clock_);
    EXPECT_FALSE(again.InitSmbStatistics());

    common::StatisticsRecord stats;
    stats.totalAnomaliesSinceLastReset = 9;
    stats.currentAnomalies = 4;
    const auto image = common::packRecord(stats);
    root_.writeFile("Config/Voltsentinel.dat", std::vector<uint8_t>(image.begin(), image.end()));
    store_.ReadStatistics();
    EXPECT_EQ(store_.statistics().currentAnomalies, 4u);
    clock_.advance(5000);
    // Resetting zeroes the total but keeps currentAnomalies. After 5000 ms of virtual time, the
    // reset time is now + 5 seconds.
    EXPECT_EQ(store_.ResetStatistics(), common::kFileOk);
    const auto reset = root_.readFile("Config/Voltsentinel.dat");
    const auto r = common::unpackRecord<common::StatisticsRecord>(reset.data(), reset.size());
    EXPECT_EQ(r.totalAnomaliesSinceLastReset, 0u);
    EXPECT_EQ(r.currentAnomalies, 4u);
    EXPECT_EQ(r.timeOfLastReset, now + 5);

    uint32_t retention = 1;
    // Without the retention file, both calls fail and the output is set to 0. SetLogRetention(90)
    // writes 90 as four little-endian bytes.
    EXPECT_FALSE(store_.ReadLogRetention());
    EXPECT_FALSE(store_.logRetention(retention));
    EXPECT_EQ(retention, 0u);
    EXPECT_EQ(store_.SetLogRetention(90), common::kFileOk);
    EXPECT_TRUE(store_.logRetention(retention));
    EXPECT_EQ(retention, 90u);
    EXPECT_EQ(root_.readFile("Config/VoltsentinelRetainLog.cfg"), (std::vector<uint8_t>{90, 0, 0, 0}));
}

}  // namespace
