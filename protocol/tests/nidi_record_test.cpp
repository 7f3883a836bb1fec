// Typed records: each moves exactly the bytes its plan declares, values are
// little-endian, and texts keep to their arrays.

#include <gtest/gtest.h>

#include <vector>

#include "nidi_test_helpers.h"
#include "protocol/nidi.h"

namespace protocol {
namespace {

using protocol_test::differences;
using protocol_test::patternByte;

// The record read from a datagram and written back gives the same payload
// bytes as the codec keeps for the id, and writes nothing past its layout.
template <class T>
void checkRecordAgainstCodec(uint8_t id) {
    // Looks up the codec's layout for the id. The next check then requires that the record type's
    // static layout() is that very object, compared by address.
    const NIDILayout& layout = NIDIGetLayout(id);
    SCOPED_TRACE(std::string(layout.name) + " for id " + std::to_string(id));
    ASSERT_EQ(&T::layout(), &layout);

    std::vector<uint8_t> sent(kNidiDatagramExtended);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = patternByte(i);
    // Byte 0 is the marker and byte 2 the id. The marker must agree with NIDIIsExtendedId so that
    // unpacking takes the right payload length for this id.
    sent[0] = NIDIIsExtendedId(id) ? kNidiMarkerExtended : kNidiMarkerNormal;
    sent[2] = id;
    NIDIMessage message;
    NIDIUnpackMessage(message, sent.data(), sent.size());

    T record = NIDIGetRecord<T>(message);
    // Sixteen spare bytes prefilled with 0x5A sit behind the layout, so any write past layout.size
    // is caught by the all_of check below.
    std::vector<uint8_t> written(layout.size + 16, 0x5A);
    ASSERT_TRUE(NIDIPackRecord(record, written.data(), written.size()));
    // The first layout.size written bytes must equal the unpacked payload byte for byte, so the
    // record neither drops nor reorders any declared byte.
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + layout.size, message.payload.begin()))
        << differences(written.data(), message.payload.data(), layout.size);
    EXPECT_TRUE(std::all_of(written.begin() + layout.size, written.end(), [](uint8_t b) { return b == 0x5A; }));
}

// Each record type is checked through one id that uses its layout. For a Get/Set pair, the one id
// stands for the layout both share.
TEST(NidiRecordTest, EveryRecordMovesExactlyTheBytesOfItsPlan) {
    checkRecordAgainstCodec<NIDIGetNodeInfoType>(msg::NodeInfo);
    checkRecordAgainstCodec<NIDIUPSInfoDataType>(msg::UPSInfo);
    checkRecordAgainstCodec<NIDIGetExtendedUPSStatusType>(msg::UPSStatus);
    checkRecordAgainstCodec<NIDIAccessCodeDataType>(msg::AccessCode);
    checkRecordAgainstCodec<NIDIGetBatteryDataType>(msg::BatteryData);
    checkRecordAgainstCodec<NIDICommPortShortDataType>(msg::CommPortShortSet);
    checkRecordAgainstCodec<NIDIShutdownTimingDataType>(msg::ShutdownTimingSet);
    checkRecordAgainstCodec<NIDIShutdownDelayDataType>(msg::ShutdownDelayGet);
    checkRecordAgainstCodec<NIDIServiceFlagDataType>(msg::ServiceFlag);
    checkRecordAgainstCodec<NIDINoOperationDataType>(msg::NoOperation);
    checkRecordAgainstCodec<NIDILogSizeDataType>(msg::LogSizeCompress);
    checkRecordAgainstCodec<NIDILogRecordDataType>(msg::BatteryLogRecord);
    checkRecordAgainstCodec<NIDIBatteryLogSizeDataType>(msg::BatteryLogSize);
    checkRecordAgainstCodec<NIDIShutdownLongDataType>(msg::ShutdownLong);
    checkRecordAgainstCodec<NIDIShutdownPermDataType>(msg::ShutdownPerm);
    checkRecordAgainstCodec<NIDICancelShutdownDataType>(msg::CancelShutdown);
    checkRecordAgainstCodec<NIDIStopServiceDataType>(msg::StopService);
    checkRecordAgainstCodec<NIDIMemberRegisterDataType>(msg::MemberRegister);
    checkRecordAgainstCodec<NIDIMemberEntryDataType>(msg::MemberEntry);
    checkRecordAgainstCodec<NIDIServiceTextDataType>(msg::ServiceText);
    checkRecordAgainstCodec<NIDIServiceCountersDataType>(msg::ServiceCounters);
    checkRecordAgainstCodec<NIDIAlertInfoDataType>(msg::AlertInfoSet);
    checkRecordAgainstCodec<NIDITestEmailInfoDataType>(msg::TestEmailInfo);
    checkRecordAgainstCodec<NIDIAlertTextDataType>(msg::AlertTextTest);
    checkRecordAgainstCodec<NIDITestUserInfoDataType>(msg::TestUserInfo);
    checkRecordAgainstCodec<NIDIAllUserSizeInfoDataType>(msg::AllUserSizeInfo);
    checkRecordAgainstCodec<NIDIAllUserInfoDataType>(msg::AllUserInfo);
    checkRecordAgainstCodec<NIDIComputerNameDataType>(msg::ComputerName);
    checkRecordAgainstCodec<NIDIGetNumAlertsDataType>(msg::GetNumAlerts);
    checkRecordAgainstCodec<NIDIDriverDataType>(msg::DriverData);
    checkRecordAgainstCodec<NIDIChannelInfoDataType>(msg::ChannelInfo);
    checkRecordAgainstCodec<NIDIDriverByteDataType>(msg::DriverByteSet);
    checkRecordAgainstCodec<NIDIPowerFailRuntimeDataType>(msg::PowerFailRuntimeSet);
    checkRecordAgainstCodec<NIDIChannelForceComputerDataType>(msg::ChannelForceComputerGet);
    checkRecordAgainstCodec<NIDIRestartDelayDataType>(msg::RestartDelaySet);
    checkRecordAgainstCodec<NIDIWeeklyLoadScheduleDataType>(msg::WeeklyLoadScheduleSet);
    checkRecordAgainstCodec<NIDIMemberShutdownReportDataType>(msg::MemberShutdownReport);
    checkRecordAgainstCodec<NIDIMemberShutdownNoticeDataType>(msg::MemberShutdownNotice);
    checkRecordAgainstCodec<NIDISwitchSegmentDataType>(msg::SwitchSegment);
    checkRecordAgainstCodec<NIDIShutdownLoadDataType>(msg::ShutdownLoad);
    checkRecordAgainstCodec<NIDIBatteryTimeRemainingDataType>(msg::BatteryTimeRemainingSet);
    checkRecordAgainstCodec<NIDIComponentDatesDataType>(msg::ComponentDates);
    checkRecordAgainstCodec<NIDIComponentVersionDataType>(msg::ComponentVersion);
    checkRecordAgainstCodec<NIDIDumpLogCfgDataType>(msg::DumpLogCfgSet);
    checkRecordAgainstCodec<NIDIGraphicalLogRecordDataType>(msg::GraphicalLogRecord);
    checkRecordAgainstCodec<NIDIScheduleTimesDataType>(msg::ScheduleTimes);
    checkRecordAgainstCodec<NIDINextLoadEventDataType>(msg::NextLoadEvent);
    checkRecordAgainstCodec<NIDIManagementAlertInfoDataType>(msg::ManagementAlertInfoTest);
    checkRecordAgainstCodec<NIDIDriverWordsDataType>(msg::DriverWordsGet);
    checkRecordAgainstCodec<NIDICommParamsDataType>(msg::UPSCommParamsSet);
    checkRecordAgainstCodec<NIDIAlertInfoPackedDataType>(msg::AlertInfoPackedSet);
    checkRecordAgainstCodec<NIDIEmailInfoPackedDataType>(msg::EmailInfoPackedGet);
    checkRecordAgainstCodec<NIDIUserInfoPackedDataType>(msg::UserInfoPackedSet);
    checkRecordAgainstCodec<NIDIAdvShutdownSchedDataType>(msg::AdvShutdownSchedSet);
    checkRecordAgainstCodec<NIDIAdvShutdownSchedSizeDataType>(msg::AdvShutdownSchedSizeGet);
    checkRecordAgainstCodec<NIDIAdvancedCommPortDataType>(msg::AdvancedCommPortSet);
    checkRecordAgainstCodec<NIDILogRecPckdDataType>(msg::LogRecPckd);
    checkRecordAgainstCodec<NIDILogRecCompressPckdDataType>(msg::LogRecCompressPckd);
    checkRecordAgainstCodec<NIDIPOP3InfoDataType>(msg::POP3InfoSet);
    checkRecordAgainstCodec<NIDIBatteryReplaceDateDataType>(msg::BatteryReplaceDateGet);
    checkRecordAgainstCodec<NIDITimeToRetainLogsDataType>(msg::TimeToRetainLogsSet);
    checkRecordAgainstCodec<NIDIGlobalShutdownPrefsDataType>(msg::GlobalShutdownPrefsSet);
    checkRecordAgainstCodec<NIDISMBAccumulatorsDataType>(msg::SMBAccumulatorsGet);
    checkRecordAgainstCodec<NIDIAutoDetectedUPSType>(msg::UPSAutoDetectStart);
    checkRecordAgainstCodec<NIDISMTPInfoDataType>(msg::SMTPInfoGet);
    checkRecordAgainstCodec<NIDIGroupInfoDataType>(msg::GroupInfo);
    checkRecordAgainstCodec<NIDIAllUserInfoPackedDataType>(msg::AllUserInfoPacked);
    checkRecordAgainstCodec<NIDIGetMemberListDataType>(msg::GetMemberList);
    checkRecordAgainstCodec<ProductDataType>(msg::UPSProduct);
    checkRecordAgainstCodec<NIDIMailCommandTestDataType>(msg::MailCommandTest);
    checkRecordAgainstCodec<NIDIUPSLoadPercentType>(msg::UPSLoadPercent);
    checkRecordAgainstCodec<NIDIDumpLogRecExtendedDataType>(msg::DumpLogRecExtended);
    checkRecordAgainstCodec<NIDITestResultDataType>(msg::SelfTestResult);
    checkRecordAgainstCodec<NIDIBatteryTestResultDataType>(msg::BatteryTestResult);
    checkRecordAgainstCodec<NIDIMemberReportDataType>(msg::MemberReport);
    checkRecordAgainstCodec<NIDIGetXCPDriverVersionDataType>(msg::XCPDriverVersion);
    checkRecordAgainstCodec<NIDIAlertSeverityAllDataType>(msg::AlertSeverityAll);
    checkRecordAgainstCodec<NIDIReturnEmailAddressDataType>(msg::ReturnEmailAddressSet);
    checkRecordAgainstCodec<NIDIUPSHornStatusDataType>(msg::UPSHornStatus);
    checkRecordAgainstCodec<NIDIPowerAnomaliesDataType>(msg::PowerAnomaliesGet);
}

TEST(NidiRecordTest, SignedAndFloatValuesKeepTheirBitPatterns) {
    NIDIAutoDetectedUPSType detected;
    // Floats travel as IEEE 754 single bits, little-endian. -1.0f is 0xBF800000, written as 00 00
    // 80 BF, and 2.5f is 0x40200000, written as 00 00 20 40.
    detected.UPSControlPanelVersion = -1.0f;
    detected.UPSDisplayControllerVersion = 2.5f;
    detected.NumberOutputs = -1;
    detected.XCPOEMCode = -1;
    // 19200 is 0x4B00, so it appears as 00 4B 00 00 at payload 420.
    detected.Baud = 19200;
    // 432 bytes is enough for the whole layout. The checks read offsets up to 431.
    std::vector<uint8_t> payload(432);
    ASSERT_TRUE(NIDIPackRecord(detected, payload.data(), payload.size()));
    EXPECT_EQ(protocol_test::hexBytes("00 00 80 BF"), std::vector<uint8_t>(&payload[296], &payload[300]));
    EXPECT_EQ(protocol_test::hexBytes("00 00 20 40"), std::vector<uint8_t>(&payload[312], &payload[316]));
    EXPECT_EQ(protocol_test::hexBytes("FF FF"), std::vector<uint8_t>(&payload[316], &payload[318]));
    // A -1 stored in 32 bits shows as four FF bytes at 424. The next four bytes stay zero from the
    // record's defaults.
    EXPECT_EQ(protocol_test::hexBytes("FF FF FF FF 00 00 00 00"), std::vector<uint8_t>(&payload[424], &payload[432]));
    EXPECT_EQ(protocol_test::hexBytes("00 4B 00 00"), std::vector<uint8_t>(&payload[420], &payload[424]));

    NIDIAutoDetectedUPSType back = NIDIUnpackRecord<NIDIAutoDetectedUPSType>(payload.data(), payload.size());
    EXPECT_EQ(-1.0f, back.UPSControlPanelVersion);
    EXPECT_EQ(2.5f, back.UPSDisplayControllerVersion);
    EXPECT_EQ(-1, back.NumberOutputs);
    EXPECT_EQ(-1, back.XCPOEMCode);

    NIDIChannelForceComputerDataType force;
    // -2 as a 16-bit value is 0xFFFE, which lands low byte first as FE FF at payload 96.
    force.channel = -2;
    std::vector<uint8_t> small(98);
    ASSERT_TRUE(NIDIPackRecord(force, small.data(), small.size()));
    EXPECT_EQ(0xFE, small[96]);
    EXPECT_EQ(0xFF, small[97]);
}

TEST(NidiRecordTest, TextsStayInsideTheirArrays) {
    NIDIText<5> port;
    // A 5-byte text holds at most four characters plus the NUL, so assign keeps "3069" and drops
    // the rest.
    port.assign("306912345");  // cut so that a NUL still ends it
    EXPECT_EQ("3069", port.str());
    EXPECT_EQ('\0', port.bytes[4]);

    // With no NUL in the array, str() reads all five bytes and stops at the array end.
    port.bytes = {'a', 'b', 'c', 'd', 'e'};  // a peer that sent no NUL
    EXPECT_EQ("abcde", port.str());

    NIDIText<50> code;
    code.bytes[0] = 'x';
    code.bytes[10] = 'y';  // scrambled codes may hold NULs; raw bytes survive a round trip
    NIDIAccessCodeDataType access;
    // newCode starts at payload 50, so code.bytes[10] becomes payload 60. Equality compares all
    // raw bytes, including those after the NUL at position 1.
    access.newCode = code;
    std::vector<uint8_t> payload(100);
    ASSERT_TRUE(NIDIPackRecord(access, payload.data(), payload.size()));
    EXPECT_EQ('y', payload[60]);
    EXPECT_TRUE(NIDIUnpackRecord<NIDIAccessCodeDataType>(payload.data(), payload.size()).newCode == code);
}

TEST(NidiRecordTest, PackRefusesABufferShorterThanTheLayout) {
    NIDIShutdownPermDataType perm;
    perm.offDelay = 5;
    // 51 bytes is one short of the size this record needs, so the pack refuses and must leave
    // every 0x5A in place.
    std::vector<uint8_t> payload(51, 0x5A);
    EXPECT_FALSE(NIDIPackRecord(perm, payload.data(), payload.size()));
    EXPECT_TRUE(std::all_of(payload.begin(), payload.end(), [](uint8_t b) { return b == 0x5A; }));
    EXPECT_FALSE(NIDIPackRecord(perm, nullptr, 52));
    // Unpacking from a null pointer gives a default record, with zero fields.
    NIDIShutdownPermDataType empty = NIDIUnpackRecord<NIDIShutdownPermDataType>(nullptr, 52);
    EXPECT_EQ(0, empty.offDelay);
}

TEST(NidiRecordTest, FieldHelpersStayInsideTheBuffer) {
    uint8_t payload[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // Values are little-endian: bytes 01 02 at offset 0 read as 0x0201.
    EXPECT_EQ(0x0201, NIDIReadU16(payload, 6, 0));
    EXPECT_EQ(0x06050403u, NIDIReadU32(payload, 6, 2));
    // A 32-bit read at offset 3 would need bytes 3..6 of a 6-byte buffer, so it returns 0 instead.
    EXPECT_EQ(0u, NIDIReadU32(payload, 6, 3));       // would run past the end
    // SIZE_MAX plus the value width wraps around; the helper still returns 0 and does not read.
    EXPECT_EQ(0, NIDIReadU16(payload, 6, SIZE_MAX));  // offset overflow
    // A 16-bit write at offset 5 would need byte 6, so nothing is written and payload[5] keeps
    // 0x06.
    NIDIWriteU16(payload, 6, 5, 0xFFFF);              // dropped
    EXPECT_EQ(0x06, payload[5]);
    NIDIWriteU32(payload, 6, 2, 0xA1B2C3D4);
    EXPECT_EQ(0xD4, payload[2]);
    EXPECT_EQ(0xA1, payload[5]);

    uint8_t text[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EXPECT_EQ("cde", NIDIReadText(text, 8, 2, 3));
    // The length is cut at the buffer end, so asking for 32 bytes from offset 6 gives "gh".
    EXPECT_EQ("gh", NIDIReadText(text, 8, 6, 32));
    // Four bytes of room hold three characters and a NUL, so "wxyz" becomes "wxy", and text[4] is
    // not touched.
    NIDIWriteText(text, 8, 0, 4, "wxyz");
    EXPECT_EQ("wxy", NIDIReadText(text, 8, 0, 4));
    EXPECT_EQ('e', text[4]);
    // Offsets 6..9 do not fit an 8-byte buffer, so the whole write is skipped.
    NIDIWriteText(text, 8, 6, 4, "zz");  // does not fit: dropped
    EXPECT_EQ('g', text[6]);

    // Fields are looked up by name. Holes cannot be found this way, and the Empty layout has no
    // fields to find.
    const NIDIField* field = NIDIFindField(layouts::ShutdownTiming, "countdownTime");
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(2, field->offset);
    EXPECT_EQ(nullptr, NIDIFindField(layouts::ShutdownTiming, "(hole)"));
    EXPECT_EQ(nullptr, NIDIFindField(layouts::Empty, "anything"));
}

}  // namespace
}  // namespace protocol
