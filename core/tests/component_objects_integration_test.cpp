// The controller, the UPS object, discovery and access codes against a
// scripted service on loopback: answers a real service rarely gives (results
// 1, 3, 7, 8, a member node, a kind byte other than 5, short blocks), on a
// virtual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <mutex>

#include "common/scramble.h"
#include "core/objects/controller.h"
#include "core/objects/power_fail_timing.h"
#include "core/objects/preferences.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"

namespace core {
namespace {

using core_test::FakeNidiServer;
using core_test::kFakeServiceAddress;
using core_test::kFakeServiceIp;
using core_test::MakeReplyDatagram;
using core_test::PayloadOf;
using core_test::ReceivedDatagram;
using core_test::ScriptedReply;
namespace msg = protocol::msg;

// The code the scripted service holds from the start; code_ keeps its scrambled field, so the
// tests pass this plain text wherever the current code is expected.
constexpr const char* kServiceCode = "s3cret";

// What the scripted service answers for one message id.
struct Answer {
    // False makes Respond return no datagram: the request is still recorded, and the client sees
    // only a time-out.
    bool answer = true;
    // Put into the reply as its result; the tests set nonzero values such as 3, 7 and 8 to provoke
    // the client's refusal paths.
    uint8_t result = 0;
    std::vector<uint8_t> payload;  // empty: the default one
};

// No reply for this id. Each attempt the client makes is still counted by Count, which is how the
// tests check three attempts.
Answer Silent() { return {false, 0, {}}; }

// Plays the service behind a FakeNidiServer. node_ is the node-information block it serves,
// answers_ overrides the reply per message id, and code_ is the stored access code in scrambled
// form. Set, SetNode and Respond take one mutex, so a test's changes and the responder's reads
// never interleave.
class ScriptedController {
public:
    // The identity below is what the controller getters read back. The responder is installed
    // last, once node_ is complete.
    explicit ScriptedController(FakeNidiServer& server) : server_(server) {
        node_.description.assign("Fake service");
        node_.osName.assign("Debian 12");
        node_.softwareVersion.assign("Quorvex (1.0)");
        node_.nodeType = 1;
        node_.hostName.assign("fakehost");
        node_.address.assign(kFakeServiceAddress);
        node_.groupName.assign("fakegroup");
        node_.servedIds[msg::UPSInfo] = 1;
        // With entry 254 cleared, isCapable answers 0 and asks for node information again (see
        // ACapabilityBlockMarkedEmptyIsReadAgain), so this entry marks the served-id block as
        // filled.
        node_.servedIds[254] = 1;
        // Read back by the controller as getTopology() == 4.
        node_.upsKind = 4;
        // Discovery lists only answers of kind 5; DiscoveryTest sets other kinds to see them
        // dropped.
        node_.nodeKind = 5;
        server_.SetResponder([this](const ReceivedDatagram& request) { return Respond(request); });
    }
    // ComponentTest declares server_ before service_, so service_ is destroyed first. Stopping the
    // server here keeps requests from reaching a responder that still points at this object.
    ~ScriptedController() { server_.Stop(); }

    // Set(id, {}) restores the default: a default Answer replies with result 0 and the default
    // payload.
    void Set(uint8_t id, Answer answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[id] = std::move(answer);
    }
    // Changes reach the client only through later NodeInfo and discovery replies built from node_.
    void SetNode(const std::function<void(NIDIGetNodeInfoType&)>& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change(node_);
    }
    // Every request received, answered or not, in the order the server lists them; the opening
    // test compares the first four ids as an order.
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const ReceivedDatagram& request : server_.Received()) ids.push_back(request.id());
        return ids;
    }
    // Counts requests with this id, silent ones included, for the caching and attempt checks.
    size_t Count(uint8_t id) const {
        size_t count = 0;
        for (const ReceivedDatagram& request : server_.Received()) count += request.id() == id ? 1 : 0;
        return count;
    }

private:
    // Message 3 (change of access code) is handled before the overrides, so Set cannot silence or
    // refuse it. All other ids get the override for their id or the default.
    std::vector<ScriptedReply> Respond(const ReceivedDatagram& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (request.id() == 3) {
            // The old code checked, the new one stored, both as sent.
            if (!CodeMatches(request, 0)) return {{MakeReplyDatagram(3, 8)}};
            // The new field is taken from offset 50 still scrambled, so CodeMatches keeps
            // comparing scrambled fields with what later requests carry.
            for (size_t i = 0; i < code_.size(); ++i) code_[i] = request.payload(50 + i);
            return {{MakeReplyDatagram(3, 0)}};
        }
        Answer answer;
        const auto found = answers_.find(request.id());
        if (found != answers_.end()) answer = found->second;
        // An empty reply list: the server sends nothing back.
        if (!answer.answer) return {};
        // Only a non-empty scripted payload replaces the default; a refusal with no payload still
        // carries the default block.
        std::vector<uint8_t> payload = answer.payload.empty() ? DefaultPayload(request) : answer.payload;
        return {{MakeReplyDatagram(request.id(), answer.result, payload)}};
    }

    // Compares code_.size() bytes of the request's payload from offset with the stored field; any
    // differing byte is a mismatch.
    bool CodeMatches(const ReceivedDatagram& request, size_t offset) const {
        for (size_t i = 0; i < code_.size(); ++i) {
            if (request.payload(offset + i) != code_[i]) return false;
        }
        return true;
    }

    std::vector<uint8_t> DefaultPayload(const ReceivedDatagram& request) {
        switch (request.id()) {
        case msg::NodeInfo: {
            NIDIGetNodeInfoType node = node_;
            // The acceptance flag is set only when the request carries the stored code at offset
            // 0; VerifyAccessCode gets its answer from this flag.
            node.accessCodeAccepted = CodeMatches(request, 0) ? 1 : 0;
            return PayloadOf(node);
        }
        case msg::ChannelInfo: {
            NIDIChannelInfoDataType channels;
            channels.ChannelPresent[0] = 1;
            // Two channels present: the UPS reports 2 load segments and 1 from
            // getNumLoadSegmentsOnly.
            channels.ChannelPresent[1] = 1;
            return PayloadOf(channels);
        }
        case msg::UPSInfo: {
            NIDIUPSInfoDataType info;
            info.ModelNameString.assign("HALVERN");
            info.SerialNumberString.assign("SN-1");
            info.PartNumberString.assign("PN-2");
            info.RevisionString.assign("FW 3.1");
            return PayloadOf(info);
        }
        // Id 119 is the communication-settings read of the opening order; upsClass 2 comes back as
        // getUPSProtocol() == 2.
        case 119: {
            NIDIAdvancedCommPortDataType port;
            port.upsClass = 2;
            return PayloadOf(port);
        }
        case msg::XCPDriverVersion: {
            NIDIGetXCPDriverVersionDataType version;
            version.text.assign("XCP driver 2.0");
            return PayloadOf(version);
        }
        // One active member with the service's own address. getMemberInfo(1) reads it, and the
        // timing test counts it as the second load.
        case msg::GetMemberList: {
            NIDIGetMemberListDataType members;
            members.entries[0].ActiveFlag = 1;
            members.entries[0].MemberAddress.assign(kFakeServiceAddress);
            return PayloadOf(members);
        }
        default:
            // Any other id: a reply with no payload.
            return {};
        }
    }

    FakeNidiServer& server_;
    mutable std::mutex mutex_;
    std::map<uint8_t, Answer> answers_;
    NIDIGetNodeInfoType node_;
    // Starts as the scrambled field of kServiceCode; a successful message 3 overwrites it with the
    // bytes received.
    AccessCodeBytes code_ = QVAccessCodes::ScrambledField(kServiceCode);
};


// Each test gets a virtual clock, a fake server on kFakeServiceIp driven by that clock, and a
// scripted service on that server. The initialiser uses these members in their declaration order,
// and destroys them in the reverse order.
class ComponentTest : public ::testing::Test {
protected:
    explicit ComponentTest(int64_t graceMs = 30)
        : clock_(1700000000, graceMs), server_(clock_, kFakeServiceIp), service_(server_) {}

    // A server that could not open its socket fails the test before anything is sent.
    void SetUp() override { ASSERT_TRUE(server_.ok()); }

    // The virtual clock, with both port fields set to the fake server's single port.
    QVChannelOptions Options() { return {&clock_, server_.port(), server_.port()}; }
    std::unique_ptr<QVController> Open() {
        // Note with this as the user pointer receives the notification codes. NewController throws
        // on the opening failures tested below.
        return std::unique_ptr<QVController>(NewController(kFakeServiceAddress, &Note, this, Options()));
    }
    // A channel of its own, without polling.
    std::unique_ptr<SafeCommunication> Channel() {
        // A channel with no controller and no polling; QVUPS objects built on it are fed records
        // by hand through Feed.
        auto channel = std::make_unique<SafeCommunication>(kFakeServiceAddress, clock_);
        channel->GetEngine().SetPorts(server_.port(), server_.port());
        return channel;
    }

    // Every notification is expected to carry parameter 0. Codes are appended under mutex_, so a
    // polling thread's codes and the test's reads of codes_ never interleave.
    static int Note(void* user, unsigned code, unsigned parameter) {
        auto* self = static_cast<ComponentTest*>(user);
        EXPECT_EQ(parameter, 0u);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->codes_.push_back(code);
        return 0;
    }
    size_t CodeCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_.size();
    }
    // The code one polled record gives (0: none).
    unsigned Feed(QVUPS& ups, int32_t id, int32_t status) {
        CPollingData data;
        data.SetMsgID(id);
        data.SetStatus(status);
        const size_t before = CodeCount();
        ups.Callback(&data);
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_.size() > before ? codes_.back() : 0;
    }

    platform::VirtualClock clock_;
    FakeNidiServer server_;
    ScriptedController service_;
    std::mutex mutex_;
    std::vector<unsigned> codes_;
};

// ---- Controller ----------------------------------------------------------------

TEST_F(ComponentTest, AFullControllerReadsItsServiceInOrderAndCachesIt) {
    // Opening sends its first requests before returning, so ids is already filled here.
    auto controller = Open();
    ASSERT_NE(controller, nullptr);
    const std::vector<int> ids = service_.Ids();
    ASSERT_GE(ids.size(), 4u);
    // Load segments, node information, communication settings, UPS identity.
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 4), (std::vector<int>{69, 0, 119, 1}));

    EXPECT_EQ(controller->getControllerHostName(), "fakehost");
    EXPECT_EQ(controller->getControllerName(), "fakegroup");
    EXPECT_EQ(controller->getControllerAddress(), kFakeServiceAddress);
    EXPECT_EQ(controller->getControllerHostInfo(), "Fake service");
    EXPECT_EQ(controller->getOperatingSystem(), "Debian 12");
    EXPECT_EQ(controller->getSoftwareVersion(), "Quorvex (1.0)");
    EXPECT_EQ(controller->getTopology(), 4);
    EXPECT_TRUE(controller->isController());
    EXPECT_EQ(controller->isControllerLocal(), 0);  // 127.0.0.2 is not an interface's address

    QVUPS* ups = controller->getUps();
    ASSERT_NE(ups, nullptr);
    EXPECT_EQ(ups->getModelName(), "HALVERN");
    EXPECT_EQ(ups->getSerialNumber(), "SN-1");
    EXPECT_EQ(ups->getModelNumber(), "PN-2");
    EXPECT_EQ(ups->getFirmwareVersion(), "FW 3.1");
    EXPECT_TRUE(ups->IsHalvernUPS());
    EXPECT_FALSE(ups->IsAPC());
    EXPECT_FALSE(ups->IsKVR());
    // The same tests on a model name the console read at connection.
    EXPECT_TRUE(QVUPS::IsKVRModel("KVR 1000"));
    EXPECT_FALSE(QVUPS::IsKVRModel("KVR 10000"));
    EXPECT_TRUE(QVUPS::IsAPCModel("Symmetra"));
    EXPECT_FALSE(QVUPS::IsAPCModel("HALVERN"));
    EXPECT_FALSE(ups->IsDryContactUPS());
    EXPECT_EQ(ups->getUPSProtocol(), 2);
    EXPECT_EQ(ups->getNumLoadSegments(), 2);
    EXPECT_EQ(ups->getNumLoadSegmentsOnly(), 1);
    EXPECT_NE(ups->getLoadSegment(1), nullptr);
    EXPECT_EQ(ups->getLoadSegment(2), nullptr);
    // Before the power-fail timing is read, the main segment has no loads, so index 0 is rejected.
    // The timing test shows the controller hung on it afterwards.
    EXPECT_THROW(ups->getLoadSegment(0)->getLoad(0), ExceptionInvalidArgument);
    EXPECT_EQ(service_.Count(msg::UPSInfo), 1u);  // cached once read
    EXPECT_NE(controller->getAccessCode(), nullptr);
    EXPECT_NE(QVController::getFindControllers(), nullptr);

    // Only ids marked served count: UPSStatus is not marked, 254 is the block's own marker, and -1
    // falls outside the block.
    EXPECT_EQ(controller->isCapable(msg::UPSInfo), 1);
    EXPECT_EQ(controller->isCapable(msg::UPSStatus), 0);
    EXPECT_EQ(controller->isCapable(254), 0);
    EXPECT_EQ(controller->isCapable(-1), 0);

    EXPECT_EQ(controller->getDriverVersion(), "XCP driver 2.0");
    // The second call is served from the cache: still one request.
    EXPECT_EQ(controller->getDriverVersion(), "XCP driver 2.0");
    EXPECT_EQ(service_.Count(msg::XCPDriverVersion), 1u);

    EXPECT_EQ(controller->getMemberInfo(1).hostName, "fakehost");
    EXPECT_EQ(controller->getMemberInfo(1).operatingSystem, "Debian 12");
    // Member numbers 0 and 65 are out of range, and 2 is an inactive entry; all three throw.
    EXPECT_THROW(controller->getMemberInfo(0), ExceptionInvalidArgument);
    EXPECT_THROW(controller->getMemberInfo(65), ExceptionInvalidArgument);
    EXPECT_THROW(controller->getMemberInfo(2), ExceptionInvalidArgument);  // a free entry

    // The controller's own suspension is single.
    EXPECT_EQ(controller->isPolling(), 1);
    controller->SuspendPolling();
    // A second suspension is not counted: one resume restarts polling.
    controller->SuspendPolling();
    EXPECT_EQ(controller->isPolling(), 0);
    controller->ResumePolling();
    EXPECT_EQ(controller->isPolling(), 1);
}

TEST_F(ComponentTest, ACapabilityBlockMarkedEmptyIsReadAgain) {
    service_.SetNode([](NIDIGetNodeInfoType& node) { node.servedIds[254] = 0; });
    auto controller = Open();
    // The baseline after opening, which already read node information.
    const size_t asked = service_.Count(msg::NodeInfo);
    EXPECT_EQ(controller->isCapable(msg::UPSInfo), 0);
    // While marker 254 is clear, each capability question costs one more node-information request.
    EXPECT_EQ(service_.Count(msg::NodeInfo), asked + 1);
    service_.SetNode([](NIDIGetNodeInfoType& node) { node.servedIds[254] = 1; });
    EXPECT_EQ(controller->isCapable(msg::UPSInfo), 1);
    EXPECT_EQ(service_.Count(msg::NodeInfo), asked + 2);
    EXPECT_EQ(controller->isCapable(msg::UPSInfo), 1);
    // Once the block comes back marked, it is cached and no further request is sent.
    EXPECT_EQ(service_.Count(msg::NodeInfo), asked + 2);
    // The service stops answering: no capability, no exception.
    service_.SetNode([](NIDIGetNodeInfoType& node) { node.servedIds[254] = 0; });
    // Re-read with the marker clear, so the next isCapable must ask the service again.
    controller->reinitializeNodeInfo();
    service_.Set(msg::NodeInfo, Silent());
    // isCapable turns the failed read into 0. reinitializeNodeInfo lets the failure out as
    // ExceptionControllerMissing.
    EXPECT_EQ(controller->isCapable(msg::UPSInfo), 0);
    EXPECT_THROW(controller->reinitializeNodeInfo(), ExceptionControllerMissing);
}

TEST_F(ComponentTest, FailuresWhileOpening) {
    struct Case {
        const char* what;
        uint8_t silentId;
        int32_t status;  // of ExceptionCommunicationsError, or -1
        bool missing;    // ExceptionControllerMissing
    };
    // Silencing the first id in the opening order means nothing is answered. Silent node
    // information is reported as a missing controller; the other silent ids surface as
    // communication errors carrying that id.
    for (const Case& c : {Case{"nothing answers", msg::ChannelInfo, 12, false},
                          Case{"node information unanswered", msg::NodeInfo, -1, true},
                          Case{"communication settings unanswered", 119, 12, false}}) {
        SCOPED_TRACE(c.what);
        service_.Set(c.silentId, Silent());
        try {
            Open();
            ADD_FAILURE() << "opened";
        } catch (const ExceptionControllerMissing& missing) {
            EXPECT_TRUE(c.missing);
            EXPECT_EQ(missing.GetCode(), 12);
            EXPECT_EQ(missing.GetMessage(), "Controller communications error (possibly not found.)");
        } catch (const ExceptionCommunicationsError& failure) {
            EXPECT_FALSE(c.missing);
            EXPECT_EQ(failure.GetStatus(), c.status);
            EXPECT_EQ(failure.GetMessageID(), c.silentId);
        }
        // Three attempts, and no polling was started.
        EXPECT_EQ(service_.Count(c.silentId), 3u);
        // No load-percent poll ever went out, which shows no polling thread was started.
        for (int id : service_.Ids()) EXPECT_NE(id, msg::UPSLoadPercent);
        // Restores the default so the next case fails only on its own id.
        service_.Set(c.silentId, {});
        // The discovery object left behind (by this controller or an earlier
        // one) never uses the channel of a controller that is gone.
        if (auto find = QVController::getFindControllers()) {
            // The broadcast still goes out through the discovery object after the opening
            // controller was destroyed.
            EXPECT_EQ(find->SendBroadcast(kFakeServiceAddress), 1);
        }
    }
}

TEST_F(ComponentTest, AMemberComputerIsRefusedWithItsControllersAddress) {
    service_.SetNode([](NIDIGetNodeInfoType& node) {
        // Node type 2 with a controller address: the service answers as a member, and opening
        // stops right after node information.
        node.nodeType = 2;
        node.controllerAddress.assign("127.0.0.7");
    });
    try {
        Open();
        FAIL() << "opened";
    } catch (const ExceptionMember& member) {
        EXPECT_EQ(member.GetCode(), 0);
        EXPECT_EQ(member.GetMessage(), "Controller communications error (Member)");
        EXPECT_EQ(member.GetControllerAddress(), "127.0.0.7");
    }
    // Only load segments and node information were asked; the refusal comes before communication
    // settings.
    EXPECT_EQ(service_.Ids(), (std::vector<int>{69, 0}));
}

TEST_F(ComponentTest, OpeningOnAWorkerThread) {
    // The open runs on a worker thread; its result or exception comes back through the future.
    auto opening = OpenControllerAsync(kFakeServiceAddress, &Note, this, Options());
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::unique_ptr<QVController> controller = opening.get();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->getControllerHostName(), "fakehost");
    // Closed first, so the refused open below is the only controller.
    controller.reset();

    service_.SetNode([](NIDIGetNodeInfoType& node) { node.nodeType = 2; });
    auto refused = OpenControllerAsync(kFakeServiceAddress, &Note, this, Options());
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The member refusal is rethrown by get() on the waiting thread.
    EXPECT_THROW(refused.get(), ExceptionMember);
}

TEST_F(ComponentTest, RetriesAndTimeoutComeFromThePreferences) {
    struct Case {
        const char* retries;
        const char* timeout;
        int expectRetries;
        int expectTimeout;
    };
    // Zero, negative, non-numeric and empty preference values all fall back to 3 retries and a
    // 3-second time-out; only valid values such as 5 and 7 are used.
    for (const Case& c : {Case{"5", "7", 5, 7}, Case{"0", "-2", 3, 3}, Case{"abc", "", 3, 3}}) {
        SCOPED_TRACE(c.retries);
        AccessCorePreferences().Set("Retries", c.retries);
        AccessCorePreferences().Set("TimeoutValue", c.timeout);
        auto controller = Open();
        EXPECT_EQ(controller->GetNumOfRetries(), c.expectRetries);
        EXPECT_EQ(controller->GetTimeout(), c.expectTimeout);
        // SetDefaults drops the preference values: retries go back to 3.
        controller->SetDefaults();
        EXPECT_EQ(controller->GetNumOfRetries(), 3);
    }
    // The preferences outlive this test; these values restore the defaults of the fallback cases.
    AccessCorePreferences().Set("Retries", "3");
    AccessCorePreferences().Set("TimeoutValue", "3");
}

TEST_F(ComponentTest, RefusedLoadSegmentsAreReadAgainByTheNextGetter) {
    // Result 3 for load segments is a refusal, yet the controller still opens.
    service_.Set(msg::ChannelInfo, {true, 3, {}});
    auto controller = Open();
    // Polling stopped, so only the getters below send requests.
    controller->SuspendPolling();
    QVUPS* ups = controller->getUps();
    const size_t asked = service_.Count(msg::ChannelInfo);
    EXPECT_EQ(ups->getNumLoadSegments(), 0);
    EXPECT_EQ(ups->getNumLoadSegmentsOnly(), 0);
    // Each getter asks again after a refusal: two getters, two more requests.
    EXPECT_EQ(service_.Count(msg::ChannelInfo), asked + 2);
    service_.Set(msg::ChannelInfo, {});
    EXPECT_EQ(ups->getNumLoadSegments(), 2);
    EXPECT_EQ(ups->getNumLoadSegments(), 2);
    // After one served read the segments are cached: the second getter sends nothing.
    EXPECT_EQ(service_.Count(msg::ChannelInfo), asked + 3);
}

// The timing hangs the controller on the UPS's segments; re-reading the
// segments (as after a change of communication settings) replaces them, and
// neither the next timing read nor the controller's end may touch the old.
TEST_F(ComponentTest, TheTimingSurvivesTheUpsReadingItsSegmentsAgain) {
    auto controller = Open();
    controller->SuspendPolling();
    QVPowerFailTiming* timing = controller->GetPFRT();
    // A completed timing transaction hangs the controller on the main segment.
    timing->beginTransaction();
    timing->commit();
    QVLoadSegment* main = controller->getUps()->getLoadSegment(0);
    ASSERT_NE(main, nullptr);
    // The controller and the scripted service's one member.
    const size_t loads = main->getNumLoads();
    ASSERT_EQ(loads, 2u);
    EXPECT_EQ(main->getLoad(0), controller.get());

    // Replaces the UPS's segments. The next transaction must hang the controller on the new
    // segments, giving the same two loads.
    controller->getUps()->reInitLoadSegments();
    timing->beginTransaction();
    timing->commit();
    main = controller->getUps()->getLoadSegment(0);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->getNumLoads(), loads);

    controller->getUps()->reInitLoadSegments();
    // The controller ends after yet another re-read, with only the newest segments alive.
    controller.reset();
}

// A service that keeps answering "not now" for the controller's segment:
// the timing asks again and again, but the console's idle callback ends the
// read within a step, not after a hundred pauses.
TEST_F(ComponentTest, TheSegmentReadRetriesEndWhenTheConsoleCancels) {
    auto controller = Open();
    controller->SuspendPolling();
    // Result 7 for the segment read, answered every time.
    service_.Set(msg::ChannelForceComputerGet, {true, 7, {}});
    // The console cancels in the pause after the third answer: the callback
    // runs once per answered request, and again only while the timing waits.
    std::atomic<int64_t> cancelledAt{-1};
    // The callback counts its calls since the last new request. It cancels only when at least
    // three requests were answered and two calls saw no new one, that is, in a pause rather than
    // right after an answer.
    size_t seen = 0;
    int callsSinceNew = 0;
    controller->SetIdleCallback([&](int) {
        const size_t count = service_.Count(msg::ChannelForceComputerGet);
        callsSinceNew = count == seen ? callsSinceNew + 1 : 0;
        seen = count;
        if (count < 3 || callsSinceNew < 2) return true;
        int64_t unset = -1;
        // Only the first cancellation records its virtual time.
        cancelledAt.compare_exchange_strong(unset, clock_.nowMs());
        return false;
    });
    try {
        controller->GetPFRT()->beginTransaction();
        FAIL() << "the read ran to its end";
    } catch (const ExceptionCommunicationsError& failure) {
        // A cancelled read surfaces as a communication error with status 30.
        EXPECT_EQ(failure.GetStatus(), 30);
    }
    // The cancelled read leaves no transaction open.
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
    EXPECT_EQ(service_.Count(msg::ChannelForceComputerGet), 3u);
    ASSERT_GE(cancelledAt.load(), 0);
    // At most one step of virtual time passed between the cancel and the exception.
    EXPECT_LE(clock_.nowMs() - cancelledAt.load(), 1000);
    // Cleared, so the controller never calls a callback bound to this test's locals.
    controller->SetIdleCallback({});
}

// ---- Notifications -------------------------------------------------------------

TEST_F(ComponentTest, NotificationCodesFollowThePolledRecords) {
    auto channel = Channel();
    struct Step {
        int32_t id;
        int32_t status;
        unsigned code;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Each step is a record id, its status and the code it must give, 0 for none. In the second
    // case meter records 5 and 6 failing give nothing, the third meter failure (4) gives 9, an
    // answered 148 gives nothing, and a failing 2 gives 9 again.
    const Case cases[] = {
        {"each record's own code",
         {{2, 0, 2}, {5, 0, 3}, {4, 0, 4}, {6, 0, 5}, {148, 0, 8}, {2, 1, 0}, {5, 8, 0}, {5, 3, 0}}},
        {"comm lost once all three meter records failed",
         {{148, 0, 8}, {5, 12, 0}, {6, 12, 0}, {4, 12, 9}, {148, 0, 0}, {2, 12, 9}, {5, 0, 3}, {148, 0, 8}}},
        {"result 7 is comm lost at once", {{148, 0, 8}, {2, 7, 9}, {148, 0, 0}, {4, 0, 4}, {5, 0, 3}, {6, 0, 5}}},
        {"a status poll without answer gives nothing by itself", {{148, 0, 8}, {2, 12, 0}, {5, 7, 9}}},
        {"controller lost, and no comm lost after it",
         {{148, 12, 1}, {5, 12, 0}, {6, 12, 0}, {4, 12, 0}, {2, 7, 0}, {148, 0, 0}, {5, 0, 3}, {148, 0, 8}}},
        {"controller lost overrides comm lost", {{5, 12, 0}, {6, 12, 0}, {4, 12, 9}, {148, 12, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVUPS ups(channel.get(), &Note, this);  // clears the failure flags
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(Feed(ups, c.steps[i].id, c.steps[i].status), c.steps[i].code) << "step " << i;
        }
    }
}

TEST_F(ComponentTest, TheLastCodeOutlivesTheUpsObject) {
    auto channel = Channel();
    {
        QVUPS first(channel.get(), &Note, this);
        // Record 148 failing gives 1, the lost controller.
        EXPECT_EQ(Feed(first, 148, 12), 1u);
    }
    QVUPS second(channel.get(), &Note, this);
    // The last code is kept across UPS objects, so the second object starts as after a lost
    // controller.
    EXPECT_EQ(QVUPS::GetPreviousChange(), QVUPS::NOTIFY_CONTROLLER_LOST);
    EXPECT_EQ(Feed(second, 2, 7), 0u);  // still no comm lost right after a lost controller
    EXPECT_EQ(Feed(second, 5, 0), 3u);
    // Once a meter record was answered (code 3), result 7 gives comm lost again.
    EXPECT_EQ(Feed(second, 2, 7), 9u);
}

TEST_F(ComponentTest, AnUnexpectedRecordThrowsButNeverEndsTheConsumer) {
    auto channel = Channel();
    QVUPS ups(channel.get(), &Note, this);
    CPollingData data;
    data.SetMsgID(3);
    data.SetStatus(0);
    // Id 3 is not a polled record: Callback throws.
    EXPECT_THROW(ups.Callback(&data), ExceptionInvalidNotification);
    // ConsumerCallback takes the same record without letting the exception out.
    EXPECT_NO_THROW(QVUPS::ConsumerCallback(&ups, &data));
    // Without a callback nothing is reported, but the meters still follow.
    QVUPS quiet(channel.get(), nullptr, nullptr);
    data.SetMsgID(msg::OutputData);
    protocol::NIDIMeterDataType output;
    output.valuePresent[3] = 1;
    data.SetOutputData(output);
    quiet.Callback(&data);
    // The meter count is 40 with a single value present, so it does not count present values.
    EXPECT_EQ(quiet.getMetersAndStatus()->getNumOutputMeters(), 40);
}

TEST_F(ComponentTest, PhasesFromTheValidMeters) {
    auto channel = Channel();
    QVUPS ups(channel.get(), nullptr, nullptr);
    // Before any meter record arrives, both phase counts are -1.
    EXPECT_EQ(ups.getNumberOfPhases(), -1);
    EXPECT_EQ(ups.getNumberOfInputPhases(), -1);
    struct Case {
        std::vector<size_t> valid;
        int phases;
    };
    // Present indices 3, 4 and 8 give three phases, 3 and 7 two, and 6 alone one; 4 and 5 alone,
    // or no index, give -1. The same block is fed as output and as input, so both counts must
    // agree.
    for (const Case& c : {Case{{4, 5}, -1}, Case{{3, 4, 8}, 3}, Case{{6}, 1}, Case{{3, 7}, 2}, Case{{}, -1}}) {
        protocol::NIDIMeterDataType meters;
        for (size_t k : c.valid) meters.valuePresent[k] = 1;
        CPollingData data;
        data.SetStatus(0);
        data.SetMsgID(msg::OutputData);
        data.SetOutputData(meters);
        ups.Callback(&data);
        data.SetMsgID(msg::InputData);
        data.SetInputData(meters);
        ups.Callback(&data);
        EXPECT_EQ(ups.getNumberOfPhases(), c.phases);
        EXPECT_EQ(ups.getNumberOfInputPhases(), c.phases);
    }
}

// ---- Access codes ---------------------------------------------------------------

std::string PlainConsoleCode(const QVAccessCodes& codes) {
    // Zero-filled, so the cut at the first zero byte stays inside the 50 bytes.
    AccessCodeBytes bytes{};
    codes.GetConsoleAccessCode(bytes.data());
    return std::string(reinterpret_cast<const char*>(bytes.data()),
                       std::find(bytes.begin(), bytes.end(), 0) - bytes.begin());
}

TEST_F(ComponentTest, AccessCodesAreVerifiedAndChangedWithoutTouchingTheConsolesCode) {
    // A light controller with the test's options: no UPS object, and no request sent while it is
    // built.
    QVController light(kFakeServiceAddress, Options());
    EXPECT_EQ(light.getUps(), nullptr);
    EXPECT_EQ(server_.ReceivedCount(), 0u);  // the light controller sends nothing
    QVAccessCodes* codes = light.getAccessCode();
    ASSERT_NE(codes, nullptr);
    codes->SetConsoleAccessCode("console");

    EXPECT_TRUE(codes->VerifyAccessCode(kServiceCode, false));
    EXPECT_FALSE(codes->VerifyAccessCode("wrong", false));
    EXPECT_TRUE(codes->VerifyAccessCode(kServiceCode, true, kFakeServiceAddress));
    // Verifying against the service leaves the console's own code untouched.
    EXPECT_EQ(PlainConsoleCode(*codes), "console");

    // The scripted service answers result 8 to a wrong old code, and the change reports false.
    EXPECT_FALSE(codes->SetNewAccessCode("wrong", "n3w", false));
    EXPECT_TRUE(codes->SetNewAccessCode(kServiceCode, "n3w", false));
    EXPECT_FALSE(codes->VerifyAccessCode(kServiceCode, false));
    EXPECT_TRUE(codes->VerifyAccessCode("n3w", false));
    // Both halves of message 3 travel as 50-byte scrambled fields.
    const auto requests = server_.Received();
    // Searched from the end, so this is the latest change request.
    const auto change = std::find_if(requests.rbegin(), requests.rend(),
                                     [](const ReceivedDatagram& r) { return r.id() == 3; });
    ASSERT_NE(change, requests.rend());
    const AccessCodeBytes oldField = QVAccessCodes::ScrambledField(kServiceCode);
    const AccessCodeBytes newField = QVAccessCodes::ScrambledField("n3w");
    for (size_t i = 0; i < kAccessCodeSize; ++i) {
        EXPECT_EQ(change->payload(i), oldField[i]) << i;
        EXPECT_EQ(change->payload(50 + i), newField[i]) << i;
    }

    // No answer: the exception, and the console's code as it was.
    service_.Set(msg::NodeInfo, Silent());
    EXPECT_THROW(codes->VerifyAccessCode("n3w", false), ExceptionCommunicationsError);
    EXPECT_EQ(PlainConsoleCode(*codes), "console");
}

TEST(AccessCodeFieldTest, ZeroFilledCutToFiftyThenScrambledWhole) {
    const std::string longCode(60, 'k');
    // Only the first 50 characters count: 60 characters scramble like their first 50.
    EXPECT_EQ(QVAccessCodes::ScrambledField(longCode), QVAccessCodes::ScrambledField(longCode.substr(0, 50)));
    AccessCodeBytes field = QVAccessCodes::ScrambledField("ab");
    // Unscrambling restores the plain text followed by zero fill.
    common::UnscrambleBytes(field.data(), field.size());
    EXPECT_EQ(field[0], 'a');
    EXPECT_EQ(field[1], 'b');
    for (size_t i = 2; i < field.size(); ++i) EXPECT_EQ(field[i], 0) << i;
    // No code is 50 zero bytes, as a service keeps a code never set.
    EXPECT_EQ(QVAccessCodes::ScrambledField(""), AccessCodeBytes{});
    // A field of zeros passes through PlainAccessCode unchanged.
    EXPECT_EQ(PlainAccessCode(AccessCodeBytes{}), AccessCodeBytes{});
}

// ---- Discovery -------------------------------------------------------------------

class DiscoveryTest : public ComponentTest {
protected:
    // Broadcasts to the scripted service and collects for a while (real time).
    int Search(QVFindControllers& find, int max = 10) {
        // The baseline from which the broadcast's requests are counted.
        const size_t before = server_.ReceivedCount();
        EXPECT_EQ(find.SendBroadcast(kFakeServiceAddress), 1);
        // Listening starts only after two more requests reached the server.
        EXPECT_TRUE(server_.WaitForCount(before + 2));
        int added = 0;
        // Listens for 300 ms of real time. max - added keeps the total reported within max.
        const int64_t end = platform::realClock().nowMs() + 300;
        while (platform::realClock().nowMs() < end) {
            added += find.ListenForControllers(max - added);
            platform::realClock().sleepMs(10);
        }
        return added;
    }
};

TEST_F(DiscoveryTest, EachControllerOnceOnlyKindFiveAnswers) {
    QVController light(kFakeServiceAddress, Options());
    std::shared_ptr<QVFindControllers> find = QVController::getFindControllers();
    ASSERT_NE(find, nullptr);
    find->ClearControllerList();
    // The first listen asks the bound controller directly, even for none.
    EXPECT_EQ(find->ListenForControllers(0), 1);
    EXPECT_EQ(find->ListenForControllers(0), 0);
    EXPECT_EQ(find->GetControllerCount(), 1);
    EXPECT_EQ(find->GetNodeAddress(0), kFakeServiceAddress);
    EXPECT_EQ(find->GetHostName(0), "fakehost");
    EXPECT_EQ(find->GetVNName(0), "Quorvex (1.0)");
    EXPECT_EQ(find->IsMember(0), 0);

    // Its answers on both ports are the same service.
    EXPECT_EQ(Search(*find), 0);
    EXPECT_EQ(find->GetControllerCount(), 1);

    struct Case {
        const char* what;
        uint8_t kind;
        bool shortBlock;
        int added;
    };
    for (const Case& c : {Case{"another kind", 3, false, 0}, Case{"a block cut short", 5, true, 0},
                          Case{"a second service", 5, false, 1}}) {
        SCOPED_TRACE(c.what);
        // Each case moves the service to a new address. Only kind 5 with a full block is added.
        service_.SetNode([&c](NIDIGetNodeInfoType& node) {
            node.nodeKind = c.kind;
            node.address.assign("127.0.0.5");
        });
        if (c.shortBlock) {
            NIDIGetNodeInfoType node;
            node.address.assign("127.0.0.5");
            node.nodeKind = 5;
            std::vector<uint8_t> payload = PayloadOf(node);
            payload.resize(200);  // no kind byte
            service_.Set(msg::NodeInfo, {true, 0, payload});
        } else {
            // Back to the default payload, which now carries the changed node.
            service_.Set(msg::NodeInfo, {});
        }
        EXPECT_EQ(Search(*find), c.added);
    }
    EXPECT_EQ(find->GetControllerCount(), 2);
    EXPECT_EQ(find->GetNodeAddress(1), "127.0.0.5");
    // Indexes past the list or below 0 give an empty address or name and 0 flags.
    EXPECT_EQ(find->GetNodeAddress(2), "");
    EXPECT_EQ(find->GetHostName(-1), "");
    EXPECT_EQ(find->IsMember(2), 0);
    EXPECT_EQ(find->AccessCodeMatch(2), 0);

    // A new search starts from an empty list and asks the bound service again.
    find->ClearControllerList();
    EXPECT_EQ(find->GetControllerCount(), 0);
    // After clearing, the direct request to the bound service is sent again.
    EXPECT_EQ(find->ListenForControllers(0), 1);
}

TEST_F(DiscoveryTest, AddingAServiceByAddress) {
    QVController light(kFakeServiceAddress, Options());
    std::shared_ptr<QVFindControllers> find = QVController::getFindControllers();
    find->ClearControllerList();
    EXPECT_EQ(find->AddSpecificController(kFakeServiceAddress), kFakeServiceAddress);
    EXPECT_EQ(find->AddSpecificController(kFakeServiceAddress), kFakeServiceAddress);  // no duplicate test here
    EXPECT_EQ(find->GetControllerCount(), 2);

    // The service now answers as a member.
    service_.SetNode([](NIDIGetNodeInfoType& node) {
        node.nodeType = 2;
        node.controllerAddress.assign("127.0.0.9");
    });
    try {
        find->AddSpecificController(kFakeServiceAddress);
        FAIL() << "a member was added as a controller";
    } catch (const ExceptionMemberFound& found) {
        EXPECT_EQ(found.GetControllerAddress(), "127.0.0.9");
    }
    // The member is listed even though the call throws: a third entry, flagged as a member, with
    // its controller's address.
    EXPECT_EQ(find->GetControllerCount(), 3);
    EXPECT_EQ(find->IsMember(2), 1);
    EXPECT_EQ(find->GetControllerAddress(2), "127.0.0.9");

    // A name that cannot be resolved throws a communication error.
    EXPECT_THROW(find->AddSpecificController("no-such-host-anywhere"), ExceptionCommunicationsError);
    EXPECT_TRUE(find->GroupControlerAlive(kFakeServiceAddress));
    service_.Set(msg::NodeInfo, Silent());
    // With node information silent the service counts as not alive.
    EXPECT_FALSE(find->GroupControlerAlive(kFakeServiceAddress));
}

TEST_F(DiscoveryTest, TheDiscoveryObjectHoldsOneSuspensionAndOutlivesItsController) {
    auto first = Open();
    ASSERT_TRUE(first->isPolling());
    std::shared_ptr<QVFindControllers> find = QVController::getFindControllers();
    // The discovery object holds at most one suspension of the controller's polling.
    find->SuspendPoll();
    EXPECT_FALSE(first->isPolling());
    find->SuspendPoll();
    find->ResumePoll();
    EXPECT_TRUE(first->isPolling());  // one suspension, however often asked
    find->ResumePoll();
    EXPECT_TRUE(first->isPolling());
    // Its suspension and the controller's own are counted apart.
    first->SuspendPolling();
    // The controller's own suspension is not released by the discovery object's resume.
    find->SuspendPoll();
    find->ResumePoll();
    EXPECT_FALSE(first->isPolling());
    first->ResumePolling();
    EXPECT_TRUE(first->isPolling());

    // The controller goes while the suspension is held.
    find->SuspendPoll();
    // The controller goes while the suspension is held; the shared discovery object stays usable
    // for liveness checks, broadcasts and resuming.
    first.reset();
    ASSERT_EQ(QVController::getFindControllers(), find);
    EXPECT_TRUE(find->GroupControlerAlive(kFakeServiceAddress));
    EXPECT_EQ(find->SendBroadcast(kFakeServiceAddress), 1);
    find->ResumePoll();
    // A new controller brings a new discovery object; the list stays.
    find->ClearControllerList();
    // One entry listed before the new controller is built.
    find->ListenForControllers(0);
    QVController second(kFakeServiceAddress, Options());
    // Building a controller installs a new process-wide discovery object, which still sees the one
    // listed entry.
    EXPECT_NE(QVController::getFindControllers(), find);
    EXPECT_EQ(QVController::getFindControllers()->GetControllerCount(), 1);
}

// A dialog on the window thread keeps using the discovery object it holds
// while controllers open on workers (each replacing the process-wide one)
// and while the controller whose channel it used goes.
TEST_F(DiscoveryTest, ADialogKeepsItsDiscoveryObjectWhileControllersOpenOnWorkers) {
    auto light = std::make_unique<QVController>(kFakeServiceAddress, Options());
    const std::shared_ptr<QVFindControllers> held = QVController::getFindControllers();
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // Loops through the discovery calls until stopped, counting completed rounds so the main
    // thread can see progress.
    std::thread dialog([&] {
        while (!stop.load()) {
            held->GetControllerCount();
            held->GroupControlerAlive(kFakeServiceAddress);
            held->SendBroadcast(kFakeServiceAddress);
            held->ListenForControllers(1);
            held->SuspendPoll();
            held->ResumePoll();
            rounds.fetch_add(1);
        }
    });
    // Waits up to 20 s of real time for more rounds; false if the dialog stalled.
    auto waitForRounds = [&rounds](int more) {
        const int target = rounds.load() + more;
        const int64_t end = platform::realClock().nowMs() + 20000;
        while (rounds.load() < target && platform::realClock().nowMs() < end) platform::realClock().sleepMs(5);
        return rounds.load() >= target;
    };
    for (int i = 0; i < 3; ++i) {
        auto opening = OpenControllerAsync(kFakeServiceAddress, &Note, this, Options());
        EXPECT_EQ(opening.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        std::unique_ptr<QVController> opened = opening.get();
        EXPECT_NE(QVController::getFindControllers(), held);
        // The dialog completes a round after each replacement of the process-wide object.
        EXPECT_TRUE(waitForRounds(1));
    }
    light.reset();
    // The dialog keeps running after the controller whose channel it used is gone.
    EXPECT_TRUE(waitForRounds(2));
    stop.store(true);
    dialog.join();
    // The held object still reaches the service after the dialog thread ended.
    EXPECT_TRUE(held->GroupControlerAlive(kFakeServiceAddress));
}

}  // namespace
}  // namespace core
