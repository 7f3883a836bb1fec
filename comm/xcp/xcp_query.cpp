/*
 * Answers UPS queries and sends UPS control commands over an XCP connection. Queries read response
 * blocks through fetch, which optionally releases the cached block, reads it and rewinds it, or
 * through the parsed identification block, whose meter and alarm maps locate values inside the
 * meters and alarms blocks. Getters report their outcome through XcpSetCode into an optional code
 * pointer and return 0, false or a sentinel when that code is not XCPERR_NOERROR. Many fall back
 * in a fixed order: from one alarm to another, from an alarm to a status-block test, or from a
 * missing meter to a value computed from others. Control routines check the connection, segment
 * and time, then send whichever suitable command the UPS lists in its command block through
 * XcpCommandSimple.
 */
#include "comm/xcp/xcp_query.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_frame.h"

namespace comm {

namespace {

// Meter read by XcpGetPhaseMeter for any phase whose own voltage meter (79..81) is missing.
constexpr uint8_t kMeterPhaseVoltageFallback = 1;
constexpr uint8_t kMeterOutputPower = 22;
constexpr uint8_t kMeterApparentPower = 24;
constexpr uint8_t kMeterLoadPercent = 48;    // 48..50 for phases 1..3
constexpr uint8_t kMeterPhaseCurrent = 66;   // 66..68
constexpr uint8_t kMeterPhaseVoltage = 79;   // 79..81
constexpr uint8_t kMeterPhasePower = 83;     // 83..85
// Tried in this order by XcpIsOnBypass; the first supported alarm that is active or fails to read
// decides the answer.
constexpr uint16_t kAlarmBypass[] = {13, 94, 143, 169};
constexpr uint16_t kAlarmOverload = 25;
constexpr uint16_t kAlarmBatteryLow = 56;
constexpr uint16_t kAlarmUtilityFailed = 57;
constexpr uint16_t kAlarmUtilityFailedMain = 59;
constexpr uint16_t kAlarmUtilityFailedInput = 168;
constexpr uint32_t kAnyAlarmMapBytes = 42;
// Offset in the limits block of the 16-bit little-endian rated power, counted in units of 50 W.
constexpr size_t kLimitsRatedPower = 4;
// Offset in the limits block of the horn setting byte; the block needs at least 18 bytes for it.
constexpr size_t kLimitsHorn = 17;
// Returned when the horn setting cannot be read, and then written back as is by
// XcpRefreshIdentification.
constexpr uint8_t kHornUnknown = 255;
constexpr int32_t kMaxSwitchSeconds = 3931800;  // 65530 minutes
// Longest delay sent in seconds through outlet control; longer delays can only go through the
// minute-based commands.
constexpr int32_t kMaxSwitchSecondsInSeconds = 32767;
// First parameter byte of XCP_CMD_OUTLET_CONTROL, choosing what the rest of its parameters mean.
constexpr uint8_t kOutletOffSubcommand = 3;
constexpr uint8_t kOutletOnSubcommand = 4;
constexpr uint8_t kRestartDelaySubcommand = 2;
// Parameter number given to XCP_CMD_SET_PARAMETER by XcpSetHorn.
constexpr uint8_t kHornParameter = 6;

// Reads a block (released first for fresh data) and gives its data; the
// block is left rewound.
int32_t fetch(XcpConnection* connection, uint8_t command, const std::vector<uint8_t>& params, int refresh,
              std::vector<uint8_t>& data) {
    // Cleared first so every failure path leaves the caller with no data.
    data.clear();
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    const auto count = static_cast<uint32_t>(params.size());
    // Invalidating the cached block makes XcpReadResponse send the request again instead of
    // serving the cache.
    if (refresh != 0) {
        XcpReleaseBlock(command, count, params.data(), connection);
    }
    int32_t code = XCPERR_NOERROR;
    XcpResponseBlock* block = XcpReadResponse(command, count, params.data(), 0, 0, &code, connection);
    // XcpReadResponse can return a block together with a frame error, so both null and a nonzero
    // code count as failure; null with no code becomes XCPERR_DATAINVALID.
    if (block == nullptr || code != XCPERR_NOERROR) {
        return code != XCPERR_NOERROR ? code : XCPERR_DATAINVALID;
    }
    code = XcpBlockBytes(block, data);
    // Rewinding lets the next reader of this cached block start again from its first byte.
    XcpRewindResponse(block);
    return code;
}

// Same flow as fetch, but for the identification block, parsed into ident; callers compare
// ident.reach against the XCP_IDENT_* levels to know which fields were filled.
int32_t fetchIdentification(XcpConnection* connection, int refresh, XcpIdentification& ident) {
    if (connection == nullptr) {
        return XCPERR_CONNNOTOPEN;
    }
    if (refresh != 0) {
        XcpReleaseBlock(XCP_BLOCK_IDENTIFICATION, 0, nullptr, connection);
    }
    int32_t code = XCPERR_NOERROR;
    XcpResponseBlock* block = XcpReadBlock(XCP_BLOCK_IDENTIFICATION, &code, connection);
    if (block == nullptr || code != XCPERR_NOERROR) {
        return code != XCPERR_NOERROR ? code : XCPERR_DATAINVALID;
    }
    return XcpParseIdentification(block, ident);
}

// Looks in the cached command list without refreshing it; the code is discarded, so a failed read
// makes every command look unlisted.
bool listed(uint8_t command, XcpConnection* connection) {
    int32_t code = XCPERR_NOERROR;
    return XcpIsCommandSupported(command, 0, &code, connection);
}

// Reads block '3' (at least `needed` bytes) and tests it.
template <typename Test>
bool statusFlag(int refresh, size_t needed, int32_t* code, XcpConnection* connection, Test test) {
    std::vector<uint8_t> data;
    int32_t result = fetch(connection, XCP_BLOCK_STATUS, {}, refresh, data);
    // needed protects the test's indexing: a shorter block gives XCPERR_PARAMNOTSUPPORTED and the
    // test is never called.
    if (result == XCPERR_NOERROR && data.size() < needed) {
        result = XCPERR_PARAMNOTSUPPORTED;
    }
    XcpSetCode(code, result);
    return result == XCPERR_NOERROR && test(data);
}

// An alarm decides a status flag only when the UPS supports it.
bool supported(int32_t code) { return code != XCPERR_ALARMNOTSUPPORTED; }

// The alarm when the UPS reports it, else a test of the status block.
template <typename Test>
bool alarmOrStatus(uint16_t alarm, int refresh, size_t needed, int32_t* code, XcpConnection* connection, Test test) {
    int32_t result = XCPERR_NOERROR;
    const bool active = XcpGetAlarm(alarm, refresh, &result, connection);
    // A supported alarm returns its own result and code even when reading it failed; only
    // XCPERR_ALARMNOTSUPPORTED reaches the status block.
    if (supported(result)) {
        XcpSetCode(code, result);
        return active;
    }
    return statusFlag(refresh, needed, code, connection, test);
}

// A control routine that ends before sending anything.
uint8_t refuse(int32_t* code, int32_t reason) {
    XcpSetCode(code, reason);
    return CDR_UNKNOWN;
}

// Taking params by value lets callers pass brace lists such as {subcommand, segment, low, high}.
uint8_t command(uint8_t cmd, std::vector<uint8_t> params, int32_t* code, XcpConnection* connection) {
    return XcpCommandSimple(cmd, static_cast<uint32_t>(params.size()), params.data(), code, connection);
}

bool queryValidSegment(uint8_t segment, XcpConnection* connection) {
    if (segment == XCP_SEGMENT_ALL) {
        return true;
    }
    int32_t code = XCPERR_NOERROR;
    // A single segment must lie in 1..outlet count, so a UPS reporting 0 outlets (also after a
    // read error) rejects every segment except XCP_SEGMENT_ALL.
    return segment >= 1 && segment <= XcpGetOutletCount(&code, connection);
}

// lowByte and highByte split 16-bit parameters little-endian: 300 becomes 0x2C then 0x01.
uint8_t lowByte(uint32_t value) { return static_cast<uint8_t>(value & 0xFF); }
uint8_t highByte(uint32_t value) { return static_cast<uint8_t>((value >> 8) & 0xFF); }

}  // namespace

// The commands block holds a count byte, a stride byte, then count entries of stride bytes each,
// with the command number first. With count 3 and stride 2, commands sit at offsets 2, 4 and 6. At
// most size commands are copied; a block too short for count entries yields the commands found so
// far with XCPERR_PARAMNOTSUPPORTED. A null buffer is accepted only with size 0, where nothing is
// written.
uint32_t XcpGetCommandList(uint8_t* buffer, uint32_t size, int refresh, int32_t* code, XcpConnection* connection) {
    if (buffer == nullptr && size > 0) {
        XcpSetCode(code, XCPERR_VOIDPOINTER);
        return 0;
    }
    std::vector<uint8_t> data;
    int32_t result = fetch(connection, XCP_BLOCK_COMMANDS, {}, refresh, data);
    if (result != XCPERR_NOERROR) {
        XcpSetCode(code, result);
        return 0;
    }
    if (data.size() < 2) {
        XcpSetCode(code, XCPERR_PARAMNOTSUPPORTED);
        return 0;
    }
    const uint32_t count = data[0];
    const uint32_t stride = data[1];
    uint32_t copied = 0;
    for (uint32_t i = 0; i < count && copied < size; ++i) {
        const size_t at = 2u + static_cast<size_t>(i) * stride;
        if (at >= data.size()) {
            result = XCPERR_PARAMNOTSUPPORTED;
            break;
        }
        buffer[copied++] = data[at];
    }
    XcpSetCode(code, result);
    return copied;
}

bool XcpIsCommandSupported(uint8_t command, int refresh, int32_t* code, XcpConnection* connection) {
    // 256 entries always fit, because the count comes from a single byte and is at most 255.
    uint8_t commands[256];
    // On a failed read count is 0, so the search finds nothing and the answer is false.
    const uint32_t count = XcpGetCommandList(commands, sizeof commands, refresh, code, connection);
    return std::find(commands, commands + count, command) != commands + count;
}

// The outlets block's first byte is the outlet count. Without that block, a UPS listing any load
// switching command is taken to have one outlet, and otherwise 0 is returned with XCPERR_NOERROR.
// The outlets block is never refreshed here.
uint32_t XcpGetOutletCount(int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return 0;
    }
    XcpSetCode(code, XCPERR_NOERROR);
    if (listed(XCP_BLOCK_OUTLETS, connection)) {
        std::vector<uint8_t> data;
        const int32_t result = fetch(connection, XCP_BLOCK_OUTLETS, {}, 0, data);
        if (result != XCPERR_NOERROR || data.empty()) {
            XcpSetCode(code, result != XCPERR_NOERROR ? result : XCPERR_PARAMNOTSUPPORTED);
            return 0;
        }
        return data[0];
    }
    if (listed(XCP_CMD_LOAD_OFF_RESTART, connection) || listed(XCP_CMD_LOAD_ON_NOW, connection) ||
        listed(XCP_CMD_LOAD_OFF_NOW, connection)) {
        return 1;
    }
    return 0;
}

uint8_t XcpGetOutletState(uint8_t segment, int refresh, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return 0;
    }
    std::vector<uint8_t> data;
    if (listed(XCP_BLOCK_OUTLETS, connection)) {
        int32_t result = fetch(connection, XCP_BLOCK_OUTLETS, {}, refresh, data);
        if (result == XCPERR_NOERROR && data.size() < 2) {
            result = XCPERR_PARAMNOTSUPPORTED;
        }
        XcpSetCode(code, result);
        if (result != XCPERR_NOERROR || segment < 1 || segment > data[0]) {
            return 0;
        }
        // Entry for segment s starts at 2 + (s - 1) * stride and its state byte follows the
        // entry's first byte: stride 3 and segment 2 give offset 2 + 3 + 1 = 6.
        const size_t at = 2u + static_cast<size_t>(segment - 1) * data[1] + 1u;
        if (at >= data.size()) {
            XcpSetCode(code, XCPERR_PARAMNOTSUPPORTED);
            return 0;
        }
        return data[at];
    }
    std::vector<uint8_t> params;
    // Without an outlets block, the status block is asked for one segment by passing it as a
    // parameter; 0 and XCP_SEGMENT_ALL ask with no parameter.
    if (segment != 0 && segment != XCP_SEGMENT_ALL) {
        params.push_back(segment);
    }
    const int32_t result = fetch(connection, XCP_BLOCK_STATUS, params, refresh, data);
    if (result != XCPERR_NOERROR || data.size() < 5) {
        XcpSetCode(code, result != XCPERR_NOERROR ? result : XCPERR_PARAMNOTSUPPORTED);
        return 0;
    }
    XcpSetCode(code, XCPERR_NOERROR);
    const uint8_t status = data[0];
    // Status bytes 0x10..0x2F are reported as off, the same range XcpIsUpsOff uses; otherwise the
    // flag bits of byte 4 are tested, 0x02 before 0x08.
    if (status >= 0x10 && status <= 0x2F) {
        return XCP_OUTLET_OFF;
    }
    if (status == 0x30 || status == 0x40 || status == 0x50) {
        return XCP_OUTLET_ON;
    }
    if ((data[4] & 0x02) != 0) {
        return XCP_OUTLET_OFF_PENDING;
    }
    if ((data[4] & 0x08) != 0) {
        return XCP_OUTLET_ON_PENDING;
    }
    return XCP_OUTLET_OTHER;
}

int32_t XcpGetModelName(char* buffer, uint32_t size, int refresh, XcpConnection* connection) {
    if (buffer == nullptr) {
        return XCPERR_VOIDPOINTER;
    }
    if (size == 0) {
        return XCPERR_BUFFERTOOSMALL;
    }
    // Emptied first so any failure leaves an empty string behind.
    buffer[0] = '\0';
    XcpIdentification ident;
    const int32_t code = fetchIdentification(connection, refresh, ident);
    if (code != XCPERR_NOERROR) {
        return code;
    }
    if (ident.reach < XCP_IDENT_MODEL) {
        return XCPERR_PARAMNOTSUPPORTED;
    }
    // Truncates to size - 1 bytes to keep room for the terminator: a 10-character name with size 4
    // copies 3 characters.
    const size_t length = std::min<size_t>(ident.modelName.size(), size - 1);
    std::memcpy(buffer, ident.modelName.data(), length);
    buffer[length] = '\0';
    return XCPERR_NOERROR;
}

uint32_t XcpGetPhaseCount(int32_t* code, XcpConnection* connection) {
    XcpIdentification ident;
    // Never refreshes identification; the phase count comes from the cached block when there is
    // one.
    int32_t result = fetchIdentification(connection, 0, ident);
    if (result == XCPERR_NOERROR && ident.reach < XCP_IDENT_PHASES) {
        result = XCPERR_PARAMNOTSUPPORTED;
    }
    XcpSetCode(code, result);
    return result == XCPERR_NOERROR ? ident.phaseCount : 0;
}

uint32_t XcpGetRatingVA(int refresh, int32_t* code, XcpConnection* connection) {
    XcpIdentification ident;
    int32_t result = fetchIdentification(connection, refresh, ident);
    if (result == XCPERR_NOERROR && ident.reach < XCP_IDENT_RATING) {
        result = XCPERR_PARAMNOTSUPPORTED;
    }
    XcpSetCode(code, result);
    return result == XCPERR_NOERROR ? ident.ratingVA : 0;
}

uint32_t XcpGetRatingWatts(int refresh, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return 0;
    }
    if (!listed(XCP_BLOCK_LIMITS, connection)) {
        XcpSetCode(code, XCPERR_PARAMNOTSUPPORTED);
        return 0;
    }
    std::vector<uint8_t> data;
    int32_t result = fetch(connection, XCP_BLOCK_LIMITS, {}, refresh, data);
    if (result == XCPERR_NOERROR && data.size() < kLimitsRatedPower + 2) {
        result = XCPERR_PARAMNOTSUPPORTED;
    }
    XcpSetCode(code, result);
    if (result != XCPERR_NOERROR) {
        return 0;
    }
    // Bytes 0x28 and 0x00 give 40, which is 2000 W.
    return static_cast<uint32_t>(data[kLimitsRatedPower] | (data[kLimitsRatedPower + 1] << 8)) * 50u;
}

uint8_t XcpGetHornSetting(int refresh, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return kHornUnknown;
    }
    if (!listed(XCP_BLOCK_LIMITS, connection)) {
        XcpSetCode(code, XCPERR_PARAMNOTSUPPORTED);
        return kHornUnknown;
    }
    std::vector<uint8_t> data;
    int32_t result = fetch(connection, XCP_BLOCK_LIMITS, {}, refresh, data);
    if (result == XCPERR_NOERROR && data.size() <= kLimitsHorn) {
        result = XCPERR_PARAMNOTSUPPORTED;
    }
    XcpSetCode(code, result);
    return result == XCPERR_NOERROR ? data[kLimitsHorn] : kHornUnknown;
}

// The meters block carries only the meters the identification map marks present, in number order,
// 4 little-endian bytes each. The value's offset is 4 times the number of present meters numbered
// below the requested one: with map entries {0xF0, 0, 0xE0, 0xA0} for meters 1..4, meter 4 has 2
// present meters before it and sits at offset 8. The map entry itself is the format code handed to
// XcpConvertMeter. finish turns XCPERR_PARAMNOTSUPPORTED into XCPERR_METERNOTSUPPORTED, so callers
// only need to test the latter.
uint32_t XcpGetMeterRaw(uint8_t meter, uint8_t* format, int refresh, int32_t* code, XcpConnection* connection) {
    uint8_t formatCode = 0;
    auto finish = [&](int32_t result, uint8_t withFormat, uint32_t value) {
        if (format != nullptr) {
            *format = withFormat;
        }
        XcpSetCode(code, result == XCPERR_PARAMNOTSUPPORTED ? XCPERR_METERNOTSUPPORTED : result);
        return value;
    };
    XcpIdentification ident;
    int32_t result = fetchIdentification(connection, 0, ident);
    if (result != XCPERR_NOERROR) {
        return finish(result, 0, 0);
    }
    if (ident.reach < XCP_IDENT_METER_MAP) {
        return finish(XCPERR_METERNOTSUPPORTED, 0, 0);
    }
    // Meters are sent in number order, only those the map marks present.
    uint32_t present = 0;
    const uint32_t last = std::min<uint32_t>(meter, static_cast<uint32_t>(ident.meterMap.size()));
    for (uint32_t number = 1; number <= last; ++number) {
        formatCode = ident.meterMap[number - 1];
        if (number < meter && formatCode != 0) {
            ++present;
        }
    }
    // Meter 0, a number beyond the map, or a map entry of 0 means the UPS does not report that
    // meter.
    if (meter == 0 || meter > ident.meterMap.size() || ident.meterMap[meter - 1] == 0) {
        return finish(XCPERR_METERNOTSUPPORTED, formatCode, 0);
    }
    std::vector<uint8_t> data;
    result = fetch(connection, XCP_BLOCK_METERS, {}, refresh, data);
    const size_t at = static_cast<size_t>(present) * 4u;
    if (result == XCPERR_NOERROR && data.size() < at + 4) {
        result = XCPERR_METERNOTSUPPORTED;
    }
    if (result != XCPERR_NOERROR) {
        return finish(result, 0, 0);
    }
    const uint32_t value = static_cast<uint32_t>(data[at]) | (static_cast<uint32_t>(data[at + 1]) << 8) |
                           (static_cast<uint32_t>(data[at + 2]) << 16) | (static_cast<uint32_t>(data[at + 3]) << 24);
    return finish(XCPERR_NOERROR, formatCode, value);
}

// Formats 0xE0, 0xE1, 0xE2 and 0xF0 are signed integers. Formats from 0xF1 are unsigned integers
// divided by 2^(format - 0xF0) in integer arithmetic before conversion, so raw 1000 with 0xF3
// gives 1000 / 8 = 125. Formats 0xA1 up to 0xEF, apart from those listed, are rejected. All lower
// formats are the raw bits read as an IEEE single-precision float.
float XcpConvertMeter(uint32_t raw, uint8_t format, int32_t* code) {
    XcpSetCode(code, XCPERR_NOERROR);
    if (format == 0xE0 || format == 0xE1 || format == 0xE2 || format == 0xF0) {
        return static_cast<float>(static_cast<int32_t>(raw));
    }
    if (format >= 0xF1) {
        return static_cast<float>(raw / (1u << (format - 0xF0)));
    }
    if (format >= 0xA1) {
        XcpSetCode(code, XCPERR_DATAINVALID);
        return 0.0f;
    }
    float value = 0.0f;
    static_assert(sizeof value == sizeof raw, "IEEE single precision");
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

float XcpGetMeter(uint8_t meter, int refresh, int32_t* code, XcpConnection* connection) {
    uint8_t format = 0;
    int32_t result = XCPERR_NOERROR;
    const uint32_t raw = XcpGetMeterRaw(meter, &format, refresh, &result, connection);
    if (result != XCPERR_NOERROR) {
        XcpSetCode(code, result);
        return 0.0f;
    }
    return XcpConvertMeter(raw, format, code);
}

// Phase 0 is read as phase 1. When the phase's own voltage meter is missing, meter 1 answers for
// every phase; any other error is returned with whatever value was read.
float XcpGetPhaseMeter(uint32_t phase, int refresh, int32_t* code, XcpConnection* connection) {
    if (phase == 0) {
        phase = 1;
    }
    if (phase > 3) {
        XcpSetCode(code, XCPERR_PARAMNOTSUPPORTED);
        return 0.0f;
    }
    int32_t result = XCPERR_NOERROR;
    const float value =
        XcpGetMeter(static_cast<uint8_t>(kMeterPhaseVoltage + phase - 1), refresh, &result, connection);
    if (result == XCPERR_METERNOTSUPPORTED) {
        return XcpGetMeter(kMeterPhaseVoltageFallback, refresh, code, connection);
    }
    XcpSetCode(code, result);
    return value;
}

// Meter 24 answers whenever it is not missing, read errors included. Otherwise the result is the
// sum of current times voltage over at most three phases, leaving out phases whose readings fail:
// 4 A and 3 A at 230 V add up to 920 + 690 = 1610. The code stays XCPERR_METERNOTSUPPORTED when no
// phase adds to the sum, for example when the phase count cannot be read and the loop runs zero
// times.
float XcpGetOutputPower(int refresh, int32_t* code, XcpConnection* connection) {
    int32_t result = XCPERR_NOERROR;
    const float apparent = XcpGetMeter(kMeterApparentPower, refresh, &result, connection);
    if (result != XCPERR_METERNOTSUPPORTED) {
        XcpSetCode(code, result);
        return apparent;
    }
    int32_t phaseCode = XCPERR_NOERROR;
    const uint32_t phases = std::min<uint32_t>(XcpGetPhaseCount(&phaseCode, connection), 3);
    float sum = 0.0f;
    bool any = false;
    for (uint32_t phase = 1; phase <= phases; ++phase) {
        int32_t currentCode = XCPERR_NOERROR;
        int32_t voltageCode = XCPERR_NOERROR;
        const float current =
            XcpGetMeter(static_cast<uint8_t>(kMeterPhaseCurrent + phase - 1), refresh, &currentCode, connection);
        const float voltage = XcpGetPhaseMeter(phase, refresh, &voltageCode, connection);
        if (currentCode == XCPERR_NOERROR && voltageCode == XCPERR_NOERROR) {
            sum += current * voltage;
            any = true;
        } else {
            result = currentCode != XCPERR_NOERROR ? currentCode : voltageCode;
        }
    }
    XcpSetCode(code, any ? XCPERR_NOERROR : result);
    return sum;
}

// Phase 0 is the total meter 22. A missing per-phase meter is replaced by an even share of the
// total, so 3000 with 3 phases gives 1000, but only when the UPS has at least that many phases.
float XcpGetPhasePower(uint32_t phase, int refresh, int32_t* code, XcpConnection* connection) {
    if (phase > 3) {
        XcpSetCode(code, XCPERR_PARAMNOTSUPPORTED);
        return 0.0f;
    }
    if (phase == 0) {
        return XcpGetMeter(kMeterOutputPower, refresh, code, connection);
    }
    int32_t result = XCPERR_NOERROR;
    const float value =
        XcpGetMeter(static_cast<uint8_t>(kMeterPhasePower + phase - 1), refresh, &result, connection);
    if (result != XCPERR_METERNOTSUPPORTED) {
        XcpSetCode(code, result);
        return value;
    }
    int32_t phaseCode = XCPERR_NOERROR;
    const uint32_t phases = XcpGetPhaseCount(&phaseCode, connection);
    if (phaseCode != XCPERR_NOERROR || phases < phase) {
        XcpSetCode(code, XCPERR_METERNOTSUPPORTED);
        return 0.0f;
    }
    const float total = XcpGetMeter(kMeterOutputPower, refresh, code, connection);
    return total / static_cast<float>(phases);
}

float XcpGetLoadPercent(uint32_t phase, int refresh, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return 0.0f;
    }
    int32_t result = XCPERR_NOERROR;
    // A phase count that cannot be read is taken as 1, so phases 0 and 1 can still be asked for.
    uint32_t phases = XcpGetPhaseCount(&result, connection);
    if (result != XCPERR_NOERROR) {
        phases = 1;
    }
    if (phases < phase || phase > 3) {
        XcpSetCode(code, XCPERR_PARAMNOTSUPPORTED);
        return 0.0f;
    }
    // Phases 0 and 1 both read meter 48, phase 2 reads 49 and phase 3 reads 50.
    const uint8_t loadMeter = static_cast<uint8_t>(kMeterLoadPercent + (phase <= 1 ? 0 : phase - 1));
    float load = XcpGetMeter(loadMeter, refresh, &result, connection);
    if (result == XCPERR_NOERROR) {
        // For phase 0 on a multi-phase UPS the result is the largest of meters 48..50; the extra
        // meters are skipped when they fail.
        if (phase == 0 && phases > 1) {
            for (uint8_t meter = kMeterLoadPercent + 1; meter <= kMeterLoadPercent + 2; ++meter) {
                int32_t other = XCPERR_NOERROR;
                const float value = XcpGetMeter(meter, refresh, &other, connection);
                if (other == XCPERR_NOERROR) {
                    load = std::max(load, value);
                }
            }
        }
        XcpSetCode(code, XCPERR_NOERROR);
        return load;
    }

    // No load meter: load from power and rating.
    bool computed = false;
    float percent = 0.0f;
    int32_t powerCode = XCPERR_NOERROR;
    float apparent = 0.0f;
    if (phase >= 1 && phases > 1) {
        int32_t currentCode = XCPERR_NOERROR;
        const float current =
            XcpGetMeter(static_cast<uint8_t>(kMeterPhaseCurrent + phase - 1), refresh, &currentCode, connection);
        const float voltage = XcpGetPhaseMeter(phase, refresh, &powerCode, connection);
        if (currentCode == XCPERR_NOERROR && powerCode == XCPERR_NOERROR) {
            // Multiplying one phase's current times voltage by the phase count scales it to the
            // whole UPS, so it can be compared with the whole VA rating.
            apparent = current * voltage * static_cast<float>(phases);
        }
    } else {
        apparent = XcpGetOutputPower(refresh, &powerCode, connection);
    }
    int32_t ratingCode = XCPERR_NOERROR;
    const uint32_t ratingVA = XcpGetRatingVA(0, &ratingCode, connection);
    if (apparent > 0.0f && ratingVA > 0) {
        percent = apparent * 100.0f / static_cast<float>(ratingVA);
        computed = true;
    }
    // Real power against the watt rating can raise the percentage: 1200 VA of 1500 VA gives 80,
    // 900 W of 1000 W gives 90, and 90 is returned. Each part counts only when both of its numbers
    // are above 0.
    const float real = XcpGetPhasePower(phase, refresh, &powerCode, connection);
    const uint32_t ratingWatts = XcpGetRatingWatts(0, &ratingCode, connection);
    if (real > 0.0f && ratingWatts > 0) {
        percent = std::max(percent, real * 100.0f / static_cast<float>(ratingWatts));
        computed = true;
    }
    XcpSetCode(code, computed ? XCPERR_NOERROR : XCPERR_METERNOTSUPPORTED);
    return percent;
}

// Bit alarm % 8 of byte alarm / 8 in the identification alarm map marks the alarm as supported.
// The alarms block holds one state byte per supported alarm in number order, so the state index is
// the number of supported alarms up to and including this one, minus 1. Every failure, including a
// missing connection or a failed read, is reported as XCPERR_ALARMNOTSUPPORTED, which makes
// alarmOrStatus and the utility and bypass checks use their fallbacks.
bool XcpGetAlarm(uint16_t alarm, int refresh, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_ALARMNOTSUPPORTED);
        return false;
    }
    const bool any = alarm == XCP_ANY_ALARM;
    XcpIdentification ident;
    if (fetchIdentification(connection, 0, ident) != XCPERR_NOERROR || ident.reach < XCP_IDENT_ALARM_MAP) {
        XcpSetCode(code, XCPERR_ALARMNOTSUPPORTED);
        return false;
    }
    const std::vector<uint8_t>& map = ident.alarmMap;
    const uint32_t needed = any ? kAnyAlarmMapBytes : alarm / 8u + 1u;
    if (!any && map.size() < needed) {
        XcpSetCode(code, XCPERR_ALARMNOTSUPPORTED);
        return false;
    }
    // The '5' block holds one byte per supported alarm, in number order.
    uint32_t count = 0;
    const size_t bytes = any ? map.size() : needed;
    for (size_t k = 0; k < bytes; ++k) {
        uint8_t bits = map[k];
        if (!any && k + 1 == bytes) {
            // In the last byte only bits 0..alarm % 8 are kept: for alarm 10 the mask is (2 << 2)
            // - 1 = 7, covering alarms 8, 9 and 10. If byte 0 has 3 bits set and byte 1 has bits 0
            // and 2 set, count is 5 and the state is at index 4.
            bits = static_cast<uint8_t>(bits & ((2u << (alarm % 8)) - 1u));
        }
        // Each round clears the lowest set bit, so the loop runs once per set bit.
        for (; bits != 0; bits = static_cast<uint8_t>(bits & (bits - 1))) {
            ++count;
        }
    }
    if (!any && (map[alarm / 8] & (1u << (alarm % 8))) == 0) {
        XcpSetCode(code, XCPERR_ALARMNOTSUPPORTED);
        return false;
    }
    std::vector<uint8_t> states;
    if (fetch(connection, XCP_BLOCK_ALARMS, {}, refresh, states) != XCPERR_NOERROR) {
        XcpSetCode(code, XCPERR_ALARMNOTSUPPORTED);
        return false;
    }
    // For XCP_ANY_ALARM every map bit is counted and any nonzero state among the first count
    // states is an active alarm; a block with fewer states is only checked as far as it goes.
    if (any) {
        XcpSetCode(code, XCPERR_NOERROR);
        const size_t end = std::min<size_t>(count, states.size());
        return std::any_of(states.begin(), states.begin() + static_cast<std::ptrdiff_t>(end),
                           [](uint8_t state) { return state != 0; });
    }
    if (states.size() < count) {
        XcpSetCode(code, XCPERR_ALARMNOTSUPPORTED);
        return false;
    }
    XcpSetCode(code, XCPERR_NOERROR);
    return states[count - 1] != 0;
}

// Alarm 59 decides whenever it is supported. If not, an error on alarm 57 returns false with that
// code. When 57 is unsupported or active, alarm 168 decides if it is supported. Otherwise 57's
// answer is returned with XCPERR_NOERROR, so a UPS supporting none of the three alarms reports
// false with XCPERR_NOERROR.
bool XcpIsUtilityFailed(int refresh, int32_t* code, XcpConnection* connection) {
    int32_t result = XCPERR_NOERROR;
    bool failed = XcpGetAlarm(kAlarmUtilityFailedMain, refresh, &result, connection);
    if (supported(result)) {
        XcpSetCode(code, result);
        return failed;
    }
    failed = XcpGetAlarm(kAlarmUtilityFailed, refresh, &result, connection);
    if (supported(result) && result != XCPERR_NOERROR) {
        XcpSetCode(code, result);
        return false;
    }
    if (!supported(result) || failed) {
        int32_t input = XCPERR_NOERROR;
        const bool inputFailed = XcpGetAlarm(kAlarmUtilityFailedInput, refresh, &input, connection);
        if (supported(input)) {
            XcpSetCode(code, input);
            return input == XCPERR_NOERROR && inputFailed;
        }
    }
    XcpSetCode(code, XCPERR_NOERROR);
    return supported(result) && failed;
}

bool XcpIsBatteryLow(int refresh, int32_t* code, XcpConnection* connection) {
    // Uses alarm 56 when the UPS supports it; otherwise bit 0x20 of status byte 1, which needs at
    // least 2 status bytes.
    return alarmOrStatus(kAlarmBatteryLow, refresh, 2, code, connection,
                         [](const std::vector<uint8_t>& status) { return (status[1] & 0x20) != 0; });
}

bool XcpIsAlarmFree(int refresh, int32_t* code, XcpConnection* connection) {
    int32_t result = XCPERR_NOERROR;
    const bool active = XcpGetAlarm(XCP_ANY_ALARM, refresh, &result, connection);
    XcpSetCode(code, result);
    // Any error, including a UPS without an alarm map, makes the answer false.
    return result == XCPERR_NOERROR && !active;
}

bool XcpIsOnBypass(int refresh, int32_t* code, XcpConnection* connection) {
    for (uint16_t alarm : kAlarmBypass) {
        int32_t result = XCPERR_NOERROR;
        const bool active = XcpGetAlarm(alarm, refresh, &result, connection);
        // A supported alarm that reads as inactive does not decide either, so the status block is
        // still consulted after all four alarms.
        if (!supported(result)) {
            continue;
        }
        if (result != XCPERR_NOERROR || active) {
            XcpSetCode(code, result);
            // A read error on a supported alarm ends the search with false and that code.
            return result == XCPERR_NOERROR;
        }
    }
    return statusFlag(refresh, 1, code, connection,
                      [](const std::vector<uint8_t>& status) { return status[0] == 0x60 || status[0] == 0x64; });
}

bool XcpIsOverloaded(int refresh, int32_t* code, XcpConnection* connection) {
    return alarmOrStatus(kAlarmOverload, refresh, 1, code, connection,
                         [](const std::vector<uint8_t>& status) { return status[0] == 0xE0; });
}

bool XcpIsUpsOff(int refresh, int32_t* code, XcpConnection* connection) {
    return statusFlag(refresh, 1, code, connection,
                      [](const std::vector<uint8_t>& status) { return status[0] >= 0x10 && status[0] <= 0x2F; });
}

// seconds -1 cancels a pending switch, 0 switches at once, and other values are delays up to
// kMaxSwitchSeconds. The connection, segment and time checks run in that order and send nothing on
// failure. The command is chosen in order: the immediate commands for 0 when XCP_CMD_LOAD_OFF_NOW
// is listed, then outlet control for delays up to 32767 s, then the minute-based commands.
// CDR_NOTIMPLEMENTED is returned when none of them is listed.
uint8_t XcpSwitchLoad(bool off, uint8_t segment, int32_t seconds, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        return refuse(code, XCPERR_CONNNOTOPEN);
    }
    if (!queryValidSegment(segment, connection)) {
        return refuse(code, XCPERR_BADOUTPUTINDICATOR);
    }
    if (seconds != -1 && (seconds < 0 || seconds > kMaxSwitchSeconds)) {
        return refuse(code, XCPERR_BADTIME);
    }
    const bool whole = segment == XCP_SEGMENT_ALL;
    if (seconds == 0 && listed(XCP_CMD_LOAD_OFF_NOW, connection)) {
        std::vector<uint8_t> params;
        if (!whole) {
            params.push_back(segment);
        }
        return command(off ? XCP_CMD_LOAD_OFF_NOW : XCP_CMD_LOAD_ON_NOW, params, code, connection);
    }
    // A delay of 0 in the delayed forms cancels the pending switch; "at
    // once" is sent as the shortest delay they can carry.
    if (seconds <= kMaxSwitchSecondsInSeconds && listed(XCP_CMD_OUTLET_CONTROL, connection)) {
        // -1 becomes 0 (cancel) and 0 becomes 1. Outlet control always carries the segment byte,
        // XCP_SEGMENT_ALL included.
        const uint32_t delay = seconds == -1 ? 0u : seconds == 0 ? 1u : static_cast<uint32_t>(seconds);
        return command(XCP_CMD_OUTLET_CONTROL,
                       {off ? kOutletOffSubcommand : kOutletOnSubcommand, segment, lowByte(delay), highByte(delay)},
                       code, connection);
    }
    if (listed(XCP_CMD_LOAD_OFF_MINUTES, connection)) {
        // Rounds up to whole minutes with at least 1: 61 s gives 2 minutes and 40000 s gives 40059
        // / 60 = 667. The segment byte follows only for a single segment.
        const uint32_t minutes = seconds == -1 ? 0u : std::max(1u, (static_cast<uint32_t>(seconds) + 59u) / 60u);
        std::vector<uint8_t> params{lowByte(minutes), highByte(minutes)};
        if (!whole) {
            params.push_back(segment);
        }
        return command(off ? XCP_CMD_LOAD_OFF_MINUTES : XCP_CMD_LOAD_ON_MINUTES, params, code, connection);
    }
    XcpSetCode(code, XCPERR_CTRLCMDNOTSUPPORTED);
    return CDR_NOTIMPLEMENTED;
}

uint8_t XcpLoadOffDelayed(uint8_t segment, int32_t seconds, int32_t* code, XcpConnection* connection) {
    return XcpSwitchLoad(true, segment, seconds, code, connection);
}

uint8_t XcpLoadOnDelayed(uint8_t segment, int32_t seconds, int32_t* code, XcpConnection* connection) {
    return XcpSwitchLoad(false, segment, seconds, code, connection);
}

// -1 seconds asks XcpSwitchLoad for a cancel.
uint8_t XcpCancelOffDelay(uint8_t segment, int32_t* code, XcpConnection* connection) {
    return XcpSwitchLoad(true, segment, -1, code, connection);
}

uint8_t XcpCancelOnDelay(uint8_t segment, int32_t* code, XcpConnection* connection) {
    return XcpSwitchLoad(false, segment, -1, code, connection);
}

// The command list is checked before the segment. restartSeconds must be 1..65534 so it fits the
// 16-bit little-endian parameter, and the segment byte follows only for a single segment.
uint8_t XcpLoadOffRestart(uint8_t segment, uint32_t restartSeconds, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        return refuse(code, XCPERR_CONNNOTOPEN);
    }
    if (!listed(XCP_CMD_LOAD_OFF_RESTART, connection)) {
        return refuse(code, XCPERR_CTRLCMDNOTSUPPORTED);
    }
    if (!queryValidSegment(segment, connection)) {
        return refuse(code, XCPERR_BADOUTPUTINDICATOR);
    }
    if (restartSeconds == 0 || restartSeconds >= 0xFFFF) {
        return refuse(code, XCPERR_BADTIME);
    }
    std::vector<uint8_t> params{lowByte(restartSeconds), highByte(restartSeconds)};
    if (segment != XCP_SEGMENT_ALL) {
        params.push_back(segment);
    }
    return command(XCP_CMD_LOAD_OFF_RESTART, params, code, connection);
}

uint8_t XcpSetRestartDelay(uint8_t segment, uint32_t seconds, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        return refuse(code, XCPERR_CONNNOTOPEN);
    }
    if (!queryValidSegment(segment, connection)) {
        return refuse(code, XCPERR_BADOUTPUTINDICATOR);
    }
    // Accepted values are 0..0x7FFF and 0xFFFF; 0x8000..0xFFFE and anything over 16 bits are
    // refused.
    if ((seconds >= 0x8000 && seconds <= 0xFFFE) || seconds > 0xFFFF) {
        return refuse(code, XCPERR_BADTIME);
    }
    if (!listed(XCP_CMD_OUTLET_CONTROL, connection)) {
        return refuse(code, XCPERR_CTRLCMDNOTSUPPORTED);
    }
    auto send = [&](uint8_t target) {
        return command(XCP_CMD_OUTLET_CONTROL, {kRestartDelaySubcommand, target, lowByte(seconds), highByte(seconds)},
                       code, connection);
    };
    int32_t countCode = XCPERR_NOERROR;
    // Its code is ignored; a count of 0 sends a single request with the segment as given.
    const uint32_t outlets = XcpGetOutletCount(&countCode, connection);
    // A real XCP UPS takes the delay per segment; emulating transports and a
    // UPS without segments take it for the whole output.
    if (segment != XCP_SEGMENT_ALL || connection->emulated != 0 || outlets == 0) {
        return send(segment);
    }
    uint8_t result = CDR_UNKNOWN;
    // Outlets are set from the highest down to 1, so 3 outlets get 3, 2, 1. The loop stops at the
    // first reply other than CDR_ACCEPTED, and that reply is returned.
    for (uint32_t target = outlets; target >= 1; --target) {
        result = send(static_cast<uint8_t>(target));
        if (result != CDR_ACCEPTED) {
            break;
        }
    }
    return result;
}

uint8_t XcpSetHorn(uint8_t setting, int32_t* code, XcpConnection* connection) {
    // The trailing 0 completes the three-byte parameter list of the set-parameter command.
    return command(XCP_CMD_SET_PARAMETER, {kHornParameter, setting, 0}, code, connection);
}

bool XcpRefreshIdentification(int mode, int32_t* code, XcpConnection* connection) {
    if (connection == nullptr) {
        XcpSetCode(code, XCPERR_CONNNOTOPEN);
        return false;
    }
    // Mode 1 re-reads identification, bypassing the cache. Other modes read the horn setting fresh
    // and write it back, sending kHornUnknown when the limits block is not listed or cannot be
    // read. Only the write's code is reported.
    if (mode == 1) {
        XcpIdentification ident;
        const int32_t result = fetchIdentification(connection, 1, ident);
        XcpSetCode(code, result);
        return result == XCPERR_NOERROR;
    }
    uint8_t setting = kHornUnknown;
    if (listed(XCP_BLOCK_LIMITS, connection)) {
        int32_t hornCode = XCPERR_NOERROR;
        setting = XcpGetHornSetting(1, &hornCode, connection);
    }
    int32_t result = XCPERR_NOERROR;
    XcpSetHorn(setting, &result, connection);
    XcpSetCode(code, result);
    return result == XCPERR_NOERROR;
}

uint8_t XcpSendAlert(uint8_t byte, int32_t* code, XcpConnection* connection) {
    return command(XCP_CMD_SEND_ALERT, {byte}, code, connection);
}

uint8_t XcpStartBatteryTest(int32_t* code, XcpConnection* connection) {
    // Sends the battery test with the fixed parameter bytes 10 and 30.
    return command(XCP_CMD_BATTERY_TEST, {10, 30}, code, connection);
}

uint8_t XcpStartSystemTest(int32_t* code, XcpConnection* connection) {
    return command(XCP_CMD_SYSTEM_TEST, {1}, code, connection);
}

}  // namespace comm
