#pragma once
// The console protocol and the member protocol over IPX datagrams, when the
// group file chooses IPX. One socket per IPX address of this computer (up
// to 8 adapters) on the service's socket number; otherwise as the UDP
// transport: client slots, screening, the router, replies and the notices
// to members. Messages travel in the packed form (the padding holes
// removed), always as normal messages of 768 bytes.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/nidi.h"
#include "service/network/ipx_network.h"
#include "service/network/member_protocol.h"
#include "service/network/sender_keys.h"
#include "service/network/udp_server.h"

namespace service {

class IpxTransport {
public:
    static constexpr uint16_t kServiceSocket = 0x83B1;
    static constexpr uint16_t kProbeSocket = 0x83B2;
    static constexpr size_t kMaxAdapters = 8;
    static constexpr size_t kClientSlots = 30;
    static constexpr int kProbeAttempts = 50;
    static constexpr int64_t kProbeWaitMs = 100;
    static constexpr uint32_t kProbeMarker = 0x51563349u;  // "I3VQ" on the wire
    static constexpr const char* kSwitchOffFlag = "Flags/NOIPX";

    // network: none when this computer has no IPX at all; computerName: the
    // name node information gives as its description's argument.
    IpxTransport(const UdpServerParts& parts, std::unique_ptr<IpxNetwork> network,
                 std::function<std::string()> computerName);
    ~IpxTransport();
    IpxTransport(const IpxTransport&) = delete;
    IpxTransport& operator=(const IpxTransport&) = delete;

    // One step of the network thread: the first opens the sockets, later
    // ones drain them and send the notices due. False switches IPX off for
    // the run.
    bool Step();
    void Close();
    bool IsOpen() const { return open_.load(); }
    // Set when a step returned false because the computer has no IPX
    // network (not merely switched off or a socket taken).
    const std::string& unavailableReason() const { return unavailableReason_; }

    // One of this computer's adapters: network and node numbers agree.
    bool IsOwnAddress(const IpxAddress& address) const;
    // The same for the text the computer table keeps (IpxAddress::text()).
    bool IsOwnAddressText(const std::string& text) const;
    void StartMemberStatusRound() { memberProtocol_.StartStatusRound(); }

    std::vector<IpxAddress> adapters() const;
    size_t clientSlotsInUse() const;

private:
    struct ClientSlot {
        IpxAddress sender;
        uint8_t id = 0;
        uint8_t adapter = 0;
        std::atomic<bool> inUse{false};
    };
    struct Adapter {
        IpxAddress address;
        std::unique_ptr<IpxSocket> socket;
    };

    bool Open();
    std::vector<IpxAddress> listAdapters();
    bool discoverOwnAddress(std::vector<IpxAddress>& found);
    std::unique_ptr<IpxSocket> openProbeSocket(uint16_t& socketNumber);

    int takeFreeSlot();
    void freeSlot(int slot) { slots_[static_cast<size_t>(slot)].inUse.store(false, std::memory_order_release); }
    bool drainSocket(size_t adapter);
    void handleRequest(int slot, const protocol::NIDIMessage& request);
    bool handleMemberMessage(int slot, protocol::NIDIMessage& request);
    void SendReply(int slot, const uint8_t* payload, size_t length, uint8_t result);
    void sendNotice(int memberIndex, protocol::NIDIMessage& notice);
    bool sendPacked(size_t adapter, const IpxAddress& to, const protocol::NIDIMessage& message);

    UdpServerParts parts_;
    std::unique_ptr<IpxNetwork> network_;
    std::function<std::string()> computerName_;
    MemberProtocol memberProtocol_;
    SenderKeys senderKeys_;
    std::string unavailableReason_;

    std::atomic<bool> open_{false};
    mutable std::mutex adapterMutex_;
    std::vector<Adapter> adapters_;
    std::array<ClientSlot, kClientSlots> slots_;
    std::vector<uint8_t> receiveBuffer_;
    std::vector<uint8_t> requestPayload_;
};

}  // namespace service
