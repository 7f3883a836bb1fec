#pragma once
// SNMP variant 4: the MIB of enterprise 2947 (objects under
// 1.3.6.1.4.1.2947.1). Its XCP blocks come from the shared item tables.

#include <cstdint>
#include <string>

#include "comm/snmp/snmp_session.h"

namespace comm {

constexpr size_t kSnmp2947TableSize = 42;

const SnmpVariant& Snmp2947Variant();

int32_t SnmpBuildTable2947(SnmpContext& context);
int32_t SnmpSynthesize2947(SnmpState& state, uint8_t* out, size_t size, size_t& length);
int32_t SnmpSet2947(SnmpState& state);
uint16_t Snmp2947StatusWord(const SnmpState& state);
// Machine code, on-line flag and configuration word from the model text.
void Snmp2947Model(SnmpContext& context, const std::string& model);

}  // namespace comm
