/*
 * Drives IpxTransport over a FakeIpxNetwork with a TransportBench that supplies the core, clock,
 * router and worker. The fixture's transport sees two adapters, and open() performs the first
 * Step, which opens the sockets. request() delivers a datagram to an adapter's service socket,
 * steps the transport once and runs the worker, so any reply can be found with sentTo(). The tests
 * cover socket opening and the echoed probe, reply layout, caller flags, member registration and
 * notices, shutdown reports and Close.
 */
#include "service/network/ipx_transport.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/little_endian.h"
#include "transport_fakes.h"

namespace ipx_transport_test {

using namespace service;
using service_test::FakeIpxNetwork;
using service_test::MakeIpxAddress;
using service_test::PackedRequest;
using service_test::TransportBench;
using service_test::UnpackPacked;

constexpr uint16_t kServiceSocket = IpxTransport::kServiceSocket;
// The two adapters differ in both network and node number; the members share adapter A's network
// and use socket 0x4001.
const IpxAddress kAdapterA = MakeIpxAddress({0, 0, 0, 0x0A}, {0x00, 0xA0, 0xC9, 0x11, 0x22, 0x33});
const IpxAddress kAdapterB = MakeIpxAddress({0, 0, 0, 0x0B}, {0x00, 0xA0, 0xC9, 0x44, 0x55, 0x66});
// Two members whose node numbers both begin with a zero byte.
const IpxAddress kMember1 = MakeIpxAddress({0, 0, 0, 0x0A}, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, 0x4001);
const IpxAddress kMember2 = MakeIpxAddress({0, 0, 0, 0x0A}, {0x00, 0x09, 0x08, 0x07, 0x06, 0x05}, 0x4001);

// Copies the address and replaces only its socket, to aim at an adapter's service socket or to
// name another socket of the same node.
IpxAddress on(const IpxAddress& adapter, uint16_t socket) {
    IpxAddress a = adapter;
    a.socket = socket;
    return a;
}

// The registration a member program on IPX sends: its network number and
// node number as raw bytes, its socket number in network byte order.
std::vector<uint8_t> registration(const IpxAddress& member) {
    // Bytes 0 up to 32 hold the network number and 32 up to 64 the node number, then the socket
    // goes high byte first at 64 and 65; for 0x4001, p[64] is 0x40 and p[65] is 0x01. Byte 68 is
    // set to 3, and every other byte stays zero.
    std::vector<uint8_t> p(70, 0);
    std::copy(member.network.begin(), member.network.end(), p.begin());
    std::copy(member.node.begin(), member.node.end(), p.begin() + 32);
    p[64] = static_cast<uint8_t>(member.socket >> 8);
    p[65] = static_cast<uint8_t>(member.socket);
    p[68] = 3;
    return p;
}

class IpxTransportTest : public ::testing::Test {
protected:
    IpxTransportTest() {
        auto network = std::make_unique<FakeIpxNetwork>();
        // The transport takes ownership of the network, so a raw pointer is kept to script the
        // fake afterwards; it is valid for as long as transport_ exists.
        network_ = network.get();
        network_->adapterList = {kAdapterA, kAdapterB};
        transport_ = std::make_unique<IpxTransport>(bench_.parts(), std::move(network), [] { return "SERVER12"; });
    }
    void open() {
        // The first Step opens the transport; clearing the sent list leaves only what the test
        // itself causes.
        ASSERT_TRUE(transport_->Step());
        ASSERT_TRUE(transport_->IsOpen());
        network_->clearSent();
    }
    // A request from `from` to adapter `to`, one step, the worker.
    void request(const IpxAddress& from, const std::vector<uint8_t>& bytes, const IpxAddress& to = kAdapterA) {
        // Step reads the datagram and hands it on, and runWorker runs the handler so that any
        // reply is sent before request() returns.
        network_->deliver(on(to, kServiceSocket), from, bytes);
        transport_->Step();
        bench_.runWorker();
    }
    std::vector<FakeIpxNetwork::Sent> sentTo(const IpxAddress& to) const {
        std::vector<FakeIpxNetwork::Sent> list;
        for (const auto& s : network_->sent()) {
            if (s.to == to) list.push_back(s);
        }
        return list;
    }

    // transport_ is declared after bench_, so it is destroyed first and never outlives the bench
    // parts it was built with.
    TransportBench bench_{3};
    FakeIpxNetwork* network_ = nullptr;
    std::unique_ptr<IpxTransport> transport_;
};

TEST_F(IpxTransportTest, OneServiceSocketPerDistinctAdapterAddress) {
    // The same network and node reported by two adapters gets one socket.
    network_->adapterList = {kAdapterA, kAdapterA, kAdapterB};
    // Three adapter entries with one duplicate leave two adapters, so two service sockets are
    // opened.
    open();
    ASSERT_EQ(transport_->adapters().size(), 2u);
    EXPECT_TRUE(transport_->adapters()[0].sameNode(kAdapterA));
    EXPECT_TRUE(transport_->adapters()[1].sameNode(kAdapterB));
    EXPECT_EQ(network_->openSockets(), 2u);  // the probe socket is closed again
    for (const auto& a : transport_->adapters()) {
        EXPECT_EQ(a.socket, kServiceSocket);
    }
    // Ownership is judged by network and node only: adapter B on socket 0x1234 still counts as
    // this computer.
    EXPECT_TRUE(transport_->IsOwnAddress(on(kAdapterB, 0x1234)));
    EXPECT_TRUE(transport_->IsOwnAddressText(kAdapterA.text()));
    EXPECT_FALSE(transport_->IsOwnAddress(kMember1));
}

TEST_F(IpxTransportTest, StaysOffWhenSwitchedOffUnavailableOrSocketTaken) {
    // Each case builds its own bench and network because the fixture's transport is already built;
    // arrange runs before the transport exists, so the flag file or the fake's setting is in place
    // at its first Step.
    const struct {
        const char* name;
        std::function<void(FakeIpxNetwork&, const service_test::TempInstallRoot&)> arrange;
        bool reportsUnavailable;
    } cases[] = {
        {"switch-off flag", [](auto&, const auto& root) { root.writeText("Flags/NOIPX", ""); }, false},
        {"no IPX here", [](auto& n, const auto&) { n.unavailable = "no IPX protocol"; }, true},
        {"service socket taken", [](auto& n, const auto&) { n.busySockets = {kServiceSocket}; }, false},
        {"no adapter and no echo", [](auto& n, const auto&) { n.adapterList.clear(); }, false},
    };
    for (const auto& c : cases) {
        service_test::TransportBench bench(3);
        auto network = std::make_unique<FakeIpxNetwork>();
        auto* fake = network.get();
        fake->adapterList = {kAdapterA};
        c.arrange(*fake, bench.root());
        IpxTransport transport(bench.parts(), std::move(network), [] { return "X"; });
        EXPECT_FALSE(transport.Step()) << c.name;
        EXPECT_FALSE(transport.IsOpen()) << c.name;
        // Only the missing protocol gives a reason for being unavailable; in no case may a socket
        // be left open.
        EXPECT_EQ(!transport.unavailableReason().empty(), c.reportsUnavailable) << c.name;
        EXPECT_EQ(fake->openSockets(), 0u) << c.name;
    }
}

TEST_F(IpxTransportTest, WithoutAdaptersFindsItsOwnAddressByAnEchoedProbe) {
    network_->adapterList.clear();
    // With no adapters listed, the transport learns its address from the source of its own echoed
    // broadcast, here adapter B.
    network_->echoBroadcasts = true;
    network_->echoSource = kAdapterB;
    // The first probe socket is busy, so the probe must move on to the next socket number, as the
    // check on the broadcast socket shows.
    network_->busySockets = {IpxTransport::kProbeSocket};  // another program has the first probe socket
    open();
    ASSERT_EQ(transport_->adapters().size(), 1u);
    EXPECT_TRUE(transport_->adapters()[0].sameNode(kAdapterB));
    const auto opened = network_->opened();
    const auto probe = std::find_if(opened.begin(), opened.end(), [](const auto& o) { return o.broadcast; });
    ASSERT_NE(probe, opened.end());
    EXPECT_EQ(probe->local.socket, IpxTransport::kProbeSocket + 1);
}

TEST_F(IpxTransportTest, ProbeGivesUpAfterFiftyAttempts) {
    network_->adapterList.clear();
    // With no adapters and no echo, Step sends 50 broadcast probes of 8 bytes, each beginning with
    // kProbeMarker, and waits kProbeWaitMs on the bench's virtual clock after each one.
    const int64_t start = bench_.clock().nowMs();
    EXPECT_FALSE(transport_->Step());
    const auto sent = network_->sent();
    ASSERT_EQ(sent.size(), 50u);
    for (const auto& s : sent) {
        EXPECT_EQ(s.to, service::IpxBroadcast(IpxTransport::kProbeSocket));
        ASSERT_EQ(s.bytes.size(), 8u);
        EXPECT_EQ(common::getU32(s.bytes.data()), IpxTransport::kProbeMarker);
    }
    EXPECT_EQ(bench_.clock().nowMs() - start, 50 * IpxTransport::kProbeWaitMs);
}

TEST_F(IpxTransportTest, RepliesAre768BytesWithTheHolesRemoved) {
    open();
    // The handler fills 138 bytes and byte 133 is the hole; in the reply, payload byte n sits at n
    // + 3, so data[132] lands at index 135 and data[134] to data[137] land at indexes 136 to 139.
    bench_.setHandler(45, [](uint8_t* data, size_t) {
        for (int i = 0; i < 133; ++i) data[i] = static_cast<uint8_t>(0x40 + i % 60);
        data[133] = 0xEE;  // the hole
        data[134] = 1, data[135] = 2, data[136] = 3, data[137] = 4;
        return uint8_t{0};
    });
    request(on(kMember1, kServiceSocket), PackedRequest(45));
    const auto replies = sentTo(on(kMember1, kServiceSocket));
    ASSERT_EQ(replies.size(), 1u);
    const auto& bytes = replies[0].bytes;
    ASSERT_EQ(bytes.size(), 768u);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 45);
    EXPECT_EQ(bytes[3 + 132], static_cast<uint8_t>(0x40 + 132 % 60));
    // Bytes 134 to 137 follow byte 132 directly.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 3 + 133, bytes.begin() + 3 + 137),
              (std::vector<uint8_t>{1, 2, 3, 4}));
    // Once the reply is sent, no client slot is held any longer.
    EXPECT_EQ(transport_->clientSlotsInUse(), 0u);
}

TEST_F(IpxTransportTest, ExtendedRepliesGoOutAsNormalMessages) {
    open();
    bench_.setHandler(113, [](uint8_t* data, size_t length) {
        std::memset(data, 0x5A, length);
        return uint8_t{0};
    });
    // A request with the extended marker still gets a 768-byte reply, and that reply carries the
    // normal marker.
    request(on(kMember1, kServiceSocket), PackedRequest(113, {}, protocol::kNidiMarkerExtended));
    const auto replies = sentTo(on(kMember1, kServiceSocket));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes.size(), 768u);
    EXPECT_EQ(replies[0].bytes[0], protocol::kNidiMarkerNormal);
    EXPECT_EQ(replies[0].bytes[2], 113);
}

TEST_F(IpxTransportTest, NodeInformationCarriesTheAdaptersBinaryAddress) {
    open();
    // Asked through adapter B: B's address is in the answer.
    request(on(kMember1, 0x4002), PackedRequest(0), kAdapterB);
    const auto replies = sentTo(on(kMember1, 0x4002));
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].from, on(kAdapterB, kServiceSocket));
    const auto reply = UnpackPacked(replies[0].bytes);
    const uint8_t* p = reply.payload.data();
    // The name function's text plus " UPS Group " comes first and ends with a terminator; B's
    // network number starts at offset 102 and its node number at 134, each followed by a zero
    // byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p)), "SERVER12 UPS Group ");
    EXPECT_EQ(p[100], 1);
    EXPECT_TRUE(std::equal(kAdapterB.network.begin(), kAdapterB.network.end(), p + 102));
    EXPECT_EQ(p[106], 0);
    EXPECT_TRUE(std::equal(kAdapterB.node.begin(), kAdapterB.node.end(), p + 134));
    EXPECT_EQ(p[140], 0);
    EXPECT_EQ(p[166], 0x83);
    EXPECT_EQ(p[167], 0xB1);
    EXPECT_EQ(p[497], 5);  // the rest is the service's node information
}

TEST_F(IpxTransportTest, CallerFlagsSayIpxRequestSocketAndOwnComputer) {
    open();
    // All four flag values share 0x03; 0x40 is added when the sender uses the service socket, and
    // 0x80 when the sender is one of this computer's adapters.
    const struct {
        IpxAddress from;
        uint8_t flags;
    } cases[] = {
        {on(kMember1, kServiceSocket), 0x43},
        {on(kMember1, 0x5000), 0x03},
        {on(kAdapterB, kServiceSocket), 0xC3},
        {on(kAdapterA, 0x5000), 0x83},
    };
    for (const auto& c : cases) {
        bench_.clearRouted();
        request(c.from, PackedRequest(9));
        const auto routed = bench_.routed();
        ASSERT_EQ(routed.size(), 1u);
        EXPECT_EQ(routed[0].origin.flags, c.flags) << c.from.text();
    }
    // Senders without an IPv4 address are told apart for the access grants.
    bench_.clearRouted();
    request(on(kMember1, kServiceSocket), PackedRequest(9));
    request(on(kMember2, kServiceSocket), PackedRequest(9));
    request(on(kMember1, 0x6000), PackedRequest(9));
    const auto routed = bench_.routed();
    ASSERT_EQ(routed.size(), 3u);
    EXPECT_NE(routed[0].origin.senderIp, routed[1].origin.senderIp);
    EXPECT_EQ(routed[0].origin.senderIp, routed[2].origin.senderIp);
    EXPECT_EQ(routed[0].origin.senderIp >> 24, 0u);
}

TEST_F(IpxTransportTest, DropsDatagramsThatAreNotRequests) {
    open();
    // Three drops: a wrong first marker byte, a normal-marker request built with 3 as its last
    // argument, and a two-byte datagram too short to be a request.
    auto wrongMarker = PackedRequest(9);
    wrongMarker[0] = 0xFC;
    request(on(kMember1, kServiceSocket), wrongMarker);
    request(on(kMember1, kServiceSocket), PackedRequest(9, {}, protocol::kNidiMarkerNormal, 3));
    request(on(kMember1, kServiceSocket), {0xFE, 0x00});
    EXPECT_TRUE(bench_.routed().empty());
    EXPECT_TRUE(network_->sent().empty());
}

TEST_F(IpxTransportTest, MembersRegisterByTheirBinaryAddress) {
    open();
    // Registrations arrive from socket 0x7000, yet they name socket 0x4001, and the notices must
    // reach that socket.
    request(on(kMember1, 0x7000), PackedRequest(35, registration(kMember1)));
    request(on(kMember2, 0x7000), PackedRequest(35, registration(kMember2)));
    // The notices go to the socket the registration named.
    const auto notices = sentTo(kMember1);
    ASSERT_EQ(notices.size(), 2u);
    const auto code = UnpackPacked(notices[0].bytes);
    // Notice 3 carries the stored access code twice, at payload offsets 0 and 50; notice 2 follows
    // as a full 768-byte message.
    EXPECT_EQ(code.id, 3);
    const auto stored = bench_.core().settings().config().accessCode;
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), code.payload.begin()));
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), code.payload.begin() + 50));
    EXPECT_EQ(UnpackPacked(notices[1].bytes).id, 2);
    EXPECT_EQ(notices[1].bytes.size(), 768u);

    // Two members whose node numbers begin with a zero byte are two entries.
    MemberTable::Entry first;
    MemberTable::Entry second;
    auto& members = bench_.core().members();
    ASSERT_TRUE(members.Get(0, first));
    ASSERT_TRUE(members.Get(1, second));
    EXPECT_EQ(first.ActiveFlag, 1);
    EXPECT_EQ(second.ActiveFlag, 1);
    EXPECT_TRUE(std::equal(kMember2.node.begin(), kMember2.node.end(),
                           reinterpret_cast<const uint8_t*>(second.MemberAddress.bytes.data())));
    EXPECT_NE(first.Index, second.Index);

    // Registering again keeps the entry; naming another node is ignored.
    request(on(kMember1, 0x7000), PackedRequest(35, registration(kMember1)));
    // A second registration reuses member 1's entry, and one from member 1 naming adapter B's node
    // adds nothing, so no entry is in use from index 2 on.
    request(on(kMember1, 0x7000), PackedRequest(35, registration(on(kAdapterB, 0x4001))));
    EXPECT_EQ(members.NextInUse(2), -1);

    // The entry query is answered through the adapter it came in on.
    network_->clearSent();
    std::vector<uint8_t> index(2, 0);
    // The entry index goes as two little-endian bytes, so {1, 0} asks for entry 1, member 2's.
    index[0] = 1;
    request(on(kMember1, 0x7000), PackedRequest(37, index), kAdapterB);
    const auto entry = sentTo(on(kMember1, 0x7000));
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].from, on(kAdapterB, kServiceSocket));
    const auto answer = UnpackPacked(entry[0].bytes);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.payload[2], 1);
    // The name field starts at payload offset 3, and the network number's last byte, 0x0A, is at
    // offset 3 within it.
    EXPECT_EQ(answer.payload[3 + 3], 0x0A);  // the network number in the name field

    // Unregistering frees only the sender's entry.
    request(on(kMember2, 0x7000), PackedRequest(36));
    // Entry 0 stays in use and none from index 1 on, so member 2's unregistration freed only its
    // own entry.
    EXPECT_EQ(members.NextInUse(0), 0);
    EXPECT_EQ(members.NextInUse(1), -1);
    // Registration, unregistration and the entry query (ids 35, 36 and 37) are all answered by the
    // transport itself.
    EXPECT_TRUE(bench_.routed().empty());  // none of these reached the router
}

TEST_F(IpxTransportTest, NoticesGoToMembersButNotTheValueForEveryone) {
    open();
    request(on(kMember1, 0x7000), PackedRequest(35, registration(kMember1)));
    auto& computers = bench_.core().computers();
    MemberTable::Entry entry;
    bench_.core().members().Get(0, entry);
    network_->clearSent();

    // With a status round started and a countdown and a poll queued for the member, one Step sends
    // ids 2, 81 and 102 in that order.
    transport_->StartMemberStatusRound();
    computers.QueueMemberCountdown(entry.Index, 4);
    computers.RequestPoll(entry.Index);
    transport_->Step();
    std::vector<uint8_t> ids;
    for (const auto& s : sentTo(kMember1)) ids.push_back(UnpackPacked(s.bytes).id);
    EXPECT_EQ(ids, (std::vector<uint8_t>{2, 81, 102}));

    network_->clearSent();
    // A notice meant for every computer produces no IPX datagram at all.
    computers.setBroadcastNotice(7);
    transport_->Step();
    EXPECT_TRUE(network_->sent().empty());
}

TEST_F(IpxTransportTest, ShutdownReportsReachTheComputerTable) {
    open();
    request(on(kMember1, 0x7000), PackedRequest(35, registration(kMember1)));
    MemberTable::Entry entry;
    bench_.core().members().Get(0, entry);
    std::vector<uint8_t> report(4, 0);
    // The report holds two little-endian 16-bit values, 3 and 30, which the expected finish time
    // reads as minutes and seconds, so it is 3 * 60 + 30 = 210 s after the current wall time.
    common::putU16(report.data(), 3);
    common::putU16(report.data() + 2, 30);
    // Member 2 never registered in this test, so its report leaves the finish time at zero.
    request(on(kMember2, 0x7000), PackedRequest(80, report));  // not a member: nothing
    EXPECT_EQ(bench_.core().computers().finishTime(entry.Index), 0);
    request(on(kMember1, 0x7000), PackedRequest(80, report));
    EXPECT_EQ(bench_.core().computers().finishTime(entry.Index), bench_.clock().wallSeconds() + 3 * 60 + 30);
}

TEST_F(IpxTransportTest, CloseClosesEverySocket) {
    open();
    EXPECT_EQ(network_->openSockets(), 2u);
    // Close shuts both service sockets and forgets the adapters, so not even adapter A counts as
    // an own address afterwards.
    transport_->Close();
    EXPECT_EQ(network_->openSockets(), 0u);
    EXPECT_FALSE(transport_->IsOwnAddress(kAdapterA));
}

}  // namespace ipx_transport_test
