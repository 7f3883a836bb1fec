// The XCP UPS driver's control operations: UPS and load-segment shutdowns,
// segment switching, restart delays, tests and the horn.

#include <algorithm>

#include "comm/xcp/xcp_query.h"
#include "comm/drivers/xcp_ups.h"

namespace comm {

namespace {

// Pause between OutletCount attempts.
constexpr int64_t kControlRetryWaitMs = 200;
// What some USB models need between an off and the following command.
constexpr int64_t kUsbSettleMs = 5000;
// The same settle time in seconds, taken off the on delay so the load comes back when it would
// have without the wait.
constexpr int64_t kUsbSettleSeconds = 5;
constexpr uint32_t kSecondsPerMinute = 60;
// The restart delay some models need set before a load-off.
constexpr uint32_t kOnDelaySeconds = 10;
// The largest delay a second load-off attempt may ask for.
constexpr uint32_t kShortestRetryDelay = 255;
// A test start repeated within this many seconds is not sent again.
constexpr int64_t kTestRepeatSeconds = 60;

// Model codes with special command sequences: 450 reports no meters, 470 over USB wants the
// load-on before the load-off, 500 over USB needs the settle wait, 250 is never sent a cancel, and
// 526 always gets its restart delay for all outlets.
constexpr uint16_t kControlModelNoMeters = 450;
constexpr uint16_t kModelUsbOnFirst = 470;
constexpr uint16_t kModelUsbSettle = 500;
constexpr uint16_t kModelNoCancel = 250;
constexpr uint16_t kModelAllOutlets = 526;
constexpr uint8_t kControlTopologyNoMeters = 6;

// Codes written into a test result record when the result block cannot be read: 250 for busy, 255
// for any other error.
constexpr uint8_t kResultBusy = 250;
constexpr uint8_t kResultUnknown = 255;

// The acknowledge of a control command: accepted without an error.
bool accepted(uint8_t result, int32_t code) { return result == CDR_ACCEPTED && code == XCPERR_NOERROR; }
// A load-off may go unanswered: the UPS stops talking as its output goes off.
bool acceptedOrSilent(uint8_t result, int32_t code) {
    // Once the result is CDR_ACCEPTED the code is ignored; a silent UPS is accepted only with an
    // unknown result and a read error.
    return result == CDR_ACCEPTED || (result == CDR_UNKNOWN && code == XCPERR_READERROR);
}
UpsResult xcpResultOf(bool ok) { return ok ? ups_result::Done : ups_result::NoAnswer; }

// Segments are bytes on the wire; a larger number names no segment.
bool xcpValidSegment(uint16_t segment) { return segment <= XCP_SEGMENT_ALL; }

}  // namespace

// Makes at least one attempt even with a retry setting of 0, and returns 0 when every attempt
// fails. Callers treat 0 outlets as no answer.
uint32_t XcpUps::OutletCount() {
    const uint32_t tries = std::max<uint32_t>(Tries(), 1);
    uint32_t count = 0;
    for (uint32_t attempt = 0; attempt < tries; ++attempt) {
        if (attempt > 0) {
            clock_.sleepMs(kControlRetryWaitMs);
        }
        int32_t code = XCPERR_NOERROR;
        count = XcpGetOutletCount(&code, connection_.get());
        if (code == XCPERR_NOERROR) {
            return count;
        }
    }
    return 0;
}

// Negative delays become 0, and delays beyond INT32_MAX are capped to it.
uint8_t XcpUps::LoadOnAfter(uint8_t outlet, int64_t seconds, int32_t* code) {
    return XcpLoadOnDelayed(outlet, static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, INT32_MAX)), code,
                            connection_.get());
}

uint8_t XcpUps::LoadOffAfter(uint8_t outlet, int64_t seconds, int32_t* code) {
    return XcpLoadOffDelayed(outlet, static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, INT32_MAX)), code,
                             connection_.get());
}

// Reads the outlet's state and cancels whichever delay is pending. Any other state counts as
// accepted without a command.
UpsResult XcpUps::CancelPendingOutlet(uint8_t outlet) {
    int32_t code = XCPERR_NOERROR;
    const uint8_t state = XcpGetOutletState(outlet, 1, &code, connection_.get());
    if (code != XCPERR_NOERROR) {
        return ups_result::NoAnswer;
    }
    uint8_t result = CDR_ACCEPTED;
    if (state == XCP_OUTLET_OFF_PENDING) {
        result = XcpCancelOffDelay(outlet, &code, connection_.get());
    } else if (state == XCP_OUTLET_ON_PENDING) {
        result = XcpCancelOnDelay(outlet, &code, connection_.get());
    }
    return xcpResultOf(accepted(result, code));
}

// Only a pending off is cancelled; a pending on is left running.
UpsResult XcpUps::CancelPendingOff(uint8_t outlet) {
    int32_t code = XCPERR_NOERROR;
    const uint8_t state = XcpGetOutletState(outlet, 1, &code, connection_.get());
    if (code != XCPERR_NOERROR) {
        return ups_result::NoAnswer;
    }
    if (state != XCP_OUTLET_OFF_PENDING) {
        return ups_result::Done;
    }
    const uint8_t result = XcpCancelOffDelay(outlet, &code, connection_.get());
    return xcpResultOf(accepted(result, code));
}

// A segment above the configured count or above XCP_SEGMENT_ALL is not supported. A zero delay
// sends nothing and succeeds. Segment 0, and every segment on model 526, targets all outlets.
UpsResult XcpUps::SetOutletDelay(uint16_t segment, uint32_t seconds) {
    if (segment > data_.segmentCount || !xcpValidSegment(segment)) {
        return ups_result::NotSupported;
    }
    if (seconds == 0) {
        return ups_result::Done;
    }
    const uint8_t target =
        segment == 0 || ModelCode() == kModelAllOutlets ? XCP_SEGMENT_ALL : static_cast<uint8_t>(segment);
    int32_t code = XCPERR_NOERROR;
    const uint8_t result = XcpSetRestartDelay(target, seconds, &code, connection_.get());
    return xcpResultOf(accepted(result, code));
}

// A zero delay is sent as 1 s, so the outlet still restarts.
UpsResult XcpUps::PrepareOutlet(uint8_t outlet, uint32_t seconds) {
    if (CancelPendingOutlet(outlet) != ups_result::Done) {
        return ups_result::NoAnswer;
    }
    int32_t code = XCPERR_NOERROR;
    const uint8_t result = XcpSetRestartDelay(outlet, seconds != 0 ? seconds : 1, &code, connection_.get());
    return xcpResultOf(accepted(result, code));
}

// Segment 0 prepares outlets 1 through the outlet count and stops at the first failure; a count of
// 0 prepares nothing and succeeds.
UpsResult XcpUps::PrepareOutlets(uint16_t segment, uint32_t seconds) {
    if (segment != 0) {
        return PrepareOutlet(static_cast<uint8_t>(segment), seconds);
    }
    const uint32_t count = OutletCount();
    for (uint32_t outlet = 1; outlet <= count; ++outlet) {
        if (PrepareOutlet(static_cast<uint8_t>(outlet), seconds) != ups_result::Done) {
            return ups_result::NoAnswer;
        }
    }
    return ups_result::Done;
}

// Each outlet gets its channel's restart delay, with 0 minutes taken as 1. For example, 3 minutes
// gives 180 s. For segment 0, fewer than two outlets means nothing is prepared.
UpsResult XcpUps::PrepareOutletsForLoadOff(uint16_t segment) {
    auto delayOf = [this](uint32_t channel) {
        const uint32_t minutes = host_.ChannelRestartDelayMinutes(static_cast<int>(channel));
        return (minutes != 0 ? minutes : 1) * kSecondsPerMinute;
    };
    if (segment != 0) {
        return PrepareOutlet(static_cast<uint8_t>(segment), delayOf(segment));
    }
    const uint32_t count = OutletCount();
    if (count < 2) {
        return ups_result::Done;
    }
    for (uint32_t outlet = 1; outlet <= count; ++outlet) {
        if (PrepareOutlet(static_cast<uint8_t>(outlet), delayOf(outlet)) != ups_result::Done) {
            return ups_result::NoAnswer;
        }
    }
    return ups_result::Done;
}

// Delays arrive in minutes. An off delay of 0 becomes 1 s. For example, off 2 and restart 5 give
// off at 120 s and load-on at 420 s. The UPS is asked for its outlet count first, and 0 outlets
// ends the call.
UpsResult XcpUps::ShutdownUps(uint16_t segment, uint16_t offMinutes, uint16_t restartMinutes) {
    if (!xcpValidSegment(segment)) {
        return ups_result::NoAnswer;
    }
    const uint32_t outlets = OutletCount();
    if (outlets == 0) {
        return ups_result::NoAnswer;
    }
    const uint8_t target = segment == 0 ? XCP_SEGMENT_ALL : static_cast<uint8_t>(segment);
    const int64_t off = offMinutes != 0 ? static_cast<int64_t>(offMinutes) * kSecondsPerMinute : 1;
    const int64_t restart = static_cast<int64_t>(restartMinutes) * kSecondsPerMinute;
    const uint16_t model = ModelCode();
    int32_t code = XCPERR_NOERROR;
    uint8_t result = CDR_UNKNOWN;

    if (restartMinutes != 0) {
        int32_t listCode = XCPERR_NOERROR;
        const bool outletControl =
            XcpIsCommandSupported(XCP_CMD_OUTLET_CONTROL, 0, &listCode, connection_.get()) &&
            listCode == XCPERR_NOERROR;
        // With several outlets, or outlet control, every outlet gets the restart delay before a
        // single load-off-restart command is sent.
        if (outlets > 1 || outletControl) {
            if (PrepareOutlets(segment, static_cast<uint32_t>(restart)) != ups_result::Done) {
                return ups_result::NoAnswer;
            }
            result = XcpLoadOffRestart(target, static_cast<uint32_t>(off), &code, connection_.get());
            return xcpResultOf(acceptedOrSilent(result, code));
        }
        if (model == kControlModelNoMeters) {
            result = XcpLoadOffRestartOnce(XCP_SEGMENT_ALL, static_cast<uint32_t>(off), &code, connection_.get());
            return xcpResultOf(acceptedOrSilent(result, code));
        }
        // The single-outlet path builds the restart from separate off and on commands. Model 470
        // over USB queues the on before the off. Model 500 over USB waits 5 s after the off and
        // shortens the on delay, from 420 s to 415 s in the example above.
        const bool onFirst = UsbModel(kModelUsbOnFirst);
        const bool settle = UsbModel(kModelUsbSettle);
        if (onFirst) {
            // This result is overwritten; only the load-off's answer decides.
            LoadOnAfter(XCP_SEGMENT_ALL, off + restart, &code);
        }
        result = LoadOffAfter(XCP_SEGMENT_ALL, off, &code);
        int64_t onAfter = off + restart;
        if (settle) {
            clock_.sleepMs(kUsbSettleMs);
            onAfter -= kUsbSettleSeconds;
        }
        if (!acceptedOrSilent(result, code)) {
            return ups_result::NoAnswer;
        }
        if (!onFirst) {
            result = LoadOnAfter(XCP_SEGMENT_ALL, onAfter, &code);
            if (settle) {
                clock_.sleepMs(kUsbSettleMs);
            }
        }
        return xcpResultOf(acceptedOrSilent(result, code));
    }

    // Without a restart: a single outlet is switched off as a whole.
    if (outlets == 1) {
        if (model == kControlModelNoMeters) {
            result = XcpLoadOffRestartOnce(XCP_SEGMENT_ALL, static_cast<uint32_t>(off), &code, connection_.get());
        } else {
            result = LoadOffAfter(XCP_SEGMENT_ALL, off, &code);
            if (UsbModel(kModelUsbSettle)) {
                clock_.sleepMs(kUsbSettleMs);
            }
        }
        return xcpResultOf(acceptedOrSilent(result, code));
    }

    // With several outlets, pending delays are cancelled first; their results are not checked.
    if (segment != 0) {
        CancelPendingOutlet(target);
    } else {
        for (uint32_t outlet = 1; outlet <= outlets; ++outlet) {
            CancelPendingOutlet(static_cast<uint8_t>(outlet));
        }
    }
    result = LoadOffAfter(target, off, &code);
    return xcpResultOf(acceptedOrSilent(result, code));
}

// Model 250 succeeds without any command. Segment 0 or XCP_SEGMENT_ALL cancels pending offs on
// every outlet and stops at the first failure.
UpsResult XcpUps::CancelShutdown(uint16_t segment) {
    if (ModelCode() == kModelNoCancel) {
        return ups_result::Done;
    }
    if (!xcpValidSegment(segment)) {
        return ups_result::NoAnswer;
    }
    if (segment != 0 && segment != XCP_SEGMENT_ALL) {
        return CancelPendingOff(static_cast<uint8_t>(segment));
    }
    const uint32_t count = OutletCount();
    for (uint32_t outlet = 1; outlet <= count; ++outlet) {
        if (CancelPendingOff(static_cast<uint8_t>(outlet)) != ups_result::Done) {
            return ups_result::NoAnswer;
        }
    }
    return ups_result::Done;
}

UpsResult XcpUps::ShutdownLoad(uint16_t segment, uint16_t seconds) {
    if (!xcpValidSegment(segment)) {
        return ups_result::NoAnswer;
    }
    const uint32_t outlets = OutletCount();
    // A no-meters UPS may report no outlets and still take the load-off.
    if (outlets == 0 && topology_ != kControlTopologyNoMeters) {
        return ups_result::NoAnswer;
    }
    int32_t code = XCPERR_NOERROR;
    uint8_t result = CDR_UNKNOWN;
    auto acceptedEither = [&] {
        return (result == CDR_ACCEPTED || result == CDR_ACCEPTEDPARAMADJUST) && code == XCPERR_NOERROR;
    };

    // Model 450 first tries a load-off-restart with the given delay. When that is rejected, the
    // delay becomes 0 for the plain load-off, which, like every no-meters UPS, gets two attempts.
    // CDR_ACCEPTEDPARAMADJUST also counts as success here.
    if (topology_ == kControlTopologyNoMeters) {
        int64_t delay = seconds;
        if (ModelCode() == kControlModelNoMeters) {
            result = XcpLoadOffRestartOnce(XCP_SEGMENT_ALL, seconds, &code, connection_.get());
            if (acceptedEither()) {
                return ups_result::Done;
            }
            delay = 0;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            result = LoadOffAfter(XCP_SEGMENT_ALL, delay, &code);
            if (acceptedEither()) {
                return ups_result::Done;
            }
        }
        return ups_result::NoAnswer;
    }

    const uint32_t delay = seconds != 0 ? seconds : 1;
    if (PrepareOutletsForLoadOff(segment) != ups_result::Done) {
        return ups_result::NoAnswer;
    }
    const uint8_t target = segment == 0 ? XCP_SEGMENT_ALL : static_cast<uint8_t>(segment);
    // These models get a 10 s restart delay set before the load-off, and a rejection ends the
    // call.
    if (IsOnDelayModel(values_)) {
        result = XcpSetRestartDelay(target, kOnDelaySeconds, &code, connection_.get());
        if (!accepted(result, code)) {
            return ups_result::NoAnswer;
        }
    }
    result = XcpLoadOffRestartOnce(target, delay, &code, connection_.get());
    if (accepted(result, code)) {
        return ups_result::Done;
    }
    // Only a whole-UPS load-off gets a second try, with its delay capped at 255 s; for example,
    // 600 s becomes 255 s.
    if (segment != 0) {
        return ups_result::NoAnswer;
    }
    result = XcpLoadOffRestartOnce(XCP_SEGMENT_ALL, std::min(delay, kShortestRetryDelay), &code, connection_.get());
    return xcpResultOf(accepted(result, code));
}

UpsResult XcpUps::SwitchSegment(const UpsSegmentSwitch& request) {
    // offMinutes above kUpsSwitchCancel is refused. A single-outlet UPS is always switched as a
    // whole.
    if (!xcpValidSegment(request.segment) || request.offMinutes > kUpsSwitchCancel) {
        return ups_result::Refused;
    }
    const uint32_t outlets = OutletCount();
    if (outlets == 0) {
        return ups_result::NoAnswer;
    }
    const uint8_t target =
        request.segment == 0 || outlets == 1 ? XCP_SEGMENT_ALL : static_cast<uint8_t>(request.segment);
    const bool onFirst = UsbModel(kModelUsbOnFirst);
    const bool settle = UsbModel(kModelUsbSettle);
    const int64_t restart = static_cast<int64_t>(request.restartMinutes) * kSecondsPerMinute;
    int32_t code = XCPERR_NOERROR;
    auto onAfter = [&](int64_t seconds) { return accepted(LoadOnAfter(target, seconds, &code), code); };
    auto offAfter = [&](int64_t seconds) { return accepted(LoadOffAfter(target, seconds, &code), code); };

    // A timed off: the load goes off after offMinutes and back on after offMinutes plus
    // restartMinutes. For example, off 1 and restart 2 give 60 s and 180 s. With several outlets,
    // each is first given a 1 s restart delay.
    if (request.offMinutes != 0 && request.offMinutes != kUpsSwitchCancel) {
        const int64_t back = (static_cast<int64_t>(request.offMinutes) + request.restartMinutes) * kSecondsPerMinute;
        if (outlets > 1 && PrepareOutlets(request.segment, 1) != ups_result::Done) {
            return ups_result::NoAnswer;
        }
        if (onFirst && !onAfter(back)) {
            return ups_result::NoAnswer;
        }
        if (!offAfter(static_cast<int64_t>(request.offMinutes) * kSecondsPerMinute)) {
            return ups_result::NoAnswer;
        }
        if (settle) {
            clock_.sleepMs(kUsbSettleMs);
        }
        // Model 470 over USB already has its on queued before the off.
        if (onFirst) {
            return ups_result::Done;
        }
        if (settle) {
            if (!onAfter(back - kUsbSettleSeconds)) {
                return ups_result::NoAnswer;
            }
            clock_.sleepMs(kUsbSettleMs);
            return ups_result::Done;
        }
        return xcpResultOf(onAfter(back));
    }

    // offMinutes 0 switches off after 1 s. Model 470 over USB first queues an on after the
    // restart, or after 1 s when there is none, unless connecting. kUpsSwitchCancel instead
    // cancels a pending shutdown on the target.
    if (request.offMinutes == 0) {
        if (onFirst) {
            if (restart != 0) {
                if (!onAfter(restart)) {
                    return ups_result::NoAnswer;
                }
            } else if (!connecting_ && !onAfter(1)) {
                return ups_result::NoAnswer;
            }
        }
        if (!offAfter(1)) {
            return ups_result::NoAnswer;
        }
    } else if (CancelShutdown(target) != ups_result::Done) {
        return ups_result::NoAnswer;
    }
    if (onFirst) {
        return ups_result::Done;
    }
    if (restart != 0) {
        return xcpResultOf(onAfter(restart));
    }
    // While connecting, as when RestoreSegments runs inside Identify, no load-on is sent without a
    // restart delay.
    if (connecting_) {
        return ups_result::Done;
    }
    // Model 500 is sent a 0 s on delay, every other model 1 s.
    return xcpResultOf(onAfter(ModelCode() == kModelUsbSettle ? 0 : 1));
}

// For each channel the host reports on, a cancel switch with no restart is issued. During
// identification connecting_ is true, so this sends only cancels.
UpsResult XcpUps::RestoreSegments() {
    RestoreSwitchableSegments(
        data_, host_, [this](uint16_t i) { return host_.IsChannelOnNow(i); },
        [this](uint16_t i) { SwitchSegment(UpsSegmentSwitch{i, kUpsSwitchCancel, 0}); });
    return ups_result::Done;
}

// Block layout: byte 0 is the entry count, byte 1 the entry length, and entries start at offset 2.
// Each entry begins with its segment number and holds the delay as a 16-bit value 4 bytes in. For
// example, with 8-byte entries the second entry starts at 10 and its delay at 14. A count
// different from segmentCount is no answer, and a segment not found is not supported.
UpsResult XcpUps::GetRestartDelay(uint16_t segment, uint16_t& seconds) {
    if (segment > data_.segmentCount || !UpsLists(XCP_BLOCK_OUTLETS)) {
        return ups_result::NotSupported;
    }
    XcpUpsBlock block;
    if (!Read(XCP_BLOCK_OUTLETS, block)) {
        return ups_result::NoAnswer;
    }
    const uint8_t count = block.data[0];
    if (count != data_.segmentCount) {
        return ups_result::NoAnswer;
    }
    const size_t entryLength = block.length >= 2 ? block.data[1] : 0;
    constexpr size_t kDelayOffset = 4;
    for (size_t i = 0; i < count; ++i) {
        const size_t offset = 2 + i * entryLength;
        if (offset >= block.length) {
            break;
        }
        if (block.data[offset] == segment) {
            uint16_t value = 0;
            if (!ReadBlockU16(block.data.data(), block.length, offset + kDelayOffset, value)) {
                break;
            }
            seconds = value;
            return ups_result::Done;
        }
    }
    return ups_result::NotSupported;
}

// Minutes become seconds, so 0 minutes sends nothing and succeeds.
UpsResult XcpUps::SetRestartDelay(uint16_t segment, uint16_t minutes) {
    return SetOutletDelay(segment, static_cast<uint32_t>(minutes) * kSecondsPerMinute);
}

// A clock at or before the last test time refuses the request. A start within 60 s of the last one
// succeeds without a command; for example, last 1000 and now 1030. Only an accepted start records
// the time and writes the service configuration.
UpsResult XcpUps::StartSystemTest() {
    const uint32_t now = Now();
    const int64_t since = static_cast<int64_t>(now) - host_.LastSystemTestTime();
    if (since <= 0) {
        return ups_result::Refused;
    }
    if (since <= kTestRepeatSeconds) {
        return ups_result::Done;
    }
    int32_t code = XCPERR_NOERROR;
    if (!accepted(XcpStartSystemTest(&code, connection_.get()), code)) {
        return ups_result::NoAnswer;
    }
    marks_.testStarted = true;
    host_.SetLastSystemTestTime(now);
    host_.WriteServiceConfig();
    return ups_result::Done;
}

// The refusal checks the system-test time. A start within 60 s of the last battery test returns
// the current battery result instead of starting again.
UpsResult XcpUps::StartBatteryTest() {
    const uint32_t now = Now();
    if (static_cast<int64_t>(now) - host_.LastSystemTestTime() <= 0) {
        return ups_result::Refused;
    }
    if (static_cast<int64_t>(now) - host_.LastBatteryTestTime() <= kTestRepeatSeconds) {
        return GetBatteryTestResult(nullptr);
    }
    int32_t code = XCPERR_NOERROR;
    if (!accepted(XcpStartBatteryTest(&code, connection_.get()), code)) {
        return ups_result::NoAnswer;
    }
    host_.SetLastBatteryTestTime(now);
    host_.WriteServiceConfig();
    marks_.testStarted = true;
    return ups_result::Done;
}

// A failed read is still Done: the record carries 250 for busy or 255 for any other error.
UpsResult XcpUps::GetSystemTestResult(UpsTestResultRecord& result) {
    PrepareXcpSystemTestResult(result, host_.LastSystemTestTime());
    XcpUpsBlock block;
    const int32_t code = ReadRawBlock(xcp_ups_block::kTestResults, block);
    if (code != XCPERR_NOERROR) {
        result.setU8(UpsTestResultRecord::kCode, code == XCPERR_BUSYRETRY ? kResultBusy : kResultUnknown);
        return ups_result::Done;
    }
    return xcpResultOf(ParseXcpTestResults(block.data.data(), block.length, result, marks_));
}

// result may be null. A busy UPS counts as Done, other read errors as NoAnswer, and either way the
// error code is written into the code and count fields.
UpsResult XcpUps::GetBatteryTestResult(UpsTestResultRecord* result) {
    XcpUpsBlock block;
    const int32_t code = ReadRawBlock(xcp_ups_block::kBatteryTest, block);
    if (code != XCPERR_NOERROR) {
        const uint8_t value = code == XCPERR_BUSYRETRY ? kResultBusy : kResultUnknown;
        if (result != nullptr) {
            result->setU8(UpsTestResultRecord::kCode, value);
            result->setU8(UpsTestResultRecord::kCount, value);
            result->setU32(UpsTestResultRecord::kTime, host_.LastBatteryTestTime());
        }
        return code == XCPERR_BUSYRETRY ? ups_result::Done : ups_result::NoAnswer;
    }
    ParseXcpBatteryTest(data_, block.data.data(), block.length, host_.LastBatteryTestTime(), result, marks_);
    return ups_result::Done;
}

// Without a connection, the NotSupported result is returned as the code; otherwise the
// communication driver's code is returned, and data[1] is changed only in read mode.
int32_t XcpUps::HornStatus(uint8_t (&data)[2]) {
    if (connection_ == nullptr) {
        return ups_result::NotSupported;
    }
    int32_t code = XCPERR_NOERROR;
    if (data[0] != 0) {
        XcpSetHorn(data[1], &code, connection_.get());
    } else {
        data[1] = XcpGetHornSetting(1, &code, connection_.get());
    }
    return code;
}

}  // namespace comm
