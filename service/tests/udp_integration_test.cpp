// The real program in a temporary install root, on the protocol's fixed
// ports (3068, 3069) of loopback: these tests run one at a time.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "common/little_endian.h"
#include "common/scramble.h"
#include "program_test_helpers.h"
#include "protocol/nidi.h"
#include "service/base/request_router.h"
#include "platform/os_name.h"

namespace {

using namespace service_test;
using platform::SocketAddress;

constexpr const char* kCode = "opensesame";
constexpr uint32_t kLoopback = 0x7F000001u;
constexpr uint32_t kOtherHost = 0x7F000002u;  // loopback too, but not this computer's address
constexpr uint32_t kThirdHost = 0x7F000003u;

std::vector<uint8_t> code(const std::string& text) {
    const auto field = ScrambledCode(text);
    return std::vector<uint8_t>(field.begin(), field.end());
}

std::string textAt(const std::vector<uint8_t>& payload, size_t offset, size_t length) {
    const char* start = reinterpret_cast<const char*>(payload.data() + offset);
    return std::string(start, strnlen(start, length));
}

// Every reply of the service is at least one normal datagram long.
constexpr size_t kNormalPayload = 512 - 3;
// Generous: a reply comes in milliseconds, but a loaded machine running
// sanitized builds side by side can stall the service for seconds.
constexpr int64_t kReplyMs = 10000;

// A request that must be answered. A missing or short reply fails the test
// and comes back as a zero payload of normal length with result 0xFF, so the
// checks that follow fail instead of reading bytes that never came.
NidiReply answered(NidiClient& client, uint8_t id, const std::vector<uint8_t>& payload,
                   const SocketAddress& to = SocketAddress::loopback(3069)) {
    NidiReply reply = client.request(id, payload, to, kReplyMs);
    if (!reply.received || reply.payload.size() < kNormalPayload) {
        ADD_FAILURE() << "request " << int{id} << (reply.received ? ": short reply" : ": no reply");
        reply.result = 0xFF;
        reply.payload.resize(std::max(reply.payload.size(), kNormalPayload), 0);
    }
    return reply;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class ServiceProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A UPS class without a driver: these tests are about the transport
        // and the router, and every UPS request answers at once.
        auto settings = DefaultSettings(kCode);
        settings.upsClass = 6;
        root_.writeStandardConfig(settings);
    }
    void TearDown() override {
        if (service_) {
            EXPECT_TRUE(service_->endedCleanly());
            if (HasFailure()) {
                for (const auto& line : service_->outputLines()) {
                    std::cerr << "  service: " << line << "\n";
                }
            }
        }
    }
    // A service left running by an earlier run (or another suite) would keep
    // ours off the network and answer in its place.
    static void expectPortsFree() {
        ASSERT_TRUE(NidiClient(kLoopback, 3069).ok()) << "127.0.0.1:3069 is held by another program";
        ASSERT_TRUE(NidiClient(0, 3068).ok()) << "port 3068 is held by another program";
    }
    void start(const std::vector<std::string>& arguments = {"/RUN"}) {
        ASSERT_NO_FATAL_FAILURE(expectPortsFree());
        service_ = std::make_unique<RunningService>(root_, arguments);
        ASSERT_TRUE(service_->started());
        ASSERT_TRUE(service_->waitUntilServing());
    }
    TempInstallRoot root_;
    std::unique_ptr<RunningService> service_;
};

TEST_F(ServiceProgramTest, AnswersNodeInformationAndStopsInOrder) {
    ASSERT_NO_FATAL_FAILURE(start());
    NidiClient client;
    // A status request first: the start-up connect is answered before it.
    EXPECT_EQ(answered(client, 2, {}).result, 0);

    const NidiReply reply = answered(client, 0, code(kCode));
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.size, 512u);
    EXPECT_EQ(reply.marker, 0xFE);
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.id, 0);
    EXPECT_EQ(reply.from, SocketAddress::loopback(3069));
    const auto& p = reply.payload;
    std::string host = platform::hostNameOf(kLoopback);
    host = host.empty() ? "localhost" : host.substr(0, host.find('.'));
    EXPECT_EQ(textAt(p, 0, 50), host + " UPS Group ");
    EXPECT_EQ(textAt(p, 50, 25), platform::CurrentOsName().substr(0, 24));
    EXPECT_EQ(textAt(p, 75, 25), "Quorvex (6.0.4.1)");
    EXPECT_EQ(p[100], 1);
    EXPECT_EQ(p[101], 1);  // a controller
    EXPECT_EQ(textAt(p, 102, 32), host);
    EXPECT_EQ(textAt(p, 134, 32), "127.0.0.1");
    EXPECT_EQ(textAt(p, 166, 5), "3069");
    EXPECT_EQ(textAt(p, 171, 32), "Test Group");
    EXPECT_EQ(p[240], 1);  // the code matched
    for (int id = 0; id < 254; ++id) {
        EXPECT_EQ(p[241 + id], service::RequestModeTable::defaultMode(static_cast<uint8_t>(id)) != 0 ? 1 : 0) << id;
    }
    EXPECT_EQ(p[241 + 254], 1);  // allowed by the connect
    EXPECT_EQ(p[496], 1);  // UPS kind while the connect has no driver's word yet
    EXPECT_EQ(p[497], 5);

    EXPECT_EQ(answered(client, 0, code("wrong")).payload[240], 0);

    // Discovery: one answer from each interface, this one among them.
    ASSERT_TRUE(client.send(0, code(kCode), SocketAddress::loopback(3068)));
    bool fromLoopback = false;
    while (!fromLoopback) {
        const NidiReply r = client.receive(kReplyMs);
        if (!r.received) {
            break;
        }
        EXPECT_EQ(r.from.port, 3069);
        if (r.from == SocketAddress::loopback(3069)) {
            fromLoopback = true;
            EXPECT_EQ(textAt(r.payload, 134, 32), "127.0.0.1");
        }
    }
    EXPECT_TRUE(fromLoopback);

    const int status = service_->stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> stops;
    for (const auto& line : service_->outputLines()) {
        if (line.rfind("Service status:", 0) == 0 &&
            (line.find("stop pending") != std::string::npos || line.find("stopped") != std::string::npos)) {
            stops.push_back(line);
        }
    }
    ASSERT_EQ(stops.size(), 8u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_NE(stops[i].find("checkpoint " + std::to_string(i + 1) + ","), std::string::npos) << stops[i];
    }
    EXPECT_NE(stops[7].find("stopped"), std::string::npos);
}

TEST_F(ServiceProgramTest, RoutesAndRefusesRequests) {
    ASSERT_NO_FATAL_FAILURE(start());
    NidiClient a, b, c;
    // Three status requests within one worker period: one poll, three replies.
    for (NidiClient* client : {&a, &b, &c}) {
        ASSERT_TRUE(client->send(2, {}, SocketAddress::loopback(3069)));
    }
    const NidiReply ra = a.receive(kReplyMs), rb = b.receive(kReplyMs), rc = c.receive(kReplyMs);
    ASSERT_TRUE(ra.received && rb.received && rc.received);
    EXPECT_EQ(ra.result, 0);
    EXPECT_EQ(ra.payload, rb.payload);
    EXPECT_EQ(ra.payload, rc.payload);
    EXPECT_EQ(ra.payload[20], 255);  // no UPS connected

    EXPECT_EQ(answered(a, 4, {}).result, 1);    // not served to the network
    EXPECT_EQ(answered(a, 200, {}).result, 1);  // no such message
    EXPECT_EQ(answered(a, 113, {}).marker, 0xFD);  // an extended reply
    EXPECT_EQ(answered(a, 113, {}).size, 8192u);

    // Another computer: the access code decides.
    NidiClient remote(kOtherHost);
    ASSERT_TRUE(remote.ok());
    EXPECT_EQ(answered(remote, 34, code(kCode)).result, 8);  // not proven yet
    EXPECT_EQ(answered(remote, 0, code(kCode)).payload[240], 1);
    EXPECT_EQ(answered(remote, 34, code("wrong")).result, 8);
    EXPECT_EQ(answered(remote, 104, {15, 0, 25, 0, 3, 0}).result, 0);
    NidiClient third(kThirdHost);
    EXPECT_EQ(answered(third, 104, {15, 0, 25, 0, 3, 0}).result, 8);
    EXPECT_EQ(answered(third, 126, {}).result, 8);  // stored passwords stay home
    EXPECT_TRUE(answered(a, 14, {}).received);  // still serving
    const int status = service_->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ServiceProgramTest, SettingsFilesRoundTrip) {
    // A version-0 record with bytes in its holes and reserved space. No
    // driver, and the load segments already decided: the first poll would
    // otherwise rewrite those two bytes whenever it happens to run.
    auto settings = DefaultSettings(kCode);
    settings.version = 0;
    settings.upsClass = 6;
    settings.segmentControlValid = 1;
    settings.segmentControlEnabled = 1;
    settings.unused143 = 0x5A;
    settings.reserved[27] = 0xA5;
    root_.writeSettings(settings);
    common::StatisticsRecord stats;
    stats.currentAnomalies = 3;
    stats.totalAnomalies = 70000;
    stats.timeOfLastReset = 1600000000;
    const auto statsImage = common::packRecord(stats);
    root_.writeFile("Config/Voltsentinel.dat", {statsImage.begin(), statsImage.end()});
    common::ProductModelRecord names;
    common::setText(names.productName, "Maker");
    common::setText(names.modelName, "Model 1500");
    common::ScrambleBytes(names.productName.data(), 25);
    common::ScrambleBytes(names.modelName.data(), 21);
    const auto namesImage = common::packRecord(names);
    root_.writeFile("Config/Voltsentinel.mfg", {namesImage.begin(), namesImage.end()});
    ASSERT_NO_FATAL_FAILURE(start());

    auto expected = common::packRecord(settings);
    expected[0] = 1;  // upgraded: version 1, length 406
    EXPECT_EQ(root_.readFile("Config/Voltsentinel.cfg"), std::vector<uint8_t>(expected.begin(), expected.end()));

    NidiClient client;
    const NidiReply identity = answered(client, 1, {});
    ASSERT_TRUE(identity.received);
    EXPECT_EQ(identity.payload[0], 1);
    EXPECT_EQ(textAt(identity.payload, 1, 21), "Model 1500");
    const NidiReply anomalies = answered(client, 158, {});
    ASSERT_TRUE(anomalies.received);
    EXPECT_EQ(std::vector<uint8_t>(anomalies.payload.begin(), anomalies.payload.begin() + 22),
              std::vector<uint8_t>(statsImage.begin(), statsImage.end()));

    // A local change rewrites exactly its fields.
    const NidiReply changed = answered(client, 104, {20, 0, 30, 0, 4, 0});
    ASSERT_TRUE(changed.received);
    EXPECT_EQ(changed.result, 0);
    expected[398] = 20;
    expected[400] = 30;
    expected[402] = 4;
    EXPECT_EQ(root_.readFile("Config/Voltsentinel.cfg"), std::vector<uint8_t>(expected.begin(), expected.end()));
    struct stat info {};
    ASSERT_EQ(::stat(root_.path("Config/Voltsentinel.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::vector<uint8_t> product(46, 0);
    std::memcpy(product.data(), "New Maker", 9);
    std::memcpy(product.data() + 25, "NM 2", 4);
    const NidiReply renamed = answered(client, 145, product);
    ASSERT_TRUE(renamed.received);
    EXPECT_EQ(renamed.result, 0);
    auto stored = root_.readFile("Config/Voltsentinel.mfg");
    ASSERT_EQ(stored.size(), 46u);
    common::UnscrambleBytes(stored.data(), 25);
    common::UnscrambleBytes(stored.data() + 25, 21);
    EXPECT_EQ(textAt(stored, 0, 25), "New Maker");
    EXPECT_EQ(textAt(stored, 25, 21), "NM 2");

    // The accumulators were created at the first start.
    const auto smb = root_.readFile("Config/VoltsentinelSMB.cfg");
    ASSERT_EQ(smb.size(), 38u);
    const NidiReply accumulators = answered(client, 134, {});
    ASSERT_TRUE(accumulators.received);
    EXPECT_EQ(std::vector<uint8_t>(accumulators.payload.begin(), accumulators.payload.begin() + 38), smb);
    EXPECT_EQ(service_->stop(), 0);
}

TEST_F(ServiceProgramTest, MemberProtocol) {
    NidiClient member(kOtherHost, 3069);
    if (!member.ok()) {
        FAIL() << "127.0.0.2:3069 cannot be bound beside the service on this machine";
    }
    ASSERT_NO_FATAL_FAILURE(start());
    NidiClient console;
    auto registration = [](const std::string& address) {
        std::vector<uint8_t> p(70, 0);
        std::memcpy(p.data(), "member-pc", 9);
        std::memcpy(p.data() + 32, address.data(), address.size());
        p[64] = 0x11;
        p[67] = 0x44;
        p[68] = 7;
        return p;
    };
    auto listed = [&console]() {
        const NidiReply list = answered(console, 144, {});
        return list.payload.size() >= 78 ? list.payload[2] : 0xEE;  // entry 0's in-use byte
    };

    // Sender checks: the request port, and the address in the payload.
    NidiClient wrongPort(kOtherHost);
    ASSERT_TRUE(wrongPort.send(35, registration("127.0.0.2"), SocketAddress::loopback(3069)));
    ASSERT_TRUE(member.send(35, registration("127.0.0.9"), SocketAddress::loopback(3069)));
    EXPECT_FALSE(member.receive(800).received);
    EXPECT_EQ(listed(), 0);

    ASSERT_TRUE(member.send(35, registration("127.0.0.2"), SocketAddress::loopback(3069)));
    const NidiReply accessNotice = member.receive(kReplyMs);
    ASSERT_TRUE(accessNotice.received);
    EXPECT_EQ(accessNotice.id, 3);
    EXPECT_EQ(std::vector<uint8_t>(accessNotice.payload.begin(), accessNotice.payload.begin() + 50), code(kCode));
    EXPECT_EQ(std::vector<uint8_t>(accessNotice.payload.begin() + 50, accessNotice.payload.begin() + 100), code(kCode));
    const NidiReply statusNotice = member.receive(kReplyMs);
    ASSERT_TRUE(statusNotice.received);
    EXPECT_EQ(statusNotice.id, 2);
    EXPECT_NE(common::getU32(statusNotice.payload.data() + 500), 0u);  // the service's time
    EXPECT_EQ(listed(), 1);

    const NidiReply entry = answered(console, 37, {0, 0});
    EXPECT_EQ(entry.result, 0);
    EXPECT_EQ(common::getU16(entry.payload.data()), 0);
    EXPECT_EQ(entry.payload[2], 1);
    EXPECT_EQ(textAt(entry.payload, 3, 32), "member-pc");
    EXPECT_EQ(textAt(entry.payload, 35, 32), "127.0.0.2");
    EXPECT_EQ(entry.payload[67], 0x11);
    EXPECT_EQ(entry.payload[71], 7);
    EXPECT_EQ(answered(console, 37, {64, 0}).result, 3);
    const NidiReply full = answered(console, 144, {});
    EXPECT_EQ(full.marker, 0xFD);
    EXPECT_EQ(common::getU16(full.payload.data()), 1);  // computer number 1; this computer is 0

    // Reports: 80 carries no reply; 152 above the service's countdown is echoed capped.
    ASSERT_TRUE(member.send(80, {3, 0, 30, 0}, SocketAddress::loopback(3069)));
    std::vector<uint8_t> report(74, 0);
    std::memcpy(report.data(), "member-pc", 9);
    std::memcpy(report.data() + 32, "127.0.0.2", 9);
    common::putU16(report.data() + 70, 99);
    common::putU16(report.data() + 72, 45);
    ASSERT_TRUE(member.send(152, report, SocketAddress::loopback(3069)));
    const NidiReply echo = member.receive(kReplyMs);
    ASSERT_TRUE(echo.received);
    EXPECT_EQ(echo.id, 152);
    EXPECT_EQ(common::getU16(echo.payload.data() + 70), 2);  // the service's countdownTime
    EXPECT_EQ(common::getU16(echo.payload.data() + 72), 45);
    const NidiReply capped = answered(console, 37, {0, 0});
    EXPECT_EQ(common::getU16(capped.payload.data() + 74), 2);
    EXPECT_EQ(common::getU16(capped.payload.data() + 76), 45);

    ASSERT_TRUE(wrongPort.send(36, {}, SocketAddress::loopback(3069)));
    EXPECT_EQ(listed(), 1);
    ASSERT_TRUE(member.send(36, {}, SocketAddress::loopback(3069)));
    for (int i = 0; i < 20 && listed() != 0; ++i) {
    }
    EXPECT_EQ(listed(), 0);
    EXPECT_EQ(service_->stop(), 0);
}

TEST_F(ServiceProgramTest, StopRequestEndsTheForegroundProgram) {
    ASSERT_NO_FATAL_FAILURE(start());
    NidiClient client;
    EXPECT_EQ(answered(client, 34, {}).result, 0);  // from this computer: no code asked
    const int status = service_->waitForExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto lines = service_->outputLines();
    EXPECT_TRUE(contains(lines, "checkpoint 7,"));
    EXPECT_TRUE(contains(lines, "stopped"));
}

TEST_F(ServiceProgramTest, HoldFlagHoldsTheStart) {
    root_.writeText("Flag/VoltsentinelHold.txt", "installer at work");
    ASSERT_NO_FATAL_FAILURE(expectPortsFree());
    service_ = std::make_unique<RunningService>(root_);
    ASSERT_TRUE(service_->started());
    EXPECT_FALSE(service_->waitUntilServing(1500));
    root_.remove("Flag/VoltsentinelHold.txt");
    EXPECT_TRUE(service_->waitUntilServing());
    EXPECT_EQ(service_->stop(), 0);
}

}  // namespace
