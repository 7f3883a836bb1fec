/*
 * Simulates a member node that receives datagrams from the service, writes exactly one log line
 * for each datagram, and answers some of them. Two deadlines are tracked: noticeDeadline_ is set
 * by the service's shutdown notices, and ownDeadline_ starts when a status record shows a power
 * failure, lasting allowedMinutes_. pendingMinutes reports whichever deadline comes first. Every
 * outgoing message goes through memberDatagram, which pads it to the normal datagram size.
 * startMessages gives the registration, member report and shutdown report in that order.
 */
#include "sim/member.h"

#include <algorithm>
#include <chrono>

namespace sim {

namespace {

// Payload layouts (offsets within the payload).
constexpr size_t kNameOffset = 0;
constexpr size_t kAddressOffset = 32;
constexpr size_t kTextBytes = 32;
constexpr size_t kRegisterSocketOffset = 64;
constexpr size_t kRegisterProtocolOffset = 68;
constexpr size_t kRegisterBytes = 70;
constexpr size_t kReportMinutesOffset = 70;
constexpr size_t kReportTimeOffset = 72;
constexpr size_t kReportBytes = 74;
constexpr size_t kStatusTimeOffset = 500;
constexpr size_t kStatusWordOffset = 504;
// Alarm k of the status record is byte 20 + k; alarms 2 and 3 are the two
// kinds of power failure (the UPS runs on battery).
constexpr size_t kAlarmOffset = 20;
constexpr size_t kPowerFailureAlarms[] = {2, 3};
constexpr int64_t kSecondsPerMinute = 60;
// The member's own service answers for its node information (0), its
// countdown (9/10: a 16-bit value, then the minutes) and the time its
// shutdown takes (11/12: seconds).
constexpr size_t kNodeInfoBytes = 498;
constexpr size_t kNodeOsOffset = 50;
constexpr size_t kNodeVersionOffset = 75;
constexpr size_t kNodeShortText = 25;
constexpr size_t kNodeDomainRoleOffset = 100;
constexpr size_t kNodeTypeOffset = 101;
constexpr uint8_t kMemberNodeType = 2;
constexpr size_t kNodeHostOffset = 102;
constexpr size_t kNodeAddressOffset = 134;
constexpr size_t kNodePortOffset = 166;
constexpr size_t kNodePortBytes = 5;
constexpr size_t kTimingBytes = 4;
constexpr size_t kTimingCountdownOffset = 2;

// Steady-clock seconds, so deadlines do not move when the wall clock is changed. The constructor
// uses this when no clock is supplied.
int64_t monotonicSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whole minutes until deadline, rounded up; 0 once it has come.
uint16_t minutesUntil(int64_t deadline, int64_t now) {
    // Rounds up, so 61 seconds left gives (61+59)/60 = 2 minutes. The result is capped one below
    // kNoShutdownPending, so a real countdown never reads as nothing pending.
    if (deadline <= now) {
        return 0;
    }
    return static_cast<uint16_t>(std::min<int64_t>((deadline - now + kSecondsPerMinute - 1) / kSecondsPerMinute,
                                                   kNoShutdownPending - 1));
}

void putText(Bytes& payload, size_t offset, const std::string& text, size_t width) {
    // Always leaves a terminating zero inside the field.
    const size_t count = std::min(text.size(), width - 1);
    std::copy(text.begin(), text.begin() + static_cast<long>(count), payload.begin() + static_cast<long>(offset));
}

void putU16(Bytes& payload, size_t offset, unsigned value) {
    // Little endian: 0x1234 is written as 0x34 then 0x12.
    payload[offset] = static_cast<uint8_t>(value & 0xFFu);
    payload[offset + 1] = static_cast<uint8_t>((value >> 8) & 0xFFu);
}

void putU32(Bytes& payload, size_t offset, uint32_t value) {
    putU16(payload, offset, value & 0xFFFFu);
    putU16(payload, offset + 2, value >> 16);
}

// Reads a field of the payload only when the datagram holds all of it.
bool getU16(const uint8_t* datagram, size_t size, size_t offset, uint16_t& value) {
    // Offsets count from the payload, so the header size is added: a field at offset 70 needs
    // kHeaderBytes + 72 bytes.
    if (size < kHeaderBytes + offset + 2) {
        return false;
    }
    const uint8_t* p = datagram + kHeaderBytes + offset;
    value = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

// " name=value" for a 16- or 32-bit field; "?" when the datagram ends before it.
std::string field(const uint8_t* datagram, size_t size, const char* name, size_t offset, size_t width) {
    uint16_t low = 0;
    uint16_t high = 0;
    // A 32-bit field needs both halves present; a datagram that stops partway shows ? rather than
    // a partial value.
    const bool present = getU16(datagram, size, offset, low) && (width == 2 || getU16(datagram, size, offset + 2, high));
    const uint32_t value = static_cast<uint32_t>(low) | (static_cast<uint32_t>(high) << 16);
    return std::string(" ") + name + "=" + (present ? std::to_string(value) : std::string("?"));
}

}  // namespace

bool isConsoleRequest(uint8_t id) {
    // Node info plus every id from TimingGet through DelaySet counts; the range depends on the
    // numeric order of those ids.
    return id == member_msg::NodeInfo || (id >= member_msg::TimingGet && id <= member_msg::DelaySet);
}

Bytes memberDatagram(uint8_t id, const Bytes& payload) {
    // Each datagram is the full normal size and zero-filled, whatever the payload; a payload
    // longer than the space after the header is cut.
    Bytes datagram(kNormalDatagramBytes, 0);
    datagram[0] = kNormalMarker;
    datagram[1] = 0;
    datagram[2] = id;
    const size_t count = std::min(payload.size(), kNormalDatagramBytes - kHeaderBytes);
    std::copy(payload.begin(), payload.begin() + static_cast<long>(count), datagram.begin() + kHeaderBytes);
    return datagram;
}

Member::Member(MemberConfig config, LogLine log, Now now)
    : config_(std::move(config)),
      log_(std::move(log)),
      now_(now ? std::move(now) : Now(monotonicSeconds)),
      allowedMinutes_(config_.countdownMinutes) {}

uint16_t Member::pendingMinutes() const {
    int64_t deadline = 0;
    // Zero means no deadline. The earliest nonzero deadline wins, and with none kNoShutdownPending
    // is reported.
    for (int64_t d : {ownDeadline_, noticeDeadline_}) {
        if (d != 0 && (deadline == 0 || d < deadline)) {
            deadline = d;
        }
    }
    return deadline == 0 ? kNoShutdownPending : minutesUntil(deadline, now_());
}

// Registration and report begin alike: name, address, socket value and
// protocol byte.
Bytes Member::identity(size_t payloadBytes) const {
    Bytes payload(payloadBytes, 0);
    putText(payload, kNameOffset, config_.name, kTextBytes);
    putText(payload, kAddressOffset, config_.address, kTextBytes);
    putU32(payload, kRegisterSocketOffset, config_.socketValue);
    payload[kRegisterProtocolOffset] = config_.protocolId;
    return payload;
}

Bytes Member::registration() const {
    return memberDatagram(member_msg::Register, identity(kRegisterBytes));
}

Bytes Member::memberReport() const {
    // The report is the 70-byte identity extended to 74 bytes, with the minutes and shutdown time
    // added at offsets 70 and 72.
    Bytes payload = identity(kReportBytes);
    putU16(payload, kReportMinutesOffset, config_.countdownMinutes);
    putU16(payload, kReportTimeOffset, config_.shutdownSeconds);
    return memberDatagram(member_msg::MemberReport, payload);
}

Bytes Member::nodeInfo() const {
    Bytes payload(kNodeInfoBytes, 0);
    putText(payload, kNodeOsOffset, "Linux (member simulator)", kNodeShortText);
    putText(payload, kNodeVersionOffset, "Quorvex (1.0)", kNodeShortText);
    payload[kNodeDomainRoleOffset] = 1;
    payload[kNodeTypeOffset] = kMemberNodeType;
    putText(payload, kNodeHostOffset, config_.name, kTextBytes);
    putText(payload, kNodeAddressOffset, config_.address, kTextBytes);
    putText(payload, kNodePortOffset, "3069", kNodePortBytes);
    return memberDatagram(member_msg::NodeInfo, payload);
}

Bytes Member::shutdownReport() const {
    // Pending minutes first, then the shutdown time in seconds, each as 16 bits.
    Bytes payload(4, 0);
    putU16(payload, 0, pendingMinutes());
    putU16(payload, 2, config_.shutdownSeconds);
    return memberDatagram(member_msg::ShutdownReport, payload);
}

std::vector<Bytes> Member::startMessages() const {
    return {registration(), memberReport(), shutdownReport()};
}

Bytes Member::unregisterMessage() const {
    return memberDatagram(member_msg::Unregister, {});
}

std::vector<Bytes> Member::handle(const uint8_t* datagram, size_t size) {
    // A datagram too short for a header, or carrying neither marker, is logged as dropped with no
    // answer and no change of state.
    if (datagram == nullptr || size < kHeaderBytes ||
        (datagram[0] != kNormalMarker && datagram[0] != kExtendedMarker)) {
        log_("dropped size=" + std::to_string(size));
        return {};
    }
    const uint8_t id = datagram[2];
    std::string line = std::to_string(id);
    std::vector<Bytes> answers;
    switch (id) {
        case member_msg::Status:
            line += statusNotice(datagram, size, answers);
            break;
        case member_msg::AccessCode:
            // The code itself is a secret: note only that it came.
            line += " access-code";
            break;
        case member_msg::ShutdownNotice: {
            uint16_t minutes = 0;
            if (getU16(datagram, size, 0, minutes)) {
                // 1000 and above: the service has nothing pending for it.
                noticeDeadline_ = minutes >= kNoShutdownPending ? 0 : now_() + int64_t{minutes} * kSecondsPerMinute;
            }
            line += " shutdown-notice" + field(datagram, size, "minutes", 0, 2);
            break;
        }
        case member_msg::NodeInfo:
            line += " node-info";
            answers.push_back(nodeInfo());
            break;
        case member_msg::TimingGet:
        case member_msg::TimingSet: {
            uint16_t minutes = 0;
            // A set whose value is present updates both the countdown and the allowed minutes. A
            // get, or a set too short to hold the value, only reports the current countdown.
            if (id == member_msg::TimingSet && getU16(datagram, size, kTimingCountdownOffset, minutes)) {
                config_.countdownMinutes = minutes;
                allowedMinutes_ = minutes;
                line += " timing-set" + field(datagram, size, "minutes", kTimingCountdownOffset, 2);
            } else {
                line += " timing";
            }
            // The reply carries the countdown at offset 2 and leaves the first 16-bit value zero.
            Bytes payload(kTimingBytes, 0);
            putU16(payload, kTimingCountdownOffset, config_.countdownMinutes);
            answers.push_back(memberDatagram(id, payload));
            break;
        }
        case member_msg::DelayGet:
        case member_msg::DelaySet: {
            uint16_t seconds = 0;
            if (id == member_msg::DelaySet && getU16(datagram, size, 0, seconds)) {
                config_.shutdownSeconds = seconds;
                line += " delay-set" + field(datagram, size, "seconds", 0, 2);
            } else {
                line += " delay";
            }
            Bytes payload(2, 0);
            putU16(payload, 0, config_.shutdownSeconds);
            answers.push_back(memberDatagram(id, payload));
            break;
        }
        case member_msg::Poll:
            line += " poll";
            answers.push_back(shutdownReport());
            break;
        case member_msg::MemberReport: {
            // The service allows fewer minutes than asked for: count those.
            uint16_t allowed = 0;
            // Only a value below the configured countdown is taken. A service allowing 3 of a
            // configured 5 minutes makes the next power-failure countdown 3 minutes.
            if (getU16(datagram, size, kReportMinutesOffset, allowed) && allowed < config_.countdownMinutes) {
                allowedMinutes_ = allowed;
            }
            line += " member-report" + field(datagram, size, "minutes", kReportMinutesOffset, 2) +
                    field(datagram, size, "time", kReportTimeOffset, 2);
            break;
        }
        default:
            line += " other";
            break;
    }
    log_(line);
    return answers;
}

std::string Member::statusNotice(const uint8_t* datagram, size_t size, std::vector<Bytes>& answers) {
    std::string line = " status" + field(datagram, size, "time", kStatusTimeOffset, 4) +
                       field(datagram, size, "word", kStatusWordOffset, 2);
    // Status is acted on only when reporting is configured and the datagram reaches the last
    // power-failure alarm byte; otherwise only time and word are logged.
    if (!config_.reportOnBattery || size < kHeaderBytes + kAlarmOffset + kPowerFailureAlarms[1] + 1) {
        return line;
    }
    bool onBattery = false;
    for (size_t alarm : kPowerFailureAlarms) {
        onBattery = onBattery || datagram[kHeaderBytes + kAlarmOffset + alarm] != 0;
    }
    // Only a change counts: a power failure with no own deadline starts one, and mains with a
    // deadline clears it. Repeated records of the same state send nothing.
    if (onBattery == (ownDeadline_ != 0)) {
        return line;  // nothing new
    }
    // With 4 allowed minutes the deadline is 240 seconds away, and a shutdown report with the new
    // pending minutes is queued as the answer.
    ownDeadline_ = onBattery ? now_() + int64_t{allowedMinutes_} * kSecondsPerMinute : 0;
    answers.push_back(shutdownReport());
    return line + (onBattery ? " on-battery" : " mains-back") + " report minutes=" +
           std::to_string(pendingMinutes()) + " seconds=" + std::to_string(config_.shutdownSeconds);
}

}  // namespace sim
