// The USB-kit transport against a fake kit and UPS, and the libusb kit on a
// machine without the device.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "comm/transports/usb_kit_transport.h"
#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_frame.h"
#include "comm/xcp/xcp_transport.h"
#include "fake_xcp_ups.h"
#include "platform/clock.h"
#include "sim/fake_usb_kit.h"

namespace {

using commtest::BlockReply;
using commtest::IdentificationData;
using commtest::IdentityShape;

// Fixture whose connection builds its kit from a fake USB bus on a virtual clock, so attach waits
// and reply gaps take no real time. The connection is declared last and so destroyed first, while
// the bus its factory uses still exists.
class UsbKitTest : public ::testing::Test {
protected:
    void plugIn(uint16_t vendor) {
        // The fake device reports the given vendor and product id 0x0002; its product and serial
        // strings are what the connect test reads back.
        device = std::make_shared<sim::FakeUsbKitDevice>(clock, vendor, 0x0002);
        device->setStrings("Kit UPS 2000", "KS0042");
        bus = std::make_unique<sim::FakeUsbBus>(device);
    }
    int32_t connect(const char* address = "0", const char* secondText = nullptr) {
        // Without plugIn the bus has no device, which the attach-wait test relies on.
        if (!bus) {
            bus = std::make_unique<sim::FakeUsbBus>(nullptr);
        }
        connection = comm::XcpCreateConnection(clock);
        // The factory captures this and reads bus when it is called, so a bus made after this line
        // is still the one used.
        connection->usbKitFactory = [this] { return bus->makeKit(); };
        return comm::XcpConnect(comm::XCP_TYPE_USBKIT, address, secondText, 0, 0, comm::XCP_CONNECT_NOVERIFY,
                                connection.get());
    }
    // The identification block, answered in two pieces, the second after gapMs.
    void answerInTwoPieces(int64_t gapMs, const sim::Bytes& trailer = {}) {
        device->respond([gapMs, trailer](const sim::Bytes& frame) {
            std::vector<sim::FakeUsbPiece> pieces;
            // Only requests whose third byte is '1' or '3' are answered; any other request gets no
            // pieces.
            if (frame.size() >= 3 && frame[2] == '1') {
                IdentityShape shape;
                shape.model = "Kit UPS 2000";
                sim::Bytes reply = BlockReply('1', IdentificationData(shape));
                reply.insert(reply.end(), trailer.begin(), trailer.end());
                // The first half goes after 5 ms and the rest after gapMs; an odd length puts the
                // extra byte in the second piece, e.g. 21 bytes split into 10 and 11.
                const size_t half = reply.size() / 2;
                pieces.push_back({5, sim::Bytes(reply.begin(), reply.begin() + static_cast<long>(half))});
                pieces.push_back({gapMs, sim::Bytes(reply.begin() + static_cast<long>(half), reply.end())});
            } else if (frame.size() >= 3 && frame[2] == '3') {
                pieces.push_back({5, BlockReply('3', sim::Bytes(19, 0))});
            }
            return pieces;
        });
    }
    int32_t readIdentification() {
        int32_t code = 0;
        // The block is released before it is read; code stays 0 if the read never sets it.
        comm::XcpReleaseBlock('1', 0, nullptr, connection.get());
        comm::XcpReadBlock('1', &code, connection.get());
        return code;
    }

    // Fixed virtual start time; it only moves when the code under test sleeps on it.
    platform::VirtualClock clock{1700000000, 0};
    std::shared_ptr<sim::FakeUsbKitDevice> device;
    std::unique_ptr<sim::FakeUsbBus> bus;
    std::unique_ptr<comm::XcpConnection> connection;
};

TEST_F(UsbKitTest, ConnectTakesTheAttachedDeviceAndReadsItsStrings) {
    plugIn(comm::kUsbKitVendorA);
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    char text[64];
    ASSERT_EQ(comm::XcpTransportAddressText(*connection, text, sizeof text), comm::XCPERR_NOERROR);
    EXPECT_STREQ(text, "KS0042");
    EXPECT_EQ(comm::UsbKitStateOf(*connection)->product, "Kit UPS 2000");
    EXPECT_EQ(bus->registered(), 1);
    // A second open on the same link is refused as already connected.
    EXPECT_EQ(comm::XcpTransportOpen(*connection, 0), comm::XCPERR_ALREADYCONNECTED);
    connection.reset();
    EXPECT_EQ(bus->registered(), 0);
}

TEST_F(UsbKitTest, AReplyInTwoPiecesIsJoinedWhenTheSecondComesInTime) {
    plugIn(comm::kUsbKitVendorA);
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    // The 500 ms gap is joined and the 600 ms gap is not, which places the transport's wait for
    // the second piece between the two.
    answerInTwoPieces(500);
    EXPECT_EQ(readIdentification(), comm::XCPERR_NOERROR);
    const std::vector<sim::FakeUsbRequest> requests = device->requests();
    ASSERT_FALSE(requests.empty());
    // Vendor 0x0592 takes its frames with its own control request.
    EXPECT_EQ(requests.back().requestType, 0x00);
    EXPECT_EQ(requests.back().request, 7);
    EXPECT_EQ(requests.back().value, 0x0304);
    EXPECT_EQ(requests.back().frame, commtest::Request('1'));

    answerInTwoPieces(600);
    EXPECT_NE(readIdentification(), comm::XCPERR_NOERROR);
}

TEST_F(UsbKitTest, BytesAfterTheLastFrameAreNotCounted) {
    plugIn(comm::kUsbKitVendorA);
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    // Three bytes follow the identification frame; the read reports a short read and counts only
    // the frame's bytes.
    answerInTwoPieces(100, {0xAB, 0x00, 0x11});
    const sim::Bytes request = commtest::Request('1');
    ASSERT_EQ(comm::UsbKitWrite(*connection, request.data(), static_cast<uint32_t>(request.size())),
              comm::XCPERR_NOERROR);
    uint8_t buffer[comm::kUsbKitBufferSize];
    uint32_t count = 0;
    EXPECT_EQ(comm::UsbKitRead(*connection, buffer, sizeof buffer, &count), comm::XCPERR_SHORTREAD);
    IdentityShape shape;
    shape.model = "Kit UPS 2000";
    EXPECT_EQ(count, BlockReply('1', IdentificationData(shape)).size());
}

TEST_F(UsbKitTest, OtherVendorsGetAStatusRequestAfterEveryFlush) {
    plugIn(comm::kUsbKitVendorB);
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    answerInTwoPieces(100);
    EXPECT_EQ(readIdentification(), comm::XCPERR_NOERROR);
    const std::vector<sim::FakeUsbRequest> requests = device->requests();
    ASSERT_GE(requests.size(), 2u);
    // The request before the identification one is a fixed four-byte frame, and the identification
    // itself goes out with request type 0x42 and request 0x0D instead of the other vendor's.
    EXPECT_EQ(requests[requests.size() - 2].frame, (sim::Bytes{0xAB, 0x01, 0x33, 0x21}));
    EXPECT_EQ(requests.back().requestType, 0x42);
    EXPECT_EQ(requests.back().request, 0x0D);
    EXPECT_EQ(requests.back().frame, commtest::Request('1'));
}

TEST_F(UsbKitTest, AnAddressOfFiveCharactersIsRefusedBeforeTheKitStarts) {
    plugIn(comm::kUsbKitVendorA);
    // A five-character address fails before any kit registers and leaves the connection closed; a
    // four-character one connects and keeps its low byte as device number: 1234 is 0x4D2, so 0xD2,
    // 210.
    EXPECT_EQ(connect("12345"), comm::XCPERR_CONNECTFAILED);
    EXPECT_EQ(bus->registered(), 0);
    EXPECT_EQ(connection->connectionType, comm::XCP_TYPE_CLOSED);
    EXPECT_EQ(connect("1234"), comm::XCPERR_NOERROR);
    EXPECT_EQ(comm::UsbKitStateOf(*connection)->deviceNumber, 1234 & 0xFF);
}

TEST_F(UsbKitTest, SuspendAndResumeByPowerEvents) {
    plugIn(comm::kUsbKitVendorA);
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    answerInTwoPieces(100);
    // Power event 4 suspends the kit and blocks reads until the resume event; event 2 leaves it
    // suspended.
    bus->powerEvent(4);
    EXPECT_EQ(comm::UsbKitCheckState(*connection), comm::XCPERR_DEVICE_SUSPENDED);
    EXPECT_EQ(readIdentification(), comm::XCPERR_DEVICE_SUSPENDED);
    bus->powerEvent(2);  // changes nothing
    EXPECT_EQ(comm::UsbKitCheckState(*connection), comm::XCPERR_DEVICE_SUSPENDED);
    bus->powerEvent(platform::kUsbPowerResumed);
    EXPECT_EQ(comm::UsbKitCheckState(*connection), comm::XCPERR_NOERROR);
    EXPECT_EQ(readIdentification(), comm::XCPERR_NOERROR);
}

TEST_F(UsbKitTest, ADetachedDeviceIsNotOpen) {
    plugIn(comm::kUsbKitVendorA);
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    // After detach both the state check and a write report the connection as not open.
    bus->detach();
    EXPECT_EQ(comm::UsbKitCheckState(*connection), comm::XCPERR_CONNNOTOPEN);
    const sim::Bytes request = commtest::Request('1');
    EXPECT_EQ(comm::XcpTransportWrite(*connection, request.data(), static_cast<uint32_t>(request.size())),
              comm::XCPERR_CONNNOTOPEN);
}

TEST_F(UsbKitTest, NothingAttachesWithinFiveSeconds) {
    // With an empty bus the connect fails only after at least kUsbKitAttachWaitMs of virtual
    // sleep, and it leaves no transport state.
    EXPECT_EQ(connect(), comm::XCPERR_CONNECTFAILED);
    EXPECT_GE(clock.sleptMs(), comm::kUsbKitAttachWaitMs);
    EXPECT_EQ(bus->registered(), 0);
    EXPECT_EQ(connection->transportState, nullptr);
}

TEST_F(UsbKitTest, ADeviceWhoseInterfaceCannotBeSelectedIsNotTaken) {
    plugIn(comm::kUsbKitVendorA);
    device->failSetInterface(true);
    EXPECT_EQ(connect(), comm::XCPERR_CONNECTFAILED);
}

TEST_F(UsbKitTest, QuickDiscoverOnlyChecksThePresence) {
    plugIn(comm::kUsbKitVendorA);
    // The second text "QUICK_DISCOVER" connects without reading the device's info or serial.
    ASSERT_EQ(connect("0", "QUICK_DISCOVER"), comm::XCPERR_NOERROR);
    EXPECT_FALSE(comm::UsbKitStateOf(*connection)->haveInfo);
    EXPECT_TRUE(comm::UsbKitStateOf(*connection)->serial.empty());
}

TEST(UsbKitLibusb, WithoutADeviceTheConnectFails) {
    platform::VirtualClock clock{1700000000, 0};
    // No usbKitFactory is set here, unlike in the fixture.
    auto connection = comm::XcpCreateConnection(clock);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(comm::XcpConnect(comm::XCP_TYPE_USBKIT, "0", nullptr, 0, 0, comm::XCP_CONNECT_NOVERIFY, connection.get()),
              comm::XCPERR_CONNECTFAILED);
    EXPECT_EQ(connection->connectionType, comm::XCP_TYPE_CLOSED);
    // The attach wait runs on the virtual clock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
