/*
 * Turns bytes received on the simulated line into XCP replies. The parser splits them into noise
 * and request frames. Each frame goes to answer, which sends block requests to answerBlock and
 * control commands to answerControl, execute and its helpers. withFaults then applies the
 * operator's reply faults before the reply is appended to the output. An authorization frame only
 * sets authorized_, which the next control command uses up. A speed change waits in newSpeed_
 * until its acknowledge has been built. Control commands act on the UpsState reached through the
 * context.
 */
#include "sim/xcp_front_end.h"

#include <algorithm>

namespace sim {

namespace {

// Block requests are the printable command bytes; control commands start here.
constexpr uint8_t kFirstControlCommand = 0x80;
// 0x95 sub-command that sets the audible alarm, and the settings it takes.
constexpr uint8_t kHornSet = 6;
// Horn settings 0 up to this value are accepted; a larger one is answered kOutOfRange.
constexpr uint8_t kHornHighest = 2;
// 0x95 with this first byte echoes only its third parameter.
constexpr uint8_t kHornQuery = 0xFF;
// 0x97 sub-commands.
constexpr uint8_t kStoreOffDelay = 1;
constexpr uint8_t kStoreRestartDelay = 2;
constexpr uint8_t kOffAfterSeconds = 3;
constexpr uint8_t kOnAfterSeconds = 4;
// Largest delay the 0x97 off-after and on-after seconds sub-commands accept.
constexpr unsigned kMaxSwitchSeconds = 0x7FFF;
// Stored restart delays from this value up are refused, except kNoRestart, which passes the check
// in outletParameter.
constexpr unsigned kFirstBadRestartDelay = 0x8000;
// 0x98 sub-command that changes the line speed.
constexpr uint8_t kSpeedChange = 1;
// Segment byte that addresses the whole UPS; outputIndex maps it to output 0.
constexpr uint8_t kWholeUps = 255;

// Reads two bytes, low byte first, for example {0x2C, 0x01} gives 0x012C = 300. Every caller
// checks the size of p first, so both bytes exist.
unsigned frontEndU16At(const Bytes& p, size_t offset) {
    return static_cast<unsigned>(p[offset]) | (static_cast<unsigned>(p[offset + 1]) << 8);
}

}  // namespace

XcpFrontEnd::XcpFrontEnd(const SimContext& context, const XcpModel& model, std::string authCode)
    : context_(context), blocks_(context.ups.config(), model), authCode_(std::move(authCode)) {}

bool XcpFrontEnd::knowsAlarm(unsigned number) const { return XcpBlocks::knowsAlarm(number); }

Bytes XcpFrontEnd::onTick(const SimTime&) { return {}; }

// Inputs are handled in the order the parser completes them, using the real-time milliseconds it
// is given. All replies from one call are joined into one buffer.
Bytes XcpFrontEnd::onBytes(const Bytes& received, const SimTime& now) {
    Bytes out;
    for (const XcpInput& input : parser_.feed(received, now.realMs)) {
        if (!input.isFrame) {
            context_.log.noise(input.noise.data(), input.noise.size());
            continue;
        }
        const XcpRequest& request = input.request;
        // The flag marks authorization frames to the log, so it can treat their code bytes apart
        // from other frames.
        context_.log.frame(request.frame, request.command == xcp::kAuthorization);
        Bytes reply = answer(request, now.seconds);
        if (!reply.empty()) {
            // Faults are taken only for non-empty replies, so an unanswered frame (authorization,
            // or an unauthorized control) uses up no fault.
            reply = withFaults(std::move(reply));
            out.insert(out.end(), reply.begin(), reply.end());
        }
        // The speed changes after this frame's reply is built, so its acknowledge is built before
        // the change. A later frame in the same batch already finds the new baud rate on the line.
        if (newSpeed_) {
            context_.line.baud = *newSpeed_;
            newSpeed_.reset();
        }
    }
    return out;
}

// Expects a non-empty reply, which onBytes guarantees. The three faults can combine: drop discards
// everything, badChecksum inverts every bit of the last byte, and garbage puts the injector's
// garbage bytes in front.
Bytes XcpFrontEnd::withFaults(Bytes reply) {
    const ReplyFaults faults = context_.faults.takeReplyFaults();
    if (faults.drop) {
        return {};
    }
    if (faults.badChecksum) {
        reply.back() ^= 0xFF;  // the last frame's checksum
    }
    if (faults.garbage) {
        const Bytes& garbage = FaultInjector::garbageBytes();
        reply.insert(reply.begin(), garbage.begin(), garbage.end());
    }
    return reply;
}

Bytes XcpFrontEnd::answer(const XcpRequest& request, double now) {
    if (request.command == xcp::kAuthorization) {
        // Never answered: the request it authorizes follows at once.
        const Bytes& code = request.parameters;
        // The four-iterator std::equal also compares lengths. With code "AB", the parameters
        // {'A','B'} authorize, but {'A'} or {'A','B','C'} do not. The frame replaces the previous
        // flag whatever it held.
        authorized_ = authCode_.empty() || std::equal(code.begin(), code.end(), authCode_.begin(),
                                                      authCode_.end());
        return {};
    }
    if (request.command < kFirstControlCommand) {
        return answerBlock(request, now);
    }
    return answerControl(request, now);
}

// With 2 configured segments: 255 gives 0, 1 gives 1, 2 gives 2, and 0 or 3 give -1. Callers treat
// 0 as "whole UPS" only where they test for it first.
int XcpFrontEnd::outputIndex(uint8_t segment) const {
    if (segment == kWholeUps) {
        return 0;
    }
    return segment >= 1 && segment <= context_.ups.config().segments ? segment : -1;
}

Bytes XcpFrontEnd::answerBlock(const XcpRequest& request, double now) {
    const uint8_t command = request.command;
    const Bytes& p = request.parameters;
    // An operator-refused command, or one the model's command list lacks, gets a not-implemented
    // acknowledge that echoes its parameters.
    if (context_.faults.refused(command) || !blocks_.lists(command)) {
        return buildXcpAck(xcp::kNotImplemented, command, p);
    }
    const UpsState& ups = context_.ups;
    Bytes data;
    switch (command) {
        case xcp::kIdentification: data = blocks_.identification(); break;
        case xcp::kStatus: {
            int output = 0;
            // A status request takes at most one parameter. A missing parameter or a 0 asks for
            // output 0; any other byte must name the whole UPS or a configured segment.
            if (p.size() > 1) {
                return buildXcpAck(xcp::kInvalid, command, p);
            }
            if (p.size() == 1 && p[0] != 0) {
                output = outputIndex(p[0]);
                if (output < 0) {
                    return buildXcpAck(xcp::kOutOfRange, command, p);
                }
            }
            data = blocks_.status(ups, output, now);
            break;
        }
        case xcp::kMeters: data = blocks_.meters(ups); break;
        case xcp::kAlarms: data = blocks_.alarms(ups); break;
        case xcp::kConfiguration: data = blocks_.configuration(); break;
        case xcp::kBatteryTest: data = blocks_.batteryTest(ups); break;
        case xcp::kLimits: data = blocks_.limits(ups); break;
        case xcp::kTestResults: data = blocks_.testResults(ups); break;
        case xcp::kCommandList: data = blocks_.commandList(); break;
        case xcp::kOutlets: data = blocks_.outlets(ups, now); break;
        case xcp::kSpeeds: data = blocks_.speedList(); break;
        case xcp::kTopology: data = blocks_.topology(); break;
        default: return buildXcpAck(xcp::kNotImplemented, command, p);
    }
    // The response block number is the command byte minus 0x30, for example command 0x33 is
    // answered as block 3.
    return buildXcpResponse(static_cast<uint8_t>(command - 0x30), data);
}

Bytes XcpFrontEnd::answerControl(const XcpRequest& request, double now) {
    const uint8_t command = request.command;
    if (!authCode_.empty()) {
        // One authorization frame covers the one command after it; without
        // one the UPS does not act and does not answer.
        const bool authorized = authorized_;
        // The flag is cleared before anything is checked, so a refused or failed command still
        // uses up its authorization.
        authorized_ = false;
        if (!authorized) {
            return {};
        }
    }
    Bytes echo = request.parameters;
    if (context_.faults.refused(command) || !blocks_.lists(command)) {
        return buildXcpAck(xcp::kNotImplemented, command, echo);
    }
    // The busy fault is taken only after the refusal checks pass, so refused commands leave it
    // pending.
    if (context_.faults.takeBusy()) {
        return buildXcpAck(xcp::kBusy, command, echo);
    }
    uint8_t result = execute(request, now, echo);
    // The adjusted fault only replaces a plain acceptance; error results pass unchanged.
    if (result == xcp::kAccepted && context_.faults.adjusted(command)) {
        result = xcp::kAdjusted;
    }
    const bool identify = command == xcp::kIdentify || command == xcp::kIdentifyAgain;
    // An accepted identify is answered with the identification block instead of an acknowledge.
    if (identify && result == xcp::kAccepted) {
        return buildXcpResponse(xcp::kIdentification - 0x30, blocks_.identification());
    }
    return buildXcpAck(result, command, echo);
}

uint8_t XcpFrontEnd::execute(const XcpRequest& request, double now, Bytes& echo) {
    UpsState& ups = context_.ups;
    const Bytes& p = request.parameters;
    switch (request.command) {
        case xcp::kOnNow:
        case xcp::kOffNow: {
            if (p.size() > 1) {
                return xcp::kInvalid;
            }
            // With no parameter the command acts on output 0.
            const int output = p.empty() ? 0 : outputIndex(p[0]);
            if (output < 0) {
                return xcp::kOutOfRange;
            }
            ups.switchNow(output, request.command == xcp::kOnNow, now);
            return xcp::kAccepted;
        }
        case xcp::kOffRestart: {
            if (p.size() != 2 && p.size() != 3) {
                return xcp::kInvalid;
            }
            // Two parameters are the delay in seconds; a third names the segment. A delay of
            // 0xFFFF is refused.
            const int output = p.size() == 2 ? 0 : outputIndex(p[2]);
            const unsigned seconds = frontEndU16At(p, 0);
            if (output < 0 || seconds == 0xFFFF) {
                return xcp::kOutOfRange;
            }
            ups.offThenRestart(output, seconds, now);
            return xcp::kAccepted;
        }
        case xcp::kOnAfterMinutes:
        case xcp::kOffAfterMinutes:
            return switchOutput(p, now, request.command == xcp::kOnAfterMinutes);
        case xcp::kHorn:
            if (p.size() != 3) {
                return xcp::kInvalid;
            }
            if (p[0] == kHornQuery) {
                // The query narrows the echo to the third parameter alone and still reports
                // kUnrecognized.
                echo = Bytes{p[2]};
                return xcp::kUnrecognized;
            }
            if (p[0] != kHornSet) {
                return xcp::kUnrecognized;
            }
            if (p[1] > kHornHighest) {
                return xcp::kOutOfRange;
            }
            ups.setHorn(p[1]);
            return xcp::kAccepted;
        case xcp::kOutletParameter: return outletParameter(p, now);
        case xcp::kSetSpeed: return setSpeed(p);
        case xcp::kAlert: return p.size() == 1 ? xcp::kAccepted : xcp::kInvalid;
        case xcp::kIdentify:
        case xcp::kIdentifyAgain: return p.empty() ? xcp::kAccepted : xcp::kInvalid;
        case xcp::kBatteryTestStart:
            // A test that cannot start reports busy.
            return ups.startBatteryTest(now) ? xcp::kAccepted : xcp::kBusy;
        case xcp::kSystemTestStart:
            return ups.startSystemTest(now) ? xcp::kAccepted : xcp::kBusy;
        default: return xcp::kNotImplemented;
    }
}

uint8_t XcpFrontEnd::switchOutput(const Bytes& p, double now, bool on) {
    // {minutes low, minutes high[, segment]}; 0 minutes cancels the pending switch.
    if (p.size() != 2 && p.size() != 3) {
        return xcp::kInvalid;
    }
    const int output = p.size() == 2 ? 0 : outputIndex(p[2]);
    if (output < 0) {
        return xcp::kOutOfRange;
    }
    // Minutes are turned into seconds, for example {0x05, 0x00} becomes 300.0 s.
    context_.ups.switchAfter(output, on, frontEndU16At(p, 0) * 60.0, now);
    return xcp::kAccepted;
}

uint8_t XcpFrontEnd::outletParameter(const Bytes& p, double now) {
    // {sub-command, segment, seconds low, seconds high}
    if (p.size() != 4) {
        return xcp::kInvalid;
    }
    const int output = outputIndex(p[1]);
    const unsigned seconds = frontEndU16At(p, 2);
    // The seconds value is read before the segment check but used only once it passes.
    if (output < 0) {
        return xcp::kOutOfRange;
    }
    UpsState& ups = context_.ups;
    // A stored delay for the whole UPS applies to each of its segments too.
    const int last = output == 0 ? ups.outputCount() - 1 : output;
    switch (p[0]) {
        case kStoreOffDelay:
            for (int i = output; i <= last; ++i) {
                ups.setOffDelay(i, static_cast<uint16_t>(seconds));
            }
            return xcp::kAccepted;
        case kStoreRestartDelay:
            // Values below 0x8000 are stored, as is kNoRestart; everything else is refused.
            if (seconds >= kFirstBadRestartDelay && seconds != kNoRestart) {
                return xcp::kOutOfRange;
            }
            for (int i = output; i <= last; ++i) {
                ups.setRestartDelay(i, static_cast<uint16_t>(seconds));
            }
            return xcp::kAccepted;
        case kOffAfterSeconds:
        case kOnAfterSeconds:
            if (seconds > kMaxSwitchSeconds) {
                return xcp::kOutOfRange;
            }
            // Unlike the stored delays, a timed switch is scheduled only on the addressed output,
            // not spread over its segments.
            ups.switchAfter(output, p[0] == kOnAfterSeconds, seconds, now);
            return xcp::kAccepted;
        default: return xcp::kUnrecognized;
    }
}

uint8_t XcpFrontEnd::setSpeed(const Bytes& p) {
    // {port, sub-command, speed low, speed high}
    if (p.size() != 4 || p[0] != xcp::kSpeedPort) {
        return xcp::kInvalid;
    }
    if (p[1] != kSpeedChange) {
        return xcp::kUnrecognized;
    }
    // The speed is accepted only if it appears in the model's speed list. The first parameter must
    // be the speed port, and the second the change sub-command.
    const uint32_t speed = frontEndU16At(p, 2);
    const auto& speeds = XcpBlocks::speeds();
    if (std::find(speeds.begin(), speeds.end(), speed) == speeds.end()) {
        return xcp::kOutOfRange;
    }
    // Kept pending; onBytes writes it to the line after this command's reply is built.
    newSpeed_ = speed;
    return xcp::kAccepted;
}

}  // namespace sim
