// The USB HID transport against fake power devices: which device is taken,
// identification, the blocks the XCP side reads, polling and loss of
// communication, and the transport operations.

#include <gtest/gtest.h>

#include "comm/hid/hid_identify.h"
#include "comm/xcp/xcp_query.h"
#include "comm/xcp/xcp_transport.h"
#include "hid_test_fixture.h"

namespace transport_hid_test {

using commtest::HidLinkTest;
namespace hidpath = sim::hidpath;

// The HID Power Device usage page; a UPS needs this page with application usage 0x04, as the first
// test's devices show.
constexpr uint16_t kPower = 0x84;

// A device whose application collection is not a UPS.
sim::HidDescriptorBuilder otherDevice(uint16_t page, uint16_t usage) {
    // One application collection with one field, enough for enumeration to read the page and usage
    // but holding nothing a UPS needs.
    sim::HidDescriptorBuilder b;
    b.application("Device", page, usage);
    sim::HidFieldShape shape;
    shape.usage = 0x30;
    b.field("Voltage", shape);
    b.end();
    return b;
}

// Devices are tried in bus order. The unopenable device, the non-power page, power usage 0x05 and
// the UPS usage with a truncated descriptor are all passed over. Of the two good UPSes, the first
// (product 0x0101) is taken, as the host text shows.
TEST_F(HidLinkTest, TheFirstPowerDeviceThatIsAUpsIsTaken) {
    bus.addUnopenable();
    addDevice(otherDevice(0x01, 0x06), 0x1111);   // a keyboard
    addDevice(otherDevice(kPower, 0x05), 0x2222);  // a power supply, not a UPS
    auto broken = addDevice(otherDevice(kPower, 0x04), 0x3333);
    broken->serveDescriptor({0x05, 0x84, 0x09, 0x04, 0xA1, 0x01, 0x27});  // cut short
    sim::StandardHidUpsOptions first;
    first.productId = 0x0101;
    addUps(first);
    sim::StandardHidUpsOptions second;
    second.productId = 0x0202;
    addUps(second);

    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    char host[64];
    ASSERT_EQ(comm::XcpTransportHostText(*connection, host, sizeof host), comm::XCPERR_NOERROR);
    EXPECT_STREQ(host, "HID VID:PID 0x051D:0x0101");
    EXPECT_EQ(connection->emulated, 1);
}

// A failed connect must leave the connection closed with no transport state.
TEST_F(HidLinkTest, NoPowerDeviceIsAConnectFailureThatLeavesNothingOpen) {
    addDevice(otherDevice(0x01, 0x02));
    EXPECT_EQ(connect(), comm::XCPERR_CONNECTFAILED);
    EXPECT_EQ(connection->connectionType, comm::XCP_TYPE_CLOSED);
    EXPECT_EQ(connection->transportState, nullptr);
}

TEST_F(HidLinkTest, IdentificationOfAVendor051DUps) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    const comm::HidIdentity& id = device().identity;
    EXPECT_EQ(id.modelCode, 470);
    EXPECT_EQ(id.topology, 1);
    EXPECT_EQ(id.outputConfiguration, 64);
    EXPECT_EQ(id.vendorKind, comm::HID_VENDOR_KIND_14);
    // A manufacturer text of more than eight characters is shortened.
    EXPECT_EQ(id.manufacturer, "APC");
    EXPECT_EQ(id.nominalInputVolts, 230);
    EXPECT_EQ(id.nominalFrequency, 50);
    EXPECT_EQ(id.wattRating, 980u);
    EXPECT_EQ(id.outletCount, 1);
    EXPECT_EQ(connection->modelText, "Smart-UPS 1500 RT");
    EXPECT_EQ(connection->serialNumberText, "QV1500RT0042");
    // The address names the device once it is configured.
    EXPECT_STREQ(connection->address->c_str(), "HID VID:PID 0x051D:0x0002");

    char model[64];
    ASSERT_EQ(comm::XcpGetModelName(model, sizeof model, 1, connection.get()), comm::XCPERR_NOERROR);
    EXPECT_STREQ(model, "Smart-UPS 1500 RT");
    int32_t code = 0;
    // The rating comes back as the return value and the status through code.
    EXPECT_EQ(comm::XcpGetRatingVA(0, &code, connection.get()), 1500u);
    EXPECT_EQ(code, comm::XCPERR_NOERROR);
    char address[64];
    // The address text uses the model text after configuration, while the host text uses vendor
    // and product ids.
    ASSERT_EQ(comm::XcpTransportAddressText(*connection, address, sizeof address), comm::XCPERR_NOERROR);
    EXPECT_STREQ(address, "HID Smart-UPS 1500 RT");
}

TEST_F(HidLinkTest, VendorRulesForTheMakerWithIndexedStrings) {
    struct Case {
        const char* manufacturer;
        uint16_t kind;
        uint16_t model;
    };
    // Its own products by the product table; a customer's brand word in the
    // manufacturer text makes it kind 19.
    const Case cases[] = {{"Maker Electric", comm::HID_VENDOR_KIND_16, 490}, {"Corvane", comm::HID_VENDOR_KIND_19, 571}};
    for (const Case& c : cases) {
        // A fresh bus and connection for each case, wired by hand, so each case sees only its own
        // device.
        sim::FakeHidBus freshBus;
        sim::StandardHidUpsOptions options;
        options.vendorId = 0x0463;
        options.manufacturer = c.manufacturer;
        options.product = "Ranger 1000";
        options.vendorStrings = true;
        auto device0463 = sim::MakeStandardHidUps(clock, options);
        freshBus.add(device0463);
        connection = comm::XcpCreateConnection(clock);
        connection->hidDevices = &freshBus;
        ASSERT_EQ(comm::XcpConnect(comm::XCP_TYPE_HID, "HID", nullptr, 0, 0, comm::XCP_CONNECT_NOVERIFY,
                                   connection.get()),
                  comm::XCPERR_NOERROR);
        EXPECT_EQ(device().identity.vendorKind, c.kind) << c.manufacturer;
        EXPECT_EQ(device().identity.modelCode, c.model) << c.manufacturer;
        // Texts from the indexed strings: model, serial, firmware "SW: CD".
        EXPECT_EQ(connection->modelText, "Ranger 1000");
        EXPECT_EQ(connection->firmwareText, "SW: CD");
        EXPECT_EQ(device().identity.firmwareVersion, 0x0203);
        // Reports 254 and 255 are never read, neither at configuration nor by polling.
        nextPoll();
        block('3');
        EXPECT_GT(device0463->totalReads(), 0u);
        EXPECT_EQ(device0463->readsOf(254), 0u);
        EXPECT_EQ(device0463->readsOf(255), 0u);
        // Reset before freshBus goes out of scope at the end of the iteration, so the connection
        // never outlives the bus it points to.
        connection.reset();
    }
}

// The same strings on the default vendor do get report 255 read, which also becomes the highest
// report id.
TEST_F(HidLinkTest, OtherVendorsReadReport255) {
    sim::StandardHidUpsOptions options;
    options.vendorStrings = true;  // carries reports 254 and 255
    addUps(options);
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    EXPECT_GT(ups->readsOf(255), 0u);
    EXPECT_EQ(device().highestReportId, 255u);
}

// A change at the device is seen only after nextPoll. On mains loss byte 1 goes from 0xD2 to 0x5A,
// while byte 3 stays the same. The utility-failed query and alarm 168 follow it.
TEST_F(HidLinkTest, StatusFollowsTheMains) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    std::vector<uint8_t> status = block('3');
    ASSERT_EQ(status.size(), 19u);
    EXPECT_EQ(status[0], 0x50);
    EXPECT_EQ(status[1], 0xD2);  // mains present, output powered, double conversion
    EXPECT_EQ(status[3], 0x9C);
    EXPECT_EQ(status[4], 0x65);
    EXPECT_EQ(u16(status, 5), 0xFFFF);
    EXPECT_EQ(u16(status, 11), 0xFFFF);
    int32_t code = 0;
    EXPECT_FALSE(comm::XcpIsUtilityFailed(0, &code, connection.get()));

    sim::SetHidUpsMains(*ups, false);
    nextPoll();
    status = block('3');
    ASSERT_EQ(status.size(), 19u);
    EXPECT_EQ(status[1], 0x5A);  // on battery: no mains bit, 0x18 set
    EXPECT_EQ(status[3], 0x9C);
    EXPECT_TRUE(comm::XcpIsUtilityFailed(1, &code, connection.get()));
    EXPECT_TRUE(comm::XcpGetAlarm(168, 1, &code, connection.get()));
    EXPECT_EQ(code, comm::XCPERR_NOERROR);

    // An outlet's status carries its number last.
    status = block('3', {1});
    // An outlet's status is one byte longer than the main block.
    ASSERT_EQ(status.size(), 20u);
    EXPECT_EQ(status[0], 0x50);
    EXPECT_EQ(status[19], 1);
}

TEST_F(HidLinkTest, MetersComeInTheirFormats) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    int32_t code = 0;
    struct Case {
        uint8_t meter;
        float value;
    };
    const Case cases[] = {
        {34, 27.3f},   // battery volts, tenths
        {35, 100.0f},  // charge %
        {36, 1800.0f}, // runtime s
        {48, 25.0f},   // load %
        {57, 230.0f},  // input volts (numbered input collection)
        {29, 50.0f},   // input hertz, tenths
        {22, 245.0f},  // output watts
        {63, 27.0f},   // temperature, from 300 kelvin
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(comm::XcpGetMeter(c.meter, 1, &code, connection.get()), c.value, 0.01) << int(c.meter);
        EXPECT_EQ(code, comm::XCPERR_NOERROR) << int(c.meter);
    }
    // Meter 1 is not supplied by this device, so only code is checked.
    comm::XcpGetMeter(1, 1, &code, connection.get());
    EXPECT_EQ(code, comm::XCPERR_METERNOTSUPPORTED);

    // A new report value shows up only after the next poll.
    ups->set(hidpath::kCharge, 64);
    nextPoll();
    EXPECT_NEAR(comm::XcpGetMeter(35, 1, &code, connection.get()), 64.0f, 0.01);
}

// Read counts per report id show the ratings report (8) read once, at configuration only, and the
// status report (3) read once per polling pass.
TEST_F(HidLinkTest, PollingReadsOnlyChangingReportsAtMostOncePerSecond) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    const uint32_t ratingsReads = ups->readsOf(8);
    const uint32_t statusReads = ups->readsOf(3);
    EXPECT_EQ(ratingsReads, 1u);
    block('3');  // within 5 s of the configuration: no poll
    EXPECT_EQ(ups->readsOf(3), statusReads);
    nextPoll();
    block('3');
    block('4');  // the same second: no second pass
    EXPECT_EQ(ups->readsOf(3), statusReads + 1);
    // One second later, the next block request starts another pass.
    clock.advance(1000);
    block('4');
    EXPECT_EQ(ups->readsOf(3), statusReads + 2);
    EXPECT_EQ(ups->readsOf(8), ratingsReads);
}

TEST_F(HidLinkTest, ThreeReportsFailingInOnePassLoseCommunication) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    // With every read failing, a single pass marks communication lost, and the block read returns
    // UPSCOMMLOST.
    ups->failReads(true);
    nextPoll();
    int32_t code = 0;
    block('3', {}, &code);
    EXPECT_EQ(code, comm::XCPERR_UPSCOMMLOST);
    EXPECT_EQ(device().commState, comm::HID_COMM_LOST);
    // From now on nothing reaches the device until the link is opened again.
    ups->failReads(false);
    // From here the total read count must not change, whether through a poll, a block request or a
    // write.
    const uint32_t reads = ups->totalReads();
    nextPoll();
    block('4', {}, &code);
    EXPECT_EQ(code, comm::XCPERR_UPSCOMMLOST);
    const uint8_t frame[] = {0xAB, 0x01, '3', 0x21};
    EXPECT_EQ(comm::XcpTransportWrite(*connection, frame, sizeof frame), comm::XCPERR_UPSCOMMLOST);
    EXPECT_EQ(ups->totalReads(), reads);
}

TEST_F(HidLinkTest, AReportFailingTwiceStillCounts) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    // Two failing reports in a pass do not end communication.
    ups->failReport(2, true);
    ups->failReport(3, true);
    nextPoll();
    int32_t code = 0;
    block('3', {}, &code);
    EXPECT_EQ(code, comm::XCPERR_NOERROR);
    // The failing report keeps being read, at least three times here.
    EXPECT_EQ(ups->readsOf(2) >= 3, true);
}

// A frame must start with 0xAB, and its length byte must match what follows: 0x05 with one command
// byte after it is BADLENGTH. A null frame is rejected before anything else.
TEST_F(HidLinkTest, WriteChecksTheFrameAndKeepsTheQueryFormsThirdParameter) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    const uint8_t noStart[] = {0xAA, 0x01, '3', 0x21};
    EXPECT_EQ(comm::XcpTransportWrite(*connection, noStart, sizeof noStart), comm::XCPERR_BADSFDHEADER);
    const uint8_t badLength[] = {0xAB, 0x05, '3', 0x21};
    EXPECT_EQ(comm::XcpTransportWrite(*connection, badLength, sizeof badLength), comm::XCPERR_BADLENGTH);
    EXPECT_EQ(comm::HidWriteRequest(*connection, nullptr, 4), comm::XCPERR_VOIDPOINTER);

    // Three parameter bytes are given; the transport keeps the command and only the third
    // parameter, 9, as auxiliary.
    const std::vector<uint8_t> query = comm::XcpBuildRequestFrame(0x95, 3, std::vector<uint8_t>{0xFF, 7, 9}.data());
    EXPECT_EQ(comm::XcpTransportWrite(*connection, query.data(), static_cast<uint32_t>(query.size())),
              comm::XCPERR_NOERROR);
    EXPECT_EQ(connection->lastCommand, 0x95);
    EXPECT_EQ(connection->auxiliary, std::vector<uint8_t>{9});
}

TEST_F(HidLinkTest, AnUnknownRequestIsAnsweredNotImplementedAndTheAnswerStays) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    int32_t code = 0;
    // An unknown block fails with BLOCKNOTSUPPORTED, while a write of an unknown command prepares
    // a NOTIMPLEMENTED acknowledge that stays until it is read.
    block('Z', {}, &code);
    EXPECT_EQ(code, comm::XCPERR_BLOCKNOTSUPPORTED);
    // The prepared acknowledge is what the next read returns, not a block.
    const uint8_t frame[] = {0xAB, 0x01, 0xEE, 0x66};
    ASSERT_EQ(comm::XcpTransportWrite(*connection, frame, sizeof frame), comm::XCPERR_NOERROR);
    uint8_t reply[8] = {};
    ASSERT_EQ(comm::XcpTransportRead(*connection, reply, 6), comm::XCPERR_NOERROR);
    // Byte 1 of the acknowledge is 9, the result code is at byte 4, and the unknown command is
    // echoed at byte 5.
    EXPECT_EQ(reply[1], 9);
    EXPECT_EQ(reply[4], comm::CDR_NOTIMPLEMENTED);
    EXPECT_EQ(reply[5], 0xEE);
    // Nothing is left after the frame's checksum.
    EXPECT_EQ(comm::XcpTransportRead(*connection, reply, 1), comm::XCPERR_NOERROR);
    // The seventh byte is the checksum, so an eighth read finds nothing and gives SHORTREAD.
    EXPECT_EQ(comm::XcpTransportRead(*connection, reply, 1), comm::XCPERR_SHORTREAD);
}

TEST_F(HidLinkTest, TimeoutIsStoredAndZeroMeansTheDefault) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    ASSERT_EQ(comm::XcpSetTimeout(500, connection.get()), comm::XCPERR_NOERROR);
    EXPECT_EQ(device().timeoutMs, 500u);
    // Zero stores the 2000 ms default rather than 0, and XcpGetTimeout returns the stored value.
    ASSERT_EQ(comm::XcpSetTimeout(0, connection.get()), comm::XCPERR_NOERROR);
    int32_t code = 0;
    EXPECT_EQ(comm::XcpGetTimeout(&code, connection.get()), 2000u);
    EXPECT_EQ(device().timeoutMs, 2000u);
}

TEST_F(HidLinkTest, IdentificationCommandIsAnsweredWithTheIdentificationBlock) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    int32_t code = 0;
    EXPECT_EQ(command(0xA0, {}, nullptr, &code), comm::CDR_ACCEPTED);
    EXPECT_EQ(code, comm::XCPERR_NOERROR);
}

TEST_F(HidLinkTest, CloseFreesTheDeviceAndAReopenConfiguresAgain) {
    addUps();
    ASSERT_EQ(connect(), comm::XCPERR_NOERROR);
    // Release frees the transport state. hidDevices is set again before the reconnect, which
    // configures the device anew.
    EXPECT_EQ(comm::XcpReleaseConnection(connection.get()), comm::XCPERR_NOERROR);
    EXPECT_EQ(connection->transportState, nullptr);
    connection->hidDevices = &bus;
    ASSERT_EQ(comm::XcpConnect(comm::XCP_TYPE_HID, "HID", nullptr, 0, 0, 0, connection.get()), comm::XCPERR_NOERROR);
    EXPECT_TRUE(device().configured);
}

}  // namespace transport_hid_test
