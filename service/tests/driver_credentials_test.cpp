// The codes and log-in texts of the UPS drivers, read from the settings
// store: defaults where nothing is stored, each stored value taken, and a
// value that is not valid reported by name only, its default kept.

#include "service/device/driver_credentials.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/temp_dir.h"
#include "service/base/service_options.h"

namespace {

using namespace service;
namespace name = driver_setting;

// Keeps every byte, including any zero bytes, so lengths and contents compare exactly.
std::string textOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
std::string textOf(const comm::LegacyXcpAuthorizationCode& code) { return std::string(code.begin(), code.end()); }

// Each setting and where it lands.
struct Field {
    const char* name;
    std::function<std::string(const DriverCredentials&)> get;
};
// One entry for each setting the reader handles, so the tables can name a setting and read back
// wherever it lands in DriverCredentials.
const Field kFields[] = {
    {name::kXcpAuthorizationCode, [](const DriverCredentials& c) { return textOf(c.xcp.authorizationCodes.standard); }},
    {name::kXcpSpeedChangeCode, [](const DriverCredentials& c) { return textOf(c.xcp.authorizationCodes.extended); }},
    {name::kLegacyXcpCode, [](const DriverCredentials& c) { return textOf(c.legacyXcpCode); }},
    {name::kUpsCodePowerCycleCode, [](const DriverCredentials& c) { return c.upsCodePowerCycleCode; }},
    {name::kUpsCodePowerDownCode, [](const DriverCredentials& c) { return c.upsCodePowerDownCode; }},
    {name::kTerminalPassword, [](const DriverCredentials& c) { return c.xcp.menuSettings.terminalPassword; }},
    {name::kPassThroughExitCode, [](const DriverCredentials& c) { return c.xcp.menuSettings.passThroughExit; }},
    {name::kContactFixedModel, [](const DriverCredentials& c) { return c.contactFixedModel; }},
};

// Looks up the getter for a setting by name. An unknown name records a failure, so a mistyped
// setting in a table cannot pass by comparing two empty strings.
std::string field(const char* setting, const DriverCredentials& c) {
    for (const Field& f : kFields) {
        if (std::string(f.name) == setting) return f.get(c);
    }
    ADD_FAILURE() << "no such setting " << setting;
    return {};
}

class DriverCredentialsTest : public ::testing::Test {
protected:
    platform::TempDir dir_;
    platform::FileStore store_{dir_.path()};
    platform::MemoryEventLog log_;
};

TEST_F(DriverCredentialsTest, NothingStoredGivesTheDefaults) {
    // With nothing stored, every field gets its default and nothing is logged.
    const DriverCredentials c = ReadDriverCredentials(store_, &log_);
    const struct {
        const char* setting;
        std::string value;
    } defaults[] = {
        {name::kXcpAuthorizationCode, "QV1"},     {name::kXcpSpeedChangeCode, "QVXCP2"},
        {name::kLegacyXcpCode, "QV1"},            {name::kUpsCodePowerCycleCode, "QVCYCLEOFF"},
        {name::kUpsCodePowerDownCode, "QVPOWERDWN"}, {name::kTerminalPassword, "kq7105"},
        {name::kPassThroughExitCode, "7081735296"}, {name::kContactFixedModel, ""},
    };
    for (const auto& d : defaults) {
        EXPECT_EQ(field(d.setting, c), d.value) << d.setting;
    }
    EXPECT_TRUE(log_.entries().empty());
}

TEST_F(DriverCredentialsTest, StoredValuesAreTakenAndBadOnesKeepTheirDefault) {
    // The default-constructed credentials give the value an invalid setting must fall back to.
    const DriverCredentials defaults;
    const struct {
        const char* setting;
        std::string stored;
        bool valid;
    } cases[] = {
        {name::kXcpAuthorizationCode, "K7#q", true},
        {name::kXcpAuthorizationCode, "", false},
        {name::kXcpAuthorizationCode, std::string(254, 'x'), false},
        {name::kXcpSpeedChangeCode, "SPEED9", true},
        {name::kLegacyXcpCode, "Z9z", true},
        {name::kLegacyXcpCode, "Z9zz", false},
        {name::kUpsCodePowerCycleCode, "ABCDEFGHIJ", true},
        {name::kUpsCodePowerCycleCode, "ABCDEFGHIj", false},
        {name::kUpsCodePowerDownCode, "KLMNOPQRST", true},
        {name::kUpsCodePowerDownCode, "KLMNOPQRS", false},
        {name::kTerminalPassword, "menu pass 2", true},
        {name::kTerminalPassword, "pw\rpr 95 7", false},  // would type a second command
        {name::kPassThroughExitCode, "123456", true},
        {name::kPassThroughExitCode, "12345a", false},
        {name::kContactFixedModel, "Ferro 600 CC", true},
        {name::kContactFixedModel, std::string(21, 'M'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // A fresh store and log for each row, so only the one stored value is read and only its
        // warning is counted.
        platform::TempDir dir;
        platform::FileStore store(dir.path());
        platform::MemoryEventLog log;
        ASSERT_TRUE(store.setString(kServiceKey, c.setting, c.stored));
        const DriverCredentials read = ReadDriverCredentials(store, &log);
        EXPECT_EQ(field(c.setting, read), c.valid ? c.stored : field(c.setting, defaults));
        const auto entries = log.entries();
        // An invalid value gives exactly one log entry, and a valid one gives none.
        ASSERT_EQ(entries.size(), c.valid ? 0u : 1u);
        if (!c.valid) {
            // The entry names the setting, but its text must not contain the rejected value.
            EXPECT_NE(entries[0].text.find(c.setting), std::string::npos);
            // Skipped for an empty value, because find of an empty string always matches at
            // position 0.
            if (!c.stored.empty()) {
                EXPECT_EQ(entries[0].text.find(c.stored), std::string::npos);
            }
        }
    }
}

TEST_F(DriverCredentialsTest, ANumberWhereTextBelongsIsReported) {
    // A number stored where text belongs: the password keeps its default and one warning is
    // logged.
    ASSERT_TRUE(store_.setUint32(kServiceKey, name::kTerminalPassword, 7105));
    const DriverCredentials c = ReadDriverCredentials(store_, &log_);
    EXPECT_EQ(c.xcp.menuSettings.terminalPassword, "kq7105");
    ASSERT_EQ(log_.entries().size(), 1u);
    EXPECT_EQ(log_.entries()[0].level, platform::EventLevel::Warning);
}

}  // namespace
