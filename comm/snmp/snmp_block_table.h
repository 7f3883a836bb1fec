#pragma once
// Table-driven building of XCP response blocks from SNMP object values,
// shared by the PowerNet and enterprise-2947 variants: each block is a list
// of items, each taking a value from an object-table entry (or the
// identity), converting it and writing it in a given format.

#include <array>
#include <cstddef>
#include <cstdint>

#include "comm/snmp/snmp_session.h"

namespace comm {

// Conversions: how an item's value is obtained.
constexpr uint8_t SNMP_CONV_NONE = 0;
constexpr uint8_t SNMP_CONV_TIMES_60 = 2;
constexpr uint8_t SNMP_CONV_TEXT = 3;
constexpr uint8_t SNMP_CONV_VALUE = 4;
constexpr uint8_t SNMP_CONV_TENTHS = 5;       // floats: x 0.1
constexpr uint8_t SNMP_CONV_HUNDREDTHS = 6;   // floats: x 0.01
constexpr uint8_t SNMP_CONV_THOUSANDTHS = 7;  // floats: x 0.001
constexpr uint8_t SNMP_CONV_PER_100 = 8;
constexpr uint8_t SNMP_CONV_BATTERY_TEST = 9;
constexpr uint8_t SNMP_CONV_BATTERY_STATE = 10;
constexpr uint8_t SNMP_CONV_FIRMWARE = 16;
constexpr uint8_t SNMP_CONV_NOMINAL_FREQUENCY = 17;
constexpr uint8_t SNMP_CONV_MACHINE_CODE = 18;
constexpr uint8_t SNMP_CONV_OUTPUT_PHASES = 20;
constexpr uint8_t SNMP_CONV_VA_PER_50 = 22;
constexpr uint8_t SNMP_CONV_NOMINAL_VOLTAGE = 23;
constexpr uint8_t SNMP_CONV_TEST_RESULT = 25;
constexpr uint8_t SNMP_CONV_CONFIGURATION = 26;
constexpr uint8_t SNMP_CONV_LOW_TRANSFER = 27;
constexpr uint8_t SNMP_CONV_HIGH_TRANSFER = 28;
constexpr uint8_t SNMP_CONV_STATUS_WORD = 29;

// Formats: how an item is written (multi-byte values least significant
// byte first).
constexpr uint8_t SNMP_FMT_CONSTANT = 0;
constexpr uint8_t SNMP_FMT_BYTE = 1;
constexpr uint8_t SNMP_FMT_WORD = 2;
constexpr uint8_t SNMP_FMT_LONG = 3;
constexpr uint8_t SNMP_FMT_COUNT = 4;    // four bytes; meter code 0xE2
constexpr uint8_t SNMP_FMT_INTEGER = 5;  // four bytes; meter code 0xF0
constexpr uint8_t SNMP_FMT_FLOAT_41 = 6;
constexpr uint8_t SNMP_FMT_FLOAT_42 = 7;
constexpr uint8_t SNMP_FMT_FLOAT = 8;  // meter code 0x51
constexpr uint8_t SNMP_FMT_FLOAT_52 = 9;
constexpr uint8_t SNMP_FMT_TEXT = 10;
constexpr uint8_t SNMP_FMT_METER_MAP = 11;
constexpr uint8_t SNMP_FMT_METER_MAP_LENGTH = 12;
constexpr uint8_t SNMP_FMT_ALARM_MAP = 13;
constexpr uint8_t SNMP_FMT_ALARM_MAP_LENGTH = 14;
constexpr uint8_t SNMP_FMT_COMMAND_COUNT = 15;
constexpr uint8_t SNMP_FMT_STATUS_BYTE = 16;

constexpr size_t kSnmpMeterMapLength = 91;
constexpr size_t kSnmpAlarmMapLength = 29;

struct SnmpBlockItem {
    uint8_t count;       // bytes the item adds
    uint8_t entry;       // object-table index of its source
    uint8_t conversion;
    uint8_t format;
    // Constant bytes (beyond them zeros); for meter items the first is the
    // XCP meter number.
    std::array<uint8_t, 16> constant;
};

// No source entry.
constexpr uint8_t kSnmpNoEntry = 0xFF;

// Item builders for the layout tables.
constexpr SnmpBlockItem SnmpConstantItem(uint8_t count, std::array<uint8_t, 16> bytes = {}) {
    return SnmpBlockItem{count, kSnmpNoEntry, SNMP_CONV_NONE, SNMP_FMT_CONSTANT, bytes};
}
constexpr SnmpBlockItem SnmpValueItem(uint8_t count, uint8_t entry, uint8_t conversion, uint8_t format) {
    return SnmpBlockItem{count, entry, conversion, format, {}};
}
constexpr SnmpBlockItem SnmpMeterItem(uint8_t entry, uint8_t conversion, uint8_t format, uint8_t meter) {
    return SnmpBlockItem{4, entry, conversion, format, {meter}};
}
constexpr SnmpBlockItem SnmpSpecialItem(uint8_t count, uint8_t format) {
    return SnmpBlockItem{count, kSnmpNoEntry, SNMP_CONV_NONE, format, {}};
}

struct SnmpBlockLayout {
    uint8_t command;
    const SnmpBlockItem* items;
    size_t count;
};

template <size_t N>
constexpr SnmpBlockLayout SnmpLayout(uint8_t command, const std::array<SnmpBlockItem, N>& items) {
    return SnmpBlockLayout{command, items.data(), N};
}

using SnmpBytes16 = std::array<uint8_t, 16>;

// Layouts both table-driven variants share, but for their source entries.

// '1' (163 data bytes): firmware, rating, phases, the 16-byte model text,
// meter map, alarm map, command count, status byte.
constexpr std::array<SnmpBlockItem, 21> SnmpIdentificationItems(uint8_t modelEntry) {
    return {SnmpConstantItem(1, SnmpBytes16{1}),
            SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_FIRMWARE, SNMP_FMT_WORD),
            SnmpConstantItem(1),
            SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_VA_PER_50, SNMP_FMT_WORD),
            SnmpValueItem(1, kSnmpNoEntry, SNMP_CONV_OUTPUT_PHASES, SNMP_FMT_BYTE),
            SnmpConstantItem(1),
            SnmpConstantItem(1, SnmpBytes16{0x10}),
            SnmpValueItem(16, modelEntry, SNMP_CONV_TEXT, SNMP_FMT_TEXT),
            SnmpSpecialItem(1, SNMP_FMT_METER_MAP_LENGTH),
            SnmpSpecialItem(91, SNMP_FMT_METER_MAP),
            SnmpSpecialItem(1, SNMP_FMT_ALARM_MAP_LENGTH),
            SnmpSpecialItem(29, SNMP_FMT_ALARM_MAP),
            SnmpConstantItem(2, SnmpBytes16{0x50, 0x00}),
            SnmpConstantItem(1),
            SnmpConstantItem(2),
            SnmpConstantItem(2),
            SnmpConstantItem(2, SnmpBytes16{0x03, 0x00}),
            SnmpConstantItem(1, SnmpBytes16{0xFE}),
            SnmpSpecialItem(2, SNMP_FMT_COMMAND_COUNT),
            SnmpConstantItem(2),
            SnmpSpecialItem(2, SNMP_FMT_STATUS_BYTE)};
}

// '3' (19): the status word, then zeros.
constexpr std::array<SnmpBlockItem, 3> SnmpStatusItems(uint8_t sourceEntry) {
    return {SnmpValueItem(2, sourceEntry, SNMP_CONV_STATUS_WORD, SNMP_FMT_WORD), SnmpConstantItem(16),
            SnmpConstantItem(1)};
}

// '6' (80): machine code, nominal voltage and frequency, firmware, and two
// 16-byte texts.
constexpr std::array<SnmpBlockItem, 14> SnmpConfigurationItems(SnmpBlockItem voltage, SnmpBlockItem frequency,
                                                               uint8_t byte50, SnmpBlockItem text52,
                                                               uint8_t text68Entry) {
    return {SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_MACHINE_CODE, SNMP_FMT_WORD),
            SnmpConstantItem(6),
            voltage,
            frequency,
            SnmpConstantItem(2),
            SnmpConstantItem(8, SnmpBytes16{0x00, 0x00, 0x7E}),
            SnmpConstantItem(6, SnmpBytes16{0x00, 0x00, 0x7C, 0x20}),
            SnmpConstantItem(8),
            SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_FIRMWARE, SNMP_FMT_WORD),
            SnmpConstantItem(8),
            SnmpConstantItem(1, SnmpBytes16{byte50}),
            SnmpConstantItem(1, SnmpBytes16{0x1F}),
            text52,
            SnmpValueItem(16, text68Entry, SNMP_CONV_TEXT, SNMP_FMT_TEXT)};
}

// ';' (21): test result, zeros, 1, battery state.
constexpr std::array<SnmpBlockItem, 5> SnmpBatteryTestItems(uint8_t testEntry, uint8_t stateEntry) {
    return {SnmpValueItem(1, testEntry, SNMP_CONV_BATTERY_TEST, SNMP_FMT_BYTE), SnmpConstantItem(16),
            SnmpConstantItem(2), SnmpConstantItem(1, SnmpBytes16{0x01}),
            SnmpValueItem(1, stateEntry, SNMP_CONV_BATTERY_STATE, SNMP_FMT_BYTE)};
}

// '?' (3): 1, 1, the test result.
constexpr std::array<SnmpBlockItem, 2> SnmpResultsItems(uint8_t resultEntry) {
    return {SnmpConstantItem(2, SnmpBytes16{0x01, 0x01}),
            SnmpValueItem(1, resultEntry, SNMP_CONV_TEST_RESULT, SNMP_FMT_BYTE)};
}

// 'C' (3): the configuration word, 0.
constexpr std::array<SnmpBlockItem, 2> SnmpOutputConfigurationItems() {
    return {SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_CONFIGURATION, SNMP_FMT_WORD), SnmpConstantItem(1)};
}

// Marks an XCP alarm number in a 29-byte alarm map.
inline void SnmpMarkAlarm(std::array<uint8_t, kSnmpAlarmMapLength>& map, uint8_t number) {
    map[number / 8] = static_cast<uint8_t>(map[number / 8] | (1u << (number % 8)));
}

// What differs between the variants that share the tables.
struct SnmpTableHooks {
    // A conversion of the variant's own; false when the shared rule applies.
    bool (*convert)(SnmpState& state, const SnmpBlockItem& item, int64_t& value);
    // The 29-byte alarm map of the identification block.
    const uint8_t* (*alarmMap)(const SnmpState& state);
    // Number of commands listed in block 0x40, and the two bytes the
    // identification block carries for it.
    uint8_t commandCount;
    uint8_t identificationCommandByte;
};

// A table-driven variant: its layouts and the blocks it builds by code.
struct SnmpTableVariant {
    const SnmpBlockLayout* layouts;
    size_t layoutCount;
    const SnmpBlockLayout* meters;
    SnmpTableHooks hooks;
    // Pseudo-command 1: the five identity bytes.
    int32_t (*identity)(SnmpState& state, uint8_t* out, size_t size, size_t& length);
    // Block '5'.
    int32_t (*alarms)(SnmpState& state, uint8_t* out, size_t size, size_t& length);
    // Whether the probe object answered as a UPS.
    bool (*probeAnswered)(const SnmpState& state);
};

// The response to the expected command: pseudo-commands, probe, alarms,
// acknowledgements of controls, and the blocks of the layouts.
int32_t SnmpSynthesizeVariant(SnmpState& state, const SnmpTableVariant& variant, uint8_t* out, size_t size,
                              size_t& length);

// True for formats that write a meter (and so carry a meter number).
bool SnmpIsMeterFormat(uint8_t format);
// The meter-map code of a meter item's format.
uint8_t SnmpMeterCode(uint8_t format);

// Builds the one-frame block of the expected command from its layout;
// XCPERR_BLOCKNOTSUPPORTED when the variant has none.
int32_t SnmpSynthesizeTable(SnmpState& state, const SnmpBlockLayout* layouts, size_t layoutCount,
                            const SnmpTableHooks& hooks, uint8_t* out, size_t size, size_t& length);
// Marks in the meter map every meter item of the layout whose entry has a
// value.
void SnmpBuildMeterMap(SnmpState& state, const SnmpBlockLayout& meters);
// The probe block '0': one data byte, 1 when the probe object answered.
int32_t SnmpProbeFrame(bool answered, uint8_t* out, size_t size, size_t& length);

}  // namespace comm
