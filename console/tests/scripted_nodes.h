#pragma once
// Scripted monitoring services on loopback addresses of the test's own
// network: each answers the node-information request from its own address,
// as a controller or as a member of one.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace console_test {

struct ScriptedNode {
    uint32_t ip;
    std::string name;
    std::string controller;  // a member's controller; empty for a controller
};

std::string IpText(uint32_t ip);

// The nodes share one port. hearBroadcasts: each listens on every address,
// as services on other computers hear a broadcast; otherwise each listens
// on its own address alone, so that a request to it reaches only it.
class ScriptedNodes {
public:
    ScriptedNodes(const std::vector<ScriptedNode>& nodes, bool hearBroadcasts);
    ~ScriptedNodes();
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    // Where the requests the nodes heard were sent, and who answered.
    std::vector<uint32_t> Destinations() const;
    std::vector<std::string> Answered() const;

private:
    void Run();
    void Answer(size_t i, const platform::SocketAddress& to);

    std::vector<ScriptedNode> nodes_;
    uint16_t port_ = 0;
    std::vector<std::unique_ptr<platform::UdpSocket>> listeners_;
    std::vector<std::unique_ptr<platform::UdpSocket>> answerers_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<uint32_t> destinations_;
    std::vector<std::string> answered_;
    std::thread thread_;
};

// A UDP port nothing listens on.
uint16_t UnusedPort();

}  // namespace console_test
