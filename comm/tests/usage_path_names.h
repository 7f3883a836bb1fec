/*
 * Turns HID usage paths into readable dotted text for tests. UsageNames() holds one shared table
 * from (page, usage) pairs to names. PairName() looks a pair up there and otherwise falls back to
 * a hex or decimal form chosen by page. PathName() joins the pairs of a row with dots and appends
 * instance pairs as bracketed suffixes.
 */
#pragma once
// Usage paths written out as dotted names, the way the path lists of the
// power-device tables are written: power-device and battery-system usages by
// name ("VoltageOutOfRange(85)" for the battery-system one that shares its
// name), unnamed usages as "84:5D", vendor usages as "FFFF:10" or "FF86:19",
// an instance as "[n]" after its collection.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "comm/hid/hid_usage_paths.h"

namespace test_paths {

// Built once on first call as a function-local static and returned by reference, so every caller
// shares one table; a lookup needs the exact page and usage.
inline const std::map<std::pair<uint16_t, uint16_t>, std::string>& UsageNames() {
    static const std::map<std::pair<uint16_t, uint16_t>, std::string> names = {
        // Power-device page.
        {{0x84, 0x01}, "iName"}, {{0x84, 0x02}, "PresentStatus"}, {{0x84, 0x03}, "ChangedStatus"},
        {{0x84, 0x04}, "UPS"}, {{0x84, 0x05}, "PowerSupply"}, {{0x84, 0x10}, "BatterySystem"},
        {{0x84, 0x11}, "BatterySystemID"}, {{0x84, 0x12}, "Battery"}, {{0x84, 0x13}, "BatteryID"},
        {{0x84, 0x14}, "Charger"}, {{0x84, 0x15}, "ChargerID"}, {{0x84, 0x16}, "PowerConverter"},
        {{0x84, 0x17}, "PowerConverterID"}, {{0x84, 0x18}, "OutletSystem"}, {{0x84, 0x19}, "OutletSystemID"},
        {{0x84, 0x1A}, "Input"}, {{0x84, 0x1B}, "InputID"}, {{0x84, 0x1C}, "Output"}, {{0x84, 0x1D}, "OutputID"},
        {{0x84, 0x1E}, "Flow"}, {{0x84, 0x1F}, "FlowID"}, {{0x84, 0x20}, "Outlet"}, {{0x84, 0x21}, "OutletID"},
        {{0x84, 0x22}, "Gang"}, {{0x84, 0x23}, "GangID"}, {{0x84, 0x24}, "PowerSummary"},
        {{0x84, 0x25}, "PowerSummaryID"}, {{0x84, 0x30}, "Voltage"}, {{0x84, 0x31}, "Current"},
        {{0x84, 0x32}, "Frequency"}, {{0x84, 0x33}, "ApparentPower"}, {{0x84, 0x34}, "ActivePower"},
        {{0x84, 0x35}, "PercentLoad"}, {{0x84, 0x36}, "Temperature"}, {{0x84, 0x37}, "Humidity"},
        {{0x84, 0x38}, "BadCount"}, {{0x84, 0x40}, "ConfigVoltage"}, {{0x84, 0x41}, "ConfigCurrent"},
        {{0x84, 0x42}, "ConfigFrequency"}, {{0x84, 0x43}, "ConfigApparentPower"},
        {{0x84, 0x44}, "ConfigActivePower"}, {{0x84, 0x45}, "ConfigPercentLoad"},
        {{0x84, 0x46}, "ConfigTemperature"}, {{0x84, 0x47}, "ConfigHumidity"}, {{0x84, 0x50}, "SwitchOnControl"},
        {{0x84, 0x51}, "SwitchOffControl"}, {{0x84, 0x52}, "ToggleControl"}, {{0x84, 0x53}, "LowVoltageTransfer"},
        {{0x84, 0x54}, "HighVoltageTransfer"}, {{0x84, 0x55}, "DelayBeforeReboot"},
        {{0x84, 0x56}, "DelayBeforeStartup"}, {{0x84, 0x57}, "DelayBeforeShutdown"}, {{0x84, 0x58}, "Test"},
        {{0x84, 0x59}, "ModuleReset"}, {{0x84, 0x5A}, "AudibleAlarmControl"}, {{0x84, 0x60}, "Present"},
        {{0x84, 0x61}, "Good"}, {{0x84, 0x62}, "InternalFailure"}, {{0x84, 0x63}, "VoltageOutOfRange"},
        {{0x84, 0x64}, "FrequencyOutOfRange"}, {{0x84, 0x65}, "Overload"}, {{0x84, 0x66}, "OverCharged"},
        {{0x84, 0x67}, "OverTemperature"}, {{0x84, 0x68}, "ShutdownRequested"}, {{0x84, 0x69}, "ShutdownImminent"},
        {{0x84, 0x6B}, "SwitchOnOff"}, {{0x84, 0x6C}, "Switchable"}, {{0x84, 0x6D}, "Used"}, {{0x84, 0x6E}, "Boost"},
        {{0x84, 0x6F}, "Buck"}, {{0x84, 0x70}, "Initialized"}, {{0x84, 0x71}, "Tested"},
        {{0x84, 0x72}, "AwaitingPower"}, {{0x84, 0x73}, "CommunicationLost"}, {{0x84, 0xFD}, "iManufacturer"},
        {{0x84, 0xFE}, "iProduct"}, {{0x84, 0xFF}, "iSerialNumber"},
        // Battery-system page.
        {{0x85, 0x29}, "RemainingCapacityLimit"}, {{0x85, 0x2A}, "RemainingTimeLimit"},
        {{0x85, 0x2C}, "CapacityMode"}, {{0x85, 0x40}, "TerminateCharge"}, {{0x85, 0x41}, "TerminateDischarge"},
        {{0x85, 0x42}, "BelowRemainingCapacityLimit"}, {{0x85, 0x43}, "RemainingTimeLimitExpired"},
        {{0x85, 0x44}, "Charging"}, {{0x85, 0x45}, "Discharging"}, {{0x85, 0x46}, "FullyCharged"},
        {{0x85, 0x47}, "FullyDischarged"}, {{0x85, 0x48}, "ConditioningFlag"}, {{0x85, 0x4B}, "NeedReplacement"},
        {{0x85, 0x66}, "RemainingCapacity"}, {{0x85, 0x67}, "FullChargeCapacity"}, {{0x85, 0x68}, "RunTimeToEmpty"},
        {{0x85, 0x6A}, "AverageTimeToFull"}, {{0x85, 0x83}, "DesignCapacity"}, {{0x85, 0x89}, "iDeviceChemistry"},
        {{0x85, 0x8B}, "Rechargeable"}, {{0x85, 0x8C}, "WarningCapacityLimit"},
        {{0x85, 0x8D}, "CapacityGranularity1"}, {{0x85, 0x8F}, "iOEMInformation"}, {{0x85, 0xD0}, "ACPresent"},
        {{0x85, 0xD1}, "BatteryPresent"}, {{0x85, 0xD2}, "PowerFail"}, {{0x85, 0xD3}, "AlarmInhibited"},
        {{0x85, 0xD4}, "ThermistorUnderRange"}, {{0x85, 0xD5}, "ThermistorHot"}, {{0x85, 0xD6}, "ThermistorCold"},
        {{0x85, 0xD7}, "ThermistorOverRange"}, {{0x85, 0xD8}, "VoltageOutOfRange(85)"},
        {{0x85, 0xD9}, "CurrentOutOfRange"}, {{0x85, 0xDA}, "CurrentNotRegulated"},
        {{0x85, 0xDB}, "VoltageNotRegulated"},
    };
    return names;
}

// Keeps only the low byte and always prints two uppercase hex digits: 0x1D5 gives "D5", 0x7 gives
// "07".
inline std::string Hex2(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
    return text;
}

inline std::string PairName(const comm::HidUsagePair& pair) {
    const auto& names = UsageNames();
    // The table is checked first, so a named power-device usage never takes the "84:" form.
    const auto found = names.find({pair.page, pair.usage});
    if (found != names.end()) {
        return found->second;
    }
    switch (pair.page) {
    // These three pages print their page and the low byte of the usage; usage 0x15D on page 0xFFFF
    // gives "FFFF:5D", as Hex2 drops the high byte.
    case 0x84: return "84:" + Hex2(pair.usage);
    case 0xFFFF: return "FFFF:" + Hex2(pair.usage);
    case 0xFF86: return "FF86:" + Hex2(pair.usage);
    // Every other page, including unnamed battery-system usages, prints page and usage in decimal
    // after "?": page 0x85 with usage 0x30 gives "?133:48".
    default: return "?" + std::to_string(pair.page) + ":" + std::to_string(pair.usage);
    }
}

// The dotted name of a usage path row.
inline std::string PathName(const comm::HidUsagePathRow& row) {
    std::string text;
    // Only the first depth pairs are read; a depth of 0 gives an empty string.
    for (uint8_t i = 0; i < row.depth; ++i) {
        const comm::HidUsagePair& pair = row.pairs[i];
        if (pair.page == comm::kHidInstancePage) {
            // An instance joins its collection without a dot and in decimal: the pairs
            // PowerSummary, instance 2, Voltage give "PowerSummary[2].Voltage".
            text += "[" + std::to_string(pair.usage) + "]";
            continue;
        }
        // A dot goes before every name but the first, so a row that starts with an instance gives
        // "[1].Voltage".
        if (!text.empty()) {
            text += ".";
        }
        text += PairName(pair);
    }
    return text;
}

}  // namespace test_paths
