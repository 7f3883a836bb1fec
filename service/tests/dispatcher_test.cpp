/*
 * Tests for request handling in a service core that is built by hand in a temporary install root,
 * with a counting fake driver, a virtual clock and an in-memory event log. The fixture builds the
 * core lazily on the first call to core(), after SetUp has written the standard config. A test can
 * therefore change the settings file before that first call and the core reads the changed file.
 * send() routes a request through the router, as a transport would, then runs worker steps until
 * the queue is empty and returns the captured reply. Requests for the service's own origin skip
 * the router and go to DispatchRequest directly.
 */
#include "service/host/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/little_endian.h"
#include "platform/clock.h"
#include "platform/syslog_log.h"
#include "service/host/service_core.h"
#include "fake_ups_driver.h"
#include "service_test_helpers.h"

namespace dispatcher_test {

using namespace service;
using service_test::DefaultSettings;
using service_test::ScrambledCode;
namespace result = protocol::nidi_result;

// The access code written into the settings by SetUp; requests prove it by sending
// ScrambledCode(kCode).
constexpr const char* kCode = "s3cret";
constexpr RequestOrigin kRemote{kFlagNetwork, 0xC0000263u};  // 192.0.2.99
// A network request marked as coming from this computer, which the protected requests let through
// without any proof of the code.
constexpr RequestOrigin kLocal{kFlagNetwork | kFlagLocalSender, 0x7F000001u};
// No flags and no address: the origin used for the service's own requests, always passed straight
// to DispatchRequest.
constexpr RequestOrigin kOwn{};

using CountingDriver = service_test::FakeUpsDriver;

// What the reply callback saw. The 0xEE default and answered=false make a request that was never
// answered stand out from a real result of 0.
struct Reply {
    uint8_t result = 0xEE;
    std::vector<uint8_t> payload;
    bool answered = false;
};

// A service in a temporary install root, driven by hand: no threads, no
// sockets (the group names a transport this platform does not have).
class DispatcherTest : public ::testing::Test {
protected:
    // Writes the config before any core exists, so the core built later by core() reads these
    // settings.
    void SetUp() override { root_.writeStandardConfig(DefaultSettings(kCode), 2); }

    // Builds the core once and wires the fake driver, the settings and the network group in a
    // fixed order. The driver is installed before ReadServiceConfig and InitUpsData run.
    ServiceCore& core() {
        if (!core_) {
            ServiceCore::Setup setup;
            setup.osName = [] { return std::string("Test OS"); };
            // Counts restarts so a test can check that only a change of connection type restarts
            // the agent.
            setup.restartSnmpAgentHost = [this] { ++agentRestarts_; };
            setup.shutdownSystem = [this] {
                ++shutdowns_;
                // shutdownStarts_ lets a test choose whether the system shutdown reports that it
                // started.
                return shutdownStarts_;
            };
            core_ = std::make_unique<ServiceCore>(paths_, options_, clock_, log_, setup);
            auto driver = std::make_unique<CountingDriver>(core_->device().dataForDrivers());
            // Marks byte 2 of each polled status with 0x5A, so the status test can tell that a
            // reply came from a real poll.
            driver->onPoll = [](comm::UpsDataBlock& data) { data.reportedStatus.setU8(2, 0x5A); };
            driver_ = driver.get();
            core_->device().setDriver(DriverKind::XcpUps, std::move(driver));
            EXPECT_TRUE(core_->settings().ReadServiceConfig(options_));
            // Loads the network group whose name, "Test Group", the node-information and group
            // requests report.
            EXPECT_EQ(core_->network().LoadNetworkGroup(), 0);
            core_->device().InitUpsData();
        }
        return *core_;
    }

    // Routes a request as a transport would and lets the worker answer it.
    Reply send(uint8_t id, std::vector<uint8_t> payload, const RequestOrigin& origin) {
        // Pads or cuts the payload to the reply length of the request, or to 765 bytes when
        // ReplyLength gives 0. A short test payload such as {} is then zero-filled.
        payload.resize(ReplyLength(id) == 0 ? 765 : ReplyLength(id), 0);
        // The callback may be stored in the queue until a worker step runs. Shared ownership keeps
        // the Reply alive until then, and a copy is returned.
        auto reply = std::make_shared<Reply>();
        core().router().RouteRequest(id, payload.data(), payload.size(), kPriorityNetwork,
                                     [reply](const uint8_t* data, size_t length, uint8_t result) {
                                         reply->result = result;
                                         reply->payload.assign(data, data + length);
                                         reply->answered = true;
                                     },
                                     origin);
        // One worker step can answer several queued requests, so the loop stops on an empty queue
        // rather than after a fixed number of steps.
        while (core().queue().readyCount() > 0) {
            core().WorkerStep();
        }
        return *reply;
    }

    // The code field exactly as a client sends it, scrambled the same way the stored access code
    // is.
    static std::vector<uint8_t> codePayload(const std::string& code) {
        const auto field = ScrambledCode(code);
        return std::vector<uint8_t>(field.begin(), field.end());
    }

    template <class T>
    static std::vector<uint8_t> payloadOf(const T& record) {
        // Sized to the extended payload so any record fits, with the rest left at zero.
        std::vector<uint8_t> bytes(protocol::kNidiPayloadExtended, 0);
        protocol::NIDIPackRecord(record, bytes.data(), bytes.size());
        return bytes;
    }

    // Reads the settings back from disk, so a test checks what was stored and not just what the
    // core holds in memory.
    common::ServiceConfigRecord fileSettings() const {
        const auto bytes = root_.readFile("Config/Voltsentinel.cfg");
        return common::unpackRecord<common::ServiceConfigRecord>(bytes.data(), bytes.size());
    }

    service_test::TempInstallRoot root_;
    platform::InstallPaths paths_{root_.root()};
    platform::VirtualClock clock_;
    platform::MemoryEventLog log_;
    ServiceOptions options_;
    std::unique_ptr<ServiceCore> core_;
    // Non-owning pointer into the driver that the core owns. It stays valid while core_ lives.
    CountingDriver* driver_ = nullptr;
    int agentRestarts_ = 0;
    int shutdowns_ = 0;
    bool shutdownStarts_ = true;
};

TEST_F(DispatcherTest, NodeInformationTellsWhetherTheCodeMatched) {
    const struct {
        uint8_t id;
        const char* code;
        RequestOrigin origin;
        // The accessCodeAccepted value expected in the reply. Both ids return node information
        // whether or not the code matched.
        uint8_t accepted;
    } cases[] = {
        {0, kCode, kRemote, 1},
        {0, "wrong", kRemote, 0},
        {84, "", kLocal, 1},  // a caller on this computer is not asked for the code
        {84, "wrong", kRemote, 0},
    };
    for (const auto& c : cases) {
        // Node information answers with result 0 even for a wrong code. The outcome is carried in
        // the record.
        const Reply reply = send(c.id, codePayload(c.code), c.origin);
        ASSERT_TRUE(reply.answered);
        EXPECT_EQ(reply.result, 0);
        const auto info =
            protocol::NIDIUnpackRecord<protocol::NIDIGetNodeInfoType>(reply.payload.data(), reply.payload.size());
        EXPECT_EQ(info.accessCodeAccepted, c.accepted) << int(c.id) << " " << c.code;
        EXPECT_EQ(info.osName.str(), "Test OS");
        EXPECT_EQ(info.groupName.str(), "Test Group");
        EXPECT_EQ(info.nodeKind, 5);
    }
}

TEST_F(DispatcherTest, ProtectedRequestsNeedALocalOrProvenCaller) {
    protocol::NIDICommParamsDataType params;
    params.PollingInterval = 20;
    params.Timeout = 30;
    params.Retries = 1;
    const auto set = payloadOf(params);

    // Request 104 changes the communication parameters. A remote caller with no proof is refused,
    // and the file keeps its earlier polling interval of 15.
    EXPECT_EQ(send(104, set, kRemote).result, result::WrongAccessCode);
    EXPECT_EQ(fileSettings().pollingInterval, 15);
    // A wrong code grants nothing, so the next 104 is still refused.
    send(0, codePayload("wrong"), kRemote);
    EXPECT_EQ(send(104, set, kRemote).result, result::WrongAccessCode);

    send(0, codePayload(kCode), kRemote);  // proves the code for ten minutes
    EXPECT_EQ(send(104, set, kRemote).result, result::Success);
    EXPECT_EQ(fileSettings().pollingInterval, 20);
    // Another address proved nothing.
    EXPECT_EQ(send(104, set, RequestOrigin{kFlagNetwork, 0xC0000264u}).result, result::WrongAccessCode);
    // One millisecond past the grant period the proof has lapsed for the remote address, while the
    // local caller still gets in.
    clock_.advance(AccessGrants::kGrantMs + 1);
    EXPECT_EQ(send(104, set, kRemote).result, result::WrongAccessCode);
    EXPECT_EQ(send(104, set, kLocal).result, result::Success);
    // Reading is open to all.
    EXPECT_EQ(send(103, {}, kRemote).result, result::Success);
}

TEST_F(DispatcherTest, WithoutAnAccessCodeProtectedRequestsAreLocalOnly) {
    // Done before the first core() call, so the core starts with an empty access code.
    root_.writeSettings(DefaultSettings(""));
    const Reply node = send(0, codePayload(""), kRemote);
    const auto info = protocol::NIDIUnpackRecord<protocol::NIDIGetNodeInfoType>(node.payload.data(), node.payload.size());
    // With no code set, any code is accepted in node information. Protected requests are still
    // refused to remote callers.
    EXPECT_EQ(info.accessCodeAccepted, 1);
    // Request 34 sets the loop-end flag, which the checks before and after the local call show.
    EXPECT_EQ(send(34, codePayload(""), kRemote).result, result::WrongAccessCode);
    EXPECT_FALSE(core().loopEnd().isSet());
    EXPECT_EQ(send(34, {}, kLocal).result, result::Success);
    EXPECT_TRUE(core().loopEnd().isSet());
}

TEST_F(DispatcherTest, CodeCarryingRequestsCompareTheCode) {
    // A valid proof is in place, yet request 34 still compares the code it carries: the wrong one
    // is refused even from the proven address.
    send(0, codePayload(kCode), kRemote);
    EXPECT_EQ(send(34, codePayload("wrong"), kRemote).result, result::WrongAccessCode);
    EXPECT_FALSE(core().loopEnd().isSet());
    EXPECT_EQ(send(34, codePayload(kCode), kRemote).result, result::Success);
    EXPECT_TRUE(core().loopEnd().isSet());
}

TEST_F(DispatcherTest, AccessCodeChangeIsStoredAndVoidsProofs) {
    send(0, codePayload(kCode), kRemote);
    // Request 3 carries the old code followed by the new one.
    auto change = codePayload("wrong");
    const auto fresh = codePayload("n3w");
    change.insert(change.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(send(3, change, kRemote).result, result::WrongAccessCode);  // old code wrong

    auto good = codePayload(kCode);
    good.insert(good.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(send(3, good, kRemote).result, result::Success);
    // The new code is stored scrambled, the same form the client sends.
    EXPECT_EQ(fileSettings().accessCode, ScrambledCode("n3w"));
    // The change voided the earlier proof, so a protected request from the same address is refused
    // again.
    EXPECT_EQ(send(104, payloadOf(protocol::NIDICommParamsDataType{}), kRemote).result, result::WrongAccessCode);
    send(0, codePayload("n3w"), kRemote);
    // After proving the new code, the pair with kCode as the old code no longer matches.
    EXPECT_EQ(send(3, good, kRemote).result, result::WrongAccessCode);  // the old code no longer works
}

TEST_F(DispatcherTest, StatusRequestsWaitingTogetherShareOnePoll) {
    // Builds the core before any request, so driver_ is set before the loop uses the router.
    core();
    std::vector<std::shared_ptr<Reply>> replies;
    for (int i = 0; i < 3; ++i) {
        auto reply = std::make_shared<Reply>();
        std::vector<uint8_t> payload(765, 0);
        // Queues three status requests without running the worker, so they are waiting together
        // when the single step runs.
        core().router().RouteRequest(2, payload.data(), payload.size(), kPriorityNetwork,
                                     [reply](const uint8_t* data, size_t length, uint8_t result) {
                                         reply->result = result;
                                         reply->payload.assign(data, data + length);
                                         reply->answered = true;
                                     },
                                     kRemote);
        replies.push_back(reply);
    }
    core().WorkerStep();
    // One poll answered all three, and every reply carries the same bytes.
    EXPECT_EQ(driver_->polls, 1);
    for (const auto& reply : replies) {
        ASSERT_TRUE(reply->answered);
        EXPECT_EQ(reply->result, 0);
        EXPECT_EQ(reply->payload, replies[0]->payload);
        EXPECT_EQ(reply->payload[2], 0x5A);
        EXPECT_EQ(reply->payload[20], kAlarmNotConnected);  // no UPS connected yet
    }
    // Within the poll rate a request answers from memory.
    send(2, {}, kRemote);
    EXPECT_EQ(driver_->polls, 1);
    // 11000 ms past the first poll is enough to make the next status request poll the driver
    // again.
    clock_.advance(11000);
    send(2, {}, kRemote);
    EXPECT_EQ(driver_->polls, 2);
}

TEST_F(DispatcherTest, QueueHoldsOneHundredTwentyEightRequests) {
    core();
    std::vector<uint8_t> payload(765, 0);
    int answered = 0;
    const auto count = [&answered](const uint8_t*, size_t, uint8_t) { ++answered; };
    // Fills all kSlots (128) places. RouteRequest returns 1 when the request is queued.
    for (size_t i = 0; i < RequestQueue::kSlots; ++i) {
        ASSERT_EQ(core().router().RouteRequest(1, payload.data(), payload.size(), kPriorityNetwork, count, kRemote), 1);
    }
    // The 129th request is turned away with 0 and is never answered, so only 128 answers arrive.
    EXPECT_EQ(core().router().RouteRequest(1, payload.data(), payload.size(), kPriorityNetwork, count, kRemote), 0);
    // A single worker step answers every queued request.
    core().WorkerStep();
    EXPECT_EQ(answered, 128);
}

TEST_F(DispatcherTest, NetworkMayNotSendRefusedIds) {
    for (uint8_t id : {4, 5, 6, 15, 86, 200}) {
        const Reply reply = send(id, {}, kRemote);
        EXPECT_TRUE(reply.answered);
        EXPECT_EQ(reply.result, result::NotServed) << int(id);
    }
    // None of the refused requests reached the driver.
    EXPECT_EQ(driver_->polls, 0);
    // Id 15 is not served even for the service's own origin.
    EXPECT_EQ(core().dispatcher().DispatchRequest(15, nullptr, 0, kOwn), result::NotServed);
}

TEST_F(DispatcherTest, SettingsRequestsRoundTrip) {
    protocol::NIDIShutdownTimingDataType timing;
    timing.winkTime = 7;
    timing.countdownTime = 9;
    // Set before the timing request so the test can check that request 10 also clears this flag.
    core().settings().ChangeServiceConfig([](common::ServiceConfigRecord& r) { r.usingBatteryTimeRemaining = 1; });
    EXPECT_EQ(send(10, payloadOf(timing), kLocal).result, 0);
    EXPECT_EQ(fileSettings().winkTime, 7);
    EXPECT_EQ(fileSettings().countdownTime, 9);
    EXPECT_EQ(fileSettings().usingBatteryTimeRemaining, 0);
    const Reply got = send(9, {}, kRemote);
    // The countdown time sits at byte offset 2 of the request 9 reply, as a 16-bit value.
    EXPECT_EQ(common::getU16(got.payload.data() + 2), 9);

    // The drivers open the shutdown delay requests once they know the UPS.
    core().modes().set(11, kModeAtOnce);
    core().modes().set(12, kModeAtOnce);
    protocol::NIDIShutdownDelayDataType delay;
    delay.DownSystemTime = 300;
    EXPECT_EQ(send(12, payloadOf(delay), kLocal).result, 0);
    // Request 11 reads back the delay that request 12 stored.
    EXPECT_EQ(common::getU16(send(11, {}, kRemote).payload.data()), 300);

    protocol::NIDIBatteryReplaceDateDataType dates;
    dates.replaceDate = 1800000000;
    dates.warningDate = 1790000000;
    EXPECT_EQ(send(129, payloadOf(dates), kLocal).result, 0);
    EXPECT_EQ(root_.readFile("Config/VoltsentinelBatReplaceDate.cfg"),
              (std::vector<uint8_t>{0x00, 0xD2, 0x49, 0x6B, 0x80, 0x3B, 0xB1, 0x6A}));
    EXPECT_EQ(common::getU32(send(128, {}, kRemote).payload.data()), 1800000000u);

    // No value has been stored yet, so request 130 answers NotStored.
    EXPECT_EQ(send(130, {}, kRemote).result, result::NotStored);  // never read
    // The four bytes are 300 in little-endian order, which request 130 then reports.
    EXPECT_EQ(send(131, {0x2C, 0x01, 0, 0}, kLocal).result, 0);
    EXPECT_EQ(common::getU32(send(130, {}, kRemote).payload.data()), 300u);
}

TEST_F(DispatcherTest, DataLogSettings) {
    const struct {
        uint32_t seconds;
        uint32_t minutes;
    } shown[] = {{1800, 30}, {30, 1}, {0, 0}};
    for (const auto& c : shown) {
        core().settings().ChangeServiceConfig([&](common::ServiceConfigRecord& r) { r.dataLogInterval = c.seconds; });
        const Reply reply = send(89, {}, kRemote);
        EXPECT_EQ(common::getU32(reply.payload.data()), c.minutes);
        EXPECT_EQ(common::getU32(reply.payload.data() + 8), 109655u);
    }
    // Interval in minutes, then size in days, each a 32-bit little-endian value. 61 minutes is
    // refused.
    EXPECT_EQ(send(90, {61, 0, 0, 0, 1, 0, 0, 0}, kLocal).result, result::Refused);
    EXPECT_EQ(send(90, {10, 0, 0, 0, 0x11, 0x27, 0, 0}, kLocal).result, result::Refused);  // 10001 days
    EXPECT_EQ(send(90, {10, 0, 0, 0, 20, 0, 0, 0}, kLocal).result, 0);
    // Ten minutes are stored as 600 seconds.
    EXPECT_EQ(fileSettings().dataLogInterval, 600u);
    EXPECT_EQ(fileSettings().dataLogDays, 20u);
    const auto lines = core().statusLines().snapshot();
    const std::string last(lines.lines[4].data());
    EXPECT_NE(last.find("Log rate set to 10 minutes, size 20 days"), std::string::npos) << last;
}

TEST_F(DispatcherTest, ProductAndIdentity) {
    protocol::ProductDataType product;
    product.productName.assign("Maker");
    product.modelName.assign("Model 9");
    EXPECT_EQ(send(145, payloadOf(product), kLocal).result, 0);
    const auto file = root_.readFile("Config/Voltsentinel.mfg");
    // The product data is kept in a file of 46 bytes.
    ASSERT_EQ(file.size(), 46u);
    EXPECT_NE(file[25], 'M');
    const Reply info = send(1, {}, kRemote);
    // Only the first 147 bytes of the reply are unpacked as the identity record.
    const auto identity = protocol::NIDIUnpackRecord<protocol::NIDIUPSInfoDataType>(info.payload.data(), 147);
    EXPECT_EQ(identity.modelNameValid, 1);
    EXPECT_EQ(identity.ModelNameString.str(), "Model 9");
    // The model name comes from the stored product data, while serial validity comes from the
    // driver.
    EXPECT_EQ(identity.serialNumberValid, 1);  // the driver's part
}

TEST_F(DispatcherTest, CountersAndComponents) {
    core().settings().InitSmbStatistics();
    const Reply smb = send(134, {}, kRemote);
    // The first field equals the virtual clock's wall seconds at the time InitSmbStatistics ran.
    EXPECT_EQ(common::getU32(smb.payload.data()), static_cast<uint32_t>(clock_.wallSeconds()));
    // Request 135 is protected: refused to a remote caller and answered for a local one.
    EXPECT_EQ(send(135, {}, kRemote).result, result::WrongAccessCode);
    EXPECT_EQ(send(135, {}, kLocal).result, 0);
    EXPECT_EQ(send(159, {}, kLocal).result, 0);
    EXPECT_EQ(root_.readFile("Config/Voltsentinel.dat").size(), 22u);

    // Two component files in the install root make request 87 count 2.
    root_.writeText("QV3SVC.EXE", "x");
    root_.writeText("QV3EMAIL.EXE", "x");
    EXPECT_EQ(common::getU16(send(87, {}, kRemote).payload.data()), 2);
    // A 16-bit index; index 1 selects the second component, and index 5 is past the end and
    // refused.
    const Reply second = send(88, {1, 0}, kRemote);
    EXPECT_EQ(second.result, 0);
    const auto version =
        protocol::NIDIUnpackRecord<protocol::NIDIComponentVersionDataType>(second.payload.data(), 466);
    EXPECT_EQ(version.fileName.str(), "QV3EMAIL.EXE");
    EXPECT_EQ(version.version.str(), "6.0");
    EXPECT_EQ(version.description.str(), "QV3 Email utility");
    EXPECT_EQ(send(88, {5, 0}, kRemote).result, result::Refused);

    const Reply group = send(141, {}, kRemote);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(group.payload.data())), "Test Group");
}

TEST_F(DispatcherTest, CommunicationSettingsReconnect) {
    auto settings = core().settings().GetCommSettings();
    // Reading these settings is protected because they carry the communities.
    EXPECT_EQ(send(119, {}, kRemote).result, result::WrongAccessCode);  // carries the communities
    settings.DeviceName.assign("/dev/ttyUSB1");
    settings.PortType = 3;
    settings.legacyProtocol = 1;
    // Storing new settings writes the file, creates the flag file because legacyProtocol is set,
    // and reconnects the driver.
    const Reply reply = send(120, payloadOf(settings), kLocal);
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(common::textOf(fileSettings().deviceName), "/dev/ttyUSB1");
    EXPECT_TRUE(root_.exists("Flag/VoltsentinelBCM.txt"));
    EXPECT_EQ(driver_->connects, 1);
    EXPECT_EQ(agentRestarts_, 1);  // a new connection type switches the SNMP agent on
    EXPECT_EQ(core().settings().config().segmentControlEnabled, 0xFF);
    EXPECT_EQ(core().modes().get(254), kModeAtOnce);
    // The same settings again do not change the connection type, so the agent restart count stays
    // at 1.
    send(120, payloadOf(settings), kLocal);
    EXPECT_EQ(agentRestarts_, 1);
}

TEST_F(DispatcherTest, SettingsThatCannotBeStoredAnswerSix) {
    // Builds the core while the settings file is still a file; only then is it replaced by a
    // directory, so every later write fails.
    core();
    root_.remove("Config/Voltsentinel.cfg");
    std::filesystem::create_directory(root_.path("Config/Voltsentinel.cfg"));
    protocol::NIDICommParamsDataType params;
    params.Retries = 9;
    EXPECT_EQ(send(104, payloadOf(params), kLocal).result, result::NotStored);
    // The change stays in memory even though it could not be written.
    EXPECT_EQ(core().settings().config().retries, 9);  // kept in memory
    EXPECT_EQ(send(120, payloadOf(core().settings().GetCommSettings()), kLocal).result, result::NotStored);
}

TEST_F(DispatcherTest, LocalShutdownIsTheServicesOwnRequest) {
    // A local network caller cannot trigger the local shutdown; only the service's own origin can.
    EXPECT_EQ(send(32, {}, kLocal).result, result::Refused);
    EXPECT_EQ(shutdowns_, 0);
    EXPECT_EQ(core().dispatcher().DispatchRequest(32, nullptr, 0, kOwn), 0);
    EXPECT_EQ(shutdowns_, 1);
}

// The status line tells how the local shutdown went; both are red.
TEST_F(DispatcherTest, LocalShutdownReportsItsOutcomeInRed) {
    const struct {
        bool starts;
        const char* line;
    } cases[] = {
        {true, "System shutdown is complete, power down is imminent"},
        {false, "System error during shutdown"},
    };
    for (const auto& c : cases) {
        // Chooses what the shutdown hook returns before the request runs. Both outcomes still
        // answer 0.
        shutdownStarts_ = c.starts;
        EXPECT_EQ(core().dispatcher().DispatchRequest(32, nullptr, 0, kOwn), 0);
        const auto lines = core().statusLines().snapshot();
        const std::string last(lines.lines[4].data());
        EXPECT_NE(last.find(c.line), std::string::npos) << last;
        EXPECT_EQ(lines.colours[4], static_cast<uint16_t>(LineColour::Red)) << c.line;
    }
}

// Run times and channel assignments were set for the fixed minutes on
// battery: shutting down on the remaining run time resets them.
TEST_F(DispatcherTest, BatteryTimeRemainingOnResetsTheShutdownChannels) {
    core().countdowns().InitChannelState(paths_);
    // Puts request 6 in queue mode, ahead of the channel reset.
    core().modes().set(6, kModeQueue);  // the driver serves the battery meters
    for (const uint8_t on : {0, 1}) {
        SCOPED_TRACE(int(on));
        // A fresh computer for each round, placed on channel 2 so a reset to 0 shows.
        const int computer = core().computers().Add("member", "10.0.0.1", {}, 0);
        ASSERT_GT(computer, 0);
        core().computers().setChannel(computer, 2);
        protocol::NIDIBatteryTimeRemainingDataType remaining;
        remaining.UsingBatteryTimeRemaining = on;
        remaining.BatteryTimeRemaining = 5;
        auto payload = payloadOf(remaining);
        // Request 86 is dispatched as the service's own request because the network may not send
        // it.
        EXPECT_EQ(core().dispatcher().DispatchRequest(86, payload.data(), payload.size(), kOwn), 0);
        EXPECT_EQ(core().computers().channelOf(computer), on != 0 ? 0 : 2);
        EXPECT_EQ(fileSettings().usingBatteryTimeRemaining, on);
        // Turning the remaining-run-time option on gives a down-system time of 300, and off gives
        // 90.
        EXPECT_EQ(fileSettings().downSystemTime, on != 0 ? 300 : 90);
    }
    const auto runTimes = root_.readFile("Config/Voltsentinel.rnt");
    ASSERT_EQ(runTimes.size(), 128u);
    EXPECT_EQ(common::getU16(runTimes.data() + 4), 1000);  // not set
}

// Without the XCP UPS driver no version is known: an empty record, the
// value after the block 0.
TEST_F(DispatcherTest, DriverVersionIsEmptyWithoutTheXcpDriver) {
    // Filled with 0xAA so that an echoed payload would show; the reply's first 90 bytes must be
    // zero.
    const Reply reply = send(153, std::vector<uint8_t>(90, 0xAA), kRemote);
    EXPECT_EQ(reply.result, 0);
    ASSERT_GE(reply.payload.size(), 90u);
    EXPECT_EQ(std::vector<uint8_t>(reply.payload.begin(), reply.payload.begin() + 90), std::vector<uint8_t>(90, 0));
}

// The UPScode II driver's own requests, with another driver or none.
TEST_F(DispatcherTest, UpsCodeRequestsWithAnotherDriverAnswerAsTheCatalogueSays) {
    const struct {
        uint8_t upsClass;
        uint8_t id;
        uint8_t result;
    } cases[] = {
        {5, 68, result::NotServed}, {5, 70, result::NotServed}, {5, 71, result::NotServed},
        {5, 98, result::NotServed}, {5, 99, result::NotServed},
        // A class without a driver has no driver block: 68 answers done.
        {7, 68, result::Success},   {7, 70, result::NotServed}, {7, 98, result::NotServed},
    };
    for (const auto& c : cases) {
        // Class 5 keeps the XCP driver that the fixture installed, while class 7 has none.
        core().settings().ChangeServiceConfig([&](common::ServiceConfigRecord& r) { r.upsClass = c.upsClass; });
        // A 257-byte payload of ones, handed to the dispatcher directly as the service's own
        // request.
        std::vector<uint8_t> payload(257, 1);
        EXPECT_EQ(core().dispatcher().DispatchRequest(c.id, payload.data(), payload.size(), kOwn), c.result)
            << int(c.upsClass) << " " << int(c.id);
        // From the network they are refused before any driver is asked.
        EXPECT_EQ(send(c.id, {2, 0, 1, 0}, kLocal).result, result::NotServed) << int(c.id);
    }
}

}  // namespace dispatcher_test
