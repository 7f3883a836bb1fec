#pragma once
// The agent's link to the local monitoring service: the settings it reads at
// load, its two sockets, the handshake, the 30 request slots, the cyclic
// polling of six live-data records and the state the objects consult.
//
// Not locked itself: the agent calls every member but Handshake under its one
// lock (Handshake uses only the handshake socket, which only the polling
// thread touches).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/socket.h"
#include "protocol/nidi_codec.h"

namespace snmpagent {

namespace request_status {
inline constexpr uint8_t Pending = 0;
inline constexpr uint8_t NoAnswer = 12;
inline constexpr uint8_t SendFailed = 13;
inline constexpr uint8_t NeverAsked = 15;
inline constexpr uint8_t Answered = 17;
}  // namespace request_status

inline constexpr size_t kSettingsImageSize = 412;
inline constexpr size_t kAccessCodeOffset = 298;
inline constexpr size_t kAccessCodeSize = 50;
inline constexpr size_t kProductNameSize = 25;
inline constexpr size_t kModelNameSize = 21;
inline constexpr size_t kMeterRecordSize = 500;
inline constexpr size_t kStatusRecordSize = 508;
inline constexpr size_t kUpsInfoSize = 147;
inline constexpr size_t kNodeInfoSize = 498;

// The records the polls refresh, byte for byte as the service sends them.
struct AgentRecords {
    std::array<uint8_t, kMeterRecordSize> output{};
    std::array<uint8_t, kMeterRecordSize> input{};
    std::array<uint8_t, kMeterRecordSize> battery{};
    std::array<uint8_t, kStatusRecordSize> status{};
    std::array<uint8_t, kUpsInfoSize> upsInfo{};
    std::array<uint8_t, kNodeInfoSize> nodeInfo{};
};

struct AgentPollEntry {
    uint8_t id = 0;
    uint8_t* buffer = nullptr;
    size_t length = 0;
    uint8_t status = request_status::NeverAsked;
    int64_t periodSeconds = 1;
    bool evaluatesStatus = false;  // the UPS status: alarms, traps, commands follow it
    int64_t lastSend = 0;
    int slot = -1;
};

struct AgentRequestSlot {
    bool inUse = false;
    uint8_t status = request_status::Pending;
    int64_t due = 0;
    int64_t expiry = 0;
    int target = 0;
    uint8_t id = 0;
    uint8_t* reply = nullptr;
    size_t replyLength = 0;
};

// UPS status record: alarm byte i and the time it was set.
inline constexpr size_t kStatusAlarms = 20;
inline constexpr size_t kStatusAlarmCount = 80;
inline constexpr size_t kStatusAlarmTimes = 180;

// A NUL-padded text field of a record, read with its bound.
std::string RecordText(const uint8_t* bytes, size_t size);

// Node information fields the agent reads.
inline constexpr size_t kNodeSoftwareVersion = 75;
inline constexpr size_t kNodeType = 101;
inline constexpr size_t kNodeAddress = 134;
inline constexpr size_t kNodeControllerAddress = 203;
inline constexpr size_t kNodeServedIds = 241;
inline constexpr uint8_t kNodeTypeMember = 2;

class AgentLink {
public:
    static constexpr int kSlotCount = 30;
    static constexpr int kPollCount = 6;
    static constexpr int64_t kExtraWaitSeconds = 10;
    static constexpr int64_t kHandshakeWaitMs = 10000;
    static constexpr int64_t kExpirySeconds = 60;
    static constexpr int64_t kPollTimeoutMs = 10000;

    struct Options {
        std::string installRoot;  // the folder holding Config/
        uint16_t servicePort = 3069;
        std::string firstLocalAddress = "127.0.0.1";  // where the handshake goes first
    };

    AgentLink(platform::Clock& clock, Options options);

    // Settings, product names, sockets. False leaves the agent inert.
    bool Attach();
    void Detach();
    bool running() const { return running_; }

    // Settings and product records, re-read where the objects need it.
    bool ReadSettingsImage();
    std::string ProductName() const;  // read again, unscrambled; empty when unreadable
    const uint8_t* accessCode() const { return settings_.data() + kAccessCodeOffset; }

    // One handshake attempt (up to 10 s per address asked). On success the
    // node information and the whole seconds it took; call HandshakeDone
    // under the lock with them.
    // stop: asked between waits; true ends the attempt.
    bool Handshake(std::array<uint8_t, kNodeInfoSize>& nodeInfo, int64_t& seconds,
                   const std::function<bool()>& stop);
    void HandshakeDone(const std::array<uint8_t, kNodeInfoSize>& nodeInfo, int64_t seconds);
    bool linked() const { return linked_; }

    int SendRequest(int target, uint8_t id, const uint8_t* payload, size_t length, uint8_t* reply,
                    size_t replyLength, int64_t timeoutMs);
    uint8_t RequestStatus(int slot);
    void ReceiveReplies();

    // One polling step; true when the UPS status poll just ended with another
    // status than 12 (the alarm evaluation runs then).
    bool PollStep();

    // Request state for the synchronous requests the agent's thread drives.
    void setLinkStatus(uint8_t status) { linkStatus_ = status; }
    uint8_t linkStatus() const { return linkStatus_; }
    bool dataReady() const { return dataReady_; }
    int selectedController() const { return selected_; }
    bool ServiceServes(uint8_t id) const { return records_.nodeInfo[kNodeServedIds + id] != 0; }
    int64_t handshakeSeconds() const { return handshakeSeconds_; }

    AgentRecords& records() { return records_; }
    const AgentRecords& records() const { return records_; }
    const AgentRequestSlot& slot(int i) const { return slots_[static_cast<size_t>(i)]; }
    const AgentPollEntry& pollEntry(int i) const { return polls_[static_cast<size_t>(i)]; }
    platform::Clock& clock() { return clock_; }
    int64_t now() const { return clock_.wallSeconds(); }

private:
    std::string controllerAddress(int target) const;

    platform::Clock& clock_;
    Options options_;
    std::array<uint8_t, kSettingsImageSize> settings_{};
    std::unique_ptr<platform::UdpSocket> requests_;   // polls and commands
    std::unique_ptr<platform::UdpSocket> handshake_;  // node information, broadcast allowed
    bool running_ = false;
    bool linked_ = false;
    int selected_ = -1;
    int64_t handshakeSeconds_ = 0;
    uint8_t linkStatus_ = 0;
    bool dataReady_ = false;
    std::array<AgentRequestSlot, kSlotCount> slots_{};
    int slotCursor_ = kSlotCount;
    std::array<AgentPollEntry, kPollCount> polls_{};
    int inFlight_ = -1;
    int lastSent_ = kPollCount - 1;
    AgentRecords records_;
};

}  // namespace snmpagent
