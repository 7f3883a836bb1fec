// XCP over UDP to a network card: against the simulated card on loopback
// (identification, status, the card's code, the status frames it pushes by
// itself), and against sockets of the test's own for a reply that comes
// from another address than the card's.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/transports/transport_udp.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_frame.h"
#include "comm/xcp/xcp_query.h"
#include "comm/xcp/xcp_transport.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "upssim_process.h"

using namespace comm;
using commtest::UpssimProcess;

namespace {

// Passed as the connect timeout on every connection in both fixtures; it bounds how long a read
// waits for an answer that never comes.
constexpr uint32_t kTimeoutMs = 1000;
constexpr uint8_t kStatusRequest = '3';
constexpr uint8_t kOnNow = 0x89;
// Given both to the simulator and to connect, so control commands carry the code the card expects.
constexpr const char* kCardCode = "QV7010";

// Each test fails at once if the simulator program is missing. start() launches it on loopback
// port 0 so the system chooses the port, checks that it is ready and of kind "UDP", then creates
// the connection; extra options are appended last.
class UdpCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!UpssimProcess::built()) {
            FAIL() << "the simulator is not built: " << UpssimProcess::program();
        }
    }
    void start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> options{"--protocol", "xcp-udp", "--listen", "127.0.0.1:0", "--card-code", kCardCode};
        options.insert(options.end(), extra.begin(), extra.end());
        card = std::make_unique<UpssimProcess>(options);
        ASSERT_TRUE(card->ready());
        ASSERT_EQ(card->kind(), "UDP");
        connection = XcpCreateConnection(clock);
    }
    // Uses the host and port that the simulator process reports, since the port is chosen at
    // start.
    int32_t connect(const char* code, uint32_t flags = 0) {
        return XcpConnect(XCP_TYPE_UDP, card->host().c_str(), code, card->port(), kTimeoutMs, flags,
                          connection.get());
    }
    // Makes the card push a status frame and waits until it has gone out.
    void pushStatus(const std::string& change) {
        const size_t before = card->countLog("PUSH");
        ASSERT_TRUE(card->control(change));
        for (int i = 0; i < 100 && card->countLog("PUSH") == before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GT(card->countLog("PUSH"), before);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    platform::VirtualClock clock{1700000000, 200};
    std::unique_ptr<UpssimProcess> card;
    std::unique_ptr<XcpConnection> connection;
};

// Model name and rating are read as part of the connect; the fresh status block shows 0x50, on
// line, and the transport reports the card's own address and port.
TEST_F(UdpCardTest, ConnectReadsIdentificationAndStatusFromTheCard) {
    start();
    ASSERT_EQ(connect(kCardCode), XCPERR_NOERROR);
    char model[64] = {};
    EXPECT_EQ(XcpGetModelName(model, sizeof model, 1, connection.get()), XCPERR_NOERROR);
    EXPECT_STREQ(model, "Sim 1500");
    int32_t code = -1;
    EXPECT_EQ(XcpGetRatingVA(0, &code, connection.get()), 1500u);

    const std::vector<uint8_t> status = commtest::FreshBlock(*connection, kStatusRequest);
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[0], 0x50);  // on line

    char address[16] = {};
    EXPECT_EQ(XcpTransportAddressText(*connection, address, sizeof address), XCPERR_NOERROR);
    EXPECT_STREQ(address, "127.0.0.1");
    uint16_t port = 0;
    EXPECT_EQ(XcpTransportGetPort(*connection, &port), XCPERR_NOERROR);
    EXPECT_EQ(port, card->port());
}

// The card's log masks the seven bytes after the command byte, and exactly one such line appears.
// After reconnecting with the wrong code, the connect itself still succeeds, but the card stays
// silent, so the command ends as CDR_UNKNOWN with XCPERR_TIMEOUT.
TEST_F(UdpCardTest, ControlCommandsCarryTheCardCodeAndAWrongCodeIsNotAnswered) {
    start();
    ASSERT_EQ(connect(kCardCode), XCPERR_NOERROR);
    int32_t code = -1;
    EXPECT_EQ(XcpCommandSimple(kOnNow, 0, nullptr, &code, connection.get()), CDR_ACCEPTED);
    EXPECT_EQ(code, XCPERR_NOERROR);
    // The code is a credential: the card's log hides it.
    EXPECT_EQ(card->countLog("RX AB 07 CF ** ** ** ** ** ** **"), 1u);

    ASSERT_EQ(XcpReconnectAs(XCP_TYPE_UDP, card->host().c_str(), "WRONG1", card->port(), kTimeoutMs, 0,
                             connection.get()),
              XCPERR_NOERROR);
    EXPECT_EQ(XcpCommandSimple(kOnNow, 0, nullptr, &code, connection.get()), CDR_UNKNOWN);
    EXPECT_EQ(code, XCPERR_TIMEOUT);
}

// The pushed frame reaches the socket before the identification answer and is skipped, so the
// model name still reads.
TEST_F(UdpCardTest, APushedStatusFrameIsDroppedBeforeAnotherBlocksAnswer) {
    start();
    ASSERT_EQ(connect(kCardCode), XCPERR_NOERROR);
    pushStatus("mains off");
    // The pushed frame waits in front of the answer; the identification still reads.
    char model[64] = {};
    EXPECT_EQ(XcpGetModelName(model, sizeof model, 1, connection.get()), XCPERR_NOERROR);
    EXPECT_STREQ(model, "Sim 1500");
}

// After the push, the status block shows 0xF0, on battery.
TEST_F(UdpCardTest, APushedStatusFrameAnswersAStatusRequest) {
    start();
    ASSERT_EQ(connect(kCardCode), XCPERR_NOERROR);
    pushStatus("mains off");
    const std::vector<uint8_t> status = commtest::FreshBlock(*connection, kStatusRequest);
    ASSERT_GE(status.size(), 1u);
    EXPECT_EQ(status[0], 0xF0);  // on battery
}

// An exchange with no request returns the pushed frame whole: the start byte, length 3, and 0xF0
// at offset 4.
TEST_F(UdpCardTest, ARawExchangeKeepsAPushedStatusFrame) {
    start();
    ASSERT_EQ(connect(kCardCode), XCPERR_NOERROR);  // the last request was '1'
    pushStatus("mains off");
    uint8_t reply[64] = {};
    int32_t code = -1;
    const uint32_t got = XcpExchange(nullptr, 0, reply, sizeof reply, 0, 0, &code, connection.get());
    ASSERT_GE(got, 4u);
    EXPECT_EQ(reply[0], XCP_SFD);
    EXPECT_EQ(reply[1], 3);
    EXPECT_EQ(reply[4], 0xF0);
}

// A card and a stranger played by the test on loopback addresses of their own.
class UdpPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UdpSocket::Options options;
        card = platform::UdpSocket::open({0x7F000005u, 0}, platform::realClock(), options);
        stranger = platform::UdpSocket::open({0x7F000006u, 0}, platform::realClock(), options);
        ASSERT_TRUE(card && stranger);
        connection = XcpCreateConnection(clock);
        ASSERT_EQ(XcpConnect(XCP_TYPE_UDP, "127.0.0.5", nullptr, card->localPort(), kTimeoutMs, XCP_CONNECT_NOVERIFY,
                             connection.get()),
                  XCPERR_NOERROR);
    }
    // Sends a status request and returns where it came from.
    platform::SocketAddress sendRequest() {
        const std::vector<uint8_t> request = XcpBuildRequestFrame(kStatusRequest, 0, nullptr);
        connection->lastCommand = kStatusRequest;
        EXPECT_EQ(XcpTransportWrite(*connection, request.data(), static_cast<uint32_t>(request.size())),
                  XCPERR_NOERROR);
        uint8_t buffer[64];
        platform::Datagram datagram;
        EXPECT_EQ(card->receiveFrom(buffer, sizeof buffer, 2000, datagram), platform::SocketResult::Ok);
        return datagram.from;
    }

    platform::VirtualClock clock{1700000000, 200};
    std::unique_ptr<platform::UdpSocket> card;
    std::unique_ptr<platform::UdpSocket> stranger;
    std::unique_ptr<XcpConnection> connection;
};

// The stranger's frame with 0x10 arrives first, but the read returns only the card's frame with
// 0x50, and the peer address stays 127.0.0.5.
TEST_F(UdpPeerTest, AReplyFromAnotherAddressThanTheCardsIsIgnored) {
    const platform::SocketAddress client = sendRequest();
    const std::vector<uint8_t> forged{0xAB, 0x03, 0x01, 0x81, 0x10, 0x00};
    const std::vector<uint8_t> genuine{0xAB, 0x03, 0x01, 0x81, 0x50, 0x00};
    ASSERT_EQ(stranger->sendTo(client, forged.data(), forged.size()), static_cast<long>(forged.size()));
    ASSERT_EQ(card->sendTo(client, genuine.data(), genuine.size()), static_cast<long>(genuine.size()));

    uint8_t reply[6] = {};
    EXPECT_EQ(XcpTransportRead(*connection, reply, sizeof reply), XCPERR_NOERROR);
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + sizeof reply), genuine);
    char address[16] = {};
    EXPECT_EQ(XcpTransportAddressText(*connection, address, sizeof address), XCPERR_NOERROR);
    EXPECT_STREQ(address, "127.0.0.5");
}

// With only the stranger's datagram waiting, the read times out and reports zero bytes read.
TEST_F(UdpPeerTest, AReadWithOnlyAStrangersReplyTimesOut) {
    const platform::SocketAddress client = sendRequest();
    const std::vector<uint8_t> forged{0xAB, 0x03, 0x01, 0x81, 0x10, 0x00};
    ASSERT_EQ(stranger->sendTo(client, forged.data(), forged.size()), static_cast<long>(forged.size()));
    uint8_t reply[6] = {};
    EXPECT_EQ(XcpTransportRead(*connection, reply, sizeof reply), XCPERR_TIMEOUT);
    EXPECT_EQ(connection->bytesRead, 0u);
}

// The six-byte datagram is handed out as 4 bytes, then only the remaining 2, which gives
// XCPERR_SHORTREAD; piece[0] is then the datagram's fifth byte, 0x50.
TEST_F(UdpPeerTest, ReadsHandOutOneDatagramInPiecesAndAShortOneReadsShort) {
    const platform::SocketAddress client = sendRequest();
    const std::vector<uint8_t> answer{0xAB, 0x03, 0x01, 0x81, 0x50, 0x00};
    ASSERT_EQ(card->sendTo(client, answer.data(), answer.size()), static_cast<long>(answer.size()));
    uint8_t piece[4] = {};
    EXPECT_EQ(XcpTransportRead(*connection, piece, 4), XCPERR_NOERROR);
    EXPECT_EQ(XcpTransportRead(*connection, piece, 4), XCPERR_SHORTREAD);
    EXPECT_EQ(connection->bytesRead, 2u);
    EXPECT_EQ(piece[0], 0x50);
}

}  // namespace
