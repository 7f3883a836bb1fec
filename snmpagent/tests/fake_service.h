#pragma once
// A stand-in for the monitoring service on one loopback address: it answers
// the agent's requests from canned payloads, in its own thread, and keeps
// every request it received.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace agent_test {

struct ReceivedRequest {
    uint8_t id = 0;
    std::vector<uint8_t> payload;  // 765 bytes
    size_t size = 0;               // of the datagram
};

class FakeService {
public:
    // Binds ip:port (port 0: a free one).
    FakeService(uint32_t ip, uint16_t port);
    ~FakeService();
    bool ok() const { return socket_ != nullptr; }
    uint16_t port() const { return port_; }

    // The reply to an id: result byte and payload; ids without one go unanswered.
    void answer(uint8_t id, uint8_t result, const std::vector<uint8_t>& payload);
    void silence(bool on) { silent_ = on; }
    // Replies go out from this socket instead (another address), or with
    // another id, to show that the agent does not take them.
    void replyFrom(platform::UdpSocket* other) { replyFrom_ = other; }
    void replyWithId(int id) { replyId_ = id; }

    std::vector<ReceivedRequest> requests() const;
    size_t count(uint8_t id) const;
    bool waitFor(uint8_t id, size_t count, int64_t timeoutMs) const;

    // Node information: node type, address text, controller address text, served ids.
    static std::vector<uint8_t> NodeInfo(uint8_t nodeType, const std::string& address,
                                         const std::string& controller, const std::vector<uint8_t>& served);
    // A meter record with the given (slot, value) pairs valid.
    static std::vector<uint8_t> Meters(const std::vector<std::pair<int, int32_t>>& values);
    // A status record with the given alarm bytes set at the time.
    static std::vector<uint8_t> Status(const std::vector<int>& alarms, uint32_t time);

private:
    void run();

    std::unique_ptr<platform::UdpSocket> socket_;
    uint16_t port_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<bool> silent_{false};
    std::atomic<platform::UdpSocket*> replyFrom_{nullptr};
    std::atomic<int> replyId_{-1};
    mutable std::mutex mutex_;
    std::map<uint8_t, std::pair<uint8_t, std::vector<uint8_t>>> answers_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

}  // namespace agent_test
