// The records core sends: what their builders put into the request, and
// what their reply processing takes into the typed data.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/client/nidi_communication.h"
#include "core/client/nidi_records.h"

namespace core {
namespace {

// Puts wire bytes into a record's reply buffer as the engine does.
void FileReply(NIDIBase& record, const std::vector<uint8_t>& payload, int32_t result = 0) {
    // Allocates the reply buffer before copying so there is somewhere to write. The copy is cut at
    // GetBufferSize, so an oversized payload cannot overrun, and a shorter one leaves the bytes
    // after it as they were.
    record.EnsureReplyBuffer();
    std::memcpy(record.GetReplyBuffer(), payload.data(), std::min(payload.size(), record.GetBufferSize()));
    // The result code is set apart from the bytes, so a test can pair any payload with any code,
    // as the set and shutdown tests do with 6 and 3.
    record.SetResultCode(result);
}

template <class T>
std::vector<uint8_t> Wire(const T& data) {
    // The vector is sized to the type's wire layout, so the packed image is exactly what a builder
    // should emit or what a reply of that type holds.
    std::vector<uint8_t> bytes(T::layout().size);
    protocol::NIDIPackRecord(data, bytes.data(), bytes.size());
    return bytes;
}

// Copying into a vector lets requests be compared by value. A record that has built nothing yields
// an empty vector instead of dereferencing a null buffer.
std::vector<uint8_t> Request(const NIDIBase& record) {
    const uint8_t* request = record.GetRequestBuffer();
    return request == nullptr ? std::vector<uint8_t>{}
                              : std::vector<uint8_t>(request, request + record.GetRequestLength());
}

// Every field but the interval is fixed, so the interval alone shows which copy of the data a
// record ended up holding.
NIDIDumpLogCfgDataType SampleConfig(uint32_t interval) {
    NIDIDumpLogCfgDataType config;
    config.intervalMinutes = interval;
    config.secondSetting = 30;
    config.timeZone.assign("UTC");
    return config;
}

// Follows one record through get, set and get again, checking which direction overwrites the typed
// data and that the buffers are allocated once and then reused.
TEST(NidiRecordTest, DumpLogCfgGetThenSetFollowsTheStandardBuilders) {
    NIDIDumpLogCfg record;
    // Request and reply lengths, marker, capacity and record id are fixed when the record is
    // constructed, and neither buffer exists until a message is built.
    EXPECT_EQ(record.GetRequestLength(), 96);
    EXPECT_EQ(record.GetReplyLength(), 96);
    EXPECT_EQ(record.GetMarker(), 0xFE);
    EXPECT_EQ(record.GetPayloadCapacity(), 765u);
    EXPECT_EQ(record.GetRecordMessageID(), 89);
    EXPECT_EQ(record.GetRequestBuffer(), nullptr);
    EXPECT_EQ(record.GetReplyBuffer(), nullptr);

    // Get: zeroed request, id 89, and the reply replaces the data.
    record.SetData(SampleConfig(5));
    // The data just set has interval 5, yet the get must send 96 zero bytes under id 89: this
    // record's get request never carries its data.
    ASSERT_TRUE(record.ConstructGetMsg());
    EXPECT_EQ(record.GetCurrentMessageID(), 89);
    EXPECT_EQ(Request(record), std::vector<uint8_t>(96, 0));
    // The addresses are kept so that the last get can show it reuses these buffers instead of
    // replacing them.
    const uint8_t* requestBuffer = record.GetRequestBuffer();
    const uint8_t* replyBuffer = record.GetReplyBuffer();
    // The reply carries interval 15, so reading 15 back proves that a get's reply replaces the 5
    // set before it.
    FileReply(record, Wire(SampleConfig(15)));
    EXPECT_EQ(record.ProcessRawData(), 0);
    EXPECT_TRUE(record.IsReplyProcessed());
    EXPECT_EQ(record.GetData().intervalMinutes, 15u);

    // Set: the data goes out under id 90; whatever the reply holds, the
    // data stays as the caller set it.
    record.SetData(SampleConfig(60));
    // Building the set clears the processed flag left by the get and moves the current id from 89
    // to 90.
    ASSERT_TRUE(record.ConstructSetMsg());
    EXPECT_FALSE(record.IsReplyProcessed());
    EXPECT_EQ(record.GetCurrentMessageID(), 90);
    EXPECT_EQ(Request(record), Wire(SampleConfig(60)));
    // Result 6 comes straight back from ProcessRawData, and the 99 in the reply must not replace
    // the 60 that was sent.
    FileReply(record, Wire(SampleConfig(99)), 6);
    EXPECT_EQ(record.ProcessRawData(), 6);
    EXPECT_EQ(record.GetData().intervalMinutes, 60u);

    // A get after the set reuses both buffers and sends zeros, not the data.
    ASSERT_TRUE(record.ConstructGetMsg());
    // The same addresses as after the first get, so the set in between neither freed nor moved
    // either buffer.
    EXPECT_EQ(record.GetRequestBuffer(), requestBuffer);
    EXPECT_EQ(record.GetReplyBuffer(), replyBuffer);
    // Zeros again, although the data now holds interval 60.
    EXPECT_EQ(Request(record), std::vector<uint8_t>(96, 0));
}

// Unlike the log settings, these records put caller-chosen values into their get request.
TEST(NidiRecordTest, GetWithDataSendsTheSelection) {
    NIDIUserInfoData user;
    NIDIUserInfoDataType selection;
    selection.userIndex = 7;
    user.SetData(selection);
    ASSERT_TRUE(user.ConstructGetMsg());
    // The whole selection block, with user index 7, is the request.
    EXPECT_EQ(Request(user), Wire(selection));

    NIDIAlertInfoData alert;
    NIDIAlertInfoDataType stale;
    stale.value1 = 0x1234;
    alert.SetData(stale);
    // The alert number replaces the data: the 0x1234 set beforehand does not appear, and the
    // request equals a fresh block holding only alertNumber 42.
    ASSERT_TRUE(alert.ConstructGetAlertMsg(42));
    NIDIAlertInfoDataType expected;
    expected.alertNumber = 42;
    EXPECT_EQ(Request(alert), Wire(expected));

    NIDIAdvShutdownSched schedule;
    ASSERT_TRUE(schedule.ConstructGetRangeMsg(0x01020304, 800));
    const std::vector<uint8_t> range = Request(schedule);
    // The range request is 8008 bytes long. Its first eight bytes are 0x01020304 little-endian (04
    // 03 02 01), then 800 = 0x0320 as 20 03, then two zero bytes.
    ASSERT_EQ(range.size(), 8008u);
    EXPECT_EQ(std::vector<uint8_t>(range.begin(), range.begin() + 8),
              (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01, 0x20, 0x03, 0, 0}));
    // This record uses the other marker and a much larger payload capacity than the log settings.
    EXPECT_EQ(schedule.GetMarker(), 0xFD);
    EXPECT_EQ(schedule.GetPayloadCapacity(), 10237u);

    // The severity request carries the number of alerts wanted.
    NIDIAlertSeverityAllData severities;
    NIDIAlertSeverityAllDataType wanted;
    wanted.severity[0] = 174;
    severities.SetData(wanted);
    ASSERT_TRUE(severities.ConstructGetMsg());
    // Only byte 0 is checked: it carries the 174 placed in the first severity slot.
    EXPECT_EQ(Request(severities)[0], 174);
}

// Each record builds exactly one of get or set, and the other builder returns false.
TEST(NidiRecordTest, RecordsWithOneRequestRefuseTheOther) {
    NIDIUPSProduct product;
    NIDIAccessCode accessCode;
    NIDIShutdownShort shortShutdown;
    NIDIShutdownLong longShutdown;
    NIDIShutdownPerm permShutdown;
    NIDIUPSStatus status;
    NIDINodeInfo node;
    struct Case {
        NIDIBase* record;
        bool hasGet;
        bool hasSet;
        int recordId;
    };
    // Five set-only records and two get-only ones. Id 0 is a real record id here, not an absent
    // one.
    const Case cases[] = {
        {&product, false, true, 145},      {&accessCode, false, true, 3}, {&shortShutdown, false, true, 29},
        {&longShutdown, false, true, 30}, {&permShutdown, false, true, 31}, {&status, true, false, 2},
        {&node, true, false, 0},
    };
    for (const Case& c : cases) {
        // Labels each failure with the record id, so the failing case can be told apart inside the
        // loop.
        SCOPED_TRACE(c.recordId);
        EXPECT_EQ(c.record->ConstructGetMsg(), c.hasGet);
        EXPECT_EQ(c.record->ConstructSetMsg(), c.hasSet);
        // The id a failed request reports.
        EXPECT_EQ(c.record->GetRecordMessageID(), c.recordId);
    }
}

TEST(NidiRecordTest, SetOnlyRecordsSendTheirIdWithoutABuild) {
    NIDIShutdownShort shutdown;
    // The current id is already 29 before any build, so a set-only record needs no id step of its
    // own.
    EXPECT_EQ(shutdown.GetCurrentMessageID(), 29);
    NIDIShutdownShortDataType data;
    data.offDelay = 2;
    data.restartDelay = 5;
    shutdown.SetData(data);
    ASSERT_TRUE(shutdown.ConstructSetMsg());
    // The request is the packed block, off delay 2 and restart delay 5, with nothing added.
    EXPECT_EQ(Request(shutdown), Wire(data));
    // Nothing of the reply is taken, and the answer is 0 whatever the code.
    FileReply(shutdown, std::vector<uint8_t>(54, 0xEE), 3);
    EXPECT_EQ(shutdown.ProcessRawData(), 0);
    // The code 3 stays readable through GetResultCode even though ProcessRawData returned 0, and
    // the 0xEE reply leaves off delay at 2.
    EXPECT_EQ(shutdown.GetResultCode(), 3);
    EXPECT_EQ(shutdown.GetData().offDelay, 2);
}

// Command records have no get, an empty request and a reply buffer of exactly five bytes that a
// set allocates.
TEST(NidiRecordTest, CommandRecordsHaveNoPayloadAndAFiveByteReply) {
    NIDICommitAdvShutdownSched commit;
    NIDIRollbackAdvShutdownSched rollback;
    NIDISaveAlerts save;
    NIDISaveDefaultAlerts defaults;
    // Runs through the shared base type, so all four records must show the same shape.
    for (NIDICommandRecord* record : std::vector<NIDICommandRecord*>{&commit, &rollback, &save, &defaults}) {
        const uint8_t id = record->GetRecordMessageID();
        SCOPED_TRACE(int(id));
        EXPECT_FALSE(record->ConstructGetMsg());
        // A refused get leaves the current id equal to the record id.
        EXPECT_EQ(record->GetCurrentMessageID(), id);
        // Building twice checks that a second set keeps the zero request length, the 5-byte reply
        // length and the 5-byte buffer.
        for (int build = 0; build < 2; ++build) {
            ASSERT_TRUE(record->ConstructSetMsg());
            EXPECT_EQ(record->GetRequestLength(), 0);
            EXPECT_EQ(record->GetReplyLength(), 5);
            ASSERT_NE(record->GetReplyBuffer(), nullptr);
            EXPECT_EQ(record->GetBufferSize(), 5u);
        }
        record->SetResultCode(3);
        // Unlike the set-only shutdown records, a command returns its result code from
        // ProcessRawData: 3 in, 3 out.
        EXPECT_EQ(record->ProcessRawData(), 3);
    }
    EXPECT_EQ(commit.GetRecordMessageID(), 117);
    EXPECT_EQ(rollback.GetRecordMessageID(), 143);
    EXPECT_EQ(save.GetRecordMessageID(), 59);
    EXPECT_EQ(defaults.GetRecordMessageID(), 60);
}

// These records build a set with no request bytes and no reply buffer, so the build only marks the
// record as built.
TEST(NidiRecordTest, EmptySetRecordsOnlyMarkTheBuild) {
    NIDIStartTest test;
    EXPECT_EQ(test.GetCurrentMessageID(), 27);
    // A current id changed before the build survives it, while the record id stays 27: the two ids
    // are kept apart.
    test.SetCurrentMessageID(28);
    ASSERT_TRUE(test.ConstructSetMsg());
    EXPECT_FALSE(test.ConstructGetMsg());
    EXPECT_EQ(test.GetCurrentMessageID(), 28);
    EXPECT_EQ(test.GetRecordMessageID(), 27);
    EXPECT_EQ(test.GetRequestLength(), 0);
    // No reply buffer is allocated, unlike the command records' 5-byte one.
    EXPECT_EQ(test.GetReplyBuffer(), nullptr);

    // The battery log clears with its own id.
    NIDIClearLog clear;
    // kNoMessageId leaves the get side unbound, so 22 becomes both the current id and the record
    // id.
    clear.SetMessageIDs(kNoMessageId, 22);
    ASSERT_TRUE(clear.ConstructSetMsg());
    EXPECT_EQ(clear.GetCurrentMessageID(), 22);
    EXPECT_EQ(clear.GetRecordMessageID(), 22);
}

TEST(NidiRecordTest, RecordsBoundToOtherIdsUseThem) {
    NIDILogSize size;
    // Rebinding the get id to 20 makes the get use it. The reply's record count, 1234, then
    // becomes the record's plain numeric data.
    size.SetMessageIDs(20, kNoMessageId);
    ASSERT_TRUE(size.ConstructGetMsg());
    EXPECT_EQ(size.GetCurrentMessageID(), 20);
    protocol::NIDILogSizeDataType count;
    count.recordCount = 1234;
    FileReply(size, Wire(count));
    size.ProcessRawData();
    EXPECT_EQ(size.GetData(), 1234u);
}

// Only kind 5 is kept. Every other kind, including 0 and 255, is stored as 0, while the host name
// is taken exactly as sent.
TEST(NidiRecordTest, NodeInfoKeepsOnlyTheControllerKind) {
    struct Case {
        uint8_t kind;
        uint8_t kept;
    };
    for (const Case& c : {Case{5, 5}, Case{3, 0}, Case{0, 0}, Case{255, 0}}) {
        NIDINodeInfo node;
        // A fresh record for each case, so no earlier reply can leak into the kept kind.
        ASSERT_TRUE(node.ConstructGetMsg());
        NIDIGetNodeInfoType reply;
        reply.hostName.assign("ups-host");
        reply.nodeKind = c.kind;
        FileReply(node, Wire(reply));
        node.ProcessRawData();
        EXPECT_EQ(node.GetData().nodeKind, c.kept) << int(c.kind);
        EXPECT_EQ(node.GetData().hostName.str(), "ups-host");
    }
}

// One record serves two ids with different reply sizes and keeps a separate block for each.
TEST(NidiRecordTest, TestResultTakesEachReplyIntoItsOwnBlock) {
    NIDITestResult result;
    EXPECT_EQ(result.GetCurrentMessageID(), 150);

    // Id 151 selects the battery result: a 264-byte reply and buffer and a 262-byte request. The
    // record id follows the current id.
    result.SetCurrentMessageID(151);
    ASSERT_TRUE(result.ConstructGetMsg());
    EXPECT_EQ(result.GetRecordMessageID(), 151);
    EXPECT_EQ(result.GetReplyLength(), 264);
    EXPECT_EQ(result.GetRequestLength(), 262);
    EXPECT_EQ(result.GetBufferSize(), 264u);
    NIDIBatteryTestResultDataType battery;
    battery.status = 2;
    battery.value = 1700000000;
    battery.resultText.assign("battery good");
    FileReply(result, Wire(battery));
    result.ProcessRawData();
    EXPECT_EQ(result.GetBatteryTestResult().value, 1700000000u);
    EXPECT_EQ(result.GetBatteryTestResult().resultText.str(), "battery good");
    // The battery reply fills only its own block, so the system block still reads zero.
    EXPECT_EQ(result.GetSystemTestResult().value, 0u);

    result.SetCurrentMessageID(150);
    ASSERT_TRUE(result.ConstructGetMsg());
    // Back on id 150 the expected reply is 262 bytes.
    EXPECT_EQ(result.GetReplyLength(), 262);
    NIDITestResultDataType system;
    system.value = 42;
    FileReply(result, Wire(system));
    result.ProcessRawData();
    EXPECT_EQ(result.GetSystemTestResult().value, 42u);
    // The system reply leaves the battery value read earlier where it was.
    EXPECT_EQ(result.GetBatteryTestResult().value, 1700000000u);
}

TEST(NidiRecordTest, LogRangesSendIndexAndCountAndKeepThemApartFromTheReply) {
    NIDILogRecCompressPckd compressed;
    // First record 0x0A0B0C0D and count 300 = 0x012C go out as 0D 0C 0B 0A, then 2C 01, then a
    // zero byte.
    compressed.SetFirstRecord(0x0A0B0C0D);
    compressed.SetRecordCount(300);
    ASSERT_TRUE(compressed.ConstructGetMsg());
    const std::vector<uint8_t> wide = Request(compressed);
    EXPECT_EQ(std::vector<uint8_t>(wide.begin(), wide.begin() + 7),
              (std::vector<uint8_t>{0x0D, 0x0C, 0x0B, 0x0A, 0x2C, 0x01, 0}));

    NIDILogRecord lines;
    lines.SetFirstRecord(9);
    lines.SetRecordCount(6);
    ASSERT_TRUE(lines.ConstructGetMsg());
    const std::vector<uint8_t> narrow = Request(lines);
    // The line log uses the same layout: 9 in four bytes, then 6 and zeros.
    EXPECT_EQ(std::vector<uint8_t>(narrow.begin(), narrow.begin() + 7),
              (std::vector<uint8_t>{9, 0, 0, 0, 6, 0, 0}));

    NIDILogRecordDataType reply;
    reply.firstRecord = 9;
    reply.recordCount = 2;
    reply.lines[0].assign("01/02/2024 10:00:00 Power failure");
    // The reply claims first 9 and count 2. The data takes count 2, while GetRecordCount still
    // reports the 6 requested, so the reply and the requested range are held apart.
    FileReply(lines, Wire(reply));
    lines.ProcessRawData();
    EXPECT_EQ(lines.GetData().recordCount, 2);
    EXPECT_EQ(lines.GetData().lines[0].str(), "01/02/2024 10:00:00 Power failure");
    EXPECT_EQ(lines.GetRecordCount(), 6u);
    EXPECT_EQ(lines.GetFirstRecord(), 9u);
}

// An owner that writes the range into the data, as the log components do,
// asks for that range: the same request as the setters build.
TEST(NidiRecordTest, LogRangesTakeTheRangeWrittenIntoTheData) {
    // Takes the record by value, writes the range into its data, builds a get and returns the
    // first seven request bytes.
    auto requestOf = [](auto record, uint32_t first, uint32_t count) {
        auto data = record.GetData();
        data.firstRecord = first;
        // The count is narrowed to each record's own count field type, which is why count goes
        // through decltype.
        data.recordCount = static_cast<decltype(data.recordCount)>(count);
        record.SetData(data);
        EXPECT_TRUE(record.ConstructGetMsg());
        const std::vector<uint8_t> bytes = Request(record);
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + 7);
    };
    // 0x01020304 little-endian, then 100 in one byte, then zeros.
    EXPECT_EQ(requestOf(NIDILogRecPckd{}, 0x01020304, 100), (std::vector<uint8_t>{4, 3, 2, 1, 100, 0, 0}));
    // 640 = 0x0280 gives 80 02 00 00, and 320 = 0x0140 gives 40 01.
    EXPECT_EQ(requestOf(NIDILogRecCompressPckd{}, 640, 320), (std::vector<uint8_t>{0x80, 2, 0, 0, 0x40, 1, 0}));
    EXPECT_EQ(requestOf(NIDILogRecord{}, 12, 6), (std::vector<uint8_t>{12, 0, 0, 0, 6, 0, 0}));

    // A reply in between does not change what the next get asks for.
    NIDILogRecPckd lines;
    NIDILogRecPckdDataType range;
    range.firstRecord = 200;
    range.recordCount = 50;
    lines.SetData(range);
    ASSERT_TRUE(lines.ConstructGetMsg());
    NIDILogRecPckdDataType reply;
    reply.firstRecord = 7;
    reply.recordCount = 3;
    // This reply claims first 7 and count 3, and the data shows count 3 after processing.
    FileReply(lines, Wire(reply));
    lines.ProcessRawData();
    EXPECT_EQ(lines.GetData().recordCount, 3);
    ASSERT_TRUE(lines.ConstructGetMsg());
    const std::vector<uint8_t> again = Request(lines);
    // The next get still sends 200 and 50, so the range used for requests is not the one the reply
    // wrote into the data.
    EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.begin() + 5), (std::vector<uint8_t>{200, 0, 0, 0, 50}));
}

// A reply's entry count never exceeds the entries the record holds.
TEST(NidiRecordTest, ReplyCountsAreCutToTheRecord) {
    // The count a record keeps after a reply that claims `claimed` entries
    // in the `width` bytes at `offset`.
    auto kept = [](auto record, size_t offset, size_t width, uint32_t claimed, auto countOf) {
        // The get's result is not checked: it only puts the record in its get state, so that
        // GetBufferSize gives the reply size to fill.
        record.ConstructGetMsg();
        std::vector<uint8_t> reply(record.GetBufferSize(), 0);
        // Writes claimed little-endian into width bytes at offset. For example, 999 over two bytes
        // at offset 0 is E7 03.
        for (size_t i = 0; i < width; ++i) reply[offset + i] = static_cast<uint8_t>(claimed >> (8 * i));
        FileReply(record, reply);
        record.ProcessRawData();
        return static_cast<uint32_t>(countOf(record.GetData()));
    };
    auto entryCount = [](const auto& data) { return data.entryCount; };
    auto userCount = [](const auto& data) { return data.userCount; };
    auto recordCount = [](const auto& data) { return data.recordCount; };
    // Each claim is cut to the record's capacity: 999 to 50, 16 to 15, 121 and 0xFFFF to 120, 801
    // to 800, 101 to 100, 321 to 320 and 201 to 200.
    EXPECT_EQ(kept(NIDIAlertInfoPackedData{}, 0, 2, 999, entryCount), 50u);
    EXPECT_EQ(kept(NIDICommandInfoPackedData{}, 0, 2, 16, entryCount), 15u);
    // A claim equal to the capacity, 15, is kept as it is.
    EXPECT_EQ(kept(NIDIEmailInfoPackedData{}, 0, 2, 15, entryCount), 15u);
    EXPECT_EQ(kept(NIDIUserInfoPackedData{}, 0, 2, 121, userCount), 120u);
    EXPECT_EQ(kept(NIDIAllUserInfoPackedData{}, 0, 2, 0xFFFF, userCount), 120u);
    EXPECT_EQ(kept(NIDIAdvShutdownSched{}, 4, 2, 801, entryCount), 800u);
    EXPECT_EQ(kept(NIDILogRecPckd{}, 4, 1, 101, recordCount), 100u);
    EXPECT_EQ(kept(NIDILogRecCompressPckd{}, 4, 2, 321, recordCount), 320u);
    EXPECT_EQ(kept(NIDIAlertSeverityAllData{}, 0, 2, 201, [](const auto& d) { return d.severity[0]; }), 200u);
    // Here the count is a four-byte field at offset 4, read back through values[1], and 100000 is
    // cut to 170.
    EXPECT_EQ(kept(NIDIDumpLogRecExtendedData{}, 4, 4, 100000, [](const auto& d) { return d.values[1]; }), 170u);
}

TEST(NidiRecordTest, NumberRecordsPlaceTheirValueInTheField) {
    NIDIGlobalShutdownPrefsData prefs;
    prefs.SetData(0x0100);  // do not shut down the inverter, shut down the system
    ASSERT_TRUE(prefs.ConstructSetMsg());
    // 0x0100 is sent low byte first, as 00 01.
    EXPECT_EQ(Request(prefs), (std::vector<uint8_t>{0x00, 0x01}));

    NIDIShutdownTiming timing;
    timing.SetData(0x00050002);
    ASSERT_TRUE(timing.ConstructSetMsg());
    // 0x00050002 goes out as 02 00 05 00, the low half first.
    EXPECT_EQ(Request(timing), (std::vector<uint8_t>{2, 0, 5, 0}));
    // The timings in force come back with the set's reply too.
    FileReply(timing, {7, 0, 9, 0});
    // Reply bytes 7 0 9 0 are read back as 0x00090007, so this set's reply does replace the data,
    // unlike the log settings' set.
    timing.ProcessRawData();
    EXPECT_EQ(timing.GetData(), 0x00090007u);

    NIDIBatteryTimeRemaining remaining;
    remaining.SetData(0x001E0001);
    ASSERT_TRUE(remaining.ConstructSetMsg());
    EXPECT_EQ(Request(remaining), (std::vector<uint8_t>{1, 0, 0x1E, 0}));

    NIDIAdvShutdownSchedSize size;
    size.SetData(17);
    ASSERT_TRUE(size.ConstructGetMsg());
    // Building the get zeroes the data: the 17 set before it is gone, and the request is four zero
    // bytes.
    EXPECT_EQ(size.GetData(), 0u);
    EXPECT_EQ(Request(size), std::vector<uint8_t>(4, 0));
}

TEST(NidiRecordTest, ChannelForceComputerTakesTheNodesNameAddressAndPort) {
    NIDIGetNodeInfoType node;
    node.hostName.assign("member-one");
    node.address.assign("10.1.2.3");
    node.port.assign("3069");
    NIDIChannelForceComputer computer;
    NIDIChannelForceComputerDataType data;
    data.channel = 2;
    computer.SetData(data);
    // The name and address are copied as strings, and the port text goes character by character
    // into the four-byte socket field. The channel set earlier is left alone.
    computer.SetComputerEntry(node);
    EXPECT_EQ(computer.GetData().computerName.str(), "member-one");
    EXPECT_EQ(computer.GetData().computerAddress.str(), "10.1.2.3");
    EXPECT_EQ(computer.GetData().MemberSocket, (std::array<uint8_t, 4>{'3', '0', '6', '9'}));
    EXPECT_EQ(computer.GetData().channel, 2);
}

TEST(NidiRecordTest, ACopyHasBuffersOfItsOwn) {
    NIDIDumpLogCfg original;
    original.SetData(SampleConfig(5));
    ASSERT_TRUE(original.ConstructSetMsg());
    // A copy taken after a set has the same data and current id but buffers of its own, so writing
    // one never changes the other.
    NIDIDumpLogCfg copy = original;
    EXPECT_EQ(copy.GetData().intervalMinutes, 5u);
    EXPECT_EQ(copy.GetCurrentMessageID(), 90);
    ASSERT_NE(copy.GetRequestBuffer(), nullptr);
    EXPECT_NE(copy.GetRequestBuffer(), original.GetRequestBuffer());
    EXPECT_NE(copy.GetReplyBuffer(), original.GetReplyBuffer());
}

TEST(NidiRecordTest, AccessCodeIsWrittenOnlyIntoTheRequestsThatCarryIt) {
    // The code lives in a shared object, so the test clears it again at the end to keep it from
    // reaching other tests.
    ConsoleAccessCode::Shared().Set("letmein");
    const AccessCodeBytes code = ConsoleAccessCode::Shared().Scrambled();

    NIDIShutdownPerm perm;
    NIDIShutdownPermDataType data;
    data.offDelay = 3;
    perm.SetData(data);
    ASSERT_TRUE(perm.ConstructSetMsg());
    NIDICommunication::InsertAccessCode(perm);
    const std::vector<uint8_t> request = Request(perm);
    // The scrambled code fills the start of the request, while offDelay 3 stays at byte 50.
    EXPECT_TRUE(std::equal(code.begin(), code.end(), request.begin()));
    EXPECT_EQ(request[50], 3);

    // A record that is not one of them keeps its data.
    NIDIDumpLogCfg config;
    config.SetData(SampleConfig(5));
    config.ConstructSetMsg();
    NIDICommunication::InsertAccessCode(config);
    EXPECT_EQ(Request(config), Wire(SampleConfig(5)));

    // A short request is never written past its end.
    NIDIUPSHornStatusData horn;
    horn.ConstructGetMsg();
    // The id is switched to 84 after the build, so the two-byte request of this record becomes one
    // that carries the code. Only two code bytes fit, and only two are written.
    horn.SetCurrentMessageID(84);
    NIDICommunication::InsertAccessCode(horn);
    EXPECT_EQ(Request(horn), (std::vector<uint8_t>{code[0], code[1]}));

    // Checks every one-byte id: exactly seven of them carry the code.
    for (int id = 0; id < 256; ++id) {
        const bool carries = id == 0 || id == 29 || id == 30 || id == 31 || id == 33 || id == 34 || id == 84;
        EXPECT_EQ(NIDICommunication::CarriesAccessCode(static_cast<uint8_t>(id)), carries) << id;
    }
    ConsoleAccessCode::Shared().Set("");
}

}  // namespace
}  // namespace core
