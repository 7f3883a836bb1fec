/*
 * Holds the usage numbers that the path and item tables spell their pairs with, grouped into a
 * namespace per page. A constant is only a number: what it picks out depends on the page it is
 * paired with. For example, 0x66 is OverCharged on page 0x84 and RemainingCapacity on 0x85.
 */
#pragma once
// Usage names of the HID power-device page (0x84) and the battery-system page
// (0x85) that the usage path and item tables use, and the pages themselves.

#include <cstdint>

namespace comm {

constexpr uint16_t kHidPagePowerDevice = 0x84;
constexpr uint16_t kHidPageBatterySystem = 0x85;
// The vendor pages UPS makers put their own usages on.
constexpr uint16_t kHidPageVendor = 0xFFFF;
constexpr uint16_t kHidPageVendorFF86 = 0xFF86;
// Not a page: marks the instance number that follows a collection whose
// collection type has bit 7 set.
constexpr uint16_t kHidInstancePage = 0xFF;

// Power-device page.
namespace pd {
constexpr uint16_t iName = 0x01;
constexpr uint16_t PresentStatus = 0x02;
constexpr uint16_t ChangedStatus = 0x03;
constexpr uint16_t UPS = 0x04;
constexpr uint16_t PowerSupply = 0x05;
// From 0x10 to 0x25 the collection usages come in twos: each collection's ID usage is its number
// plus one, as with Battery 0x12 and BatteryID 0x13.
constexpr uint16_t BatterySystem = 0x10;
constexpr uint16_t BatterySystemID = 0x11;
constexpr uint16_t Battery = 0x12;
constexpr uint16_t BatteryID = 0x13;
constexpr uint16_t Charger = 0x14;
constexpr uint16_t ChargerID = 0x15;
constexpr uint16_t PowerConverter = 0x16;
constexpr uint16_t PowerConverterID = 0x17;
constexpr uint16_t OutletSystem = 0x18;
constexpr uint16_t OutletSystemID = 0x19;
constexpr uint16_t Input = 0x1A;
constexpr uint16_t InputID = 0x1B;
constexpr uint16_t Output = 0x1C;
constexpr uint16_t OutputID = 0x1D;
constexpr uint16_t Flow = 0x1E;
constexpr uint16_t FlowID = 0x1F;
constexpr uint16_t Outlet = 0x20;
constexpr uint16_t OutletID = 0x21;
constexpr uint16_t Gang = 0x22;
constexpr uint16_t GangID = 0x23;
constexpr uint16_t PowerSummary = 0x24;
constexpr uint16_t PowerSummaryID = 0x25;
// Each Config usage sits exactly 0x10 above its measured quantity, as with Voltage 0x30 and
// ConfigVoltage 0x40, or Humidity 0x37 and ConfigHumidity 0x47.
constexpr uint16_t Voltage = 0x30;
constexpr uint16_t Current = 0x31;
constexpr uint16_t Frequency = 0x32;
constexpr uint16_t ApparentPower = 0x33;
constexpr uint16_t ActivePower = 0x34;
constexpr uint16_t PercentLoad = 0x35;
constexpr uint16_t Temperature = 0x36;
constexpr uint16_t Humidity = 0x37;
constexpr uint16_t BadCount = 0x38;
constexpr uint16_t ConfigVoltage = 0x40;
constexpr uint16_t ConfigCurrent = 0x41;
constexpr uint16_t ConfigFrequency = 0x42;
constexpr uint16_t ConfigApparentPower = 0x43;
constexpr uint16_t ConfigActivePower = 0x44;
constexpr uint16_t ConfigPercentLoad = 0x45;
constexpr uint16_t ConfigTemperature = 0x46;
constexpr uint16_t ConfigHumidity = 0x47;
// HidSetItemValue writes only value items, so a control can be set only where the descriptor
// reports it through a value cap.
constexpr uint16_t SwitchOnControl = 0x50;
constexpr uint16_t SwitchOffControl = 0x51;
constexpr uint16_t ToggleControl = 0x52;
constexpr uint16_t LowVoltageTransfer = 0x53;
constexpr uint16_t HighVoltageTransfer = 0x54;
constexpr uint16_t DelayBeforeReboot = 0x55;
constexpr uint16_t DelayBeforeStartup = 0x56;
constexpr uint16_t DelayBeforeShutdown = 0x57;
constexpr uint16_t Test = 0x58;
constexpr uint16_t ModuleReset = 0x59;
constexpr uint16_t AudibleAlarmControl = 0x5A;
// Where these come in a button cap, their state is whether the usage appears in a matching item's
// usage list, not a number.
constexpr uint16_t Present = 0x60;
constexpr uint16_t Good = 0x61;
constexpr uint16_t InternalFailure = 0x62;
constexpr uint16_t VoltageOutOfRange = 0x63;
constexpr uint16_t FrequencyOutOfRange = 0x64;
constexpr uint16_t Overload = 0x65;
constexpr uint16_t OverCharged = 0x66;
constexpr uint16_t OverTemperature = 0x67;
constexpr uint16_t ShutdownRequested = 0x68;
constexpr uint16_t ShutdownImminent = 0x69;
constexpr uint16_t SwitchOnOff = 0x6B;
constexpr uint16_t Switchable = 0x6C;
constexpr uint16_t Used = 0x6D;
constexpr uint16_t Boost = 0x6E;
constexpr uint16_t Buck = 0x6F;
constexpr uint16_t Initialized = 0x70;
constexpr uint16_t Tested = 0x71;
constexpr uint16_t AwaitingPower = 0x72;
constexpr uint16_t CommunicationLost = 0x73;
constexpr uint16_t iManufacturer = 0xFD;
constexpr uint16_t iProduct = 0xFE;
constexpr uint16_t iSerialNumber = 0xFF;
}  // namespace pd

// Battery-system page.
namespace bs {
// The battery page's usages are not contiguous. A button item keeps only reported usages inside
// its own range, so an item spanning 0x42 to 0x47 keeps Charging 0x44 but drops ACPresent 0xD0.
constexpr uint16_t RemainingCapacityLimit = 0x29;
constexpr uint16_t RemainingTimeLimit = 0x2A;
constexpr uint16_t CapacityMode = 0x2C;
constexpr uint16_t TerminateCharge = 0x40;
constexpr uint16_t TerminateDischarge = 0x41;
constexpr uint16_t BelowRemainingCapacityLimit = 0x42;
constexpr uint16_t RemainingTimeLimitExpired = 0x43;
constexpr uint16_t Charging = 0x44;
constexpr uint16_t Discharging = 0x45;
constexpr uint16_t FullyCharged = 0x46;
constexpr uint16_t FullyDischarged = 0x47;
constexpr uint16_t ConditioningFlag = 0x48;
constexpr uint16_t NeedReplacement = 0x4B;
constexpr uint16_t RemainingCapacity = 0x66;
constexpr uint16_t FullChargeCapacity = 0x67;
constexpr uint16_t RunTimeToEmpty = 0x68;
constexpr uint16_t AverageTimeToFull = 0x6A;
constexpr uint16_t DesignCapacity = 0x83;
constexpr uint16_t iDeviceChemistry = 0x89;
constexpr uint16_t Rechargeable = 0x8B;
constexpr uint16_t WarningCapacityLimit = 0x8C;
constexpr uint16_t CapacityGranularity1 = 0x8D;
constexpr uint16_t iOEMInformation = 0x8F;
constexpr uint16_t ACPresent = 0xD0;
constexpr uint16_t BatteryPresent = 0xD1;
constexpr uint16_t PowerFail = 0xD2;
constexpr uint16_t AlarmInhibited = 0xD3;
constexpr uint16_t ThermistorUnderRange = 0xD4;
constexpr uint16_t ThermistorHot = 0xD5;
constexpr uint16_t ThermistorCold = 0xD6;
constexpr uint16_t ThermistorOverRange = 0xD7;
constexpr uint16_t VoltageOutOfRange85 = 0xD8;
constexpr uint16_t CurrentOutOfRange = 0xD9;
constexpr uint16_t CurrentNotRegulated = 0xDA;
constexpr uint16_t VoltageNotRegulated = 0xDB;
}  // namespace bs

}  // namespace comm
