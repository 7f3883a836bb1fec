// The client UDP engine against a scripted service on loopback: request
// slots, reply matching, retries and time-outs on a virtual clock, the idle
// callback, the access code and discovery.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/client/nidi_communication.h"
#include "core/client/nidi_records.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"

namespace core {
namespace {

using core_test::FakeNidiServer;
using core_test::MakeReplyDatagram;
using core_test::PayloadOf;
using core_test::ReceivedDatagram;
using core_test::ScriptedReply;

using core_test::kFakeServiceAddress;
using core_test::kFakeServiceIp;

// Virtual time passes at once when nothing arrives; replies from the fake
// service come well within the grace period.
class EngineTest : public ::testing::Test {
protected:
    // The server shares the engine's virtual clock, so its timestamps and the engine's waits read
    // the same time. graceMs goes to the clock: 200 here, 2 in SilentServiceTest.
    explicit EngineTest(int64_t graceMs = 200) : clock_(1700000000, graceMs), server_(clock_, kFakeServiceIp) {}

    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        ASSERT_TRUE(engine_.IsInitialized());
        // The request and discovery ports both point at the server's socket 0, so every request
        // lands there.
        engine_.SetPorts(server_.port(), server_.port());
        engine_.SetDestAddress(kFakeServiceAddress);
    }

    // A get of the data-log settings, answered or not.
    int Exchange(NIDIDumpLogCfg& record, const IdleCallback& idle = {}) {
        // Rebuilds the record as a get each time, so one record can be reused across exchanges.
        record.ConstructGetMsg();
        return engine_.SendAndGetMessage(record, idle);
    }

    platform::VirtualClock clock_;
    FakeNidiServer server_;
    // Initialised in the member list after clock_ and server_ by declaration order, so the clock
    // it binds to is already built.
    NIDICommunication engine_{clock_};
};

// Where nothing answers, waiting steps cost little real time.
class SilentServiceTest : public EngineTest {
protected:
    // Unanswered waits dominate these tests, so the grace period is cut to 2 ms.
    SilentServiceTest() : EngineTest(2) {}
};

NIDIDumpLogCfgDataType Config(uint32_t interval) {
    NIDIDumpLogCfgDataType config;
    config.intervalMinutes = interval;
    return config;
}

TEST_F(EngineTest, AnsweredRequestTakesReplyAndResultCode) {
    server_.AnswerAll(8, PayloadOf(Config(15)));
    NIDIDumpLogCfg record;
    // Result code 8 still counts as Answered; only the record judges the code.
    EXPECT_EQ(Exchange(record), request_status::Answered);
    // A wrong access code is still an answer; the verdict is the record's.
    EXPECT_EQ(record.GetResultCode(), 8);
    EXPECT_EQ(record.GetData().intervalMinutes, 15u);
    const auto requests = server_.Received();
    ASSERT_EQ(requests.size(), 1u);
    // The get of these settings goes as a normal datagram: 512 bytes, marker 0xFE and message id
    // 89.
    EXPECT_EQ(requests[0].bytes.size(), 512u);
    EXPECT_EQ(requests[0].marker(), 0xFE);
    EXPECT_EQ(requests[0].id(), 89);
}

TEST_F(EngineTest, SlotsAreTakenInRingOrder) {
    server_.AnswerAll();
    // The last slot starts at 29, so the first search begins at slot 0.
    EXPECT_EQ(engine_.GetLastSlot(), 29);
    NIDIDumpLogCfg record;
    for (int expected = 0; expected < 3; ++expected) {
        ASSERT_EQ(Exchange(record), request_status::Answered);
        EXPECT_EQ(engine_.GetLastSlot(), expected);
        // Each answered slot is freed, yet the next request takes the following index rather than
        // reusing 0: the search starts after the last slot taken.
        EXPECT_EQ(engine_.GetSlot(expected).inUse, 0);  // freed after the answer
    }
}

TEST_F(EngineTest, ExhaustedSlotsGiveStatusZeroUntilTheyExpire) {
    // Thirty requests nobody answers keep every slot taken.
    NIDIDumpLogCfg record;
    record.ConstructGetMsg();
    // Each unanswered send takes the next slot, 0 to kSlotCount-1, and keeps it.
    for (int i = 0; i < NIDICommunication::kSlotCount; ++i) ASSERT_EQ(engine_.SendMessage(record), i);
    EXPECT_EQ(engine_.SendMessage(record), -1);
    const int64_t before = clock_.nowMs();
    // With no free slot the exchange gives up at once instead of waiting for one to expire.
    EXPECT_EQ(engine_.SendAndGetMessage(record, {}), request_status::NoSlot);
    EXPECT_EQ(clock_.nowMs(), before);  // attempts without a slot do not wait

    // A minute later the next search reclaims the slot after the last one.
    clock_.advance(NIDICommunication::kSlotLifetimeMs);
    // After kSlotLifetimeMs every slot has expired; the search starting after slot 29 wraps to 0
    // and reclaims it.
    EXPECT_EQ(engine_.SendMessage(record), 0);
}

TEST_F(EngineTest, TheLastTakenSlotIsTakenOnlyWhenFree) {
    server_.SetResponder([](const ReceivedDatagram& request) {
        // Only the set is answered.
        if (request.id() != 90) return std::vector<ScriptedReply>{};
        return std::vector<ScriptedReply>{{MakeReplyDatagram(90, 0)}};
    });
    NIDIDumpLogCfg pending;
    pending.ConstructGetMsg();
    // Gets 0 to 28 stay pending because only id 90 (the set) is answered.
    for (int i = 0; i < 29; ++i) ASSERT_EQ(engine_.SendMessage(pending), i);
    NIDIDumpLogCfg answered;
    answered.ConstructSetMsg();
    // The set takes slot 29, is answered and frees it, leaving 29 as the last slot taken.
    ASSERT_EQ(engine_.SendAndGetMessage(answered, {}), request_status::Answered);
    EXPECT_EQ(engine_.GetLastSlot(), 29);
    // Slots 0-28 are taken; the search comes round to slot 29, which is free.
    EXPECT_EQ(engine_.SendMessage(pending), 29);
    // Now every slot is taken, the last one included, even once expired.
    clock_.advance(NIDICommunication::kSlotLifetimeMs);
    // Once everything has expired, the search after slot 29 wraps to slot 0.
    EXPECT_EQ(engine_.SendMessage(pending), 0);
}

TEST_F(SilentServiceTest, RetriesThenTimesOutOnTheEnginesClock) {
    NIDIDumpLogCfg record;
    record.SetData(Config(7));
    const int64_t start = clock_.nowMs();
    // The default three attempts of three seconds each all go unanswered.
    EXPECT_EQ(Exchange(record), request_status::TimedOut);
    // Three attempts of three seconds, each a new slot and a new datagram.
    EXPECT_GE(clock_.nowMs() - start, 9000);
    // The upper bound shows the waiting advances in steps of kStepMs and stops within one step of
    // the timeout.
    EXPECT_LT(clock_.nowMs() - start, 9000 + NIDICommunication::kStepMs);
    EXPECT_EQ(server_.ReceivedCount(), 3u);
    // Each attempt's slot is free again once its wait ended.
    for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(engine_.GetSlot(slot).inUse, 0);
    // A failed exchange leaves the earlier data readable.
    EXPECT_EQ(record.GetData().intervalMinutes, 7u);

    // Timeout and attempts of one each.
    const int64_t shortStart = clock_.nowMs();
    record.ConstructGetMsg();
    // This overload takes the timeout in seconds and the number of attempts: one second, once.
    EXPECT_EQ(engine_.SendAndGetMessage(record, 1, 1, {}), request_status::TimedOut);
    EXPECT_GE(clock_.nowMs() - shortStart, 1000);
    EXPECT_LT(clock_.nowMs() - shortStart, 1000 + NIDICommunication::kStepMs);
}

// Requests to a host that never answers (or that cannot be sent to) must
// not use up the slot table: a live service is still served at once.
TEST_F(SilentServiceTest, FailedRequestsDoNotHoldTheirSlots) {
    struct Case {
        const char* what;
        const char* address;
    };
    // One address where nothing listens and one the send itself rejects; both must release their
    // slots.
    for (const Case& c : {Case{"silent host", "127.0.0.9"}, Case{"send refused", "255.255.255.255"}}) {
        SCOPED_TRACE(c.what);
        NIDIDumpLogCfg record;
        // Five more requests than there are slots, so any slot held after failing would run the
        // table out.
        for (int i = 0; i < NIDICommunication::kSlotCount + 5; ++i) {
            record.ConstructGetMsg();
            ASSERT_EQ(engine_.SendAndGetMessage(c.address, record, 1, 1, {}), request_status::TimedOut) << i;
        }
        for (int slot = 0; slot < NIDICommunication::kSlotCount; ++slot) EXPECT_EQ(engine_.GetSlot(slot).inUse, 0);
        server_.AnswerAll(0, PayloadOf(Config(21)));
        record.ConstructGetMsg();
        EXPECT_EQ(engine_.SendAndGetMessage(record, 1, 1, {}), request_status::Answered);
        EXPECT_EQ(record.GetData().intervalMinutes, 21u);
        // A silent responder again, so the next case starts as this one did.
        server_.SetResponder([](const ReceivedDatagram&) { return std::vector<ScriptedReply>{}; });
    }
}

TEST_F(SilentServiceTest, ASecondAttemptCanBeAnswered) {
    server_.SetResponder([this](const ReceivedDatagram& request) {
        // The request being answered is already counted: the first attempt sees 1 and gets no
        // reply, the retry sees 2 and is answered.
        if (server_.ReceivedCount() < 2) return std::vector<ScriptedReply>{};
        return std::vector<ScriptedReply>{{MakeReplyDatagram(request.id(), 0, PayloadOf(Config(3)))}};
    });
    NIDIDumpLogCfg record;
    EXPECT_EQ(Exchange(record), request_status::Answered);
    EXPECT_EQ(record.GetData().intervalMinutes, 3u);
    EXPECT_EQ(server_.ReceivedCount(), 2u);
}

TEST_F(SilentServiceTest, RepliesThatDoNotMatchAreIgnored) {
    struct Case {
        const char* what;
        bool otherHost;
        uint8_t id;
    };
    // Each case gets one part wrong: the right id from the other host's socket, or the wrong id
    // (90) from the right host.
    for (const Case& c : {Case{"another host", true, 89}, Case{"another message id", false, 90}}) {
        SCOPED_TRACE(c.what);
        server_.SetResponder([c](const ReceivedDatagram&) {
            return std::vector<ScriptedReply>{{MakeReplyDatagram(c.id, 0, PayloadOf(Config(99))), c.otherHost}};
        });
        NIDIDumpLogCfg record;
        record.ConstructGetMsg();
        EXPECT_EQ(engine_.SendAndGetMessage(record, 1, 1, {}), request_status::TimedOut);
        // No matching reply arrived, so the record keeps its default interval of zero.
        EXPECT_EQ(record.GetData().intervalMinutes, 0u);
    }
}

TEST(EngineSocketTest, AReplyFromAnotherPortOfTheHostMatches) {
    platform::VirtualClock clock;
    FakeNidiServer server(clock, kFakeServiceIp, 2);
    ASSERT_TRUE(server.ok());
    server.SetResponder([](const ReceivedDatagram& request) {
        // The reply leaves from socket 1, a different port from the one asked. Matching goes by
        // host and message id, so it is still taken.
        return std::vector<ScriptedReply>{{MakeReplyDatagram(request.id(), 0, PayloadOf(Config(4))), false, 1}};
    });
    NIDICommunication engine(clock);
    engine.SetPorts(server.port(0), server.port(0));
    NIDIDumpLogCfg record;
    record.ConstructGetMsg();
    EXPECT_EQ(engine.SendAndGetMessage(kFakeServiceAddress, record, 1, 1, {}), request_status::Answered);
    EXPECT_EQ(record.GetData().intervalMinutes, 4u);
}

// A reply read while waiting for another request goes to its own slot,
// with its own payload and result code.
TEST_F(EngineTest, AReplyReadForAnotherSlotKeepsItsOwnResultCode) {
    server_.SetResponder([](const ReceivedDatagram& request) {
        // The get (id 89) is answered with result 3, the set (id 90) with 7. Each payload's
        // interval is its request's id.
        const uint8_t result = request.id() == 89 ? 3 : 7;
        return std::vector<ScriptedReply>{
            {MakeReplyDatagram(request.id(), result, PayloadOf(Config(request.id())))}};
    });
    NIDIDumpLogCfg first;  // answered first, read last
    first.ConstructSetMsg();
    NIDIDumpLogCfg second;
    second.ConstructGetMsg();
    const int firstSlot = engine_.SendMessage(first);
    // Waiting for the server keeps the two replies in order, so the first reply is queued before
    // the second request goes.
    ASSERT_TRUE(server_.WaitForCount(1));
    const int secondSlot = engine_.SendMessage(second);
    ASSERT_TRUE(server_.WaitForCount(2));

    // Reading the second slot also consumes the first slot's reply, which is stored in slot
    // firstSlot as Answered.
    ASSERT_EQ(engine_.GetMessage(secondSlot, second, {}), request_status::Answered);
    EXPECT_EQ(second.GetResultCode(), 3);
    EXPECT_EQ(engine_.GetSlot(firstSlot).status, request_status::Answered);
    ASSERT_EQ(engine_.GetMessage(firstSlot, first, {}), request_status::Answered);
    EXPECT_EQ(first.GetResultCode(), 7);
    // The payload is parsed here explicitly before the data is read.
    second.ProcessRawData();
    EXPECT_EQ(second.GetData().intervalMinutes, 89u);
}

TEST_F(EngineTest, AFalseIdleCallbackCancelsAndFreesTheSlot) {
    int calls = 0;
    NIDIDumpLogCfg record;
    EXPECT_EQ(Exchange(record,
                       [&calls](int milliseconds) {
                           EXPECT_EQ(milliseconds, 100);
                           ++calls;
                           return false;
                       }),
              request_status::Cancelled);
    EXPECT_EQ(calls, 1);
    // The cancelled request's slot 0 is released, not left to expire.
    EXPECT_EQ(engine_.GetSlot(0).inUse, 0);
}

TEST_F(SilentServiceTest, TheIdleCallbackIsCalledEveryStep) {
    int calls = 0;
    NIDIDumpLogCfg record;
    record.ConstructGetMsg();
    EXPECT_EQ(engine_.SendAndGetMessage(record, 1, 1, [&calls](int) { return ++calls > 0; }),
              request_status::TimedOut);
    // A callback that always returns true is called once per step: a one-second timeout over
    // kStepMs steps.
    EXPECT_EQ(calls, 1000 / NIDICommunication::kStepMs);
}

// Test-only records of messages 33 and 34, which must prove the access code.
class CancelShutdownRecord
    : public NIDIRecord<protocol::NIDICancelShutdownDataType, kNoMessageId, 33, NIDIForm::Normal, 52> {};
class StopServiceRecord
    : public NIDIRecord<protocol::NIDIStopServiceDataType, kNoMessageId, 34, NIDIForm::Normal, 50> {};

TEST_F(EngineTest, TheAccessCodeFillsTheFirst50BytesOfTheRequestsThatCarryIt) {
    server_.AnswerAll();
    engine_.SetConsoleAccessCode("s3cret");
    AccessCodeBytes code = engine_.GetConsoleAccessCode();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(code.data())), "s3cret");
    // Requests carry the scrambled code, so the expectation is scrambled the same way.
    NIDICommunication::ScrambleAccessCode(code.data(), code.size());

    NIDINodeInfo node;
    NIDIShutdownShort shortShutdown;
    NIDIShutdownLong longShutdown;
    NIDIShutdownPerm permShutdown;
    CancelShutdownRecord cancel;
    StopServiceRecord stop;
    // A set record with no payload of its own still gets the code written into its payload.
    NIDIEmptySetRecord bareNodeInfo(0);  // no payload of its own
    NIDIDumpLogCfg config;
    // The data-log settings set does not carry the code, so its own data must lead its payload.
    config.SetData(Config(0x41414141));
    struct Case {
        NIDIBase* record;
        bool get;
        bool carries;
    };
    const Case cases[] = {{&node, true, true},         {&shortShutdown, false, true}, {&longShutdown, false, true},
                          {&permShutdown, false, true}, {&cancel, false, true},       {&stop, false, true},
                          {&bareNodeInfo, false, true}, {&config, false, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.get ? c.record->ConstructGetMsg() : c.record->ConstructSetMsg());
        ASSERT_EQ(engine_.SendAndGetMessage(*c.record, {}), request_status::Answered);
    }
    const auto requests = server_.Received();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(int(requests[i].id()));
        bool equal = true;
        // Compares the first code.size() payload bytes with the scrambled code.
        for (size_t b = 0; b < code.size(); ++b) equal = equal && requests[i].payload(b) == code[b];
        EXPECT_EQ(equal, cases[i].carries);
    }
    EXPECT_EQ(requests.back().payload(0), 0x41);
    // Cleared so the code does not leak into later tests' requests.
    engine_.SetConsoleAccessCode("");
}

TEST_F(EngineTest, ExtendedRecordsTravelInLargeDatagrams) {
    server_.AnswerAll();
    NIDIAdvShutdownSched schedule;
    // The range bounds appear at payload offsets 0 and 4 of the request.
    ASSERT_TRUE(schedule.ConstructGetRangeMsg(5, 10));
    EXPECT_EQ(engine_.SendAndGetMessage(schedule, {}), request_status::Answered);
    NIDIAdvShutdownSchedSize size;
    ASSERT_TRUE(size.ConstructGetMsg());
    EXPECT_EQ(engine_.SendAndGetMessage(size, {}), request_status::Answered);
    const auto requests = server_.Received();
    ASSERT_EQ(requests.size(), 2u);
    // The extended record goes as an 8192-byte datagram with marker 0xFD; its size query stays a
    // normal 512-byte one with 0xFE.
    EXPECT_EQ(requests[0].bytes.size(), 8192u);
    EXPECT_EQ(requests[0].marker(), 0xFD);
    EXPECT_EQ(requests[0].payload(0), 5);
    EXPECT_EQ(requests[0].payload(4), 10);
    EXPECT_EQ(requests[1].bytes.size(), 512u);
    EXPECT_EQ(requests[1].marker(), 0xFE);
}

TEST(EngineSettingsTest, RequestsGoToTheServicesPorts) {
    NIDICommunication engine;
    // Defaults: requests to port 3069, discovery to 3068. SetDefaultPorts restores both after
    // SetPorts.
    EXPECT_EQ(engine.GetRequestPort(), 3069);
    EXPECT_EQ(engine.GetDiscoveryPort(), 3068);
    engine.SetPorts(4000, 4001);
    engine.SetDefaultPorts();
    EXPECT_EQ(engine.GetRequestPort(), 3069);
    EXPECT_EQ(engine.GetDiscoveryPort(), 3068);
}

// A reply cut short claims more entries than it brought: the count keeps
// only the entries that came whole.
TEST_F(EngineTest, CountsAreCutToTheEntriesAReplyBrought) {
    struct Case {
        const char* what;
        uint8_t id;
        uint8_t marker;
        size_t headerBytes;  // payload bytes before the entries
        size_t entryBytes;
        size_t entriesSent;
        uint32_t (*count)(NIDIBase&);
    };
    const Case cases[] = {
        {"log lines", 122, 0xFD, 5, 76, 3,
         [](NIDIBase& r) { return static_cast<uint32_t>(static_cast<NIDILogRecPckd&>(r).GetData().recordCount); }},
        {"compressed events", 123, 0xFD, 6, 24, 7,
         [](NIDIBase& r) {
             return static_cast<uint32_t>(static_cast<NIDILogRecCompressPckd&>(r).GetData().recordCount);
         }},
        {"commands", 107, 0xFD, 2, 502, 1,
         [](NIDIBase& r) {
             return static_cast<uint32_t>(static_cast<NIDICommandInfoPackedData&>(r).GetData().entryCount);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.SetResponder([&c](const ReceivedDatagram&) {
            std::vector<uint8_t> datagram = {c.marker, 0, c.id};
            // Three header bytes, the record's own header, the whole entries and half of one more.
            // For log lines that is 3+5+3*76+38 = 274 bytes.
            datagram.resize(3 + c.headerBytes + c.entriesSent * c.entryBytes + c.entryBytes / 2, 0x41);
            // A count far beyond what came.
            datagram[3 + c.headerBytes - 2] = 0xFF;
            datagram[3 + c.headerBytes - 1] = c.headerBytes == 5 ? 0xFF : 0x00;
            if (c.headerBytes == 5) datagram[3 + 4] = 0xFF;
            return std::vector<ScriptedReply>{{datagram}};
        });
        std::unique_ptr<NIDIBase> record;
        if (c.id == 122) record = std::make_unique<NIDILogRecPckd>();
        if (c.id == 123) record = std::make_unique<NIDILogRecCompressPckd>();
        if (c.id == 107) record = std::make_unique<NIDICommandInfoPackedData>();
        record->ConstructGetMsg();
        ASSERT_EQ(engine_.SendAndGetMessage(*record, {}), request_status::Answered);
        EXPECT_EQ(c.count(*record), c.entriesSent);
    }
}

TEST_F(EngineTest, SettingsIgnoreValuesBelowOne) {
    // Values below one are ignored: 0 and -1 leave the earlier 5 and 2 in place.
    engine_.SetTimeout(5);
    engine_.SetNumOfRetries(2);
    engine_.SetTimeout(0);
    engine_.SetNumOfRetries(-1);
    EXPECT_EQ(engine_.GetTimeout(), 5);
    EXPECT_EQ(engine_.GetNumOfRetries(), 2);
    // SetDefaults brings back a three-second timeout and three attempts.
    engine_.SetDefaults();
    EXPECT_EQ(engine_.GetTimeout(), 3);
    EXPECT_EQ(engine_.GetNumOfRetries(), 3);
}

TEST_F(EngineTest, AnEngineWithoutSocketsRefusesToSend) {
    // Without sockets, every send path fails at once and nothing reaches the server.
    engine_.CloseSockets();
    EXPECT_FALSE(engine_.IsInitialized());
    NIDIDumpLogCfg record;
    record.ConstructGetMsg();
    EXPECT_EQ(engine_.SendMessage(record), -1);
    EXPECT_EQ(engine_.SendAndGetMessage(record, {}), request_status::NoSlot);
    EXPECT_EQ(engine_.SendBroadcast(kFakeServiceAddress), -1);
    EXPECT_EQ(server_.ReceivedCount(), 0u);
}

TEST(EngineDiscoveryTest, DiscoveryGoesToBothPortsAndAnswersAreTakenOneByOne) {
    platform::VirtualClock clock;
    // Bound to any address, so that loopback broadcasts reach it.
    FakeNidiServer service(clock, 0, 2);
    ASSERT_TRUE(service.ok());
    NIDIGetNodeInfoType answer;
    answer.hostName.assign("controller");
    answer.nodeKind = 5;
    service.SetResponder([&answer](const ReceivedDatagram& request) {
        // Only the discovery port answers, as each service answers once.
        if (request.socketIndex != 0) return std::vector<ScriptedReply>{};
        return std::vector<ScriptedReply>{{MakeReplyDatagram(0, 0, PayloadOf(answer))}};
    });
    NIDICommunication engine(clock);
    // Socket 1 is the request port and socket 0 the discovery port.
    engine.SetPorts(service.port(1), service.port(0));
    engine.SetConsoleAccessCode("code");
    AccessCodeBytes code = engine.GetConsoleAccessCode();
    NIDICommunication::ScrambleAccessCode(code.data(), code.size());

    NIDINodeInfo node;
    // Nothing has been sent yet, so there is nothing to take.
    EXPECT_FALSE(engine.ListenForControllers(node));
    // A return of 1 here goes with two datagrams, one to each port. The discovery port is sent
    // first, as the socket indices below show.
    EXPECT_EQ(engine.SendBroadcast(node, "127.255.255.255"), 1);
    ASSERT_TRUE(service.WaitForCount(2));
    const auto requests = service.Received();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].socketIndex, 0u);  // the discovery port first
    EXPECT_EQ(requests[1].socketIndex, 1u);
    for (const ReceivedDatagram& request : requests) {
        EXPECT_EQ(request.bytes.size(), 512u);
        EXPECT_EQ(request.id(), 0);
        EXPECT_EQ(request.payload(0), code[0]);
        EXPECT_EQ(request.payload(49), code[49]);
    }

    bool taken = false;
    // The answer arrives on the server thread, so listening repeats for up to about a second of
    // real time.
    for (int attempt = 0; attempt < 500 && !taken; ++attempt) {
        taken = engine.ListenForControllers(node);
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(node.GetData().hostName.str(), "controller");
    EXPECT_EQ(node.GetData().nodeKind, 5);
    // The sender recorded is the discovery socket, the only one that answers.
    EXPECT_EQ(engine.GetDiscoverySender().port, service.port(0));
    // One answer has been taken; nothing is left.
    EXPECT_FALSE(engine.ListenForControllers(node));
    engine.SetConsoleAccessCode("");
}

TEST(EngineDiscoveryTest, AnswersLongerThanANormalDatagramAreDropped) {
    platform::VirtualClock clock;
    FakeNidiServer service(clock, 0x7F000001u);
    ASSERT_TRUE(service.ok());
    service.SetResponder([](const ReceivedDatagram&) {
        // The extended marker makes an 8192-byte answer, longer than a normal datagram.
        return std::vector<ScriptedReply>{{MakeReplyDatagram(0, 0, {}, 0xFD)}};  // 8192 bytes
    });
    NIDICommunication engine(clock);
    engine.SetPorts(service.port(), service.port());
    engine.SendBroadcast("127.0.0.1");
    // Both ports are the same socket here, so the one broadcast is counted twice.
    ASSERT_TRUE(service.WaitForCount(2));
    // Lets both oversized answers arrive before listening, so the false results come from
    // dropping, not from an empty queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    NIDINodeInfo node;
    EXPECT_FALSE(engine.ListenForControllers(node));
    EXPECT_FALSE(engine.ListenForControllers(node));
}

TEST(EngineAddressTest, ResolveAddressAcceptsOnlyFourPartDottedNumbers) {
    // The result is in network byte order; a refused input gives 0xFFFFFFFF. Besides four-part
    // dotted numbers, "localhost" also resolves, to loopback.
    EXPECT_EQ(IPProtocol::ResolveAddress("127.0.0.1"), htonl(0x7F000001u));
    EXPECT_EQ(IPProtocol::ResolveAddress("127.1"), 0xFFFFFFFFu);
    EXPECT_EQ(IPProtocol::ResolveAddress("1.2.3.4.5"), 0xFFFFFFFFu);
    EXPECT_EQ(IPProtocol::ResolveAddress("localhost"), htonl(0x7F000001u));
    EXPECT_EQ(IPProtocol::ResolveAddress(""), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace core
