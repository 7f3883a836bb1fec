#pragma once
// A simulated member computer of the shutdown group: it registers with the
// service over the console protocol from its own address on the request
// port, says how many minutes of warning it wants and how long its own
// shutdown takes, and logs every notice it receives, one line each. When a
// status notice shows the UPS on battery it starts its own countdown (the
// minutes it asked for, as the service allowed them) and reports when it
// will start and how long it will take; when the mains come back it reports
// that nothing is pending. A shutdown notice (81) sets a deadline too. Polls
// are answered with the same report. Like a member's own service it answers
// a console for its node information and its shutdown timing, which the
// console may change.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/bytes.h"

namespace sim {

namespace member_msg {
constexpr uint8_t NodeInfo = 0;        // asked by a console, answered
constexpr uint8_t Status = 2;          // the service's status record
constexpr uint8_t AccessCode = 3;      // sent right after a registration
constexpr uint8_t TimingGet = 9;       // its countdown, asked and set by a console
constexpr uint8_t TimingSet = 10;
constexpr uint8_t DelayGet = 11;       // seconds its shutdown takes, asked and set by a console
constexpr uint8_t DelaySet = 12;
constexpr uint8_t Register = 35;
constexpr uint8_t Unregister = 36;
constexpr uint8_t ShutdownReport = 80;  // minutes, seconds
constexpr uint8_t ShutdownNotice = 81;  // minutes left
constexpr uint8_t Poll = 102;
constexpr uint8_t MemberReport = 152;
}  // namespace member_msg

// Header: marker, result, id; then the payload. Members send normal
// (512-byte) datagrams.
constexpr uint8_t kNormalMarker = 0xFE;
constexpr uint8_t kExtendedMarker = 0xFD;
constexpr size_t kHeaderBytes = 3;
constexpr size_t kNormalDatagramBytes = 512;
constexpr uint16_t kNoShutdownPending = 1000;

struct MemberConfig {
    std::string name = "member";
    std::string address;            // dotted IPv4, the address it sends from
    uint32_t socketValue = 0;       // stored by the service as the member's socket value
    uint8_t protocolId = 0;
    uint16_t countdownMinutes = 5;  // minutes of warning the member asks for
    uint16_t shutdownSeconds = 30;  // how long its own shutdown takes
    bool reportOnBattery = true;    // count down and report when the UPS runs on battery
};

// Requests a console sends to the member's own service (node information,
// timing): answered to the sender, not to the service.
bool isConsoleRequest(uint8_t id);

// One 512-byte datagram: header with result 0, then the payload (cut to fit).
Bytes memberDatagram(uint8_t id, const Bytes& payload);

class Member {
public:
    using LogLine = std::function<void(const std::string& line)>;
    // Seconds on a clock of the member's own; only differences are used.
    using Now = std::function<int64_t()>;

    // now: none means the system's monotonic clock.
    Member(MemberConfig config, LogLine log, Now now = nullptr);

    // What it sends when it starts: registration (35), its report (152)
    // and its shutdown state (80).
    std::vector<Bytes> startMessages() const;
    // What it sends when it leaves the group.
    Bytes unregisterMessage() const;
    // A datagram from the service: logged; the answers to send back.
    std::vector<Bytes> handle(const uint8_t* datagram, size_t size);

    // Minutes until it starts shutting down: its own countdown or the one
    // the service announced, whichever ends first (1000: none).
    uint16_t pendingMinutes() const;
    // The minutes its countdown runs: what it asked for, or less when the
    // service answered with less.
    uint16_t allowedMinutes() const { return allowedMinutes_; }

private:
    Bytes identity(size_t payloadBytes) const;
    Bytes registration() const;
    Bytes memberReport() const;
    Bytes shutdownReport() const;
    Bytes nodeInfo() const;
    std::string statusNotice(const uint8_t* datagram, size_t size, std::vector<Bytes>& answers);

    MemberConfig config_;
    LogLine log_;
    Now now_;
    uint16_t allowedMinutes_;
    int64_t ownDeadline_ = 0;     // its countdown on battery ends; 0: none
    int64_t noticeDeadline_ = 0;  // the service's shutdown notice ends; 0: none
};

}  // namespace sim
