/*
 * Turns the objects of SNMP cards that answer under kApcPrefix into XCP blocks, in the same way as
 * the 2947 variant. SnmpBuildTableApc fills the object table from kApcEntries. SnmpSynthesizeApc
 * builds blocks from kApcLayouts with apcConvert, apcIdentity and apcAlarms, and SnmpSetApc turns
 * commands into set bindings counted in ticks of 1/100 s. context.extensionMib decides which rows
 * are kept, which alarms exist, and whether state texts feed the status word. makeOffPending,
 * restartAfter and the 0x8A case share the pending switch-off kept in the context, so a later
 * restart can subtract the delay already given.
 */
#include "comm/snmp/snmp_variant_apc.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "comm/snmp/snmp_block_table.h"
#include "comm/xcp/xcp_errors.h"

namespace comm {

namespace {

// Prefix for every table row and set binding of this variant.
const std::vector<uint32_t> kApcPrefix{1, 3, 6, 1, 4, 1, 318, 1, 1, 1};

// Defaults of the identity before the model text refines them.
constexpr uint32_t kDefaultVa = 1000;
// Machine codes chosen by SnmpApcModel; kSmartUps is also the default apcIdentity sets.
constexpr uint16_t kSmartUps = 470;
constexpr uint16_t kMatrix = 471;
constexpr uint16_t kSymmetra = 472;
constexpr uint16_t kSilcon = 473;
constexpr uint16_t kBackUps = 474;
// apcIdentity picks kStatusExtended when the state text row answered, and kStatusBasic otherwise.
constexpr uint8_t kStatusExtended = 19;
constexpr uint8_t kStatusBasic = 4;
// A switch-off the card is told about stays pending this long.
constexpr int64_t kOffPendingMs = 16000;
// Set bindings count time in ticks: 30 s is 3000 ticks and 2 minutes is 12000.
constexpr uint32_t kTicksPerSecond = 100;
constexpr uint32_t kTicksPerMinute = 6000;

// Table entries by index.
enum : uint8_t {
    kProbeModel = 0,
    kApcModel = 1,
    kApcFirmware = 2,
    kOutputPhases = 3,
    kInputPhases = 4,
    kOutlets = 5,
    kStateText = 6,
    kStatusOutput = 18,
    kApcStatusInputVolts = 19,
    kApcStatusOutputVolts = 20,
    kStatusStateText = 21,
    kAlarmOutput = 22,
    kAlarmStateText = 23,
    kAlarmTestCode = 24,
    kAlarmSecondText = 25,
    kBatteryCapacity = 29,
    kBatteryOutput = 30,
    kBatteryTestCode = 31,
    kBatteryStateText = 32,
};

// Rows of one command are contiguous and start where SnmpApcVariant's index lambda points: '4' at
// 7, '3' at 18, '5' at 22, '6' at 26, ';' at 29, '<' at 33, '?' at 39, 0x40 at 40. The third field
// is true only for the four "11." rows read by blocks '3', '5' and ';'.
constexpr SnmpEntryDefinition kApcEntries[kSnmpApcTableSize] = {
    {"1.1.1.0", '0', false},
    {"1.1.1.0", 1, false},   {"1.2.1.0", 1, false},   {"4.1.2.0", 1, false},  {"3.1.1.0", 1, false},
    {"5.1.1.0", 1, false},   {"11.1.1.0", 1, false},
    {"4.2.2.0", '4', false}, {"3.2.4.0", '4', false}, {"2.2.9.0", '4', false}, {"2.2.8.0", '4', false},
    {"2.2.1.0", '4', false}, {"2.2.3.0", '4', false}, {"4.2.3.0", '4', false}, {"3.2.1.0", '4', false},
    {"4.2.4.0", '4', false}, {"2.2.2.0", '4', false}, {"4.2.1.0", '4', false},
    {"4.1.1.0", '3', false}, {"3.2.1.0", '3', false}, {"4.2.1.0", '3', false}, {"11.1.1.0", '3', true},
    {"4.1.1.0", '5', false}, {"11.1.1.0", '5', true}, {"7.2.6.0", '5', false}, {"11.2.1.0", '5', true},
    {"5.2.1.0", '6', false}, {"4.2.2.0", '6', false}, {"1.2.3.0", '6', false},
    {"2.2.1.0", ';', false}, {"4.1.1.0", ';', false}, {"7.2.6.0", ';', false}, {"11.1.1.0", ';', true},
    {"5.2.1.0", '<', false}, {"4.2.2.0", '<', false}, {"5.2.8.0", '<', false}, {"5.2.2.0", '<', false},
    {"5.2.3.0", '<', false}, {"5.2.9.0", '<', false},
    {"7.2.3.0", '?', false},
    {"4.1.1.0", 0x40, false},
};

constexpr auto kApcIdentification = SnmpIdentificationItems(kApcModel);
constexpr auto kApcStatus = SnmpStatusItems(kStatusOutput);
// Nominal voltage is row 26 as read, nominal frequency is row 27 through apcConvert, and the text
// field is 16 constant bytes.
constexpr auto kApcConfiguration =
    SnmpConfigurationItems(SnmpValueItem(2, 26, SNMP_CONV_VALUE, SNMP_FMT_WORD),
                           SnmpValueItem(2, 27, SNMP_CONV_NOMINAL_FREQUENCY, SNMP_FMT_WORD), 0x0E,
                           SnmpConstantItem(16), 28);
constexpr auto kApcBatteryTest = SnmpBatteryTestItems(kBatteryTestCode, kBatteryCapacity);
constexpr auto kApcResults = SnmpResultsItems(39);
constexpr auto kApcOutputConfiguration = SnmpOutputConfigurationItems();

// Meter rows 7 to 17 in order; only row 12 is scaled, by SNMP_CONV_PER_100.
constexpr std::array<SnmpBlockItem, 11> kApcMeters = {
    SnmpMeterItem(7, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 27),
    SnmpMeterItem(8, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 28),
    SnmpMeterItem(9, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 32),
    SnmpMeterItem(10, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 33),
    SnmpMeterItem(11, SNMP_CONV_VALUE, SNMP_FMT_INTEGER, 34),
    SnmpMeterItem(12, SNMP_CONV_PER_100, SNMP_FMT_INTEGER, 35),
    SnmpMeterItem(13, SNMP_CONV_VALUE, SNMP_FMT_INTEGER, 47),
    SnmpMeterItem(14, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 56),
    SnmpMeterItem(15, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 65),
    SnmpMeterItem(16, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 77),
    SnmpMeterItem(17, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 78),
};

// Limits come from rows 33–38, and the pair of rows 37 and 36 is written twice.
constexpr std::array<SnmpBlockItem, 12> kApcLimits = {
    SnmpValueItem(2, 33, SNMP_CONV_VALUE, SNMP_FMT_WORD),
    SnmpValueItem(2, 34, SNMP_CONV_NOMINAL_FREQUENCY, SNMP_FMT_WORD),
    SnmpConstantItem(6),
    SnmpValueItem(2, 37, SNMP_CONV_VALUE, SNMP_FMT_WORD),
    SnmpValueItem(2, 36, SNMP_CONV_VALUE, SNMP_FMT_WORD),
    SnmpConstantItem(2),
    SnmpValueItem(1, 35, SNMP_CONV_PER_100, SNMP_FMT_BYTE),
    SnmpConstantItem(1, SnmpBytes16{0x01}),
    SnmpValueItem(2, 37, SNMP_CONV_VALUE, SNMP_FMT_WORD),
    SnmpValueItem(2, 36, SNMP_CONV_VALUE, SNMP_FMT_WORD),
    SnmpValueItem(2, 38, SNMP_CONV_PER_100, SNMP_FMT_WORD),
    SnmpConstantItem(8),
};

constexpr std::array<SnmpBlockItem, 4> kApcCommands = {
    SnmpSpecialItem(1, SNMP_FMT_COMMAND_COUNT),
    SnmpConstantItem(1, SnmpBytes16{0x01}),
    SnmpConstantItem(16, SnmpBytes16{0x31, 0x33, 0x34, 0x35, 0x36, 0x3B, 0x3C, 0x3F, 0x40, 0x43, 0x89, 0x8A, 0x8B, 0x91,
                                 0x93, 0x95}),
    SnmpConstantItem(3, SnmpBytes16{0x97, 0xB1, 0xB2}),
};

const SnmpBlockLayout kApcMeterLayout = SnmpLayout('4', kApcMeters);
const SnmpBlockLayout kApcLayouts[] = {
    SnmpLayout('1', kApcIdentification), SnmpLayout('3', kApcStatus),  kApcMeterLayout,
    SnmpLayout('6', kApcConfiguration),  SnmpLayout(';', kApcBatteryTest), SnmpLayout('<', kApcLimits),
    SnmpLayout('?', kApcResults),        SnmpLayout(0x40, kApcCommands),   SnmpLayout('C', kApcOutputConfiguration),
};

// 0x13 = 19, the 16 + 3 command bytes listed in kApcCommands.
constexpr uint8_t kApcCommandCount = 0x13;
constexpr uint8_t kApcIdentificationCommandByte = 0x15;

// Alarm block '5': one byte per alarm in XCP alarm-number order. A status
// alarm compares the output status with its value; a text alarm looks for
// '1' at its positions of the two state texts (0: no position).
struct ApcAlarm {
    uint8_t number;  // XCP alarm number, for the alarm map
    uint8_t status;  // status alarm: the output status; text alarm: 0
    bool text;
    // Index into the text of row kAlarmStateText; secondPosition indexes row kAlarmSecondText.
    // SnmpFlagAt rejects 0, so 0 never matches.
    uint8_t firstPosition;
    uint8_t secondPosition;
};

// Four status alarms: 57 and 168 on status 3, 169 on 9, 184 on 10. Every text alarm has status 0,
// so only its text positions can raise it; for example, alarm 56 is on when the first text has '1'
// at index 2 or the second has '1' at index 19.
constexpr ApcAlarm kApcAlarms[] = {
    {25, 0, true, 8, 0},    {34, 0, true, 24, 0},  {55, 0, true, 21, 0},  {56, 0, true, 2, 19},
    {57, 3, false, 0, 0},   {63, 0, true, 0, 16},  {73, 0, true, 0, 24},  {79, 0, true, 10, 0},
    {92, 0, true, 0, 5},    {105, 0, true, 4, 0},  {168, 3, false, 0, 0}, {169, 9, false, 0, 0},
    {184, 10, false, 0, 0}, {189, 0, true, 4, 0},  {192, 0, true, 0, 14}, {193, 0, true, 0, 26},
    {206, 0, true, 0, 27},  {222, 0, true, 30, 0}, {226, 0, true, 25, 0},
};

// The test code that keeps status alarm 3 quiet (a self test runs on battery).
constexpr int32_t kTestOnBattery = 3;

// With textAlarms false only the four status alarms are marked, matching the bytes apcAlarms
// writes without the extension MIB.
std::array<uint8_t, kSnmpAlarmMapLength> alarmMapOf(bool textAlarms) {
    std::array<uint8_t, kSnmpAlarmMapLength> map{};
    for (const ApcAlarm& alarm : kApcAlarms) {
        if (textAlarms || !alarm.text) {
            SnmpMarkAlarm(map, alarm.number);
        }
    }
    return map;
}

// Both maps are computed once; extensionMib picks one on each call.
const uint8_t* apcAlarmMap(const SnmpState& state) {
    static const std::array<uint8_t, kSnmpAlarmMapLength> extended = alarmMapOf(true);
    static const std::array<uint8_t, kSnmpAlarmMapLength> basic = alarmMapOf(false);
    return state.context.extensionMib != 0 ? extended.data() : basic.data();
}

// Same contract as the 2947 hook: true after setting value, false leaves value to the caller. raw
// is 0 for a missing row.
bool apcConvert(SnmpState& state, const SnmpBlockItem& item, int64_t& value) {
    const SnmpOidEntry* entry = state.entry(item.entry);
    const bool present = entry != nullptr && entry->hasValue();
    const int32_t raw = present ? entry->value : 0;
    switch (item.conversion) {
    case SNMP_CONV_BATTERY_TEST:
        // A '1' at index 4 of the battery state text overrides the code. Otherwise raw 2 gives 3,
        // 3 gives 1, and anything else, including a missing row, gives 2.
        if (SnmpFlagAt(state.textOf(kBatteryStateText), 4)) {
            value = 4;
        } else {
            value = raw == 2 ? 3 : raw == 3 ? 1 : 2;
        }
        return true;
    case SNMP_CONV_BATTERY_STATE: {
        const int32_t output = state.valueOf(kBatteryOutput);
        // Output states 2, 4 and 12 compare raw against 100 (below gives 1, otherwise 3); output 3
        // gives 2, and any other output 5.
        if (output == 2 || output == 4 || output == 12) {
            value = raw < 100 ? 1 : 3;
        } else {
            value = output == 3 ? 2 : 5;
        }
        return true;
    }
    // A missing row reads as 60. Otherwise 50 gives 50 and 60 gives 60, with the split between 54
    // and 55.
    case SNMP_CONV_NOMINAL_FREQUENCY: value = !present || raw > 54 ? 60 : 50; return true;
    case SNMP_CONV_TEST_RESULT:
        if (!present) {
            value = 0;
        } else {
            // A missing row reports 0. Card codes 1–4 map to 2, 4, 3, 1, and anything else to 2.
            value = raw == 1 ? 2 : raw == 2 ? 4 : raw == 3 ? 3 : raw == 4 ? 1 : 2;
        }
        return true;
    case SNMP_CONV_STATUS_WORD: value = SnmpApcStatusWord(state); return true;
    default: return false;
    }
}

const SnmpTableHooks kApcHooks{apcConvert, apcAlarmMap, kApcCommandCount, kApcIdentificationCommandByte};

// Pseudo-command 1: the identity from the model text and the phase,
// outlet and state objects.
int32_t apcIdentity(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    // Fails with XCPERR_CONNECTFAILED unless the model row came back as text. The context is reset
    // first, then the phases are read before SnmpApcModel, which copies or tests them.
    SnmpContext& context = state.context;
    if (!state.answered(kApcModel) || !state.entry(kApcModel)->isText) {
        return XCPERR_CONNECTFAILED;
    }
    context.vaRating = kDefaultVa;
    context.machineCode = kSmartUps;
    context.configurationWord = 32;
    context.statusByte = kStatusExtended;
    context.online = false;
    context.testRunning = false;
    context.offPending = false;
    context.delaySaved = false;
    // Missing rows fall back to the given count, and answers are clamped to 0–255: 300 gives 255,
    // -1 gives 0.
    auto countOf = [&](uint8_t index, int32_t missing) {
        return static_cast<uint8_t>(std::clamp<int32_t>(state.answered(index) ? state.valueOf(index) : missing, 0, 255));
    };
    context.outputPhases = countOf(kOutputPhases, 1);
    context.inputPhases = countOf(kInputPhases, 1);
    SnmpApcModel(context, state.textOf(kApcModel));
    SnmpParseFirmware(context, state.textOf(kApcFirmware));
    const uint8_t outlets = countOf(kOutlets, 1);
    // Overrides the statusByte set above; an answered state text row selects the extended byte.
    const uint8_t extension = state.answered(kStateText) ? 1 : 0;
    context.statusByte = extension != 0 ? kStatusExtended : kStatusBasic;
    // Answer bytes: output phases, input phases, outlets, the extension flag, 0.
    const std::vector<uint8_t> answer{context.outputPhases, context.inputPhases, outlets, extension, 0};
    return SnmpCopyOut(answer, out, size, length);
}

int32_t apcAlarms(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    // Without the extension MIB, text alarms get no byte at all, so the block holds only the four
    // status alarms, in line with apcAlarmMap's basic map.
    const bool texts = state.context.extensionMib != 0;
    const int32_t output = state.valueOf(kAlarmOutput);
    const bool testOnBattery = state.valueOf(kAlarmTestCode) == kTestOnBattery;
    const bool haveFirst = state.answered(kAlarmStateText);
    const std::string first = state.textOf(kAlarmStateText);
    const bool haveSecond = state.answered(kAlarmSecondText);
    const std::string second = state.textOf(kAlarmSecondText);
    SnmpFrameWriter writer(out, size);
    writer.begin('5' - 0x30, 0x81);
    for (const ApcAlarm& alarm : kApcAlarms) {
        bool active = false;
        if (!alarm.text) {
            // A status alarm fires when output equals its status; those on status 3 stay off while
            // the test code is kTestOnBattery.
            active = output == alarm.status && !(alarm.status == 3 && testOnBattery);
        } else if (!texts) {
            continue;
        } else {
            active = alarm.status != 0 && output == alarm.status;
            // Text flags count only when the first text answered, and the second text is checked
            // only when it answered too.
            if (haveFirst) {
                active = active || SnmpFlagAt(first, alarm.firstPosition) ||
                         (haveSecond && SnmpFlagAt(second, alarm.secondPosition));
            }
        }
        writer.u8(active ? 1 : 0);
    }
    writer.end();
    return writer.finish(length);
}

SnmpSetBinding apcIntegerBinding(const char* suffix, int64_t value) {
    return SnmpIntegerBinding(kApcPrefix, suffix, value);
}

SnmpSetBinding ticksBinding(const char* suffix, uint32_t ticks) { return SnmpTicksBinding(kApcPrefix, suffix, ticks); }

// Marks a switch-off as pending until kOffPendingMs from now and keeps its delay so a later
// restart can subtract it.
void makeOffPending(SnmpState& state, uint32_t ticks) {
    SnmpContext& context = state.context;
    context.offPending = true;
    context.offExpiresMs = state.nowMs() + kOffPendingMs;
    context.delaySaved = true;
    context.savedDelayTicks = ticks;
}

// The restart delay less the delay already given to the switch-off.
uint32_t lessSavedDelay(const SnmpContext& context, uint32_t ticks) {
    // A restart of 60000 ticks with 3000 saved gives 57000. With nothing saved, or a saved delay
    // not below ticks, ticks pass unchanged.
    return context.delaySaved && context.savedDelayTicks < ticks ? ticks - context.savedDelayTicks : ticks;
}

// Switch on again after `ticks`, once the pending switch-off is done.
void restartAfter(SnmpState& state, uint32_t ticks, std::vector<SnmpSetBinding>& bindings) {
    bindings.push_back(ticksBinding("5.2.9.0", 0));
    bindings.push_back(ticksBinding("5.2.11.0", lessSavedDelay(state.context, ticks)));
    bindings.push_back(apcIntegerBinding("6.2.3.0", 3));
    state.context.offPending = false;
}

}  // namespace

const SnmpVariant& SnmpApcVariant() {
    static const SnmpVariant variant{
        SnmpBuildTableApc,
        [](uint8_t command) -> int {
            switch (command) {
            case SNMP_PROBE: return 0;
            case SNMP_PSEUDO_IDENTITY: return 1;
            case SNMP_PSEUDO_METERING:
            case '4': return 7;
            case '3': return 18;
            case '5': return 22;
            case '6': return 26;
            case ';': return 29;
            case '<': return 33;
            case '?': return 39;
            case 0x40: return 40;
            default: return -1;
            }
        },
        [](const SnmpState& state, const SnmpOidEntry& entry) {
            // Rows of kind SNMP_KIND_EXTENSION are kept only when extensionMib is nonzero. Unlike
            // the 2947 predicate, the command predicate below does not exclude 'A'.
            return entry.kind != SNMP_KIND_EXTENSION || state.context.extensionMib != 0;
        },
        SnmpSynthesizeApc,
        SnmpSetApc,
        [](uint8_t command) { return !SnmpIsBlockRead(command); },
    };
    return variant;
}

int32_t SnmpBuildTableApc(SnmpContext& context) {
    SnmpBuildTableFrom(context, kApcPrefix, kApcEntries, kSnmpApcTableSize);
    return XCPERR_NOERROR;
}

int32_t SnmpSynthesizeApc(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    // SnmpOffPending runs before any block is built, and its result is unused here. An answered
    // probe row is the presence test.
    SnmpOffPending(state);
    static const SnmpTableVariant variant{kApcLayouts, sizeof kApcLayouts / sizeof kApcLayouts[0], &kApcMeterLayout, kApcHooks,
                                          apcIdentity, apcAlarms, [](const SnmpState& state) { return state.answered(kProbeModel); }};
    return SnmpSynthesizeVariant(state, variant, out, size, length);
}

// Volt thresholds here are 20, not the 2947 variant's 200. Without the extension MIB the text is
// empty, so overload and the index-27 flag read false. Example: output status 2, both voltages
// 230, not on-line gives high 128+2 = 130; status 2 falls to the default low branch, 80, so the
// word is 130*256+80 = 33360.
uint16_t SnmpApcStatusWord(const SnmpState& state) {
    const int32_t s = state.valueOf(kStatusOutput);
    const int32_t in = state.valueOf(kApcStatusInputVolts);
    const int32_t outVolts = state.valueOf(kApcStatusOutputVolts);
    const std::string text = state.context.extensionMib != 0 ? state.textOf(kStatusStateText) : std::string();
    const bool overload = SnmpFlagAt(text, 8);
    uint32_t high = 0;
    uint32_t low = 0;
    switch (s) {
    case 2:
    case 4:
    case 12: high = (in > 20 ? 128 : 0) + (state.context.online ? 16 : 0) + (outVolts > 20 ? 2 : 0); break;
    case 3: high = (outVolts <= 20 ? 24 : 26) + (SnmpFlagAt(text, 27) ? 32 : 0); break;
    case 6:
    case 9:
    case 10: high = (in <= 20 ? 4 : 132) + (outVolts > 20 ? 2 : 0); break;
    case 1:
    case 5:
    case 7:
    case 8:
    case 11: high = in <= 20 ? 0 : 128; break;
    default: high = 0; break;
    }
    switch (s) {
    case 3: low = overload ? 208 : 240; break;
    case 4: low = overload ? 224 : 98; break;
    case 6:
    case 9: low = overload ? 224 : 96; break;
    case 10: low = overload ? 224 : 64; break;
    case 12: low = overload ? 224 : 99; break;
    case 1:
    case 5:
    case 7:
    case 8:
    case 11: low = 16; break;
    default: low = overload ? 224 : 80; break;
    }
    return static_cast<uint16_t>((high << 8) | low);
}

int32_t SnmpSetApc(SnmpState& state) {
    SnmpContext& context = state.context;
    const std::vector<uint8_t>& p = state.params;
    // Sampled once, before any branch below changes the pending state.
    const bool pending = SnmpOffPending(state);
    std::vector<SnmpSetBinding> bindings;
    switch (state.expectedCommand) {
    case 0x8A: {
        if (p.empty()) {
            break;
        }
        const uint32_t seconds = p.size() >= 2 ? SnmpParam16(p, 0) : p[0];
        if (state.valueOf(kStatusOutput) == 3) {
            bindings.push_back(ticksBinding("5.2.10.0", seconds * kTicksPerSecond));
            bindings.push_back(ticksBinding("5.2.9.0", 6000));
            bindings.push_back(apcIntegerBinding("6.1.1.0", 2));
        } else if (pending) {
            bindings.push_back(ticksBinding("5.2.10.0", seconds * kTicksPerSecond));
            bindings.push_back(ticksBinding("5.2.9.0", 0));
            if (context.delaySaved) {
                bindings.push_back(ticksBinding("5.2.11.0", context.savedDelayTicks));
            }
            bindings.push_back(apcIntegerBinding("6.2.3.0", 3));
            context.offPending = false;
        }
        break;
    }
    case 0x95:
        // Any other parameter adds no binding.
        if (!p.empty() && p[0] == 6) {
            bindings.push_back(apcIntegerBinding("6.2.5.0", 2));
        }
        break;
    case 0x97: {
        if (p.empty()) {
            SnmpAckFrame(state, CDR_PARAMINVALID);
            return XCPERR_NOERROR;
        }
        // Seconds from parameter offset 2, turned into ticks.
        const uint32_t ticks = SnmpParam16(p, 2) * kTicksPerSecond;
        switch (p[0]) {
        case 1: bindings.push_back(ticksBinding("5.2.10.0", ticks)); break;
        case 2:
            // Under 5 s (500 ticks) cancels a pending switch-off, and 5 s or more records one.
            // Either way only an acknowledgement goes back, with no set request.
            if (ticks < 5 * kTicksPerSecond) {
                context.offPending = false;
            } else {
                makeOffPending(state, ticks);
            }
            SnmpAckFrame(state, CDR_ACCEPTED);
            return XCPERR_NOERROR;
        case 3:
            if (ticks == 0) {
                SnmpAckFrame(state, CDR_ACCEPTED);
                return XCPERR_NOERROR;
            }
            bindings.push_back(ticksBinding("5.2.10.0", ticks));
            makeOffPending(state, ticks);
            break;
        case 4:
            // Restarts only with a pending switch-off and more than 5 s. Exactly 500 ticks is
            // acknowledged without a set, although sub-command 2 records 500 as a pending delay.
            if (ticks == 0 || !pending || ticks <= 5 * kTicksPerSecond) {
                SnmpAckFrame(state, CDR_ACCEPTED);
                return XCPERR_NOERROR;
            }
            restartAfter(state, ticks, bindings);
            break;
        default:
            // No sub-command of this card: nothing to set.
            SnmpAckFrame(state, CDR_PARAMINVALID);
            return XCPERR_NOERROR;
        }
        break;
    }
    case 0x89: bindings.push_back(apcIntegerBinding("6.2.6.0", 2)); break;
    case 0x8B: bindings.push_back(apcIntegerBinding("6.2.1.0", 2)); break;
    case 0x91: {
        const uint32_t minutes = SnmpParam16(p, 0);
        if (minutes == 0) {
            SnmpAckFrame(state, CDR_ACCEPTED);
            return XCPERR_NOERROR;
        }
        // Unlike sub-command 4 of 0x97, this restart does not require a pending switch-off; 2
        // minutes becomes 12000 ticks, less any saved delay.
        restartAfter(state, minutes * kTicksPerMinute, bindings);
        break;
    }
    case 0x93: {
        const uint32_t minutes = SnmpParam16(p, 0);
        if (minutes == 0) {
            SnmpAckFrame(state, CDR_ACCEPTED);
            return XCPERR_NOERROR;
        }
        bindings.push_back(ticksBinding("5.2.10.0", minutes * kTicksPerMinute));
        // Switch-off after the given minutes, recorded as pending with the same tick count.
        makeOffPending(state, minutes * kTicksPerMinute);
        break;
    }
    case 0xB1: bindings.push_back(apcIntegerBinding("7.2.5.0", 2)); break;
    case 0xB2: bindings.push_back(apcIntegerBinding("7.2.2.0", 2)); break;
    default: SnmpAckFrame(state, CDR_NOTIMPLEMENTED); return XCPERR_NOERROR;
    }
    return SnmpSendBindings(state, SNMP_SET_REQUEST, bindings);
}

// Keyword groups are tested in order, and the first matching group sets machine code, on-line flag
// and configuration word; no match leaves them as apcIdentity set them. The first group also
// copies output phases to input phases, and its " RT" needs the leading space. The kSilcon branch
// maps a phase count of 0 to 66, whereas byPhases gives 64.
void SnmpApcModel(SnmpContext& context, const std::string& model) {
    auto has = [&model](const char* word) { return FindTextNoCase(model.c_str(), word) != nullptr; };
    auto byPhases = [](uint8_t phases) -> uint16_t { return phases == 2 ? 65 : phases == 3 ? 66 : 64; };
    if (has("smart-ups") || has("smartups")) {
        context.machineCode = kSmartUps;
        context.inputPhases = context.outputPhases;
        if (has(" RT") || has("VT")) {
            context.online = true;
            context.configurationWord = byPhases(context.outputPhases);
        } else {
            const uint8_t phases = context.outputPhases;
            context.configurationWord = phases == 2 ? 33 : phases == 3 ? 34 : 32;
        }
    } else if (has("matrix") || has("symmetra")) {
        context.machineCode = has("matrix") ? kMatrix : kSymmetra;
        context.online = true;
        context.configurationWord = byPhases(context.inputPhases);
    } else if (has("silcon")) {
        context.machineCode = kSilcon;
        context.online = true;
        context.configurationWord = context.inputPhases == 1 ? 64 : context.inputPhases == 2 ? 65 : 66;
    } else if (has("back-ups") || has("backups")) {
        context.machineCode = kBackUps;
        context.online = false;
        context.configurationWord = 16;
    }
    // The rating is the first number of the text, so "1500" gives 1500. For kSilcon the number
    // after the first counts in thousands: digits "3 40" give 40000, and no second number gives 0.
    size_t end = 0;
    const uint32_t first = SnmpFirstNumber(model, 0, &end);
    if (end == 0) {
        return;  // no digits: the default rating stays
    }
    if (context.machineCode == kSilcon) {
        // The rating follows the series number, in kVA.
        context.vaRating = SnmpFirstNumber(model, std::min(end + 1, model.size())) * 1000;
    } else {
        context.vaRating = first;
    }
}

// Reads up to two digit runs, packs each digit into a 4-bit nibble keeping 16 bits, then stores
// the low byte. "v12.34" gives 0x12 and 0x34, "123" gives 0x23, and a missing run stores 0.
void SnmpParseFirmware(SnmpContext& context, const std::string& text) {
    size_t position = 0;
    for (size_t part = 0; part < 2; ++part) {
        while (position < text.size() && !std::isdigit(static_cast<unsigned char>(text[position]))) {
            ++position;
        }
        uint32_t value = 0;
        while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) {
            value = ((value << 4) | static_cast<uint32_t>(text[position] - '0')) & 0xFFFF;
            ++position;
        }
        context.firmware[part] = static_cast<uint8_t>(value);
    }
}

// Skips to the first digit at or after from and parses decimal, saturating at 0xFFFFFFFF. *end
// gets the index just past the digits, or 0 when there are none, which callers test as "no
// number"; "ab 1500VA" gives 1500 with end 7. A from past the text returns 0.
uint32_t SnmpFirstNumber(const std::string& text, size_t from, size_t* end) {
    size_t position = from;
    while (position < text.size() && !std::isdigit(static_cast<unsigned char>(text[position]))) {
        ++position;
    }
    uint64_t value = 0;
    const size_t start = position;
    while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) {
        value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[position] - '0'), 0xFFFFFFFFu);
        ++position;
    }
    if (end != nullptr) {
        *end = position > start ? position : 0;
    }
    return static_cast<uint32_t>(value);
}

bool SnmpFlagAt(const std::string& text, size_t position) {
    // Index 0 is rejected, so a position of 0 means none; positions past the text read false.
    return position != 0 && position < text.size() && text[position] == '1';
}

}  // namespace comm
