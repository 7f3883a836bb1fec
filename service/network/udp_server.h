#pragma once
// The console protocol over UDP: one socket per local IPv4 address on the
// request port and one on the discovery port. Requests are screened, handed
// to the router with a reply callback, and answered from the socket of the
// address they came to, with the node information rewritten for that
// interface. The member protocol (messages 35, 36, 37, 80, 152) is answered
// here, and the service's notices go to the members from here.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "protocol/nidi.h"
#include "service/network/local_addresses.h"
#include "service/shutdown/member_table.h"
#include "service/base/request_router.h"
#include "service/base/settings_store.h"
#include "service/base/stop_event.h"
#include "service/device/device_manager.h"

namespace service {

// What the transport uses of the rest of the service.
struct UdpServerParts {
    RequestRouter& router;
    MemberTable& members;
    ChannelComputers& computers;
    SettingsStore& settings;
    DeviceManager& device;
    platform::Clock& clock;
};

class UdpServer {
public:
    struct Ports {
        uint16_t request = protocol::kNidiRequestPort;
        uint16_t discovery = protocol::kNidiDiscoveryPort;
    };
    // The ports named "qv3" and "qv3bcast" in the services database, else
    // the protocol's defaults.
    static Ports LookUpPorts();

    static constexpr size_t kClientSlots = 30;

    UdpServer(const UdpServerParts& parts, Ports ports,
              std::function<std::vector<LocalAddress>()> listAddresses = ListLocalAddresses);
    ~UdpServer();
    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    // One step of the network thread: the first opens the sockets, later ones
    // drain them and send the notices due. False switches UDP off for the run.
    bool Step();
    // Takes the datagrams that have arrived, between steps.
    void Receive();
    // What the network thread waits on for the next datagram: the sockets,
    // or, while every client slot is taken, the freeing of one.
    std::vector<int> wakeFds();
    void Close();
    bool IsOpen() const { return open_.load(); }

    // The loopback address or one of this computer's addresses.
    bool IsOwnAddress(uint32_t ip) const;
    bool IsOwnAddressText(const std::string& text) const;
    // Status notices go to the members in use, one per step, from the first.
    void StartMemberStatusRound() { statusCursor_.store(0); }
    bool statusRoundActive() const { return statusCursor_.load() >= 0; }

    const Ports& ports() const { return ports_; }
    size_t clientSlotsInUse() const;

private:
    struct ClientSlot {
        platform::SocketAddress sender;
        uint8_t id = 0;
        uint8_t interfaceIndex = 0;
        std::atomic<bool> inUse{false};
    };

    bool Open();
    int takeFreeSlot();
    void freeSlot(int slot);
    // Drains one socket; false when the client slots ran out.
    bool drainSocket(size_t socketIndex);
    void handleDatagram(size_t socketIndex, const platform::Datagram& datagram);
    void handleRequest(int slot, const protocol::NIDIMessage& request, const platform::Datagram& datagram);
    bool handleMemberMessage(int slot, protocol::NIDIMessage& request, const platform::Datagram& datagram);
    void SendReply(int slot, const uint8_t* payload, size_t length, uint8_t result);
    bool senderIsLocal(const platform::Datagram& datagram) const;

    void sendNotice(int memberIndex, protocol::NIDIMessage& notice);
    void sendStatusNotice(int memberIndex);
    void sendAccessCodeNotice(int memberIndex);
    void sendMinutesNotice(int memberIndex, uint16_t minutes);
    void sendMemberNotices();

    UdpServerParts parts_;
    Ports ports_;
    std::function<std::vector<LocalAddress>()> listAddresses_;

    std::atomic<bool> open_{false};
    mutable std::mutex addressMutex_;
    std::vector<LocalAddress> addresses_;  // the real entries; the discovery socket comes after them
    std::vector<std::unique_ptr<platform::UdpSocket>> sockets_;
    std::array<ClientSlot, kClientSlots> slots_;
    std::atomic<int> statusCursor_{-1};
    WakeEvent slotFreed_;

    std::vector<uint8_t> receiveBuffer_;
    std::vector<uint8_t> requestPayload_;
};

}  // namespace service
