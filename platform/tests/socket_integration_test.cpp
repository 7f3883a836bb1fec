// Sockets on loopback only.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/socket.h"

namespace {

using namespace platform;

std::vector<uint8_t> bytesOf(const std::string& text) {
    // Copies the characters byte for byte, so text can be compared against received buffers.
    return {text.begin(), text.end()};
}

TEST(SocketAddress, TextAndParsing) {
    EXPECT_EQ(SocketAddress::loopback(3069).text(), "127.0.0.1:3069");
    EXPECT_EQ((SocketAddress{0xC0A80A01u, 7010}).ipText(), "192.168.10.1");
    struct Case {
        const char* text;
        bool valid;
        uint32_t ip;
    };
    // Only four dotted decimal parts from 0 to 255, with nothing else, are valid. An octet of 256,
    // three parts, a trailing space, a host name or empty text all fail. ip is checked only for
    // valid cases.
    const Case cases[] = {
        {"127.0.0.1", true, 0x7F000001u},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"10.1.2.3", true, 0x0A010203u},
        {"256.1.1.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4 ", false, 0},
        {"localhost", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t ip = 0;
        EXPECT_EQ(parseIpv4(c.text, ip), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(ip, c.ip) << c.text;
        }
    }
    uint32_t ip = 0;
    EXPECT_TRUE(resolveIpv4("localhost", ip));
    // The top byte of the resolved address is 127. Empty text does not resolve.
    EXPECT_EQ(ip >> 24, 127u);
    EXPECT_FALSE(resolveIpv4("", ip));
}

TEST(UdpSocket, ExchangesDatagramsOnLoopbackAndNamesTheArrivalAddress) {
    VirtualClock clock;
    std::string error;
    // Binding port 0 lets the system choose a port, so localPort is read back and never fixed.
    auto server = UdpSocket::open(SocketAddress::any(0), clock, {}, &error);
    ASSERT_TRUE(server) << error;
    auto client = UdpSocket::open(SocketAddress::loopback(0), clock, {}, &error);
    ASSERT_TRUE(client) << error;
    ASSERT_NE(server->localPort(), 0);
    EXPECT_EQ(client->localAddress().ip, 0x7F000001u);

    const std::vector<uint8_t> request = {0xFE, 0x00, 0x00, 'h', 'i'};
    const SocketAddress serverAddress = SocketAddress::loopback(server->localPort());
    // sendTo returns the number of bytes sent, 5 for this request.
    ASSERT_EQ(client->sendTo(serverAddress, request.data(), request.size()), 5);

    uint8_t buffer[64];
    Datagram datagram;
    ASSERT_EQ(server->receiveFrom(buffer, sizeof buffer, 5000, datagram), SocketResult::Ok);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + datagram.size), request);
    EXPECT_FALSE(datagram.truncated);
    EXPECT_EQ(datagram.from, client->localAddress());
    // Although the server is bound to any address, receiveFrom reports the local address the
    // datagram arrived on and the destination it was sent to.
    EXPECT_EQ(datagram.localIp, 0x7F000001u) << "bound to any, it still knows where it arrived";
    EXPECT_EQ(datagram.destinationIp, 0x7F000001u);

    const std::vector<uint8_t> reply = bytesOf("reply");
    // Replying to datagram.from reaches the client, and the client sees the server's loopback
    // address as the sender.
    ASSERT_EQ(server->sendTo(datagram.from, reply.data(), reply.size()), 5);
    ASSERT_EQ(client->receiveFrom(buffer, sizeof buffer, 5000, datagram), SocketResult::Ok);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + datagram.size), reply);
    EXPECT_EQ(datagram.from, serverAddress);
}

// The socket waits on the clock passed to open. A 30 s timeout returns Timeout in under a second
// of real time and advances the virtual clock by at least 30000 ms.
TEST(UdpSocket, AReceiveTimesOutOnTheClockWithoutWallTime) {
    VirtualClock clock;
    auto socket = UdpSocket::open(SocketAddress::loopback(0), clock);
    ASSERT_TRUE(socket);
    uint8_t buffer[16];
    Datagram datagram;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket->receiveFrom(buffer, sizeof buffer, 30 * 1000, datagram),
              SocketResult::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_GE(clock.nowMs(), 30 * 1000);
    EXPECT_EQ(socket->receiveFrom(buffer, sizeof buffer, 0, datagram), SocketResult::Timeout)
        << "a zero timeout only looks";
}

// 600 bytes read into a 512-byte buffer: size reports the 512 bytes kept, not the 600 sent, and
// truncated is set.
TEST(UdpSocket, ALongDatagramIsCutToTheBufferAndSaysSo) {
    VirtualClock clock;
    auto a = UdpSocket::open(SocketAddress::loopback(0), clock);
    auto b = UdpSocket::open(SocketAddress::loopback(0), clock);
    ASSERT_TRUE(a && b);
    const std::vector<uint8_t> big(600, 0x5A);
    ASSERT_EQ(a->sendTo(b->localAddress(), big.data(), big.size()), 600);
    uint8_t buffer[512];
    Datagram datagram;
    ASSERT_EQ(b->receiveFrom(buffer, sizeof buffer, 5000, datagram), SocketResult::Ok);
    EXPECT_EQ(datagram.size, 512u);
    EXPECT_TRUE(datagram.truncated);
}

TEST(UdpSocket, BroadcastNeedsTheOptionAndReachesLoopback) {
    VirtualClock clock;
    UdpSocket::Options reuse;
    // reuseAddress is set for the listener bound to any address.
    reuse.reuseAddress = true;
    auto listener = UdpSocket::open(SocketAddress::any(0), clock, reuse);
    auto sender = UdpSocket::open(SocketAddress::loopback(0), clock);
    ASSERT_TRUE(listener && sender);
    const SocketAddress broadcast{0x7FFFFFFFu, listener->localPort()};  // 127.255.255.255
    const std::vector<uint8_t> probe = bytesOf("who");
    // Without the broadcast option the system refuses a send to a broadcast address, and sendTo
    // answers -1.
    EXPECT_EQ(sender->sendTo(broadcast, probe.data(), probe.size()), -1);
    ASSERT_TRUE(sender->setBroadcast(true));
    ASSERT_EQ(sender->sendTo(broadcast, probe.data(), probe.size()), 3);
    uint8_t buffer[16];
    Datagram datagram;
    ASSERT_EQ(listener->receiveFrom(buffer, sizeof buffer, 5000, datagram), SocketResult::Ok);
    // The listener sees the broadcast address as the destination, not its own address.
    EXPECT_EQ(datagram.destinationIp, 0x7FFFFFFFu);
}

TEST(UdpSocket, ABusyPortIsRefused) {
    VirtualClock clock;
    auto first = UdpSocket::open(SocketAddress::loopback(0), clock);
    ASSERT_TRUE(first);
    std::string error;
    // A second socket on an address already in use fails, and the error names the bind step.
    EXPECT_FALSE(UdpSocket::open(first->localAddress(), clock, {}, &error));
    EXPECT_NE(error.find("bind"), std::string::npos) << error;
}

// Covers a full TCP exchange, an idle wait, the peer ending its sending side, and sending after
// the peer has closed.
TEST(Tcp, ConnectsSendsReceivesAndSeesTheEnd) {
    VirtualClock clock;
    std::string error;
    auto listener = TcpListener::listen(SocketAddress::loopback(0), clock, &error);
    ASSERT_TRUE(listener) << error;
    auto client = TcpConnection::connect(listener->localAddress(), 5000, clock, &error);
    ASSERT_TRUE(client) << error;
    auto served = listener->accept(5000);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->peerAddress(), client->localAddress());

    const std::vector<uint8_t> text = bytesOf("Password:");
    EXPECT_EQ(served->send(text.data(), text.size()), 9);
    uint8_t buffer[64];
    size_t received = 0;
    std::vector<uint8_t> got;
    // TCP may deliver the 9 bytes in pieces, so receiving continues until all of them have arrived
    // or a receive stops returning Ok.
    while (got.size() < text.size() &&
           client->receive(buffer, sizeof buffer, 5000, received) == SocketResult::Ok) {
        got.insert(got.end(), buffer, buffer + received);
    }
    EXPECT_EQ(got, text);

    // With no data pending and the connection still open, a receive ends in Timeout. Once the peer
    // shuts its sending side, a receive returns Closed.
    EXPECT_EQ(client->receive(buffer, sizeof buffer, 10 * 1000, received), SocketResult::Timeout);
    EXPECT_TRUE(served->shutdownSend());
    EXPECT_EQ(client->receive(buffer, sizeof buffer, 5000, received), SocketResult::Closed);

    // Sending to a peer that is gone fails; it must not raise SIGPIPE.
    served.reset();
    long sent = 0;
    // The first sends may still succeed before the peer's reset arrives, so up to 20 tries 5 ms
    // apart are made. The process must survive to see -1, since a raised SIGPIPE would end it by
    // default.
    for (int i = 0; i < 20 && sent >= 0; ++i) {
        sent = client->send(text.data(), text.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(sent, -1);
}

TEST(Tcp, ConnectToAClosedPortAndAcceptWithNobodyFail) {
    VirtualClock clock;
    auto listener = TcpListener::listen(SocketAddress::loopback(0), clock);
    ASSERT_TRUE(listener);
    const SocketAddress address = listener->localAddress();
    // With nobody connecting, accept returns nothing once the 20 s timeout has run out.
    EXPECT_FALSE(listener->accept(20 * 1000)) << "nobody came";
    listener.reset();
    std::string error;
    // Once the listener is gone its port is closed, so connect fails with an error that names the
    // connect step.
    EXPECT_FALSE(TcpConnection::connect(address, 2000, clock, &error));
    EXPECT_NE(error.find("connect"), std::string::npos) << error;
}

}  // namespace
