// The SNMP transport against a scripted agent on loopback, for what a real
// agent never does: answers from another address, answers to other
// requests, broken datagrams, silence.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/snmp/snmp_ber.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_errors.h"
#include "comm/xcp/xcp_query.h"
#include "comm/xcp/xcp_transport.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "snmp_test_ber.h"

using namespace comm;
using namespace commtest;

namespace {

// Builds the encoded OID 1.3.6.1.2.1.33.1 followed by the given arcs. It keys the agent's table,
// so lookups compare encoded bytes.
Bytes upsMib(std::initializer_list<uint32_t> suffix) {
    std::vector<uint32_t> arcs{1, 3, 6, 1, 2, 1, 33, 1};
    arcs.insert(arcs.end(), suffix.begin(), suffix.end());
    SnmpOid oid;
    SnmpEncodeOid(arcs, oid);
    return oid;
}

struct Value {
    uint8_t tag;
    Bytes genuine;
    Bytes forged;
};

// Answers GETs from a table. With `spoof` each genuine answer comes after
// a forged one from another port, a forged one to another request id and
// a broken datagram, all from loopback.
class ScriptedAgent {
public:
    // Both sockets bind loopback port 0, so each gets its own free port, and the impostor's
    // differs from the one the driver asked. The thread starts last, once the table and sockets it
    // reads exist.
    ScriptedAgent() {
        objects_[upsMib({1, 2, 0})] = {BER_OCTET_STRING, {'G', 'e', 'n', 'u', 'i', 'n', 'e'},
                                       {'I', 'm', 'p', 'o', 's', 't', 'o', 'r'}};
        objects_[upsMib({9, 1, 0})] = {BER_INTEGER, {0x00, 0xE6}, {0x01}};
        objects_[upsMib({2, 4, 0})] = {BER_INTEGER, {100}, {7}};
        socket_ = platform::UdpSocket::open(platform::SocketAddress::loopback(0), platform::realClock());
        impostor_ = platform::UdpSocket::open(platform::SocketAddress::loopback(0), platform::realClock());
        thread_ = std::thread([this] { run(); });
    }
    // Setting stop_ lets run() leave its loop within one 20 ms receive wait, so join returns.
    ~ScriptedAgent() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return socket_->localPort(); }

    std::atomic<bool> spoof{false};
    std::atomic<bool> silent{false};
    // Counts every datagram received, parsed or not, so a test can tell whether anything was sent
    // at all.
    std::atomic<int> requests{0};

private:
    void run() {
        Bytes buffer(kSnmpDatagramMax);
        while (!stop_) {
            platform::Datagram datagram;
            if (socket_->receiveFrom(buffer.data(), buffer.size(), 20, datagram) != platform::SocketResult::Ok) {
                continue;
            }
            ++requests;
            Request request;
            // A silent agent still counts the request but answers nothing. Non-GET requests and
            // requests for more than one OID are also ignored.
            if (silent || !parseRequest(buffer.data(), datagram.size, request) ||
                request.type != SNMP_GET_REQUEST || request.oids.size() != 1) {
                continue;
            }
            const auto found = objects_.find(request.oids[0]);
            if (found == objects_.end()) {
                send(*socket_, datagram.from, response(request.id, binding(request.oids[0], BER_NULL, {}), 2, 1));
                continue;
            }
            const Value& value = found->second;
            // Four decoys go out before the genuine answer, so a driver that took the first reply
            // would read a forged value. They are: one from the impostor's port, one answering id
            // + 1, a forged answer cut three bytes short, and a malformed datagram.
            if (spoof) {
                const Bytes forged = response(request.id, binding(request.oids[0], value.tag, value.forged));
                send(*impostor_, datagram.from, forged);
                send(*socket_, datagram.from, response(request.id + 1, binding(request.oids[0], value.tag, value.forged)));
                send(*socket_, datagram.from, Bytes(forged.begin(), forged.end() - 3));
                send(*socket_, datagram.from, Bytes{0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF});
            }
            send(*socket_, datagram.from, response(request.id, binding(request.oids[0], value.tag, value.genuine)));
        }
    }
    static void send(platform::UdpSocket& from, const platform::SocketAddress& to, const Bytes& bytes) {
        from.sendTo(to, bytes.data(), bytes.size());
    }

    std::map<Bytes, Value> objects_;
    std::unique_ptr<platform::UdpSocket> socket_;
    std::unique_ptr<platform::UdpSocket> impostor_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SnmpScriptedTest : public ::testing::Test {
protected:
    std::unique_ptr<XcpConnection> open(uint32_t flags = XCP_CONNECT_SNMP_AUTO) {
        int32_t code = XCPERR_NOERROR;
        auto link = XcpOpenAuto(XCP_TYPE_SNMP, "127.0.0.1", "rd,wr", agent.port(), 0, flags, &code, clock);
        EXPECT_NE(link, nullptr) << XcpErrorName(code);
        return link;
    }

    platform::VirtualClock clock{1700000000, 300};
    ScriptedAgent agent;
};

TEST_F(SnmpScriptedTest, AnswersFromElsewhereOrToOtherRequestsAreDropped) {
    agent.spoof = true;
    auto link = open();
    ASSERT_NE(link, nullptr);
    char model[64] = {};
    ASSERT_EQ(XcpGetModelName(model, sizeof model, 1, link.get()), XCPERR_NOERROR);
    EXPECT_EQ(std::string(model), "Genuine");
    int32_t code = XCPERR_NOERROR;
    EXPECT_FLOAT_EQ(XcpGetMeter(35, 1, &code, link.get()), 100.0f);
    EXPECT_EQ(code, XCPERR_NOERROR);
}

TEST_F(SnmpScriptedTest, SilentAgentEndsTheReadAfterThreeTimeouts) {
    auto link = open();
    ASSERT_NE(link, nullptr);
    agent.silent = true;
    const int64_t before = clock.sleptMs();
    XcpReleaseBlock('4', 0, nullptr, link.get());
    int32_t code = XCPERR_NOERROR;
    XcpReadBlock('4', &code, link.get());
    EXPECT_EQ(code, XCPERR_TIMEOUT);
    // Three waits of 2000 ms each pass with no answer before XCPERR_TIMEOUT is returned.
    EXPECT_EQ(clock.sleptMs() - before, 3 * 2000);
}

TEST_F(SnmpScriptedTest, BrokenRequestFramesAreRefusedUnsent) {
    auto link = open();
    ASSERT_NE(link, nullptr);
    // Each frame must be refused before it reaches the socket, so the agent's request count must
    // not move.
    const int before = agent.requests;
    const uint8_t noStart[] = {0x01, 0x01, 0x34, 0xCA};
    EXPECT_EQ(XcpTransportWrite(*link, noStart, sizeof noStart), XCPERR_BADSFDHEADER);
    // With the last command set to '4', a frame for command '3' is refused as another block. The
    // cut frame holds fewer bytes than its header declares.
    link->lastCommand = '4';
    const uint8_t otherCommand[] = {0xAB, 0x01, 0x33, 0x21};
    EXPECT_EQ(XcpTransportWrite(*link, otherCommand, sizeof otherCommand), XCPERR_BADBLOCKID);
    const uint8_t cut[] = {0xAB, 0x05, 0x34, 0x00};
    EXPECT_EQ(XcpTransportWrite(*link, cut, sizeof cut), XCPERR_BADLENGTH);
    const uint8_t authorizationOnly[] = {0xAB, 0x03, 0xCF, 'r', 0x00, 0x00};
    EXPECT_EQ(XcpTransportWrite(*link, authorizationOnly, sizeof authorizationOnly), XCPERR_BADSFDHEADER);
    // This real sleep gives the agent thread time to count any datagram that did get sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(agent.requests, before);
}

TEST_F(SnmpScriptedTest, BroadcastAddressIsConfiguredWithoutAsking) {
    auto link = XcpCreateConnection(clock);
    // With XCP_CONNECT_NOVERIFY and the broadcast address, the connect succeeds without querying;
    // the clock records no sleep.
    EXPECT_EQ(XcpConnect(XCP_TYPE_SNMP, "255.255.255.255", nullptr, agent.port(), 0, XCP_CONNECT_NOVERIFY, link.get()),
              XCPERR_NOERROR);
    EXPECT_EQ(clock.sleptMs(), 0);
    EXPECT_EQ(XcpTransportFlush(*link), XCPERR_ACTIONNOTSUPPORTED);
}

}  // namespace
