#pragma once
// The network part of the service: the group file that chooses the
// transport, one network step every 300 ms, UDP requests taken as they
// arrive, and the start of the broadcast user-list builder.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/settings_records.h"
#include "platform/clock.h"
#include "platform/syslog_log.h"
#include "service/network/computer_names.h"
#include "service/network/ipx_transport.h"
#include "service/network/netbios_transport.h"
#include "service/base/request_router.h"
#include "service/base/settings_store.h"
#include "service/base/stop_event.h"
#include "service/network/udp_server.h"

namespace service {

// The IPX and NetBIOS networks and where the computer's names come from.
// Without a network the transport that needs it stays off without a word;
// a network that reports itself unavailable is logged once, and the
// service serves on UDP instead.
struct TransportNetworks {
    std::unique_ptr<IpxNetwork> ipx;
    std::unique_ptr<NetBiosApi> netBios;
    std::unique_ptr<ComputerNameSource> names;  // none: this system's
};
// This system's: no IPX and no NetBIOS on Linux.
TransportNetworks SystemTransportNetworks();

class NetworkPart {
public:
    NetworkPart(const UdpServerParts& parts, RequestModeTable& modes, UdpServer::Ports ports,
                std::function<std::vector<LocalAddress>()> listAddresses,
                const std::function<TransportNetworks()>& networks = nullptr, platform::EventLog* log = nullptr);

    // Reads the group file and enables its transport: 0, or the start-up
    // error text (26: the file cannot be read; 24: no such transport).
    uint16_t LoadNetworkGroup();
    // One step of the network thread.
    void Step();
    // Between steps: takes the requests that have arrived on UDP.
    void Receive();
    // What ends the network thread's wait between steps: a datagram, or a
    // round of status notices started.
    std::vector<int> wakeFds();
    // Whether the thread has periodic work: notices to members, another
    // transport to serve, the names or the broadcast list to get. Without
    // any, it sleeps until a datagram or a status round comes.
    bool needsSteps() const;
    // Set when a status round starts; reset by the network thread before it looks.
    WakeEvent& statusRoundStarted() { return statusRoundStarted_; }
    // Closes the transports; the network thread has stopped by then.
    void Close();

    // An address of this computer on the transport in use.
    bool IsOwnAddressText(const std::string& address) const;
    // Status notices go to the members in use, one per step.
    void StartMemberStatusRound();
    common::GroupRecord group() const;
    // The transport in use (a GroupRecord transport value).
    uint8_t activeTransport() const { return active_.load(); }
    UdpServer& udp() { return udp_; }
    IpxTransport& ipx() { return ipx_; }
    NetBiosTransport& netBios() { return netBios_; }
    ComputerNames& names() { return names_; }

private:
    NetworkPart(const UdpServerParts& parts, RequestModeTable& modes, UdpServer::Ports ports,
                std::function<std::vector<LocalAddress>()> listAddresses, TransportNetworks networks,
                platform::EventLog* log);
    // A transport that had no network here: logged, and UDP serves instead.
    void serveOnUdpInstead(const char* transport, const std::string& reason);
    void broadcastListStep();

    UdpServerParts parts_;
    RequestModeTable& modes_;
    platform::EventLog* log_;
    ComputerNames names_;
    UdpServer udp_;
    IpxTransport ipx_;
    NetBiosTransport netBios_;
    mutable std::mutex groupMutex_;
    common::GroupRecord group_;
    std::atomic<uint8_t> active_{common::GroupRecord::kUdp};
    std::atomic<bool> udpEnabled_{false};
    std::atomic<bool> ipxEnabled_{false};
    std::atomic<bool> netBiosEnabled_{false};
    WakeEvent statusRoundStarted_;

    // The broadcast user-list builder: started at most five times, each
    // given a minute to produce the list.
    bool listDone_ = false;
    bool listStarted_ = false;
    int listAttempts_ = 5;
    int64_t listStartMs_ = 0;
};

}  // namespace service
