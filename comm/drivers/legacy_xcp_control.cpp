// The legacy XCP driver's control operations: UPS and load-segment
// shutdowns, segment switching, restart delays and tests.

#include <algorithm>

#include "comm/drivers/legacy_xcp.h"
#include "comm/xcp/xcp_query.h"

namespace comm {

namespace {

constexpr uint32_t kSecondsPerMinute = 60;
// The restart delay on-delay models need before a load-off.
constexpr uint8_t kOnDelaySeconds = 10;
// The one-byte retry of a load-off can carry at most this delay.
constexpr uint16_t kOneByteDelay = 255;
// A test started within this many seconds of the last one is not started again.
constexpr int64_t kTestRepeatSeconds = 60;
// A UPS with this model code gets no cancel command, and CancelShutdown reports it done.
constexpr uint16_t kModelNoCancel = 250;
constexpr uint8_t kStoreRestartDelay = 2;
constexpr uint8_t kSystemTestRun = 1;
constexpr uint8_t kBatteryTestRun = 1;
constexpr uint8_t kBatteryTestSeconds = 30;

constexpr uint8_t kControlBlockOutlets = 17;
constexpr uint8_t kResultUnknown = 255;

// Two bytes, low byte first: 90 gives {0x5A, 0x00}, and 70000 gives {0xFF, 0xFF}.
std::vector<uint8_t> u16Param(uint32_t value) {
    // A delay the UPS cannot count to is sent as the longest it can.
    const uint16_t v = static_cast<uint16_t>(std::min<uint32_t>(value, 0xFFFF));
    return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
}

UpsResult resultOf(bool ok) { return ok ? ups_result::Done : ups_result::NoAnswer; }

// Segments are one byte on the wire.
bool validSegment(uint16_t segment) { return segment <= XCP_SEGMENT_ALL; }

}  // namespace

// A delayed switch-off sends the load-off time as off+1 minutes and the load-on time as
// off+restart; for example, off 5 and restart 3 give 6 and 8. Otherwise the load goes off now (off
// 0) or a pending shutdown is cancelled (kUpsSwitchCancel). It is then switched on after restart
// minutes, or at once unless the driver is connecting.
UpsResult LegacyXcp::SwitchSegment(const UpsSegmentSwitch& request) {
    const uint16_t segment = request.segment;
    if (!validSegment(segment) || request.offMinutes > kUpsSwitchCancel) {
        return ups_result::Refused;
    }
    const uint32_t off = request.offMinutes;
    const uint32_t restart = request.restartMinutes;
    if (off != 0 && off != kUpsSwitchCancel) {
        return resultOf(SendForSegment(XCP_CMD_LOAD_OFF_MINUTES, u16Param(off + 1), segment) &&
                        SendForSegment(XCP_CMD_LOAD_ON_MINUTES, u16Param(off + restart), segment));
    }
    if (off == 0) {
        if (!SendForSegment(XCP_CMD_LOAD_OFF_NOW, {}, segment)) {
            return ups_result::NoAnswer;
        }
    } else if (CancelShutdown(segment) != ups_result::Done) {
        return ups_result::NoAnswer;
    }
    if (restart != 0) {
        return resultOf(SendForSegment(XCP_CMD_LOAD_ON_MINUTES, u16Param(restart), segment));
    }
    if (data_.connecting.load() != 0) {
        return ups_result::Done;
    }
    return resultOf(SendForSegment(XCP_CMD_LOAD_ON_NOW, {}, segment));
}

// Each segment passed to the second callback is switched with kUpsSwitchCancel and restart 0. This
// cancels its pending shutdown and switches it on at once, unless the driver is connecting.
UpsResult LegacyXcp::RestoreSegments() {
    RestoreSwitchableSegments(
        data_, host_, [this](uint16_t i) { return host_.IsChannelOnNow(i); },
        [this](uint16_t i) { SwitchSegment(UpsSegmentSwitch{i, kUpsSwitchCancel, 0}); });
    return ups_result::Done;
}

// The load-on time goes out first, as off+restart minutes, or 0 without a restart (off 2 and
// restart 5 give 7). Only then is the load-off sent, delayed or at once.
UpsResult LegacyXcp::ShutdownUps(uint16_t segment, uint16_t offMinutes, uint16_t restartMinutes) {
    if (!validSegment(segment)) {
        return ups_result::NoAnswer;
    }
    const uint32_t on = restartMinutes != 0 ? static_cast<uint32_t>(offMinutes) + restartMinutes : 0;
    if (!SendForSegment(XCP_CMD_LOAD_ON_MINUTES, u16Param(on), segment)) {
        return ups_result::NoAnswer;
    }
    if (offMinutes != 0) {
        return resultOf(SendForSegment(XCP_CMD_LOAD_OFF_MINUTES, u16Param(offMinutes), segment));
    }
    return resultOf(SendForSegment(XCP_CMD_LOAD_OFF_NOW, {}, segment));
}

// Cancels by setting the load-off delay to 0. The model check comes first, so that model reports
// done even for an invalid segment.
UpsResult LegacyXcp::CancelShutdown(uint16_t segment) {
    if (ModelCode() == kModelNoCancel) {
        return ups_result::Done;
    }
    if (!validSegment(segment)) {
        return ups_result::NoAnswer;
    }
    return resultOf(SendForSegment(XCP_CMD_LOAD_OFF_MINUTES, u16Param(0), segment));
}

// On-delay models first get a 10 in the load-on command, whose result is ignored. If the two-byte
// load-off fails on segment 0, it is retried with one-byte parameters and the delay capped at 255;
// for example, 600 becomes 255.
UpsResult LegacyXcp::ShutdownLoad(uint16_t segment, uint16_t seconds) {
    if (!validSegment(segment)) {
        return ups_result::NoAnswer;
    }
    const bool onDelay = IsOnDelayModel(values_);
    // The on-delay step's result does not decide the operation.
    if (onDelay) {
        SendForSegment(XCP_CMD_LOAD_ON_MINUTES, {kOnDelaySeconds, 0}, segment);
    }
    if (SendForSegment(XCP_CMD_LOAD_OFF_RESTART, u16Param(seconds), segment)) {
        return ups_result::Done;
    }
    if (segment != 0) {
        return ups_result::NoAnswer;
    }
    // Older units take the load-off with one-byte parameters only.
    if (onDelay) {
        SendForSegment(XCP_CMD_LOAD_ON_MINUTES, {kOnDelaySeconds}, 0);
    }
    const uint8_t shortDelay = static_cast<uint8_t>(std::min(seconds, kOneByteDelay));
    return resultOf(SendForSegment(XCP_CMD_LOAD_OFF_RESTART, {shortDelay}, 0));
}

// Byte 0 holds the entry count and byte 1 the entry length. Entries start at byte 2, each
// beginning with its segment number and holding the delay at offset 4; for example, with length 8
// the second entry sits at 10 and its delay at 14. A count that differs from segmentCount gives
// NoAnswer, and a segment that is not found gives NotSupported.
UpsResult LegacyXcp::GetRestartDelay(uint16_t segment, uint16_t& seconds) {
    if (segment > data_.segmentCount || !TableLists(XCP_BLOCK_OUTLETS)) {
        return ups_result::NotSupported;
    }
    LegacyXcpReply block;
    if (!Command(XCP_BLOCK_OUTLETS, {}, &block, kControlBlockOutlets, CommandTries(host_)) || block.data.empty()) {
        return ups_result::NoAnswer;
    }
    const std::vector<uint8_t>& b = block.data;
    const uint8_t count = b[0];
    if (count != data_.segmentCount) {
        return ups_result::NoAnswer;
    }
    const size_t entryLength = b.size() >= 2 ? b[1] : 0;
    constexpr size_t kDelayOffset = 4;
    for (size_t i = 0; i < count && entryLength > 0; ++i) {
        const size_t offset = 2 + i * entryLength;
        if (offset >= b.size()) {
            break;
        }
        if (b[offset] == segment) {
            uint16_t value = 0;
            if (!ReadBlockU16(b.data(), b.size(), offset + kDelayOffset, value)) {
                break;
            }
            seconds = value;
            return ups_result::Done;
        }
    }
    return ups_result::NotSupported;
}

// Sends {2, segment, delay low, delay high} with the delay in seconds: 5 minutes is 300, giving
// {2, segment, 0x2C, 0x01}.
UpsResult LegacyXcp::SetRestartDelay(uint16_t segment, uint16_t minutes) {
    if (segment > data_.segmentCount || !validSegment(segment)) {
        return ups_result::NotSupported;
    }
    std::vector<uint8_t> params{kStoreRestartDelay, static_cast<uint8_t>(segment)};
    const std::vector<uint8_t> delay = u16Param(static_cast<uint32_t>(minutes) * kSecondsPerMinute);
    params.insert(params.end(), delay.begin(), delay.end());
    return resultOf(Command(XCP_CMD_OUTLET_CONTROL, params, nullptr, 0, CommandTries(host_)));
}

// A clock at or before the last test time refuses the test. A test 60 s ago or less counts as done
// without a new one. The time is stored and the configuration written only after the UPS took the
// command.
UpsResult LegacyXcp::StartSystemTest() {
    const uint32_t now = Now();
    const int64_t since = static_cast<int64_t>(now) - host_.LastSystemTestTime();
    if (since <= 0) {
        return ups_result::Refused;
    }
    if (since <= kTestRepeatSeconds) {
        return ups_result::Done;
    }
    if (!Command(XCP_CMD_SYSTEM_TEST, {kSystemTestRun}, nullptr, 0, CommandTries(host_))) {
        return ups_result::NoAnswer;
    }
    marks_.testStarted = true;
    host_.SetLastSystemTestTime(now);
    host_.WriteServiceConfig();
    return ups_result::Done;
}

// The refusal check uses the last system test time. Within 60 s of the last battery test, the
// result is read instead, with no record to fill.
UpsResult LegacyXcp::StartBatteryTest() {
    const uint32_t now = Now();
    if (static_cast<int64_t>(now) - host_.LastSystemTestTime() <= 0) {
        return ups_result::Refused;
    }
    if (static_cast<int64_t>(now) - host_.LastBatteryTestTime() <= kTestRepeatSeconds) {
        return GetBatteryTestResult(nullptr);
    }
    if (!Command(XCP_CMD_BATTERY_TEST, {kBatteryTestRun, kBatteryTestSeconds}, nullptr, 0, CommandTries(host_))) {
        return ups_result::NoAnswer;
    }
    host_.SetLastBatteryTestTime(now);
    host_.WriteServiceConfig();
    marks_.testStarted = true;
    return ups_result::Done;
}

// The record is prepared with the last test time before the read, so a NoAnswer still returns it
// prepared.
UpsResult LegacyXcp::GetSystemTestResult(UpsTestResultRecord& result) {
    PrepareXcpSystemTestResult(result, host_.LastSystemTestTime());
    // A failed read leaves the result code as it was.
    LegacyXcpReply block;
    if (!Read(xcp_ups_block::kTestResults, block) || block.data.empty()) {
        return ups_result::NoAnswer;
    }
    return resultOf(ParseXcpTestResults(block.data.data(), block.data.size(), result, marks_));
}

// The record may be null, as when called from StartBatteryTest. On a failed read, a given record
// gets 255 for code and count, plus the last battery test time.
UpsResult LegacyXcp::GetBatteryTestResult(UpsTestResultRecord* result) {
    LegacyXcpReply block;
    if (!Read(xcp_ups_block::kBatteryTest, block) || block.data.empty()) {
        if (result != nullptr) {
            result->setU8(UpsTestResultRecord::kCode, kResultUnknown);
            result->setU8(UpsTestResultRecord::kCount, kResultUnknown);
            result->setU32(UpsTestResultRecord::kTime, host_.LastBatteryTestTime());
        }
        return ups_result::NoAnswer;
    }
    ParseXcpBatteryTest(data_, block.data.data(), block.data.size(), host_.LastBatteryTestTime(), result, marks_);
    return ups_result::Done;
}

}  // namespace comm
