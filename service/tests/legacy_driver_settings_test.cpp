/*
 * Tests the adapter that presents the service settings to the UPS drivers. The adapter reads
 * through a SettingsStore built on a temporary install root and a virtual clock, together with the
 * parsed service options. start() writes a settings record to disk and loads it into the store,
 * and onDisk() reads back what the store saved. The tests cover reading values, baud options,
 * saving the last good speed and reading the model name.
 */
#include "service/device/legacy_driver_settings.h"

#include <gtest/gtest.h>

#include "common/little_endian.h"
#include "common/record_file.h"
#include "platform/clock.h"
#include "service_test_helpers.h"

namespace {

using service::LegacyDriverSettingsAdapter;
using service_test::DefaultSettings;

class LegacyDriverSettingsTest : public ::testing::Test {
protected:
    // The initializers use earlier members, so the declaration order of paths_, store_ and
    // adapter_ must stay as it is.
    LegacyDriverSettingsTest() : paths_(root_.root()), store_(paths_, clock_), adapter_(store_, options_) {}

    void start(const common::ServiceConfigRecord& settings) {
        root_.writeSettings(settings);
        // Each test calls start() before asking the adapter anything, so the store holds the
        // written record.
        ASSERT_TRUE(store_.ReadServiceConfig(options_));
    }
    common::ServiceConfigRecord onDisk() const {
        const auto bytes = root_.readFile("Config/Voltsentinel.cfg");
        return common::unpackRecord<common::ServiceConfigRecord>(bytes.data(), bytes.size());
    }

    service_test::TempInstallRoot root_;
    platform::InstallPaths paths_;
    platform::VirtualClock clock_;
    service::ServiceOptions options_;
    service::SettingsStore store_;
    LegacyDriverSettingsAdapter adapter_;
};

TEST_F(LegacyDriverSettingsTest, ReadsTheRecordAsTheDriversNeedIt) {
    auto settings = DefaultSettings();
    settings.upsClass = 13;
    settings.contactShutdownLine = 0;
    settings.contactLowBatteryLine = 1;
    settings.baudRate = 2400;
    start(settings);
    EXPECT_EQ(adapter_.UpsClass(), 13);
    EXPECT_EQ(adapter_.ContactShutdownLine(), 0);
    EXPECT_EQ(adapter_.ContactLowBatteryLine(), 1);
    EXPECT_EQ(adapter_.LastGoodSpeed(), 2400);
    EXPECT_EQ(adapter_.BaudOverride(), 0);
    // Without a product/model file the model name is an empty string.
    EXPECT_EQ(adapter_.ProductModelName(), "");  // no product/model file

    // A change through a request is seen at the next read, not a stale copy.
    store_.ChangeServiceConfig([](common::ServiceConfigRecord& r) { r.contactShutdownLine = 1; });
    // The adapter reads the store again on each call, so a change made through the store shows at
    // once.
    EXPECT_EQ(adapter_.ContactShutdownLine(), 1);
}

TEST_F(LegacyDriverSettingsTest, BaudOptionsReachTheDriverWithTheirForm) {
    struct Case {
        const char* option;
        uint16_t expected;
    };
    const Case cases[] = {
        {"/B9600", 9600 | comm::kBaudOverrideFixed},  // fixed: no other speed is tried
        {"/P2400", 2400},                             // preferred: bit 15 clear
        {"/B1200", 1200 | comm::kBaudOverrideFixed},
    };
    // Each option gets a fresh adapter, since the baud override comes from the options and not
    // from the stored record.
    for (const auto& c : cases) {
        service::ServiceOptions options;
        ASSERT_TRUE(service::ParseOption(c.option, options, 0)) << c.option;
        LegacyDriverSettingsAdapter adapter(store_, options);
        EXPECT_EQ(adapter.BaudOverride(), c.expected) << c.option;
    }
}

TEST_F(LegacyDriverSettingsTest, LastGoodSpeedIsSavedAndTheRestOfTheRecordKept) {
    auto settings = DefaultSettings("secret");
    settings.upsClass = 5;
    settings.baudRate = 9600;
    settings.retries = 3;
    start(settings);
    // Only baudRate changes on disk; the class, retries and access code written at start are kept.
    adapter_.SetLastGoodSpeed(19200);
    EXPECT_EQ(adapter_.LastGoodSpeed(), 19200);
    const auto saved = onDisk();
    EXPECT_EQ(saved.baudRate, 19200);
    EXPECT_EQ(saved.upsClass, 5);
    EXPECT_EQ(saved.retries, 3);
    EXPECT_EQ(saved.accessCode, settings.accessCode);

    // A later start reads the speed back.
    service::SettingsStore again(paths_, clock_);
    ASSERT_TRUE(again.ReadServiceConfig(options_));
    EXPECT_EQ(LegacyDriverSettingsAdapter(again, options_).LastGoodSpeed(), 19200);
}

TEST_F(LegacyDriverSettingsTest, ModelNameComesFromTheProductFileAndStaysInItsField) {
    start(DefaultSettings());
    common::ProductModelRecord names;
    common::setText(names.productName, "Product");
    common::setText(names.modelName, "Contact 12");
    ASSERT_EQ(store_.WriteProductModel(names), common::kFileOk);
    EXPECT_EQ(adapter_.ProductModelName(), "Contact 12");

    // A name that fills its field without a terminator ends at the field.
    names.modelName.fill('M');
    names.productName.fill('P');
    ASSERT_EQ(store_.WriteProductModel(names), common::kFileOk);
    EXPECT_EQ(adapter_.ProductModelName(), std::string(21, 'M'));
}

}  // namespace
