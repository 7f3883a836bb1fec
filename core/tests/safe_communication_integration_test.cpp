// The request facade and the polling threads against a scripted service on
// loopback, on a virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/client/safe_communication.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"

namespace core {
namespace {

using core_test::FakeNidiServer;
using core_test::MakeReplyDatagram;
using core_test::PayloadOf;
using core_test::ReceivedDatagram;
using core_test::ScriptedReply;
namespace msg = protocol::msg;

using core_test::kFakeServiceAddress;
using core_test::kFakeServiceIp;

// One client callback as the test saw it: the id, the status and the first value of the block that
// id fills.
struct Notification {
    int32_t msgId;
    int32_t status;
    uint32_t firstValue;  // meters: value 0; status: the status word; load: percent 0
};

// A service whose answers the test scripts per message id; ids without a
// script are answered with result 0 and a block that never changes.
class ScriptedService {
public:
    // By default the service answers with result 0 and value 1, so an unscripted id returns the
    // same block each time.
    struct Answer {
        bool answer = true;
        uint8_t result = 0;
        uint32_t value = 1;
    };
    using Script = std::function<Answer(uint8_t id, size_t timesAsked)>;

    explicit ScriptedService(FakeNidiServer& server) : server_(server) {
        // The server calls the responder from its own thread, which is why the script and the
        // counters sit behind a mutex.
        server_.SetResponder([this](const ReceivedDatagram& request) { return Respond(request); });
    }
    // Stops the server before the script and counters that the responder reaches through this are
    // destroyed.
    ~ScriptedService() { server_.Stop(); }
    void SetScript(Script script) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(script);
    }

private:
    std::vector<ScriptedReply> Respond(const ReceivedDatagram& request) {
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counts are kept per id and start at 1, so a script can fail, say, only the second to
            // fourth asks of one id.
            const size_t asked = ++asked_[request.id()];
            // The script runs under the lock, so SetScript cannot swap it in the middle of a call.
            if (script_) answer = script_(request.id(), asked);
        }
        // Returning no datagrams leaves the request unanswered, and the client then has to time
        // out.
        if (!answer.answer) return {};
        std::vector<uint8_t> payload;
        // The polled ids get a typed block carrying the scripted value. Any other id gets back the
        // bytes of its request after the first three.
        switch (request.id()) {
        case msg::OutputData:
        case msg::InputData:
        case msg::BatteryData: {
            protocol::NIDIMeterDataType meters;
            meters.valuePresent[0] = 1;
            meters.values[0] = answer.value;
            payload = PayloadOf(meters);
            break;
        }
        case msg::UPSStatus: {
            protocol::NIDIGetExtendedUPSStatusType status;
            // The status word is 16 bits wide, so only the low half of the value arrives.
            status.statusWord = static_cast<uint16_t>(answer.value);
            payload = PayloadOf(status);
            break;
        }
        case msg::UPSLoadPercent: {
            protocol::NIDIUPSLoadPercentType load;
            load.loadPercent[0] = answer.value;
            payload = PayloadOf(load);
            break;
        }
        default:
            payload = request.bytes.size() > 3 ? std::vector<uint8_t>(request.bytes.begin() + 3, request.bytes.end())
                                               : std::vector<uint8_t>{};
        }
        return {{MakeReplyDatagram(request.id(), answer.result, payload)}};
    }

    FakeNidiServer& server_;
    std::mutex mutex_;
    Script script_;
    std::map<uint8_t, size_t> asked_;
};

class FacadeTest : public ::testing::Test {
protected:
    // Members are built in declaration order: the server and the service depend on the clock and
    // the server, and the channel on the clock. The grace value is handed to the clock.
    explicit FacadeTest(int64_t graceMs = 200)
        : clock_(1700000000, graceMs),
          server_(clock_, kFakeServiceIp),
          service_(server_),
          channel_(kFakeServiceAddress, clock_) {}

    void SetUp() override {
        ASSERT_TRUE(server_.ok());
        // Both engine ports point at the fake server's one port.
        channel_.GetEngine().SetPorts(server_.port(), server_.port());
        // The user pointer is the fixture itself, cast back inside the callback.
        channel_.SetClientCallback(this, [](void* user, CPollingData* data) {
            static_cast<FacadeTest*>(user)->Record(*data);
        });
    }
    // Stops the threads before the members they use are destroyed.
    void TearDown() override { channel_.StopPolling(); }

    // Runs on the polling thread and reads the block that matches the id, treating any unlisted id
    // as load percent. It appends under the mutex because the test thread reads the notes too.
    void Record(const CPollingData& data) {
        Notification note{data.GetMsgID(), data.GetStatus(), 0};
        switch (note.msgId) {
        case msg::OutputData:
            note.firstValue = data.GetOutputData().values[0];
            break;
        case msg::InputData:
            note.firstValue = data.GetInputData().values[0];
            break;
        case msg::BatteryData:
            note.firstValue = data.GetBatteryData().values[0];
            break;
        case msg::UPSStatus:
            note.firstValue = data.GetUpsStatus().statusWord;
            break;
        default:
            note.firstValue = data.GetUpsLoadPercent().loadPercent[0];
        }
        std::lock_guard<std::mutex> lock(mutex_);
        notes_.push_back(note);
    }
    std::vector<Notification> Notes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notes_;
    }
    // Polls until the service saw count requests, then stops polling.
    std::vector<ReceivedDatagram> PollFor(size_t count) {
        channel_.StartPolling();
        // Waits up to 20000 ms. A shortfall fails the test, but the requests that did arrive are
        // still returned.
        EXPECT_TRUE(server_.WaitForCount(count, 20000));
        channel_.StopPolling();
        return server_.Received();
    }
    // Waits in real time, bounded, for what the threads are to bring about.
    static bool WaitUntil(const std::function<bool()>& condition, int64_t timeoutMs = 10000) {
        // Bounded by real time, not the virtual clock, because the threads run at their own real
        // pace.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    size_t CountNotes(int32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(
            std::count_if(notes_.begin(), notes_.end(), [id](const Notification& note) { return note.msgId == id; }));
    }
    // Stops at the first count ids, or earlier when fewer arrived, so a short run fails the
    // comparison instead of reading past the end.
    static std::vector<int> Ids(const std::vector<ReceivedDatagram>& requests, size_t count) {
        std::vector<int> ids;
        for (size_t i = 0; i < count && i < requests.size(); ++i) ids.push_back(requests[i].id());
        return ids;
    }

    platform::VirtualClock clock_;
    FakeNidiServer server_;
    ScriptedService service_;
    SafeCommunication channel_;
    std::mutex mutex_;
    std::vector<Notification> notes_;
};

// Where requests go unanswered, virtual waiting costs little real time.
class SilentFacadeTest : public FacadeTest {
protected:
    // A grace of 2 in place of 200, for the tests whose requests are left unanswered.
    SilentFacadeTest() : FacadeTest(2) {}
};

// ---- Requests ------------------------------------------------------------------

TEST_F(FacadeTest, AnAnsweredRequestReturnsWhateverTheResultCode) {
    // Result 8 is no error to the facade: nothing is thrown, and the record keeps the code.
    service_.SetScript([](uint8_t, size_t) { return ScriptedService::Answer{true, 8, 0}; });
    NIDIDumpLogCfg record;
    record.ConstructGetMsg();
    EXPECT_NO_THROW(channel_.SendAndGetMessage(record, true));
    EXPECT_EQ(record.GetResultCode(), 8);
}

TEST_F(SilentFacadeTest, EveryStatusButAnsweredThrowsWithTheRecordsOwnId) {
    service_.SetScript([](uint8_t, size_t) { return ScriptedService::Answer{false}; });
    // Runs a request and returns the status it threw, storing the error's message id. Every
    // failure must carry code 0 and an empty message, and a request that throws nothing counts as
    // Answered.
    auto statusOf = [](const std::function<void()>& request, int32_t& messageId) {
        try {
            request();
        } catch (const ExceptionCommunicationsError& error) {
            EXPECT_EQ(error.GetCode(), 0);
            EXPECT_EQ(error.GetMessage(), "");
            messageId = error.GetMessageID();
            return error.GetStatus();
        }
        return request_status::Answered;
    };

    // No answer in time; the battery test reports the record's id 27.
    NIDIStartTest test;
    test.SetCurrentMessageID(28);
    test.ConstructSetMsg();
    int32_t id = -1;
    // The current id was set to 28, yet the error reports 27, the record id.
    EXPECT_EQ(statusOf([&] { channel_.SendAndGetMessageTimed(test, 1, 1, true); }, id), request_status::TimedOut);
    EXPECT_EQ(id, 27);

    // Cancelled by the idle callback.
    channel_.SetIdleCallback([](int) { return false; });
    // The idle callback returns false, which cancels the wait.
    NIDIShutdownShort shutdown;
    shutdown.ConstructSetMsg();
    EXPECT_EQ(statusOf([&] { channel_.SendAndGetMessage(shutdown, true); }, id), request_status::Cancelled);
    EXPECT_EQ(id, 29);
    // Clears the callback so the cases after it are not cancelled.
    channel_.SetIdleCallback({});

    // No free slot: every slot already waits for an answer.
    NIDIDumpLogCfg record;
    record.ConstructGetMsg();
    // Fills the slots straight through the engine without waiting for replies, stopping early if
    // the engine already returns -1.
    for (int i = 0; i < NIDICommunication::kSlotCount && channel_.GetEngine().SendMessage(record) != -1; ++i) {
    }
    EXPECT_EQ(statusOf([&] { channel_.SendAndGetMessage(record, true); }, id), request_status::NoSlot);
    EXPECT_EQ(id, 89);
    // A send-only call needs a slot too, and fails the same way.
    EXPECT_EQ(statusOf([&] { channel_.SendMessageOnly(record, true); }, id), request_status::NoSlot);
}

TEST_F(SilentFacadeTest, TimedRequestsWithZerosTakeTheEnginesValues) {
    service_.SetScript([](uint8_t, size_t) { return ScriptedService::Answer{false}; });
    // A zero timeout and a negative retry count are ignored, so the earlier 2 and 2 stay.
    channel_.SetTimeout(2);
    channel_.SetNumOfRetries(2);
    channel_.SetTimeout(0);
    channel_.SetNumOfRetries(-1);
    EXPECT_EQ(channel_.GetTimeout(), 2);
    EXPECT_EQ(channel_.GetNumOfRetries(), 2);
    NIDIDumpLogCfg record;
    record.ConstructGetMsg();
    const int64_t start = clock_.nowMs();
    // Zeros in the timed call take the engine's values: two sends of 2 s each make 4000 ms of
    // virtual time, within one step.
    EXPECT_THROW(channel_.SendAndGetMessageTimed(record, 0, 0, false), ExceptionCommunicationsError);
    EXPECT_EQ(server_.ReceivedCount(), 2u);
    EXPECT_GE(clock_.nowMs() - start, 4000);
    EXPECT_LT(clock_.nowMs() - start, 4000 + NIDICommunication::kStepMs);
}

TEST_F(SilentFacadeTest, AListThrowsOnlyWhenItsLastRecordFails) {
    // The get of the data-log settings (89) is never answered.
    service_.SetScript([](uint8_t id, size_t) { return ScriptedService::Answer{id != 89}; });
    // With one try of one second, the unanswered get fails quickly.
    NIDIDumpLogCfg failing;
    failing.ConstructGetMsg();
    NIDIShutdownDelay delay;
    delay.ConstructGetMsg();
    NIDIUPSInfo info;
    info.ConstructGetMsg();
    channel_.SetNumOfRetries(1);
    channel_.SetTimeout(1);

    NIDIBase* firstFails[] = {&failing, &delay, &info};
    int32_t statuses[3] = {};
    // A failure that is not last only sets its status, and the records after it are still sent.
    EXPECT_NO_THROW(channel_.SendAndGetMessages(firstFails, statuses, 3, true));
    EXPECT_EQ(statuses[0], request_status::TimedOut);
    EXPECT_EQ(statuses[1], request_status::Answered);
    EXPECT_EQ(statuses[2], request_status::Answered);

    NIDIBase* lastFails[] = {&delay, &failing};
    try {
        // When the last record fails the call throws, with TimedOut and that record's id 89.
        channel_.SendAndGetMessages(lastFails, statuses, 2, true);
        ADD_FAILURE() << "no exception";
    } catch (const ExceptionCommunicationsError& error) {
        EXPECT_EQ(error.GetStatus(), request_status::TimedOut);
        EXPECT_EQ(error.GetMessageID(), 89);
    }
    // An empty list with null arrays does nothing and throws nothing.
    EXPECT_NO_THROW(channel_.SendAndGetMessages(nullptr, nullptr, 0, true));
}

TEST_F(FacadeTest, SendOnlyAndReceiveOnlyMakeOneExchange) {
    NIDIDumpLogCfg record;
    record.ConstructGetMsg();
    // A split send and receive makes one exchange and leaves the slot free.
    const int slot = channel_.SendMessageOnly(record, false);
    channel_.ReceiveMessageOnly(slot, record, false);
    EXPECT_EQ(channel_.GetEngine().GetSlot(slot).inUse, 0);
}

TEST_F(SilentFacadeTest, AReceiveThatTimesOutFreesItsSlot) {
    service_.SetScript([](uint8_t, size_t) { return ScriptedService::Answer{false}; });
    NIDIDumpLogCfg record;
    record.ConstructGetMsg();
    const int slot = channel_.SendMessageOnly(record, false);
    // A receive that fails also frees its slot, so timeouts cannot use up the slots.
    EXPECT_THROW(channel_.ReceiveMessageOnly(slot, record, false), ExceptionCommunicationsError);
    EXPECT_EQ(channel_.GetEngine().GetSlot(slot).inUse, 0);
}

// ---- Polling -------------------------------------------------------------------

TEST_F(FacadeTest, TheProducerPollsInTheRoundAndAtItsPace) {
    const int64_t start = clock_.nowMs();
    const auto requests = PollFor(11);
    // The round repeats in the order output, input, battery, UPS status, load.
    EXPECT_EQ(Ids(requests, 11), (std::vector<int>{4, 5, 6, 2, 148, 4, 5, 6, 2, 148, 4}));
    // 300 ms before each request, 400 ms more before the output's; the
    // waits for the answers add almost nothing.
    int64_t previous = start;
    for (size_t i = 0; i < 11; ++i) {
        // Each gap is measured from the previous request: 300 ms, or 700 = 300 + 400 before the
        // output, with under 50 ms of slack.
        const int64_t pause = requests[i].id() == msg::OutputData ? 700 : 300;
        EXPECT_GE(requests[i].atMs - previous, pause) << i;
        EXPECT_LT(requests[i].atMs - previous, pause + 50) << i;
        previous = requests[i].atMs;
    }
}

TEST_F(SilentFacadeTest, AFailedInputPollIsFollowedByTheUpsStatus) {
    // Only the input is never answered.
    service_.SetScript([](uint8_t id, size_t) { return ScriptedService::Answer{id != msg::InputData}; });
    const auto requests = PollFor(11);
    // Three attempts at the input, then the UPS status: the battery is skipped.
    EXPECT_EQ(Ids(requests, 11), (std::vector<int>{4, 5, 5, 5, 2, 148, 4, 5, 5, 5, 2}));
}

TEST_F(SilentFacadeTest, TheUpsStatusGetsOneAttemptOfFortySeconds) {
    service_.SetScript([](uint8_t id, size_t) { return ScriptedService::Answer{id != msg::UPSStatus}; });
    const auto requests = PollFor(6);
    ASSERT_EQ(Ids(requests, 6), (std::vector<int>{4, 5, 6, 2, 148, 4}));
    // One wait of 40000 ms with no retry, then the 300 ms pause before the load, with 200 ms of
    // slack.
    EXPECT_GE(requests[4].atMs - requests[3].atMs, 40000 + 300);
    EXPECT_LT(requests[4].atMs - requests[3].atMs, 40000 + 300 + 200);
}

TEST_F(SilentFacadeTest, TheConsumerReportsChangesAndEveryFailure) {
    // The output changes with every answer; input and load never change; the
    // battery is never answered; the UPS status answers "not served" (1).
    service_.SetScript([](uint8_t id, size_t asked) {
        // The output value is the ask count, so it differs on every answer.
        ScriptedService::Answer answer;
        if (id == msg::OutputData) answer.value = static_cast<uint32_t>(asked);
        if (id == msg::BatteryData) answer.answer = false;
        if (id == msg::UPSStatus) answer.result = 1;
        return answer;
    });
    channel_.StartPolling();
    // Three rounds: output, input, three battery attempts, status, load.
    ASSERT_TRUE(WaitUntil([this] { return CountNotes(msg::UPSLoadPercent) >= 1 && CountNotes(msg::OutputData) >= 3 &&
                                          CountNotes(msg::BatteryData) >= 3; }));
    // Three rounds of 7 requests each make 21: output, input, three battery attempts, status and
    // load.
    ASSERT_TRUE(server_.WaitForCount(3 * 7));
    channel_.StopPolling();

    std::map<int32_t, std::vector<Notification>> byId;
    for (const Notification& note : Notes()) byId[note.msgId].push_back(note);
    ASSERT_GE(byId[msg::OutputData].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(byId[msg::OutputData][i].status, 0);
        // Each of the first three output notes carries its ask count, 1, 2 and 3.
        EXPECT_EQ(byId[msg::OutputData][i].firstValue, i + 1);
    }
    EXPECT_EQ(byId[msg::InputData].size(), 1u);  // the first answer only
    EXPECT_EQ(byId[msg::UPSLoadPercent].size(), 1u);
    ASSERT_GE(byId[msg::BatteryData].size(), 3u);  // every failure, block zeroed
    for (const Notification& note : byId[msg::BatteryData]) {
        // Every battery failure is reported as TimedOut with a zeroed block.
        EXPECT_EQ(note.status, request_status::TimedOut);
        EXPECT_EQ(note.firstValue, 0u);
    }
    ASSERT_EQ(byId[msg::UPSStatus].size(), 1u);
    // The result 1 answer is still delivered with status 0 and the default value 1, and only once,
    // because the block never changes.
    EXPECT_EQ(byId[msg::UPSStatus][0].status, 0);
    EXPECT_EQ(byId[msg::UPSStatus][0].firstValue, 1u);
}

TEST_F(SilentFacadeTest, AGoodAnswerAfterAFailureIsReportedEvenWhenTheBlockIsTheSame) {
    // The load percent fails once, in the second round.
    service_.SetScript([](uint8_t id, size_t asked) {
        // Asks 2 to 4 are the three attempts of the second round.
        return ScriptedService::Answer{!(id == msg::UPSLoadPercent && asked >= 2 && asked <= 4)};
    });
    channel_.StartPolling();
    ASSERT_TRUE(WaitUntil([this] { return CountNotes(msg::UPSLoadPercent) >= 3; }));
    channel_.StopPolling();
    std::vector<int32_t> statuses;
    for (const Notification& note : Notes()) {
        if (note.msgId == msg::UPSLoadPercent) statuses.push_back(note.status);
    }
    // 0, then the failure's status 12, then 0 again although the block equals the first one.
    EXPECT_EQ(statuses, (std::vector<int32_t>{0, 12, 0}));
}

TEST_F(FacadeTest, ACallbackThatThrowsDoesNotStopTheConsumer) {
    std::atomic<int> calls{0};
    // Every call throws, yet the calls keep coming.
    channel_.SetClientCallback(nullptr, [&calls](void*, CPollingData*) {
        ++calls;
        throw ExceptionInvalidNotification();
    });
    channel_.StartPolling();
    EXPECT_TRUE(WaitUntil([&calls] { return calls.load() >= 2; }));
}

TEST_F(FacadeTest, NestedSuspensionsNeedAsManyResumesAndRepeatTheItem) {
    // The battery is never answered, so the producer is in the middle of
    // that request when the suspension comes.
    service_.SetScript([](uint8_t id, size_t) { return ScriptedService::Answer{id != msg::BatteryData}; });
    channel_.StartPolling();
    ASSERT_TRUE(server_.WaitForCount(3));
    // The third request is the battery, which is never answered, so the producer is in the middle
    // of that request.
    ASSERT_EQ(server_.Received()[2].id(), msg::BatteryData);

    channel_.SuspendPolling();
    EXPECT_FALSE(channel_.isPolling());
    channel_.SuspendPolling();
    const size_t parkedCount = server_.ReceivedCount();
    channel_.ResumePolling();
    EXPECT_FALSE(channel_.isPolling());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One resume of two leaves the producer parked: no request arrives in 50 ms.
    EXPECT_EQ(server_.ReceivedCount(), parkedCount);  // still parked

    channel_.ResumePolling();
    EXPECT_TRUE(channel_.isPolling());
    ASSERT_TRUE(server_.WaitForCount(parkedCount + 1));
    // After the last resume, the interrupted battery request is sent again first.
    EXPECT_EQ(server_.Received()[parkedCount].id(), msg::BatteryData);
    // An extra resume is ignored.
    channel_.ResumePolling();
    // The extra resume leaves the depth at 0 instead of taking it below zero.
    EXPECT_EQ(channel_.GetPollingThread().GetSuspensionDepth(), 0);
}

TEST_F(FacadeTest, ARequestWithSuspensionRunsWhileTheProducerIsParked) {
    std::atomic<int> waits{0};
    std::atomic<int> waitsWhilePolling{0};
    // Counts every wait, and separately those made while the producer was not parked or polling
    // was on.
    channel_.SetIdleCallback([this, &waits, &waitsWhilePolling](int) {
        ++waits;
        if (!channel_.GetPollingThread().IsParked() || channel_.isPolling()) ++waitsWhilePolling;
        return true;
    });
    channel_.StartPolling();
    ASSERT_TRUE(server_.WaitForCount(3));
    NIDIDumpLogCfg record;
    for (int i = 0; i < 20; ++i) {
        record.ConstructGetMsg();
        channel_.SendAndGetMessage(record, true);
    }
    EXPECT_GE(waits.load(), 20);
    // With suspension on, every wait happened while the producer was parked and polling was off.
    EXPECT_EQ(waitsWhilePolling.load(), 0);
    EXPECT_TRUE(channel_.isPolling());
    // Without the suspension the request runs beside the producer.
    record.ConstructGetMsg();
    channel_.SendAndGetMessage(record, false);
    // Without suspension, at least one wait happens while polling runs.
    EXPECT_GT(waitsWhilePolling.load(), 0);
}

TEST_F(FacadeTest, RequestsWithoutSuspensionShareTheEngineWithTheProducer) {
    channel_.StartPolling();
    ASSERT_TRUE(server_.WaitForCount(2));
    for (uint32_t i = 0; i < 50; ++i) {
        NIDIShutdownDelay delay;
        delay.SetData(static_cast<uint16_t>(i));
        ASSERT_TRUE(delay.ConstructSetMsg());
        // The service echoes the payload; the reply must land in this record
        // whichever thread reads it.
        delay.SetMessageIDs(12, 12);
        ASSERT_TRUE(delay.ConstructGetMsg());
        delay.SetData(static_cast<uint16_t>(1000 + i));
        ASSERT_TRUE(delay.ConstructGetMsg());
        channel_.SendAndGetMessage(delay, false);
        EXPECT_EQ(delay.GetResultCode(), 0);
    }
    const size_t before = server_.ReceivedCount();
    // At least three more requests prove that polling went on during the requests.
    EXPECT_TRUE(server_.WaitForCount(before + 3));  // polling went on all the while
}

TEST_F(FacadeTest, StoppingASuspendedProducerEndsBothThreads) {
    channel_.StartPolling();
    ASSERT_TRUE(server_.WaitForCount(2));
    channel_.SuspendPolling();
    channel_.StopPolling();
    EXPECT_FALSE(channel_.GetPollingThread().IsRunning());
    // Stopping ends the thread but leaves polling enabled, which is why a new start picks the
    // round up again.
    EXPECT_TRUE(channel_.isPolling());
    // A new start polls from where it was.
    const size_t before = server_.ReceivedCount();
    channel_.StartPolling();
    EXPECT_TRUE(server_.WaitForCount(before + 2));
}

TEST_F(FacadeTest, ResetPollingDataClearsBothCopies) {
    channel_.StartPolling();
    ASSERT_TRUE(WaitUntil([this] { return CountNotes(msg::OutputData) >= 1; }));
    channel_.StopPolling();
    const int32_t lastId = channel_.GetClientPollingData().GetMsgID();
    ASSERT_EQ(channel_.GetClientPollingData().GetOutputData().values[0], 1u);
    ASSERT_EQ(channel_.GetPollingData().GetOutputData().values[0], 1u);
    // Zeroes the output in both the client copy and the working copy, but keeps the last message
    // id.
    channel_.ResetPollingData();
    EXPECT_EQ(channel_.GetClientPollingData().GetOutputData().values[0], 0u);
    EXPECT_EQ(channel_.GetPollingData().GetOutputData().values[0], 0u);
    EXPECT_EQ(channel_.GetClientPollingData().GetMsgID(), lastId);
}

// Suspensions and resumptions from several threads at once, with requests
// in between: every suspension returns, and polling always comes back.
TEST_F(FacadeTest, SuspensionStress) {
    channel_.StartPolling();
    ASSERT_TRUE(server_.WaitForCount(2));
    auto body = [this] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([this, t] {
                std::mt19937 random(static_cast<unsigned>(t));
                NIDIDumpLogCfg record;
                for (int i = 0; i < 150; ++i) {
                    // Each step picks one of three actions: a scoped suspension, a request with
                    // suspension, or a nested suspend and resume pair.
                    switch (random() % 3) {
                    case 0: {
                        // Suspension lasts for the scope of this object, and polling must stay off
                        // for all of it.
                        PollingSuspender hold(&channel_);
                        if (channel_.isPolling()) ADD_FAILURE() << "polling while held";
                        if (random() % 2) std::this_thread::yield();
                        break;
                    }
                    case 1:
                        record.ConstructGetMsg();
                        channel_.SendAndGetMessage(record, true);
                        break;
                    default: {
                        channel_.SuspendPolling();
                        channel_.SuspendPolling();
                        channel_.ResumePolling();
                        channel_.ResumePolling();
                    }
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    };
    // Runs on its own thread so a hang can be detected. After 60 s the process exits at once,
    // because threads that are stuck could never be joined.
    std::future<void> done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "suspension stress: a suspension never returned\n");
        std::_Exit(1);
    }
    done.get();
    // Balanced suspensions leave polling on and the depth at 0, and at least five more requests
    // must arrive.
    EXPECT_TRUE(channel_.isPolling());
    EXPECT_EQ(channel_.GetPollingThread().GetSuspensionDepth(), 0);
    const size_t before = server_.ReceivedCount();
    EXPECT_TRUE(server_.WaitForCount(before + 5));
}

}  // namespace
}  // namespace core
