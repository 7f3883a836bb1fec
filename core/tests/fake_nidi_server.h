#pragma once
// A scripted console-protocol service on loopback for the engine's tests:
// it listens on one or more UDP sockets of one 127.0.0.x address, logs every
// datagram with the time of a given clock, and answers as the test's
// responder says, from its own socket or from a socket of another host.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "protocol/nidi.h"

namespace core_test {

// Where the tests' scripted service listens: a loopback address of its own,
// so that the client's own address (127.0.0.1) is another host.
inline constexpr uint32_t kFakeServiceIp = 0x7F000002u;
inline constexpr const char* kFakeServiceAddress = "127.0.0.2";

struct ReceivedDatagram {
    int64_t atMs = 0;         // on the server's clock
    size_t socketIndex = 0;   // which of the server's sockets got it
    platform::SocketAddress from;
    std::vector<uint8_t> bytes;

    uint8_t marker() const { return bytes.size() > 0 ? bytes[0] : 0; }
    uint8_t result() const { return bytes.size() > 1 ? bytes[1] : 0; }
    uint8_t id() const { return bytes.size() > 2 ? bytes[2] : 0; }
    // Payload byte i (0 past the end).
    uint8_t payload(size_t i) const { return i + 3 < bytes.size() ? bytes[i + 3] : 0; }
};

struct ScriptedReply {
    std::vector<uint8_t> datagram;
    bool fromOtherHost = false;
    int fromSocket = -1;  // another of the server's sockets (same host, other port)
};

// The wire datagram of a reply: header and payload bytes, at the size the
// marker asks for (512 or 8192).
std::vector<uint8_t> MakeReplyDatagram(uint8_t id, uint8_t result, const std::vector<uint8_t>& payload = {},
                                       uint8_t marker = 0);
// The payload of a typed protocol record.
template <class Record>
std::vector<uint8_t> PayloadOf(const Record& record) {
    std::vector<uint8_t> bytes(Record::layout().size);
    protocol::NIDIPackRecord(record, bytes.data(), bytes.size());
    return bytes;
}

// Little-endian fields of a request's payload, and of a reply's payload
// being built (grown as needed).
uint16_t U16(const ReceivedDatagram& d, size_t at);
uint32_t U32(const ReceivedDatagram& d, size_t at);
void Put16(std::vector<uint8_t>& p, size_t at, uint16_t v);
void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v);
void PutText(std::vector<uint8_t>& p, size_t at, const std::string& text);

class FakeNidiServer {
public:
    using Responder = std::function<std::vector<ScriptedReply>(const ReceivedDatagram&)>;

    // Sockets on ip with ports the system picks (or the first on port, for
    // another host of a group that shares one request port); the other host
    // answers from otherIp.
    FakeNidiServer(platform::Clock& clock, uint32_t ip = 0x7F000001u, size_t socketCount = 1,
                   uint32_t otherIp = 0x7F000003u, uint16_t port = 0);
    ~FakeNidiServer();

    bool ok() const { return ok_; }
    uint16_t port(size_t index = 0) const;
    std::string address() const;

    void SetResponder(Responder responder);
    // Ends the server's thread; nothing is answered afterwards.
    void Stop();
    // Answers every request with the given payload and result.
    void AnswerAll(uint8_t result = 0, const std::vector<uint8_t>& payload = {});

    std::vector<ReceivedDatagram> Received() const;
    size_t ReceivedCount() const;
    // Waits (real time, bounded) until at least count datagrams came.
    bool WaitForCount(size_t count, int64_t timeoutMs = 5000) const;

private:
    void Run();

    platform::Clock& clock_;
    uint32_t ip_;
    std::vector<std::unique_ptr<platform::UdpSocket>> sockets_;
    std::unique_ptr<platform::UdpSocket> other_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Responder responder_;
    std::vector<ReceivedDatagram> received_;
    std::thread thread_;
};

}  // namespace core_test
