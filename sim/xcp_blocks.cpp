/*
 * Builds each XCP data block of the simulated UPS as a little-endian byte layout, from the fixed
 * configuration, the model identity and, per call, the live UpsState. The constructor decides
 * once, by phase and segment count, which meters exist and which commands are listed.
 * identification publishes those choices as the meter map, and meters serves values in the same
 * ascending number order, so the two stay in step only while meters_ is kept sorted. One sorted
 * alarm list drives knowsAlarm, the identification alarm map and the alarms block alike. status
 * and outlets read pending on, off and restart countdowns from UpsState at the time passed in.
 */
#include "sim/xcp_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

// The alarms this UPS model reports, by XCP alarm number. It leaves gaps on
// purpose, so a reader has to walk the alarm map rather than count numbers.
const std::vector<unsigned>& supportedAlarms() {
    // Must stay sorted ascending: knowsAlarm uses binary_search, identification takes back() as
    // the highest number, and the alarms block emits one byte per entry in this order. The
    // function-local static is built once, on first call.
    static const std::vector<unsigned> kAlarms{
        0,   1,   2,   3,   6,   7,   9,   10,  12,  13,  20,  21,  24,  25,  26,  27,  28,
        29,  30,  31,  32,  33,  34,  41,  48,  50,  55,  56,  57,  58,  59,  60,  63,  67,
        68,  69,  73,  79,  80,  81,  85,  90,  92,  94,  99,  100, 105, 106, 108, 109, 111,
        119, 126, 132, 143, 149, 151, 159, 160, 161, 162, 163, 164, 165, 166, 167, 168, 169,
        170, 174, 178, 191, 192, 193, 194, 199, 200, 201, 203, 204, 205, 206, 207, 219};
    return kAlarms;
}

// Alarms the UPS raises by itself.
constexpr unsigned kAlarmBatteryLow = 56;
constexpr unsigned kAlarmUtilityFailed = 57;
constexpr unsigned kAlarmInputFailed = 59;
constexpr unsigned kAlarmOnBattery = 168;

// Status codes (status byte 0).
constexpr uint8_t kStatusOnline = 0x50;
constexpr uint8_t kStatusOnBattery = 0xF0;
constexpr uint8_t kStatusOff = 0x10;
constexpr uint8_t kStatusOutletOff = 0x21;
// Status byte 1 flags.
constexpr uint8_t kFlagOutputPowered = 0x02;
// This flag spans two bits, so setting it sets both.
constexpr uint8_t kFlagOnBattery = 0x18;
constexpr uint8_t kFlagBatteryLow = 0x20;
constexpr uint8_t kFlagMainsPresent = 0x80;
// Status byte 4 flags.
constexpr uint8_t kFlagOffPending = 0x02;
constexpr uint8_t kFlagOnPending = 0x08;
constexpr uint8_t kFlagOffRestartPending = 0x10;
// A countdown field with no countdown running.
constexpr uint16_t kNoCountdown = 0xFFFF;
// Kept below kNoCountdown, so a long countdown is capped rather than read as no countdown.
constexpr uint32_t kMaxCountdown = 0x7FFF;

// Outlet states of the outlet block.
constexpr uint8_t kOutletOn = 1;
constexpr uint8_t kOutletOff = 2;
constexpr uint8_t kOutletOffPending = 3;
constexpr uint8_t kOutletOnPending = 4;

// Output configuration word of the topology block: an online UPS, by phases.
constexpr unsigned kTopologyOnline = 0x40;

// Speeds the speed block offers, lowest first.
const std::vector<uint32_t> kSpeeds{1200, 2400, 4800, 9600, 19200};

// Nominal values of the configuration and limits blocks.
constexpr unsigned kFrequencyTolerance = 300;  // hundredths of a hertz
constexpr unsigned kLowBatteryWarningMinutes = 2;

// A missing value becomes 0xFFFF; a present one is capped, e.g. 40000 s gives 32767. A present 0
// stays 0, which differs from no countdown.
uint16_t countdownField(const std::optional<uint32_t>& seconds) {
    return seconds ? static_cast<uint16_t>(std::min(*seconds, kMaxCountdown)) : kNoCountdown;
}

// Writes exactly width bytes, cutting longer text and padding shorter text with zeros: "Sim" at
// width 5 gives S, i, m, 0, 0. No terminator is added when the text fills the width, which is why
// configuration appends its own zero bytes.
void appendText(Bytes& out, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        appendU8(out, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
    }
}

// Overwrites two bytes of an already sized block, low byte first, e.g. 300 gives 0x2C, 0x01; the
// caller must have sized the block past offset + 1. Bits above 16 are dropped.
void blockPutU16(Bytes& out, size_t offset, unsigned value) {
    out[offset] = static_cast<uint8_t>(value & 0xFF);
    out[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

uint32_t floatBits(double value) {
    const float f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

}  // namespace

XcpBlocks::XcpBlocks(const UpsConfig& config, const XcpModel& model)
    : config_(config), model_(model) {
    const int phases = config_.phases;
    // A meter is kept only when the phase count lies within minPhases..maxPhases: a single-phase
    // UPS drops 1 to 6, 49 and 50, and 83 to 85, while a two-phase UPS keeps 49 but still drops 1
    // to 6. The add calls below must stay in ascending number order.
    auto add = [&](uint8_t number, uint8_t format, double (*value)(const Meters&), int minPhases = 1,
                   int maxPhases = kMaxPhases) {
        if (phases >= minPhases && phases <= maxPhases) {
            meters_.push_back(Meter{number, format, value});
        }
    };
    // Line-to-line voltages of a three-phase UPS are the phase voltages x sqrt(3).
    add(1, kFloat, [](const Meters& m) { return m.phase[0].outputVolts * std::sqrt(3.0); }, 3);
    add(2, kFloat, [](const Meters& m) { return m.phase[1].outputVolts * std::sqrt(3.0); }, 3);
    add(3, kFloat, [](const Meters& m) { return m.phase[2].outputVolts * std::sqrt(3.0); }, 3);
    add(4, kFloat, [](const Meters& m) { return m.phase[0].inputVolts * std::sqrt(3.0); }, 3);
    add(5, kFloat, [](const Meters& m) { return m.phase[1].inputVolts * std::sqrt(3.0); }, 3);
    add(6, kFloat, [](const Meters& m) { return m.phase[2].inputVolts * std::sqrt(3.0); }, 3);
    add(22, kInteger, [](const Meters& m) { return m.watts; });
    add(24, kInteger, [](const Meters& m) { return m.voltAmps; });
    add(28, kFloat, [](const Meters& m) { return m.outputHertz; });
    add(29, kFloat, [](const Meters& m) { return m.inputHertz; });
    add(33, kFloat, [](const Meters& m) { return m.batteryAmps; });
    add(34, kFloat, [](const Meters& m) { return m.batteryVolts; });
    add(35, kInteger, [](const Meters& m) { return m.chargePercent; });
    add(36, kCount, [](const Meters& m) { return static_cast<double>(m.runtimeSeconds); });
    add(48, kInteger, [](const Meters& m) { return m.phase[0].loadPercent; });
    add(49, kInteger, [](const Meters& m) { return m.phase[1].loadPercent; }, 2);
    add(50, kInteger, [](const Meters& m) { return m.phase[2].loadPercent; }, 3);
    add(57, kFloat, [](const Meters& m) { return m.phase[0].inputVolts; });
    add(58, kFloat, [](const Meters& m) { return m.phase[1].inputVolts; }, 2);
    add(59, kFloat, [](const Meters& m) { return m.phase[2].inputVolts; }, 3);
    add(63, kInteger, [](const Meters& m) { return m.temperature; });
    add(66, kFloat, [](const Meters& m) { return m.phase[0].outputAmps; });
    add(67, kFloat, [](const Meters& m) { return m.phase[1].outputAmps; }, 2);
    add(68, kFloat, [](const Meters& m) { return m.phase[2].outputAmps; }, 3);
    add(79, kFloat, [](const Meters& m) { return m.phase[0].outputVolts; });
    add(80, kFloat, [](const Meters& m) { return m.phase[1].outputVolts; }, 2);
    add(81, kFloat, [](const Meters& m) { return m.phase[2].outputVolts; }, 3);
    add(83, kInteger, [](const Meters& m) { return m.phase[0].watts; }, 2);
    add(84, kInteger, [](const Meters& m) { return m.phase[1].watts; }, 2);
    add(85, kInteger, [](const Meters& m) { return m.phase[2].watts; }, 3);

    // This order is the order of the command list block. The outlet block is listed only when
    // there are load segments.
    commands_ = {xcp::kIdentification, xcp::kStatus,  xcp::kMeters,      xcp::kAlarms,
                 xcp::kConfiguration,  xcp::kBatteryTest, xcp::kLimits, xcp::kTestResults,
                 xcp::kCommandList};
    if (config_.segments > 0) {
        commands_.push_back(xcp::kOutlets);
    }
    for (uint8_t command : {xcp::kSpeeds, xcp::kTopology, xcp::kOnNow, xcp::kOffRestart,
                            xcp::kOffNow, xcp::kOnAfterMinutes, xcp::kOffAfterMinutes, xcp::kHorn,
                            xcp::kOutletParameter, xcp::kSetSpeed, xcp::kAlert, xcp::kIdentify,
                            xcp::kIdentifyAgain, xcp::kBatteryTestStart, xcp::kSystemTestStart,
                            xcp::kAuthorization}) {
        commands_.push_back(command);
    }
}

// A linear search over the listed commands.
bool XcpBlocks::lists(uint8_t command) const {
    return std::find(commands_.begin(), commands_.end(), command) != commands_.end();
}

// Relies on the alarm list being sorted.
bool XcpBlocks::knowsAlarm(unsigned number) {
    const auto& alarms = supportedAlarms();
    return std::binary_search(alarms.begin(), alarms.end(), number);
}

// An alarm set by the operator is always active. Otherwise utility failed, input failed and on
// battery follow the absence of mains, battery low follows batteryLow, and every other alarm is
// inactive. The number is not checked against the supported list.
bool XcpBlocks::alarmActive(const UpsState& ups, unsigned number) {
    if (ups.alarmSet(number)) {
        return true;
    }
    switch (number) {
        case kAlarmUtilityFailed:
        case kAlarmInputFailed:
        case kAlarmOnBattery:
            return !ups.mainsOn();
        case kAlarmBatteryLow:
            return ups.batteryLow();
        default:
            return false;
    }
}

const std::vector<uint32_t>& XcpBlocks::speeds() { return kSpeeds; }

Bytes XcpBlocks::identification() const {
    Bytes out;
    appendU8(out, 1);  // one processor
    // Each version is a 16-bit word, low byte first: minor, then major.
    appendU8(out, model_.firmwareMinor);
    appendU8(out, model_.firmwareMajor);
    // Whole kVA fit the rating byte; anything else follows it in units of 50 VA.
    const int va = config_.ratingVa;
    // For example, 3000 VA gives the byte 3, while 1500 VA gives a 0 byte followed by the word 30;
    // va / 50 truncates.
    if (va % 1000 == 0 && va / 1000 <= 0xFF) {
        appendU8(out, static_cast<unsigned>(va / 1000));
    } else {
        appendU8(out, 0);
        appendU16(out, static_cast<unsigned>(va / 50));
    }
    appendU8(out, static_cast<unsigned>(config_.phases));
    appendU8(out, 0);
    // A length byte, then the name bytes exactly, with no terminator.
    appendU8(out, static_cast<unsigned>(model_.name.size()));
    appendText(out, model_.name, model_.name.size());

    // Meter map: one format byte per meter number from 1 to the highest.
    const unsigned highestMeter = meters_.empty() ? 0 : meters_.back().number;
    appendU8(out, highestMeter);
    const size_t mapStart = out.size();
    out.resize(out.size() + highestMeter, 0);
    for (const Meter& meter : meters_) {
        out[mapStart + meter.number - 1] = meter.format;
    }

    // Alarm map: bit j of byte k (from 1) marks alarm 8(k-1)+j.
    const unsigned alarmBytes = supportedAlarms().back() / 8 + 1;
    appendU8(out, alarmBytes);
    const size_t alarmStart = out.size();
    out.resize(out.size() + alarmBytes, 0);
    for (unsigned number : supportedAlarms()) {
        out[alarmStart + number / 8] |= static_cast<uint8_t>(1u << (number % 8));
    }

    // Then the configuration block's length, an empty skip list, and six
    // words and a byte this UPS leaves at 0.
    appendU16(out, kConfigurationSize);
    appendU8(out, 0);
    out.resize(out.size() + 13, 0);
    return out;
}

Bytes XcpBlocks::status(const UpsState& ups, int output, double now) const {
    const OutputView view = ups.output(output, now);
    Bytes out(kStatusSize, 0);
    // For the whole UPS, the mains or battery flag and the battery-low flag in byte 1 are set even
    // when the output is off; only the code in byte 0 and the output-powered flag depend on it
    // being on.
    if (output == 0) {
        if (!view.on) {
            out[0] = kStatusOff;
        } else {
            out[0] = ups.mainsOn() ? kStatusOnline : kStatusOnBattery;
            out[1] |= kFlagOutputPowered;
        }
        if (ups.mainsOn()) {
            out[1] |= kFlagMainsPresent;
        } else {
            out[1] |= kFlagOnBattery;
        }
        if (ups.batteryLow()) {
            out[1] |= kFlagBatteryLow;
        }
    } else {
        // A segment reports no mains or battery flags. Its number goes in a 20th byte, after the
        // fixed 19.
        out[0] = view.on ? kStatusOnline : kStatusOutletOff;
        out[1] = view.on ? kFlagOutputPowered : 0;
        out.push_back(static_cast<uint8_t>(output));
    }
    // Each pending countdown sets its flag in byte 4 and its word at 5, 11 or 17; absent
    // countdowns write 0xFFFF there. Bytes 7 to 10 and 13 to 16 stay 0.
    if (view.onIn) {
        out[4] |= kFlagOnPending;
    }
    if (view.offIn) {
        out[4] |= kFlagOffPending;
    }
    if (view.restartOffIn) {
        out[4] |= kFlagOffRestartPending;
    }
    blockPutU16(out, 5, countdownField(view.onIn));
    blockPutU16(out, 11, countdownField(view.offIn));
    blockPutU16(out, 17, countdownField(view.restartOffIn));
    return out;
}

// Each meter takes four bytes in meters_ order. Only kFloat is sent as float bits; kInteger and
// kCount are rounded to the nearest integer and sent as 32-bit two's complement, e.g. -2.6 gives
// -3, that is 0xFFFFFFFD.
Bytes XcpBlocks::meters(const UpsState& ups) const {
    const Meters values = ups.meters();
    Bytes out;
    for (const Meter& meter : meters_) {
        const double value = meter.value(values);
        if (meter.format == kFloat) {
            appendU32(out, floatBits(value));
        } else {
            appendU32(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(value))));
        }
    }
    return out;
}

// One byte, 1 or 0, per supported alarm in list order, not a bitmap.
Bytes XcpBlocks::alarms(const UpsState& ups) const {
    Bytes out;
    for (unsigned number : supportedAlarms()) {
        appendU8(out, alarmActive(ups, number) ? 1 : 0);
    }
    return out;
}

// Unset offsets stay zero. Bytes 48 to 79 hold the part and serial numbers, each cut or padded to
// 15 bytes and followed by a zero. 1500 VA is written as 15.
Bytes XcpBlocks::configuration() const {
    Bytes out(kConfigurationSize, 0);
    blockPutU16(out, 0, model_.modelCode);
    blockPutU16(out, 2, static_cast<unsigned>(config_.ratingVa / 100));  // in tenths of kVA
    blockPutU16(out, 6, kFrequencyTolerance);
    blockPutU16(out, 8, static_cast<unsigned>(config_.nominalVoltage));
    blockPutU16(out, 10, static_cast<unsigned>(config_.nominalFrequency));
    out[16] = 0x01;  // online (double conversion)
    Bytes texts;
    appendText(texts, model_.partNumber, 15);
    appendU8(texts, 0);
    appendText(texts, model_.serialNumber, 15);
    appendU8(texts, 0);
    std::copy(texts.begin(), texts.end(), out.begin() + 48);
    return out;
}

// The result and state values are cast straight to single bytes.
Bytes XcpBlocks::batteryTest(const UpsState& ups) const {
    Bytes out(kBatteryTestSize, 0);
    out[0] = static_cast<uint8_t>(ups.batteryTestResult());
    out[19] = 1;  // one battery string state follows
    out[20] = static_cast<uint8_t>(ups.batteryState());
    return out;
}

// The limits follow the nominal voltage with integer division, e.g. 230 V gives 207, 253, 184 and
// 264 (264.5 truncated). A 1000 W rating is written as 20.
Bytes XcpBlocks::limits(const UpsState& ups) const {
    const int nominal = config_.nominalVoltage;
    Bytes out(kLimitsSize, 0);
    blockPutU16(out, 0, static_cast<unsigned>(nominal));
    blockPutU16(out, 2, static_cast<unsigned>(config_.nominalFrequency));
    blockPutU16(out, 4, static_cast<unsigned>(config_.ratingW / 50));
    blockPutU16(out, 8, kFrequencyTolerance);
    blockPutU16(out, 10, static_cast<unsigned>(nominal * 90 / 100));   // output low limit
    blockPutU16(out, 12, static_cast<unsigned>(nominal * 110 / 100));  // output high limit
    out[16] = kLowBatteryWarningMinutes;
    out[17] = ups.horn();
    blockPutU16(out, 18, static_cast<unsigned>(nominal * 80 / 100));   // low transfer
    blockPutU16(out, 20, static_cast<unsigned>(nominal * 115 / 100));  // high transfer
    return out;
}

// A count, an entry size, then the result byte.
Bytes XcpBlocks::testResults(const UpsState& ups) const {
    // One test (the system test), one byte per entry.
    return Bytes{1, 1, static_cast<uint8_t>(ups.systemTestResult())};
}

// The first byte is the number of commands, followed by the command bytes in list order.
Bytes XcpBlocks::commandList() const {
    // Reserved first: GCC 12 misjudges an insert into a vector made from a
    // two-element list as writing past it (-Warray-bounds).
    Bytes out;
    out.reserve(2 + commands_.size());
    out.push_back(static_cast<uint8_t>(commands_.size()));
    out.push_back(1);
    out.insert(out.end(), commands_.begin(), commands_.end());
    return out;
}

// A header of segment count and entry size, then six bytes per segment: number, state, off delay,
// restart delay. An on segment with an off or restart countdown reads as off pending, and an off
// segment with an on countdown reads as on pending.
Bytes XcpBlocks::outlets(const UpsState& ups, double now) const {
    Bytes out{static_cast<uint8_t>(config_.segments), kOutletEntrySize};
    for (int segment = 1; segment <= config_.segments; ++segment) {
        const OutputView view = ups.output(segment, now);
        uint8_t state = view.on ? kOutletOn : kOutletOff;
        if (view.on && (view.offIn || view.restartOffIn)) {
            state = kOutletOffPending;
        } else if (!view.on && view.onIn) {
            state = kOutletOnPending;
        }
        appendU8(out, static_cast<unsigned>(segment));
        appendU8(out, state);
        appendU16(out, view.offDelay);
        appendU16(out, view.restartDelay);
    }
    return out;
}

// The port byte, a count, then each speed as a 16-bit word; 19200 fits.
Bytes XcpBlocks::speedList() const {
    Bytes out{xcp::kSpeedPort, static_cast<uint8_t>(kSpeeds.size())};
    for (uint32_t speed : kSpeeds) {
        appendU16(out, speed);
    }
    return out;
}

Bytes XcpBlocks::topology() const {
    Bytes out;
    // The phase count is added to the online base, minus one: single-phase gives 0x40, three-phase
    // gives 0x42.
    appendU16(out, kTopologyOnline + static_cast<unsigned>(config_.phases) - 1);
    appendU8(out, 0);
    return out;
}

}  // namespace sim
