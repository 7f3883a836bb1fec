/*
 * Exercises NetBiosTransport against a fake NetBIOS API and a fake computer-name source, with a
 * TransportBench supplying the clock, the router and the worker. After ComputerNames::Read has the
 * names, the first Step opens every LANA. Opening means reset, status, adding the group name and
 * the unique name, and posting listens and receives. Later Steps complete those commands, route
 * requests and send replies, and runWorker serves whatever was queued. The transport holds a
 * reference to the ComputerNames object, so names_ must outlive it.
 */
#include "service/network/netbios_transport.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/little_endian.h"
#include "transport_fakes.h"

namespace netbios_transport_test {

using namespace service;
using service_test::FakeComputerNames;
using service_test::FakeNetBios;
using service_test::PackedRequest;
using service_test::TransportBench;
using service_test::UnpackPacked;

// Produces a fixed-size, zero-padded field and cuts longer text. For example, "QV3" in 4 bytes
// gives 'Q','V','3',0.
std::vector<uint8_t> text(const std::string& s, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    std::copy_n(s.begin(), std::min(s.size(), size), bytes.begin());
    return bytes;
}

// A member program's registration: its computer name as name and address,
// the suffix of its NetBIOS name in the socket value.
std::vector<uint8_t> registration(const std::string& computer, const std::string& suffix = "QV3") {
    // Bytes 0–31 hold the name, 32–63 the address, 64–67 the socket value, and 68 and 69 hold 2
    // and 0, for 70 bytes in all.
    std::vector<uint8_t> p = text(computer, 32);
    const auto address = text(computer, 32);
    p.insert(p.end(), address.begin(), address.end());
    const auto value = text(suffix, 4);
    p.insert(p.end(), value.begin(), value.end());
    p.push_back(2);
    p.push_back(0);
    return p;
}

TEST(NetBiosNames, UniqueNameCutsTheComputerNameAndTheAlternativeReplacesItsFront) {
    // A name of up to 12 characters gets QV3 appended. Longer names keep their first 12 characters
    // before QV3: "WORKSTATION-042" becomes "WORKSTATION-" + "QV3". The alternative writes QV3
    // over the first three characters of the full name. It exists only for names longer than 12
    // characters.
    const struct {
        const char* computer;
        const char* unique;
        const char* alternative;
    } cases[] = {
        {"WORKSTATION-042", "WORKSTATION-QV3", "QV3KSTATION-042"},
        {"SERVER12", "SERVER12QV3", ""},
        {"ABCDEFGHIJKL", "ABCDEFGHIJKLQV3", ""},
        {"ABCDEFGHIJKLM", "ABCDEFGHIJKLQV3", "QV3DEFGHIJKLM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetBiosUniqueNameText(c.computer), c.unique) << c.computer;
        EXPECT_EQ(NetBiosAlternativeNameText(c.computer), c.alternative) << c.computer;
    }
    // The group name fills its first 11 bytes with text and the rest with zeros.
    const NetBiosName group = ToNetBiosName(NetBiosGroupNameText());
    EXPECT_EQ(std::string(group.begin(), group.begin() + 11), "Quorvex III");
    EXPECT_TRUE(std::all_of(group.begin() + 11, group.end(), [](uint8_t b) { return b == 0; }));
}

class NetBiosTransportTest : public ::testing::Test {
protected:
    NetBiosTransportTest() { make("WORKSTATION-042"); }

    // The old transport is reset first because it refers to *names_, which is replaced on the next
    // lines. The raw pointers let the test steer the fakes after ownership has moved.
    void make(const std::string& computer) {
        transport_.reset();
        auto source = std::make_unique<FakeComputerNames>(computer, "OFFICE");
        nameSource_ = source.get();
        names_ = std::make_unique<ComputerNames>(bench_.clock(), std::move(source));
        auto api = std::make_unique<FakeNetBios>();
        api_ = api.get();
        transport_ = std::make_unique<NetBiosTransport>(bench_.parts(), std::move(api), *names_);
    }
    // Clearing the sent list drops the opening traffic, so later checks count only what the test
    // itself causes.
    void open() {
        names_->Read();
        ASSERT_TRUE(transport_->Step());
        ASSERT_TRUE(transport_->IsOpen());
        api_->clearSent();
    }
    // One step and the worker.
    void step() {
        transport_->Step();
        bench_.runWorker();
    }
    std::vector<FakeNetBios::Sent> sent(uint8_t command) const {
        std::vector<FakeNetBios::Sent> list;
        for (const auto& s : api_->sent()) {
            if (s.command == command) list.push_back(s);
        }
        return list;
    }

    TransportBench bench_{2};
    FakeComputerNames* nameSource_ = nullptr;
    std::unique_ptr<ComputerNames> names_;
    FakeNetBios* api_ = nullptr;
    std::unique_ptr<NetBiosTransport> transport_;
};

TEST_F(NetBiosTransportTest, RegistersBothNamesOnEveryUsableLana) {
    // Of the five LANAs, LANA 3 fails reset, 5 fails status and 6 fails the group test. Only LANAs
    // 0 and 7 stay usable, and the states array below lists them in that order.
    api_->lanaNumbers = {0, 3, 5, 6, 7};
    api_->resetFails = {3};
    api_->statusFails = {5};
    api_->groupTestFails = {6};
    names_->Read();
    ASSERT_TRUE(transport_->Step());
    const auto lanas = transport_->lanas();
    ASSERT_EQ(lanas.size(), 5u);
    const uint8_t states[] = {NetBiosTransport::kUsable, NetBiosTransport::kResetFailed,
                              NetBiosTransport::kStatusFailed,
                              NetBiosTransport::kGroupTestFailed, NetBiosTransport::kUsable};
    for (size_t i = 0; i < lanas.size(); ++i) {
        EXPECT_EQ(lanas[i].state, states[i]) << int(lanas[i].lana);
    }
    for (uint8_t lana : {0, 7}) {
        EXPECT_EQ(api_->localNames(lana), (std::vector<std::string>{"Quorvex III", "WORKSTATION-QV3"}));
    }
    EXPECT_TRUE(api_->localNames(6).empty());  // the failed test took its names away
    // Per usable LANA three listens, two group-datagram receives and five session receives.
    EXPECT_EQ(api_->posted(ncb::Listen), 6u);
    EXPECT_EQ(api_->posted(ncb::DatagramReceive), 4u);
    EXPECT_EQ(api_->posted(ncb::ReceiveAny), 10u);
    // One test datagram to the group per LANA that got the group name.
    EXPECT_EQ(sent(ncb::DatagramSend).size(), 2u);
}

TEST_F(NetBiosTransportTest, ATakenUniqueNameSwitchesOnceToTheAlternative) {
    // The alternative is tried only once. When both names are taken, or no alternative exists,
    // Step returns false, no names stay on either LANA, and no unavailable reason is set.
    const struct {
        const char* computer;
        std::set<std::string> taken;
        bool opens;
        const char* unique;
    } cases[] = {
        {"WORKSTATION-042", {"WORKSTATION-QV3"}, true, "QV3KSTATION-042"},
        {"WORKSTATION-042", {"WORKSTATION-QV3", "QV3KSTATION-042"}, false, ""},
        {"SERVER12", {"SERVER12QV3"}, false, ""},
        // Long enough a unique name, but no alternative: the LANA is dropped.
        {"WORKSTATION", {"WORKSTATIONQV3"}, false, ""},
    };
    for (const auto& c : cases) {
        make(c.computer);
        api_->lanaNumbers = {0, 1};
        api_->namesTakenElsewhere = c.taken;
        names_->Read();
        EXPECT_EQ(transport_->Step(), c.opens) << c.computer;
        if (c.opens) {
            EXPECT_EQ(transport_->uniqueName(), c.unique);
            for (uint8_t lana : {0, 1}) {
                EXPECT_EQ(api_->localNames(lana), (std::vector<std::string>{"Quorvex III", c.unique}));
            }
        } else {
            EXPECT_TRUE(api_->localNames(0).empty()) << c.computer;
            EXPECT_TRUE(api_->localNames(1).empty()) << c.computer;
            EXPECT_TRUE(transport_->unavailableReason().empty());
        }
    }
}

TEST_F(NetBiosTransportTest, OpeningWaitsForTheNamesAndStopsWhenSwitchedOff) {
    // The names are not known yet: try again next step.
    nameSource_->answers = false;
    names_->Read();
    EXPECT_TRUE(transport_->Step());
    EXPECT_FALSE(transport_->IsOpen());
    nameSource_->answers = true;
    names_->Read();  // within ten seconds of the last try: still nothing
    EXPECT_FALSE(names_->known());
    // Advancing by kRetryMs lets Read ask the source again.
    bench_.clock().advance(ComputerNames::kRetryMs);
    EXPECT_TRUE(names_->Read());
    EXPECT_TRUE(transport_->Step());
    EXPECT_TRUE(transport_->IsOpen());

    make("WORKSTATION-042");
    // An enumeration failure and the Flags/NONBIOS file both make Step return false with an empty
    // reason. Only the API's own unavailability supplies a reason, and that shows even without a
    // Read.
    api_->enumerateFails = true;
    names_->Read();
    EXPECT_FALSE(transport_->Step());
    EXPECT_TRUE(transport_->unavailableReason().empty());

    make("WORKSTATION-042");
    api_->unavailable = "no NetBIOS";
    EXPECT_FALSE(transport_->Step());
    EXPECT_EQ(transport_->unavailableReason(), "no NetBIOS");

    make("WORKSTATION-042");
    bench_.root().writeText("Flags/NONBIOS", "");
    names_->Read();
    EXPECT_FALSE(transport_->Step());
    EXPECT_TRUE(transport_->unavailableReason().empty());
    EXPECT_TRUE(api_->localNames(0).empty());
}

TEST_F(NetBiosTransportTest, AnswersOnTheSessionOrToTheDatagramsSender) {
    open();
    // The handler writes 0x41 into payload bytes 0–132, 0xEE into byte 133 and 1–4 into bytes
    // 134–137.
    bench_.setHandler(45, [](uint8_t* data, size_t) {
        std::memset(data, 0x41, 133);
        data[133] = 0xEE;  // the hole
        data[134] = 1, data[135] = 2, data[136] = 3, data[137] = 4;
        return uint8_t{0};
    });
    const uint8_t lsn = api_->call(0, "CONSOLE7");
    ASSERT_NE(lsn, 0);
    ASSERT_TRUE(api_->sessionData(0, lsn, PackedRequest(45)));
    step();
    auto sends = sent(ncb::Send);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].lsn, lsn);
    // The 768-byte packed form puts the id at byte 2 and the payload from byte 3 on.
    ASSERT_EQ(sends[0].bytes.size(), 768u);
    EXPECT_EQ(sends[0].bytes[2], 45);
    // Packed bytes 135–139 hold payload byte 132 followed by payload 134–137. Byte 133 is left out
    // of the reply.
    EXPECT_EQ(std::vector<uint8_t>(sends[0].bytes.begin() + 3 + 132, sends[0].bytes.begin() + 3 + 137),
              (std::vector<uint8_t>{0x41, 1, 2, 3, 4}));
    // The completed receive uses up one of the five, and the next step posts it again.
    EXPECT_EQ(api_->posted(ncb::ReceiveAny), 4u);
    step();  // the receive goes out again
    EXPECT_EQ(api_->posted(ncb::ReceiveAny), 5u);

    api_->clearSent();
    // A group datagram is answered with a datagram to its sender's name, never on a session.
    ASSERT_TRUE(api_->groupDatagram(0, "CONSOLE8", PackedRequest(45)));
    step();
    const auto datagrams = sent(ncb::DatagramSend);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(NetBiosNameText(datagrams[0].callname), "CONSOLE8");
    EXPECT_EQ(datagrams[0].bytes.size(), 768u);
    EXPECT_TRUE(sent(ncb::Send).empty());
}

TEST_F(NetBiosTransportTest, NodeInformationNamesTheComputerItsDomainAndTheSuffix) {
    // Without server info, the description names this computer. With server info it names the
    // server. The node type is 0 for a primary domain controller, 1 for a backup one, and 2
    // otherwise.
    const struct {
        bool haveServer;
        uint32_t type;
        uint8_t nodeType;
        const char* described;
    } cases[] = {
        {false, 0, 2, "WORKSTATION-042"},
        {true, ServerInfo::kPrimaryDomainController | ServerInfo::kNtServer, 0, "PDC-NAME"},
        {true, ServerInfo::kBackupDomainController, 1, "PDC-NAME"},
        {true, ServerInfo::kNtServer, 2, "PDC-NAME"},
    };
    for (const auto& c : cases) {
        make("WORKSTATION-042");
        nameSource_->haveServer = c.haveServer;
        nameSource_->serverInfo = ServerInfo{"PDC-NAME", c.type};
        open();
        const uint8_t lsn = api_->call(0, "CONSOLE7");
        api_->sessionData(0, lsn, PackedRequest(0));
        step();
        const auto sends = sent(ncb::Send);
        ASSERT_EQ(sends.size(), 1u);
        const auto reply = UnpackPacked(sends[0].bytes);
        const char* p = reinterpret_cast<const char*>(reply.payload.data());
        // The reply holds the description at payload 0, the node type at 100, the domain at 102,
        // the computer at 134 and the suffix at 166, with byte 497 expected to be 5.
        EXPECT_EQ(std::string(p), std::string(c.described) + " UPS Group ");
        EXPECT_EQ(reply.payload[100], c.nodeType);
        EXPECT_EQ(std::string(p + 102), "OFFICE");
        EXPECT_EQ(std::string(p + 134), "WORKSTATION-042");
        EXPECT_EQ(std::string(p + 166), "QV3");
        EXPECT_EQ(reply.payload[497], 5);
    }
}

TEST_F(NetBiosTransportTest, CallerFlagsMarkOnlyThisComputersOwnSessions) {
    // A name this computer owns besides the one derived from its computer name.
    api_->extraLocalNames = {"WORKSTATION-OPS"};
    open();
    // 0x80 is added to the 0x42 flags only for a session whose caller is one of this computer's
    // own names. A group datagram from that same name keeps 0x42.
    const struct {
        const char* caller;
        bool session;
        uint8_t flags;
    } cases[] = {
        {"CONSOLE7", true, 0x42},
        {"WORKSTATION-OPS", true, 0xC2},
        // Named like this computer, but not one of its names.
        {"WORKSTATION-XYZ", true, 0x42},
        {"WORKSTATION-OPS", false, 0x42},
    };
    for (const auto& c : cases) {
        bench_.clearRouted();
        if (c.session) {
            api_->sessionData(0, api_->call(0, c.caller), PackedRequest(9));
        } else {
            api_->groupDatagram(0, c.caller, PackedRequest(9));
        }
        step();
        step();
        const auto routed = bench_.routed();
        ASSERT_EQ(routed.size(), 1u) << c.caller;
        EXPECT_EQ(routed[0].origin.flags, c.flags) << c.caller;
        EXPECT_EQ(routed[0].origin.senderIp >> 24, 0u);
    }
}

TEST_F(NetBiosTransportTest, ReceiveErrorsAreHandledByCode) {
    open();
    auto extended = PackedRequest(9);
    extended[0] = protocol::kNidiMarkerExtended;
    // The first three codes count as sessions that already ended, so no hangup is sent. Every
    // other failure, an extended message or a reply hangs up that session. In every case nothing
    // is routed, the receive is posted again and the listens stay at three.
    const struct {
        const char* name;
        std::function<void(FakeNetBios&, uint8_t lsn)> complete;
        bool hangsUp;
    } cases[] = {
        {"session number out of range", [](auto& a, uint8_t l) { a.failReceive(0, l, ncb::kSessionOutOfRange); },
         false},
        {"session closed", [](auto& a, uint8_t l) { a.failReceive(0, l, ncb::kSessionClosed); }, false},
        {"session ended abnormally", [](auto& a, uint8_t l) { a.failReceive(0, l, ncb::kSessionEndedAbnormally); },
         false},
        {"message too long", [](auto& a, uint8_t l) { a.failReceive(0, l, ncb::kIncomplete); }, true},
        {"other error", [](auto& a, uint8_t l) { a.failReceive(0, l, 0x3B); }, true},
        {"extended message", [&](auto& a, uint8_t l) { a.sessionData(0, l, extended); }, true},
        {"reply, not a request", [](auto& a, uint8_t l) { a.sessionData(0, l, PackedRequest(9, {}, 0xFE, 1)); }, true},
    };
    for (const auto& c : cases) {
        const uint8_t lsn = api_->call(0, "CONSOLE7");
        transport_->Step();  // the listen is taken and posted again
        api_->clearSent();
        bench_.clearRouted();
        c.complete(*api_, lsn);
        transport_->Step();
        const auto hangups = sent(ncb::Hangup);
        EXPECT_EQ(hangups.size(), c.hangsUp ? 1u : 0u) << c.name;
        if (c.hangsUp && !hangups.empty()) {
            EXPECT_EQ(hangups[0].lsn, lsn) << c.name;
        }
        EXPECT_TRUE(bench_.routed().empty()) << c.name;
        EXPECT_EQ(api_->posted(ncb::ReceiveAny), 5u) << c.name;  // posted again
        EXPECT_EQ(api_->posted(ncb::Listen), 3u) << c.name;
    }
}

TEST_F(NetBiosTransportTest, MembersRegisterOnTheirSessionAndAreCalledForNotices) {
    // The fake answers calls only to these names.
    api_->answeringNames = {"MEMBER1QV3"};
    open();
    // Someone else cannot register MEMBER1.
    api_->sessionData(0, api_->call(0, "INTRUDERQV3"), PackedRequest(35, registration("MEMBER1")));
    // The registration names MEMBER1, but the caller is INTRUDERQV3. It is refused, no member is
    // added and nothing is sent back.
    step();
    EXPECT_EQ(bench_.core().members().NextInUse(0), -1);
    EXPECT_TRUE(api_->sent().empty());

    const uint8_t lsn = api_->call(0, "MEMBER1QV3");
    api_->sessionData(0, lsn, PackedRequest(35, registration("MEMBER1")));
    step();
    ASSERT_EQ(bench_.core().members().NextInUse(0), 0);
    const auto log = api_->sent();
    // The access code on the registration's session, then the status on a call of its own.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].command, ncb::Send);
    EXPECT_EQ(log[0].lsn, lsn);
    EXPECT_EQ(UnpackPacked(log[0].bytes).id, 3);
    EXPECT_EQ(log[1].command, ncb::Call);
    EXPECT_EQ(NetBiosNameText(log[1].callname), "MEMBER1QV3");
    EXPECT_EQ(log[2].command, ncb::Send);
    EXPECT_NE(log[2].lsn, lsn);
    EXPECT_EQ(UnpackPacked(log[2].bytes).id, 2);
    // The status goes out on a call of its own, which is hung up once it has been sent.
    EXPECT_EQ(log[3].command, ncb::Hangup);
    EXPECT_EQ(log[3].lsn, log[2].lsn);

    // A shutdown report on the member's session reaches the computer table.
    MemberTable::Entry entry;
    bench_.core().members().Get(0, entry);
    // The first 16-bit value, 2 minutes, sets the member computer's start time to now + 120
    // seconds.
    std::vector<uint8_t> report(4, 0);
    common::putU16(report.data(), 2);
    api_->sessionData(0, lsn, PackedRequest(80, report));
    step();
    EXPECT_EQ(bench_.core().computers().startTime(entry.Index), bench_.clock().wallSeconds() + 120);

    // A member that does not answer its calls gets nothing and keeps its entry.
    api_->answeringNames.clear();
    api_->clearSent();
    // A member that does not answer is only called, is sent no status, and keeps its entry.
    transport_->StartMemberStatusRound();
    step();
    ASSERT_EQ(api_->sent().size(), 1u);
    EXPECT_EQ(api_->sent()[0].command, ncb::Call);
    EXPECT_EQ(bench_.core().members().NextInUse(0), 0);

    // Unregistering on another session frees nothing; on its own it does.
    api_->sessionData(0, api_->call(0, "CONSOLE7"), PackedRequest(36));
    step();
    EXPECT_EQ(bench_.core().members().NextInUse(0), 0);
    api_->sessionData(0, lsn, PackedRequest(36));
    step();
    EXPECT_EQ(bench_.core().members().NextInUse(0), -1);
}

TEST_F(NetBiosTransportTest, ASendThatNeverCompletesIsCancelled) {
    open();
    api_->stalledCommands = {ncb::Send};
    // The stalled Send holds the step until the bench clock has moved by at least
    // kCommandTimeoutMs, and then that one command is cancelled.
    const int64_t start = bench_.clock().nowMs();
    api_->sessionData(0, api_->call(0, "CONSOLE7"), PackedRequest(9));
    step();
    EXPECT_EQ(api_->cancelled(), 1u);
    EXPECT_GE(bench_.clock().nowMs() - start, NetBiosTransport::kCommandTimeoutMs);
    step();
    // The session receive is posted again after the cancelled send.
    EXPECT_EQ(api_->posted(ncb::ReceiveAny), 5u);
}

TEST_F(NetBiosTransportTest, ClosingCancelsHangsUpAndDeletesTheNames) {
    api_->lanaNumbers = {0, 1};
    open();
    const uint8_t lsn = api_->call(1, "CONSOLE7");
    // This Step accepts the call, so Close has a session to hang up. Each LANA then has 3 listens,
    // 2 datagram receives and 5 session receives to cancel.
    transport_->Step();
    transport_->Close();
    EXPECT_EQ(api_->cancelled(), 20u);  // 10 posted per LANA
    EXPECT_EQ(api_->posted(ncb::Listen) + api_->posted(ncb::ReceiveAny) + api_->posted(ncb::DatagramReceive), 0u);
    const auto hangups = sent(ncb::Hangup);
    ASSERT_EQ(hangups.size(), 1u);
    EXPECT_EQ(hangups[0].lsn, lsn);
    EXPECT_TRUE(api_->localNames(0).empty());
    EXPECT_TRUE(api_->localNames(1).empty());
    EXPECT_FALSE(transport_->IsOpen());
}

}  // namespace netbios_transport_test
