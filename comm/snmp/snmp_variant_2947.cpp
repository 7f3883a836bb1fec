/*
 * Turns the objects of SNMP cards that answer under k2947Prefix into XCP blocks.
 * SnmpBuildTable2947 fills the context's object table from kEntries. The command-to-index lambda
 * in Snmp2947Variant tells which contiguous run of rows belongs to each block. SnmpSynthesize2947
 * hands kLayouts to the shared synthesizer, with convert2947 supplying derived values, identity()
 * filling the context and alarms() polling alarm objects one at a time. The values identity()
 * leaves in SnmpContext (nominal voltage and frequency, machine code, battery threshold, on-line
 * flag) are what convert2947 and Snmp2947StatusWord read later. SnmpSet2947 turns commands into
 * SNMP set bindings or immediate acknowledgements.
 */
#include "comm/snmp/snmp_variant_2947.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "comm/snmp/snmp_block_table.h"
#include "comm/snmp/snmp_variant_apc.h"
#include "comm/xcp/xcp_errors.h"

namespace comm {

namespace {

const std::vector<uint32_t> k2947Prefix{1, 3, 6, 1, 4, 1, 2947, 1};

// Machine code that identity() leaves when the model text matches no keyword of Snmp2947Model.
// convert2947 also picks the low transfer ratio by it: 67% for this code, 85% for any other.
constexpr uint16_t kMachineDefault = 440;
// Status byte that identity() stores in the context on each run.
constexpr uint16_t kStatusByte = 29;
// A test is taken as running this long after it was started.
constexpr int64_t kTestRunsMs = 70000;
// Input voltage (tenths) above which mains counts as present.
constexpr int32_t kMainsPresent = 200;
// Consecutive failed exchanges after which the alarm block stops asking.
constexpr int kAlarmFailuresMax = 3;

// Row indices into kEntries. Each name must equal its row's position, so inserting a row shifts
// every later name. For example, kMeterInputFrequency 15 is row "3.2.0" of block '4', and
// kStatusOutputVolts 25 is row "4.4.0" of block '3'.
enum : uint8_t {
    kProbeId = 0,
    kIdentityId = 1,
    kModel = 2,
    kModelName = 3,
    kRating = 4,
    kFirmware = 5,
    kOutputVolts = 6,
    kInputVolts = 7,
    kOutputFrequency = 8,
    kBatteryLevel = 9,
    kHornSetting = 10,
    kMeterInputFrequency = 15,
    kMeterInputVolts = 20,
    kStatusSource = 24,
    kStatusOutputVolts = 25,
    kStatusInputVolts = 26,
    kStatusAlarmValue = 27,
    kStatusAlarmFlag = 29,
    kAlarmInputVolts = 31,
    kHornSettingConfig = 33,
    kBatterySource = 35,
    kBatteryValue = 36,
    kTestBadA = 37,
    kTestBadB = 38,
    kTestWarning = 40,
    kTestResult = 41,
};

// Each row pairs an OID suffix with the command whose read fetches it: '0' for the probe, 1 for
// identity, then block letters. Rows of one command must be contiguous and start where the
// command-to-index lambda points: '4' at 11, '3' at 24, '5' at 30, '6' at 32, ';' at 35, '?' at
// 41. An OID read by several blocks, such as "3.3.0", appears once per block, and the count must
// stay kSnmp2947TableSize (42).
constexpr SnmpEntryDefinition kEntries[kSnmp2947TableSize] = {
    {"1.4.0", '0'},
    {"1.4.0", 1},   {"1.1.0", 1},   {"1.2.0", 1},   {"1.3.0", 1},   {"1.7.0", 1},
    {"4.4.0", 1},   {"3.3.0", 1},   {"4.3.0", 1},   {"2.4.0", 1},   {"6.5.0", 1},
    {"4.6.0", '4'}, {"4.7.0", '4'}, {"4.8.0", '4'}, {"4.3.0", '4'}, {"3.2.0", '4'}, {"2.5.0", '4'},
    {"2.4.0", '4'}, {"2.3.0", '4'}, {"4.9.0", '4'}, {"3.3.0", '4'}, {"4.5.0", '4'}, {"2.6.0", '4'},
    {"4.4.0", '4'},
    {"2.1.0", '3'}, {"4.4.0", '3'}, {"3.3.0", '3'}, {"8.4.10", '3'}, {"8.4.2", '3'}, {"8.1.0", '3'},
    {"8.1.0", '5'}, {"3.3.0", '5'},
    {"1.5.0", '6'}, {"6.5.0", '6'}, {"5.8.13.0", '6'},
    {"2.1.0", ';'}, {"2.4.0", ';'}, {"8.4.6", ';'},  {"8.4.7", ';'},  {"8.4.32", ';'}, {"8.4.9", ';'},
    {"8.4.33", '?'},
};

constexpr auto kIdentification = SnmpIdentificationItems(kModelName);
constexpr auto kStatus = SnmpStatusItems(kStatusSource);
constexpr auto kConfiguration =
    SnmpConfigurationItems(SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_NOMINAL_VOLTAGE, SNMP_FMT_WORD),
                           SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_NOMINAL_FREQUENCY, SNMP_FMT_WORD), 0x00,
                           SnmpValueItem(16, 34, SNMP_CONV_TEXT, SNMP_FMT_TEXT), 32);
constexpr auto kBatteryTest = SnmpBatteryTestItems(kTestBadA, kBatterySource);
constexpr auto kResults = SnmpResultsItems(kTestResult);
constexpr auto kOutputConfiguration = SnmpOutputConfigurationItems();

// Voltages and frequencies come in tenths.
constexpr std::array<SnmpBlockItem, 13> kMeters = {
    SnmpMeterItem(11, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 21),
    SnmpMeterItem(12, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 23),
    SnmpMeterItem(13, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 25),
    SnmpMeterItem(14, SNMP_CONV_TENTHS, SNMP_FMT_FLOAT, 27),
    SnmpMeterItem(15, SNMP_CONV_TENTHS, SNMP_FMT_FLOAT, 28),
    SnmpMeterItem(16, SNMP_CONV_TENTHS, SNMP_FMT_FLOAT, 32),
    SnmpMeterItem(17, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 33),
    SnmpMeterItem(18, SNMP_CONV_TIMES_60, SNMP_FMT_INTEGER, 35),
    SnmpMeterItem(19, SNMP_CONV_VALUE, SNMP_FMT_INTEGER, 47),
    SnmpMeterItem(20, SNMP_CONV_TENTHS, SNMP_FMT_FLOAT, 56),
    SnmpMeterItem(21, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 65),
    SnmpMeterItem(22, SNMP_CONV_VALUE, SNMP_FMT_FLOAT, 77),
    SnmpMeterItem(23, SNMP_CONV_TENTHS, SNMP_FMT_FLOAT, 78),
};

// Built only from context values and constants: no item names a table row, and the
// command-to-index lambda has no case for '<'. Both transfer pairs come from convert2947; nominal
// 120 gives 80 and 132 on the default machine.
constexpr std::array<SnmpBlockItem, 12> kLimits = {
    SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_NOMINAL_VOLTAGE, SNMP_FMT_WORD),
    SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_NOMINAL_FREQUENCY, SNMP_FMT_WORD),
    SnmpConstantItem(6),
    SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_LOW_TRANSFER, SNMP_FMT_WORD),
    SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_HIGH_TRANSFER, SNMP_FMT_WORD),
    SnmpConstantItem(2),
    SnmpConstantItem(1),
    SnmpConstantItem(1, SnmpBytes16{0x01}),
    SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_LOW_TRANSFER, SNMP_FMT_WORD),
    SnmpValueItem(2, kSnmpNoEntry, SNMP_CONV_HIGH_TRANSFER, SNMP_FMT_WORD),
    SnmpConstantItem(2),
    SnmpConstantItem(8),
};

constexpr std::array<SnmpBlockItem, 3> kCommands = {
    SnmpSpecialItem(1, SNMP_FMT_COMMAND_COUNT),
    SnmpConstantItem(1, SnmpBytes16{0x01}),
    SnmpConstantItem(16, SnmpBytes16{0x31, 0x33, 0x34, 0x35, 0x36, 0x3B, 0x3C, 0x3F, 0x40, 0x43, 0x8A, 0x8B, 0x95, 0x97,
                                 0xB1, 0xB2}),
};

// Kept as its own object because SnmpSynthesize2947 passes its address separately, besides listing
// it in kLayouts.
const SnmpBlockLayout kMeterLayout = SnmpLayout('4', kMeters);
// Blocks built from item tables; the alarm block '5' is not among them because alarms() writes it
// directly.
const SnmpBlockLayout kLayouts[] = {
    SnmpLayout('1', kIdentification), SnmpLayout('3', kStatus),  kMeterLayout,
    SnmpLayout('6', kConfiguration),  SnmpLayout(';', kBatteryTest), SnmpLayout('<', kLimits),
    SnmpLayout('?', kResults),        SnmpLayout(0x40, kCommands),   SnmpLayout('C', kOutputConfiguration),
};

// 0x10 = 16, the number of bytes in the constant list of kCommands.
constexpr uint8_t kCommandCount = 0x10;
constexpr uint8_t kIdentificationCommandByte = 0x12;

// Alarm block '5': each alarm asks for the objects 8.4.n.0 of its list and
// is active when any of them is above 0.
struct AlarmObjects {
    uint8_t number;  // XCP alarm number, for the alarm map
    std::array<uint8_t, 2> objects;  // n of 8.4.n.0; a second 0 for none
};

// Row order is the byte order of block '5': one byte per row, 29 in all. Alarm 59 checks objects 2
// and 3, and 168 checks 6 and 7. Alarms 63 and 169 both start with object 1, so they are the ones
// silenced during a test.
constexpr AlarmObjects kAlarms[] = {
    {19, {11, 0}},  {25, {34, 0}},  {34, {19, 0}},  {55, {10, 0}},  {56, {8, 0}},   {57, {12, 0}},
    {59, {2, 3}},   {63, {1, 0}},   {73, {5, 0}},   {79, {23, 0}},  {92, {21, 0}},  {105, {22, 0}},
    {132, {27, 0}}, {137, {28, 0}}, {149, {31, 0}}, {151, {4, 0}},  {168, {6, 7}},  {169, {1, 0}},
    {184, {14, 0}}, {189, {15, 0}}, {192, {26, 0}}, {193, {17, 0}}, {206, {16, 0}}, {222, {25, 0}},
    {226, {9, 0}},  {228, {20, 0}}, {229, {18, 0}}, {230, {24, 0}}, {231, {29, 0}},
};

// The test alarm object: a running self test reports it while mains is up.
constexpr uint8_t kTestAlarmObject = 1;

// Builds the bitmap of every kAlarms number once, on the first call, and returns the same array
// afterwards. The state argument is unused because the alarm list is fixed.
const uint8_t* alarmMap(const SnmpState&) {
    static const std::array<uint8_t, kSnmpAlarmMapLength> map = [] {
        std::array<uint8_t, kSnmpAlarmMapLength> bits{};
        for (const AlarmObjects& alarm : kAlarms) {
            SnmpMarkAlarm(bits, alarm.number);
        }
        return bits;
    }();
    return map.data();
}

// The probe and identity object: present, and not the card's -1 for "no UPS".
bool upsPresent(const SnmpState& state, uint8_t index) {
    // A text answer counts as present whatever it says; a numeric answer counts unless it is -1.
    const SnmpOidEntry* entry = state.entry(index);
    return entry != nullptr && entry->hasValue() && (entry->isText || entry->value != -1);
}

// Hook for the shared block writer: returns true after setting value itself, and false leaves
// value untouched. raw is 0 when the item's row is missing or unanswered.
bool convert2947(SnmpState& state, const SnmpBlockItem& item, int64_t& value) {
    SnmpContext& context = state.context;
    const SnmpOidEntry* entry = state.entry(item.entry);
    const bool present = entry != nullptr && entry->hasValue();
    const int32_t raw = present ? entry->value : 0;
    switch (item.conversion) {
    case SNMP_CONV_VALUE:
    case SNMP_CONV_TENTHS:
    case SNMP_CONV_HUNDREDTHS:
    case SNMP_CONV_THOUSANDTHS:
        // Without mains the card's input frequency is noise.
        if (item.entry == kMeterInputFrequency && state.valueOf(kMeterInputVolts) < kMainsPresent) {
            value = 0;
            return true;
        }
        return false;
    case SNMP_CONV_BATTERY_TEST:
        // Checks run in priority order. A running test reports 1 even if a bad flag (kTestBadA or
        // kTestBadB) is set, and a bad flag beats kTestWarning.
        if (SnmpTestRunning(state)) {
            value = 1;
        } else if (state.valueOf(kTestBadA) != 0 || state.valueOf(kTestBadB) != 0) {
            value = 4;
        } else {
            value = state.valueOf(kTestWarning) != 0 ? 6 : 2;
        }
        return true;
    case SNMP_CONV_BATTERY_STATE:
        // raw 2 on the item's row wins. Otherwise, with a threshold from identity(), kBatteryValue
        // below it gives 1 and at or above it gives 3; threshold 260 and value 250 give 1.
        // Threshold 0 (battery level missing or below 1) gives 5.
        if (raw == 2) {
            value = 2;
        } else if (context.batteryThreshold != 0) {
            value = state.valueOf(kBatteryValue) < context.batteryThreshold ? 1 : 3;
        } else {
            value = 5;
        }
        return true;
    case SNMP_CONV_NOMINAL_FREQUENCY: value = context.nominalFrequency; return true;
    case SNMP_CONV_TEST_RESULT:
        // A missing result row reads as raw 0 and so reports 2 when no test runs.
        value = SnmpTestRunning(state) ? 1 : raw == 0 ? 2 : 4;
        return true;
    case SNMP_CONV_LOW_TRANSFER:
        // Integer arithmetic truncates. Nominal 120 gives 120*67/100 = 80 on the default machine
        // and 120*85/100 = 102 otherwise; nominal 240 gives 160 or 204.
        value = context.nominalVoltage * (context.machineCode == kMachineDefault ? 67 : 85) / 100;
        return true;
    // Examples: 120 gives 132, 208 gives 228 (228.8 truncated), 240 gives 264.
    case SNMP_CONV_HIGH_TRANSFER: value = context.nominalVoltage * 110 / 100; return true;
    case SNMP_CONV_STATUS_WORD: value = Snmp2947StatusWord(state); return true;
    default: return false;
    }
}

// Bundles the conversion hook and the alarm map with the command count and the identification byte
// for the shared table synthesizer.
const SnmpTableHooks kHooks{convert2947, alarmMap, kCommandCount, kIdentificationCommandByte};

// Returns XCPERR_BLOCKNOTSUPPORTED, before touching the context, when the identity row is absent
// or -1. Otherwise every field below is reset first so nothing from an earlier run survives, then
// refined from the answered rows. The answer bytes are 1, the input phase count, 1, 1, 0.
int32_t identity(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    SnmpContext& context = state.context;
    if (!upsPresent(state, kIdentityId)) {
        return XCPERR_BLOCKNOTSUPPORTED;
    }
    context.machineCode = kMachineDefault;
    context.vaRating = 1000;
    context.nominalFrequency = 60;
    context.nominalVoltage = 120;
    context.configurationWord = 16;
    context.statusByte = kStatusByte;
    context.inputPhases = 1;
    context.outputPhases = 1;
    context.batteryThreshold = 0;
    context.online = false;
    context.testRunning = false;
    // A text rating yields its first number, and a numeric one is clamped at 0. Values under 100
    // are taken as thousands, so 3 becomes 3000 while 1500 stays; 0 or no digits keeps 1000.
    if (state.answered(kRating)) {
        const SnmpOidEntry& rating = *state.entry(kRating);
        size_t end = 0;
        const uint32_t number =
            rating.isText ? SnmpFirstNumber(rating.text, 0, &end) : static_cast<uint32_t>(std::max(0, rating.value));
        if (number > 0) {
            context.vaRating = number < 100 ? number * 1000 : number;
        }
    }
    // Output volts are preferred, with input volts used when output is unanswered. Readings in
    // tenths map to bands: 1198 gives 120, 2080 gives 208, 2300 gives 240, and 200 or less keeps
    // 120.
    const int32_t volts = state.answered(kOutputVolts) ? state.valueOf(kOutputVolts) : state.valueOf(kInputVolts);
    if (volts > 200) {
        context.nominalVoltage = volts <= 1500 ? 120 : volts <= 2200 ? 208 : 240;
    }
    if (state.answered(kOutputFrequency)) {
        // Also in tenths: 500 gives 50 and 600 gives 60, with the split at 541.
        context.nominalFrequency = state.valueOf(kOutputFrequency) < 541 ? 50 : 60;
    }
    if (state.answered(kBatteryLevel)) {
        // The band picks the threshold convert2947 compares kBatteryValue against: level 240 gives
        // 260 and 700 gives 1300. A level below 1 gives 0, which switches that comparison off.
        const int32_t level = state.valueOf(kBatteryLevel);
        context.batteryThreshold = level < 1     ? 0
                                   : level <= 199 ? 132
                                   : level <= 299 ? 260
                                   : level <= 419 ? 390
                                   : level < 600  ? 520
                                                  : 1300;
    }
    // Runs after the defaults above, so a matching model keyword replaces machineCode, online and
    // configurationWord.
    SnmpParseFirmware(context, state.entry(kFirmware)->textOrEmpty());
    Snmp2947Model(context, state.entry(kModel)->textOrEmpty());
    return SnmpCopyOut({1, context.inputPhases, 1, 1, 0}, out, size, length);
}

// Reads no table rows; instead it sends a live get for every listed object. requestId is advanced
// locally before each request and written back once at the end. Codes other than XCPERR_NOERROR
// and XCPERR_SNMPERROR are counted, and after three the remaining objects are skipped and read as
// inactive. A byte is still written for every alarm, so the block keeps 29 bytes.
int32_t alarms(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    SnmpContext& context = state.context;
    const bool mains = state.valueOf(kAlarmInputVolts) > kMainsPresent;
    // If SnmpTestRunning says a test runs while kAlarmInputVolts shows no mains, the context flag
    // is cleared before it is copied below.
    if (SnmpTestRunning(state) && !mains) {
        context.testRunning = false;  // a test that lost its mains has ended
    }
    const bool testRunning = context.testRunning;
    uint32_t requestId = context.requestId;
    int failures = 0;
    std::vector<uint8_t> bytes;
    for (const AlarmObjects& alarm : kAlarms) {
        bool active = false;
        for (uint8_t object : alarm.objects) {
            if (object == 0 || failures >= kAlarmFailuresMax) {
                continue;
            }
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "8.4.%u.0", static_cast<unsigned>(object));
            int32_t value = 0;
            bool present = false;
            const int32_t code =
                SnmpGetInteger(state, ++requestId, SnmpOidWithSuffix(k2947Prefix, suffix), value, present);
            if (code != XCPERR_NOERROR && code != XCPERR_SNMPERROR) {
                ++failures;
            }
            // One object above 0 is enough. An SNMP error reply or an absent value leaves that
            // object off.
            active = active || (code == XCPERR_NOERROR && present && value > 0);
        }
        // Only alarms 63 and 169 have object 1 first; they are forced off while the test runs with
        // mains present.
        if (alarm.objects[0] == kTestAlarmObject && testRunning && mains) {
            active = false;
        }
        bytes.push_back(active ? 1 : 0);
    }
    context.requestId = requestId;
    SnmpFrameWriter writer(out, size);
    // The block number is the digit's value, 5.
    writer.begin('5' - 0x30, 0x81);
    writer.bytes(bytes.data(), bytes.size());
    writer.end();
    return writer.finish(length);
}

SnmpSetBinding integerBinding(const char* suffix, int64_t value) {
    return SnmpIntegerBinding(k2947Prefix, suffix, value);
}

// The card counts delays in minutes, at least one.
int64_t delayMinutes(uint32_t seconds) { return std::max<int64_t>(1, seconds / 60); }

}  // namespace

// Built once from the table builder, a map from command to the first row of its block, an entry
// filter that keeps every row, the synthesizer, the set handler, and a predicate that is true for
// commands that are neither block reads nor 'A'.
const SnmpVariant& Snmp2947Variant() {
    static const SnmpVariant variant{
        SnmpBuildTable2947,
        [](uint8_t command) -> int {
            // Returns the index of the first kEntries row tagged with the command; pseudo metering
            // shares block '4''s rows from 11. Any other command, including '<' and 0x40, gets -1.
            switch (command) {
            case SNMP_PROBE: return 0;
            case SNMP_PSEUDO_IDENTITY: return 1;
            case SNMP_PSEUDO_METERING:
            case '4': return 11;
            case '3': return 24;
            case '5': return 30;
            case '6': return 32;
            case ';': return 35;
            case '?': return 41;
            default: return -1;
            }
        },
        [](const SnmpState&, const SnmpOidEntry&) { return true; },
        SnmpSynthesize2947,
        SnmpSet2947,
        [](uint8_t command) { return !SnmpIsBlockRead(command) && command != 'A'; },
    };
    return variant;
}

int32_t SnmpBuildTable2947(SnmpContext& context) {
    SnmpBuildTableFrom(context, k2947Prefix, kEntries, kSnmp2947TableSize);
    return XCPERR_NOERROR;
}

// The result of SnmpTestRunning is discarded, and the call comes before any block is built. The
// table variant is built once, and the probe row (index 0) decides whether a UPS is present.
int32_t SnmpSynthesize2947(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    SnmpTestRunning(state);
    static const SnmpTableVariant variant{kLayouts, sizeof kLayouts / sizeof kLayouts[0], &kMeterLayout, kHooks,
                                          identity, alarms, [](const SnmpState& state) { return upsPresent(state, kProbeId); }};
    return SnmpSynthesizeVariant(state, variant, out, size, length);
}

// Two-byte status from the block '3' rows, with the high byte shifted by 8. Source 2 uses
// kStatusOutputVolts and the alarm value; any other source combines the on-line flag with both
// voltages. Example: source 1, on-line, both voltages 1200, no alarms gives high 16+128+2 = 146
// and low 80, so the word is 146*256+80 = 37456.
uint16_t Snmp2947StatusWord(const SnmpState& state) {
    const int32_t s = state.valueOf(kStatusSource);
    const int32_t in = state.valueOf(kStatusOutputVolts);
    const int32_t other = state.valueOf(kStatusInputVolts);
    const bool alarmValue = state.valueOf(kStatusAlarmValue) != 0;
    const bool alarmFlag = state.valueOf(kStatusAlarmFlag) != 0;
    uint32_t high = 0;
    uint32_t low = 0;
    if (s == 2) {
        high = (in <= 200 ? 24 : 26) + (alarmValue ? 32 : 0);
        low = alarmValue ? 208 : 240;
    } else {
        high = (state.context.online ? 16 : 0) + (other > 200 ? 128 : 0) + (in > 200 ? 2 : 0);
        // The alarm value beats the alarm flag, which beats the voltage test.
        low = alarmValue ? 224 : alarmFlag ? 64 : in >= 200 ? 80 : 16;
    }
    return static_cast<uint16_t>((high << 8) | low);
}

// Keywords are searched case-insensitively as substrings in table order, and the first match wins,
// so a text with both "online" and "rackmount" gets 441. Only the on-line keywords touch online
// and configurationWord, chosen by input phases: 2 gives 65, 3 gives 66, any other count 64. No
// match leaves the context as it was.
void Snmp2947Model(SnmpContext& context, const std::string& model) {
    // Product-line keywords of this maker's cards.
    struct Keyword {
        const char* word;
        uint16_t machineCode;
        bool online;
    };
    static const Keyword kKeywords[] = {
        {"online", 441, true},      {"on-line", 441, true},  {"interactive", 442, false},
        {"standby", 443, false},    {"rackmount", 444, false},
    };
    for (const Keyword& keyword : kKeywords) {
        if (FindTextNoCase(model.c_str(), keyword.word) == nullptr) {
            continue;
        }
        context.machineCode = keyword.machineCode;
        if (keyword.online) {
            context.online = true;
            context.configurationWord = context.inputPhases == 2 ? 65 : context.inputPhases == 3 ? 66 : 64;
        }
        return;
    }
}

// Each command either sends one SNMP set of the bindings collected below, or answers at once with
// an acknowledgement code and XCPERR_NOERROR without sending anything.
int32_t SnmpSet2947(SnmpState& state) {
    SnmpContext& context = state.context;
    const std::vector<uint8_t>& p = state.params;
    std::vector<SnmpSetBinding> bindings;
    switch (state.expectedCommand) {
    case 0x8A: {
        if (p.empty()) {
            SnmpAckFrame(state, CDR_NOTIMPLEMENTED);
            return XCPERR_NOERROR;
        }
        // Two or more parameter bytes give a 16-bit delay, and a single byte is the delay itself.
        // A positive delay writes minutes through delayMinutes (150 s gives 2, 30 s gives 1) plus
        // two control objects; 0 writes only "6.1.0" as 1.
        const uint32_t seconds = p.size() >= 2 ? SnmpParam16(p, 0) : p[0];
        if (seconds > 0) {
            bindings.push_back(integerBinding("5.3.0", delayMinutes(seconds)));
            bindings.push_back(integerBinding("5.11.0", 1));
            bindings.push_back(integerBinding("6.1.0", 2));
        } else {
            bindings.push_back(integerBinding("6.1.0", 1));
        }
        break;
    }
    case 0x8B:
        bindings.push_back(integerBinding("5.3.0", 1));
        bindings.push_back(integerBinding("5.11.0", 2));
        bindings.push_back(integerBinding("6.1.0", 2));
        break;
    case 0x95: {
        // Only parameter 6 is accepted. The value written back is the current setting, read from
        // the block '6' row when answered and otherwise from the identity row; anything outside
        // 1–6 becomes 6.
        if (p.empty() || p[0] != 6) {
            SnmpAckFrame(state, CDR_PARAMINVALID);
            return XCPERR_NOERROR;
        }
        const uint8_t source = state.answered(kHornSettingConfig) ? kHornSettingConfig : kHornSetting;
        const int32_t current = state.valueOf(source);
        bindings.push_back(integerBinding("6.5.0", current >= 1 && current <= 6 ? current : 6));
        break;
    }
    case 0x97: {
        // Delay in seconds from the parameter bytes at offset 2. Sub-commands 1 and 3 write it as
        // minutes, while 2 only stores it in the context and acknowledges without any SNMP
        // traffic.
        const uint32_t seconds = SnmpParam16(p, 2);
        switch (p.empty() ? 0 : p[0]) {
        case 1:
        case 3: bindings.push_back(integerBinding("5.3.0", delayMinutes(seconds))); break;
        case 2:
            context.savedRestartSeconds = seconds;
            SnmpAckFrame(state, CDR_ACCEPTED);
            return XCPERR_NOERROR;
        case 4: SnmpAckFrame(state, CDR_NOTIMPLEMENTED); return XCPERR_NOERROR;
        default:
            // No sub-command of this card: nothing to set.
            SnmpAckFrame(state, CDR_PARAMINVALID);
            return XCPERR_NOERROR;
        }
        break;
    }
    case 0xB1:
    case 0xB2:
        bindings.push_back(integerBinding("7.1.0", 5));
        // The running flag and its expiry kTestRunsMs from now are set before the request is sent,
        // so they stay set whatever SnmpSendBindings returns.
        context.testRunning = true;
        context.testExpiresMs = state.nowMs() + kTestRunsMs;
        break;
    default: SnmpAckFrame(state, CDR_NOTIMPLEMENTED); return XCPERR_NOERROR;
    }
    return SnmpSendBindings(state, SNMP_SET_REQUEST, bindings);
}

}  // namespace comm
