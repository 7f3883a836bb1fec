// The UPScode II driver's control operations: UPS and load-segment
// shutdowns, segment switching, restart delays, tests, and the requests
// only this driver serves (binary command, load control, binary values).

#include <algorithm>
#include <cstring>

#include "comm/drivers/upscode_driver.h"

namespace comm {

namespace {

// Seconds per minute, used to round seconds up to whole minutes for the binary commands and to
// turn minutes into seconds or half-seconds.
constexpr uint32_t kUpscodeSecondsPerMinute = 60;
// The text path's restart delay has three digits.
constexpr uint16_t kLongestTextRestart = 999;
// Load off by text: the UPS restarts after this many seconds once mains
// is back.
constexpr uint16_t kLoadOffRestartSeconds = 15;
// Restart value sent on the binary path when the caller passes a restart of 0 seconds. It is below
// 0xFFFF, so saturated passes it through unchanged.
constexpr uint16_t kNoRestart = 0x7FFF;
// A test whose stored start time lies 0 to 60 seconds before now is not sent again. StartTest
// reports Done for it anyway.
constexpr int64_t kUpscodeTestRepeatSeconds = 60;
// Index of the reported alarm that both test-result readers take as a failed test.
constexpr size_t kAlarmShutdownImminent = 14;
// Codes written into UpsTestResultRecord. kResultFailed is used only by the battery result;
// kUpscodeResultUnknown marks the system result and the battery count when the alarm is set.
constexpr uint8_t kResultPassed = 2;
constexpr uint8_t kResultFailed = 4;
constexpr uint8_t kUpscodeResultUnknown = 255;
// Argument that StartTest sends with the battery-test row only; other test rows are sent bare.
constexpr uint16_t kUpscodeBatteryTestRun = 1;

// Binary segment sub-commands.
constexpr uint8_t kGetRestartDelay = 1;
// Sub-commands 2 and 3 carry minutes, 4 and 5 carry half-seconds, each through segmentValue.
// Sub-commands 6 and 7 carry only the zero-based segment byte.
constexpr uint8_t kOffAfterMinutes = 2;
constexpr uint8_t kRestartAfterMinutes = 3;
constexpr uint8_t kOffAfterHalfSeconds = 4;
constexpr uint8_t kSetRestartHalfSeconds = 5;
constexpr uint8_t kOnNow = 6;
constexpr uint8_t kLoadOff = 7;
// Exact length of a kGetRestartDelay reply; GetRestartDelay reads any other length as no answer.
constexpr size_t kRestartDelayReply = 10;
// Value of reply byte 1 saying the segment holds no delay. GetRestartDelay then falls back to the
// host's delay and clears the segment's pending restart.
constexpr uint8_t kNoStoredDelay = 3;
// Reply length after which the off command follows the restart command. With any other length the
// off step is skipped and the restart command's result stands.
constexpr size_t kSwitchEcho = 3;
// Binary value access.
constexpr uint8_t kWriteValue = 0;
// Sub-commands of kUpsCodeBinaryValue: ReadBinaryValue sends kReadValue with one index byte,
// WriteBinaryValue sends kWriteValue with two bytes.
constexpr uint8_t kReadValue = 2;

// Masks passed to HasCapability for capability byte 0, one per binary path. Each method falls back
// to the text rows, or refuses, when its mask fails.
constexpr uint8_t kBinaryShutdown = 0x04 | 0x08;
constexpr uint8_t kBinaryLoadOff = 0x10 | 0x80;
constexpr uint8_t kBinarySwitch = 0x04 | 0x08 | 0x40;
constexpr uint8_t kBinaryDelayRead = 0x02;
constexpr uint8_t kBinaryDelaySet = 0x20;

// Clamps to 16 bits instead of wrapping, e.g. 70000 half-seconds is sent as 65535.
uint16_t saturated(uint32_t value) { return static_cast<uint16_t>(std::min<uint32_t>(value, 0xFFFF)); }

// A 16-bit value high byte first, as the binary commands carry it.
std::vector<uint8_t> segmentValue(uint16_t segment, uint32_t value) {
    // Layout is the zero-based segment, then the value high byte first. For example segment 2 with
    // 300 gives {1, 0x01, 0x2C}.
    const uint16_t v = saturated(value);
    return {static_cast<uint8_t>(segment - 1), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)};
}

// Rounds up, so 61 s gives 2 minutes, 60 s gives 1 and 0 s gives 0.
uint32_t minutesUp(uint32_t seconds) { return (seconds + kUpscodeSecondsPerMinute - 1) / kUpscodeSecondsPerMinute; }

}  // namespace

// A nonzero segment gets exactly one call. Segment 0 calls each segment from 1 to segmentCount,
// capped at kUpsMaxChannels - 1, and stops at the first result that is not Done. With a count of 0
// nothing is sent and Done is returned.
template <class Each>
UpsResult UpsCode::ForSegments(uint16_t segment, Each&& each) {
    if (segment != 0) {
        return each(segment);
    }
    const uint16_t count = std::min<uint16_t>(data_.segmentCount, kUpsMaxChannels - 1);
    for (uint16_t s = 1; s <= count; ++s) {
        const UpsResult result = each(s);
        if (result != ups_result::Done) {
            return result;
        }
    }
    return ups_result::Done;
}

// The shutdown delay must be set before the power command that uses it. A restart of 0 selects
// power-down with no restart; otherwise the restart delay is sent and then a power cycle. The
// first failing step ends the sequence.
UpsResult UpsCode::TextShutdown(uint16_t offSeconds, uint16_t restartSeconds) {
    UpsResult result = Send(upscode_row::kShutdownDelay, offSeconds);
    if (result != ups_result::Done) {
        return result;
    }
    if (restartSeconds == 0) {
        return Send(upscode_row::kPowerDown);
    }
    result = Send(upscode_row::kRestartDelay, restartSeconds);
    if (result != ups_result::Done) {
        return result;
    }
    return Send(upscode_row::kPowerCycle);
}

// A single segment always goes to the binary path, which refuses without the capability. For the
// whole UPS, a shutdown with no restart uses text power-down when both rows are listed. Otherwise
// the binary path is used if capable, else text with the restart clamped to three digits, e.g.
// 1500 s becomes 999.
UpsResult UpsCode::ShutdownUps(uint16_t segment, uint16_t offSeconds, uint16_t restartSeconds) {
    if (segment != 0) {
        return BinarySegmentShutdown(segment, offSeconds, restartSeconds);
    }
    if (restartSeconds == 0 && supported(upscode_row::kShutdownDelay) && supported(upscode_row::kPowerDown)) {
        return TextShutdown(offSeconds, 0);
    }
    if (HasCapability(0, kBinaryShutdown)) {
        return BinarySegmentShutdown(0, offSeconds, restartSeconds);
    }
    return TextShutdown(offSeconds, std::min(restartSeconds, kLongestTextRestart));
}

// The restart is sent before the off command, and the off command only follows a three-byte echo.
// Seconds are rounded up to minutes, e.g. off 90 s becomes 2 minutes. A restart of 0 sends
// kNoRestart. Segment 0 repeats the pair for every segment.
UpsResult UpsCode::BinarySegmentShutdown(uint16_t segment, uint16_t offSeconds, uint16_t restartSeconds) {
    if (!HasCapability(0, kBinaryShutdown)) {
        return ups_result::Refused;
    }
    const uint32_t restart = restartSeconds == 0 ? kNoRestart : minutesUp(restartSeconds);
    const uint32_t off = minutesUp(offSeconds);
    return ForSegments(segment, [&](uint16_t s) {
        UpsResult result = SendBinary(kUpsCodeBinarySegment, kRestartAfterMinutes, segmentValue(s, restart));
        if (result == ups_result::Done && binaryReply_.data.size() == kSwitchEcho) {
            result = SendBinary(kUpsCodeBinarySegment, kOffAfterMinutes, segmentValue(s, off));
        }
        return result;
    });
}

// Only the whole UPS can be cancelled; any nonzero segment is refused without sending.
UpsResult UpsCode::CancelShutdown(uint16_t segment) {
    if (segment != 0) {
        return ups_result::Refused;
    }
    return Send(upscode_row::kPowerUp);
}

// The binary path sets an off delay in half-seconds (30 s becomes 60) and then turns each
// segment's load off. The text path ignores the segment: it sets the delay, then powers off when
// no power-cycle row is listed, otherwise sets a 15 s restart and power-cycles.
UpsResult UpsCode::ShutdownLoad(uint16_t segment, uint16_t seconds) {
    if (HasCapability(0, kBinaryLoadOff)) {
        const uint32_t halfSeconds = 2u * seconds;
        return ForSegments(segment, [&](uint16_t s) {
            const UpsResult result =
                SendBinary(kUpsCodeBinarySegment, kOffAfterHalfSeconds, segmentValue(s, halfSeconds));
            if (result != ups_result::Done) {
                return result;
            }
            return SendBinary(kUpsCodeBinarySegment, kLoadOff, {static_cast<uint8_t>(s - 1)});
        });
    }
    // The power command below is sent whatever this step returns.
    Send(upscode_row::kShutdownDelay, seconds);
    if (!supported(upscode_row::kPowerCycle)) {
        return Send(upscode_row::kPowerOff);
    }
    const UpsResult result = Send(upscode_row::kRestartDelay, kLoadOffRestartSeconds);
    if (result != ups_result::Done) {
        return result;
    }
    return Send(upscode_row::kPowerCycle);
}

// Segments above kUpsMaxChannels - 1 are refused. The text path turns minutes into seconds, e.g. 2
// becomes 120 and 2000 saturates at 65535. An off of 0 minutes becomes 1 second.
UpsResult UpsCode::SwitchSegment(const UpsSegmentSwitch& request) {
    if (request.segment > kUpsMaxChannels - 1) {
        return ups_result::Refused;
    }
    if (HasCapability(0, kBinarySwitch)) {
        return BinarySegmentSwitch(request.segment, request.offMinutes, request.restartMinutes);
    }
    const uint16_t off = request.offMinutes == 0 ? 1 : saturated(request.offMinutes * kUpscodeSecondsPerMinute);
    const UpsResult result = Send(upscode_row::kShutdownDelay, off);
    if (result != ups_result::Done) {
        return result;
    }
    return Send(upscode_row::kSegmentSwitch, request.segment, request.restartMinutes);
}

// The callback always returns Done, so ForSegments reaches every segment; the result is that of
// the last command sent. With off and restart both 0, a segment is switched on at once, but only
// while data_.connecting is 0; otherwise nothing is sent. If nothing is sent at all, the result is
// Done.
UpsResult UpsCode::BinarySegmentSwitch(uint16_t segment, uint16_t off, uint16_t restart) {
    UpsResult last = ups_result::Done;
    ForSegments(segment, [&](uint16_t s) {
        if (off != 0 || restart != 0) {
            last = SendBinary(kUpsCodeBinarySegment, kRestartAfterMinutes, segmentValue(s, restart));
            if (last == ups_result::Done && binaryReply_.data.size() == kSwitchEcho) {
                last = SendBinary(kUpsCodeBinarySegment, kOffAfterMinutes, segmentValue(s, off));
            }
        } else if (data_.connecting.load() == 0) {
            last = SendBinary(kUpsCodeBinarySegment, kOnNow, {static_cast<uint8_t>(s - 1)});
        }
        return ups_result::Done;  // every segment gets its command
    });
    return last;
}

// The predicate accepts a segment only when the host reports it on and its restart is still
// pending. The action switches it with zero off and restart minutes, which on the binary path
// sends kOnNow.
UpsResult UpsCode::RestoreSegments() {
    RestoreSwitchableSegments(
        data_, host_, [this](uint16_t i) { return host_.IsChannelOnNow(i) && restartPending_[i]; },
        [this](uint16_t i) { SwitchSegment(UpsSegmentSwitch{i, 0, 0}); });
    return ups_result::Done;
}

// seconds is zeroed first, so an unsupported segment yields 0. Without the delay-read capability,
// the host's stored value is returned unchanged. Segments 0 and 1 both send target byte 0.
UpsResult UpsCode::GetRestartDelay(uint16_t segment, uint16_t& seconds) {
    seconds = 0;
    if (segment > kUpsMaxChannels - 1) {
        return ups_result::NotSupported;
    }
    if (!HasCapability(0, kBinaryDelayRead)) {
        seconds = host_.ChannelRestartDelayMinutes(segment);
        return ups_result::Done;
    }
    const uint8_t target = segment == 0 ? 0 : static_cast<uint8_t>(segment - 1);
    const UpsResult result = SendBinary(kUpsCodeBinarySegment, kGetRestartDelay, {target});
    if (result != ups_result::Done) {
        return result;
    }
    const std::vector<uint8_t>& d = binaryReply_.data;
    // A reply of another length belongs to some other binary exchange.
    if (d.size() != kRestartDelayReply) {
        return ups_result::NoAnswer;  // not the answer to this query
    }
    if (d[1] == kNoStoredDelay) {
        seconds = host_.ChannelRestartDelayMinutes(segment);
        restartPending_[segment] = false;
        return ups_result::Done;
    }
    // Reply bytes 11 and 12, high first, in half-seconds.
    seconds = static_cast<uint16_t>((d[8] * 256u + d[9]) / 2);
    return ups_result::Done;
}

// The text path passes the minutes as they are. The binary path sends half-seconds, e.g. 5 minutes
// gives 600 and 600 minutes gives 72000, sent as 65535. Segment 0 goes to every segment.
UpsResult UpsCode::SetRestartDelay(uint16_t segment, uint16_t minutes) {
    if (segment > kUpsMaxChannels - 1) {
        return ups_result::NotSupported;
    }
    if (!HasCapability(0, kBinaryDelaySet)) {
        return Send(upscode_row::kSegmentDelay, segment, minutes);
    }
    const uint32_t halfSeconds = static_cast<uint32_t>(minutes) * 2 * kUpscodeSecondsPerMinute;
    return ForSegments(segment, [&](uint16_t s) {
        return SendBinary(kUpsCodeBinarySegment, kSetRestartHalfSeconds, segmentValue(s, halfSeconds));
    });
}

// The difference is taken in 64 bits, so a stored time later than now gives a negative value and
// the test is sent. For example, stored 1000 and now 1045 gives 45, and the test is skipped with
// Done. The time is stored and the service configuration is written only after the UPS accepts the
// test.
UpsResult UpsCode::StartTest(size_t row, uint32_t (UpsDriverHost::*stored)() const,
                             void (UpsDriverHost::*store)(uint32_t)) {
    const uint32_t now = Now();
    const int64_t since = static_cast<int64_t>(now) - (host_.*stored)();
    if (since >= 0 && since <= kUpscodeTestRepeatSeconds) {
        return ups_result::Done;
    }
    const UpsResult result = row == upscode_row::kBatteryTest ? Send(row, kUpscodeBatteryTestRun) : Send(row);
    if (result != ups_result::Done) {
        return result;
    }
    (host_.*store)(now);
    host_.WriteServiceConfig();
    return ups_result::Done;
}

UpsResult UpsCode::StartSystemTest() {
    return StartTest(upscode_row::kSystemTest, &UpsDriverHost::LastSystemTestTime,
                     &UpsDriverHost::SetLastSystemTestTime);
}

UpsResult UpsCode::StartBatteryTest() {
    return StartTest(upscode_row::kBatteryTest, &UpsDriverHost::LastBatteryTestTime,
                     &UpsDriverHost::SetLastBatteryTestTime);
}

// The UPS is not asked. The result is built from the stored start time and the current alarm: 255
// if the alarm is set, else 2.
UpsResult UpsCode::GetSystemTestResult(UpsTestResultRecord& result) {
    result.setU32(UpsTestResultRecord::kTime, host_.LastSystemTestTime());
    const bool failed = data_.reportedStatus.alarm(kAlarmShutdownImminent) != 0;
    result.setU8(UpsTestResultRecord::kCode, failed ? kUpscodeResultUnknown : kResultPassed);
    return ups_result::Done;
}

// A null record returns Done with nothing written. With the alarm set the code is 4 and the count
// 255; otherwise both are 2.
UpsResult UpsCode::GetBatteryTestResult(UpsTestResultRecord* result) {
    if (result == nullptr) {
        return ups_result::Done;
    }
    result->setU32(UpsTestResultRecord::kTime, host_.LastBatteryTestTime());
    const bool failed = data_.reportedStatus.alarm(kAlarmShutdownImminent) != 0;
    result->setU8(UpsTestResultRecord::kCode, failed ? kResultFailed : kResultPassed);
    result->setU8(UpsTestResultRecord::kCount, failed ? kUpscodeResultUnknown : kResultPassed);
    return ups_result::Done;
}

// buffer holds the sub-command, a data length and the data, and the reply is written back in
// place. For example, with size 10 a length of 8 is sent but a length of 9 is refused. A reply
// longer than size - 2 leaves buffer untouched and returns NoAnswer.
UpsResult UpsCode::BinaryCommand(uint8_t* buffer, size_t size) {
    constexpr size_t kHeader = 2;  // sub-command, length
    if (buffer == nullptr || size < kHeader) {
        return ups_result::Refused;
    }
    const size_t length = buffer[1];
    if (length > kUpsCodeBinaryMaxData || kHeader + length > size) {
        return ups_result::Refused;  // more than the request buffer carries
    }
    const UpsResult result = SendBinary(kUpsCodeBinaryPassThrough, buffer[0],
                                        std::vector<uint8_t>(buffer + kHeader, buffer + kHeader + length));
    if (result != ups_result::Done) {
        return result;
    }
    const std::vector<uint8_t>& reply = binaryReply_.data;
    if (kHeader + reply.size() > size) {
        return ups_result::NoAnswer;  // a reply the caller has no room for
    }
    buffer[1] = static_cast<uint8_t>(reply.size());
    std::copy(reply.begin(), reply.end(), buffer + kHeader);
    return ups_result::Done;
}

// on is written only when the read succeeds; otherwise it keeps the caller's value.
UpsResult UpsCode::GetLoadControl(uint8_t& on) {
    const UpsResult result = Send(upscode_row::kReadParameter, kUpsCodeLoadControl);
    if (result == ups_result::Done) {
        on = ReplyContains(kUpsCodeLoadControlOn) ? 1 : 0;
    }
    return result;
}

// Switching on rereads the parameter and segment list and sets the segment request modes to 1.
// Switching off sets them to 0, empties the channel table and leaves only channel 0 present.
UpsResult UpsCode::SetLoadControl(uint8_t on) {
    const UpsResult result = Send(upscode_row::kSetParameter, kUpsCodeLoadControl, on);
    if (result != ups_result::Done) {
        return result;
    }
    if (on != 0) {
        ReadLoadControl();
        host_.SetSegmentRequestModes(1, DelayUnit());
    } else {
        host_.SetSegmentRequestModes(0, DelayUnit());
        data_.channels.clear();
        data_.segmentCount = 0;
        data_.channels.set(UpsChannelTable::kPresentRow, 0, 1);
    }
    return ups_result::Done;
}

// Gated by bit 0x04 of capability byte 3. The value is the first reply byte; an empty reply is no
// answer.
UpsResult UpsCode::ReadBinaryValue(uint8_t index, uint8_t& value) {
    if ((capabilities_[3] & 0x04) == 0) {
        return ups_result::NotSupported;
    }
    const UpsResult result = SendBinary(kUpsCodeBinaryValue, kReadValue, {index});
    if (result != ups_result::Done) {
        return result;
    }
    if (binaryReply_.data.empty()) {
        return ups_result::NoAnswer;
    }
    value = binaryReply_.data[0];
    return ups_result::Done;
}

// Gated by bit 0x01 of capability byte 3. Bytes 2 and 0 are sent, each less one, in that order,
// and byte 1 is not read. For example, {5, x, 3} sends {2, 4}.
UpsResult UpsCode::WriteBinaryValue(const uint8_t* buffer, size_t size) {
    if ((capabilities_[3] & 0x01) == 0) {
        return ups_result::NotSupported;
    }
    if (buffer == nullptr || size < 3) {
        return ups_result::Refused;
    }
    return SendBinary(kUpsCodeBinaryValue, kWriteValue,
                      {static_cast<uint8_t>(buffer[2] - 1), static_cast<uint8_t>(buffer[0] - 1)});
}

}  // namespace comm
