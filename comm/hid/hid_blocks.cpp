/*
 * Builds XCP response frames for a HID-connected UPS in the device's response buffer.
 * HidBuildBlockList runs first: it keeps the block shapes whose condition holds, builds the
 * command list, prepares each shape's template against the device's resolved items, and sets up
 * the status and config slots when it reaches the status shape. Without it HidFindBlock finds
 * nothing, and template builds return XCPERR_DATAINVALID. HidBuildResponseBlock dispatches on the
 * connection's last command, either to a hand-built status, meter, alarm or outlet block or to a
 * prepared template. Every builder writes through ResponseWriter, which frames the bytes, drops
 * writes past the buffer end and reports that as XCPERR_BUFFERTOOSMALL. The status block stores
 * each output's state in the connection's output table for the alarm block's pending-switch
 * alarms, and the alarm block's active count feeds the next status block.
 */
#include "comm/hid/hid_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "comm/hid/hid_identify.h"
#include "comm/hid/hid_item_table.h"
#include "comm/hid/hid_item_values.h"
#include "comm/hid/hid_items.h"
#include "comm/xcp/xcp_frame.h"

namespace comm {

namespace {

// Item rows the blocks read.
constexpr uint32_t kRowBypassInUse = 11;
// Each row is looked up with HidFindItem; a row that does not resolve gives a negative item, which
// every block treats as absent.
constexpr uint32_t kRowHealthy = 12;
constexpr uint32_t kRowAcPresent = 13;
constexpr uint32_t kRowBuck = 10;
constexpr uint32_t kRowBoost = 9;
constexpr uint32_t kRowChargerMode = 19;
constexpr uint32_t kRowCharging = 20;
constexpr uint32_t kRowChargerFlag = 21;
constexpr uint32_t kRowChargerState = 23;
constexpr uint32_t kRowBatteryVolts = 45;
constexpr uint32_t kRowRemainingCapacity = 46;
constexpr uint32_t kRowTemperature = 60;
constexpr uint32_t kRowBatteryTemperature = 66;
constexpr uint32_t kRowSwitchOnControl = 117;
constexpr uint32_t kRowBypassUsed = 127;
constexpr uint32_t kRow140State = 140;
constexpr uint32_t kRowBatteryTest = 148;
// Rows 157 through 169 form the limit list, each reported under kFirstLimitCode plus its offset,
// so 157 maps to 0x21 and 169 to 0x2D.
constexpr uint32_t kFirstLimitRow = 157;
constexpr uint32_t kLastLimitRow = 169;
constexpr uint8_t kFirstLimitCode = 0x21;
constexpr uint32_t kRowDownTime = 216;
constexpr uint32_t kRowShutdownDelay = 213;

// A USB device with this model code gets no temperature meters, as buildMeterMap skips those rows
// for it.
constexpr uint16_t kModelPlain = 500;
// The pending-off and pending-on countdown alarms are taken by outlet count rather than by item,
// and are raised from the output table state instead of an item value.
constexpr uint16_t kAlarmOffPending = 173;
constexpr uint16_t kAlarmOnPending = 172;
// Bitmap bytes after the count byte, so alarm numbers 0 through 335 have a bit.
constexpr size_t kAlarmBitBytes = 42;
// Written into the config down-time item for vendor kind HID_VENDOR_KIND_14 when that item
// resolves.
constexpr uint8_t kVendorDownTime = 20;

// Block ids in the frames.
constexpr uint8_t kIdStatus = 3;
constexpr uint8_t kIdMeters = 4;
constexpr uint8_t kIdAlarms = 5;
constexpr uint8_t kIdOutlets = 17;

// Meters reported in watt-seconds that the XCP side wants in kilowatt-hours.
constexpr uint16_t kEnergyMeterA = 109;
constexpr uint16_t kEnergyMeterB = 136;
constexpr double kWattSecondsPerKwh = 3600000.0;
// Most data bytes one frame carries (its length byte).
constexpr uint32_t kFrameDataMax = 252;

// One config slot's name and item row, in slot order; rows marked vendor14Only are looked up only
// for vendor kind HID_VENDOR_KIND_14.
struct ConfigItem {
    const char* name;
    uint32_t row;  // 0: no item
    bool vendor14Only;
};
// Indexed by config slot number. Entries with row 0 get item -1, and Off Delay and LD&R Delay both
// resolve row 175.
constexpr ConfigItem kConfigItems[kHidConfigItems] = {
    {"On Delay", 176, false},
    {"Off Delay", 175, false},
    {"LD&R Delay", 175, false},
    {"", 0, false},
    {"", 0, false},
    {"Auto Restart Flag", 178, false},
    {"Schedule Flag", 181, false},
    {"Forced Reboot Flag", 180, false},
    {"APC Down Time", kRowDownTime, true},
    {"APC Shutdown Delay", kRowShutdownDelay, true},
};
constexpr uint8_t kConfigFormat = 0xE2;

// Writes bytes into the response buffer; writes past its end are dropped
// and remembered.
class ResponseWriter {
public:
    // Position, frame start, sequence and overflow start fresh with each writer, so a block built
    // with a new writer begins at the buffer's start with sequence 1.
    explicit ResponseWriter(HidDevice& device) : device_(device) {}

    // Clears the header, clearLength data bytes and the checksum slot, limited to the space left,
    // then writes SFD, id, length and sequence. The sequence advances only after a non-last frame,
    // so a two-frame reply numbers 1 and then 2 with the last flag on the second.
    void header(uint8_t id, bool last, uint16_t clearLength) {
        const uint32_t clear = std::min<uint32_t>(clearLength + 5u, room());
        std::memset(device_.response.data() + pos_, 0, clear);
        frameStart_ = pos_;
        put(XCP_SFD);
        put(id);
        put(static_cast<uint8_t>(clearLength));
        put(static_cast<uint8_t>(sequence_ | (last ? XCP_LAST_FRAME : 0)));
        if (!last) {
            ++sequence_;
        }
    }
    void put(uint8_t byte) {
        if (pos_ < device_.response.size()) {
            device_.response[pos_++] = byte;
        } else {
            overflow_ = true;
        }
    }
    // Little-endian, and bytes past the fourth are zero: value 0x1234 with length 3 gives 34 12
    // 00.
    void number(uint32_t value, uint16_t length) {
        for (uint16_t i = 0; i < length; ++i) {
            put(i < 4 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
        }
    }
    // Copies up to available bytes, then zero-fills to length; data is not read when available is
    // 0.
    void bytes(const uint8_t* data, size_t available, uint16_t length) {
        for (uint16_t i = 0; i < length; ++i) {
            put(i < available ? data[i] : 0);
        }
    }
    // Zero bytes; every block ends its frame with one of these as the checksum slot before calling
    // fixLength.
    void zeros(uint16_t length) { number(0, length); }
    // The current frame's length byte: its bytes so far (checksum slot
    // included) minus header and checksum.
    void fixLength() {
        // Example: a 4-byte header, 19 data bytes and the zero checksum slot leave pos_ 24 past
        // frameStart_, so the length byte becomes 19.
        if (pos_ >= frameStart_ + 5 && frameStart_ + 2 < device_.response.size()) {
            device_.response[frameStart_ + 2] = static_cast<uint8_t>(pos_ - frameStart_ - 5);
        }
    }
    // An overflowed response reports length 0, so no partial frame is read; the read position and
    // response code are reset either way.
    int32_t finish() {
        device_.responseLength = overflow_ ? 0 : pos_;
        device_.readPosition = 0;
        device_.responseCode = 0;
        return overflow_ ? XCPERR_BUFFERTOOSMALL : XCPERR_NOERROR;
    }

private:
    // pos_ never passes the buffer size, because put advances only while inside it, so this never
    // wraps.
    uint32_t room() const { return static_cast<uint32_t>(device_.response.size()) - pos_; }

    HidDevice& device_;
    uint32_t pos_ = 0;
    uint32_t frameStart_ = 0;
    uint8_t sequence_ = 1;
    bool overflow_ = false;
};

// An item is present when HidFindItem gives a non-negative index.
bool resolves(const HidDevice& device, uint32_t row) { return HidFindItem(device, row) >= 0; }

// Decides whether a block shape is kept; a condition value outside the four cases keeps nothing.
bool conditionHolds(const HidDevice& device, const HidBlockShape& shape) {
    switch (shape.condition) {
    case HidBlockCondition::Always: return true;
    case HidBlockCondition::HasOutlets: return device.identity.outletCount > 0;
    case HidBlockCondition::Row: return resolves(device, shape.row);
    case HidBlockCondition::RowOrSecond: return resolves(device, shape.row) || resolves(device, shape.secondRow);
    }
    return false;
}

// The first of the rows that resolves.
int32_t firstResolving(const HidDevice& device, std::initializer_list<uint32_t> rows) {
    // Rows are tried in the given order, so the earlier row wins when several resolve; -1 when
    // none does.
    for (uint32_t row : rows) {
        const int32_t item = HidFindItem(device, row);
        if (item >= 0) {
            return item;
        }
    }
    return -1;
}

// Resolves the status block's inputs and the config slots. It also sets the two charger flags that
// choose HidBatteryState's branch, and clears pendingRestart.
void setUpStatusSlots(HidDevice& device) {
    HidStatusSlots& s = device.slots.status;
    s.healthy.item = HidFindItem(device, kRowHealthy);
    s.bypassInUse.item = HidFindItem(device, kRowBypassInUse);
    // Over the serial link the bypass-switched case reads the input's own
    // "used" flag.
    s.bypassSwitch.item = device.serialLink ? HidFindItem(device, kRowBypassUsed) : s.bypassInUse.item;
    // E.g. a device with rows 110 and 132 but not 112 uses 110 for utility-failed.
    s.utilityFailed.item = firstResolving(device, {112, 110, 132});
    s.batteryLow.item = firstResolving(device, {108, 109, 107});
    s.buck.item = HidFindItem(device, kRowBuck);
    s.boost.item = HidFindItem(device, kRowBoost);
    s.acPresent.item = HidFindItem(device, kRowAcPresent);
    s.onBattery.item = firstResolving(device, {132, 133});
    s.row140State.item = HidFindItem(device, kRow140State);
    s.chargerState.item = HidFindItem(device, kRowChargerState);
    s.chargerMode.item = HidFindItem(device, kRowChargerMode);
    s.charging.item = HidFindItem(device, kRowCharging);
    s.chargerFlag.item = HidFindItem(device, kRowChargerFlag);
    s.switchOnControl.item = HidFindItem(device, kRowSwitchOnControl);
    // As set here, chargerFlagsInstead is the inverse of chargerStateResolved.
    device.chargerStateResolved = s.chargerState.item >= 0;
    device.chargerFlagsInstead = !device.chargerStateResolved;

    const bool vendor14 = device.identity.vendorKind == HID_VENDOR_KIND_14;
    for (size_t i = 0; i < kHidConfigItems; ++i) {
        HidSlot& slot = device.slots.config[i];
        slot.number = static_cast<uint16_t>(i);
        slot.format = kConfigFormat;
        slot.name = kConfigItems[i].name;
        // Row-0 entries, and vendor-only entries on other vendor kinds, get item -1.
        const bool wanted = kConfigItems[i].row != 0 && (!kConfigItems[i].vendor14Only || vendor14);
        slot.item = wanted ? HidFindItem(device, kConfigItems[i].row) : -1;
    }
    if (vendor14 && device.slots.config[HID_CONFIG_DOWN_TIME].item >= 0) {
        HidSetItemValue(device, device.slots.config[HID_CONFIG_DOWN_TIME].item, kVendorDownTime);
    }
    // configurationRead changes the status block's byte 4 from 5 to 0x65.
    device.pendingRestart = false;
    device.configurationRead = true;
}

// Builds the alarm bitmap (count byte, then one bit per alarm) and the alarm entry list. It reads
// the device's own alarm rows, or the built-in map when the device has none.
void buildAlarmMap(HidDevice& device) {
    std::vector<uint8_t>& map = device.alarmMap;
    // Sized for every alarm bit before being trimmed to the bytes in use.
    map.assign(kAlarmBitBytes + 1, 0);
    device.slots.alarms.clear();
    int lastTaken = -1;
    const std::vector<HidAlarmMapRow> rows =
        device.alarmRows.empty() ? std::vector<HidAlarmMapRow>(kHidAlarmMap.begin(), kHidAlarmMap.end())
                                 : device.alarmRows;
    for (const HidAlarmMapRow& row : rows) {
        const bool countdownAlarm = row.alarm == kAlarmOffPending || row.alarm == kAlarmOnPending;
        const int32_t item = HidFindItem(device, row.itemRow);
        bool take = false;
        // Countdown alarms need no item; HidBuildAlarmBlock raises them from the whole output's
        // state.
        if (countdownAlarm) {
            take = device.identity.outletCount > 0;
        } else {
            // Other alarms need a resolving item, and only the first taken row per alarm number is
            // kept, so a later row for the same alarm is used only when earlier ones did not
            // resolve.
            take = item >= 0 && std::none_of(device.slots.alarms.begin(), device.slots.alarms.end(),
                                             [&](const HidAlarmEntry& e) { return e.alarm == row.alarm; });
        }
        if (!take) {
            continue;
        }
        // Alarm 172 sets bit 4 of byte 22 (172 / 8 = 21, plus one for the count byte).
        map[row.alarm / 8 + 1] = static_cast<uint8_t>(map[row.alarm / 8 + 1] | (1u << (row.alarm % 8)));
        HidAlarmEntry entry;
        entry.alarm = row.alarm;
        entry.code = row.code;
        entry.invert = row.invert;
        entry.item = item;
        // The usage fields are filled only when itemAt returns an item, so countdown entries with
        // item -1 may keep their defaults.
        if (const HidReportItem* resolved = device.itemAt(item)) {
            entry.usagePage = resolved->usagePage;
            entry.usage = resolved->usage;
        }
        device.slots.alarms.push_back(entry);
        lastTaken = row.alarm;
    }
    // The byte count comes from the last row taken: if that alarm is 173, the count is 173 / 8 + 1
    // = 22 and the map keeps 23 bytes.
    const size_t count = lastTaken < 0 ? 0 : static_cast<size_t>(lastTaken / 8 + 1);
    map[0] = static_cast<uint8_t>(count);
    map.resize(count + 1);
}

// Builds the meter map, where byte n holds meter n's format (0 when absent) and byte 0 the highest
// meter number. It also builds the meter records the meter block reads, in row order.
void buildMeterMap(HidDevice& device) {
    std::vector<uint8_t>& map = device.meterMap;
    map.assign(kHidMaxMeterNumber + 1, 0);
    map[0] = static_cast<uint8_t>(kHidMaxMeterNumber);
    device.slots.meters.clear();
    const std::vector<HidMeterMapRow> rows =
        device.meterRows.empty() ? std::vector<HidMeterMapRow>(kHidMeterMap.begin(), kHidMeterMap.end())
                                 : device.meterRows;
    for (const HidMeterMapRow& row : rows) {
        // Meters above kHidMaxMeterNumber have no byte in the map.
        if (row.meter > kHidMaxMeterNumber) {
            continue;
        }
        if (!device.serialLink && device.identity.modelCode == kModelPlain &&
            (row.itemRow == kRowTemperature || row.itemRow == kRowBatteryTemperature)) {
            continue;
        }
        const int32_t item = HidFindItem(device, row.itemRow);
        if (item < 0) {
            continue;
        }
        // A later row for the same meter overwrites the format byte but adds a second record.
        map[row.meter] = row.format;
        device.slots.meters.push_back({row.meter, 0, row.format, item});
    }
}

// Layout: code count, a byte 1, then each selected block's code in kHidBlockShapes order. Five
// blocks give 5, 1 and the five codes, seven bytes in all.
void buildCommandList(HidDevice& device) {
    std::vector<uint8_t>& list = device.commandList;
    list.assign(2, 0);
    list[1] = 1;
    for (const HidBlockEntry& entry : device.blocks) {
        list.push_back(entry.layout->code);
    }
    list[0] = static_cast<uint8_t>(list.size() - 2);
}

// Number sources read when the block is built rather than when prepared.
bool liveSource(uint16_t param) {
    // HID_NUM_ZERO is listed here, so it is looked up on each build and falls to numberSource's
    // default of 0.
    switch (param) {
    case HID_NUM_COMMAND_LIST_LENGTH:
    case HID_NUM_ALARM_ENTRIES:
    case HID_NUM_NOMINAL_OUTPUT_VOLTS:
    case HID_NUM_NOMINAL_FREQUENCY:
    case HID_NUM_VENDOR_KIND:
    case HID_NUM_NOMINAL_INPUT_VOLTS:
    case HID_NUM_LOW_TRANSFER:
    case HID_NUM_HIGH_TRANSFER:
    case HID_NUM_ROW153:
    case HID_NUM_ROW154:
    case HID_NUM_OUTPUT_PHASES:
    case HID_NUM_ZERO: return true;
    default: return false;
    }
}

// The text the identification block names the model by: over the SHUT link
// the model text, over USB the product text.
const std::string& modelName(const HidDevice& device) {
    return device.serialLink ? device.identity.model : device.identity.product;
}

// Params not handled here give 0.
uint32_t numberSource(const HidDevice& device, uint16_t param) {
    const HidIdentity& id = device.identity;
    switch (param) {
    case HID_NUM_FIRMWARE: return id.firmwareVersion;
    // E.g. 1500 VA gives 30.
    case HID_NUM_VA_BY_50: return id.vaRating / 50;
    // Capped at 20, the same cap byteSource applies to the product bytes.
    case HID_NUM_PRODUCT_LENGTH: return static_cast<uint32_t>(std::min<size_t>(modelName(device).size(), 20));
    case HID_NUM_COMMAND_LIST_LENGTH: return static_cast<uint32_t>(device.commandList.size());
    // Matches the outlet block's size, with two bytes (count and 6) plus six per outlet: two
    // outlets give 14.
    case HID_NUM_OUTLET_BLOCK_LENGTH: return id.outletCount > 0 ? id.outletCount * 6u + 2u : 0u;
    case HID_NUM_ALARM_ENTRIES: return static_cast<uint32_t>(device.slots.alarms.size());
    case HID_NUM_MODEL: return id.modelCode;
    case HID_NUM_NOMINAL_OUTPUT_VOLTS: return id.nominalOutputVolts;
    case HID_NUM_NOMINAL_FREQUENCY: return id.nominalFrequency;
    case HID_NUM_VENDOR_KIND: return id.vendorKind;
    case HID_NUM_NOMINAL_INPUT_VOLTS: return id.nominalInputVolts;
    case HID_NUM_WATTS_BY_50: return id.wattRating / 50;
    case HID_NUM_LOW_TRANSFER: return id.lowTransferVolts;
    case HID_NUM_HIGH_TRANSFER: return id.highTransferVolts;
    case HID_NUM_ROW153: return id.row153;
    case HID_NUM_ROW154: return id.row154;
    case HID_NUM_OUTPUT_PHASES: return id.outputPhases;
    case HID_NUM_OUTPUT_CONFIGURATION: return id.outputConfiguration;
    default: return 0;
    }
}

// The slot record behind a converted source, named as the XCP side knows it.
HidSlot* convertedSlot(HidDevice& device, uint16_t param) {
    // Sources not listed give null, which convertedValue reads as 0 and prepareTemplate treats as
    // having no item.
    HidSlots& slots = device.slots;
    switch (param) {
    case HID_CONV_BATTERY_TEST: return &slots.batteryTestResult;
    case HID_CONV_BATTERY_STATE: return &slots.kcyStatus;
    case HID_CONV_SYSTEM_TEST: return &slots.systemTestResult;
    case HID_CONV_LOW_RUNTIME: return &slots.main[0];
    case HID_CONV_BATTERY_COUNT: return &slots.main[7];
    case HID_CONV_HORN: return &slots.main[1];
    default: return nullptr;
    }
}

// Runs before the templates are prepared, so prepareTemplate sees the battery-test item. KCY and
// system test are marked absent, and the three main slots keep whatever item they already hold.
void nameConvertedSlots(HidDevice& device) {
    HidSlots& slots = device.slots;
    slots.batteryTestResult.name = "Battery Test Results";
    slots.batteryTestResult.item = HidFindItem(device, kRowBatteryTest);
    slots.kcyStatus.name = "KCY Status";
    slots.kcyStatus.item = -1;
    slots.systemTestResult.name = "System Test Results";
    slots.systemTestResult.item = -1;
    slots.main[0].name = "CT_LOWRUNTIMESETPOINT";
    slots.main[7].name = "CT_BATTERYCOUNT";
    slots.main[1].name = "CT_HORN";
}

// What a converted source that has no item reports instead.
uint32_t missingConvertedValue(uint16_t param) {
    // Each value is written as a constant when its slot has no item.
    switch (param) {
    case HID_CONV_LOW_RUNTIME: return 2;
    case HID_CONV_BATTERY_COUNT:
    case HID_CONV_HORN: return 1;
    default: return 0;
    }
}

// The identity's extra text, or the model name, a space and the VA rating when that text is empty.
std::vector<uint8_t> nameText(const HidDevice& device) {
    std::string text = device.identity.extra;
    if (text.empty()) {
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "%s %u", modelName(device).c_str(),
                      static_cast<unsigned>(device.identity.vaRating));
        text = buffer;
    }
    // The result is exactly 16 bytes, NUL-padded or cut.
    text.resize(16, '\0');
    return {text.begin(), text.end()};
}

// Turns a shape's template into prepared items. Fixed numbers are evaluated once, byte sources
// that need building are built into the device, and sources that cannot be read become constant
// numbers, so HidBuildFromTemplate only reads.
std::vector<HidPreparedItem> prepareTemplate(HidDevice& device, const HidBlockShape& shape) {
    std::vector<HidPreparedItem> prepared;
    prepared.reserve(shape.itemCount);
    for (uint16_t i = 0; i < shape.itemCount; ++i) {
        const HidTemplateItem& t = shape.items[i];
        HidPreparedItem p{t.kind, t.length, t.param, t.value, false};
        switch (t.kind) {
        case HidTemplateKind::Number:
            // A zero param means the template's value is the literal to write.
            if (t.param != 0) {
                p.live = liveSource(t.param);
                if (!p.live) {
                    // Clearing param leaves the stored value as the number HidBuildFromTemplate
                    // writes.
                    p.value = numberSource(device, t.param);
                    p.param = 0;
                }
            }
            break;
        case HidTemplateKind::Bytes:
            // These builds also refresh state other blocks read: the meter records feed
            // HidBuildMeterBlock and the alarm entries feed HidBuildAlarmBlock.
            if (t.param == HID_BYTES_METER_MAP) {
                buildMeterMap(device);
            } else if (t.param == HID_BYTES_ALARM_MAP) {
                buildAlarmMap(device);
            } else if (t.param == HID_BYTES_LIMITS) {
                HidRefreshLimitList(device);
            } else if (t.param == HID_BYTES_NAME_TEXT) {
                const std::vector<uint8_t> text = nameText(device);
                device.nameText.assign(text.begin(), text.end());
            }
            break;
        case HidTemplateKind::Converted: {
            const HidSlot* slot = convertedSlot(device, t.param);
            // Battery state is never made constant, since HidBatteryState can decide without an
            // item.
            const bool noItem = slot == nullptr || slot->item < 0;
            if (noItem && t.param != HID_CONV_BATTERY_STATE) {
                p.kind = HidTemplateKind::Number;
                p.param = 0;
                p.value = missingConvertedValue(t.param);
            }
            break;
        }
        case HidTemplateKind::RowValue:
            // An unresolved row is written as a zero of the same length.
            if (!resolves(device, t.param)) {
                p.kind = HidTemplateKind::Number;
                p.param = 0;
                p.value = 0;
            }
            break;
        default: break;
        }
        prepared.push_back(p);
    }
    return prepared;
}

// A byte source and its length.
std::pair<const uint8_t*, size_t> byteSource(const HidDevice& device, uint16_t param) {
    // Unknown params give null with length 0, which the writer turns into zero fill of the
    // template length.
    switch (param) {
    case HID_BYTES_COMMAND_LIST: return {device.commandList.data(), device.commandList.size()};
    case HID_BYTES_PRODUCT:
        // Capped at 20 bytes, matching HID_NUM_PRODUCT_LENGTH.
        return {reinterpret_cast<const uint8_t*>(modelName(device).data()),
                std::min<size_t>(modelName(device).size(), 20)};
    case HID_BYTES_METER_MAP: return {device.meterMap.data(), device.meterMap.size()};
    case HID_BYTES_ALARM_MAP: return {device.alarmMap.data(), device.alarmMap.size()};
    case HID_BYTES_SERIAL:
        return {reinterpret_cast<const uint8_t*>(device.identity.serial.data()), device.identity.serial.size()};
    case HID_BYTES_NAME_TEXT:
        return {reinterpret_cast<const uint8_t*>(device.nameText.data()), device.nameText.size()};
    case HID_BYTES_LIMITS: return {device.limitList.data(), device.limitList.size()};
    default: return {nullptr, 0};
    }
}

// Raw 1 becomes 2 and raw 4 becomes 3; values outside 0..7, such as -1, pass through unchanged.
int32_t convertTestResult(int32_t value) {
    static constexpr int32_t kMap[] = {0, 2, 4, 4, 3, 1, 0, 5};
    return value >= 0 && value <= 7 ? kMap[value] : value;
}

// Reads a converted source at build time.
uint32_t convertedValue(HidDevice& device, uint16_t param) {
    if (param == HID_CONV_BATTERY_STATE) {
        return static_cast<uint32_t>(HidBatteryState(device));
    }
    const HidSlot* slot = convertedSlot(device, param);
    // A null slot reads as 0.
    const int32_t value = slot != nullptr ? HidItemValue(device, slot->item) : 0;
    switch (param) {
    case HID_CONV_BATTERY_TEST: return static_cast<uint32_t>(convertTestResult(value));
    // Positive values are divided by 60 and truncated, so 150 becomes 2; zero and negative values
    // pass through.
    case HID_CONV_LOW_RUNTIME: return static_cast<uint32_t>(value > 0 ? value / 60 : value);
    // E.g. 3 becomes 2, while 0 stays 0.
    case HID_CONV_HORN: return static_cast<uint32_t>(value > 0 ? value - 1 : value);
    default: return static_cast<uint32_t>(value);
    }
}

// Caps at 0x7FFF; the status block calls it only for positive values.
uint16_t clampCountdown(int32_t value) { return static_cast<uint16_t>(std::min(value, 0x7FFF)); }

void putU16(uint8_t* data, uint16_t value) {
    data[0] = static_cast<uint8_t>(value & 0xFF);
    data[1] = static_cast<uint8_t>(value >> 8);
}

// True only when the slot has an item and its zero/non-zero reading matches nonZero. A missing
// item is false both ways, so reads(x, false) is not the negation of reads(x, true).
bool reads(const HidDevice& device, const HidSlot& slot, bool nonZero) {
    return slot.item >= 0 && (HidItemValue(device, slot.item) != 0) == nonZero;
}

}  // namespace

// Layout: a count byte, then three bytes per resolving row: its code and its value as a
// little-endian 16-bit number.
void HidRefreshLimitList(HidDevice& device) {
    std::vector<uint8_t>& list = device.limitList;
    list.assign(1, 0);
    for (uint32_t row = kFirstLimitRow; row <= kLastLimitRow; ++row) {
        int32_t item = -1;
        int32_t value = HidRowValue(device, row, &item);
        if (item < 0) {
            continue;
        }
        // Only the first limit row is divided by 60 (truncated), e.g. 300 becomes 5.
        if (row == kFirstLimitRow) {
            value /= 60;
        }
        // E.g. row 160 gets code 0x24.
        list.push_back(static_cast<uint8_t>(kFirstLimitCode + (row - kFirstLimitRow)));
        list.push_back(static_cast<uint8_t>(value & 0xFF));
        list.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
        ++list[0];
    }
}

// The command list is built before any template is prepared, so templates can read it, and
// converted slots are named before prepareTemplate checks their items. setUpStatusSlots runs when
// the status shape is reached, after its own template and earlier ones are prepared.
int32_t HidBuildBlockList(XcpConnection& connection, HidDevice& device) {
    (void)connection;
    // Rebuilding starts from an empty list, so repeated calls do not add blocks twice.
    device.blocks.clear();
    for (const HidBlockShape& shape : kHidBlockShapes) {
        if (conditionHolds(device, shape)) {
            device.blocks.push_back({&shape, {}});
        }
    }
    buildCommandList(device);
    nameConvertedSlots(device);
    for (HidBlockEntry& entry : device.blocks) {
        if (entry.layout->items != nullptr) {
            entry.items = prepareTemplate(device, *entry.layout);
        }
        // '3' is also the command HidBuildResponseBlock routes to the status builder.
        if (entry.layout->code == '3') {
            setUpStatusSlots(device);
        }
    }
    device.blockListBuilt = true;
    return XCPERR_NOERROR;
}

// Returns the first entry with the code, or null; the pointer is valid until the block list is
// rebuilt.
const HidBlockEntry* HidFindBlock(const HidDevice& device, uint8_t code) {
    for (const HidBlockEntry& entry : device.blocks) {
        if (entry.layout->code == code) {
            return &entry;
        }
    }
    return nullptr;
}

// A code not in the block list, or one without template items, gives XCPERR_DATAINVALID.
int32_t HidBuildFromTemplate(HidDevice& device, uint8_t code) {
    const HidBlockEntry* entry = HidFindBlock(device, code);
    if (entry == nullptr || entry->items.empty()) {
        return XCPERR_DATAINVALID;
    }
    ResponseWriter out(device);
    for (const HidPreparedItem& item : entry->items) {
        switch (item.kind) {
        // A header item's param is the frame id, value 1 marks the last frame, and length is the
        // data length cleared ahead.
        case HidTemplateKind::Header: out.header(static_cast<uint8_t>(item.param), item.value == 1, item.length); break;
        case HidTemplateKind::Number:
            out.number(item.live ? numberSource(device, item.param) : item.value, item.length);
            break;
        case HidTemplateKind::Bytes: {
            const auto source = byteSource(device, item.param);
            // A template length of 0 writes the whole source.
            out.bytes(source.first, source.second,
                      item.length != 0 ? item.length : static_cast<uint16_t>(source.second));
            break;
        }
        case HidTemplateKind::Filler: out.zeros(item.length); break;
        case HidTemplateKind::Converted: out.number(convertedValue(device, item.param), item.length); break;
        case HidTemplateKind::LengthFix: out.fixLength(); break;
        case HidTemplateKind::RowValue:
            out.number(static_cast<uint32_t>(HidRowValue(device, item.param)), item.length);
            break;
        // An End item finishes the response at once, and any items after it are skipped.
        case HidTemplateKind::End: return out.finish();
        }
    }
    return out.finish();
}

// Gives the battery state from the first source that decides: the charger state's low byte, then
// the charging and on-battery flags, then capacity, then battery volts against nominal, and 4 when
// none decides.
int32_t HidBatteryState(HidDevice& device) {
    const HidStatusSlots& s = device.slots.status;
    if (device.chargerStateResolved) {
        return HidItemValue(device, s.chargerState.item) & 0xFF;
    }
    // With a charging item and on-battery reading non-zero, the state is 2.
    if (s.charging.item >= 0 && reads(device, s.onBattery, true)) {
        return 2;
    }
    if (device.chargerFlagsInstead) {
        // A missing or zero charging item gives 4; otherwise the charger flag picks 3 (set) or 1.
        if (s.charging.item < 0 || HidItemValue(device, s.charging.item) == 0) {
            return 4;
        }
        return reads(device, s.chargerFlag, true) ? 3 : 1;
    }
    int32_t item = -1;
    // With capacity mode 2 and a resolving capacity row, below 100 gives 1 and 100 or more gives
    // 3, e.g. 99 gives 1.
    if (device.identity.capacityMode == 2) {
        const int32_t capacity = HidRowValue(device, kRowRemainingCapacity, &item);
        if (item >= 0) {
            return capacity < 100 ? 1 : 3;
        }
    }
    if (device.identity.nominalBatteryVolts > 0) {
        item = HidFindItem(device, kRowBatteryVolts);
        if (const HidReportItem* volts = device.itemAt(item)) {
            // The float reading is used when valid, otherwise the scaled integer.
            const float measured = volts->floatValid ? volts->floatValue : static_cast<float>(volts->scaledValue);
            return measured >= device.identity.nominalBatteryVolts ? 3 : 1;
        }
    }
    return 4;
}

// Builds the status block for output 0 (the whole UPS) or an outlet and updates that output's
// table entry. The state starts at 1 and becomes 2 when off or unhealthy, 4 for a positive startup
// countdown, and 3 for a positive shutdown countdown, which is set last and so wins.
int32_t HidBuildStatusBlock(XcpConnection& connection, HidDevice& device, uint8_t output) {
    // Outputs beyond the output table are refused before any index is used.
    if (output >= connection.outputTable.size()) {
        return XCPERR_BLOCKNOTSUPPORTED;
    }
    const bool outlet = output != 0;
    uint8_t d[20] = {};
    // 0xFFFF at bytes 5, 11 and 17 means no countdown unless a positive delay replaces it below.
    putU16(&d[5], 0xFFFF);
    putU16(&d[11], 0xFFFF);
    putU16(&d[17], 0xFFFF);
    XcpOutputEntry& entry = connection.outputTable[output];
    entry.state = 1;
    const HidStatusSlots& s = device.slots.status;
    const uint8_t topology = device.identity.topology;
    if (!outlet) {
        d[0] = 0x50;
        d[1] = 0;
        d[3] = 0x10;
        // A present bypass item sets bit 0 of byte 1; on USB it also keeps the on-battery flags
        // below from being set.
        const bool bypassPresent = s.bypassInUse.item >= 0;
        if (bypassPresent) {
            d[1] = 1;
        }
        // A utility-failed item reading zero replaces byte 3 with 0x90.
        if (reads(device, s.utilityFailed, false)) {
            d[3] = 0x90;
            d[1] |= 0x80;
        }
        if (reads(device, s.acPresent, true)) {
            d[1] |= 0x80;
            d[3] |= 0x80;
        }
        // An unhealthy reading sets byte 0 to 0x10 and skips the bypass, battery and buck/boost
        // checks.
        if (reads(device, s.healthy, false)) {
            d[0] = 0x10;
            entry.state = 2;
        } else {
            bool bypass = true;
            // Bypass cases are checked in order and the first match wins: row 140 gives 0x51,
            // bypass switch with switch-on control gives 0x64, and bypass in use gives 0x60.
            if (reads(device, s.row140State, true)) {
                d[0] = 0x51;
            } else if (reads(device, s.bypassSwitch, true) && reads(device, s.switchOnControl, true)) {
                d[0] = 0x64;
            } else if (reads(device, s.bypassInUse, true)) {
                d[0] = 0x60;
            } else {
                bypass = false;
            }
            if (bypass) {
                d[1] |= 0x86;
                // Over the serial link, bypass codes other than 0x51 also set 0x04 in byte 3.
                d[3] |= device.serialLink && d[0] != 0x51 ? 0x44 : 0x40;
                if (topology != 0) {
                    d[1] |= 0x40;
                }
            } else if (device.serialLink &&
                       reads(device, s.onBattery.item >= 0 ? s.onBattery : s.utilityFailed, true)) {
                // Over serial, on-battery (or utility-failed when no on-battery item exists)
                // reading non-zero gives 0xF0; a low battery picks 0x3A over 0x1A.
                d[0] = 0xF0;
                d[1] |= reads(device, s.batteryLow, true) ? 0x3A : 0x1A;
                d[3] |= 0x0C;
            } else {
                if (!bypassPresent && reads(device, s.onBattery, true)) {
                    d[1] |= reads(device, s.batteryLow, true) ? 0x3A : 0x1A;
                    d[3] |= 0x0C;
                }
                // Buck is checked first, so when both read non-zero the code is 0x63.
                if (reads(device, s.buck, true) || reads(device, s.boost, true)) {
                    d[0] = reads(device, s.buck, true) ? 0x63 : 0x62;
                    d[1] |= 2;
                    d[3] |= 0xA4;
                } else {
                    // lastActiveAlarms is the count from the latest HidBuildAlarmBlock call, so
                    // 0x40 reflects alarms seen there.
                    d[0] = device.lastActiveAlarms > 0 ? 0x40 : 0x50;
                    d[1] |= 2;
                    if (topology != 0) {
                        d[1] |= 0x50;
                        d[3] |= 0x8C;
                    } else {
                        d[3] |= 0xA4;
                    }
                }
            }
        }
    } else {
        // Outlet n uses slot row n - 1.
        const HidSlot& onOff = device.slots.outlets[output - 1][HID_OUTLET_ON_OFF];
        if (onOff.item >= 0) {
            if (HidItemValue(device, onOff.item) > 0) {
                d[0] = 0x50;
                d[1] = 2;
                d[3] = 4;
            } else {
                d[0] = 0x21;
                entry.state = 2;
            }
        } else {
            d[0] = 0x50;
            if (device.serialLink) {
                d[1] = 2;
                d[3] = 4;
            }
        }
        d[19] = output;
    }

    d[4] = device.configurationRead ? 0x65 : 5;
    const auto& outletSlots = device.slots.outlets[outlet ? output - 1 : 0];
    // Outlets use their own delay slots. The whole UPS uses the On Delay config slot, and Off
    // Delay or the restart slot depending on pendingRestart.
    const HidSlot& startup = outlet ? outletSlots[HID_OUTLET_STARTUP_DELAY] : device.slots.config[HID_CONFIG_ON_DELAY];
    if (startup.item >= 0) {
        const int32_t value = HidItemValue(device, startup.item);
        entry.startupCountdown = value;
        if (value > 0) {
            putU16(&d[5], clampCountdown(value));
            d[4] |= 8;
            entry.state = 4;
        }
    }
    const HidSlot& shutdown = outlet ? outletSlots[HID_OUTLET_SHUTDOWN_DELAY]
                              : device.pendingRestart ? device.slots.config[HID_CONFIG_RESTART_DELAY]
                                                      : device.slots.config[HID_CONFIG_OFF_DELAY];
    if (shutdown.item >= 0) {
        const int32_t value = HidItemValue(device, shutdown.item);
        entry.shutdownCountdown = value;
        if (value > 0) {
            // pendingRestart puts the countdown in bytes 17-18 with flag 0x10 instead of bytes
            // 11-12 with flag 2, for outlets as well.
            putU16(device.pendingRestart ? &d[17] : &d[11], clampCountdown(value));
            d[4] |= device.pendingRestart ? 0x10 : 2;
            entry.state = 3;
        }
    }

    ResponseWriter out(device);
    out.header(kIdStatus, true, 0);
    // Outlets send all 20 bytes, ending with the outlet number; the whole UPS sends the first 19,
    // so its length byte is 19.
    out.bytes(d, sizeof d, outlet ? 20 : 19);
    out.zeros(1);
    out.fixLength();
    return out.finish();
}

namespace {

// A serial UPS's meter: the integer value for integer formats (a float
// item's float truncated), else the float's bits; no unit conversion.
uint32_t serialMeterBits(const HidDevice& device, const HidMeterRecord& meter) {
    if (meter.item < 0) {
        return 0;
    }
    const size_t index = static_cast<size_t>(meter.item);
    // The float flag is looked up by item index, and indexes past floatItems count as not float.
    const bool floatItem = index < device.floatItems.size() && device.floatItems[index] != 0;
    // Formats 0xE0 and above are integers; lower formats send IEEE float bits.
    if (meter.format >= 0xE0) {
        return static_cast<uint32_t>(floatItem ? HidTruncate(HidItemFloat(device, meter.item))
                                               : HidItemValue(device, meter.item));
    }
    const float value = HidItemFloat(device, meter.item);
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

// Writes one 4-byte value per meter record, in record order, over as many frames as needed.
int32_t HidBuildMeterBlock(HidDevice& device) {
    const std::vector<HidMeterRecord>& meters = device.slots.meters;
    ResponseWriter out(device);
    // Frames carry at most kFrameDataMax bytes: a device with every meter of
    // the map needs two.
    const size_t perFrame = kFrameDataMax / 4;
    size_t index = 0;
    // A do-while loop, so a device with no meters still sends one empty, last frame.
    do {
        const size_t count = std::min(perFrame, meters.size() - index);
        const bool last = index + count >= meters.size();
        out.header(kIdMeters, last, 0);
        for (size_t i = index; i < index + count; ++i) {
            const HidMeterRecord& meter = meters[i];
            uint32_t bits = 0;
            if (device.serialLink) {
                bits = serialMeterBits(device, meter);
            } else if (meter.item >= 0 && meter.format >= 0xE0) {
                bits = static_cast<uint32_t>(HidItemValue(device, meter.item, meter.multiplier));
            } else if (meter.item >= 0) {
                float value = HidItemFloat(device, meter.item, meter.multiplier);
                // The sign is dropped and values below 0.1 are sent as 0: 7200000 gives 2.0, while
                // 180000 gives 0.05 and is sent as 0.
                if (meter.meter == kEnergyMeterA || meter.meter == kEnergyMeterB) {
                    value = static_cast<float>(std::fabs(value / kWattSecondsPerKwh));
                    if (value < 0.1f) {
                        value = 0;
                    }
                }
                std::memcpy(&bits, &value, sizeof bits);
            }
            // A meter without an item is sent as four zero bytes.
            out.number(bits, 4);
        }
        out.zeros(1);
        out.fixLength();
        index += count;
    } while (index < meters.size());
    return out.finish();
}

// Sends one byte per alarm entry, in entry order: the entry's code when active, else 0, so the
// data length equals the entry count.
int32_t HidBuildAlarmBlock(XcpConnection& connection, HidDevice& device) {
    const std::vector<HidAlarmEntry>& alarms = device.slots.alarms;
    std::vector<uint8_t> data(alarms.size(), 0);
    uint32_t active = 0;
    // Output 0's state as last stored by HidBuildStatusBlock: 3 raises the pending-off alarm and 4
    // the pending-on alarm.
    const int32_t wholeState = connection.outputTable[0].state;
    const HidSlot& test = device.slots.batteryTest;
    const HidSlot& switchOn = device.slots.status.switchOnControl;
    for (size_t i = 0; i < alarms.size(); ++i) {
        const HidAlarmEntry& alarm = alarms[i];
        // Entries before a raised countdown keep their codes and are included in the count.
        if (alarm.alarm == kAlarmOffPending || alarm.alarm == kAlarmOnPending) {
            if (wholeState == (alarm.alarm == kAlarmOffPending ? 3 : 4)) {
                data[i] = alarm.code;
                ++active;
                break;  // a pending switch of the whole output hides the rest
            }
            continue;
        }
        if (alarm.item < 0) {
            continue;
        }
        bool on = HidAlarmActive(device, alarm);
        if (alarm.invert) {
            on = !on;
        }
        if (!on) {
            continue;
        }
        // -1 when there is no battery-test item.
        const int32_t testValue = test.item >= 0 ? HidItemValue(device, test.item) : -1;
        // Alarms 57 and 168 are suppressed while the battery test reads 5.
        if ((alarm.alarm == 57 || alarm.alarm == 168) && testValue == 5) {
            continue;
        }
        // Alarm 143 is suppressed while the switch-on control item reads 0; without that item it
        // is not suppressed.
        if (alarm.alarm == 143 && switchOn.item >= 0 && HidItemValue(device, switchOn.item) == 0) {
            continue;
        }
        // Alarm 191 is raised only while the test reads 3, so never without a test item.
        if (alarm.alarm == 191 && testValue != 3) {
            continue;
        }
        data[i] = alarm.code;
        ++active;
    }
    // Stored for the next status block, which picks 0x40 over 0x50 when it is positive.
    device.lastActiveAlarms = active;
    ResponseWriter out(device);
    out.header(kIdAlarms, true, 0);
    out.bytes(data.data(), data.size(), static_cast<uint16_t>(data.size()));
    out.zeros(1);
    out.fixLength();
    return out.finish();
}

// Layout: outlet count, entry size 6, then per outlet its number, state and two 16-bit delays, 2 +
// 6n data bytes as HID_NUM_OUTLET_BLOCK_LENGTH gives.
int32_t HidBuildOutletBlock(XcpConnection& connection, HidDevice& device) {
    const uint16_t n = device.identity.outletCount;
    // A count of 0 or above kHidMaxOutlets is refused before any slot is read.
    if (n < 1 || n > kHidMaxOutlets) {
        return XCPERR_BLOCKNOTSUPPORTED;
    }
    ResponseWriter out(device);
    out.header(kIdOutlets, true, 0);
    out.put(static_cast<uint8_t>(n));
    out.put(6);
    for (uint16_t k = 0; k < n; ++k) {
        const auto& slots = device.slots.outlets[k];
        out.put(static_cast<uint8_t>(k + 1));
        // Without an on/off item the outlet gets state 5 with both delays 0xFFFF, and its output
        // table entry is left as it was.
        if (slots[HID_OUTLET_ON_OFF].item < 0) {
            out.put(5);
            out.number(0xFFFF, 2);
            out.number(0xFFFF, 2);
            continue;
        }
        const bool on = HidItemValue(device, slots[HID_OUTLET_ON_OFF].item) > 0;
        const int32_t s = HidItemValue(device, slots[HID_OUTLET_SHUTDOWN_DELAY].item);
        const int32_t t = HidItemValue(device, slots[HID_OUTLET_STARTUP_DELAY].item);
        const int32_t a = HidItemValue(device, slots[HID_OUTLET_OFF_DELAY_SETTING].item);
        const int32_t b = HidItemValue(device, slots[HID_OUTLET_RESTART_DELAY_SETTING].item);
        XcpOutputEntry& entry = connection.outputTable[k + 1];
        entry.startupCountdown = t;
        entry.shutdownCountdown = s;
        entry.restartDelay = b;
        entry.offDelay = a;
        // On with a shutdown countdown gives 3, on gives 1, off with a startup countdown gives 4
        // and off gives 2, the same codes the status block stores.
        const uint8_t state = on ? (s > 0 ? 3 : 1) : (t > 0 ? 4 : 2);
        out.put(state);
        // Delays are capped at 0x7FFF before being written as 16 bits.
        out.number(static_cast<uint16_t>(std::min(a, 0x7FFF)), 2);
        out.number(static_cast<uint16_t>(std::min(b, 0x7FFF)), 2);
    }
    out.zeros(1);
    out.fixLength();
    return out.finish();
}

// Builds the response for the connection's last command.
int32_t HidBuildResponseBlock(XcpConnection& connection, HidDevice& device) {
    switch (connection.lastCommand) {
    case '3': {
        // The first auxiliary byte selects the output, and no byte means the whole UPS.
        uint8_t output = connection.auxiliary.empty() ? 0 : connection.auxiliary[0];
        if (output == 255) {
            output = 0;  // the whole UPS
        }
        return HidBuildStatusBlock(connection, device, output);
    }
    case '4': return HidBuildMeterBlock(device);
    case '5': return HidBuildAlarmBlock(connection, device);
    // The limit list is rebuilt first, so the block carries current values rather than those from
    // preparation.
    case '<': HidRefreshLimitList(device); return HidBuildFromTemplate(device, '<');
    case 'A': return HidBuildOutletBlock(connection, device);
    // The identification command is answered with the identification block,
    // as the command engine expects.
    case 0xA0: return HidBuildFromTemplate(device, '1');
    // Any other command code is looked up as a block code; one not in the list gives
    // XCPERR_DATAINVALID.
    default: return HidBuildFromTemplate(device, connection.lastCommand);
    }
}

}  // namespace comm
