/*
 * Simulates a HID power device for tests. A layout built with HidDescriptorBuilder supplies the
 * descriptor bytes and the fields, and FakeHidUps keeps each field with a current value. A
 * FakeHandle, from open or from FakeHidBus, answers feature reads by packing those values into
 * report bits. It answers feature writes by unpacking them and recording each field written with a
 * timestamp. Tests change values with set, inject failures, and inspect reads and writes; one
 * mutex guards every member these calls touch.
 */
#include "sim/fake_hid_ups.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Power-device (0x84) and battery-system (0x85) usages the layout uses.
constexpr uint16_t kPower = 0x84;
constexpr uint16_t kBattery = 0x85;
constexpr uint16_t kVendor = 0xFFFF;
constexpr uint16_t kVendorFF86 = 0xFF86;

constexpr uint16_t kUsageBatterySystem = 0x10;
constexpr uint16_t kUsageBattery = 0x12;
constexpr uint16_t kUsagePowerConverter = 0x16;
constexpr uint16_t kUsageOutletSystem = 0x18;
constexpr uint16_t kUsageInput = 0x1A;
constexpr uint16_t kUsageOutput = 0x1C;
constexpr uint16_t kUsageFlow = 0x1E;
constexpr uint16_t kUsageOutlet = 0x20;
constexpr uint16_t kUsagePowerSummary = 0x24;
constexpr uint16_t kUsagePresentStatus = 0x02;

class FakeHandle : public platform::HidDevice {
public:
    // The handle shares ownership of the device, so the device outlives every handle opened on it.
    explicit FakeHandle(std::shared_ptr<FakeHidUps> device) : device_(std::move(device)) {}

    bool reportDescriptor(std::vector<uint8_t>& out) override {
        out = device_->descriptor();
        return true;
    }
    bool info(platform::HidDeviceInfo& out) override {
        out.busType = 3;
        out.vendorId = device_->identity().vendorId;
        out.productId = device_->identity().productId;
        out.version = device_->identity().version;
        return true;
    }
    long getFeature(uint8_t* buffer, size_t length) override { return device_->getFeature(buffer, length); }
    long setFeature(const uint8_t* buffer, size_t length) override { return device_->setFeature(buffer, length); }
    // No input reports are ever delivered: reads return 0 bytes and flushing always succeeds, so
    // only feature reports carry data.
    long readInput(uint8_t*, size_t, int64_t) override { return 0; }
    bool flushInput() override { return true; }
    // A string left unset in the identity makes the call fail rather than return an empty string.
    bool manufacturer(std::string& out) override { return text(device_->identity().manufacturer, out); }
    bool product(std::string& out) override { return text(device_->identity().product, out); }
    bool serialNumber(std::string& out) override { return text(device_->identity().serial, out); }
    // An index absent from identity.strings makes the call fail.
    bool indexedString(unsigned index, std::string& out) override {
        const auto found = device_->identity().strings.find(index);
        if (found == device_->identity().strings.end()) {
            return false;
        }
        out = found->second;
        return true;
    }

private:
    static bool text(const std::optional<std::string>& value, std::string& out) {
        if (!value) {
            return false;
        }
        out = *value;
        return true;
    }

    std::shared_ptr<FakeHidUps> device_;
};

// Guards the shift, since 1 << 64 is undefined: 64 or more bits give all ones, and mask(8) is
// 0xFF.
uint64_t mask(uint8_t bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

int64_t decode(uint64_t raw, const HidFieldShape& shape) {
    // Sign-extends only when the logical minimum is negative and the top bit is set. A 24-bit
    // delay with raw 0xFFFFFF becomes -1, while a field with minimum 0 keeps raw as is.
    if (shape.logicalMin < 0 && shape.bits > 0 && shape.bits < 64 && (raw >> (shape.bits - 1)) & 1u) {
        return static_cast<int64_t>(raw | ~mask(shape.bits));
    }
    return static_cast<int64_t>(raw);
}

HidFieldShape value(uint8_t reportId, uint16_t usage, uint8_t bits, int64_t initial, uint16_t page = kPower) {
    HidFieldShape shape;
    shape.page = page;
    shape.usage = usage;
    shape.reportId = reportId;
    shape.bits = bits;
    shape.logicalMin = 0;
    // The logical maximum is the largest unsigned value of the width, 255 for 8 bits and 65535 for
    // 16. From 31 bits on it is capped at 0x7FFFFFFF to stay within int32_t.
    shape.logicalMax = bits >= 31 ? 0x7FFFFFFF : static_cast<int32_t>((1u << bits) - 1);
    shape.value = initial;
    return shape;
}

HidFieldShape withUnit(HidFieldShape shape, uint32_t unit, int8_t exponent) {
    shape.unit = unit;
    shape.unitExponent = exponent;
    return shape;
}

HidFieldShape bit(uint8_t reportId, uint16_t page, uint16_t usage, int64_t initial) {
    HidFieldShape shape = value(reportId, usage, 1, initial, page);
    shape.logicalMax = 1;
    return shape;
}

// A delay in seconds: 24 bits, -1 for none.
HidFieldShape delay(uint8_t reportId, uint16_t usage, uint16_t page = kPower) {
    HidFieldShape shape = withUnit(value(reportId, usage, 24, -1, page), kHidSecond, 0);
    // The minimum of -1 makes decode sign-extend, so a written -1 (none) comes back as -1; the
    // maximum is the largest positive 24-bit value.
    shape.logicalMin = -1;
    shape.logicalMax = 0x7FFFFF;
    return shape;
}

}  // namespace

FakeHidUps::FakeHidUps(platform::Clock& clock, FakeHidIdentity identity, const HidDescriptorBuilder& layout)
    : clock_(clock), identity_(std::move(identity)), descriptor_(layout.bytes()) {
    // Every field starts at the initial value in its shape. Each feature report's length is looked
    // up once per field of that report, and later lookups store the same length again.
    for (const HidField& field : layout.fields()) {
        fields_.push_back({field, field.shape.value});
        if (field.shape.kind == HidReportKind::Feature) {
            featureLengths_[field.shape.reportId] = layout.reportLength(HidReportKind::Feature, field.shape.reportId);
        }
    }
}

// Linear search by path; when two fields share a path, only the first one added is found by set,
// value and has.
FakeHidUps::Field* FakeHidUps::find(const std::string& path) {
    for (Field& field : fields_) {
        if (field.layout.path == path) {
            return &field;
        }
    }
    return nullptr;
}

const FakeHidUps::Field* FakeHidUps::find(const std::string& path) const {
    // The non-const find changes nothing, so casting away const here only shares the search.
    return const_cast<FakeHidUps*>(this)->find(path);
}

bool FakeHidUps::set(const std::string& path, int64_t newValue) {
    std::lock_guard<std::mutex> lock(mutex_);
    Field* field = find(path);
    if (field == nullptr) {
        return false;
    }
    // The value is stored as given with no range check. pack later keeps only the field's low
    // bits, so 300 in an 8-bit field reads back from the report as 44.
    field->value = newValue;
    return true;
}

int64_t FakeHidUps::value(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Field* field = find(path);
    // An unknown path reads as 0, the same as a real zero; has tells the two apart.
    return field != nullptr ? field->value : 0;
}

bool FakeHidUps::has(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return find(path) != nullptr;
}

std::vector<FakeHidWrite> FakeHidUps::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

std::vector<FakeHidWrite> FakeHidUps::writesOf(const std::string& path) const {
    // Filters a copy taken under the lock by writes, so the loop itself runs unlocked.
    std::vector<FakeHidWrite> out;
    for (const FakeHidWrite& write : writes()) {
        if (write.path == path) {
            out.push_back(write);
        }
    }
    return out;
}

void FakeHidUps::clearWrites() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
}

uint32_t FakeHidUps::readsOf(uint8_t reportId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = reads_.find(reportId);
    // Counts every getFeature call for that report id, including those that failed.
    return found == reads_.end() ? 0 : found->second;
}

uint32_t FakeHidUps::totalReads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t total = 0;
    for (const auto& entry : reads_) {
        total += entry.second;
    }
    return total;
}

void FakeHidUps::failReads(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failReads_ = fail;
}

void FakeHidUps::failReport(uint8_t reportId, bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail) {
        failingReports_.insert(reportId);
    } else {
        failingReports_.erase(reportId);
    }
}

void FakeHidUps::failWrites(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failWrites_ = fail;
}

// Replaces only the served bytes. Fields and report lengths stay those built from the layout at
// construction, so reads and writes still follow that layout.
void FakeHidUps::serveDescriptor(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    descriptor_ = bytes;
}

Bytes FakeHidUps::descriptor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return descriptor_;
}

std::unique_ptr<platform::HidDevice> FakeHidUps::open(const std::shared_ptr<FakeHidUps>& self) {
    // self must be the shared_ptr that owns this device; the handle keeps a copy of it.
    return std::make_unique<FakeHandle>(self);
}

// ORs each set bit of this report's feature fields into data at its bitOffset, least significant
// bit first, so data must be zeroed beforehand; bits past bytes are dropped. A 16-bit field at
// bitOffset 8 with value 273 (0x0111) sets data[1] to 0x11 and data[2] to 0x01.
void FakeHidUps::pack(uint8_t reportId, uint8_t* data, size_t bytes) const {
    for (const Field& field : fields_) {
        const HidFieldShape& shape = field.layout.shape;
        if (shape.kind != HidReportKind::Feature || shape.reportId != reportId) {
            continue;
        }
        const uint64_t raw = static_cast<uint64_t>(field.value) & mask(shape.bits);
        for (uint8_t i = 0; i < shape.bits; ++i) {
            const uint32_t at = field.layout.bitOffset + i;
            if (at / 8 < bytes && ((raw >> i) & 1u)) {
                data[at / 8] = static_cast<uint8_t>(data[at / 8] | (1u << (at % 8)));
            }
        }
    }
}

long FakeHidUps::getFeature(uint8_t* buffer, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffer == nullptr || length == 0) {
        return -1;
    }
    const uint8_t reportId = buffer[0];
    // The read is counted before any failure check, so refused and unknown reports still show up
    // in readsOf and totalReads.
    ++reads_[reportId];
    const auto found = featureLengths_.find(reportId);
    if (failReads_ || failingReports_.count(reportId) != 0 || found == featureLengths_.end()) {
        return -1;
    }
    // size counts the id byte, so the payload packed after it is size - 1 bytes. A caller buffer
    // shorter than the report gets a truncated report and that shorter size.
    const size_t size = std::min(found->second, length);
    std::memset(buffer, 0, size);
    buffer[0] = reportId;
    pack(reportId, buffer + 1, size - 1);
    return static_cast<long>(size);
}

long FakeHidUps::setFeature(const uint8_t* buffer, size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A forced write failure returns -1 before anything is decoded or recorded.
    if (buffer == nullptr || length == 0 || failWrites_) {
        return -1;
    }
    const uint8_t reportId = buffer[0];
    const auto found = featureLengths_.find(reportId);
    if (found == featureLengths_.end()) {
        return -1;
    }
    const size_t size = std::min(found->second, length);
    const int64_t now = clock_.nowMs();
    for (Field& field : fields_) {
        const HidFieldShape& shape = field.layout.shape;
        // Constant fields are never written. Every other field of the report is decoded and
        // recorded even when its value did not change, so one write can add several entries.
        if (shape.kind != HidReportKind::Feature || shape.reportId != reportId || shape.constant) {
            continue;
        }
        uint64_t raw = 0;
        for (uint8_t i = 0; i < shape.bits; ++i) {
            const uint32_t at = field.layout.bitOffset + i;
            // Bit at lives in byte 1 + at / 8 of the buffer; bits beyond the size sent read as 0.
            if (at / 8 + 1 < size && ((buffer[1 + at / 8] >> (at % 8)) & 1u)) {
                raw |= 1ull << i;
            }
        }
        field.value = decode(raw, shape);
        writes_.push_back({now, reportId, field.layout.path, field.value});
    }
    return static_cast<long>(size);
}

std::string FakeHidBus::add(std::shared_ptr<FakeHidUps> device) {
    // Paths number devices in the order they were added, starting from the count before adding, so
    // the first is /dev/fake-hidraw0.
    const std::string path = "/dev/fake-hidraw" + std::to_string(devices_.size());
    devices_.emplace_back(path, std::move(device));
    return path;
}

// A null device gets a path that enumerate lists but open always refuses.
std::string FakeHidBus::addUnopenable() { return add(nullptr); }

std::vector<std::string> FakeHidBus::enumerate() {
    std::vector<std::string> paths;
    for (const auto& entry : devices_) {
        paths.push_back(entry.first);
    }
    return paths;
}

std::unique_ptr<platform::HidDevice> FakeHidBus::open(const std::string& path, std::string* error) {
    // Counts every open attempt, failures included.
    ++opens_;
    for (const auto& entry : devices_) {
        if (entry.first == path && entry.second) {
            return entry.second->open(entry.second);
        }
    }
    if (error != nullptr) {
        *error = "cannot open " + path;
    }
    return nullptr;
}

std::string hidpath::outlet(int k, const std::string& leaf) {
    // k is zero-based while the path index is one-based: outlet(0, SwitchOnOff) gives
    // UPS.OutletSystem.Outlet[1].SwitchOnOff.
    return "UPS.OutletSystem.Outlet[" + std::to_string(k + 1) + "]." + leaf;
}

// Fields with the same report id form one report, so the order and grouping of calls decide each
// report's bit layout. Every collection opened must be closed by end, and the last end closes the
// UPS application.
HidDescriptorBuilder StandardHidUpsLayout(const StandardHidUpsOptions& options) {
    HidDescriptorBuilder b;
    b.application("UPS", kPower, options.applicationUsage);

    b.collection("PowerSummary", kPower, kUsagePowerSummary);
    b.field("iProduct", value(1, 0xFE, 8, 2));
    b.field("iSerialNumber", value(1, 0xFF, 8, 3));
    b.field("iManufacturer", value(1, 0xFD, 8, 1));
    if (options.vendorStrings) {
        b.field("FFFF:F0", value(1, 0xF0, 8, 4, kVendor));
        b.field("FFFF:F1", value(1, 0xF1, 8, 5, kVendor));
        b.field("FFFF:F3", value(1, 0xF3, 8, 6, kVendor));
    }
    // Battery voltage in tenths of a volt (exponent 6 on the volt unit).
    b.field("Voltage", withUnit(value(2, 0x30, 16, 273), kHidVolt, 6));
    b.field("RemainingCapacity", value(2, 0x66, 8, 100, kBattery));
    b.field("RunTimeToEmpty", withUnit(value(2, 0x68, 16, 1800, kBattery), kHidSecond, 0));
    b.field("PercentLoad", value(2, 0x35, 8, 25));
    b.field("Temperature", withUnit(value(15, 0x36, 16, 300), kHidKelvin, 0));
    if (options.batteryCurrent) {
        HidFieldShape current = withUnit(value(20, 0x31, 8, 2), kHidAmpere, 0);
        current.logicalMax = 100;
        b.field("Current", current);
    }
    b.collection("PresentStatus", kPower, kUsagePresentStatus);
    // Report 3 holds these eight one-bit status flags.
    b.field("ACPresent", bit(3, kBattery, 0xD0, 1));
    b.field("Charging", bit(3, kBattery, 0x44, 0));
    b.field("Discharging", bit(3, kBattery, 0x45, 0));
    b.field("BelowRemainingCapacityLimit", bit(3, kBattery, 0x42, 0));
    b.field("ShutdownImminent", bit(3, kPower, 0x69, 0));
    b.field("Overload", bit(3, kPower, 0x65, 0));
    b.field("NeedReplacement", bit(3, kBattery, 0x4B, 0));
    b.field("Good", bit(3, kPower, 0x61, 1));
    // The same bits as an input report, sent on change.
    HidFieldShape ac = bit(30, kBattery, 0xD0, 1);
    ac.kind = HidReportKind::Input;
    b.field("ACPresent", ac);
    HidFieldShape discharging = bit(30, kBattery, 0x45, 0);
    discharging.kind = HidReportKind::Input;
    b.field("Discharging", discharging);
    // Two input bits plus six bits of padding fill report 30 to one byte.
    b.padding(HidReportKind::Input, 30, 6);
    b.end();
    b.field("DelayBeforeShutdown", delay(4, 0x57));
    b.field("DelayBeforeStartup", delay(5, 0x56));
    b.field("DelayBeforeReboot", delay(6, 0x55));
    // The audible alarm takes only 1 to 3 and starts at 2.
    HidFieldShape alarm = value(7, 0x5A, 8, 2);
    alarm.logicalMin = 1;
    alarm.logicalMax = 3;
    b.field("AudibleAlarmControl", alarm);
    b.end();

    b.collection("Flow", kPower, kUsageFlow);
    b.field("ConfigApparentPower", withUnit(value(8, 0x43, 16, 1500), kHidWatt, 7));
    b.field("ConfigActivePower", withUnit(value(8, 0x44, 16, 980), kHidWatt, 7));
    b.field("ConfigVoltage", withUnit(value(8, 0x40, 16, 230), kHidVolt, 7));
    b.field("ConfigFrequency", withUnit(value(8, 0x42, 8, 50), kHidHertz, 0));
    b.end();

    b.collection("Battery", kPower, kUsageBattery);
    b.field("ConfigVoltage", withUnit(value(9, 0x40, 16, 24), kHidVolt, 7));
    b.end();

    b.collection("PowerConverter", kPower, kUsagePowerConverter);
    b.collection("Input", kPower, kUsageInput, 1);
    b.field("Voltage", withUnit(value(10, 0x30, 16, 230), kHidVolt, 7));
    b.field("Frequency", withUnit(value(10, 0x32, 16, 500), kHidHertz, -1));
    b.collection("PresentStatus", kPower, kUsagePresentStatus);
    b.field("VoltageOutOfRange", bit(11, kPower, 0x63, 0));
    b.end();
    b.end();
    b.collection("PresentStatus", kPower, kUsagePresentStatus);
    b.field("Boost", bit(11, kPower, 0x6E, 0));
    // Boost and VoltageOutOfRange sit in different collections but share report 11; the padding
    // fills its remaining six bits.
    b.padding(HidReportKind::Feature, 11, 6);
    b.end();
    b.collection("Input", kPower, kUsageInput, 2);
    b.field("SwitchOnControl", value(12, 0x50, 8, 0));
    b.end();
    b.collection("Input", kPower, kUsageInput, 5);
    b.field("Switchable", value(17, 0x6C, 8, 0));
    b.end();
    b.collection("Output", kPower, kUsageOutput);
    b.field("Voltage", withUnit(value(13, 0x30, 16, 230), kHidVolt, 7));
    b.field("Frequency", withUnit(value(13, 0x32, 16, 500), kHidHertz, -1));
    b.field("ActivePower", withUnit(value(13, 0x34, 16, 245), kHidWatt, 7));
    b.field("ApparentPower", withUnit(value(13, 0x33, 16, 375), kHidWatt, 7));
    b.field("LowVoltageTransfer", withUnit(value(16, 0x53, 16, 196), kHidVolt, 7));
    b.field("HighVoltageTransfer", withUnit(value(16, 0x54, 16, 253), kHidVolt, 7));
    b.end();
    b.end();

    b.collection("BatterySystem", kPower, kUsageBatterySystem);
    b.collection("Battery", kPower, kUsageBattery);
    HidFieldShape test = value(14, 0x58, 8, 0);
    test.logicalMax = 7;
    b.field("Test", test);
    b.end();
    b.end();

    if (options.outlets > 0) {
        b.collection("OutletSystem", kPower, kUsageOutletSystem);
        // At most four outlets are laid out, whatever options.outlets says. Outlet k uses reports
        // 40 + 10k to 45 + 10k, so outlet 1 takes 50 to 55 and outlet 4 takes 80 to 85.
        for (int k = 1; k <= std::min(options.outlets, 4); ++k) {
            const uint8_t base = static_cast<uint8_t>(40 + 10 * k);
            b.collection("Outlet", kPower, kUsageOutlet, static_cast<uint8_t>(k + 1));
            b.collection("PresentStatus", kPower, kUsagePresentStatus);
            b.field("Switchable", value(base, 0x6C, 8, 1));
            b.field("SwitchOnOff", value(base, 0x6B, 8, 1));
            b.end();
            b.field("DelayBeforeShutdown", delay(static_cast<uint8_t>(base + 1), 0x57));
            b.field("DelayBeforeStartup", delay(static_cast<uint8_t>(base + 2), 0x56));
            b.field("FFFF:5D", delay(static_cast<uint8_t>(base + 3), 0x5D, kVendor));
            b.field("FFFF:5E", delay(static_cast<uint8_t>(base + 4), 0x5E, kVendor));
            b.field("RemainingCapacityLimit", value(static_cast<uint8_t>(base + 5), 0x29, 8, 10, kBattery));
            b.end();
        }
        b.end();
    }

    // Only this vendor id adds the two extra output delays in reports 18 and 19.
    if (options.vendorId == 0x051D) {
        b.collection("Output", kPower, kUsageOutput);
        b.field("FF86:7E", delay(18, 0x7E, kVendorFF86));
        b.field("FF86:76", delay(19, 0x76, kVendorFF86));
        b.end();
    }
    if (options.vendorStrings) {
        // The maker's vendor reports, which its devices do not answer.
        b.collection("FFFF:10", kVendor, 0x10);
        HidFieldShape block = value(254, 0xF0, 8, 0, kVendor);
        b.field("FFFF:F0", block);
        b.end();
        b.collection("PowerSummary", kPower, kUsagePowerSummary);
        // A 32-bit field gets the capped logical maximum 0x7FFFFFFF from value.
        b.field("FFFF:F4", value(255, 0xF4, 32, 0x5A5A, kVendor));
        b.end();
    }
    b.end();
    return b;
}

std::shared_ptr<FakeHidUps> MakeStandardHidUps(platform::Clock& clock, const StandardHidUpsOptions& options) {
    FakeHidIdentity identity;
    identity.vendorId = options.vendorId;
    identity.productId = options.productId;
    identity.manufacturer = options.manufacturer;
    identity.product = options.product;
    identity.serial = options.serial;
    // Indexes 1 to 3 match the initial values of iManufacturer, iProduct and iSerialNumber in
    // report 1, so a driver following those fields finds these strings.
    identity.strings[1] = options.manufacturer;
    identity.strings[2] = options.product;
    identity.strings[3] = options.serial;
    if (options.vendorStrings) {
        // Indexes 4 to 6 match the initial values of the vendor fields FFFF:F0, F1 and F3; an
        // empty model falls back to the product name.
        identity.strings[4] = options.model.empty() ? options.product : options.model;
        identity.strings[5] = options.firmware;
        identity.strings[6] = options.extra;
    }
    return std::make_shared<FakeHidUps>(clock, identity, StandardHidUpsLayout(options));
}

void SetHidUpsMains(FakeHidUps& ups, bool on) {
    // On mains: AC present, charging, input in range at 230. Off mains: the reverse, with input
    // voltage 0. A path the layout lacks is skipped, since set's result is ignored.
    ups.set(hidpath::kAcPresent, on ? 1 : 0);
    ups.set(hidpath::kDischarging, on ? 0 : 1);
    ups.set(hidpath::kCharging, on ? 1 : 0);
    ups.set(hidpath::kInputOutOfRange, on ? 0 : 1);
    ups.set(hidpath::kInputVoltage, on ? 230 : 0);
}

}  // namespace sim
