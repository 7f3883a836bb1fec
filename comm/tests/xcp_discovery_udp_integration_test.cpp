// Discovery of network cards over UDP on loopback: a broadcast to the
// loopback network's broadcast address (never the limited broadcast or an
// interface's) reaches two simulated cards, each answer fills a record with
// its sender; a card code that cannot be a card's sends nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "platform/clock.h"
#include "upssim_process.h"

using namespace comm;
using commtest::UpssimProcess;

namespace {

constexpr const char* kLoopbackBroadcast = "127.255.255.255";
// Passed to every discovery call as its millisecond limit.
constexpr uint32_t kTimeoutMs = 500;

class UdpDiscoveryTest : public ::testing::Test {
protected:
    // The first card listens on port 0, so the system picks a free port. The second card must bind
    // that same port on its own address because a discovery sends to a single port. A fatal
    // failure here makes gtest skip the test body.
    void SetUp() override {
        if (!UpssimProcess::built()) {
            FAIL() << "the simulator is not built: " << UpssimProcess::program();
        }
        // Both cards on one port; the first picks it.
        first = std::make_unique<UpssimProcess>(std::vector<std::string>{
            "--protocol", "xcp-udp", "--listen", "127.0.0.2:0", "--model", "Card Two"});
        ASSERT_TRUE(first->ready());
        // Read only after ready(), so it is the port actually bound and not the 0 that was asked
        // for.
        port = first->port();
        second = std::make_unique<UpssimProcess>(std::vector<std::string>{
            "--protocol", "xcp-udp", "--listen", "127.0.0.3:" + std::to_string(port), "--model", "Card Three"});
        ASSERT_TRUE(second->ready());
    }

    // XcpDiscoverUps fills records through an array of pointers into the vector, so records must
    // not grow or shrink while the call runs. It returns how many records were filled and writes
    // the error code to result.
    uint32_t discover(const char* address, const char* code, std::vector<XcpDiscoveryRecord>& records,
                      int32_t& result) {
        std::vector<XcpDiscoveryRecord*> pointers;
        for (XcpDiscoveryRecord& record : records) {
            pointers.push_back(&record);
        }
        return XcpDiscoverUps(pointers.data(), static_cast<uint32_t>(pointers.size()), XCP_TYPE_UDP, port, address,
                              code, 0, kTimeoutMs, &result, clock);
    }

    platform::VirtualClock clock{1700000000, 200};
    std::unique_ptr<UpssimProcess> first;
    std::unique_ptr<UpssimProcess> second;
    // Stays 0 until SetUp copies the first card's bound port; both discover() and the second card
    // rely on it.
    uint16_t port = 0;
};

// Four records are offered but only two cards answer, so exactly two are filled and the rest keep
// their default values.
TEST_F(UdpDiscoveryTest, TwoCardsAnsweringABroadcastFillTwoRecords) {
    std::vector<XcpDiscoveryRecord> records(4);
    int32_t result = -1;
    ASSERT_EQ(discover(kLoopbackBroadcast, nullptr, records, result), 2u);
    EXPECT_EQ(result, XCPERR_NOERROR);
    // Answers arrive in whatever order the cards reply, so the two filled records are sorted by
    // address before they are compared with the fixed tables below.
    std::sort(records.begin(), records.begin() + 2,
              [](const XcpDiscoveryRecord& a, const XcpDiscoveryRecord& b) { return a.addressText < b.addressText; });
    const char* const addresses[] = {"127.0.0.2", "127.0.0.3"};
    const char* const models[] = {"Card Two", "Card Three"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(addresses[i]);
        EXPECT_EQ(records[i].connectionType, XCP_TYPE_UDP);
        EXPECT_EQ(records[i].addressText, addresses[i]);
        EXPECT_FALSE(records[i].hostText.empty());
        EXPECT_EQ(records[i].modelName, models[i]);
        EXPECT_EQ(records[i].rating, 1500u);
        EXPECT_EQ(records[i].port, port);
    }
    // An unfilled record keeps its default rating of 0.
    EXPECT_EQ(records[2].rating, 0u);
    // Each card logged exactly one request frame AB 01 31, the frame XcpBuildRequestFrame makes
    // for command '1' with no parameters, so one broadcast produced one request per card.
    EXPECT_EQ(first->countLog("RX AB 01 31"), 1u);
    EXPECT_EQ(second->countLog("RX AB 01 31"), 1u);
}

// A card code of six characters is sent. Codes of five or seven characters fail with
// XCPERR_PARAMINVALID before any datagram leaves, which the RX counts at the end confirm.
TEST_F(UdpDiscoveryTest, ASixCharacterCodeDiscoversAndAnotherLengthSendsNothing) {
    std::vector<XcpDiscoveryRecord> records(2);
    int32_t result = -1;
    EXPECT_EQ(discover(kLoopbackBroadcast, "QV7010", records, result), 2u);
    for (const char* code : {"QV701", "QV70100"}) {
        SCOPED_TRACE(code);
        std::vector<XcpDiscoveryRecord> none(2);
        EXPECT_EQ(discover(kLoopbackBroadcast, code, none, result), 0u);
        EXPECT_EQ(result, XCPERR_PARAMINVALID);
    }
    // Only the first discovery reached the cards.
    EXPECT_EQ(first->countLog("RX"), 1u);
    EXPECT_EQ(second->countLog("RX"), 1u);
}

// Sent to one card's own address instead of the broadcast, so only that card answers and the other
// logs nothing.
TEST_F(UdpDiscoveryTest, ADiscoveryOfOneCardFindsOnlyIt) {
    std::vector<XcpDiscoveryRecord> records(2);
    int32_t result = -1;
    ASSERT_EQ(discover("127.0.0.3", nullptr, records, result), 1u);
    EXPECT_EQ(records[0].addressText, "127.0.0.3");
    EXPECT_EQ(records[0].modelName, "Card Three");
    EXPECT_EQ(first->countLog("RX"), 0u);
}

}  // namespace
