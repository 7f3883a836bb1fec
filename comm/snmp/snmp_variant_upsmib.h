#pragma once
// SNMP variant 0: the UPS-MIB (objects under 1.3.6.1.2.1.33.1) with the
// objects of enterprise 534 (under 1.3.6.1.4.1.534.1). Every XCP block is
// built by code of its own; the alarm table is walked with GetNexts.

#include <array>
#include <cstdint>
#include <string>

#include "comm/snmp/snmp_session.h"

namespace comm {

constexpr size_t kSnmpUpsMibTableSize = 164;
// Outlets the object table covers.
constexpr uint8_t kSnmpUpsMibOutletsMax = 24;
// Rows of the alarm table read per block, whatever the agent counts.
constexpr int32_t kSnmpAlarmWalkMax = 64;

const SnmpVariant& SnmpUpsMibVariant();

int32_t SnmpBuildTableUpsMib(SnmpContext& context);
int32_t SnmpSynthesizeUpsMib(SnmpState& state, uint8_t* out, size_t size, size_t& length);
int32_t SnmpSetUpsMib(SnmpState& state);
bool SnmpEntryApplies(const SnmpState& state, const SnmpOidEntry& entry);

// Walks the alarm table for up to `count` rows; the alarm bits found (bit
// k-1 for the well-known alarm k, enterprise alarms mapped onto them).
uint32_t SnmpWalkAlarmTable(SnmpState& state, int32_t count);
// The alarm bit of an alarm identifier, or -1 for one that is neither a
// well-known nor an enterprise alarm.
int SnmpAlarmBitOf(const std::vector<uint32_t>& arcs);

// The five (major, minor) versions, binary-coded decimal: control panel,
// inverter, rectifier, network card, display controller.
using SnmpVersions = std::array<std::array<uint8_t, 2>, 5>;
SnmpVersions SnmpParseVersionText(const std::string& text1, const std::string& text2);

// The metering flags (input, output, bypass): whether each measured
// voltage is line-to-line.
struct SnmpLineFlags {
    uint8_t input = 0;
    uint8_t output = 0;
    uint8_t bypass = 0;
};
SnmpLineFlags SnmpUpsMibLineFlags(uint8_t inputPhases, uint8_t outputPhases, int32_t nominalInput,
                                  int32_t inputVolts, int32_t nominalOutput, int32_t outputVolts,
                                  int32_t bypassVolts, int32_t frequency);

}  // namespace comm
