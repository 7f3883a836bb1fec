// Datagrams typed by hand from the payload layout tables: each expected
// datagram is zeros with the bytes of the filled fields written at datagram
// offset = payload offset + 3. A record packs to exactly these bytes, and
// unpacking them gives the record back.

#include <gtest/gtest.h>

#include "nidi_test_helpers.h"
#include "protocol/nidi.h"

namespace protocol {
namespace {

using protocol_test::datagramOf;
using protocol_test::differences;

template <class T>
std::vector<uint8_t> packRecord(uint8_t id, const T& record, std::initializer_list<size_t> dirtyHoles = {}) {
    NIDIMessage message = NIDIMakeMessage(id);
    NIDISetRecord(message, record);
    // Junk in a hole must not reach the wire.
    for (size_t hole : dirtyHoles) message.payload[hole] = 0xEE;
    std::vector<uint8_t> datagram(kNidiDatagramExtended, 0x5A);
    size_t size = NIDIPackMessage(message, datagram.data(), datagram.size());
    datagram.resize(size);
    return datagram;
}

void expectSameBytes(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    EXPECT_TRUE(expected == actual) << differences(expected.data(), actual.data(), expected.size());
}

// Unpacking the golden datagram and packing it again gives the same bytes.
void expectRepacks(const std::vector<uint8_t>& golden) {
    NIDIMessage message;
    NIDIUnpackMessage(message, golden.data(), golden.size());
    std::vector<uint8_t> again(golden.size());
    ASSERT_EQ(golden.size(), NIDIPackMessage(message, again.data(), again.size()));
    expectSameBytes(golden, again);
}

TEST(NidiGoldenTest, NodeInformationId0) {
    NIDIGetNodeInfoType info;
    info.description.assign("Lab UPS Group ");
    info.osName.assign("Linux");
    info.softwareVersion.assign("Quorvex (3.0a)");
    info.domainRole = 1;
    info.nodeType = 1;
    info.hostName.assign("alpha");
    info.address.assign("127.0.0.1");
    info.port.assign("3069");
    info.groupName.assign("grp");
    info.reserved = 0x11223344;  // shows the odd-offset 32-bit field's place and order
    info.accessCodeAccepted = 1;
    info.servedIds[0] = 1;
    info.servedIds[254] = 1;
    info.upsKind = 4;
    info.nodeKind = 5;

    std::vector<uint8_t> golden = datagramOf(512, {
        {0, "FE 00 00"},
        {3, "4C 61 62 20 55 50 53 20 47 72 6F 75 70 20"},      // description
        {53, "4C 69 6E 75 78"},                                 // operating system
        {78, "51 75 6F 72 76 65 78 20 28 33 2E 30 61 29"},     // software version
        {103, "01 01"},                                         // role, node type
        {105, "61 6C 70 68 61"},                                // host name
        {137, "31 32 37 2E 30 2E 30 2E 31"},                    // address
        {169, "33 30 36 39"},                                   // port
        {174, "67 72 70"},                                      // group name
        {238, "44 33 22 11"},                                   // 32-bit at payload 235
        {243, "01"},                                            // access code accepted
        {244, "01"},                                            // id 0 served
        {498, "01"},                                            // id 254 served
        {499, "04 05"},                                         // UPS kind, node kind
    });
    expectSameBytes(golden, packRecord(msg::NodeInfo, info));
    expectRepacks(golden);

    NIDIMessage message;
    NIDIUnpackMessage(message, golden.data(), golden.size());
    NIDIGetNodeInfoType back = NIDIGetRecord<NIDIGetNodeInfoType>(message);
    EXPECT_EQ("alpha", back.hostName.str());
    EXPECT_EQ(0x11223344u, back.reserved);
    EXPECT_EQ(5, back.nodeKind);
}

TEST(NidiGoldenTest, UpsStatusId2) {
    NIDIGetExtendedUPSStatusType status;
    status.statusBytes[0] = 0x01;
    status.statusBytes[19] = 0x7F;
    status.alarms[0] = 0xFF;
    status.alarms[79] = 0x01;
    status.statusValues[0] = 0x01020304;
    status.statusValues[19] = 0xA1B2C3D4;
    status.alarmSetTimes[0] = 0x65000000;
    status.alarmSetTimes[79] = 0x0000FFFF;
    status.time = 0x6553F100;
    status.statusWord = 0xBEEF;

    std::vector<uint8_t> golden = datagramOf(512, {
        {0, "FE 00 02"},
        {3, "01"},            // status byte 0
        {22, "7F"},           // status byte 19
        {23, "FF"},           // alarm 0
        {102, "01"},          // alarm 79
        {103, "04 03 02 01"},  // status value 0
        {179, "D4 C3 B2 A1"},  // status value 19 at payload 176
        {183, "00 00 00 65"},  // alarm 0 set time at payload 180
        {499, "FF FF 00 00"},  // alarm 79 set time at payload 496
        {503, "00 F1 53 65"},  // time at payload 500
        {507, "EF BE"},        // status word at payload 504
    });
    expectSameBytes(golden, packRecord(msg::UPSStatus, status));
    expectRepacks(golden);
}

TEST(NidiGoldenTest, ShortCommSettingsId7ZeroesItsHoles) {
    NIDICommPortShortDataType port;
    port.PortType = 3;
    port.FirstStandardDeviceNum = 1;
    port.LastStandardDeviceNum = 0x10;
    port.StandardDevicesPrintf.assign("COM%d");
    port.DeviceName.assign("/dev/ttyS0");
    port.hardwareAddress1 = 0x5A;
    port.hardwareAddress2 = 0x1234;

    std::vector<uint8_t> golden = datagramOf(512, {
        {0, "FE 00 07"},
        {3, "03 00 01 00 10 00"},  // port type, hole, first, last
        {9, "43 4F 4D 25 64"},
        {73, "2F 64 65 76 2F 74 74 79 53 30"},
        {137, "5A 00 34 12"},      // byte, hole, 16-bit
    });
    expectSameBytes(golden, packRecord(msg::CommPortShortGet, port, {1, 135}));
    expectRepacks(golden);
}

TEST(NidiGoldenTest, AlertEntryId45) {
    NIDIAlertInfoDataType alert;
    alert.alertNumber = 0x0102;
    alert.settings[0] = 0x41;
    alert.settings[130] = 0x99;
    alert.value1 = 0x0A0B;
    alert.value2 = 0xFFFF;

    std::vector<uint8_t> golden = datagramOf(512, {
        {0, "FE 00 2D"},
        {3, "02 01 41"},
        {135, "99 00 0B 0A FF FF"},  // last settings byte, hole, two values
    });
    expectSameBytes(golden, packRecord(msg::AlertInfoGet, alert, {133}));
    expectRepacks(golden);
}

TEST(NidiGoldenTest, ShutdownScheduleRangeId113IsExtended) {
    NIDIAdvShutdownSchedDataType schedule;
    schedule.firstEntry = 0x10;
    schedule.entryCount = 2;
    schedule.entries[0].head = {0x01, 0x00};
    schedule.entries[0].startTime = 0x6553F100;
    schedule.entries[0].duration = 30;
    schedule.entries[0].tail = {0xAA, 0xBB};
    schedule.entries[799].head = {0x02, 0x01};
    schedule.entries[799].startTime = 0x0A0B0C0D;
    schedule.entries[799].duration = 0x0102;
    schedule.entries[799].tail = {0xCC, 0xDD};

    std::vector<uint8_t> golden = datagramOf(8192, {
        {0, "FD 00 71"},
        {3, "10 00 00 00 02 00 00 00"},           // first, count, zero byte, hole
        {11, "01 00 00 F1 53 65 1E 00 AA BB"},    // entry 0 at payload 8
        {8001, "02 01 0D 0C 0B 0A 02 01 CC DD"},  // entry 799 at payload 7998
    });
    expectSameBytes(golden, packRecord(msg::AdvShutdownSchedGet, schedule, {7}));
    expectRepacks(golden);
}

TEST(NidiGoldenTest, CommunicationSettingsId119) {
    NIDIAdvancedCommPortDataType port;
    port.PortType = 0;
    port.FirstStandardDeviceNum = 1;
    port.LastStandardDeviceNum = 4;
    port.StandardDevicesPrintf.assign("/dev/ttyS%d");
    port.DeviceName.assign("/dev/ttyS0");
    port.IPAddress.assign("192.0.2.7");
    port.IPPort = 3069;
    port.networkProtocolFlag = 1;
    port.readCommunity.assign("public");
    port.writeCommunity.assign("private");
    port.upsClass = 5;
    port.legacyProtocol = 1;

    std::vector<uint8_t> golden = datagramOf(512, {
        {0, "FE 00 77"},
        {3, "00 00 01 00 04 00"},
        {9, "2F 64 65 76 2F 74 74 79 53 25 64"},
        {73, "2F 64 65 76 2F 74 74 79 53 30"},
        {141, "31 39 32 2E 30 2E 32 2E 37"},  // IP address at payload 138
        {173, "FD 0B 01"},                    // port 3069, protocol flag
        {176, "70 75 62 6C 69 63"},           // read community at payload 173
        {226, "70 72 69 76 61 74 65"},        // write community at payload 223
        {276, "05 00 01"},                    // class, preference reset, legacy flag
    });
    expectSameBytes(golden, packRecord(msg::AdvancedCommPortGet, port, {1, 135}));
    expectRepacks(golden);
}

TEST(NidiGoldenTest, MemberListId144IsExtended) {
    NIDIGetMemberListDataType members;
    NIDIMemberEntryDataType& first = members.entries[0];
    first.Index = 1;
    first.ActiveFlag = 1;
    first.MemberNet.assign("m1");
    first.MemberAddress.assign("127.0.0.2");
    first.MemberSocket = {0x0B, 0xFD, 0x00, 0x00};
    first.MemberProtocolID = 2;
    first.unused = 0x77;  // declared, so it travels
    first.countdownMinutes = 5;
    first.shutdownTime = 0x0102;
    NIDIMemberEntryDataType& last = members.entries[63];
    last.Index = 64;
    last.ActiveFlag = 1;
    last.MemberNet.assign("last");
    last.countdownMinutes = 0xFFFF;

    std::vector<uint8_t> golden = datagramOf(8192, {
        {0, "FD 00 90"},
        {3, "01 00 01 6D 31"},
        {38, "31 32 37 2E 30 2E 30 2E 32"},
        {70, "0B FD 00 00 02 77 00 05 00 02 01"},  // socket, protocol, unused, hole, minutes, time
        {4917, "40 00 01 6C 61 73 74"},            // entry 63 at payload 4914
        {4991, "FF FF"},
    });
    expectSameBytes(golden, packRecord(msg::GetMemberList, members, {73, 63 * 78 + 73}));
    expectRepacks(golden);
}

}  // namespace
}  // namespace protocol
