#pragma once
// The client's request/response engine for the console protocol. It owns
// two UDP sockets (requests and their replies; discovery) and a table of 30
// request slots. A request takes a slot, goes out as one datagram to the
// service's request port, and waits for the reply in 100 ms steps, calling
// the idle callback between receive attempts. A reply is filed into the
// slot whose message id and destination match the datagram's id and
// sender, whichever thread happens to read it.
//
// Request status: 17 answered, 12 no answer in time (also after a failed
// send), 30 cancelled by the idle callback, 0 no free slot.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/client/console_access_code.h"
#include "core/client/ip_protocol.h"
#include "core/client/nidi_base.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "protocol/nidi.h"

namespace core {

// Takes the milliseconds of one wait step; false cancels the request.
using IdleCallback = std::function<bool(int milliseconds)>;

namespace request_status {
inline constexpr int32_t NoSlot = 0;
inline constexpr int32_t Waiting = 0;
inline constexpr int32_t TimedOut = 12;
inline constexpr int32_t SendFailed = 13;
inline constexpr int32_t Answered = 17;
inline constexpr int32_t Cancelled = 30;
}  // namespace request_status

// What a request slot holds, as GetSlot shows it.
struct NIDIRequestSlot {
    int32_t inUse = 0;
    int32_t status = request_status::Waiting;
    int64_t sendTimeMs = 0;  // on the engine's monotonic clock
    int64_t expiryMs = 0;    // a taken slot may be taken again from then on
    int32_t replyLength = 0; // reply bytes the request's record takes
    int32_t receivedLength = 0;  // payload bytes the reply that answered it brought
    uint8_t messageId = 0;
    uint8_t resultCode = 0;  // byte 1 of the reply that answered it
    std::string address;     // where the request went, as dotted text
};

class NIDICommunication {
public:
    static constexpr int kSlotCount = 30;
    static constexpr int kDefaultRetries = 3;
    static constexpr int kDefaultTimeoutSeconds = 3;
    static constexpr int kStepMs = 100;
    static constexpr int64_t kSlotLifetimeMs = 60000;
    static constexpr size_t kAddressLength = 31;  // characters kept of an address
    static constexpr size_t kDiscoveryReplyMax = protocol::kNidiDatagramNormal;

    explicit NIDICommunication(platform::Clock& clock = platform::realClock());
    // With the socket layer given (copied).
    explicit NIDICommunication(const IPProtocol& socketLayer);
    ~NIDICommunication();
    NIDICommunication(const NIDICommunication&) = delete;
    NIDICommunication& operator=(const NIDICommunication&) = delete;

    // 0, or 22 when a socket cannot be made (the engine then refuses to send).
    int InitializeIPSocket();
    void CloseSockets();
    bool IsInitialized() const;

    void SetDestAddress(const std::string& address);
    std::string GetDestAddress() const;
    // Values of 0 or below are ignored.
    void SetNumOfRetries(int retries);
    void SetTimeout(int seconds);
    int GetNumOfRetries() const;
    int GetTimeout() const;
    void SetDefaults();
    // The service's request and discovery ports (3069 and 3068).
    void SetDefaultPorts();
    void SetPorts(uint16_t requestPort, uint16_t discoveryPort);
    uint16_t GetRequestPort() const;
    uint16_t GetDiscoveryPort() const;

    // Takes a slot and sends the record's request; the slot index, or -1
    // when the engine has no sockets or no slot is free. A failed send
    // still returns the slot (its status says so).
    int SendMessage(const std::string& address, NIDIBase& record);
    int SendMessage(NIDIBase& record);
    // Waits for the slot's reply; 17, 12, or 30 when cancelled; the caller
    // frees the slot afterwards (ReleaseSlot). A timeout of
    // 0 or below takes the engine's. The sender of the reply when one came.
    int GetMessage(int slot, NIDIBase& record, int timeoutSeconds, const IdleCallback& idle,
                   platform::SocketAddress* sender = nullptr);
    int GetMessage(int slot, NIDIBase& record, const IdleCallback& idle);
    // Files one unpacked reply from sender into the slot when it matches.
    bool MatchMessage(const protocol::NIDIMessage& message, const platform::SocketAddress& sender, int slot);
    // Frees a slot whose exchange is over.
    void ReleaseSlot(int slot);

    // One request with its retries; timeout and retries of 0 take the
    // engine's values. Runs the record's reply processing on status 17.
    // Each attempt's slot is freed when its wait ends, whatever the outcome.
    int SendAndGetMessage(const std::string& address, NIDIBase& record, int timeoutSeconds, int retries,
                          const IdleCallback& idle);
    int SendAndGetMessage(NIDIBase& record, const IdleCallback& idle);
    int SendAndGetMessage(const std::string& address, NIDIBase& record, const IdleCallback& idle);
    int SendAndGetMessage(NIDIBase& record, int timeoutSeconds, int retries, const IdleCallback& idle);

    // The node-information request with the access code, to the discovery
    // port and then the request port of address; -1 without sockets, else 1.
    int SendBroadcast(const std::string& address);
    int SendBroadcast(NIDIBase& record, const std::string& address);
    // Takes one waiting discovery answer into the record; false when none.
    bool ListenForControllers(NIDIBase& record);
    platform::SocketAddress GetDiscoverySender() const;

    // The process-wide console access code.
    void SetConsoleAccessCode(std::string_view text);
    AccessCodeBytes GetConsoleAccessCode() const;
    static void ScrambleAccessCode(uint8_t* buffer, size_t length);
    static void UnscrambleAccessCode(uint8_t* buffer, size_t length);
    // Writes the scrambled code over the first 50 request bytes of the
    // records whose current id must carry it.
    static void InsertAccessCode(NIDIBase& record);
    static bool CarriesAccessCode(uint8_t id);

    // A copy of a slot, and the slot taken last (29 before the first).
    NIDIRequestSlot GetSlot(int slot) const;
    int GetLastSlot() const;
    // The local port of the request socket (0 without one).
    uint16_t GetClientPort() const;
    platform::Clock& clock() const { return socketLayer_.clock(); }

private:
    void Init();
    // A slot and the reply filed into it. The reply is kept in the slot
    // until the waiting thread takes it into its record, so no thread ever
    // writes into a record that another thread owns.
    struct Slot : NIDIRequestSlot {
        std::vector<uint8_t> reply;
        bool waiting = false;  // a GetMessage is waiting on it
    };

    int TakeSlot(const std::string& address, const NIDIBase& record, int64_t now);
    bool MatchLocked(const protocol::NIDIMessage& message, size_t payloadBytes, const std::string& senderText,
                     int slot);
    // One receive attempt on the request socket; files what came.
    void ReceiveOnce(platform::UdpSocket& socket, int ownSlot, platform::SocketAddress* sender);
    std::shared_ptr<platform::UdpSocket> ClientSocket() const;

    IPProtocol socketLayer_;

    // Guards everything below: the console's thread and the polling
    // producer share the engine.
    mutable std::mutex mutex_;
    std::shared_ptr<platform::UdpSocket> client_;
    std::shared_ptr<platform::UdpSocket> poll_;
    bool initialized_ = false;
    std::string destination_;
    uint16_t requestPort_ = protocol::kNidiRequestPort;
    uint16_t discoveryPort_ = protocol::kNidiDiscoveryPort;
    std::array<Slot, kSlotCount> slots_{};
    int lastSlot_ = kSlotCount - 1;
    int retries_ = kDefaultRetries;
    int timeoutSeconds_ = kDefaultTimeoutSeconds;
    platform::SocketAddress discoverySender_;
};

}  // namespace core
