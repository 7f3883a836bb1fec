// The mail-settings and detection requests as the service routes them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "comm/detection/ups_detection.h"
#include "core_rig.h"
#include "protocol/nidi.h"

namespace {

using service::RequestOrigin;
namespace msg = protocol::msg;
namespace result = protocol::nidi_result;

constexpr RequestOrigin kRemote{service::kFlagNetwork, 0xC0000263u};  // 192.0.2.99
constexpr RequestOrigin kLocal{service::kFlagNetwork | service::kFlagLocalSender, 0x7F000001u};

struct Reply {
    uint8_t result = 0xFF;
    std::vector<uint8_t> payload;
};

class MailDetectionDispatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig_.Start()); }

    Reply send(uint8_t id, std::vector<uint8_t> payload, const RequestOrigin& origin = kLocal) {
        payload.resize(protocol::kNidiPayloadNormal, 0);
        auto reply = std::make_shared<Reply>();
        rig_.core().router().RouteRequest(id, payload.data(), payload.size(), service::kPriorityNetwork,
                                          [reply](const uint8_t* data, size_t length, uint8_t code) {
                                              reply->result = code;
                                              reply->payload.assign(data, data + length);
                                          },
                                          origin);
        rig_.Work();
        return *reply;
    }

    service_test::CoreRig rig_;
};

TEST_F(MailDetectionDispatchTest, SmtpSettingsAreServedToLocalCallersOnly) {
    std::vector<uint8_t> smtp(193, 0);
    std::memcpy(smtp.data(), "smtp.example.test", 17);
    std::memcpy(smtp.data() + 160, "secret", 6);
    EXPECT_EQ(send(msg::SMTPInfoSet, smtp, kRemote).result, result::WrongAccessCode);
    EXPECT_EQ(send(msg::SMTPInfoGet, {}).result, result::NotStored);  // nothing stored yet
    ASSERT_EQ(send(msg::SMTPInfoSet, smtp).result, result::Success);

    const Reply remote = send(msg::SMTPInfoGet, {}, kRemote);
    EXPECT_EQ(remote.result, result::WrongAccessCode);
    EXPECT_EQ(std::search(remote.payload.begin(), remote.payload.end(), smtp.begin() + 160, smtp.begin() + 166),
              remote.payload.end());
    const Reply local = send(msg::SMTPInfoGet, {});
    ASSERT_EQ(local.result, result::Success);
    EXPECT_TRUE(std::equal(smtp.begin(), smtp.end(), local.payload.begin()));
    EXPECT_EQ(send(msg::POP3InfoGet, {}, kRemote).result, result::WrongAccessCode);
}

TEST_F(MailDetectionDispatchTest, ADetectionResultReachesTheClientInTheRecord) {
    protocol::NIDIAutoDetectedUPSType request;
    request.ConnectionType = 9;  // names nothing to probe: the defaults come back
    std::vector<uint8_t> payload(432, 0);
    ASSERT_TRUE(protocol::NIDIPackRecord(request, payload.data(), payload.size()));
    EXPECT_EQ(send(msg::UPSAutoDetectStart, payload, kRemote).result, result::WrongAccessCode);
    ASSERT_EQ(send(msg::UPSAutoDetectStart, payload).result, result::Success);

    Reply reply;
    for (int i = 0; i < 500; ++i) {
        reply = send(msg::UPSAutoDetectResult, {});
        if (reply.result != result::Busy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(reply.result, result::Success);
    const auto record = protocol::NIDIUnpackRecord<protocol::NIDIAutoDetectedUPSType>(reply.payload.data(), 432);
    const auto defaults = comm::DefaultDetectedUps();
    EXPECT_EQ(record.Address, defaults.Address);
    EXPECT_EQ(record.UPSModelDescription, defaults.UPSModelDescription);
    // Not the service's port: the UPS stayed connected and free.
    EXPECT_FALSE(rig_.core().device().IsDetectionRunning());
}

}  // namespace
