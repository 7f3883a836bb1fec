#pragma once
// SNMP variant 3: the PowerNet MIB of enterprise 318 (objects under
// 1.3.6.1.4.1.318.1.1.1). Its XCP blocks come from the shared item tables.

#include <cstdint>
#include <string>

#include "comm/snmp/snmp_session.h"

namespace comm {

constexpr size_t kSnmpApcTableSize = 41;

const SnmpVariant& SnmpApcVariant();

int32_t SnmpBuildTableApc(SnmpContext& context);
int32_t SnmpSynthesizeApc(SnmpState& state, uint8_t* out, size_t size, size_t& length);
int32_t SnmpSetApc(SnmpState& state);
// The 16-bit status word of block '3': low byte the XCP status code, high
// byte its flags.
uint16_t SnmpApcStatusWord(const SnmpState& state);

// The model rules of this maker's line: machine code, on-line flag,
// configuration word, VA rating (and the input phases of a Smart-UPS) from
// the model text.
void SnmpApcModel(SnmpContext& context, const std::string& model);
// The first two runs of decimal digits of a firmware text, each read as a
// hexadecimal number, become the two firmware bytes.
void SnmpParseFirmware(SnmpContext& context, const std::string& text);
// The first run of decimal digits at or after `from` (0 when there is none);
// *end is set past it.
uint32_t SnmpFirstNumber(const std::string& text, size_t from = 0, size_t* end = nullptr);
// True when text[position] is '1'; position 0 stands for no position.
bool SnmpFlagAt(const std::string& text, size_t position);

}  // namespace comm
