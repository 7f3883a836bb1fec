/*
 * Builds the XCP response frames of the table-driven SNMP variants. SnmpSynthesizeVariant branches
 * on state.expectedCommand. Pseudo-commands, the probe and block '5' go to the variant's hooks,
 * and control commands get an acknowledgement. Every other command goes to SnmpSynthesizeTable,
 * which finds the command's layout and writes each item through writeItem into one frame. The
 * metering pseudo-command fills context.workArea through SnmpBuildMeterMap, and the identification
 * block copies that same workArea out as its meter map.
 */
#include "comm/snmp/snmp_block_table.h"

#include <vector>

#include "comm/xcp/xcp_errors.h"

namespace comm {

namespace {

// These are the length bytes written ahead of each map. 0x5B is 91 and 0x1D is 29, the sizes of
// the two maps, so they must change together with kSnmpMeterMapLength and kSnmpAlarmMapLength.
constexpr uint8_t kMeterMapLengthByte = 0x5B;
constexpr uint8_t kAlarmMapLengthByte = 0x1D;

// The value of an item before its format.
int64_t itemValue(SnmpState& state, const SnmpTableHooks& hooks, const SnmpBlockItem& item) {
    // The variant's convert hook is asked first. The shared rule applies only when there is no
    // hook or the hook returns false. An item with no entry reads as raw 0.
    int64_t value = 0;
    if (hooks.convert != nullptr && hooks.convert(state, item, value)) {
        return value;
    }
    const SnmpContext& context = state.context;
    const SnmpOidEntry* entry = state.entry(item.entry);
    const int64_t raw = entry != nullptr ? entry->valueOr0() : 0;
    switch (item.conversion) {
    case SNMP_CONV_TIMES_60: return raw * 60;
    // This is integer division, so it truncates: raw 12345 gives 123.
    case SNMP_CONV_PER_100: return raw / 100;
    // The two firmware bytes are packed first byte high: {2, 5} gives 517.
    case SNMP_CONV_FIRMWARE: return context.firmware[0] * 256 + context.firmware[1];
    case SNMP_CONV_MACHINE_CODE: return context.machineCode;
    case SNMP_CONV_OUTPUT_PHASES: return context.outputPhases;
    case SNMP_CONV_VA_PER_50: return context.vaRating / 50;
    case SNMP_CONV_CONFIGURATION: return context.configurationWord;
    case SNMP_CONV_NOMINAL_VOLTAGE: return context.nominalVoltage;
    default: return raw;
    }
}

// Only the float formats use this scale. For example, raw 2304 with SNMP_CONV_TENTHS is written as
// 230.4f.
double floatScale(uint8_t conversion) {
    switch (conversion) {
    case SNMP_CONV_TENTHS: return 0.1;
    case SNMP_CONV_HUNDREDTHS: return 0.01;
    case SNMP_CONV_THOUSANDTHS: return 0.001;
    default: return 1.0;
    }
}

void writeItem(SnmpState& state, const SnmpTableHooks& hooks, uint8_t command, const SnmpBlockItem& item,
               SnmpFrameWriter& writer) {
    const SnmpOidEntry* entry = state.entry(item.entry);
    switch (item.format) {
    case SNMP_FMT_BYTE: writer.u8(static_cast<uint32_t>(itemValue(state, hooks, item))); break;
    case SNMP_FMT_WORD: writer.u16(static_cast<uint32_t>(itemValue(state, hooks, item))); break;
    case SNMP_FMT_LONG:
    case SNMP_FMT_COUNT:
    case SNMP_FMT_INTEGER: writer.u32(static_cast<uint32_t>(itemValue(state, hooks, item))); break;
    case SNMP_FMT_FLOAT_41:
    case SNMP_FMT_FLOAT_42:
    case SNMP_FMT_FLOAT:
    case SNMP_FMT_FLOAT_52:
        writer.f32(static_cast<float>(static_cast<double>(itemValue(state, hooks, item)) * floatScale(item.conversion)));
        break;
    case SNMP_FMT_TEXT: writer.text(entry != nullptr ? entry->textOrEmpty() : std::string(), item.count, 0); break;
    case SNMP_FMT_METER_MAP:
        writer.bytes(state.context.workArea.data(), kSnmpMeterMapLength);
        break;
    case SNMP_FMT_METER_MAP_LENGTH: writer.u8(kMeterMapLengthByte); break;
    case SNMP_FMT_ALARM_MAP: writer.bytes(hooks.alarmMap(state), kSnmpAlarmMapLength); break;
    case SNMP_FMT_ALARM_MAP_LENGTH: writer.u8(kAlarmMapLengthByte); break;
    case SNMP_FMT_COMMAND_COUNT:
        // The identification block '1' carries the hook's byte followed by 0. Any other block
        // carries the one-byte command count.
        if (command == '1') {
            writer.u8(hooks.identificationCommandByte);
            writer.u8(0);
        } else {
            writer.u8(hooks.commandCount);
        }
        break;
    case SNMP_FMT_STATUS_BYTE:
        writer.u8(state.context.statusByte);
        writer.u8(0);
        break;
    default:
        // The constant array holds 16 bytes, and every byte past it is written as 0, so
        // SnmpConstantItem(16) gives 16 zeros.
        for (size_t i = 0; i < item.count; ++i) {
            writer.u8(i < item.constant.size() ? item.constant[i] : 0);
        }
        break;
    }
}

}  // namespace

// This relies on SNMP_FMT_COUNT through SNMP_FMT_FLOAT_52 being numbered contiguously, 4 to 9.
bool SnmpIsMeterFormat(uint8_t format) { return format >= SNMP_FMT_COUNT && format <= SNMP_FMT_FLOAT_52; }

uint8_t SnmpMeterCode(uint8_t format) {
    switch (format) {
    case SNMP_FMT_COUNT: return 0xE2;
    case SNMP_FMT_INTEGER: return 0xF0;
    case SNMP_FMT_FLOAT_41: return 0x41;
    case SNMP_FMT_FLOAT_42: return 0x42;
    case SNMP_FMT_FLOAT: return 0x51;
    case SNMP_FMT_FLOAT_52: return 0x52;
    default: return 0;
    }
}

int32_t SnmpSynthesizeTable(SnmpState& state, const SnmpBlockLayout* layouts, size_t layoutCount,
                            const SnmpTableHooks& hooks, uint8_t* out, size_t size, size_t& length) {
    length = 0;
    const uint8_t command = state.expectedCommand;
    const SnmpBlockLayout* layout = nullptr;
    // If two layouts share a command, the later one wins.
    for (size_t i = 0; i < layoutCount; ++i) {
        if (layouts[i].command == command) {
            layout = &layouts[i];
        }
    }
    if (layout == nullptr) {
        return XCPERR_BLOCKNOTSUPPORTED;
    }
    SnmpFrameWriter writer(out, size);
    // The block number is the command minus '0': '6' gives 6 and ';' gives 11.
    writer.begin(static_cast<uint8_t>(command - 0x30), 0x81);
    for (size_t i = 0; i < layout->count; ++i) {
        const SnmpBlockItem& item = layout->items[i];
        const SnmpOidEntry* entry = state.entry(item.entry);
        // A meter the agent lacks is also missing from the meter map.
        if (command == '4' && entry != nullptr && entry->unsupported()) {
            // Skipping the item drops its four bytes, so the block gets shorter for each meter the
            // agent lacks.
            continue;
        }
        writeItem(state, hooks, command, item, writer);
    }
    writer.end();
    return writer.finish(length);
}

int32_t SnmpSynthesizeVariant(SnmpState& state, const SnmpTableVariant& variant, uint8_t* out, size_t size,
                              size_t& length) {
    const uint8_t command = state.expectedCommand;
    switch (command) {
    case SNMP_PSEUDO_IDENTITY: return variant.identity(state, out, size, length);
    case SNMP_PSEUDO_METERING:
        SnmpBuildMeterMap(state, *variant.meters);
        // From here an object that fails once is asked again next time.
        state.context.keepObjects = 1;
        // The metering pseudo-command answers with three zero bytes once the map is built.
        return SnmpCopyOut({0, 0, 0}, out, size, length);
    case SNMP_PROBE: return SnmpProbeFrame(variant.probeAnswered(state), out, size, length);
    case '5': return variant.alarms(state, out, size, length);
    default: break;
    }
    if (SnmpIsControlCommand(command)) {
        // A horn query is acknowledged with the single data byte 6, and any other control is
        // acknowledged with no data.
        return SnmpControlAck(state, state.hornQuery ? std::vector<uint8_t>{6} : std::vector<uint8_t>{}, out, size,
                              length);
    }
    return SnmpSynthesizeTable(state, variant.layouts, variant.layoutCount, variant.hooks, out, size, length);
}

void SnmpBuildMeterMap(SnmpState& state, const SnmpBlockLayout& meters) {
    for (size_t i = 0; i < meters.count; ++i) {
        const SnmpBlockItem& item = meters.items[i];
        // The meter number is 1-based, and numbers outside 1 to 91 are ignored. For example, meter
        // 3 with SNMP_FMT_FLOAT sets workArea[2] to 0x51.
        const uint8_t meter = item.constant[0];
        const SnmpOidEntry* entry = state.entry(item.entry);
        if (SnmpIsMeterFormat(item.format) && meter >= 1 && meter <= kSnmpMeterMapLength && entry != nullptr &&
            entry->hasValue()) {
            state.context.workArea[meter - 1] = SnmpMeterCode(item.format);
        }
    }
}

int32_t SnmpProbeFrame(bool answered, uint8_t* out, size_t size, size_t& length) {
    SnmpFrameWriter writer(out, size);
    // The probe is block 0 and carries a single data byte.
    writer.begin(0, 0x81);
    writer.u8(answered ? 1 : 0);
    writer.end();
    return writer.finish(length);
}

}  // namespace comm
