#pragma once
// The state of one USB HID power device while its connection is open: the
// open device, its parsed report descriptor, the report items built from it
// with their last values, the identity found at configuration, the slots
// that tie items to XCP fields, the supported-block list and the response
// being read. Owned by the connection's transport state.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/hid/hid_block_templates.h"
#include "comm/hid/hid_caps.h"
#include "comm/hid/hid_descriptor.h"
#include "comm/hid/hid_item_table.h"
#include "comm/hid/hid_usage_paths.h"
#include "comm/xcp/xcp_connection.h"
#include "platform/hid_device.h"

namespace comm {

constexpr uint8_t HID_ITEM_VALUE = 0;
constexpr uint8_t HID_ITEM_BUTTON = 1;

// One button usage range or one value usage of a report.
struct HidReportItem {
    uint8_t kind = HID_ITEM_VALUE;
    // Set when the scaled integer is the item's value rather than the raw one.
    bool useScaled = false;
    uint16_t usagePage = 0;
    HidStatus status = HidStatus::Success;  // of the last read
    uint16_t linkUsage = 0;
    uint16_t linkCollection = 0;
    uint32_t reportId = 0;
    bool read = false;        // its report was read in the current pass
    bool floatValid = false;  // the scaled read succeeded and the unit has a float form
    bool requested = false;   // identification asked for its value
    uint8_t pathKind = 0;     // from the usage path table; 0 when unknown
    uint16_t pathIndex = 0;
    HidUsagePath path;
    const HidCap* cap = nullptr;  // in the device's parsed descriptor
    uint32_t usage = 0;      // a button item: the lowest usage of its range
    uint32_t usageMax = 0;   // a button item: the highest
    uint32_t rawValue = 0;   // a value item
    int32_t scaledValue = 0;
    float floatValue = 0;
    std::vector<uint16_t> usageList;  // a button item: the usages reported on
};

// An XCP-side holder for one item (meter, alarm, configuration value...).
struct HidSlot {
    uint16_t number = 0;  // meter or alarm number, or the configuration index
    int16_t extra = 0;    // meter multiplier, or the alarm's usage page
    int32_t item = -1;    // feature item index; -1 when the UPS lacks it
    uint8_t flag = 0;
    uint8_t format = 0;  // XCP format code
    const char* name = "";
};

struct HidMeterRecord {
    uint16_t meter = 0;
    int16_t multiplier = 0;
    uint8_t format = 0;
    int32_t item = -1;
};

struct HidAlarmEntry {
    uint16_t alarm = 0;
    uint8_t code = 0;
    bool invert = false;
    uint16_t usagePage = 0;
    uint32_t usage = 0;
    int32_t item = -1;
};

// Configuration items by index.
constexpr size_t HID_CONFIG_ON_DELAY = 0;
constexpr size_t HID_CONFIG_OFF_DELAY = 1;
constexpr size_t HID_CONFIG_RESTART_DELAY = 2;  // "LD&R Delay"
constexpr size_t HID_CONFIG_AUTO_RESTART = 5;
constexpr size_t HID_CONFIG_SCHEDULE = 6;
constexpr size_t HID_CONFIG_FORCED_REBOOT = 7;
constexpr size_t HID_CONFIG_DOWN_TIME = 8;
constexpr size_t HID_CONFIG_SHUTDOWN_DELAY = 9;
constexpr size_t kHidConfigItems = 10;

// Outlet slots by role (seven per outlet).
constexpr size_t HID_OUTLET_SWITCHABLE = 0;
constexpr size_t HID_OUTLET_ON_OFF = 1;
constexpr size_t HID_OUTLET_SHUTDOWN_DELAY = 2;
constexpr size_t HID_OUTLET_STARTUP_DELAY = 3;
constexpr size_t HID_OUTLET_OFF_DELAY_SETTING = 4;      // vendor usage FFFF:5D
constexpr size_t HID_OUTLET_RESTART_DELAY_SETTING = 5;  // vendor usage FFFF:5E
constexpr size_t HID_OUTLET_CAPACITY_LIMIT = 6;
constexpr size_t kHidOutletSlots = 7;
constexpr size_t kHidMaxOutlets = 4;

constexpr size_t kHidMainSlots = 26;  // rows 149 to 174

struct HidStatusSlots {
    HidSlot healthy, bypassInUse, bypassSwitch, utilityFailed, batteryLow, buck, boost, acPresent, onBattery, row140State,
        chargerState, chargerMode, charging, chargerFlag, switchOnControl;
};

struct HidSlots {
    std::array<HidSlot, kHidMainSlots> main{};
    HidStatusSlots status;
    std::array<std::array<HidSlot, kHidOutletSlots>, kHidMaxOutlets> outlets{};
    std::array<HidSlot, kHidConfigItems> config{};
    // Special slots.
    HidSlot switchOn, row174, batteryTest, row24;
    std::vector<HidMeterRecord> meters;
    std::vector<HidAlarmEntry> alarms;
    // Test-result records of blocks ';' and '?'.
    HidSlot batteryTestResult, kcyStatus, systemTestResult;
};

// What identification found.
struct HidIdentity {
    std::string manufacturer;  // at most 19 characters
    std::string product;       // at most 127
    std::string model;         // at most 127
    std::string serial;        // 16 characters once identified
    std::string firmware;      // at most 63
    std::string extra;         // at most 63
    uint16_t firmwareVersion = 0;  // BCD nibbles: major tens, major units, minor tens, minor units
    uint8_t topology = 0;          // 1 for double-conversion units
    uint16_t inputPhases = 1;
    uint16_t outputPhases = 1;
    uint32_t vaRating = 0;
    uint32_t wattRating = 0;
    uint16_t nominalInputVolts = 0;
    uint16_t lowTransferVolts = 0;
    uint16_t highTransferVolts = 0;
    uint16_t nominalFrequency = 0;
    uint16_t nominalOutputVolts = 0;
    uint16_t row153 = 0;
    uint16_t row154 = 0;
    float fullLoadCurrent = 0;
    uint16_t outletCount = 0;
    uint16_t lowRuntimeWarning = 0;
    uint16_t capacityMode = 0;
    float nominalBatteryVolts = 0;
    uint16_t outputConfiguration = 0;
    uint16_t modelCode = 490;
    uint16_t vendorKind = 0;
    // Per outlet entry (0 to 4): the stored restart delay and off delay.
    std::array<int32_t, 5> storedRestartDelay{{-1, -1, -1, -1, -1}};
    std::array<int32_t, 5> storedOffDelay{{-1, -1, -1, -1, -1}};
};

// A template item made ready for one device: its bytes' source resolved.
struct HidPreparedItem {
    HidTemplateKind kind = HidTemplateKind::End;
    uint16_t length = 0;
    uint16_t param = 0;
    uint32_t value = 0;
    bool live = false;  // a number read from the device state when the block is built
};

struct HidBlockEntry {
    const HidBlockShape* layout = nullptr;  // the block's row of the table
    std::vector<HidPreparedItem> items;  // empty without a template
};

constexpr size_t kHidResponseSize = 384;
constexpr uint32_t kHidDefaultTimeoutMs = 2000;
constexpr int32_t HID_COMM_LOST = 9;

struct HidDevice {
    std::unique_ptr<platform::HidDevice> handle;
    HidCollectionCaps caps;  // the matched top-level collection
    platform::HidDeviceInfo attributes;
    uint32_t reportBufferSize = 0;
    std::vector<uint8_t> readBuffer;
    std::vector<uint8_t> writeBuffer;
    uint32_t vendorBits254 = 0;
    uint32_t vendorBits255 = 0;
    // Items per report type (input, output, feature), and a scratch report.
    std::array<std::vector<HidReportItem>, kHidReportTypeCount> items;
    std::array<std::vector<uint8_t>, kHidReportTypeCount> scratch;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t version = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint32_t highestReportId = 255;
    HidIdentity identity;
    int32_t commState = 0;
    bool configured = false;
    int64_t nextPollMs = 0;  // on the connection's clock
    std::array<uint8_t, kHidResponseSize> response{};
    uint32_t responseLength = 0;
    uint32_t readPosition = 0;
    uint8_t responseCode = 0;
    uint32_t timeoutMs = kHidDefaultTimeoutMs;
    std::vector<HidBlockEntry> blocks;
    bool blockListBuilt = false;
    HidSlots slots;
    std::vector<uint8_t> pollFlags;  // one per feature item
    // Byte sources of the templates, filled at preparation.
    std::vector<uint8_t> commandList;
    std::vector<uint8_t> meterMap;
    std::vector<uint8_t> alarmMap;
    std::vector<uint8_t> limitList;
    std::string nameText;  // the 16-byte text of block '6'
    bool chargerStateResolved = false;
    bool chargerFlagsInstead = false;
    bool pendingRestart = false;
    bool configurationRead = false;
    uint32_t lastActiveAlarms = 0;
    // Reached over the SHUT serial link, where some rules differ: no
    // model-500 exceptions, no rating from the product text, on battery the
    // status reads 0xF0 whatever the bypass and converter items say, and the
    // command pauses and answers of the serial UPSs.
    bool serialLink = false;
    // When filled (a SHUT UPS): the feature item that fills each item row's
    // role, by row (-1 none), in place of the row's own paths; and the meter
    // and alarm maps in place of the USB ones.
    std::vector<int32_t> roleItems;
    // By feature item (a SHUT UPS): 1 where the item's value is a float.
    std::vector<uint8_t> floatItems;
    std::vector<HidMeterMapRow> meterRows;
    std::vector<HidAlarmMapRow> alarmRows;

    std::vector<HidReportItem>& feature() { return items[HidTypeIndex(HidReportType::Feature)]; }
    const std::vector<HidReportItem>& feature() const { return items[HidTypeIndex(HidReportType::Feature)]; }
    // The feature item a slot resolved to, or null.
    const HidReportItem* itemAt(int32_t index) const {
        return index >= 0 && static_cast<size_t>(index) < feature().size() ? &feature()[index] : nullptr;
    }
};

}  // namespace comm
