/*
 * Runs the scripted nodes. The constructor opens one listening socket per node on a single shared
 * port and starts a thread that polls every listener in turn. The system picks the port for the
 * first node, and the others bind to it. Each datagram heard records its destination address. A
 * node-information request is answered from that node's address with its name, address and
 * controller. The mutex guards the destination and answer lists, which Destinations and Answered
 * return as copies. The destructor sets stop_ and joins the thread.
 */
#include "scripted_nodes.h"

#include "platform/clock.h"
#include "protocol/nidi.h"

namespace console_test {

std::string IpText(uint32_t ip) { return platform::SocketAddress{ip, 0}.ipText(); }

// If any socket fails to open, the constructor returns with ok_ false and starts no thread;
// sockets already open stay in the vectors. When hearing broadcasts, every listener binds the
// any-address with reuse so all can share the port. A second socket, bound to the node's own
// address, sends that node's answers. Otherwise the listener bound to the node's address answers
// itself.
ScriptedNodes::ScriptedNodes(const std::vector<ScriptedNode>& nodes, bool hearBroadcasts) : nodes_(nodes) {
    platform::UdpSocket::Options shared;
    shared.reuseAddress = true;
    for (const ScriptedNode& node : nodes_) {
        auto heard = hearBroadcasts
                         ? platform::UdpSocket::open(platform::SocketAddress::any(port_), platform::realClock(), shared)
                         : platform::UdpSocket::open(platform::SocketAddress{node.ip, port_}, platform::realClock());
        if (!heard) return;
        // port_ starts at 0, so the first bind lets the system choose a port, and every later node
        // binds to that same port.
        if (port_ == 0) port_ = heard->localPort();
        listeners_.push_back(std::move(heard));
        answerers_.push_back(hearBroadcasts ? platform::UdpSocket::open(platform::SocketAddress{node.ip, 0},
                                                                        platform::realClock())
                                            : nullptr);
        if (hearBroadcasts && !answerers_.back()) return;
    }
    ok_ = true;
    thread_ = std::thread([this] { Run(); });
}

ScriptedNodes::~ScriptedNodes() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<uint32_t> ScriptedNodes::Destinations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return destinations_;
}

std::vector<std::string> ScriptedNodes::Answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
}

void ScriptedNodes::Run() {
    while (!stop_) {
        for (size_t i = 0; i < listeners_.size(); ++i) {
            uint8_t buffer[1024];
            platform::Datagram datagram;
            // Each receive waits only briefly, so stop_ is checked again after each pass over the
            // listeners.
            if (listeners_[i]->receiveFrom(buffer, sizeof buffer, 10, datagram) != platform::SocketResult::Ok) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                destinations_.push_back(datagram.destinationIp);
            }
            // Every datagram is recorded as heard. Only one of at least 3 bytes whose third byte
            // is the node-information type gets an answer.
            if (datagram.size < 3 || buffer[2] != protocol::msg::NodeInfo) continue;
            Answer(i, datagram.from);
        }
    }
}

void ScriptedNodes::Answer(size_t i, const platform::SocketAddress& to) {
    const ScriptedNode& node = nodes_[i];
    protocol::NIDIGetNodeInfoType info;
    info.hostName.assign(node.name);
    info.address.assign(IpText(node.ip));
    // Type 1 marks a controller, one with an empty controller field; type 2 marks a member.
    info.nodeType = node.controller.empty() ? 1 : 2;
    info.controllerAddress.assign(node.controller);
    info.nodeKind = 5;
    info.accessCodeAccepted = 1;  // the console's code is taken: no prompt
    protocol::NIDIMessage reply = protocol::NIDIMakeMessage(protocol::msg::NodeInfo);
    protocol::NIDISetRecord(reply, info);
    std::vector<uint8_t> bytes(protocol::kNidiDatagramNormal);
    const size_t size = protocol::NIDIPackMessage(reply, bytes.data(), bytes.size());
    platform::UdpSocket& from = answerers_[i] ? *answerers_[i] : *listeners_[i];
    from.sendTo(to, bytes.data(), size);
    std::lock_guard<std::mutex> lock(mutex_);
    answered_.push_back(IpText(node.ip));
}

// The socket closes on return, so the port was free a moment ago. Returns 0 if the open fails.
uint16_t UnusedPort() {
    auto socket = platform::UdpSocket::open(platform::SocketAddress::loopback(0), platform::realClock());
    return socket ? socket->localPort() : 0;
}

}  // namespace console_test
