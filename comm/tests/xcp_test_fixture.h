#pragma once
// A serial XCP connection to a FakeXcpUps on a virtual clock.

#include <gtest/gtest.h>

#include <memory>

#include "comm/xcp/xcp_connection.h"
#include "fake_xcp_ups.h"
#include "platform/clock.h"

namespace commtest {

class XcpLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection = comm::XcpCreateConnection(clock);
        connection->serialOpener = ups.opener();
    }
    // Opens the link at 9600 baud without the identification check.
    void open(uint32_t flags = comm::XCP_CONNECT_NOVERIFY) {
        ASSERT_EQ(comm::XcpConnect(comm::XCP_TYPE_SERIAL, "/dev/ttyFAKE0", nullptr, 9600, 0, flags, connection.get()),
                  comm::XCPERR_NOERROR);
        ups.clearRequests();
    }

    platform::VirtualClock clock{1700000000, 0};
    FakeXcpUps ups{clock};
    std::unique_ptr<comm::XcpConnection> connection;
};

}  // namespace commtest
