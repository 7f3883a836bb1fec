// The channels' settings files and requests: what is stored byte for byte,
// what the set requests refuse, the check the drivers make at connect, and
// when a channel's power may go off.

#include "service/shutdown/channel_files.h"

#include <gtest/gtest.h>

#include "common/little_endian.h"
#include "platform/clock.h"
#include "protocol/nidi.h"
#include "service_test_helpers.h"

namespace channel_files_test {

using namespace service;
namespace result = protocol::nidi_result;
using Row = comm::UpsChannelTable;

// The computers lambda below treats only this address as this computer.
constexpr const char* kOwnAddress = "127.0.0.1";

// The socket bytes 1, 2, 3, 4 and protocol ID 7 reappear in the computer file at bytes 64 to 68 of
// the member's record.
protocol::NIDIMemberRegisterDataType registration(const std::string& name, const std::string& address) {
    protocol::NIDIMemberRegisterDataType r;
    r.memberName.assign(name);
    r.memberAddress.assign(address);
    r.MemberSocket = {1, 2, 3, 4};
    r.MemberProtocolID = 7;
    return r;
}

// Channels 0 to 3; 1 to 3 switchable; 2 takes a restart delay.
Row fourChannels() {
    Row live;
    for (size_t c = 0; c <= 3; ++c) live.set(Row::kPresentRow, c, 1);
    for (size_t c = 1; c <= 3; ++c) live.set(Row::kSwitchableRow, c, 1);
    // Only channel 2 has a restart-delay row, so a reset sends a delay for segment 2 alone.
    live.set(Row::kRestartDelayRow, 2, 1);
    return live;
}

// settings is declared last, so the tables it is given are already built when it is constructed.
struct Channels {
    Channels(platform::Clock& clock, const platform::InstallPaths& paths)
        : computers(clock, [](const std::string& a) { return a == kOwnAddress; }),
          schedule(clock),
          settings(clock, computers, members, schedule, modes) {
        // Reads whatever is stored under the install paths. A second Channels on the same paths
        // therefore behaves like the service after a restart.
        settings.InitChannelState(paths);
    }
    ChannelComputers computers;
    MemberTable members;
    ShutdownSchedule schedule;
    RequestModeTable modes;
    ChannelSettings settings;
};

class ChannelFilesTest : public ::testing::Test {
protected:
    std::vector<uint8_t> file(const char* name) const { return root_.readFile(std::string("Config/") + name); }
    // Packs a request of kRecordSize bytes that has only the address and channel set.
    std::vector<uint8_t> computerRequest(const std::string& address, int16_t channel) const {
        ChannelComputers::Record r;
        r.computerAddress.assign(address);
        r.channel = channel;
        std::vector<uint8_t> bytes(ChannelComputers::kRecordSize);
        protocol::NIDIPackRecord(r, bytes.data(), bytes.size());
        return bytes;
    }
    std::vector<uint8_t> runTimes(std::initializer_list<std::pair<size_t, uint16_t>> set) const {
        std::vector<uint8_t> bytes(ChannelFileImages::kRunTimeSize);
        // Every channel starts as kRunTimeNotSet, two little-endian bytes per channel, before the
        // given channels are written over it.
        for (size_t c = 0; c < kChannelCount; ++c) common::putU16(bytes.data() + 2 * c, kRunTimeNotSet);
        for (const auto& [c, v] : set) common::putU16(bytes.data() + 2 * c, v);
        return bytes;
    }
    // A UPS that records the restart delays it is sent.
    RestartDelayPort ups() {
        // A set is recorded as (segment, delay). A get reports upsDelay_ as the delay the UPS
        // holds. Every call returns 0.
        return [this](uint16_t segment, uint16_t& delay, bool set) -> uint8_t {
            if (set) sent_.emplace_back(segment, delay);
            else delay = upsDelay_;
            return 0;
        };
    }

    service_test::TempInstallRoot root_;
    platform::InstallPaths paths_{root_.root()};
    platform::VirtualClock clock_;
    std::vector<std::pair<uint16_t, uint16_t>> sent_;
    uint16_t upsDelay_ = 0;
};

TEST_F(ChannelFilesTest, SettingsAreStoredByteForByteAndReadBackAtStart) {
    Channels a(clock_, paths_);
    EXPECT_FALSE(a.settings.filesValid());  // nothing stored yet
    a.settings.setLive(fourChannels());
    // Members get indexes 0 and 1. In the computer file they follow this computer's record.
    ASSERT_EQ(a.members.Register(registration("alpha", "10.0.0.1"), 0, a.computers), 0);
    ASSERT_EQ(a.members.Register(registration("beta", "10.0.0.2"), 0, a.computers), 1);
    a.settings.ResetChannelFiles(ups());
    EXPECT_TRUE(a.settings.filesValid());
    EXPECT_EQ(sent_, (std::vector<std::pair<uint16_t, uint16_t>>{{2, 0}}));  // the one restartable channel
    const auto list = fourChannels().bytes();
    // The channel-list file is exactly the live table's bytes.
    EXPECT_EQ(file("Voltsentinel.chl"), std::vector<uint8_t>(list.begin(), list.end()));

    // This computer on channel 1, both members on 3; channel 2 may run 30 minutes.
    // As a console does it: the entry as it is, with another channel.
    for (const auto& [address, channel] : {std::pair<std::string, int16_t>{kOwnAddress, 1}, {"10.0.0.1", 3}, {"10.0.0.2", 3}}) {
        auto request = computerRequest(address, 0);
        // GetComputer fills the request with the stored entry, so the set below changes only its
        // channel.
        ASSERT_EQ(a.settings.GetComputer(request.data(), request.size(), true), result::Success);
        // Byte 96 of a computer record is its channel, as read back from the stored file below.
        common::putU16(request.data() + 96, static_cast<uint16_t>(channel));
        ASSERT_EQ(a.settings.SetComputer(request.data(), request.size(), false), result::Success) << address;
    }
    auto runs = runTimes({{2, 30}});
    ASSERT_EQ(a.settings.SetRunTimes(runs.data(), runs.size(), false), result::Success);
    std::vector<uint8_t> delays(ChannelFileImages::kRestartSize, 0);
    // Channel 2's delay is 5. Byte 128 holds the unit, which reads back as restartUnit 60.
    common::putU16(delays.data() + 2 * 2, 5);
    common::putU16(delays.data() + 128, 60);
    sent_.clear();
    ASSERT_EQ(a.settings.SetRestartDelays(delays.data(), delays.size(), ups()), result::Success);
    // Only the one restartable channel is sent to the UPS, with its new delay.
    EXPECT_EQ(sent_, (std::vector<std::pair<uint16_t, uint16_t>>{{2, 5}}));

    // The stored layouts.
    EXPECT_EQ(file("Voltsentinel.rnt"), runs);
    EXPECT_EQ(file("Voltsentinel.rst"), delays);
    const auto cmp = file("Voltsentinel.cmp");
    ASSERT_EQ(cmp.size(), ChannelComputers::kFileSize);
    // Record 0 is this computer, so the members alpha and beta are records 1 and 2. Each record
    // has the name at byte 0, the address at 32, the socket and protocol ID at 64 and the channel
    // at 96.
    const uint8_t* beta = cmp.data() + 2 * ChannelComputers::kRecordSize;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(beta)), "beta");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(beta + 32)), "10.0.0.2");
    EXPECT_EQ(std::vector<uint8_t>(beta + 64, beta + 69), (std::vector<uint8_t>{1, 2, 3, 4, 7}));
    EXPECT_EQ(common::getU16(beta + 96), 3);
    EXPECT_EQ(common::getU16(cmp.data() + 96), 1);  // this computer
    // Everything past the three entries stays zero.
    EXPECT_TRUE(std::all_of(cmp.begin() + 3 * ChannelComputers::kRecordSize, cmp.end(), [](uint8_t b) { return b == 0; }));

    // A restart reads them all back, and writes the same bytes again.
    Channels b(clock_, paths_);
    EXPECT_TRUE(b.settings.filesValid());
    // Three entries: this computer plus the two members.
    EXPECT_EQ(b.computers.count(), 3u);
    EXPECT_EQ(b.computers.ownChannel(), 1);
    EXPECT_EQ(b.settings.runTime(2), 30);
    EXPECT_EQ(b.settings.restartDelay(2), 5);
    EXPECT_EQ(b.settings.images().restartUnit, 60);
    // The reloaded table packs back to the identical bytes.
    const auto copy = b.computers.FileBytes();
    EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.end()), cmp);
    b.settings.setLive(fourChannels());
    upsDelay_ = 5;
    // The UPS reports the stored delay of 5, so the check passes.
    EXPECT_TRUE(b.settings.CheckChannelSettings(ups()));
    upsDelay_ = 0;  // the UPS lost it
    EXPECT_FALSE(b.settings.CheckChannelSettings(ups()));
}

TEST_F(ChannelFilesTest, TheSetRequestsRefuseWhatCannotHold) {
    Channels a(clock_, paths_);
    a.settings.setLive(fourChannels());
    a.members.Register(registration("alpha", "10.0.0.1"), 0, a.computers);
    a.settings.ResetChannelFiles(ups());
    sent_.clear();
    // A snapshot, used to show that the refused requests leave the file untouched.
    const auto before = file("Voltsentinel.rnt");

    // Run times: a channel with a computer (all are on channel 0 now), one
    // that is not switchable, and anything while a countdown is shown.
    for (const auto& runs : {runTimes({{2, 30}}), runTimes({{0, 30}})}) {
        // With every computer on channel 0, even channel 2 is refused. The same table is accepted
        // further down, once no computer is left on channel 0.
        EXPECT_EQ(a.settings.SetRunTimes(runs.data(), runs.size(), false), result::Refused);
    }
    auto own = computerRequest(kOwnAddress, 1);
    auto alpha = computerRequest("10.0.0.1", 1);
    ASSERT_EQ(a.settings.SetComputer(own.data(), own.size(), false), result::Success);
    ASSERT_EQ(a.settings.SetComputer(alpha.data(), alpha.size(), false), result::Success);
    auto withComputer = runTimes({{1, 30}});
    EXPECT_EQ(a.settings.SetRunTimes(withComputer.data(), withComputer.size(), false), result::Refused);
    auto fine = runTimes({{2, 30}});
    // The same table that succeeds next is refused here only because a countdown is shown.
    EXPECT_EQ(a.settings.SetRunTimes(fine.data(), fine.size(), true), result::Refused);  // countdown shown
    EXPECT_EQ(file("Voltsentinel.rnt"), before);
    EXPECT_EQ(a.settings.SetRunTimes(fine.data(), fine.size(), false), result::Success);

    // Computers: an absent channel, an unknown computer, a countdown shown.
    for (const auto& [request, shown] : {std::pair{computerRequest("10.0.0.1", 9), false},
                                         std::pair{computerRequest("10.9.9.9", 1), false},
                                         std::pair{computerRequest("10.0.0.1", 2), true}}) {
        EXPECT_EQ(a.settings.SetComputer(request.data(), request.size(), shown), result::Refused);
    }
    // A computer put on channel 0 unsets every run time.
    auto toZero = computerRequest("10.0.0.1", 0);
    ASSERT_EQ(a.settings.SetComputer(toZero.data(), toZero.size(), false), result::Success);
    // Channel 2's run time of 30, accepted above, is back to unset.
    EXPECT_EQ(a.settings.runTime(2), kRunTimeNotSet);

    // Restart delays: channel 3 takes none, and nothing reaches the UPS.
    std::vector<uint8_t> delays(ChannelFileImages::kRestartSize, 0);
    // Channel 3 has no restart-delay row.
    common::putU16(delays.data() + 2 * 3, 5);
    EXPECT_EQ(a.settings.SetRestartDelays(delays.data(), delays.size(), ups()), result::Refused);
    // The whole request is rejected before any channel's delay is sent.
    EXPECT_TRUE(sent_.empty());

    // Short requests are refused, not read past their end.
    std::vector<uint8_t> shortRequest(10, 0);
    // Ten bytes is shorter than each of the three requests.
    EXPECT_EQ(a.settings.SetRunTimes(shortRequest.data(), shortRequest.size(), false), result::Refused);
    EXPECT_EQ(a.settings.SetComputer(shortRequest.data(), shortRequest.size(), false), result::Refused);
    EXPECT_EQ(a.settings.SetRestartDelays(shortRequest.data(), shortRequest.size(), ups()), result::Refused);
}

TEST_F(ChannelFilesTest, TheConnectCheckFailsWhenTheFilesNoLongerFit) {
    const struct {
        const char* name;
        std::function<void(Channels&)> change;
        uint16_t upsDelay;
        bool fits;
    } cases[] = {
        {"as reset", [](Channels&) {}, 0, true},
        {"a UPS delay of 1 matches a stored 0", [](Channels&) {}, 1, true},
        {"the UPS's delay differs", [](Channels&) {}, 3, false},
        {"another channel list", [](Channels& c) {
             // A fifth present channel makes the live list differ from the stored one.
             auto live = fourChannels();
             live.set(Row::kPresentRow, 4, 1);
             c.settings.setLive(live);
         }, 0, false},
        {"a computer on a channel that is gone", [](Channels& c) {
             // Computer index 1 is alpha, the first member after this computer. It moves to
             // channel 3, which is then removed.
             c.computers.setChannel(1, 3);
             auto live = fourChannels();
             live.set(Row::kPresentRow, 3, 0);
             live.set(Row::kSwitchableRow, 3, 0);
             c.settings.setLive(live);
         }, 0, false},
    };
    for (const auto& c : cases) {
        // A separate root for each case, so one case's stored files never reach the next.
        service_test::TempInstallRoot root;
        Channels channels(clock_, platform::InstallPaths(root.root()));
        channels.settings.setLive(fourChannels());
        channels.members.Register(registration("alpha", "10.0.0.1"), 0, channels.computers);
        channels.settings.ResetChannelFiles(ups());
        c.change(channels);
        // Set after the change, because the port reads upsDelay_ only when the check calls it.
        upsDelay_ = c.upsDelay;
        EXPECT_EQ(channels.settings.CheckChannelSettings(ups()), c.fits) << c.name;
    }
}

TEST_F(ChannelFilesTest, ARegistrationChangesOnlyTheNewMembersData) {
    Channels a(clock_, paths_);
    a.settings.setLive(fourChannels());
    a.settings.ResetChannelFiles(ups());
    auto own = computerRequest(kOwnAddress, 1);
    ASSERT_EQ(a.settings.SetComputer(own.data(), own.size(), false), result::Success);
    auto runs = runTimes({{2, 30}});
    ASSERT_EQ(a.settings.SetRunTimes(runs.data(), runs.size(), false), result::Success);
    a.schedule.AddPending(ScheduleRecord::Recurring(2, ScheduleRecord::kDaily, 0, 3, 0, 10));
    a.schedule.InitSchedules(root_.path("Config/VoltsentinelSchedule.adv"));
    a.schedule.AddPending(ScheduleRecord::Recurring(2, ScheduleRecord::kDaily, 0, 3, 0, 10));
    a.schedule.Commit(true);
    // A snapshot, used to show that a registration leaves the schedule file alone.
    const auto scheduleFile = file("VoltsentinelSchedule.adv");

    // The new member becomes member 0 and takes computer record 1, after this computer's record.
    ASSERT_EQ(a.members.Register(registration("late", "10.0.0.9"), 0, a.computers), 0);
    EXPECT_EQ(file("Voltsentinel.rnt"), runs);
    EXPECT_EQ(file("VoltsentinelSchedule.adv"), scheduleFile);
    EXPECT_EQ(a.computers.ownChannel(), 1);
    const auto cmp = file("Voltsentinel.cmp");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cmp.data() + ChannelComputers::kRecordSize)), "late");
    // Unlike a set request that moves a computer to channel 0, this registration leaves channel
    // 2's stored run time in place.
    EXPECT_EQ(common::getU16(cmp.data() + ChannelComputers::kRecordSize + 96), 0);  // joins on channel 0
}

TEST_F(ChannelFilesTest, SettingRunTimesMakesTheTablesDense) {
    Channels a(clock_, paths_);
    a.settings.setLive(fourChannels());
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        // Members 0 to 2 become computers 1 to 3.
        a.members.Register(registration(address, address), 0, a.computers);
    }
    a.computers.setChannel(3, 2);  // the third member's channel moves with it
    ASSERT_TRUE(a.members.UnregisterAt(1));
    auto unset = runTimes({});
    ASSERT_EQ(a.settings.SetRunTimes(unset.data(), unset.size(), false), result::Success);
    EXPECT_EQ(a.computers.count(), 3u);
    MemberTable::Entry entry;
    ASSERT_TRUE(a.members.Get(1, entry));
    EXPECT_EQ(entry.ActiveFlag, 1);
    EXPECT_EQ(entry.MemberAddress.str(), "10.0.0.3");
    EXPECT_EQ(entry.Index, 2);
    EXPECT_EQ(a.computers.Find("10.0.0.3"), 2);
    EXPECT_EQ(a.computers.channelOf(2), 2);
    EXPECT_EQ(a.computers.Find("10.0.0.2"), -1);
}

TEST_F(ChannelFilesTest, TheComputerFileStopsAtAnEmptyOrRepeatedEntry) {
    const auto entry = [](const std::string& name, const std::string& address, int16_t channel) {
        ChannelComputers::Record r;
        r.computerName.assign(name);
        r.computerAddress.assign(address);
        r.channel = channel;
        return r;
    };
    std::vector<uint8_t> bytes(ChannelComputers::kFileSize, 0);
    const ChannelComputers::Record records[] = {entry("", "", 2), entry("a", "10.0.0.1", 1), entry("b", "10.0.0.2", 0),
                                                entry("a again", "10.0.0.1", 1), entry("c", "10.0.0.3", 0)};
    for (size_t i = 0; i < std::size(records); ++i) {
        protocol::NIDIPackRecord(records[i], bytes.data() + i * ChannelComputers::kRecordSize, ChannelComputers::kRecordSize);
    }
    root_.writeFile("Config/Voltsentinel.cmp", bytes);
    Channels a(clock_, paths_);
    EXPECT_EQ(a.computers.count(), 3u);
    EXPECT_EQ(a.computers.ownChannel(), 2);
    EXPECT_EQ(a.computers.Find("10.0.0.3"), -1);

    // A file that cannot be read leaves this computer alone.
    root_.writeText("Config/Voltsentinel.cmp", "short");
    Channels b(clock_, paths_);
    EXPECT_EQ(b.computers.count(), 1u);
}

TEST_F(ChannelFilesTest, AChannelGoesOffWhenItsLastComputerIsDone) {
    Channels a(clock_, paths_);
    a.settings.setLive(fourChannels());
    a.members.Register(registration("alpha", "10.0.0.1"), 0, a.computers);
    a.members.Register(registration("beta", "10.0.0.2"), 0, a.computers);
    const int64_t now = clock_.wallSeconds();
    const int64_t countdown = 5;  // minutes
    const int64_t downTime = 60;
    a.computers.SetOwnShutdown(now + 600, now + 540);
    // Each report converts as minutes × 60 plus seconds: 3 × 60 + 100 = 280, and 12 × 60 + 30 =
    // 750.
    a.computers.RecordMemberShutdownReport(1, 3, 100);  // done at now + 280
    a.computers.RecordMemberShutdownReport(2, 12, 30);  // done at now + 750
    // With every computer on channel 0, segments 0 and 2 both wait for the latest end, now + 750.
    EXPECT_EQ(a.settings.GetSegmentOffTime(0, countdown, downTime), now + 750);
    EXPECT_EQ(a.settings.GetSegmentOffTime(2, countdown, downTime), now + 750);

    // Members on their own segments: the whole output waits for no one;
    // segment 2 runs on its run time counted from this computer's end.
    a.computers.setChannel(0, 1);
    a.computers.setChannel(1, 3);
    a.computers.setChannel(2, 3);
    auto runs = runTimes({{2, 20}});
    ASSERT_EQ(a.settings.SetRunTimes(runs.data(), runs.size(), false), result::Success);
    // No computer is left on channel 0, so its off time is 0.
    EXPECT_EQ(a.settings.GetSegmentOffTime(0, countdown, downTime), 0);
    // Both members are on segment 3, so it waits for the later of them, now + 750.
    EXPECT_EQ(a.settings.GetSegmentOffTime(3, countdown, downTime), now + 750);
    // (20 − 5) × 60 = 900 seconds, counted from this computer's end at now + 600, minus the
    // 60-second down time. That gives now + 1440.
    EXPECT_EQ(a.settings.GetSegmentOffTime(2, countdown, downTime), (20 - countdown) * 60 + now + 600 - downTime);
}

}  // namespace channel_files_test
