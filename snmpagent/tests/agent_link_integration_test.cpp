// The agent's link and its commands against a stand-in service on loopback:
// the handshake, the request slots (which replies fill them, when they end),
// the polling cycle, link loss, and the commands the SETs send.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/little_endian.h"
#include "common/record_file.h"
#include "fake_service.h"
#include "platform/temp_dir.h"
#include "snmpagent/agent.h"
#include "snmpagent/agent_link.h"

namespace {

using namespace agent_test;
using namespace snmpagent;

// kOther is a second loopback address, so a reply can come from an address other than the one the
// link is configured with.
constexpr uint32_t kLocal = 0x7F000001u;   // 127.0.0.1
constexpr uint32_t kOther = 0x7F000002u;   // 127.0.0.2
// The settings record carries these bytes as the access code. CodeOf reads exactly kCode.size()
// bytes back from a request, so every request is expected to begin with them unchanged.
const std::string kCode = "scrambled-code";

// An install root with the service's settings record holding an access code.
class InstallRoot {
public:
    // Writes Config/Voltsentinel.cfg as a 406-byte zeroed record with kCode copied in at
    // kAccessCodeOffset. Without this file Attach fails, as AnInertAgentWithoutSettings shows.
    InstallRoot() {
        std::filesystem::create_directories(dir_.file("Config"));
        std::vector<uint8_t> settings(406, 0);
        std::copy(kCode.begin(), kCode.end(), settings.begin() + kAccessCodeOffset);
        common::WriteRecordFile(dir_.file("Config/Voltsentinel.cfg"), settings.data(), settings.size(), 0,
                                common::SeekOrigin::Start, 1, settings.size());
    }
    std::string path() const { return dir_.path(); }

private:
    platform::TempDir dir_;
};

// Callers pass a request whose payload holds at least kCode.size() bytes; the text is taken by
// length, not up to a zero byte.
std::string CodeOf(const ReceivedRequest& r) {
    return std::string(reinterpret_cast<const char*>(r.payload.data()), kCode.size());
}

// Receives until the slot ends or a real bound passes.
uint8_t Settle(AgentLink& link, int slot, int64_t boundMs = 500) {
    // The bound is real steady_clock time, even when the link runs on a VirtualClock. Replies
    // travel over real sockets, while virtual time does not move here. The status is returned
    // either way, so a slot still Pending after 500 ms comes back as Pending.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < deadline) {
        link.ReceiveReplies();
        if (link.slot(slot).status != request_status::Pending) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return link.slot(slot).status;
}

// Both services listen on the same port at two loopback addresses. The link knows only that one
// port, and reaches the controller through the address named in the member's answer.
TEST(AgentLinkTest, HandshakeFollowsAMemberToItsController) {
    InstallRoot root;
    FakeService member(kLocal, 0);
    ASSERT_TRUE(member.ok());
    FakeService controller(kOther, member.port());
    ASSERT_TRUE(controller.ok());
    // The second argument of answer is the answer's result: 0 here, non-zero in the refusals
    // further on.
    member.answer(0, 0, FakeService::NodeInfo(2, "127.0.0.1", "127.0.0.2", {}));
    controller.answer(0, 0, FakeService::NodeInfo(1, "127.0.0.2", "", {1, 2}));

    AgentLink link(platform::realClock(), {root.path(), member.port(), "127.0.0.1"});
    ASSERT_TRUE(link.Attach());
    std::array<uint8_t, kNodeInfoSize> info{};
    int64_t seconds = -1;
    // The third argument is asked whether to stop; returning false never stops the attempt.
    ASSERT_TRUE(link.Handshake(info, seconds, [] { return false; }));
    // Handshake only fills info and seconds. HandshakeDone puts them in force, so the controller
    // and served checks follow it.
    link.HandshakeDone(info, seconds);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.data() + kNodeAddress)), "127.0.0.2");
    EXPECT_EQ(link.selectedController(), 0);
    // 2 is in the list the controller's answer carried, {1, 2}.
    EXPECT_TRUE(link.ServiceServes(2));
    // Both were asked with the access code as it is stored.
    ASSERT_EQ(member.count(0), 1u);
    ASSERT_EQ(controller.count(0), 1u);
    EXPECT_EQ(CodeOf(member.requests()[0]), kCode);
    EXPECT_EQ(member.requests()[0].size, 768u);  // the agent's full record
}

TEST(AgentLinkTest, HandshakeFailsWithoutAnAnswerOrOnARefusal) {
    InstallRoot root;
    FakeService service(kLocal, 0);
    ASSERT_TRUE(service.ok());
    AgentLink link(platform::realClock(), {root.path(), service.port(), "127.0.0.1"});
    ASSERT_TRUE(link.Attach());
    std::array<uint8_t, kNodeInfoSize> info{};
    int64_t seconds = 0;
    // The stop check returns true on its fourth call, so the silent attempt gives up after three
    // checks.
    int asked = 0;
    // Silent: the attempt ends when asked to stop, unlinked.
    EXPECT_FALSE(link.Handshake(info, seconds, [&] { return ++asked > 3; }));
    // A refusal: the answer comes with result 8, and the handshake fails even though it is never
    // asked to stop.
    service.answer(0, 8, FakeService::NodeInfo(1, "127.0.0.1", "", {}));
    EXPECT_FALSE(link.Handshake(info, seconds, [] { return false; }));
    EXPECT_FALSE(link.linked());
}

// Port 3069 only fills the options. With no settings record Attach fails, and SendRequest answers
// -1 instead of a slot index.
TEST(AgentLinkTest, AnInertAgentWithoutSettings) {
    platform::TempDir empty;
    AgentLink link(platform::realClock(), {empty.path(), 3069, "127.0.0.1"});
    EXPECT_FALSE(link.Attach());
    EXPECT_EQ(link.SendRequest(0, 1, nullptr, 0, nullptr, 0, 0), -1);
}

class LinkSlotTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.ok());
        ASSERT_TRUE(link_.Attach());
        link_.HandshakeDone(ToArray(FakeService::NodeInfo(1, "127.0.0.1", "", {})), 0);
        service_.answer(2, 0, FakeService::Status({4}, 1234));
    }
    // Pads the record with zeros up to kNodeInfoSize.
    static std::array<uint8_t, kNodeInfoSize> ToArray(const std::vector<uint8_t>& v) {
        std::array<uint8_t, kNodeInfoSize> a{};
        std::copy(v.begin(), v.end(), a.begin());
        return a;
    }
    // Declaration order matters: link_ is built from root_.path() and service_.port(), so it must
    // come after both.
    InstallRoot root_;
    FakeService service_{kLocal, 0};
    platform::VirtualClock clock_;
    AgentLink link_{clock_, {root_.path(), service_.port(), "127.0.0.1"}};
    std::array<uint8_t, kStatusRecordSize> reply_{};
};

TEST_F(LinkSlotTest, OnlyTheControllersReplyWithTheRequestsIdFillsASlot) {
    auto other = platform::UdpSocket::open(platform::SocketAddress{kOther, 0}, platform::realClock());
    ASSERT_TRUE(other);
    struct Case {
        const char* what;
        platform::UdpSocket* from;
        int id;
        uint8_t expected;
    } cases[] = {
        {"from another address", other.get(), -1, request_status::Pending},
        {"with another id", nullptr, 5, request_status::Pending},
        {"the controller's answer", nullptr, -1, request_status::Answered},
    };
    for (const Case& c : cases) {
        // nullptr and -1 keep the service's own socket and the request's own id, as the answered
        // case shows.
        service_.replyFrom(c.from);
        service_.replyWithId(c.id);
        // The 0xAA fill makes an untouched buffer recognisable, so a rejected reply is shown to
        // have written nothing.
        reply_.fill(0xAA);
        // Request 2 carries no payload and has a 10000 ms time-out. The answer is written into
        // reply_.
        const int slot = link_.SendRequest(0, 2, nullptr, 0, reply_.data(), reply_.size(), 10000);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(Settle(link_, slot), c.expected) << c.what;
        if (c.expected == request_status::Answered) {
            // The fixture's Status({4}, 1234) comes back through the slot: the test expects 1 at
            // byte 24 and 1234 as a 32-bit value at byte 196.
            EXPECT_EQ(reply_[20 + 4], 1) << c.what;
            EXPECT_EQ(common::getU32(reply_.data() + 180 + 16), 1234u);
        } else {
            EXPECT_EQ(reply_[0], 0xAA) << c.what;
            // Unanswered until its due time: 10 s extra wait + 10 s time-out.
            clock_.advance(21000);
            link_.ReceiveReplies();
            EXPECT_EQ(link_.RequestStatus(slot), request_status::NoAnswer) << c.what;
        }
    }
}

TEST_F(LinkSlotTest, AnUncollectedResultIsDroppedAfterSixtySeconds) {
    const int slot = link_.SendRequest(0, 2, nullptr, 0, reply_.data(), reply_.size(), 0);
    ASSERT_EQ(Settle(link_, slot), request_status::Answered);
    // With kExtraWaitSeconds added, 30 s more still leaves the answered result collectable. The
    // further 41 s passes the sixty seconds, and the slot is freed.
    clock_.advance((AgentLink::kExtraWaitSeconds + 30) * 1000);
    link_.ReceiveReplies();
    EXPECT_TRUE(link_.slot(slot).inUse);  // still there to collect
    clock_.advance(41000);
    link_.ReceiveReplies();
    EXPECT_FALSE(link_.slot(slot).inUse);
    // A freed slot reports NoAnswer through RequestStatus.
    EXPECT_EQ(link_.RequestStatus(slot), request_status::NoAnswer);
}

TEST_F(LinkSlotTest, PollsCycleThroughSixRecordsAndALostLinkReports12) {
    // Records 1, 4, 5, 6 answer ten bytes of their own id, record 2 answers the fixture's status,
    // and record 0 answers the node record.
    for (uint8_t id : {1, 4, 5, 6}) service_.answer(id, 0, std::vector<uint8_t>(10, id));
    service_.answer(0, 0, FakeService::NodeInfo(1, "127.0.0.1", "", {}));
    // One virtual second makes the first poll due.
    clock_.advance(1000);
    EXPECT_FALSE(link_.PollStep());  // the first request goes out
    std::vector<uint8_t> order;
    for (int round = 0; round < 6; ++round) {
        ASSERT_TRUE(service_.waitFor(0xFF, 0, 0));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        // Waits in real time until the request just sent has reached the service, so back() is the
        // newest one.
        while (service_.requests().size() < order.size() + 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        order.push_back(service_.requests().back().id);
        // dataReady stays false until the whole cycle of six records has been collected.
        EXPECT_FALSE(link_.dataReady());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        link_.ReceiveReplies();
        // Each virtual second makes the next poll step due.
        clock_.advance(1000);
        // Collects it (the UPS status asks for the evaluation) and sends the next.
        EXPECT_EQ(link_.PollStep(), order.back() == 2);
    }
    // The cycle order the link keeps: 4, 5, 6, then 2, 1 and finally 0.
    EXPECT_EQ(order, (std::vector<uint8_t>{4, 5, 6, 2, 1, 0}));
    EXPECT_TRUE(link_.dataReady());
    EXPECT_EQ(link_.linkStatus(), request_status::Answered);

    // Up to 40 steps of 20 ms real and one virtual second each. It returns whatever status was
    // reached, so a failed expectation shows it.
    const auto stepUntil = [&](uint8_t status) {
        for (int step = 0; step < 40 && link_.linkStatus() != status; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            link_.ReceiveReplies();
            clock_.advance(1000);
            link_.PollStep();
        }
        return link_.linkStatus();
    };
    // The service falls silent: a poll ends with 12; it answers again: the
    // next answered poll restores the link status.
    service_.silence(true);
    EXPECT_EQ(stepUntil(request_status::NoAnswer), request_status::NoAnswer);
    service_.silence(false);
    EXPECT_EQ(stepUntil(request_status::Answered), request_status::Answered);
}

TEST_F(LinkSlotTest, AServiceThatBecameAMemberStopsThePolls) {
    for (uint8_t id : {1, 4, 5, 6}) service_.answer(id, 0, {});
    service_.answer(0, 0, FakeService::NodeInfo(2, "127.0.0.1", "127.0.0.9", {}));
    for (int step = 0; step < 20 && link_.selectedController() == 0; ++step) {
        clock_.advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        link_.ReceiveReplies();
        link_.PollStep();
    }
    EXPECT_EQ(link_.selectedController(), -1);
    // After the drop, a further due poll step sends nothing: the count is taken before it and
    // compared after a 30 ms real wait.
    const size_t sent = service_.requests().size();
    clock_.advance(1000);
    link_.PollStep();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(service_.requests().size(), sent);
}

// The agent with its polling thread against the stand-in service.
class AgentCommandTest : public ::testing::Test {
protected:
    // Arms every answer the agent needs before Start. Node record 0 lists the served commands,
    // records 1, 2, 4, 5, 6 carry data, and commands 27 to 31 answer empty with result 0.
    // Start(500) and the status time 1000 give the alarm times checked below: (1000 − 500) × 100
    // timeticks.
    void start(const std::vector<uint8_t>& served, const std::vector<int>& alarms = {}) {
        ASSERT_TRUE(service_.ok());
        service_.answer(0, 0, FakeService::NodeInfo(1, "127.0.0.1", "", served));
        service_.answer(1, 0, std::vector<uint8_t>(147, 0));
        service_.answer(2, 0, FakeService::Status(alarms, 1000));
        for (uint8_t id : {4, 5, 6}) service_.answer(id, 0, FakeService::Meters({{33, 0}, {6, 999900}}));
        for (uint8_t id : {27, 28, 29, 30, 31}) service_.answer(id, 0, {});
        Agent::Options options;
        options.link = {root_.path(), service_.port(), "127.0.0.1"};
        options.stepMs = 20;
        agent_ = std::make_unique<Agent>(platform::realClock(), options);
        ASSERT_TRUE(agent_->Start(500));
        // A GET of 9.7.0 answers noSuchName until the data is ready, so success here means the
        // agent serves reads.
        ASSERT_TRUE(waitFor([&] { return query(QV_PDU_GET, UpsObjects({9, 7, 0})) == QV_SNMP_NO_ERROR; }));
    }
    template <class F>
    static bool waitFor(F f, int64_t ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return f();
    }
    // binding_ is reset on every call so nothing of an earlier answer survives. The answer stays
    // in binding_ for the caller, and only the status is returned.
    int query(uint8_t type, const std::vector<uint32_t>& oid, int64_t number = 0, uint8_t asn = QV_ASN_INTEGER) {
        binding_ = QvVarBind{};
        binding_.name = MakeOid(oid);
        binding_.value.type = asn;
        binding_.value.number = number;
        int32_t status = 0, index = 0;
        agent_->Query(type, &binding_, 1, status, index);
        return status;
    }
    // Drains the queue: each call returns only the traps queued since the previous one.
    std::vector<QueuedTrap> traps() {
        std::vector<QueuedTrap> all;
        QueuedTrap t;
        while (agent_->TakeTrap(t)) all.push_back(t);
        return all;
    }

    InstallRoot root_;
    FakeService service_{kLocal, 0};
    std::unique_ptr<Agent> agent_;
    QvVarBind binding_{};
};

// With 29 served the delay goes out in seconds. With only 30 served it goes out in whole minutes,
// rounded down but at least one: 90 s gives 1, 30 s gives 1, 600 s gives 10.
TEST_F(AgentCommandTest, RebootSendsSecondsOrWholeMinutes) {
    struct Case {
        std::vector<uint8_t> served;
        int64_t seconds;
        uint8_t id;
        uint16_t value;
    } cases[] = {
        {{29, 30}, 90, 29, 90},
        {{30}, 90, 30, 1},
        {{30}, 30, 30, 1},  // under a minute is one minute
        {{30}, 600, 30, 10},
    };
    for (const Case& c : cases) {
        // A fresh agent per case, so that it links with that case's served list.
        agent_.reset();
        service_.answer(29, 0, {});
        start(c.served);
        // The service lives across cases, so the wait is for one request more of this id than
        // before.
        const size_t before = service_.count(c.id);
        EXPECT_EQ(query(QV_PDU_SET, UpsObjects({8, 4, 0}), c.seconds), QV_SNMP_NO_ERROR);
        ASSERT_TRUE(service_.waitFor(c.id, before + 1, 5000)) << c.seconds;
        ReceivedRequest r;
        // Keeps the last request with the id, the one this case caused.
        for (const ReceivedRequest& each : service_.requests()) {
            if (each.id == c.id) r = each;
        }
        EXPECT_EQ(CodeOf(r), kCode);
        EXPECT_EQ(common::getU16(r.payload.data() + 50), 0);
        EXPECT_EQ(common::getU16(r.payload.data() + 52), c.value) << c.seconds;
        // Once asked, the reboot stands; shutdowns are refused.
        EXPECT_EQ(query(QV_PDU_GET, UpsObjects({8, 4, 0})), QV_SNMP_NO_ERROR);
        EXPECT_EQ(binding_.value.number, 0);
        EXPECT_EQ(query(QV_PDU_SET, UpsObjects({8, 4, 0}), 90), QV_SNMP_READ_ONLY);
    }
}

TEST_F(AgentCommandTest, ARebootTheServiceNeverAnswersIsAnsweredAtOnceAndLeavesNothingStanding) {
    start({29, 30, 31});
    service_.silence(true);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({8, 4, 0}), 90), QV_SNMP_NO_ERROR);
    // The SET is answered within a second although the service never answers the command.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    // While the command waits for its answer, the reboot stands.
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({8, 2, 0}), 3600), QV_SNMP_READ_ONLY);
    ASSERT_TRUE(service_.waitFor(29, 1, 5000));
    // Both commands went unanswered: the next SET is taken again.
    EXPECT_TRUE(waitFor([&] { return query(QV_PDU_SET, UpsObjects({8, 2, 0}), 3600) == QV_SNMP_NO_ERROR; }, 40000));
    EXPECT_EQ(service_.count(30), 1u);
    // -1 cancels the 3600 s delay before it runs out, so command 31 is never sent.
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({8, 2, 0}), -1), QV_SNMP_NO_ERROR);
    EXPECT_EQ(service_.count(31), 0u);
}

TEST_F(AgentCommandTest, ASetWithOneFailingBindingChangesNothing) {
    start({28});
    // Only QV_OCTETS_MAX bytes are copied, but length keeps the full size. A 300-character text
    // therefore arrives with length 300, and the agent refuses it as a bad value.
    const auto text = [](const std::vector<uint32_t>& name, const std::string& value) {
        QvVarBind b{};
        b.name = MakeOid(name);
        b.value.type = QV_ASN_OCTET_STRING;
        b.value.length = static_cast<uint32_t>(value.size());
        std::copy_n(value.begin(), std::min<size_t>(value.size(), QV_OCTETS_MAX), b.value.bytes);
        return b;
    };
    const auto devices = [&] {
        EXPECT_EQ(query(QV_PDU_GET, UpsObjects({1, 6, 0})), QV_SNMP_NO_ERROR);
        return std::string(reinterpret_cast<const char*>(binding_.value.bytes), binding_.value.length);
    };
    // index is passed by reference so each case can read the position of the failing binding.
    const auto set = [&](uint8_t type, std::vector<QvVarBind> bindings, int32_t& index) {
        int32_t status = 0;
        agent_->Query(type, bindings.data(), static_cast<uint32_t>(bindings.size()), status, index);
        return status;
    };
    QvVarBind testType{};
    testType.name = MakeOid(UpsObjects({7, 1, 0}));
    testType.value.type = QV_ASN_OBJECT_ID;
    testType.value.oid = MakeOid(UpsObjects({7, 7, 4}));
    const QvVarBind spinLock = IntegerBinding(UpsObjects({7, 2, 0}), 1);
    int32_t index = 0;
    // The baseline each case must leave standing.
    ASSERT_EQ(set(QV_PDU_SET, {text(UpsObjects({1, 6, 0}), "one")}, index), QV_SNMP_NO_ERROR);

    struct Case {
        const char* what;
        std::vector<QvVarBind> bindings;
        // index is the 1-based position of the failing binding: the second, the third and the
        // second.
        int32_t status, index;
    } cases[] = {
        {"a read-only object after a good text",
         {text(UpsObjects({1, 6, 0}), "two"), IntegerBinding(UpsObjects({9, 7, 0}), 5)}, QV_SNMP_READ_ONLY, 2},
        {"a test pair before a text too long",
         {testType, spinLock, text(UpsObjects({1, 6, 0}), std::string(300, 'x'))}, QV_SNMP_BAD_VALUE, 3},
        {"a text before an object that does not exist",
         {text(UpsObjects({1, 6, 0}), "two"), IntegerBinding(UpsObjects({2, 7, 0}), 1)}, QV_SNMP_NO_SUCH_NAME, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(QV_PDU_SET, c.bindings, index), c.status) << c.what;
        EXPECT_EQ(index, c.index) << c.what;
        EXPECT_EQ(devices(), "one") << c.what;
        // Neither a test result nor an alarm row may remain from a refused SET.
        EXPECT_EQ(query(QV_PDU_GET, UpsObjects({7, 3, 0})), QV_SNMP_NO_ERROR);
        EXPECT_EQ(binding_.value.number, test_summary::NoTestsInitiated) << c.what;
        EXPECT_EQ(query(QV_PDU_GET, UpsObjects({6, 1, 0})), QV_SNMP_NO_ERROR);
        EXPECT_EQ(binding_.value.number, 0) << c.what;  // no test row
    }
    // Nothing waits for a partner: a single SET of another object is taken.
    EXPECT_EQ(set(QV_PDU_SET, {text(UpsObjects({1, 6, 0}), "three")}, index), QV_SNMP_NO_ERROR);
    // A check answers as the SET would and changes nothing; an undo takes
    // back the last SET.
    EXPECT_EQ(set(QV_PDU_SET_CHECK, {text(UpsObjects({1, 6, 0}), "four")}, index), QV_SNMP_NO_ERROR);
    EXPECT_EQ(set(QV_PDU_SET_CHECK, {IntegerBinding(UpsObjects({9, 7, 0}), 5)}, index), QV_SNMP_READ_ONLY);
    EXPECT_EQ(devices(), "three");
    // Test pair and text in one SET are all taken together. The undo that follows reverses both.
    EXPECT_EQ(set(QV_PDU_SET, {testType, spinLock, text(UpsObjects({1, 6, 0}), "five")}, index), QV_SNMP_NO_ERROR);
    EXPECT_EQ(devices(), "five");
    EXPECT_EQ(set(QV_PDU_SET_UNDO, {}, index), QV_SNMP_NO_ERROR);
    EXPECT_EQ(devices(), "three");
    EXPECT_EQ(query(QV_PDU_GET, UpsObjects({6, 1, 0})), QV_SNMP_NO_ERROR);
    EXPECT_EQ(binding_.value.number, 0);  // the test row went with the test
    EXPECT_EQ(query(QV_PDU_GET, UpsObjects({7, 3, 0})), QV_SNMP_NO_ERROR);
    EXPECT_EQ(binding_.value.number, test_summary::NoTestsInitiated);
}

TEST_F(AgentCommandTest, ValuesAreInTheMibsUnitsAndColumnsHaveNoValue) {
    start({});
    // Each Meters list is given as pairs, keyed by the number each pair begins with.
    service_.answer(6, 0, FakeService::Meters({{6, 999900}, {8, 10000}}));
    service_.answer(5, 0, FakeService::Meters({{3, 23000}, {11, 169}, {12, 170}, {13, 164}}));
    service_.answer(4, 0, FakeService::Meters({{33, 0}, {3, 23000}, {19, 42}, {20, 42}, {21, 42}}));
    // Both waits make sure the new records have arrived before any value is compared.
    ASSERT_TRUE(waitFor([&] { return query(QV_PDU_GET, UpsObjects({2, 4, 0})) == QV_SNMP_NO_ERROR; }));
    ASSERT_TRUE(waitFor([&] { return query(QV_PDU_GET, UpsObjects({4, 4, 1, 4, 3})) == QV_SNMP_NO_ERROR; }));
    struct Case {
        std::vector<uint32_t> suffix;
        int64_t value;
    } cases[] = {
        {{2, 4, 0}, 100},                                   // percent, from hundredths
        {{3, 3, 1, 4, 1}, 17}, {{3, 3, 1, 4, 2}, 17}, {{3, 3, 1, 4, 3}, 16},  // 0.1 A, from 0.01 A
        {{4, 4, 1, 4, 1}, 420}, {{4, 4, 1, 4, 2}, 420}, {{4, 4, 1, 4, 3}, 420},  // watts, every line
    };
    for (const Case& c : cases) {
        // Builds the full name from upsObjects plus the case's suffix.
        std::vector<uint32_t> oid = UpsObjects({});
        oid.insert(oid.end(), c.suffix.begin(), c.suffix.end());
        EXPECT_EQ(query(QV_PDU_GET, oid), QV_SNMP_NO_ERROR) << oid.size();
        EXPECT_EQ(binding_.value.number, c.value) << oid[oid.size() - 2] << "." << oid.back();
    }
    // A table column, or a column's instance that does not exist, answers
    // nothing rather than another object's value.
    for (const std::vector<uint32_t>& column :
         {UpsObjects({6, 2, 1, 1}), UpsObjects({6, 2, 1, 2}), UpsObjects({5, 3, 1, 2}), UpsObjects({6, 2, 1, 1, 1}),
          UpsObjects({3, 3, 1, 4})}) {
        EXPECT_EQ(query(QV_PDU_GET, column), QV_SNMP_NO_SUCH_NAME) << column[column.size() - 2] << "." << column.back();
    }
}

TEST_F(AgentCommandTest, ShutdownAfterDelaySendsThePermanentShutdownOnce) {
    start({31});
    // A delay of 0 sends the shutdown command 31 at once.
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({8, 2, 0}), 0), QV_SNMP_NO_ERROR);
    ASSERT_TRUE(service_.waitFor(31, 1, 5000));
    ReceivedRequest r;
    for (const ReceivedRequest& each : service_.requests()) {
        if (each.id == 31) r = each;
    }
    EXPECT_EQ(CodeOf(r), kCode);
    EXPECT_EQ(common::getU16(r.payload.data() + 50), 0);
    // After 1.5 s there is still exactly one command 31: it is sent only once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(service_.count(31), 1u);
    // Not served: the object is not there.
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({8, 4, 0}), 10), QV_SNMP_NO_SUCH_NAME);
}

TEST_F(AgentCommandTest, OnBatteryWithLowBatteryRaisesRowsAndTraps) {
    // The status carries the alarm list {3, 4}, and the agent raises five rows from it.
    start({}, {3, 4});
    ASSERT_TRUE(waitFor([&] {
        return query(QV_PDU_GET, UpsObjects({6, 1, 0})) == QV_SNMP_NO_ERROR && binding_.value.number == 5;
    }));
    // Rows 1 to 5, each with its well-known alarm; times from the agent's start.
    std::vector<uint32_t> alarms;
    std::vector<uint32_t> name = UpsObjects({6, 1, 0});
    for (;;) {
        binding_ = QvVarBind{};
        binding_.name = MakeOid(name);
        int32_t status = 0, index = 0;
        agent_->Query(QV_PDU_GETNEXT, &binding_, 1, status, index);
        name.assign(binding_.name.ids, binding_.name.ids + binding_.name.length);
        // upsObjects has 8 ids, so 1.3.6.1.2.1.33.1.6.2.1.2.N has 13, with the column 2 at index
        // 11. The walk ends on an error or on the first name outside that column.
        if (status != 0 || name.size() != 13 || name[11] != 2) break;  // upsAlarmDescr rows
        // Keeps the last id of each row's OID value, the alarm's number.
        alarms.push_back(binding_.value.oid.ids[binding_.value.oid.length - 1]);
    }
    EXPECT_EQ(alarms, (std::vector<uint32_t>{2, 22, 6, 3, 23}));
    EXPECT_EQ(query(QV_PDU_GET, UpsObjects({6, 2, 1, 3, 1})), QV_SNMP_NO_ERROR);
    EXPECT_EQ(binding_.value.type, QV_ASN_TIMETICKS);
    // 500 s since the agent's start, as timeticks: 50000.
    EXPECT_EQ(binding_.value.number, (1000 - 500) * 100);
    // Only five rows exist, so row 9 has no name.
    EXPECT_EQ(query(QV_PDU_GET, UpsObjects({6, 2, 1, 2, 9})), QV_SNMP_NO_SUCH_NAME);
    EXPECT_EQ(query(QV_PDU_GET, UpsObjects({2, 1, 0})), QV_SNMP_NO_ERROR);
    EXPECT_EQ(binding_.value.number, 3);  // batteryLow
    EXPECT_EQ(query(QV_PDU_GET, UpsObjects({3, 1, 0})), QV_SNMP_NO_ERROR);
    EXPECT_EQ(binding_.value.number, 1);  // one line-bad
    std::vector<int32_t> specifics;
    for (const QueuedTrap& t : traps()) specifics.push_back(t.specific);
    // On battery without an alarm-added trap; the others with one.
    EXPECT_EQ(specifics, (std::vector<int32_t>{1, 3, 3, 3, 3}));

    // The battery recovers: upsAlarmLowBattery and upsAlarmShutdownImminent go.
    service_.answer(2, 0, FakeService::Status({3}, 1000));
    ASSERT_TRUE(waitFor([&] {
        return query(QV_PDU_GET, UpsObjects({6, 1, 0})) == QV_SNMP_NO_ERROR && binding_.value.number == 3;
    }));
    specifics.clear();
    for (const QueuedTrap& t : traps()) specifics.push_back(t.specific);
    // Both rows that went raise a trap with specific 4, one each.
    EXPECT_EQ(specifics, (std::vector<int32_t>{4, 4}));
}

TEST_F(AgentCommandTest, ReadsEndWhileTheUpsIsLost) {
    start({});
    // Once the agent takes this status, even the last object answers noSuchName.
    service_.answer(2, 0, FakeService::Status({0}, 1000));
    EXPECT_TRUE(waitFor([&] { return query(QV_PDU_GET, UpsObjects({9, 7, 0})) == QV_SNMP_NO_SUCH_NAME; }));
}

TEST_F(AgentCommandTest, TestIdAndSpinLockAreSetAsAPair) {
    start({28});
    const auto testType = [&](uint32_t n) {
        binding_ = QvVarBind{};
        binding_.name = MakeOid(UpsObjects({7, 1, 0}));
        binding_.value.type = QV_ASN_OBJECT_ID;
        binding_.value.oid = MakeOid(UpsObjects({7, 7, n}));
        int32_t status = 0, index = 0;
        agent_->Query(QV_PDU_SET, &binding_, 1, status, index);
        return status;
    };
    // upsTestId alone starts nothing; what follows must be the spin lock.
    EXPECT_EQ(testType(4), QV_SNMP_NO_ERROR);
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({1, 6, 0}), 0, QV_ASN_OCTET_STRING), QV_SNMP_BAD_VALUE);
    // The current spin lock is 1, so 2 is refused.
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({7, 2, 0}), 2), QV_SNMP_BAD_VALUE);  // not the current lock
    EXPECT_EQ(query(QV_PDU_GET, UpsObjects({7, 3, 0})), QV_SNMP_NO_ERROR);
    EXPECT_EQ(binding_.value.number, 6);  // no test yet
    // The pair in the other order starts the battery test at the service.
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({7, 2, 0}), 1), QV_SNMP_NO_ERROR);
    // Spin lock then test id, as two single SETs, starts the test, and the summary becomes 5.
    EXPECT_EQ(testType(4), QV_SNMP_NO_ERROR);
    EXPECT_EQ(query(QV_PDU_GET, UpsObjects({7, 3, 0})), QV_SNMP_NO_ERROR);
    EXPECT_EQ(binding_.value.number, 5);
    EXPECT_TRUE(service_.waitFor(28, 1, 5000));
    EXPECT_EQ(testType(3), QV_SNMP_READ_ONLY);  // only an abort while it runs
    // Aborted: finished with the spin lock moved on and the trap queued.
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({7, 2, 0}), 1), QV_SNMP_NO_ERROR);
    EXPECT_EQ(testType(2), QV_SNMP_NO_ERROR);
    ASSERT_TRUE(waitFor([&] {
        return query(QV_PDU_GET, UpsObjects({7, 3, 0})) == QV_SNMP_NO_ERROR && binding_.value.number == 4;
    }));
    EXPECT_EQ(query(QV_PDU_GET, UpsObjects({7, 2, 0})), QV_SNMP_NO_ERROR);
    // Finishing moves the spin lock on from 1 to 2.
    EXPECT_EQ(binding_.value.number, 2);
    bool completed = false;
    for (const QueuedTrap& t : traps()) {
        if (t.specific != ups_trap::TestCompleted) continue;
        completed = true;
        ASSERT_EQ(t.bindings.size(), 6u);
        // In the completion trap, binding 2 carries the summary 4 and binding 3 the test's detail
        // text.
        EXPECT_EQ(t.bindings[2].value.number, 4);
        EXPECT_EQ(t.bindings[3].value.type, QV_ASN_OCTET_STRING);
        EXPECT_EQ(t.bindings[3].value.length, 0u);  // the same empty text a GET answers
    }
    EXPECT_TRUE(completed);
}

TEST_F(AgentCommandTest, AFailedTestStartEndsAsAnError) {
    start({27});
    // Command 27 is answered with result 3, a refusal.
    service_.answer(27, 3, {});  // refused
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({7, 2, 0}), 1), QV_SNMP_NO_ERROR);
    binding_ = QvVarBind{};
    binding_.name = MakeOid(UpsObjects({7, 1, 0}));
    binding_.value.type = QV_ASN_OBJECT_ID;
    binding_.value.oid = MakeOid(UpsObjects({7, 7, 3}));
    int32_t status = 0, index = 0;
    agent_->Query(QV_PDU_SET, &binding_, 1, status, index);
    EXPECT_EQ(status, QV_SNMP_NO_ERROR);
    EXPECT_TRUE(waitFor([&] {
        return query(QV_PDU_GET, UpsObjects({7, 3, 0})) == QV_SNMP_NO_ERROR && binding_.value.number == 3;
    }));
    // The refused start is tried once more before the summary ends as 3.
    EXPECT_EQ(service_.count(27), 2u);  // tried twice
}

TEST_F(AgentCommandTest, NothingIsAnsweredBeforeTheDataIsReady) {
    ASSERT_TRUE(service_.ok());
    // Only the node record is answered: the link comes up, but no data record ever arrives.
    service_.answer(0, 0, FakeService::NodeInfo(1, "127.0.0.1", "", {27, 28, 29, 30, 31}));
    // Linked, but the records never come.
    Agent::Options options;
    options.link = {root_.path(), service_.port(), "127.0.0.1"};
    options.stepMs = 20;
    agent_ = std::make_unique<Agent>(platform::realClock(), options);
    ASSERT_TRUE(agent_->Start(0));
    // Record 4 has been asked for, so polling has started.
    ASSERT_TRUE(service_.waitFor(4, 1, 5000));
    EXPECT_EQ(query(QV_PDU_GET, UpsObjects({9, 7, 0})), QV_SNMP_NO_SUCH_NAME);
    // While no data is ready, a SET is refused as noSuchName too, and sends nothing.
    EXPECT_EQ(query(QV_PDU_SET, UpsObjects({8, 2, 0}), 0), QV_SNMP_NO_SUCH_NAME);
    // A walk ends at once: the name just after the agent's view.
    EXPECT_EQ(query(QV_PDU_GETNEXT, UpsObjects({})), QV_SNMP_NO_ERROR);
    // GETNEXT from upsObjects returns the name just after the view, with no error.
    EXPECT_EQ(std::vector<uint32_t>(binding_.name.ids, binding_.name.ids + binding_.name.length),
              (std::vector<uint32_t>{1, 3, 6, 1, 2, 1, 33, 2}));
    EXPECT_EQ(service_.count(31), 0u);
}

}  // namespace
