// The event history and battery logs as consoles read them: counts, the
// 76-byte text lines, the compact records, clearing, and the stop record a
// start adds after an unclean end.

#include "service/events/event_history.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>

#include "core_rig.h"
#include "protocol/nidi.h"

namespace event_history_test {

using namespace service;
using service_test::CoreRig;
namespace msg = protocol::msg;
namespace result = protocol::nidi_result;

// Every expected timestamp below is this value formatted in UTC, which SetUpTestSuite forces
// before any test runs.
constexpr uint32_t kTime = 1700000000;  // 11/14/2023 22:13:20 UTC

class EventHistoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Forcing TZ to UTC and calling tzset makes the service's local-time formatting produce
        // the expected strings whatever zone the host uses; it is done once because every test in
        // the suite relies on it.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    struct Reply {
        uint8_t result;
        std::vector<uint8_t> payload;
    };
    // Builds a zero-filled extended payload with the first record index as a 32-bit value at
    // offset 0 and the count at offset 4, as 16 bits for compressed requests and one byte
    // otherwise. The history answers in the same buffer, which is returned with the result code. A
    // negative first index is cast, so -1 arrives as 0xFFFFFFFF.
    Reply request(uint8_t id, int32_t first = 0, uint16_t n = 0) {
        std::vector<uint8_t> p(protocol::kNidiPayloadExtended, 0);
        common::putU32(p.data(), static_cast<uint32_t>(first));
        if (id == msg::LogRecCompressPckd) {
            common::putU16(p.data() + 4, n);
        } else {
            p[4] = static_cast<uint8_t>(n);
        }
        const uint8_t r = rig_.core().history().HandleRequest(id, p.data(), p.size());
        return Reply{r, p};
    }
    static std::string line(const std::vector<uint8_t>& p, size_t i) {
        return std::string(reinterpret_cast<const char*>(p.data() + 5 + 76 * i), 76);
    }
    template <class R>
    void writeLog(const char* file, const std::vector<R>& records) {
        // The packed records are laid end to end with no header, which is the whole log file
        // format this test relies on.
        std::vector<uint8_t> bytes;
        for (const auto& r : records) {
            const auto b = common::packRecord(r);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        rig_.root.writeFile(file, bytes);
    }
    std::vector<EventHistoryRecord> history() {
        const auto bytes = rig_.root.readFile("Log/Voltsentinel.log");
        std::vector<EventHistoryRecord> out;
        // The log is read as 10-byte records; a tail shorter than 10 bytes fails the loop bound
        // and is dropped.
        for (size_t at = 0; at + 10 <= bytes.size(); at += 10) {
            out.push_back(common::unpackRecord<EventHistoryRecord>(bytes.data() + at, 10));
        }
        return out;
    }

    CoreRig rig_;
};

TEST_F(EventHistoryTest, LinesAreStampedPaddedAndKeptInTheirSlot) {
    ASSERT_TRUE(rig_.Start());
    // Nine records, most of them event 6 at 61 seconds after kTime, which reads as "Monitoring
    // service started" at 22:14:21.
    std::vector<EventHistoryRecord> log(9, EventHistoryRecord{kTime + 61, 6, 1000, 0, 0});
    log[0] = EventHistoryRecord{kTime, 24, 1000, 1, 0};
    log[2] = EventHistoryRecord{kTime, 0, 7, 0, 0};
    writeLog("Log/Voltsentinel.log", log);

    // Ten lines are asked for from record 0, but the reply holds no more than six.
    const Reply got = request(msg::LogRecord, 0, 10);
    ASSERT_EQ(got.result, result::Success);
    EXPECT_EQ(got.payload[4], 6);  // at most six lines
    EXPECT_EQ(line(got.payload, 0), "11/14/2023 22:13:20 Power failure: the UPS is on battery (wink)       "
                                    "      ");
    EXPECT_EQ(line(got.payload, 1), "11/14/2023 22:14:21 Monitoring service started" + std::string(30, ' '));
    // Skipping 20 characters passes the 19-character timestamp and its space; the record's
    // parameter of 7 becomes the minutes.
    EXPECT_EQ(line(got.payload, 2).substr(20, 24), "Shutdown in 7 minutes   ");  // the parameter's minutes

    // A start of 3 with a count of 100 yields six lines because only records 3 to 8 exist.
    const Reply page = request(msg::LogRecPckd, 3, 100);
    ASSERT_EQ(page.result, result::Success);
    EXPECT_EQ(page.payload[4], 6);  // the records from the fourth to the ninth
    // Index 9 equals the record count, so nothing is stored there.
    EXPECT_EQ(request(msg::LogRecord, 9, 1).result, result::NotStored);  // past the end
    EXPECT_EQ(request(msg::LogRecord, -1, 1).result, result::NotStored);
    EXPECT_EQ(common::getU32(request(msg::LogSize).payload.data()), 9u);
}

TEST_F(EventHistoryTest, CompactRecordsCarryATwoDigitYear) {
    ASSERT_TRUE(rig_.Start());
    writeLog("Log/Voltsentinel.log", std::vector<EventHistoryRecord>{{kTime, 17, 3, 0, 1}});
    // The compressed request carries a 16-bit count, so 500 fits.
    const Reply got = request(msg::LogRecCompressPckd, 0, 500);
    ASSERT_EQ(got.result, result::Success);
    // Compact replies put the count at offset 4 and the records from offset 6: an 18-byte date
    // field (17 characters and a NUL), the event at 18, the parameter at 20, and the record's last
    // field at byte 23.
    EXPECT_EQ(common::getU16(got.payload.data() + 4), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.payload.data() + 6)), "11/14/23 22:13:20");
    EXPECT_EQ(common::getU16(got.payload.data() + 6 + 18), 17);
    EXPECT_EQ(common::getU16(got.payload.data() + 6 + 20), 3);
    EXPECT_EQ(got.payload[6 + 23], 1);

    // A file of 13 zero bytes makes both the compact read and the size request answer NotStored.
    rig_.root.writeFile("Log/Voltsentinel.log", std::vector<uint8_t>(13, 0));
    EXPECT_EQ(request(msg::LogRecCompressPckd, 0, 1).result, result::NotStored);
    EXPECT_EQ(request(msg::LogSize).result, result::NotStored);
}

TEST_F(EventHistoryTest, ARecordTheTableCannotNameEndsTheLines) {
    ASSERT_TRUE(rig_.Start());
    writeLog("Log/Voltsentinel.log",
             std::vector<EventHistoryRecord>{{kTime, 6, 0, 0, 0}, {kTime, 240, 0, 0, 0}, {kTime, 7, 0, 0, 0}});
    // Event 240 has no text in the table: only the line before it is filled, and the result is
    // NotStored even though that line was written.
    const Reply got = request(msg::LogRecord, 0, 3);
    EXPECT_EQ(got.result, result::NotStored);
    EXPECT_EQ(got.payload[4], 1);
}

TEST_F(EventHistoryTest, ClearingLeavesOneRecordTellingSo) {
    ASSERT_TRUE(rig_.Start());
    // Both clear requests must behave alike, so each is run on the same history in turn.
    for (uint8_t id : {msg::ClearLog, msg::ClearEventLog}) {
        ASSERT_EQ(request(id).result, result::Success);
        const auto records = history();
        ASSERT_EQ(records.size(), 1u);
        // The marker record is stamped with the rig's virtual clock, not the real time.
        EXPECT_EQ(records[0].time, static_cast<uint32_t>(rig_.clock.wallSeconds()));
        EXPECT_EQ(records[0].event, 65535);
        EXPECT_EQ(records[0].parameter, 1000);
        EXPECT_EQ(records[0].flag, 0);
        EXPECT_EQ(records[0].extra, 0);
        const auto reports = rig_.log.entries();
        EXPECT_EQ(reports.back().level, platform::EventLevel::Information);
        EXPECT_NE(reports.back().text.find("***** Log file cleared by user *****"), std::string::npos);
        EXPECT_NE(line(request(msg::LogRecord, 0, 1).payload, 0).find("***** Log file cleared"), std::string::npos);
    }
}

TEST_F(EventHistoryTest, BatteryLinesNameTheState) {
    ASSERT_TRUE(rig_.Start());
    writeLog("Log/Voltsentinel.kcy",
             std::vector<BatteryStateRecord>{{kTime, 7, 0}, {kTime, 9, 0}, {kTime, -3, 0}, {kTime, 5, 0}});
    const Reply got = request(msg::BatteryLogRecord, 0, 10);
    ASSERT_EQ(got.result, result::Success);
    EXPECT_EQ(got.payload[4], 4);
    // c_str() cuts each line at its first NUL, so battery lines are compared without their
    // padding; state 9 names nothing and leaves only the timestamp.
    EXPECT_EQ(std::string(line(got.payload, 0).c_str()), "11/14/2023 22:13:20 KCY STATUS: Charger Off");
    EXPECT_EQ(std::string(line(got.payload, 1).c_str()), "11/14/2023 22:13:20 ");
    EXPECT_EQ(std::string(line(got.payload, 2).c_str()),
              "11/14/2023 22:13:20 INFORMATION: Battery management log started");
    EXPECT_EQ(std::string(line(got.payload, 3).c_str()), "11/14/2023 22:13:20 BATTERY STATUS: Charging");
    EXPECT_EQ(common::getU32(request(msg::BatteryLogSize).payload.data()), 4u);
    EXPECT_EQ(request(msg::BatteryLogRecord, 4, 1).result, result::NotStored);

    // Clearing leaves one 6-byte record whose byte 4 is 255.
    ASSERT_EQ(request(msg::ClearBatteryLog).result, result::Success);
    const auto bytes = rig_.root.readFile("Log/Voltsentinel.kcy");
    ASSERT_EQ(bytes.size(), 6u);
    EXPECT_EQ(bytes[4], 255);
}

TEST_F(EventHistoryTest, AStartAfterAnUncleanEndRecordsTheStopAtTheLastDataLogLine) {
    // The last run ended without its stop: its history ends with a start,
    // and its data log's last line was written at kTime - 300.
    writeLog("Log/Voltsentinel.log", std::vector<EventHistoryRecord>{{kTime - 3600, 6, 1000, 0, 0}});
    const int64_t last = kTime - 300;
    std::string lines;
    // i runs from 0 to 7, so the lines are stamped 600 seconds apart from last - 4200 up to last
    // itself.
    for (int i = 0; i < 8; ++i) lines += DataLog::MessageLine(last - 600 * (7 - i), "Log started");
    std::filesystem::create_directories(rig_.root.path("Log/PGraph"));
    rig_.root.writeText("Log/PGraph/" + DataLog::FileName(last), lines);
    // The start comes after both files are in place, so it sees the unclosed run and its data log.
    ASSERT_TRUE(rig_.Start());
    const auto records = history();
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[1].event, 7);
    // The added stop record takes the time of the data log's last line, not the current time.
    EXPECT_EQ(records[1].time, static_cast<uint32_t>(last));
    EXPECT_EQ(records[2].event, 6);  // this start
    const auto log = rig_.root.readFile("Log/PGraph/" + DataLog::FileName(last));
    EXPECT_NE(std::string(log.begin(), log.end()).find(DataLog::MessageLine(last, "Log stopped")), std::string::npos);

    // After a clean stop nothing is added.
    rig_.core().StopMonitor(nullptr);
    const size_t before = history().size();
    ASSERT_TRUE(rig_.Restart());
    EXPECT_EQ(history()[before].event, 6);
}

}  // namespace event_history_test
