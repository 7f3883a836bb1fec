/*
 * Runs a scripted UDP service for tests. A background thread polls one or more bound sockets and
 * records each datagram it reads, stamped with the injected clock's time and the socket's index.
 * It then hands the datagram to the current responder and sends that responder's replies back to
 * the sender. The responder and the received list are shared with the test thread under one mutex.
 * The thread copies the responder out of the lock before calling it, so a responder may itself
 * call ReceivedCount. Free helpers build reply datagrams and read or write little-endian payload
 * fields.
 */
#include "fake_nidi_server.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace core_test {

std::vector<uint8_t> MakeReplyDatagram(uint8_t id, uint8_t result, const std::vector<uint8_t>& payload,
                                       uint8_t marker) {
    // A zero marker means "choose from the id": extended ids get the extended marker. The size
    // then follows from the marker, so a caller passing only an id gets the form that id travels
    // in.
    if (marker == 0) marker = protocol::NIDIIsExtendedId(id) ? protocol::kNidiMarkerExtended
                                                             : protocol::kNidiMarkerNormal;
    const size_t size = protocol::NIDIDatagramSize(marker, protocol::NIDIDatagramForm::Standard);
    std::vector<uint8_t> datagram(size, 0);
    datagram[0] = marker;
    datagram[1] = result;
    datagram[2] = id;
    // Payload bytes follow the three header bytes (marker, result, id). Bytes that do not fit the
    // datagram's fixed size are dropped rather than growing it.
    for (size_t i = 0; i < payload.size() && i + 3 < size; ++i) datagram[i + 3] = payload[i];
    return datagram;
}

FakeNidiServer::FakeNidiServer(platform::Clock& clock, uint32_t ip, size_t socketCount, uint32_t otherIp,
                               uint16_t port)
    : clock_(clock), ip_(ip) {
    // ok_ stays true only if every socket opened. The thread starts only then, so Run can
    // dereference each socket without checking.
    ok_ = true;
    for (size_t i = 0; i < socketCount; ++i) {
        // Only socket 0 binds the requested port; the others take whatever port the system gives.
        const uint16_t wanted = i == 0 ? port : 0;
        // The sockets run on the real clock; the injected clock only stamps received datagrams.
        sockets_.push_back(platform::UdpSocket::open(platform::SocketAddress{ip, wanted}, platform::realClock()));
        ok_ = ok_ && sockets_.back() != nullptr;
    }
    // The second socket, on another address, lets a reply come from a different host than the one
    // asked.
    other_ = platform::UdpSocket::open(platform::SocketAddress{otherIp, 0}, platform::realClock());
    ok_ = ok_ && other_ != nullptr;
    if (ok_) thread_ = std::thread(&FakeNidiServer::Run, this);
}

FakeNidiServer::~FakeNidiServer() { Stop(); }

void FakeNidiServer::Stop() {
    // Run checks the flag between polls of at most 10 ms, so the join returns shortly. A second
    // call finds the thread no longer joinable and returns at once.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

uint16_t FakeNidiServer::port(size_t index) const {
    // Zero for an index past the sockets or for a socket that failed to open.
    return index < sockets_.size() && sockets_[index] ? sockets_[index]->localPort() : 0;
}

// The port is only there to build an address to format; only the IP text is returned.
std::string FakeNidiServer::address() const { return platform::SocketAddress{ip_, 0}.ipText(); }

void FakeNidiServer::SetResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void FakeNidiServer::AnswerAll(uint8_t result, const std::vector<uint8_t>& payload) {
    // Every request is answered with its own id, the given result and the payload. Both are
    // captured by value, so the caller's vector may go away.
    SetResponder([result, payload](const ReceivedDatagram& request) {
        return std::vector<ScriptedReply>{{MakeReplyDatagram(request.id(), result, payload)}};
    });
}

std::vector<ReceivedDatagram> FakeNidiServer::Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

size_t FakeNidiServer::ReceivedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
}

bool FakeNidiServer::WaitForCount(size_t count, int64_t timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Waits on the steady (real) clock, not the injected one, since advancing virtual time does
    // not make datagrams arrive.
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReceivedCount() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last check after the deadline, so a zero or negative timeout still reports the current
    // count.
    return ReceivedCount() >= count;
}

void FakeNidiServer::Run() {
    std::vector<pollfd> fds;
    // fds is built in the same order as sockets_, so index i names the same socket in both.
    for (const auto& socket : sockets_) fds.push_back({socket->fd(), POLLIN, 0});
    std::vector<uint8_t> buffer(protocol::kNidiAgentReceiveMax);
    while (!stop_) {
        // The short poll timeout keeps stop_ seen promptly; timeouts and poll errors alike just
        // loop.
        if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
        for (size_t i = 0; i < sockets_.size(); ++i) {
            platform::Datagram datagram;
            // After any wake-up every socket is tried, not only the ones poll flagged. A socket
            // that yields no datagram is skipped.
            if (sockets_[i]->receiveFrom(buffer.data(), buffer.size(), 0, datagram) != platform::SocketResult::Ok) {
                continue;
            }
            ReceivedDatagram request;
            request.atMs = clock_.nowMs();
            request.socketIndex = i;
            request.from = datagram.from;
            // Only the bytes actually received are kept, not the whole buffer.
            request.bytes.assign(buffer.begin(), buffer.begin() + static_cast<long>(datagram.size));
            Responder responder;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The request is recorded before any reply is sent, so a test that waits for the
                // count sees it, and a responder reading the count sees it included.
                received_.push_back(request);
                responder = responder_;
            }
            if (!responder) continue;
            for (const ScriptedReply& reply : responder(request)) {
                // A negative or out-of-range fromSocket falls back to i, the socket the request
                // came in on.
                const size_t own = reply.fromSocket >= 0 && static_cast<size_t>(reply.fromSocket) < sockets_.size()
                                       ? static_cast<size_t>(reply.fromSocket)
                                       : i;
                // fromOtherHost takes precedence over fromSocket.
                platform::UdpSocket& from = reply.fromOtherHost ? *other_ : *sockets_[own];
                from.sendTo(request.from, reply.datagram.data(), reply.datagram.size());
            }
        }
    }
}

uint16_t U16(const ReceivedDatagram& d, size_t at) {
    // Little-endian: payload bytes 0x34, 0x12 at `at` give 0x1234.
    return static_cast<uint16_t>(d.payload(at) | (d.payload(at + 1) << 8));
}
uint32_t U32(const ReceivedDatagram& d, size_t at) {
    // Two little-endian halves, low half first; bytes 01 02 03 04 give 0x04030201.
    return static_cast<uint32_t>(U16(d, at)) | (static_cast<uint32_t>(U16(d, at + 2)) << 16);
}
void Put16(std::vector<uint8_t>& p, size_t at, uint16_t v) {
    // Grows the vector, zero-filled, so a field may be written past the current end.
    if (p.size() < at + 2) p.resize(at + 2);
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
    Put16(p, at, static_cast<uint16_t>(v));
    Put16(p, at + 2, static_cast<uint16_t>(v >> 16));
}
void PutText(std::vector<uint8_t>& p, size_t at, const std::string& text) {
    // Copies the characters without a terminator, growing the vector as needed.
    if (p.size() < at + text.size()) p.resize(at + text.size());
    std::copy(text.begin(), text.end(), p.begin() + static_cast<long>(at));
}

}  // namespace core_test
