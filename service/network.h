#pragma once
// The network part of the service: the group file that chooses the
// transport, one network step every 300 ms, and the start of the broadcast
// user-list builder.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/settings_records.h"
#include "platform/clock.h"
#include "service/request_router.h"
#include "service/settings_store.h"
#include "service/udp_server.h"

namespace service {

class NetworkPart {
public:
    NetworkPart(const UdpServerParts& parts, RequestModeTable& modes, UdpServer::Ports ports,
                std::function<std::vector<LocalAddress>()> listAddresses);

    // Reads the group file and enables its transport: 0, or the start-up
    // error text (26: the file cannot be read; 24: no such transport).
    uint16_t LoadNetworkGroup();
    // One step of the network thread.
    void Step();
    // Closes the transports; the network thread has stopped by then.
    void Close();

    bool IsOwnAddressText(const std::string& address) const;
    common::GroupRecord group() const;
    UdpServer& udp() { return udp_; }

private:
    void broadcastListStep();

    UdpServerParts parts_;
    RequestModeTable& modes_;
    UdpServer udp_;
    mutable std::mutex groupMutex_;
    common::GroupRecord group_;
    std::atomic<bool> udpEnabled_{false};

    // The broadcast user-list builder: started at most five times, each
    // given a minute to produce the list.
    bool listDone_ = false;
    bool listStarted_ = false;
    int listAttempts_ = 5;
    int64_t listStartMs_ = 0;
};

}  // namespace service
