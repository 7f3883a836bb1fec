/*
 * Implements the SNMP variant that maps the standard UPS MIB (root 1.3.6.1.2.1.33.1) and extension
 * objects under enterprise 534 onto XCP blocks. SnmpBuildTableUpsMib lays out the polled table in
 * the order of kFixedEntries, then three rows per outlet, and the variant's index lambda tells the
 * session where each command's run of entries begins. SnmpSynthesizeUpsMib turns the answered
 * values into reply frames, and SnmpSetUpsMib turns control commands into SNMP set or get
 * bindings. The two pseudo-commands store phase counts, the VA rating, line flags and load factors
 * in the shared SnmpContext. The meter map, the status, alarm and configuration blocks and the
 * command list then read those fields.
 */
#include "comm/snmp/snmp_variant_upsmib.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/snmp/snmp_variant_apc.h"
#include "comm/xcp/xcp_errors.h"

namespace comm {

namespace {

// Roots that table suffixes and set bindings are appended to. A suffix written with a leading 'x'
// resolves under kEnterprise; any other suffix resolves under kUpsMib.
const std::vector<uint32_t> kUpsMib{1, 3, 6, 1, 2, 1, 33, 1};
const std::vector<uint32_t> kEnterprise{1, 3, 6, 1, 4, 1, 534, 1};

// Entries by index.
enum : uint8_t {
    // Table positions, which equal the position in kFixedEntries because SnmpBuildTableUpsMib
    // appends those entries first and in order. For example, kInputPower1 is 26 because the 27th
    // fixed entry, "3.3.1.5.1", is the first input-power row.
    kUpsMibProbeModel = 0,
    kUpsMibModel = 1,
    kOutputLines = 2,
    kInputLines = 3,
    kOutletCount = 4,
    kExtensionProbe = 5,
    kBypassLines = 6,
    kRatingVa = 7,
    kExtStatusByte = 8,
    kExtMachineCode = 9,
    kManufacturer = 10,
    kExtConfiguration = 11,
    kNominalInput = 12,
    kLineInputVolts = 13,
    kNominalOutput = 14,
    kLineOutputVolts = 15,
    kLineBypassVolts = 16,
    kLineFrequency = 17,
    kLineOutputCurrent = 18,
    kIdentSoftware = 19,
    kIdentAgent = 20,
    kIdentModel = 21,
    kInputPower1 = 26,
    kAlarmsPresent = 57,
    kOutletState = 58,
    kOutletStartup = 59,
    kOutletShutdown = 60,
    kOutletRestart = 61,
    kOutputSource = 62,
    kExtOutputSource = 63,
    kStartupDelay = 64,
    kShutdownDelay = 65,
    kExtRestart = 66,
    kAlarmsPresent5 = 67,
    kUpsMibAlarmInputVolts = 69,
    kConfigModel = 70,
    kConfigOutputVolts = 71,
    kConfigOutputFrequency = 72,
    kConfigSoftware = 73,
    kConfigAgent = 74,
    kConfigName = 75,
    kTestSummary = 76,
    kExtBatteryAge = 77,
    kLimitInputVolts = 78,
    kLimitInputFrequency = 79,
    kLimitOutputPower = 80,
    kLimitLowBattery = 81,
    kLimitAudible = 82,
    kLimitLowTransfer = 83,
    kLimitHighTransfer = 84,
    kLimitExtLow = 85,
    kLimitExtHigh = 86,
    kResultSummary = 87,
    kExtAlertLevel = 88,
    kExtConfigWord = 89,
    kSpinLockBattery = 90,
    kSpinLockSystem = 91,
    kFirstOutlet = 92,
};

// The alert-level control command. It is listed in the command list unless the alert object
// reported itself unsupported, and it is handled both as a query (parameter 0) and as a set.
constexpr uint8_t kCommandAlert = 0x9A;

// One fixed table entry. block is the command the entry is polled for, and the entries of one
// command lie together. extension and instance are passed on to SnmpAppendEntry, and
// SnmpEntryApplies later uses them to drop extension objects and per-phase or per-outlet rows that
// do not exist on this unit.
struct EntryDefinition {
    const char* suffix;  // "x" first: under enterprise 534
    uint8_t block;
    bool extension;
    bool instance;
};

// The order here fixes every index in the enum above and every start index returned by
// SnmpUpsMibVariant's lambda. Inserting or removing a row shifts all later indices and breaks the
// static_assert below.
constexpr EntryDefinition kFixedEntries[] = {
    {"1.2.0", '0', false, false},
    {"1.2.0", 1, false, false},     {"4.3.0", 1, false, false},      {"3.2.0", 1, false, false},
    {"x12.1.0", 1, false, false},   {"x8.2.0", 1, false, false},     {"5.2.0", 1, false, false},
    {"9.5.0", 1, false, false},     {"x1.4.0", 1, false, false},     {"x13.2.0", 1, false, false},
    {"1.1.0", 1, false, false},     {"x13.1.0", 1, false, false},
    {"9.1.0", 2, false, false},     {"3.3.1.3.1", 2, false, true},   {"9.3.0", 2, false, false},
    {"4.4.1.2.1", 2, false, true},  {"5.3.1.2.1", 2, false, true},   {"4.2.0", 2, false, false},
    {"4.4.1.3.1", 2, false, true},
    {"1.3.0", '1', false, false},   {"1.4.0", '1', false, false},    {"1.2.0", '1', false, false},
    {"3.3.1.4.1", '4', false, true}, {"3.3.1.4.2", '4', false, true}, {"3.3.1.4.3", '4', false, true},
    {"4.4.1.4.1", '4', false, true}, {"3.3.1.5.1", '4', false, true}, {"3.3.1.5.2", '4', false, true},
    {"3.3.1.5.3", '4', false, true}, {"4.2.0", '4', false, false},    {"3.3.1.2.1", '4', false, true},
    {"5.1.0", '4', false, false},    {"2.6.0", '4', false, false},    {"2.5.0", '4', false, false},
    {"2.4.0", '4', false, false},    {"2.3.0", '4', false, false},    {"4.4.1.5.1", '4', false, true},
    {"4.4.1.5.2", '4', false, true}, {"4.4.1.5.3", '4', false, true}, {"5.3.1.2.1", '4', false, true},
    {"5.3.1.2.2", '4', false, true}, {"5.3.1.2.3", '4', false, true}, {"3.3.1.3.1", '4', false, true},
    {"3.3.1.3.2", '4', false, true}, {"3.3.1.3.3", '4', false, true}, {"x6.1.0", '4', true, false},
    {"4.4.1.3.1", '4', false, true}, {"4.4.1.3.2", '4', false, true}, {"4.4.1.3.3", '4', false, true},
    {"2.7.0", '4', false, false},    {"4.4.1.2.1", '4', false, true}, {"4.4.1.2.2", '4', false, true},
    {"4.4.1.2.3", '4', false, true}, {"4.4.1.4.1", '4', false, true}, {"4.4.1.4.2", '4', false, true},
    {"4.4.1.4.3", '4', false, true}, {"3.1.0", '4', false, false},
    {"6.1.0", '3', false, false},       {"x12.2.1.2.1", '3', true, true}, {"x12.2.1.4.1", '3', true, true},
    {"x12.2.1.3.1", '3', true, true},   {"x12.2.1.7.1", '3', true, true}, {"4.1.0", '3', false, false},
    {"x4.5.0", '3', true, false},       {"8.3.0", '3', false, false},     {"8.2.0", '3', false, false},
    {"x9.6.0", '3', true, false},
    {"6.1.0", '5', false, false},   {"x7.1.0", '5', true, false},    {"3.3.1.3.1", '5', false, true},
    {"1.2.0", '6', false, false},   {"9.3.0", '6', false, false},    {"9.4.0", '6', false, false},
    {"1.3.0", '6', false, false},   {"1.4.0", '6', false, false},    {"1.5.0", '6', false, false},
    {"7.3.0", ';', false, false},   {"x2.5.0", ';', true, false},
    {"9.1.0", '<', false, false},   {"9.2.0", '<', false, false},    {"9.6.0", '<', false, false},
    {"9.7.0", '<', false, false},   {"9.8.0", '<', false, false},    {"9.9.0", '<', false, false},
    {"9.10.0", '<', false, false},  {"x6.2.0", '<', true, false},    {"x6.3.0", '<', true, false},
    {"7.3.0", '?', false, false},
    {"x13.4.0", 0x40, true, false},
    {"x13.1.0", 'C', true, false},
    {"7.2.0", 0xB1, false, false},
    {"7.2.0", 0xB2, false, false},
};
// The outlet rows are appended directly after these entries, so outlet n's first row sits at
// kFirstOutlet + 3 * (n - 1).
static_assert(sizeof kFixedEntries / sizeof kFixedEntries[0] == kFirstOutlet, "fixed entries precede the outlets");

// Meter format codes.
constexpr uint8_t kFloat = 81;
constexpr uint8_t kFrequency = 98;
constexpr uint8_t kInteger = 240;
constexpr uint8_t kCount = 226;

// Conditions a meter needs before it is mapped or written. They test the metering flags stored in
// the context, or the number of output phases.
enum class Line { Any, WithOutputFlag, WithoutOutputFlag, WithInputFlag, WithoutInputFlag, WithBypassFlag,
                  WithoutBypassFlag, OneOutputPhase, SeveralOutputPhases };

// meter is the 1-based position in the meter map kept in context.workArea. entry is a table index,
// or kLoadFactor. When tenths is set, a float meter is scaled by 0.1, so a reading of 2301 is sent
// as 230.1.
struct MeterDefinition {
    uint8_t meter;
    uint8_t entry;  // kLoadFactor: the load factor of a phase
    uint8_t code;
    bool tenths;
    Line line;
    uint8_t phase;  // for load factors
};

constexpr uint8_t kLoadFactor = 0xFF;

// Where two meters read the same entry, their line conditions are opposites. For example, entry 39
// is meter 10 with the bypass flag and meter 54 without it, so an entry never gets two meter
// numbers in one pass. Meter numbers are unique, which lets workArea[meter - 1] identify a
// definition.
constexpr MeterDefinition kUpsMibMeters[] = {
    {1, 50, kFloat, false, Line::WithOutputFlag, 0},     {2, 51, kFloat, false, Line::WithOutputFlag, 0},
    {3, 52, kFloat, false, Line::WithOutputFlag, 0},     {4, 42, kFloat, false, Line::WithInputFlag, 0},
    {5, 43, kFloat, false, Line::WithInputFlag, 0},      {6, 44, kFloat, false, Line::WithInputFlag, 0},
    {10, 39, kFloat, false, Line::WithBypassFlag, 0},    {11, 40, kFloat, false, Line::WithBypassFlag, 0},
    {12, 41, kFloat, false, Line::WithBypassFlag, 0},    {19, 22, kFloat, true, Line::Any, 0},
    {20, 23, kFloat, true, Line::Any, 0},                {21, 24, kFloat, true, Line::Any, 0},
    {22, 25, kFloat, false, Line::OneOutputPhase, 0},    {23, 26, kFloat, false, Line::Any, 0},
    {28, 29, kFrequency, true, Line::Any, 0},            {29, 30, kFrequency, true, Line::Any, 0},
    {31, 31, kFrequency, true, Line::Any, 0},            {33, 32, kFloat, true, Line::Any, 0},
    {34, 33, kFloat, true, Line::Any, 0},                {35, 34, kInteger, false, Line::Any, 0},
    {36, 35, kInteger, false, Line::Any, 0},             {48, 36, kInteger, false, Line::Any, 0},
    {49, 37, kInteger, false, Line::Any, 0},             {50, 38, kInteger, false, Line::Any, 0},
    {54, 39, kFloat, false, Line::WithoutBypassFlag, 0}, {55, 40, kFloat, false, Line::WithoutBypassFlag, 0},
    {56, 41, kFloat, false, Line::WithoutBypassFlag, 0}, {57, 42, kFloat, false, Line::WithoutInputFlag, 0},
    {58, 43, kFloat, false, Line::WithoutInputFlag, 0},  {59, 44, kFloat, false, Line::WithoutInputFlag, 0},
    {63, 45, kInteger, false, Line::Any, 0},             {66, 46, kFloat, true, Line::Any, 0},
    {67, 47, kFloat, true, Line::Any, 0},                {68, 48, kFloat, true, Line::Any, 0},
    {69, kLoadFactor, kFloat, false, Line::Any, 1},      {70, kLoadFactor, kFloat, false, Line::Any, 2},
    {71, kLoadFactor, kFloat, false, Line::Any, 3},      {78, 49, kFloat, false, Line::Any, 0},
    {79, 50, kFloat, false, Line::WithoutOutputFlag, 0}, {80, 51, kFloat, false, Line::WithoutOutputFlag, 0},
    {81, 52, kFloat, false, Line::WithoutOutputFlag, 0}, {83, 53, kFloat, false, Line::SeveralOutputPhases, 0},
    {84, 54, kFloat, false, Line::SeveralOutputPhases, 0}, {85, 55, kFloat, false, Line::SeveralOutputPhases, 0},
    {92, 56, kInteger, false, Line::Any, 0},
};
// Meter 36 reads entry 35 (suffix 2.3.0), and meters() multiplies its value by 60. Meter 23 is
// replaced by the sum of the per-phase input power rows.
constexpr uint8_t kRuntimeMeter = 36;
constexpr uint8_t kInputWattsMeter = 23;

// The fixed alarm map of this variant: the XCP alarms block '5' reports,
// in order.
constexpr uint8_t kAlarmMap[29] = {0x00, 0x00, 0x08, 0x02, 0x04, 0x00, 0x80, 0x8B, 0x00, 0x82,
                                   0x00, 0x10, 0x00, 0x02, 0x00, 0x00, 0x10, 0x02, 0xA0, 0x00,
                                   0x00, 0x03, 0x00, 0x21, 0x03, 0x40, 0x00, 0x40, 0x74};
constexpr uint8_t kIdentificationTail[] = {0x00, 0x6A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x0F, 0x00};
// Longest model text the identification block carries.
constexpr size_t kModelTextMax = 64;
// Number of blanks sent as the model text when the identity model object gave no text.
constexpr size_t kMissingModelBlanks = 16;

// Alarm bits (bit k-1 for the well-known alarm k).
constexpr uint32_t kBitOnBattery = 1u << 1;
constexpr uint32_t kBitLowBattery = 1u << 2;
constexpr uint32_t kBitOverload = 1u << 7;

// Returns the polled value, or `missing` when the object did not answer, clamped into 0..most. For
// example, -1 becomes 0 and 300 becomes 255 when most keeps its default.
uint8_t countByte(const SnmpState& state, uint8_t index, int32_t missing, int32_t most = 255) {
    const int32_t value = state.answered(index) ? state.valueOf(index) : missing;
    return static_cast<uint8_t>(std::clamp<int32_t>(value, 0, most));
}

// True for a nominal voltage in 198..218 or 230..250.
bool inBand(int32_t nominal) { return (nominal >= 198 && nominal <= 218) || (nominal >= 230 && nominal <= 250); }

// Returns 1 when a line reading counts as present. Below 30 V the nominal voltage alone decides.
// From 30 to 199 V the result is 0. From 200 to 400 V the reading must lie within a tenth of an
// in-band nominal: with nominal 230, readings 207..253 give 1, and with nominal 120 every reading
// gives 0. Above 400 V the result is 1.
uint8_t lineFlag(int32_t volts, int32_t nominal) {
    if (volts < 30) {
        return inBand(nominal) ? 1 : 0;
    }
    if (volts < 200) {
        return 0;
    }
    if (volts <= 400) {
        const int64_t tolerance = static_cast<int64_t>(nominal) / 10;
        return inBand(nominal) && volts >= nominal - tolerance && volts <= nominal + tolerance ? 1 : 0;
    }
    return 1;
}

bool indexInRange(uint8_t index, uint8_t first, uint8_t last) { return index >= first && index <= last; }

// Pseudo-command 1.
int32_t upsMibIdentity(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    // Builds the five identity bytes: output phases, input phases, outlets (capped at
    // kSnmpUpsMibOutletsMax), whether the extension probe answered, and bypass lines. As a side
    // effect it resets and refills the context fields that later blocks read.
    SnmpContext& context = state.context;
    const SnmpOidEntry* model = state.entry(kUpsMibModel);
    if (model == nullptr || !model->hasValue() || !model->isText) {
        return XCPERR_CONNECTFAILED;
    }
    // Defaults used when neither the extension objects nor the model rules supply a value.
    context.statusByte = 0;
    context.machineCode = 0;
    context.configurationWord = 32;
    context.outputPhases = countByte(state, kOutputLines, 1);
    context.inputPhases = countByte(state, kInputLines, 1);
    const uint8_t outlets = countByte(state, kOutletCount, 0, kSnmpUpsMibOutletsMax);
    const uint8_t extension = state.answered(kExtensionProbe) ? 1 : 0;
    const uint8_t bypass = countByte(state, kBypassLines, 0);
    // A missing or negative rating is stored as 0.
    context.vaRating = static_cast<uint32_t>(std::max(0, state.valueOf(kRatingVa)));
    // Extension objects override the defaults one by one, and only those that answered.
    if (extension != 0) {
        if (state.answered(kExtStatusByte)) {
            context.statusByte = static_cast<uint8_t>(state.valueOf(kExtStatusByte));
        }
        if (state.answered(kExtMachineCode)) {
            context.machineCode = static_cast<uint16_t>(state.valueOf(kExtMachineCode));
        }
        if (state.answered(kExtConfiguration)) {
            context.configurationWord = static_cast<uint16_t>(state.valueOf(kExtConfiguration));
        }
    } else if (FindTextNoCase(state.textOf(kManufacturer).c_str(), "apc") != nullptr) {
        context.statusByte = 14;
        SnmpApcModel(context, model->text);
    }
    return SnmpCopyOut({context.outputPhases, context.inputPhases, outlets, extension, bypass}, out, size, length);
}

// Pseudo-command 2: the metering flags and the load factors.
int32_t metering(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    SnmpContext& context = state.context;
    // The frequency entry is divided by 10, so a reading of 500 is passed as 50. That matches the
    // 50 that SnmpUpsMibLineFlags tests.
    const int32_t nominalOutput = state.valueOf(kNominalOutput);
    const SnmpLineFlags flags = SnmpUpsMibLineFlags(
        context.inputPhases, context.outputPhases, state.valueOf(kNominalInput), state.valueOf(kLineInputVolts),
        nominalOutput, state.valueOf(kLineOutputVolts), state.valueOf(kLineBypassVolts),
        state.valueOf(kLineFrequency) / 10);
    // Load factors are computed only when the output current row answered. The array is zeroed
    // first, so phases beyond outputPhases stay 0.
    context.loadFactorsValid = state.answered(kLineOutputCurrent);
    context.loadFactors.fill(0.0f);
    if (context.loadFactorsValid) {
        const float phases = context.outputPhases > 0 ? static_cast<float>(context.outputPhases) : 1.0f;
        // The factor is the VA rating per nominal output volt, multiplied by 1.73 for several
        // output phases with the output flag set, and divided by the phase count. For example,
        // 6000 VA at 230 V on one phase gives 26.09. On three flagged phases it gives 6000 / 230 *
        // 1.73 / 3 ≈ 15.04. A nominal output of 0 uses 1 before these steps.
        float factor = nominalOutput != 0 ? static_cast<float>(context.vaRating) / static_cast<float>(nominalOutput)
                                          : 1.0f;
        if (context.outputPhases > 1 && flags.output != 0) {
            factor *= 1.73f;
        }
        factor /= phases;
        for (size_t phase = 0; phase < context.loadFactors.size() && phase < context.outputPhases; ++phase) {
            context.loadFactors[phase] = factor;
        }
    }
    return SnmpCopyOut({flags.input, flags.output, flags.bypass}, out, size, length);
}

// Any returns true, so meters marked Any depend only on their object or on the load-factor checks.
bool lineHolds(const SnmpContext& context, Line line) {
    switch (line) {
    case Line::WithOutputFlag: return context.outputMetering != 0;
    case Line::WithoutOutputFlag: return context.outputMetering == 0;
    case Line::WithInputFlag: return context.inputMetering != 0;
    case Line::WithoutInputFlag: return context.inputMetering == 0;
    case Line::WithBypassFlag: return context.bypassMetering != 0;
    case Line::WithoutBypassFlag: return context.bypassMetering == 0;
    case Line::OneOutputPhase: return context.outputPhases == 1;
    case Line::SeveralOutputPhases: return context.outputPhases >= 2;
    default: return true;
    }
}

// Gives every metered entry its meter number and code and builds the meter
// map: a meter is present when its object answered and its phase and line
// conditions hold.
void assignMeters(SnmpState& state) {
    // Clearing workArea and every entry's meter fields first means a meter that no longer
    // qualifies drops out of the map instead of keeping an old number.
    SnmpContext& context = state.context;
    context.workArea.fill(0);
    for (SnmpOidEntry& entry : context.table) {
        entry.meterNumber = 0;
        entry.meterCode = 0;
    }
    for (const MeterDefinition& meter : kUpsMibMeters) {
        if (!lineHolds(context, meter.line)) {
            continue;
        }
        if (meter.entry == kLoadFactor) {
            // A load-factor meter needs valid factors and a phase that exists. With two output
            // phases, meters 69 and 70 qualify and meter 71 does not.
            if (!context.loadFactorsValid || meter.phase > context.outputPhases) {
                continue;
            }
        } else {
            SnmpOidEntry* entry = state.entry(meter.entry);
            // A table meter needs an answered value and an entry that SnmpEntryApplies accepts for
            // the current phase and outlet counts.
            if (entry == nullptr || !entry->hasValue() || !SnmpEntryApplies(state, *entry)) {
                continue;
            }
            entry->meterNumber = meter.meter;
            entry->meterCode = meter.code;
        }
        // Records the meter's format code at its 1-based position. This map is sent in block '1'
        // and is read back by meters().
        context.workArea[meter.meter - 1] = meter.code;
    }
}

// Fills `commands` with the supported command codes in a fixed order and returns their count. The
// outlet, info, extension-with-outlets and alert conditions each add optional codes.
uint8_t commandList(const SnmpState& state, std::vector<uint8_t>& commands) {
    const SnmpContext& context = state.context;
    commands = {0x31, 0x33, 0x34, 0x35, 0x36, 0x3B, 0x3C, 0x3F, 0x40};
    if (context.outletCount > 0) {
        commands.push_back(0x41);
    }
    commands.push_back(0x43);
    if (context.infoValid != 0) {
        commands.insert(commands.end(), {0x89, 0x8A, 0x8B, 0x91, 0x93});
    }
    commands.push_back(0x95);
    if (context.extensionMib != 0 && context.outletCount > 0) {
        commands.push_back(0x97);
    }
    const SnmpOidEntry* alert = state.entry(kExtAlertLevel);
    // A missing alert entry still adds the alert command. Only an entry that reported unsupported
    // removes it.
    if (alert == nullptr || !alert->unsupported()) {
        commands.push_back(kCommandAlert);
    }
    commands.push_back(0xB1);
    commands.push_back(0xB2);
    return static_cast<uint8_t>(commands.size());
}

int32_t identification(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    SnmpContext& context = state.context;
    // The versions parsed here are kept in the context. The meter map is rebuilt at this point, so
    // block '1' always reports meters that match the current phase counts and flags.
    context.versions = SnmpParseVersionText(state.textOf(kIdentSoftware), state.textOf(kIdentAgent));
    assignMeters(state);
    SnmpFrameWriter writer(out, size);
    // The first frame carries the version pairs (second byte first), the rating in units of 50 VA,
    // the output phases and the model text. For example, 3000 VA is sent as 60.
    writer.begin(1, 0x01);
    writer.u8(context.versions.size());
    for (const auto& version : context.versions) {
        writer.u8(version[1]);
        writer.u8(version[0]);
    }
    writer.u8(0);
    writer.u16(context.vaRating / 50);
    writer.u8(context.outputPhases);
    writer.u8(0);
    const SnmpOidEntry* model = state.entry(kIdentModel);
    if (model != nullptr && model->hasValue() && model->isText) {
        // Model text is cut at kModelTextMax characters, and its length byte precedes it.
        const size_t textLength = std::min(model->text.size(), kModelTextMax);
        writer.u8(textLength);
        writer.text(model->text, textLength, ' ');
    } else {
        writer.u8(kMissingModelBlanks);
        writer.text(std::string(), kMissingModelBlanks, ' ');
    }
    writer.end();
    // The second frame is the meter map: each byte is the format code of the meter at that
    // position, or 0 for an absent meter.
    writer.begin(1, 0x02);
    writer.u8(0x5C);
    writer.bytes(context.workArea.data(), context.workArea.size());
    writer.end();
    // The third frame carries the alarm map, the fixed tail, the command count, the outlet block
    // size and two fixed bytes.
    writer.begin(1, 0x83);
    writer.u8(sizeof kAlarmMap);
    writer.bytes(kAlarmMap, sizeof kAlarmMap);
    writer.bytes(kIdentificationTail, sizeof kIdentificationTail);
    std::vector<uint8_t> commands;
    writer.u8(commandList(state, commands));
    // Size of block 'A': two header bytes plus six bytes per outlet. For example, 4 outlets give
    // 26, and no outlets give 0.
    writer.u16(context.outletCount > 0 ? context.outletCount * 6 + 2 : 0);
    writer.u8(0x1C);
    writer.u8(0x00);
    writer.end();
    return writer.finish(length);
}

int32_t meters(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    const SnmpContext& context = state.context;
    // An all-zero map means the map was never built or was reset by SnmpBuildTableUpsMib, so it is
    // built here before use.
    if (std::all_of(context.workArea.begin(), context.workArea.end(), [](uint8_t code) { return code == 0; })) {
        assignMeters(state);
    }
    SnmpFrameWriter writer(out, size);
    writer.begin('4' - 0x30, 0x81);
    // Meters are written in kUpsMibMeters order, which is also their meter-number order. Only
    // meters present in the map and whose line condition still holds are written.
    for (const MeterDefinition& meter : kUpsMibMeters) {
        const uint8_t code = context.workArea[meter.meter - 1];
        if (code == 0 || code != meter.code || !lineHolds(context, meter.line)) {
            continue;
        }
        if (meter.entry == kLoadFactor) {
            writer.f32(context.loadFactors[meter.phase - 1]);
            continue;
        }
        // A meter the map announced is written even when its object stopped
        // answering (as zeros), so the values stay where the map says.
        double value = state.valueOf(meter.entry);
        // Input watts is the sum of the power rows of at most three input phases. Phases beyond
        // inputPhases are left out.
        if (meter.meter == kInputWattsMeter) {
            value = 0;
            for (uint8_t phase = 0; phase < std::min<uint8_t>(context.inputPhases, 3); ++phase) {
                value += state.valueOf(static_cast<uint8_t>(kInputPower1 + phase));
            }
        }
        if (!state.answered(meter.entry)) {
            writer.u32(0);
        } else if (code == kInteger || code == kCount) {
            // Integer and count meters are sent as 32-bit integers. The runtime meter is
            // multiplied by 60, so 12 becomes 720.
            writer.u32(static_cast<uint32_t>(static_cast<int64_t>(value) * (meter.meter == kRuntimeMeter ? 60 : 1)));
        } else {
            writer.f32(static_cast<float>(meter.tenths ? value * 0.1 : value));
        }
    }
    // A frame with no meters is reported as an unsupported block rather than sent empty.
    if (writer.dataLength() == 0) {
        return XCPERR_BLOCKNOTSUPPORTED;
    }
    writer.end();
    return writer.finish(length);
}

// Picks the status code and flag byte from the output source value and the alarm bits. Sources 3,
// 8 and 9 depend on whether any alarm is set. Values without a case use the on-battery bit.
void startStatusBytes(uint32_t bits, int32_t source, uint8_t& code, uint8_t& flags) {
    const bool onBattery = (bits & kBitOnBattery) != 0;
    switch (source) {
    case 2: code = 0x10; flags = onBattery ? 8 : 192; break;
    case 4: code = 96; flags = 134; break;
    case 5: code = 240; flags = (bits & kBitLowBattery) != 0 ? 58 : 26; break;
    case 6: code = 98; flags = 134; break;
    case 7: code = 99; flags = 134; break;
    case 10: code = 81; flags = 150; break;
    case 11: code = 100; flags = 134; break;
    case 3:
    case 8:
    case 9: code = bits != 0 ? 64 : 80; flags = 210; break;
    default:
        code = onBattery ? 240 : 64;
        flags = onBattery ? 24 : 130;
        break;
    }
    // An overload alarm replaces the code chosen by the source, but not the flags.
    if ((bits & kBitOverload) != 0) {
        code = 224;
    }
}

// A delay in seconds, or in minutes above half an hour.
uint16_t delayField(int32_t seconds, bool& inMinutes) {
    // Up to 1800 s the delay stays in seconds. Above that it is sent in whole minutes, so 3600 s
    // becomes 60 with inMinutes set and 1830 s becomes 30.
    inMinutes = seconds > 1800;
    return static_cast<uint16_t>(inMinutes ? seconds / 60 : seconds);
}

int32_t status(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    const SnmpContext& context = state.context;
    // The alarm table is walked only when the present-alarm count is positive, so a count of 0 or
    // an unanswered count gives no bits and no SNMP traffic.
    const int32_t present = state.valueOf(kAlarmsPresent);
    const uint32_t bits = present > 0 ? SnmpWalkAlarmTable(state, present) : 0;
    // The extension output source takes priority over the standard one. Source 1 is used when
    // neither answered and falls to the default case of startStatusBytes.
    const int32_t source = state.answered(kExtOutputSource) ? state.valueOf(kExtOutputSource)
                           : state.answered(kOutputSource) ? state.valueOf(kOutputSource)
                                                            : 1;
    uint8_t code = 0;
    uint8_t flags = 0;
    startStatusBytes(bits, source, code, flags);
    const uint8_t outlet = context.outletSelector;
    // When an outlet is selected, its objects replace the whole-UPS delay objects. Outlet states 2
    // and 4 override the code and flags.
    if (outlet != 0) {
        const int32_t outletState = state.valueOf(kOutletState);
        if (outletState == 2 || outletState == 4) {
            code = 33;
            flags = (bits & kBitOnBattery) != 0 ? 8 : 192;
        }
    }
    // The timer byte starts at 5. A startup delay sets it to 13 when in minutes or 77 when in
    // seconds. A shutdown delay then adds 0x02 or 0x22, and a positive restart adds 0x10. For
    // example, no startup, a 120 s shutdown and no restart give 5 + 0x22 = 39.
    uint8_t timers = 5;
    bool minutes = false;
    const int32_t startup = state.valueOf(outlet != 0 ? kOutletStartup : kStartupDelay);
    const uint16_t startupField = delayField(startup, minutes);
    if (minutes) {
        timers = 13;
    } else if (startup > 0) {
        timers = 77;
    }
    const int32_t shutdown = state.valueOf(outlet != 0 ? kOutletShutdown : kShutdownDelay);
    // delayField overwrites `minutes`, so this test sees only the shutdown delay.
    const uint16_t shutdownField = delayField(shutdown, minutes);
    if (minutes) {
        timers = static_cast<uint8_t>(timers + 0x02);
    } else if (shutdown > 0) {
        timers = static_cast<uint8_t>(timers + 0x22);
    }
    const int32_t restart = state.valueOf(outlet != 0 ? kOutletRestart : kExtRestart);
    if (restart > 0) {
        timers = static_cast<uint8_t>(timers + 0x10);
    }
    SnmpFrameWriter writer(out, size);
    writer.begin('3' - 0x30, 0x81);
    writer.u8(code);
    writer.u8(flags);
    writer.zeros(2);
    writer.u8(timers);
    writer.u16(startupField);
    writer.zeros(4);
    writer.u16(shutdownField);
    writer.zeros(4);
    writer.u16(static_cast<uint32_t>(restart));
    // The outlet number is appended only for an outlet query, so that frame is one byte longer.
    if (outlet != 0) {
        writer.u8(outlet);
    }
    writer.end();
    return writer.finish(length);
}

int32_t alarmBlock(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    // Each byte reports one alarm in the order of kAlarmMap. It is the shown level when the
    // alarm's bit is set and 0 otherwise.
    const int32_t present = state.valueOf(kAlarmsPresent5);
    const uint32_t bits = present > 0 ? SnmpWalkAlarmTable(state, present) : 0;
    auto bit = [bits](int n) { return (bits & (1u << n)) != 0; };
    // The input-volts alarm byte needs both the bit-5 alarm and an input-volts object that
    // answered exactly 0. A missing answer does not count as 0.
    const bool inputGone = state.answered(kUpsMibAlarmInputVolts) && state.valueOf(kUpsMibAlarmInputVolts) == 0;
    const uint8_t bytes[] = {
        static_cast<uint8_t>(bit(24) ? 8 : 0),   static_cast<uint8_t>(bit(7) ? 12 : 0),
        static_cast<uint8_t>(bit(12) ? 12 : 0),  static_cast<uint8_t>(bit(22) ? 16 : 0),
        static_cast<uint8_t>(bit(2) ? 16 : 0),   static_cast<uint8_t>(bit(5) ? 12 : 0),
        static_cast<uint8_t>(bit(5) && inputGone ? 12 : 0),
        static_cast<uint8_t>(bit(19) ? 12 : 0),  static_cast<uint8_t>(bit(4) ? 12 : 0),
        static_cast<uint8_t>(bit(18) ? 12 : 0),  static_cast<uint8_t>(bit(11) ? 4 : 0),
        static_cast<uint8_t>(bit(9) ? 8 : 0),    static_cast<uint8_t>(bit(25) ? 12 : 0),
        static_cast<uint8_t>(bit(13) || bit(14) ? 12 : 0),
        static_cast<uint8_t>(bit(0) ? 12 : 0),   static_cast<uint8_t>(bit(3) ? 12 : 0),
        static_cast<uint8_t>(bit(1) ? 12 : 0),   static_cast<uint8_t>(bit(8) ? 12 : 0),
        static_cast<uint8_t>(bit(20) ? 8 : 0),   static_cast<uint8_t>(bit(10) ? 4 : 0),
        static_cast<uint8_t>(bit(16) ? 12 : 0),  static_cast<uint8_t>(bit(15) ? 12 : 0),
        static_cast<uint8_t>(bit(21) ? 16 : 0),  static_cast<uint8_t>(bit(6) ? 12 : 0),
        static_cast<uint8_t>(bit(26) ? 8 : 0),   static_cast<uint8_t>(bit(28) ? 4 : 0),
        static_cast<uint8_t>(bit(17) ? 12 : 0),  static_cast<uint8_t>(bit(27) ? 8 : 0),
    };
    static_assert(sizeof bytes == 28, "one byte per alarm of the alarm map");
    SnmpFrameWriter writer(out, size);
    writer.begin('5' - 0x30, 0x81);
    writer.bytes(bytes, sizeof bytes);
    writer.end();
    return writer.finish(length);
}

// The ID and message fields of the UPS name text: "ID:" gives the serial
// number (letters and digits), "Msg:" 16 characters of message.
void nameFields(const std::string& text, std::string& message, std::string& serial) {
    // Both fields start as 16 blanks. "ID:" copies up to 16 letters or digits after any leading
    // non-alphanumerics. "Msg:" copies the next 16 characters, with characters other than letters,
    // digits, '-' and space turned into blanks, and ends the scan. For example, "ID: AB12 Msg:
    // Hi!" gives serial "AB12" and message "Hi", each padded with blanks.
    message.assign(16, ' ');
    serial.assign(16, ' ');
    auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 3, "ID:") == 0) {
            i += 3;
            while (i < text.size() && !alnum(text[i])) {
                ++i;
            }
            size_t taken = 0;
            while (i < text.size() && taken < 16 && alnum(text[i])) {
                serial[taken++] = text[i++];
            }
            // Scanning continues after the serial, so a later "Msg:" is still found. A second
            // "ID:" overwrites the start of the serial.
            continue;
        }
        if (text.compare(i, 4, "Msg:") == 0) {
            i += 4;
            while (i < text.size() && !alnum(text[i])) {
                ++i;
            }
            for (size_t k = 0; k < 16 && i + k < text.size(); ++k) {
                const char c = text[i + k];
                message[k] = alnum(c) || c == '-' || c == ' ' ? c : ' ';
            }
            return;
        }
        ++i;
    }
}

// Maps a test result value to its XCP code: 1→2, 2 and 3→4, 4→3, 5→1 and anything else→0. An
// object that did not answer gives `missing`.
uint8_t testCode(const SnmpState& state, uint8_t index, uint8_t missing) {
    if (!state.answered(index)) {
        return missing;
    }
    switch (state.valueOf(index)) {
    case 1: return 2;
    case 2:
    case 3: return 4;
    case 4: return 3;
    case 5: return 1;
    default: return 0;
    }
}

int32_t configuration(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    const SnmpContext& context = state.context;
    // Versions are parsed again here from the configuration block's own text objects. The
    // identification block's parsed copy in the context is not used.
    const SnmpVersions versions = SnmpParseVersionText(state.textOf(kConfigSoftware), state.textOf(kConfigAgent));
    std::string message;
    std::string serial;
    nameFields(state.textOf(kConfigName), message, serial);
    SnmpFrameWriter writer(out, size);
    writer.begin('6' - 0x30, 0x81);
    writer.u16(context.machineCode);
    // The first run of decimal digits in the model text, or 0 when there is none. "Model 9130 XL"
    // gives 9130.
    writer.u16(SnmpFirstNumber(state.textOf(kConfigModel)));
    writer.zeros(4);
    writer.u16(static_cast<uint32_t>(state.valueOf(kConfigOutputVolts)));
    writer.u16(static_cast<uint32_t>(state.valueOf(kConfigOutputFrequency) / 10));
    // 120 is sent only for three output phases. Any other count sends 0.
    writer.u8(context.outputPhases == 3 ? 120 : 0);
    writer.zeros(3);
    writer.u8(0xFE);
    writer.zeros(19);
    // Each version goes out second byte first, as in block '1'.
    for (const auto& version : versions) {
        writer.u8(version[1]);
        writer.u8(version[0]);
    }
    writer.u8(context.statusByte);
    writer.u8(0x23);
    writer.text(message, 16, ' ');
    writer.text(serial, 16, ' ');
    writer.end();
    return writer.finish(length);
}

int32_t batteryTest(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    SnmpFrameWriter writer(out, size);
    writer.begin(';' - 0x30, 0x81);
    // An unanswered test summary reports 3.
    writer.u8(testCode(state, kTestSummary, 3));
    writer.zeros(18);
    // The battery age adds a marker byte 1, the age and a 0 byte. Without the age object, two
    // zeros are sent, so the frame is one byte shorter.
    if (state.answered(kExtBatteryAge)) {
        writer.u8(1);
        writer.u8(static_cast<uint32_t>(state.valueOf(kExtBatteryAge)));
        writer.u8(0);
    } else {
        writer.zeros(2);
    }
    writer.end();
    return writer.finish(length);
}

int32_t results(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    SnmpFrameWriter writer(out, size);
    writer.begin('?' - 0x30, 0x81);
    writer.u8(1);
    writer.u8(1);
    writer.u8(testCode(state, kResultSummary, 0));
    writer.end();
    return writer.finish(length);
}

int32_t limits(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    const bool extension = state.context.extensionMib != 0;
    uint8_t audible = 0;
    if (state.answered(kLimitAudible)) {
        const int32_t value = state.valueOf(kLimitAudible);
        // Audible setting 1 maps to 0, 3 to 2 and any other answered value to 1. An unanswered
        // object gives 0.
        audible = value == 1 ? 0 : value == 3 ? 2 : 1;
    }
    SnmpFrameWriter writer(out, size);
    writer.begin('<' - 0x30, 0x81);
    // Frequency is divided by 10 and output power by 50, the same scaling used for these values in
    // the configuration and identification blocks.
    writer.u16(static_cast<uint32_t>(state.valueOf(kLimitInputVolts)));
    writer.u16(static_cast<uint32_t>(state.valueOf(kLimitInputFrequency) / 10));
    writer.u16(static_cast<uint32_t>(state.valueOf(kLimitOutputPower) / 50));
    writer.u8(0x20);
    writer.u8(0x43);
    writer.zeros(8);
    writer.u8(static_cast<uint32_t>(state.valueOf(kLimitLowBattery)));
    writer.u8(audible);
    writer.u16(static_cast<uint32_t>(state.valueOf(kLimitLowTransfer)));
    writer.u16(static_cast<uint32_t>(state.valueOf(kLimitHighTransfer)));
    writer.zeros(3);
    // The two extension limits are sent only when the extension MIB is present. Otherwise their
    // bytes are 0.
    writer.u8(extension ? static_cast<uint32_t>(state.valueOf(kLimitExtLow)) : 0);
    writer.u8(extension ? static_cast<uint32_t>(state.valueOf(kLimitExtHigh)) : 0);
    writer.zeros(4);
    writer.end();
    return writer.finish(length);
}

int32_t commands(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    std::vector<uint8_t> list;
    // Uses the same list as block '1', so the two blocks agree on count and order.
    const uint8_t count = commandList(state, list);
    SnmpFrameWriter writer(out, size);
    writer.begin(0x40 - 0x30, 0x81);
    writer.u8(count);
    writer.u8(0x01);
    writer.bytes(list.data(), list.size());
    writer.end();
    return writer.finish(length);
}

int32_t outlets(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    const uint8_t count = state.context.outletCount;
    // Without outlets the block is reported as unsupported and no frame is written.
    if (count == 0) {
        return XCPERR_BLOCKNOTSUPPORTED;
    }
    SnmpFrameWriter writer(out, size);
    writer.begin('A' - 0x30, 0x81);
    writer.u8(count);
    writer.u8(6);
    for (uint8_t n = 1; n <= count; ++n) {
        // Outlet n's three rows start at kFirstOutlet + 3 * (n - 1). For outlet 2 that is 95, 96
        // and 97, read as state, then the two delay columns.
        const uint8_t first = static_cast<uint8_t>(kFirstOutlet + 3 * (n - 1));
        writer.u8(n);
        writer.u8(static_cast<uint32_t>(state.valueOf(first)));
        writer.u16(static_cast<uint32_t>(state.valueOf(static_cast<uint8_t>(first + 1))));
        writer.u16(static_cast<uint32_t>(state.valueOf(static_cast<uint8_t>(first + 2))));
    }
    writer.end();
    return writer.finish(length);
}

int32_t outputConfiguration(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    SnmpFrameWriter writer(out, size);
    writer.begin('C' - 0x30, 0x81);
    writer.u16(state.context.configurationWord);
    writer.u8(0);
    writer.end();
    return writer.finish(length);
}

// Builds the enterprise suffix of an outlet table cell. Column 3, outlet 2 gives "12.2.1.3.2".
std::string outletSuffix(int column, uint8_t outlet) {
    char text[32];
    std::snprintf(text, sizeof text, "12.2.1.%d.%u", column, static_cast<unsigned>(outlet));
    return text;
}

// Whole UPS: 255 or no outlet given.
constexpr uint8_t kWholeUps = 255;

// Off or on after a delay, for an outlet or the whole UPS. A delay of 0
// goes out as -1, which the MIB reads as no countdown.
int32_t setDelay(SnmpState& state, bool off, uint8_t outlet, int64_t delay, std::vector<SnmpSetBinding>& bindings) {
    // Outlet numbers above outletCount are rejected. kWholeUps targets the standard MIB's 8.2.0
    // (off) or 8.3.0 (on) instead of an outlet column.
    if (outlet != kWholeUps && outlet > state.context.outletCount) {
        return XCPERR_PARAMINVALID;
    }
    const int64_t value = delay == 0 ? -1 : delay;
    if (outlet != kWholeUps) {
        bindings.push_back(SnmpIntegerBinding(kEnterprise, outletSuffix(off ? 3 : 4, outlet).c_str(), value));
    } else {
        bindings.push_back(SnmpIntegerBinding(kUpsMib, off ? "8.2.0" : "8.3.0", value));
    }
    return XCPERR_NOERROR;
}

// Returns the parameter at `at`, or `missing` when the command carried fewer bytes.
uint8_t paramOr(const std::vector<uint8_t>& params, size_t at, uint8_t missing) {
    return at < params.size() ? params[at] : missing;
}

}  // namespace

const SnmpVariant& SnmpUpsMibVariant() {
    static const SnmpVariant variant{
        SnmpBuildTableUpsMib,
        [](uint8_t command) -> int {
            // Maps a command to the table index where its entries begin; -1 marks a command with
            // no entries. These values must track kFixedEntries. For example, '4' starts at 22 and
            // 'A' at kFirstOutlet.
            switch (command) {
            case SNMP_PROBE: return 0;
            case SNMP_PSEUDO_IDENTITY: return 1;
            case SNMP_PSEUDO_METERING: return 12;
            case '1': return 19;
            case '4': return 22;
            case '3': return 57;
            case '5': return 67;
            case '6': return 70;
            case ';': return 76;
            case '<': return 78;
            case '?': return 87;
            case 0x40: return 88;
            case 'C': return 89;
            case 0xB1: return 90;
            case 0xB2: return 91;
            case 'A': return kFirstOutlet;
            default: return -1;
            }
        },
        SnmpEntryApplies,
        SnmpSynthesizeUpsMib,
        SnmpSetUpsMib,
        [](uint8_t command) { return !SnmpIsBlockRead(command) && command != 'A'; },
    };
    return variant;
}

int32_t SnmpBuildTableUpsMib(SnmpContext& context) {
    context.table.clear();
    context.table.reserve(kSnmpUpsMibTableSize);
    for (const EntryDefinition& definition : kFixedEntries) {
        // A leading 'x' selects the enterprise root and is skipped before the suffix is appended.
        const bool enterprise = definition.suffix[0] == 'x';
        SnmpAppendEntry(context, enterprise ? kEnterprise : kUpsMib, definition.suffix + (enterprise ? 1 : 0),
                        definition.block, definition.extension, definition.instance);
    }
    // Rows for kSnmpUpsMibOutletsMax outlets are always appended, in columns 2, 5 and 6.
    // SnmpEntryApplies drops those above the unit's outlet count.
    for (uint8_t n = 1; n <= kSnmpUpsMibOutletsMax; ++n) {
        for (int column : {2, 5, 6}) {
            SnmpAppendEntry(context, kEnterprise, outletSuffix(column, n).c_str(), 'A', true, true);
        }
    }
    // Clearing the meter map and the load-factor flag makes meters() rebuild the map after the
    // table is rebuilt.
    context.workArea.fill(0);
    context.loadFactorsValid = false;
    return XCPERR_NOERROR;
}

bool SnmpEntryApplies(const SnmpState& state, const SnmpOidEntry& entry) {
    const SnmpContext& context = state.context;
    // Extension entries apply only when the extension MIB is present. Entries without an instance
    // apply in every other case.
    if (entry.kind == SNMP_KIND_EXTENSION && context.extensionMib == 0) {
        return false;
    }
    if (entry.instancePosition == 0) {
        return true;
    }
    const uint8_t instance = entry.instanceValue;
    const uint8_t index = entry.index;
    switch (entry.block) {
    // Status-block instance rows apply only while an outlet is selected and the instance is within
    // the outlet count.
    case '3': return context.outletSelector != 0 && context.outletCount >= instance;
    case '4':
        // Meter rows are gated by the phase count of their line: indices 22..24, 26..28, 30 and
        // 42..44 by input phases; 25, 46..48 and 50..55 by output phases; 39..41 by bypass phases.
        // With one input phase, instance 2 of entry 23 does not apply.
        if (indexInRange(index, 22, 24) || indexInRange(index, 26, 28) || index == 30 || indexInRange(index, 42, 44)) {
            return context.inputPhases >= instance;
        }
        if (index == 25 || indexInRange(index, 46, 48) || indexInRange(index, 50, 55)) {
            return context.outputPhases >= instance;
        }
        if (indexInRange(index, 39, 41)) {
            return context.bypassPhases >= instance;
        }
        return true;
    case 'A': return context.outletCount >= instance;
    default: return true;
    }
}

int32_t SnmpSynthesizeUpsMib(SnmpState& state, uint8_t* out, size_t size, size_t& length) {
    const uint8_t command = state.expectedCommand;
    switch (command) {
    case SNMP_PSEUDO_IDENTITY: return upsMibIdentity(state, out, size, length);
    case SNMP_PSEUDO_METERING: return metering(state, out, size, length);
    // The probe reply is one byte: 1 when the probe's model object answered with text, 0
    // otherwise.
    case SNMP_PROBE: {
        const SnmpOidEntry* model = state.entry(kUpsMibProbeModel);
        SnmpFrameWriter writer(out, size);
        writer.begin(0, 0x81);
        writer.u8(model != nullptr && model->hasValue() && model->isText ? 1 : 0);
        writer.end();
        return writer.finish(length);
    }
    case '1': return identification(state, out, size, length);
    case '3': return status(state, out, size, length);
    case '4': return meters(state, out, size, length);
    case '5': return alarmBlock(state, out, size, length);
    case '6': return configuration(state, out, size, length);
    case ';': return batteryTest(state, out, size, length);
    case '?': return results(state, out, size, length);
    case '<': return limits(state, out, size, length);
    case 0x40: return commands(state, out, size, length);
    case 'A': return outlets(state, out, size, length);
    case 'C': return outputConfiguration(state, out, size, length);
    default: break;
    }
    // Commands that are neither handled above nor control commands are unsupported.
    if (!SnmpIsControlCommand(command)) {
        return XCPERR_BLOCKNOTSUPPORTED;
    }
    std::vector<uint8_t> extra;
    // An alert query has parameter 0; a missing parameter counts as 1, not as a query. The integer
    // in the SNMP reply is stored in the alert entry and echoed as one extra byte, which is 0
    // without an entry.
    if (command == kCommandAlert && paramOr(state.params, 0, 1) == 0) {
        SnmpOidEntry* alert = state.entry(kExtAlertLevel);
        if (alert != nullptr && state.replyHasInteger) {
            alert->value = state.replyInteger;
            alert->isText = false;
            alert->status = SNMP_ENTRY_VALUE;
        }
        extra.push_back(static_cast<uint8_t>(alert != nullptr ? alert->valueOr0() : 0));
    } else if (state.hornQuery) {
        extra.push_back(6);
    }
    return SnmpControlAck(state, extra, out, size, length);
}

int32_t SnmpSetUpsMib(SnmpState& state) {
    const SnmpContext& context = state.context;
    const std::vector<uint8_t>& p = state.params;
    std::vector<SnmpSetBinding> bindings;
    int32_t check = XCPERR_NOERROR;
    uint8_t pdu = SNMP_SET_REQUEST;
    switch (state.expectedCommand) {
    case 0x89:
    // 0x8B switches off (8.2.0 or column 3) and 0x89 switches on (8.3.0 or column 4), each after a
    // 1 s delay. The outlet is parameter 0, or the whole UPS when absent.
    case 0x8B: check = setDelay(state, state.expectedCommand == 0x8B, paramOr(p, 0, kWholeUps), 1, bindings); break;
    case 0x91:
    case 0x93:
        // 0x93 switches off and 0x91 on. The delay is the 16-bit parameter at 0 in minutes,
        // converted to seconds, so 2 becomes 120. The outlet is parameter 2.
        check = setDelay(state, state.expectedCommand == 0x93, paramOr(p, 2, kWholeUps),
                         static_cast<int64_t>(SnmpParam16(p, 0)) * 60, bindings);
        break;
    case 0x8A: {
        if (p.empty()) {
            check = XCPERR_PARAMINVALID;
            break;
        }
        // A single parameter byte is the delay. Otherwise the first two bytes form a 16-bit delay.
        const int64_t delay = p.size() == 1 ? p[0] : SnmpParam16(p, 0);
        const uint8_t outlet = paramOr(p, 2, kWholeUps);
        // A restart uses the restart object when it answered. Otherwise it sends an off at `delay`
        // and an on at `delay + 10`, so a 30 s restart becomes off at 30 and on at 40.
        if (outlet != kWholeUps) {
            if (outlet == 0 || outlet > context.outletCount) {
                check = XCPERR_PARAMINVALID;
            } else if (state.answered(kOutletRestart)) {
                bindings.push_back(SnmpIntegerBinding(kEnterprise, outletSuffix(7, outlet).c_str(), delay));
            } else {
                bindings.push_back(SnmpIntegerBinding(kEnterprise, outletSuffix(3, outlet).c_str(), delay));
                bindings.push_back(SnmpIntegerBinding(kEnterprise, outletSuffix(4, outlet).c_str(), delay + 10));
            }
        } else if (state.answered(kExtRestart)) {
            bindings.push_back(SnmpIntegerBinding(kEnterprise, "9.6.0", delay));
        } else {
            bindings.push_back(SnmpIntegerBinding(kUpsMib, "8.2.0", delay));
            bindings.push_back(SnmpIntegerBinding(kUpsMib, "8.3.0", delay + 10));
        }
        break;
    }
    case 0x95:
        // Only sub-command 6 writes 9.8.0, with parameter 1 plus one. Any other parameter sends an
        // empty binding list.
        if (!p.empty() && p[0] == 6) {
            bindings.push_back(SnmpIntegerBinding(kUpsMib, "9.8.0", paramOr(p, 1, 0) + 1));
        }
        break;
    case 0x97: {
        const uint8_t sub = paramOr(p, 0, 0);
        const uint8_t outlet = paramOr(p, 1, kWholeUps);
        const uint16_t seconds = SnmpParam16(p, 2);
        // Sub-commands 3 and 4 switch the outlet off or on after a delay. Sub-commands 1 and 2
        // write column 5 or 6 of one outlet, or of every outlet for kWholeUps. An empty result,
        // such as no outlets or an outlet out of range, is rejected.
        if (sub == 3 || sub == 4) {
            check = setDelay(state, sub == 3, outlet, seconds, bindings);
        } else if (sub == 1 || sub == 2) {
            const int column = sub == 1 ? 5 : 6;
            if (outlet == kWholeUps) {
                for (uint8_t n = 1; n <= context.outletCount; ++n) {
                    bindings.push_back(SnmpIntegerBinding(kEnterprise, outletSuffix(column, n).c_str(), seconds));
                }
            } else if (outlet != 0 && outlet <= context.outletCount) {
                bindings.push_back(SnmpIntegerBinding(kEnterprise, outletSuffix(column, outlet).c_str(), seconds));
            }
            if (bindings.empty()) {
                check = XCPERR_PARAMINVALID;
            }
        } else {
            check = XCPERR_PARAMINVALID;
        }
        break;
    }
    case kCommandAlert: {
        // A missing parameter becomes 0xFE and falls into the invalid case. Parameter 0 turns the
        // request into a GET of the alert level with a null value.
        const uint8_t value = paramOr(p, 0, 0xFE);
        if (value == 0) {
            pdu = SNMP_GET_REQUEST;
            bindings.push_back(SnmpSetBinding{SnmpOidWithSuffix(kEnterprise, "13.4.0"), BER_NULL, {}});
        } else if (value >= 1 && value <= 4) {
            bindings.push_back(SnmpIntegerBinding(kEnterprise, "13.4.0", value));
        } else if (value == 255) {
            // The alert levels this card takes.
            SnmpAckFrame(state, CDR_ACCEPTED, {0, 1, 2, 3, 4});
            return XCPERR_NOERROR;
        } else {
            check = XCPERR_PARAMINVALID;
        }
        break;
    }
    case 0xB1:
    case 0xB2:
        // With the extension MIB, 0xB1 sets 8.1.0 to 1. Otherwise the test is started by echoing
        // the spin-lock value read for that test, together with the test identifier.
        if (state.expectedCommand == 0xB1 && context.extensionMib != 0) {
            bindings.push_back(SnmpIntegerBinding(kEnterprise, "8.1.0", 1));
        } else {
            const uint8_t lock = state.expectedCommand == 0xB1 ? kSpinLockBattery : kSpinLockSystem;
            bindings.push_back(SnmpIntegerBinding(kUpsMib, "7.2.0", state.valueOf(lock)));
            // upsTestId takes the test's identifier: upsTestQuickBatteryTest
            // or upsTestGeneralSystemsTest.
            const char* test = state.expectedCommand == 0xB1 ? "7.7.4" : "7.7.3";
            bindings.push_back(
                SnmpSetBinding{SnmpOidWithSuffix(kUpsMib, "7.1.0"), BER_OBJECT_ID, SnmpOidWithSuffix(kUpsMib, test)});
        }
        break;
    // Unknown control commands are acknowledged as not implemented, without any SNMP request.
    default: SnmpAckFrame(state, CDR_NOTIMPLEMENTED); return XCPERR_NOERROR;
    }
    // Parameter errors are answered with an acknowledgement frame, and the call still returns no
    // error.
    if (check != XCPERR_NOERROR) {
        SnmpAckFrame(state, CDR_PARAMINVALID);
        return XCPERR_NOERROR;
    }
    return SnmpSendBindings(state, pdu, bindings);
}

uint32_t SnmpWalkAlarmTable(SnmpState& state, int32_t count) {
    const std::vector<uint32_t> descrColumn{1, 3, 6, 1, 2, 1, 33, 1, 6, 2, 1, 2};
    const std::vector<uint32_t> timeColumn{1, 3, 6, 1, 2, 1, 33, 1, 6, 2, 1, 3};
    constexpr size_t kIndexArcsMax = 4;
    uint32_t bits = 0;
    std::vector<uint32_t> index;
    // Request ids continue from the context and are stored back at the end, so the next request
    // does not reuse an id spent on the walk.
    uint32_t requestId = state.context.requestId;
    // The walk reads at most kSnmpAlarmWalkMax rows, and fewer when the table ends or a request
    // fails.
    const int32_t rows = std::min(count, kSnmpAlarmWalkMax);
    for (int32_t row = 0; row < rows; ++row) {
        std::vector<uint32_t> descr = descrColumn;
        std::vector<uint32_t> time = timeColumn;
        // Each GETNEXT starts at the index of the previous row. The first request uses the bare
        // columns, so it returns the table's first row.
        descr.insert(descr.end(), index.begin(), index.end());
        time.insert(time.end(), index.begin(), index.end());
        SnmpOid descrOid;
        SnmpOid timeOid;
        SnmpEncodeOid(descr, descrOid);
        SnmpEncodeOid(time, timeOid);
        SnmpPdu pdu;
        if (SnmpGetNext(state, ++requestId, {descrOid, timeOid}, pdu) != XCPERR_NOERROR || pdu.bindings.empty()) {
            break;
        }
        const SnmpBinding& first = pdu.bindings[0];
        std::vector<uint32_t> arcs;
        // An answer outside the description column means the table ended.
        if (!SnmpDecodeOid(first.oid, first.oidLength, arcs) || arcs.size() <= descrColumn.size() ||
            !std::equal(descrColumn.begin(), descrColumn.end(), arcs.begin())) {
            break;
        }
        // At most four index arcs are kept for the next request, so a longer row index is cut when
        // the next request is built.
        const size_t indexArcs = std::min(arcs.size() - descrColumn.size(), kIndexArcsMax);
        index.assign(arcs.begin() + static_cast<std::ptrdiff_t>(descrColumn.size()),
                     arcs.begin() + static_cast<std::ptrdiff_t>(descrColumn.size() + indexArcs));
        std::vector<uint32_t> alarm;
        // Only rows whose description is an OID set a bit. Other values are skipped, but the walk
        // still advances.
        if (first.tag == BER_OBJECT_ID && SnmpDecodeOid(first.value, first.valueLength, alarm)) {
            const int bit = SnmpAlarmBitOf(alarm);
            if (bit >= 0) {
                bits |= 1u << bit;
            }
        }
    }
    state.context.requestId = requestId;
    return bits;
}

// Returns a bit number for an alarm OID. A well-known alarm k from 1 to 24, exactly one arc below
// the prefix, gives bit k - 1; for example, ...33.1.6.3.2 gives bit 1. Other OIDs under the
// standard prefix give -1.
int SnmpAlarmBitOf(const std::vector<uint32_t>& arcs) {
    static const std::vector<uint32_t> wellKnown{1, 3, 6, 1, 2, 1, 33, 1, 6, 3};
    static const std::vector<uint32_t> enterprise{1, 3, 6, 1, 4, 1, 534, 1, 7};
    auto under = [&arcs](const std::vector<uint32_t>& prefix) {
        return arcs.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), arcs.begin());
    };
    if (under(wellKnown)) {
        const uint32_t k = arcs[wellKnown.size()];
        return arcs.size() == wellKnown.size() + 1 && k >= 1 && k <= 24 ? static_cast<int>(k - 1) : -1;
    }
    if (!under(enterprise)) {
        return -1;
    }
    // Enterprise alarms are mapped by the arc after the prefix, and several arcs share a bit. Any
    // unlisted arc gives bit 17.
    switch (arcs[enterprise.size()]) {
    case 3: return 1;
    case 4: return 2;
    case 7: return 7;
    case 9: return 3;
    case 11:
    case 44: return 8;
    case 12: return 9;
    case 13:
    case 20: return 13;
    case 14: return 5;
    case 15: return 24;
    case 16: return 22;
    case 23: return 0;
    case 24: return 10;
    case 25: return 18;
    case 26: return 19;
    case 27: return 21;
    case 28: return 23;
    case 29:
    case 39:
    case 40:
    case 41: return 28;
    case 30: return 25;
    case 31: return 4;
    case 32: return 12;
    case 33: return 15;
    case 34: return 16;
    case 37: return 26;
    case 38: return 27;
    case 42: return 6;
    case 43: return 20;
    default: return 17;
    }
}

SnmpVersions SnmpParseVersionText(const std::string& text1, const std::string& text2) {
    SnmpVersions versions{};
    // One or two decimal digits read as binary-coded decimal.
    auto part = [](const std::string& text, size_t& at, uint8_t& out) {
        // Reads one or two digits as binary-coded decimal: "12" becomes 0x12 and "5" becomes 0x05.
        // The part is rejected when no digit was read or a third digit follows, so "123" fails.
        size_t digits = 0;
        uint32_t value = 0;
        while (at < text.size() && digits < 2 && std::isdigit(static_cast<unsigned char>(text[at]))) {
            value = value * 16 + static_cast<uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        out = static_cast<uint8_t>(value);
        return digits > 0 && (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])));
    };
    auto version = [&part](const std::string& text, size_t at, std::array<uint8_t, 2>& out) {
        uint8_t major = 0;
        uint8_t minor = 0;
        // A version is "M.m", with a dot directly after the major part. "2.05" gives {0x02, 0x05},
        // while "2" and "2-05" fail.
        if (!part(text, at, major) || at >= text.size() || text[at] != '.') {
            return false;
        }
        ++at;
        if (!part(text, at, minor)) {
            return false;
        }
        out = {major, minor};
        return true;
    };
    static const char* const kTags[] = {"FP:", "INV:", "RCT:", "NET:", "IFC:"};
    constexpr size_t kNet = 3;
    bool haveNet = false;
    // Each tag is searched in the first text, and its version must start right after the colon. A
    // tag that is missing or cannot be parsed leaves that slot zero.
    for (size_t i = 0; i < versions.size(); ++i) {
        const size_t found = text1.find(kTags[i]);
        if (found != std::string::npos && version(text1, found + std::strlen(kTags[i]), versions[i])) {
            haveNet = haveNet || i == kNet;
        }
    }
    // When the first text has no network version, the network slot gets the first run of digits in
    // the second text that parses as a version. "build 3.10" gives {0x03, 0x10}.
    if (!haveNet) {
        for (size_t at = 0; at < text2.size(); ++at) {
            const bool starts = std::isdigit(static_cast<unsigned char>(text2[at])) &&
                                (at == 0 || !std::isdigit(static_cast<unsigned char>(text2[at - 1])));
            if (starts && version(text2, at, versions[kNet])) {
                break;
            }
        }
    }
    return versions;
}

SnmpLineFlags SnmpUpsMibLineFlags(uint8_t inputPhases, uint8_t outputPhases, int32_t nominalInput,
                                  int32_t inputVolts, int32_t nominalOutput, int32_t outputVolts,
                                  int32_t bypassVolts, int32_t frequency) {
    SnmpLineFlags flags;
    // Single-phase input gives default flags. So does a three-phase unit with nominal input above
    // 430 V at 50 Hz. Otherwise each flag comes from lineFlag, and bypass is judged against the
    // nominal input voltage.
    if (inputPhases == 1 || ((inputPhases == 3 || outputPhases == 3) && nominalInput > 430 && frequency == 50)) {
        return flags;
    }
    flags.input = lineFlag(inputVolts, nominalInput);
    flags.output = lineFlag(outputVolts, nominalOutput);
    flags.bypass = lineFlag(bypassVolts, nominalInput);
    return flags;
}

}  // namespace comm
