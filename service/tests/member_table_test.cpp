/*
 * Checks MemberTable and ChannelComputers together. Register places a member in the first free
 * entry and asks the computer table for a computer number. Report holds the member's countdown to
 * the service's limit and echoes the entry back. ChannelComputers keeps shutdown start and finish
 * times and notices that can be taken only once. The VirtualClock keeps wall time fixed, so the
 * times compare exactly.
 */
#include "service/shutdown/member_table.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace member_table_test {

using service::ChannelComputers;
using service::MemberTable;

// The socket bytes and protocol id are fixed so the tests can check that Get copies them and that
// Report echoes the socket value.
protocol::NIDIMemberRegisterDataType registration(const std::string& name, const std::string& address) {
    protocol::NIDIMemberRegisterDataType r;
    r.memberName.assign(name);
    r.memberAddress.assign(address);
    r.MemberSocket = {1, 2, 3, 4};
    r.MemberProtocolID = 9;
    return r;
}

class MemberTableTest : public ::testing::Test {
protected:
    platform::VirtualClock clock_;
    ChannelComputers computers_{clock_, [](const std::string& a) { return a == "127.0.0.1"; }};
    MemberTable members_;
};

TEST_F(MemberTableTest, RegistrationFillsTheFirstFreeEntryOnce) {
    // The second argument is the interface index. Get hands it back, and a repeated registration
    // replaces it: 2 becomes 3 here.
    EXPECT_EQ(members_.Register(registration("alpha", "10.0.0.1"), 2, computers_), 0);
    EXPECT_EQ(members_.Register(registration("beta", "10.0.0.2"), 0, computers_), 1);
    // Registering again keeps the entry and notes the new interface.
    EXPECT_EQ(members_.Register(registration("alpha", "10.0.0.1"), 3, computers_), 0);
    MemberTable::Entry entry;
    uint8_t interfaceIndex = 0;
    ASSERT_TRUE(members_.Get(0, entry, &interfaceIndex));
    EXPECT_EQ(entry.ActiveFlag, 1);
    EXPECT_EQ(entry.Index, 1);  // computer number: this computer is 0
    EXPECT_EQ(entry.MemberNet.str(), "alpha");
    EXPECT_EQ(entry.MemberAddress.str(), "10.0.0.1");
    EXPECT_EQ(entry.MemberSocket, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(entry.MemberProtocolID, 9);
    EXPECT_EQ(interfaceIndex, 3);
    // beta took computer number 2 and sits in entry 1, so looking up computer 2 gives entry 1.
    EXPECT_EQ(members_.FindByComputer(2), 1);

    EXPECT_TRUE(members_.Unregister("10.0.0.1"));
    EXPECT_FALSE(members_.Unregister("10.0.0.1"));
    // With entry 0 freed, the search from 0 skips to beta's entry.
    EXPECT_EQ(members_.NextInUse(0), 1);
    // The computer keeps its number when it comes back.
    EXPECT_EQ(members_.Register(registration("alpha", "10.0.0.1"), 0, computers_), 0);
    ASSERT_TRUE(members_.Get(0, entry));
    EXPECT_EQ(entry.Index, 1);
}

TEST_F(MemberTableTest, SixtyFifthMemberFindsNoEntry) {
    for (int i = 0; i < 64; ++i) {
        // Each new address takes the next entry, so 64 registrations fill entries 0 through 63 and
        // the next one gets -1 without being recorded.
        ASSERT_EQ(members_.Register(registration("m", "10.1.0." + std::to_string(i)), 0, computers_), i);
    }
    EXPECT_EQ(members_.Register(registration("m", "10.2.0.1"), 0, computers_), -1);
    EXPECT_EQ(members_.FindInUse("10.2.0.1"), -1);
    // Only 63 members fit the computer table beside this computer.
    MemberTable::Entry last;
    ASSERT_TRUE(members_.Get(63, last));
    // The 64th member still gets an entry but no computer number, because computer 0 already uses
    // a slot of the computer table.
    EXPECT_EQ(last.Index, service::kNoComputer);
    MemberTable::Entry unused;
    EXPECT_FALSE(members_.Get(64, unused));
}

TEST_F(MemberTableTest, ReportsAreCappedAndEchoed) {
    members_.Register(registration("alpha", "10.0.0.1"), 0, computers_);
    protocol::NIDIMemberReportDataType report;
    report.memberAddress.assign("10.0.0.1");
    report.countdownMinutes = 3;
    report.shutdownTime = 90;
    protocol::NIDIMemberReportDataType echo;
    int index = -1;
    // Three minutes is under the cap of 5 and Report returns false. With nine minutes it returns
    // true, and the echo and the list both carry the capped 5.
    EXPECT_FALSE(members_.Report("10.0.0.1", report, 5, echo, index));
    report.countdownMinutes = 9;
    ASSERT_TRUE(members_.Report("10.0.0.1", report, 5, echo, index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(echo.countdownMinutes, 5);
    EXPECT_EQ(echo.shutdownTime, 90);
    EXPECT_EQ(echo.memberName.str(), "alpha");
    // The socket bytes {1,2,3,4} read as a little-endian 32-bit value give 0x04030201.
    EXPECT_EQ(echo.shutdownTimeValue, 0x04030201u);  // the member's socket value
    const auto list = members_.List();
    EXPECT_EQ(list.entries[0].countdownMinutes, 5);
    EXPECT_FALSE(members_.Report("10.9.9.9", report, 5, echo, index));
}

TEST_F(MemberTableTest, ComputerShutdownReportsKeepTheEarliestTimes) {
    const int c = computers_.Add("alpha", "10.0.0.1", {}, 0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(computers_.Find("127.0.0.1"), 0);
    EXPECT_EQ(computers_.Find("10.0.0.1"), 1);
    const int64_t now = clock_.wallSeconds();
    // Three minutes and 30 seconds give a start of now + 180 and a finish of 180 + 30 = 210
    // seconds ahead. A later report of 5 minutes does not move the finish, and kNoCountdown clears
    // both times to 0.
    computers_.RecordMemberShutdownReport(c, 3, 30);
    EXPECT_EQ(computers_.finishTime(c), now + 210);
    EXPECT_EQ(computers_.startTime(c), now + 180);
    computers_.RecordMemberShutdownReport(c, 5, 0);
    EXPECT_EQ(computers_.finishTime(c), now + 210);
    computers_.RecordMemberShutdownReport(c, ChannelComputers::kNoCountdown, 0);
    EXPECT_EQ(computers_.finishTime(c), 0);
    EXPECT_EQ(computers_.startTime(c), 0);
}

TEST_F(MemberTableTest, NoticesAreTakenOnce) {
    const int c = computers_.Add("alpha", "10.0.0.1", {}, 0);
    int16_t minutes = 0;
    // -1 means nothing is pending. A queued countdown or poll is handed out once and then reads as
    // -1 again.
    EXPECT_EQ(computers_.TakePendingMemberCountdown(minutes), -1);
    computers_.QueueMemberCountdown(c, 4);
    EXPECT_EQ(computers_.TakePendingMemberCountdown(minutes), c);
    EXPECT_EQ(minutes, 4);
    EXPECT_EQ(computers_.TakePendingMemberCountdown(minutes), -1);
    computers_.RequestPoll(c);
    EXPECT_EQ(computers_.TakeMemberToPoll(), c);
    EXPECT_EQ(computers_.TakeMemberToPoll(), -1);
}

}  // namespace member_table_test
