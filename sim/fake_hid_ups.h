#pragma once
// A fake USB HID power device for tests: it serves a report descriptor made
// with HidDescriptorBuilder, answers feature-report reads from the values of
// its fields, takes feature-report writes into them and logs every write with
// the time it came. Faults: reads or writes that fail. A FakeHidBus puts
// several devices (and ones that cannot be opened) where the HID transport
// looks for them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/hid_device.h"
#include "sim/hid_descriptor_builder.h"

namespace sim {

struct FakeHidIdentity {
    uint16_t vendorId = 0x051D;
    uint16_t productId = 0x0002;
    uint16_t version = 0x0100;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::map<unsigned, std::string> strings;  // string descriptors by index
};

// One field as a written report changed it.
struct FakeHidWrite {
    int64_t atMs = 0;  // on the fake's clock
    uint8_t reportId = 0;
    std::string path;
    int64_t value = 0;
};

class FakeHidUps {
public:
    FakeHidUps(platform::Clock& clock, FakeHidIdentity identity, const HidDescriptorBuilder& layout);

    // A field's value by path; false when the device has no such field.
    bool set(const std::string& path, int64_t value);
    int64_t value(const std::string& path) const;
    bool has(const std::string& path) const;

    std::vector<FakeHidWrite> writes() const;
    // The writes of one field, in order.
    std::vector<FakeHidWrite> writesOf(const std::string& path) const;
    void clearWrites();
    // How often a feature report was asked for.
    uint32_t readsOf(uint8_t reportId) const;
    uint32_t totalReads() const;

    // Faults: every feature read fails / the reads of one report fail /
    // every write fails.
    void failReads(bool fail);
    void failReport(uint8_t reportId, bool fail);
    void failWrites(bool fail);
    // Replaces the descriptor the device serves (the fields stay).
    void serveDescriptor(const Bytes& bytes);

    const FakeHidIdentity& identity() const { return identity_; }

    // A handle onto this device (each open gives a new one).
    std::unique_ptr<platform::HidDevice> open(const std::shared_ptr<FakeHidUps>& self);

    // What the handles call.
    long getFeature(uint8_t* buffer, size_t length);
    long setFeature(const uint8_t* buffer, size_t length);
    Bytes descriptor() const;

private:
    struct Field {
        HidField layout;
        int64_t value = 0;
    };
    Field* find(const std::string& path);
    const Field* find(const std::string& path) const;
    void pack(uint8_t reportId, uint8_t* data, size_t bytes) const;

    platform::Clock& clock_;
    FakeHidIdentity identity_;
    Bytes descriptor_;
    std::vector<Field> fields_;
    std::map<uint8_t, size_t> featureLengths_;
    mutable std::mutex mutex_;
    std::vector<FakeHidWrite> writes_;
    std::map<uint8_t, uint32_t> reads_;
    bool failReads_ = false;
    bool failWrites_ = false;
    std::set<uint8_t> failingReports_;
};

// Devices as the HID transport finds them.
class FakeHidBus : public platform::HidDeviceIo {
public:
    // Returns the device's path.
    std::string add(std::shared_ptr<FakeHidUps> device);
    // A device node that cannot be opened.
    std::string addUnopenable();

    std::vector<std::string> enumerate() override;
    std::unique_ptr<platform::HidDevice> open(const std::string& path, std::string* error) override;
    uint32_t opens() const { return opens_; }

private:
    std::vector<std::pair<std::string, std::shared_ptr<FakeHidUps>>> devices_;
    uint32_t opens_ = 0;
};

// A UPS as makers build them: power summary, flows, converter with its
// input and output, battery, outlets, and the vendor variants.
struct StandardHidUpsOptions {
    uint16_t vendorId = 0x051D;
    uint16_t productId = 0x0002;
    std::string manufacturer = "Tessaline Power";
    std::string product = "Smart-UPS 1500 RT";
    std::string serial = "QV1500RT0042";
    int outlets = 1;  // 0 to 4
    // The indexed strings and the vendor reports 254 and 255 of vendor 0x0463
    // devices.
    bool vendorStrings = false;
    std::string firmware = "SW: CD";
    std::string model;  // the vendor model text; empty: the product text
    std::string extra;
    // The application collection's usage (0x04 a UPS).
    uint16_t applicationUsage = 0x04;
    // The battery current as SHUT devices declare it: 8 bits with a logical
    // range of 0 to 100 that carries negative values (discharge) all the same.
    bool batteryCurrent = false;
};

HidDescriptorBuilder StandardHidUpsLayout(const StandardHidUpsOptions& options);
std::shared_ptr<FakeHidUps> MakeStandardHidUps(platform::Clock& clock, const StandardHidUpsOptions& options = {});
// Mains lost or back: the status bits, the input voltage and the battery
// state follow.
void SetHidUpsMains(FakeHidUps& ups, bool on);

// Paths of the standard layout's fields.
namespace hidpath {
constexpr const char* kBatteryVoltage = "UPS.PowerSummary.Voltage";
constexpr const char* kCharge = "UPS.PowerSummary.RemainingCapacity";
constexpr const char* kRuntime = "UPS.PowerSummary.RunTimeToEmpty";
constexpr const char* kLoad = "UPS.PowerSummary.PercentLoad";
constexpr const char* kTemperature = "UPS.PowerSummary.Temperature";
constexpr const char* kBatteryCurrent = "UPS.PowerSummary.Current";
constexpr const char* kAcPresent = "UPS.PowerSummary.PresentStatus.ACPresent";
constexpr const char* kCharging = "UPS.PowerSummary.PresentStatus.Charging";
constexpr const char* kDischarging = "UPS.PowerSummary.PresentStatus.Discharging";
constexpr const char* kBatteryLow = "UPS.PowerSummary.PresentStatus.BelowRemainingCapacityLimit";
constexpr const char* kOverload = "UPS.PowerSummary.PresentStatus.Overload";
constexpr const char* kNeedReplacement = "UPS.PowerSummary.PresentStatus.NeedReplacement";
constexpr const char* kGood = "UPS.PowerSummary.PresentStatus.Good";
constexpr const char* kShutdownDelay = "UPS.PowerSummary.DelayBeforeShutdown";
constexpr const char* kStartupDelay = "UPS.PowerSummary.DelayBeforeStartup";
constexpr const char* kRebootDelay = "UPS.PowerSummary.DelayBeforeReboot";
constexpr const char* kAudibleAlarm = "UPS.PowerSummary.AudibleAlarmControl";
constexpr const char* kInputVoltage = "UPS.PowerConverter.Input[1].Voltage";
constexpr const char* kInputFrequency = "UPS.PowerConverter.Input[1].Frequency";
constexpr const char* kInputOutOfRange = "UPS.PowerConverter.Input[1].PresentStatus.VoltageOutOfRange";
constexpr const char* kBoost = "UPS.PowerConverter.PresentStatus.Boost";
constexpr const char* kSwitchOn = "UPS.PowerConverter.Input[2].SwitchOnControl";
constexpr const char* kAlertSwitch = "UPS.PowerConverter.Input[5].Switchable";
constexpr const char* kOutputVoltage = "UPS.PowerConverter.Output.Voltage";
constexpr const char* kOutputFrequency = "UPS.PowerConverter.Output.Frequency";
constexpr const char* kOutputWatts = "UPS.PowerConverter.Output.ActivePower";
constexpr const char* kOutputVa = "UPS.PowerConverter.Output.ApparentPower";
constexpr const char* kBatteryTest = "UPS.BatterySystem.Battery.Test";
constexpr const char* kVendorDownTime = "UPS.Output.FF86:7E";
constexpr const char* kVendorShutdownDelay = "UPS.Output.FF86:76";
// Outlet k (1 to 4) is the outlet collection numbered k + 1.
std::string outlet(int k, const std::string& leaf);
}  // namespace hidpath

}  // namespace sim
