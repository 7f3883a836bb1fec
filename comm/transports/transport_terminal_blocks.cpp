// The XCP blocks the terminal-menu transport builds from the menu's front-
// panel line, its display commands and fixed tables of the UPS model it
// imitates.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "comm/transports/transport_terminal.h"
#include "comm/transports/transport_terminal_parse.h"

namespace comm {

namespace {

// Block queries read up to 17 bytes for a number and 34 for text; 34 is the size at which
// TerminalQueryText skips its leading part.
constexpr size_t kBlockNumberReplyMax = 17;
constexpr size_t kTextReplyMax = 34;
constexpr size_t kTextField = 16;

// Identification, configuration and limits are rebuilt after these lifetimes. Status, meters and
// alarms are rebuilt on every request but share the 2 s front-panel cache.
constexpr int64_t kIdentificationValidMs = 590000;
constexpr int64_t kConfigurationValidMs = 570000;
constexpr int64_t kLimitsValidMs = 300000;

// Meter map format codes.
constexpr uint8_t kFloatFormat = 0x62;
constexpr uint8_t kIntegerFormat = 0xF0;
// The meter map has one format byte per meter number, from 1 to 91. The alarm map has 29 bytes,
// one bit per alarm number from 0 to 231.
constexpr size_t kMeterMapSize = 91;
constexpr size_t kAlarmMapSize = 29;

// 0xFFFF means "no countdown". secondsUntil caps real countdowns at 0xFFFE so they never equal it.
constexpr uint16_t kNoCountdown = 0xFFFF;
// The output state byte is 0x75 plus 2 when an off is pending and plus 8 when a restart is
// pending. For example, off-then-restart gives 0x7F.
constexpr uint8_t kOutputStateBase = 0x75;
constexpr uint8_t kOutputOffPendingBit = 2;
constexpr uint8_t kOutputRestartPendingBit = 8;

// The part number of the UPS model the transport imitates.
constexpr char kPartNumber[kTextField + 1] = "TERM-MENU-UPS-01";

// Front-panel fields: position and width.
struct Field {
    size_t position;
    size_t length;
};
// These are column and width positions in the cached front-panel line. The flag and identity
// fields are read as hexadecimal and the others as decimal.
constexpr Field kMode{10, 2};
constexpr Field kTestRunning{16, 2};
constexpr Field kOnBattery{18, 2};
constexpr Field kFlagsHigh{20, 2};
constexpr Field kFlagsMiddle{22, 2};
constexpr Field kInputVolts{24, 4};
constexpr Field kOutputVolts{28, 4};
constexpr Field kBatteryAmps{46, 4};
constexpr Field kBatteryVolts{50, 4};
constexpr Field kFlagsLow{67, 2};
constexpr Field kIdentityHigh{74, 2};
constexpr Field kIdentityLow{76, 2};
// A voltage above this counts as present.
constexpr uint32_t kVoltsPresent = 20;

// Neither helper talks to the UPS; both read state.frontPanel, so the builders read the panel
// first.
uint32_t decimal(const TerminalState& state, Field field) {
    return FrontPanelDecimal(state.frontPanel, field.position, field.length);
}

uint32_t hex(const TerminalState& state, Field field) {
    return FrontPanelHex(state.frontPanel, field.position, field.length);
}

// The mode field, in the standard family's numbering.
uint32_t mode(const TerminalState& state) {
    // Codes from the other family are shifted into the standard numbering: 0 becomes 1, 1 becomes
    // 2, 2 becomes 3, and anything higher becomes 0.
    const uint32_t m = decimal(state, kMode);
    if (state.standardFamily) {
        return m;
    }
    return m <= 2 ? m + 1 : 0;
}

bool testRunning(const TerminalState& state) { return decimal(state, kTestRunning) != 0; }

// Values are written least significant byte first. appendU32 of 0x12345678 gives 78 56 34 12.
void appendU16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    appendU16(out, value & 0xFFFF);
    appendU16(out, value >> 16);
}

// The float's bit pattern is copied unchanged and written as a little-endian 32-bit value.
void appendFloat(std::vector<uint8_t>& out, float value) {
    uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value, "IEEE single precision");
    std::memcpy(&bits, &value, sizeof bits);
    appendU32(out, bits);
}

// Always writes exactly 16 bytes: longer text is cut and shorter text is padded with zeros.
void appendText(std::vector<uint8_t>& out, const std::string& text) {
    for (size_t i = 0; i < kTextField; ++i) {
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

// Builds a block from menu queries; the first failing query fails it.
// A query asked twice in one block is answered once.
class MenuBlock {
public:
    MenuBlock(XcpConnection& connection, TerminalState& state) : connection_(connection), state_(state) {}

    // The data is public so builders can append fixed tables and front-panel bytes directly
    // between queries.
    std::vector<uint8_t> data;
    // Holds the first failing query's code. After it is set, number() returns 0 and text() appends
    // zeros without asking the menu, so the block keeps its layout but is reported as failed.
    int32_t code = XCPERR_NOERROR;

    void bytes(std::initializer_list<uint8_t> values) { data.insert(data.end(), values); }
    void zeros(size_t count) { data.insert(data.end(), count, 0); }
    // The divisor is applied after the cache lookup. For example, a reply of 1500 with divisor 50
    // appends 30.
    void number16(const char* command, uint32_t divisor = 1) { appendU16(data, number(command) / divisor); }
    void number8(const char* command) { data.push_back(static_cast<uint8_t>(number(command))); }
    // A frequency limit as its distance from the nominal frequency.
    void aboveNominal(const char* command) {
        const uint32_t limit = number(command);
        // The subtraction is unsigned and only the low 16 bits are kept. For example, a limit of
        // 6300 with a nominal of 6000 gives 300.
        appendU16(data, limit - TerminalNominalFrequency(connection_, state_));
    }
    void nominalFrequency() { appendU16(data, TerminalNominalFrequency(connection_, state_)); }
    // The 16-byte field is appended even when the query failed or was skipped, so the bytes that
    // follow stay at their positions.
    void text(const char* command) {
        std::string value;
        if (code == XCPERR_NOERROR) {
            code = TerminalQueryText(connection_, command, kTextReplyMax, &value);
        }
        appendText(data, value);
    }
    void frontPanelHex(Field field) { data.push_back(static_cast<uint8_t>(hex(state_, field))); }

    uint32_t number(const char* command) {
        if (code != XCPERR_NOERROR) {
            return 0;
        }
        // The cache is keyed by the command text. That is why buildLimits, which asks "d bl" and
        // "d hvia" twice, queries each of them once.
        const auto known = numbers_.find(command);
        if (known != numbers_.end()) {
            return known->second;
        }
        uint32_t value = 0;
        code = TerminalQueryNumber(connection_, command, kBlockNumberReplyMax, &value);
        // The value is stored even when the query failed. It is never read back in that case,
        // because number() checks code first.
        numbers_[command] = value;
        return value;
    }

private:
    XcpConnection& connection_;
    TerminalState& state_;
    std::map<std::string, uint32_t> numbers_;
};

// --- meters and alarms ---

struct MeterRow {
    uint8_t number;
    // A meter without a command takes the decimal value of its field. Either way the value is
    // multiplied by scale.
    const char* command;  // a display command, or null for a front-panel field
    Field field;
    double scale;
    bool integer;
};

// There are 13 rows, so the meters block is 52 bytes. Meters 28 and 29 read the same field. Meter
// 36 is an integer: for example, a field reading of 15 times 60 gives 900.
const MeterRow kMeters[] = {
    {22, "d w", {0, 0}, 1, false},     {24, nullptr, {40, 6}, 1, false},   {26, "d pf", {0, 0}, 0.01, false},
    {28, nullptr, {54, 4}, 0.01, false}, {29, nullptr, {54, 4}, 0.01, false}, {33, nullptr, {46, 4}, 0.1, false},
    {34, nullptr, {50, 4}, 0.1, false},  {36, nullptr, {58, 4}, 60, true},     {48, "d l", {0, 0}, 1, true},
    {57, nullptr, {24, 4}, 1, false},    {63, nullptr, {62, 4}, 1, false},     {66, nullptr, {36, 4}, 0.1, false},
    {79, nullptr, {28, 4}, 1, false},
};
// While the test-running field is non-zero, this meter is reported as 0.
constexpr uint8_t kInputFrequencyMeter = 29;

struct AlarmRow {
    uint16_t number;
    Field field;  // hexadecimal
    uint32_t mask;
};

// Alarms read as masked bits of a front-panel field; the others are
// worked out in alarmActive().
const AlarmRow kAlarms[] = {
    {6, {67, 1}, 4},   {9, {20, 1}, 2},   {10, {20, 1}, 1},   {12, {22, 1}, 8},    {25, {20, 1}, 4},
    {31, {22, 1}, 2},  {34, {23, 1}, 8},  {56, {21, 1}, 0xA}, {57, {17, 1}, 1},    {59, {24, 4}, 0},
    {68, {21, 1}, 4},  {73, {23, 1}, 1},  {82, {22, 1}, 4},   {126, {21, 1}, 1},   {149, {22, 1}, 1},
    {168, {17, 1}, 1}, {169, {11, 1}, 0}, {191, {0, 0}, 0},   {201, {23, 1}, 4},   {203, {20, 1}, 8},
    {223, {67, 1}, 1},
};
constexpr uint16_t kOnBatteryAlarm = 57;
constexpr uint16_t kInputMissingAlarm = 59;
constexpr uint16_t kModeAlarm = 169;
constexpr uint16_t kBatteryTestFailedAlarm = 191;
constexpr uint32_t kInputMissingBelow = 21;

bool alarmActive(const TerminalState& state, const AlarmRow& row) {
    switch (row.number) {
    // Here the field is the input voltage read as hexadecimal, and readings below 21 count as
    // input missing.
    case kInputMissingAlarm: return hex(state, row.field) < kInputMissingBelow;
    // The mode digit that raises this alarm depends on the family: 2 for the standard family, 1
    // for the others.
    case kModeAlarm: return hex(state, row.field) == (state.standardFamily ? 2u : 1u);
    case kBatteryTestFailedAlarm: return state.batteryResult == TERMINAL_TEST_FAILED;
    case kOnBatteryAlarm:
        // The on-battery bit is ignored while a self-test is pending, because the UPS runs on
        // battery during the test.
        if (state.pendingTest != TERMINAL_PENDING_NONE) {
            return false;
        }
        break;
    default: break;
    }
    return (hex(state, row.field) & row.mask) != 0;
}

std::vector<uint8_t> meterMap() {
    std::vector<uint8_t> map(kMeterMapSize, 0);
    for (const MeterRow& row : kMeters) {
        // Each listed meter number marks entry number - 1 as integer or float. Unlisted entries
        // stay 0.
        map[row.number - 1] = row.integer ? kIntegerFormat : kFloatFormat;
    }
    return map;
}

std::vector<uint8_t> terminalAlarmMap() {
    std::vector<uint8_t> map(kAlarmMapSize, 0);
    for (const AlarmRow& row : kAlarms) {
        // Alarm n sets bit n % 8 of byte n / 8. For example, 223 sets bit 7 of byte 27.
        map[row.number / 8] = static_cast<uint8_t>(map[row.number / 8] | (1u << (row.number % 8)));
    }
    return map;
}

// --- blocks ---

int32_t cached(XcpConnection& connection, TerminalCachedBlock& cache, int64_t validMs, std::vector<uint8_t>& data,
               int32_t (*build)(XcpConnection&, TerminalState&, std::vector<uint8_t>&), TerminalState& state) {
    platform::Clock& clock = XcpClockOf(&connection);
    // A fresh cache is copied into data without menu traffic. Only a successful build is stored,
    // and its timestamp is taken after the build.
    if (cache.valid && clock.nowMs() - cache.builtAtMs < validMs) {
        data = cache.data;
        return XCPERR_NOERROR;
    }
    const int32_t code = build(connection, state, data);
    if (code == XCPERR_NOERROR) {
        cache.data = data;
        cache.builtAtMs = clock.nowMs();
        cache.valid = true;
    }
    return code;
}

// Needs the front-panel line for its identity bytes. The data then holds rated value "d rva" / 50,
// the text "d mi", the two maps each preceded by its size, and a fixed tail.
int32_t buildIdentification(XcpConnection& connection, TerminalState& state, std::vector<uint8_t>& data) {
    int32_t code = TerminalReadFrontPanel(connection, state, false);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    MenuBlock block(connection, state);
    block.bytes({1});
    block.frontPanelHex(kIdentityLow);
    block.frontPanelHex(kIdentityHigh);
    block.bytes({0});
    block.number16("d rva", 50);
    block.bytes({1, 0, kTextField});
    block.text("d mi");
    block.bytes({kMeterMapSize});
    const std::vector<uint8_t> meters = meterMap();
    block.data.insert(block.data.end(), meters.begin(), meters.end());
    block.bytes({kAlarmMapSize});
    const std::vector<uint8_t> alarms = terminalAlarmMap();
    block.data.insert(block.data.end(), alarms.begin(), alarms.end());
    block.bytes({0x50, 0, 0, 0, 0, 0, 0, 3, 0, 0xFE, 0x15, 0, 0, 0, 0x15, 0});
    data = std::move(block.data);
    return block.code;
}

// Combines the high frequency limit above nominal, "d nvi" / 10, the nominal frequency, the
// identity bytes, the fixed part number and the serial number "d sn".
int32_t buildConfiguration(XcpConnection& connection, TerminalState& state, std::vector<uint8_t>& data) {
    int32_t code = TerminalReadFrontPanel(connection, state, false);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    MenuBlock block(connection, state);
    block.bytes({0xB8, 0x01, 0, 0, 0, 0});
    block.aboveNominal("d hf");
    block.number16("d nvi", 10);
    block.nominalFrequency();
    block.bytes({0, 0, 0, 0, 0x7E, 0x20, 0, 0, 0, 0, 0, 0, 0x7C, 0x20, 0, 0, 0, 0});
    block.zeros(4 + 2);
    block.frontPanelHex(kIdentityLow);
    block.frontPanelHex(kIdentityHigh);
    block.zeros(8 + 1);
    block.bytes({0x1F});
    block.data.insert(block.data.end(), kPartNumber, kPartNumber + kTextField);
    block.text("d sn");
    data = std::move(block.data);
    return block.code;
}

// Unlike the other menu blocks, this one needs no front-panel line. The horn byte comes from
// state, not from the menu.
int32_t buildLimits(XcpConnection& connection, TerminalState& state, std::vector<uint8_t>& data) {
    MenuBlock block(connection, state);
    block.number16("d nvi", 10);
    block.nominalFrequency();
    block.number16("d rw", 50);
    block.bytes({0x20, 0x41});
    block.aboveNominal("d hf");
    block.number16("d bl", 10);
    block.number16("d hvia", 10);
    block.bytes({0, 0});
    block.number8("d lr");
    block.bytes({state.horn});
    block.number16("d bl", 10);
    block.number16("d hvia", 10);
    block.number16("d xd", 10);
    block.bytes({0, 0});
    block.number8("d ata");
    block.zeros(5);
    data = std::move(block.data);
    return block.code;
}

// Status byte pair from the front-panel line.
void appendStatusPair(XcpConnection& connection, TerminalState& state, std::vector<uint8_t>& data) {
    // The mode and flags choose the byte pair. For example, mode 1 with no test running, no flags
    // and output above 20 volts gives 0x50, 0x02. A present output replaces the input bit instead
    // of adding to it.
    const uint32_t m = mode(state);
    const uint32_t flags = (hex(state, kFlagsHigh) << 16) | (hex(state, kFlagsMiddle) << 8) | hex(state, kFlagsLow);
    uint8_t second = decimal(state, kInputVolts) > kVoltsPresent ? 0x80 : 0;
    if (decimal(state, kOutputVolts) > kVoltsPresent) {
        second = 0x02;
    }
    uint8_t first = 0;
    if (m == 0) {
        first = 0x10;
    } else if (m == 3 || ((m == 1 || m == 2) && testRunning(state))) {
        // Mode 3, or mode 1 or 2 during a test: flags 0 gives F0 18, flag bit 0x400000 gives E0
        // 00, and otherwise the second byte depends on the high-flag bits.
        if (flags == 0) {
            first = 0xF0;
            second = 0x18;
        } else if ((flags & 0x400000) != 0) {
            first = 0xE0;
            second = 0;
        } else {
            first = 0xF0;
            second = (flags & 0xA0000) != 0 ? 0x38 : (flags & 0x10000) != 0 ? 0x20 : 0x18;
        }
    } else if (m == 1 || m == 2) {
        uint8_t battery = 0;
        if (decimal(state, kOnBattery) != 0) {
            // The low-battery threshold may query the menu the first time. The battery bit 0x40 is
            // set when battery current flows or the battery voltage is above the threshold.
            const uint32_t threshold = TerminalLowBatteryThreshold(connection, state);
            if (decimal(state, kBatteryAmps) > 0 || threshold < decimal(state, kBatteryVolts)) {
                battery = 0x40;
            }
        }
        first = flags == 0 ? 0x50 : (flags & 0x400000) != 0 ? 0xE0 : 0x40;
        second = static_cast<uint8_t>(second | battery);
    } else {
        second = 0;
    }
    data.push_back(first);
    data.push_back(second);
}

// The output state byte; reading it moves the state on as time passed.
uint8_t outputStateByte(XcpConnection& connection, TerminalState& state) {
    // Reading the byte also advances the output state, so buildStatus calls it before checking
    // offPending. When the restart delay is under 1 second, an off with restart goes straight to
    // idle.
    const int64_t now = XcpClockOf(&connection).wallSeconds();
    if (state.outputState == TERMINAL_OUTPUT_OFF_PENDING && now >= state.offTime) {
        state.outputState = TERMINAL_OUTPUT_IDLE;
    }
    if (state.outputState == TERMINAL_OUTPUT_OFF_THEN_RESTART && now >= state.offTime) {
        state.outputState = state.restartDelay < 1 ? TERMINAL_OUTPUT_IDLE : TERMINAL_OUTPUT_RESTART_PENDING;
        state.restartTime = now + state.restartDelay;
    }
    if (state.outputState == TERMINAL_OUTPUT_RESTART_PENDING && now >= state.restartTime) {
        state.outputState = TERMINAL_OUTPUT_IDLE;
    }
    const bool offPending =
        state.outputState == TERMINAL_OUTPUT_OFF_PENDING || state.outputState == TERMINAL_OUTPUT_OFF_THEN_RESTART;
    const bool restartPending = state.outputState == TERMINAL_OUTPUT_OFF_THEN_RESTART ||
                                state.outputState == TERMINAL_OUTPUT_RESTART_PENDING;
    return static_cast<uint8_t>(kOutputStateBase + (offPending ? kOutputOffPendingBit : 0) +
                                (restartPending ? kOutputRestartPendingBit : 0));
}

uint16_t secondsUntil(int64_t when, int64_t now) {
    return static_cast<uint16_t>(std::clamp<int64_t>(when - now, 0, kNoCountdown - 1));
}

// The layout is the status pair, 1, 0, the output state byte, the restart countdown, four zeros,
// the off countdown, four zeros, and the off countdown again: 19 bytes in all.
int32_t buildStatus(XcpConnection& connection, TerminalState& state, std::vector<uint8_t>& data) {
    const int32_t code = TerminalReadFrontPanel(connection, state, false);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    appendStatusPair(connection, state, data);
    data.push_back(1);
    data.push_back(0);
    data.push_back(outputStateByte(connection, state));
    // Countdowns use wall seconds, the same scale as offTime and restartTime. For example, offTime
    // 100 s ahead gives 100.
    const int64_t now = XcpClockOf(&connection).wallSeconds();
    const bool offPending =
        state.outputState == TERMINAL_OUTPUT_OFF_PENDING || state.outputState == TERMINAL_OUTPUT_OFF_THEN_RESTART;
    const uint16_t restart =
        state.outputState == TERMINAL_OUTPUT_RESTART_PENDING ? secondsUntil(state.restartTime, now) : kNoCountdown;
    const uint16_t off = offPending ? secondsUntil(state.offTime, now) : kNoCountdown;
    appendU16(data, restart);
    data.insert(data.end(), 4, 0);
    appendU16(data, off);
    data.insert(data.end(), 4, 0);
    appendU16(data, off);
    return XCPERR_NOERROR;
}

int32_t buildMeters(XcpConnection& connection, TerminalState& state, std::vector<uint8_t>& data) {
    const int32_t code = TerminalReadFrontPanel(connection, state, false);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    MenuBlock block(connection, state);
    for (const MeterRow& row : kMeters) {
        double value = row.command != nullptr ? block.number(row.command) : decimal(state, row.field);
        value *= row.scale;
        if (row.number == kInputFrequencyMeter && testRunning(state)) {
            value = 0;
        }
        if (row.integer) {
            // Integer meters are cut to whole numbers, so fractions are dropped rather than
            // rounded.
            appendU32(block.data, static_cast<uint32_t>(value));
        } else {
            appendFloat(block.data, static_cast<float>(value));
        }
    }
    data = std::move(block.data);
    return block.code;
}

// One byte, 1 or 0, per kAlarms row, so the block is 21 bytes.
int32_t buildAlarms(XcpConnection& connection, TerminalState& state, std::vector<uint8_t>& data) {
    const int32_t code = TerminalReadFrontPanel(connection, state, false);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    for (const AlarmRow& row : kAlarms) {
        data.push_back(alarmActive(state, row) ? 1 : 0);
    }
    return XCPERR_NOERROR;
}

// Battery state for the battery-test block: 1 charging, 2 discharging,
// 3 floating, 4 resting, 5 unknown.
uint8_t batteryStatus(XcpConnection& connection, TerminalState& state, bool haveLine) {
    // Without a panel line, or in a mode outside 1 to 3, the status is 5 (unknown). Mode 3 or a
    // running test gives 2. When the on-battery field is 0 the status is 4.
    if (!haveLine) {
        return 5;
    }
    const uint32_t m = mode(state);
    if (m == 0) {
        return 5;
    }
    if (m == 3) {
        return 2;
    }
    if (m != 1 && m != 2) {
        return 5;
    }
    // This is read before the test check, so in modes 1 and 2 the first call may query "d lb" even
    // when the test decides the answer.
    const uint32_t threshold = TerminalLowBatteryThreshold(connection, state);
    if (testRunning(state)) {
        return 2;
    }
    if (decimal(state, kOnBattery) == 0) {
        return 4;
    }
    const uint32_t amps = decimal(state, kBatteryAmps);
    const uint32_t volts = decimal(state, kBatteryVolts);
    // A battery voltage at or above the threshold gives 3. Below it, battery current gives 1 and
    // no current gives 4.
    if (volts >= threshold) {
        return 3;
    }
    return amps > 0 ? 1 : 4;
}

int32_t buildBatteryTest(XcpConnection& connection, TerminalState& state, std::vector<uint8_t>& data) {
    // A failed panel read does not fail this block; it only makes batteryStatus answer 5.
    const bool haveLine = TerminalReadFrontPanel(connection, state, false) == XCPERR_NOERROR;
    data.push_back(state.batteryResult);
    data.insert(data.end(), 8, 0);
    // Only the low byte of the duration is sent. For example, 60 gives 60 and 300 gives 44.
    data.push_back(static_cast<uint8_t>(TerminalTestDuration(connection, state)));
    data.insert(data.end(), 8, 0);
    data.push_back(0);
    data.push_back(1);
    data.push_back(batteryStatus(connection, state, haveLine));
    return XCPERR_NOERROR;
}

int32_t buildTestResults(XcpConnection& connection, TerminalState& state, std::vector<uint8_t>& data) {
    const int32_t code = TerminalReadTestResults(connection, state);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    // This block carries only the system result; the battery result goes out in the battery-test
    // block.
    data = {1, 1, state.systemResult};
    return XCPERR_NOERROR;
}

// Block requests and control commands this transport answers.
constexpr uint8_t kBlocks[] = {'1', '3', '4', '5', '6', ';', '<', '?', '@', 'C'};
// There are 10 block codes and 9 control codes, so 19 in all, the count the '@' block reports.
constexpr uint8_t kControls[] = {0x89, 0x8A, 0x8B, 0x91, 0x93, 0x95, 0x97, 0xB1, 0xB2};

}  // namespace

bool TerminalIsBlockRequest(uint8_t command) {
    return std::find(std::begin(kBlocks), std::end(kBlocks), command) != std::end(kBlocks);
}

bool TerminalIsControlCommand(uint8_t command) {
    return std::find(std::begin(kControls), std::end(kControls), command) != std::end(kControls);
}

// data is cleared first, so an unknown code leaves it empty and TerminalExchange answers with a
// not-supported failure frame.
int32_t TerminalBuildBlock(XcpConnection& connection, TerminalState& state, uint8_t command,
                           std::vector<uint8_t>& data) {
    data.clear();
    switch (command) {
    case '1': return cached(connection, state.identification, kIdentificationValidMs, data, buildIdentification, state);
    case '3': return buildStatus(connection, state, data);
    case '4': return buildMeters(connection, state, data);
    case '5': return buildAlarms(connection, state, data);
    case '6': return cached(connection, state.configuration, kConfigurationValidMs, data, buildConfiguration, state);
    case ';': return buildBatteryTest(connection, state, data);
    case '<': return cached(connection, state.limits, kLimitsValidMs, data, buildLimits, state);
    case '?': return buildTestResults(connection, state, data);
    case '@':
        // Gives 19, then 1, then the 10 block codes and 9 control codes: 21 bytes in all.
        data = {static_cast<uint8_t>(std::size(kBlocks) + std::size(kControls)), 1};
        data.insert(data.end(), std::begin(kBlocks), std::end(kBlocks));
        data.insert(data.end(), std::begin(kControls), std::end(kControls));
        return XCPERR_NOERROR;
    case 'C': data = {16, 0, 0}; return XCPERR_NOERROR;
    default: return XCPERR_BLOCKNOTSUPPORTED;
    }
}

}  // namespace comm
