// The daily data logs: the lines written, and the records requests 92 and
// 149 read back from them.

#include "service/events/data_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>

#include "core_rig.h"
#include "protocol/nidi.h"

namespace data_log_test {

using namespace service;
using service_test::CoreRig;
namespace msg = protocol::msg;
namespace result = protocol::nidi_result;

constexpr int64_t kTime = 1700000000;  // 11/14/2023 22:13:20 UTC

// Values are stored as their unsigned bit pattern, so a negative meter such as −150 prints as
// "-1.50".
MeterSet meters(const std::vector<std::pair<size_t, int32_t>>& input, const std::vector<std::pair<size_t, int32_t>>& output,
                const std::vector<std::pair<size_t, int32_t>>& battery) {
    MeterSet m;
    for (const auto& [slot, v] : input) m.input.set(slot, static_cast<uint32_t>(v));
    for (const auto& [slot, v] : output) m.output.set(slot, static_cast<uint32_t>(v));
    for (const auto& [slot, v] : battery) m.battery.set(slot, static_cast<uint32_t>(v));
    return m;
}

class DataLogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // UTC for the whole suite, so file names and line times are fixed.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void SetUp() override {
        ASSERT_TRUE(rig_.Start());
        log().ChooseFolder();
    }
    DataLog& log() { return rig_.core().dataLog(); }
    void writeDay(int64_t day, const std::string& lines) { rig_.root.writeText("Log/PGraph/" + DataLog::FileName(day), lines); }

    struct Records {
        uint8_t result;
        uint32_t time;
        std::vector<std::vector<int32_t>> records;
    };
    // The request carries the start time in the first four bytes. The reply puts the current time
    // there, the record count at byte 4, and records of 6 (graphical) or 12 int32 fields from byte
    // 8.
    Records read(uint8_t id, int64_t from) {
        std::vector<uint8_t> p(protocol::kNidiPayloadExtended, 0);
        common::putU32(p.data(), static_cast<uint32_t>(from));
        Records out;
        out.result = rig_.core().dispatcher().DispatchRequest(id, p.data(), p.size(), RequestOrigin{});
        out.time = common::getU32(p.data());
        const size_t fields = id == msg::GraphicalLogRecord ? 6 : 12;
        const uint32_t n = common::getU32(p.data() + 4);
        for (uint32_t r = 0; r < n; ++r) {
            std::vector<int32_t> record;
            for (size_t f = 0; f < fields; ++f) {
                record.push_back(static_cast<int32_t>(common::getU32(p.data() + 8 + (r * fields + f) * 4)));
            }
            out.records.push_back(record);
        }
        return out;
    }

    CoreRig rig_;
};

TEST_F(DataLogTest, LinesCarryTheTimeTwiceAndTheMetersInHundredths) {
    EXPECT_EQ(DataLog::FileName(kTime), "11142023.VLG");
    EXPECT_EQ(DataLog::MessageLine(kTime, "Power failure"),
              "\"11/14/2023 22:13:20\",\"1700000000\", \"Power failure\"\r\n");
    const auto m = meters({{6, 23005}, {4, 23150}}, {{28, 5000}, {3, -150}, {19, 12}, {7, 22990}}, {{3, 5460}});
    EXPECT_EQ(DataLog::MeterLine(kTime, m),
              "\"11/14/2023 22:13:20\",\"1700000000\",\"230.05\",\"50.00\",\"-1.50\",\"120\",\"54.60\",\"231.50\","
              "\"229.90\",\"NoData\",\"NoData\",\"NoData\",\"NoData\"\r\n");
    const std::string blank = DataLog::MeterLine(kTime, MeterSet{});
    size_t noData = 0;
    for (size_t at = blank.find("NoData"); at != std::string::npos; at = blank.find("NoData", at + 1)) ++noData;
    // An empty MeterSet prints NoData in all 11 meter fields.
    EXPECT_EQ(noData, 11u);
}

TEST_F(DataLogTest, ReadersTurnLinesIntoRecords) {
    const auto m = meters({{3, 23005}, {4, 23100}, {5, 23200}}, {{28, 5000}, {3, 23000}, {19, 12}, {4, 100}, {5, 200}},
                          {{3, 5460}});
    writeDay(kTime, DataLog::MessageLine(kTime, "Log started") + DataLog::MeterLine(kTime + 60, m) +
                        "\"11/14/2023 22:15:20\",\"1700000120\",\"12.05\",\"1.5\",\"NoData\",\"120\",\"-1.50\"\r\n" +
                        DataLog::MessageLine(kTime + 180, "Power failure") +
                        DataLog::MessageLine(kTime + 240, "Logs cleared") +  // not a message the readers know
                        "\"11/14/2023 22:18:20\",\"1700000300\",\"12.0x\",\"1\",\"1\",\"1\",\"1\"\r\n" +
                        "\"11/14/2023 22:19:20\"\"1700000360\",\"1\",\"1\",\"1\",\"1\",\"1\"\r\n");
    // Moves the clock to kTime + 400, which the reply then reports as its time.
    rig_.clock.advance((kTime + 400 - rig_.clock.wallSeconds()) * 1000);

    const Records all = read(msg::DumpLogRecExtended, kTime);
    ASSERT_EQ(all.result, result::Success);
    EXPECT_EQ(all.time, static_cast<uint32_t>(kTime + 400));
    // The 12-field reader keeps the start message, the meter line and the power-failure message.
    // It drops the unknown message, the "12.0x" value and the line missing a comma.
    ASSERT_EQ(all.records.size(), 3u);  // the short line lacks the fields of request 149
    std::vector<int32_t> started(12, -1);  // a message: every value its code
    started[0] = static_cast<int32_t>(kTime);
    EXPECT_EQ(all.records[0], started);
    // time, input V1 V2 V3, output V1 V2 V3, battery, frequency, loads 1 2 3
    EXPECT_EQ(all.records[1], (std::vector<int32_t>{static_cast<int32_t>(kTime + 60), 23005, 23100, 23200, 23000, 100, 200,
                                                    5460, 5000, 12000, -7, -7}));
    EXPECT_EQ(all.records[2][1], -3);

    const Records few = read(msg::GraphicalLogRecord, kTime);
    ASSERT_EQ(few.records.size(), 4u);
    // time, input V1, output V1, battery, frequency, load 1
    EXPECT_EQ(few.records[2], (std::vector<int32_t>{static_cast<int32_t>(kTime + 120), 1205, -7, -150, 105, 12000}));

    // A start time in the future is refused.
    EXPECT_EQ(read(msg::GraphicalLogRecord, kTime + 100000).result, result::Refused);  // the future
    // Starting from kTime + 150, only the power-failure message at kTime + 180 remains.
    EXPECT_EQ(read(msg::GraphicalLogRecord, kTime + 150).records.size(), 1u);          // from a time on
}

TEST_F(DataLogTest, RequestsGoBackNoFurtherThanTheDaysKept) {
    rig_.core().settings().ChangeServiceConfig([](common::ServiceConfigRecord& r) { r.dataLogDays = 10; });
    const int64_t now = kTime + 40 * DataLog::kDaySeconds;
    for (int day = 30; day >= 0; --day) {
        const int64_t t = now - day * DataLog::kDaySeconds;
        writeDay(t, DataLog::MessageLine(t, "Log started"));
    }
    // The extra 500 ms puts the clock half a second past now.
    rig_.clock.advance((now - rig_.clock.wallSeconds()) * 1000 + 500);
    const Records got = read(msg::DumpLogRecExtended, now - 30 * DataLog::kDaySeconds);
    // Ten days back and no further; the older days are past the days kept.
    ASSERT_EQ(got.records.size(), 11u);
    EXPECT_EQ(got.records.front()[0], static_cast<int32_t>(now - 10 * DataLog::kDaySeconds));
}

// A read walks the days by their local names: a day a clock change makes
// shorter, or a zone half an hour off the hour, loses no day's records.
TEST_F(DataLogTest, ReadsEveryDayAcrossClockChanges) {
    const struct {
        const char* zone;
        int64_t change;  // a time on the day of a change
    } zones[] = {
        {"Europe/Berlin", 1679821200},       // 03/26/2023, 23 hours long
        {"Australia/Lord_Howe", 1680400800}, // 04/02/2023, half an hour back
        {"Australia/Lord_Howe", 1696176000}, // 10/01/2023, half an hour on
        {"Asia/Kolkata", 1679821200},         // no change, half an hour off
    };
    rig_.core().settings().ChangeServiceConfig([](common::ServiceConfigRecord& r) { r.dataLogDays = 365; });
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        setenv("TZ", z.zone, 1);
        tzset();
        // An empty folder for each zone, so no earlier zone's files are read.
        std::filesystem::remove_all(rig_.root.path("Log/PGraph"));
        std::filesystem::create_directories(rig_.root.path("Log/PGraph"));
        const int64_t first = z.change - 5 * DataLog::kDaySeconds;
        std::vector<int32_t> written;
        for (int day = 0; day <= 10; ++day) {
            const int64_t t = first + day * DataLog::kDaySeconds;
            writeDay(t, DataLog::MessageLine(t, "Log started"));
            written.push_back(static_cast<int32_t>(t));
        }
        // Starting an hour before the first day's line makes sure that line is included.
        const Records got = read(msg::DumpLogRecExtended, first - 3600);
        std::vector<int32_t> times;
        for (const auto& r : got.records) times.push_back(r[0]);
        EXPECT_EQ(times, written);
    }
    // TZ applies to the whole process, so it is put back to UTC for the tests that follow.
    setenv("TZ", "UTC", 1);
    tzset();
}

TEST_F(DataLogTest, ClearingDeletesEveryLogAndSaysSo) {
    writeDay(kTime - 2 * DataLog::kDaySeconds, DataLog::MessageLine(kTime, "Log started"));
    writeDay(kTime, DataLog::MessageLine(kTime, "Log started"));
    std::vector<uint8_t> p(protocol::kNidiPayloadNormal, 0);
    ASSERT_EQ(rig_.core().dispatcher().DispatchRequest(msg::DumpLogClear, p.data(), p.size(), RequestOrigin{}), 0);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(rig_.root.path("Log/PGraph"))) {
        files.push_back(e.path().filename().string());
    }
    // Only today's file remains, and it holds just the "Logs cleared" line.
    ASSERT_EQ(files, std::vector<std::string>{DataLog::FileName(rig_.clock.wallSeconds())});
    const auto today = rig_.root.readFile("Log/PGraph/" + files[0]);
    EXPECT_EQ(std::string(today.begin(), today.end()), DataLog::MessageLine(rig_.clock.wallSeconds(), "Logs cleared"));
}

TEST_F(DataLogTest, TheRetentionCleanUpKeepsTheRecentDays) {
    for (int day = 0; day < 5; ++day) writeDay(kTime - day * DataLog::kDaySeconds, "x\r\n");
    // Days 0 to 2 back are kept; days 3 and 4 back are deleted.
    log().CleanDataLogs(kTime - 2 * DataLog::kDaySeconds, kTime);
    size_t left = 0;
    for (const auto& e : std::filesystem::directory_iterator(rig_.root.path("Log/PGraph"))) {
        (void)e;
        ++left;
    }
    EXPECT_EQ(left, 3u);
    // The next clean-up: the first hour of the next day.
    EXPECT_EQ(log().nextCleanTime(), kTime - kTime % DataLog::kDaySeconds + DataLog::kDaySeconds);
}

TEST_F(DataLogTest, TheMonitorLogsItsStartAndMetersOnTheInterval) {
    // SetUp's Start already wrote the start line.
    const auto file = rig_.root.readFile("Log/PGraph/" + DataLog::FileName(rig_.clock.wallSeconds()));
    const std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("\"Log started\""), std::string::npos);
    // 1800 seconds at two steps per second is 3600 steps.
    rig_.RunFor(1800);
    const auto later = rig_.root.readFile("Log/PGraph/" + DataLog::FileName(rig_.clock.wallSeconds()));
    EXPECT_GT(later.size(), file.size());  // a meter line at the half hour
}

}  // namespace data_log_test
