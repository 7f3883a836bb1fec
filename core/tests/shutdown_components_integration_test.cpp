// The schedule, power-fail timing, manual shutdown and global preferences
// against a scripted group on loopback: a controller's service on 127.0.0.2,
// a member's service on 127.0.0.4 (same request port), a member that never
// answers on 127.0.0.5. The requests each component sends, byte by byte, and
// what it makes of answers a real service rarely gives (refusals, dead
// members, run times of 1000).

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <mutex>

#include "core/objects/controller.h"
#include "core/objects/power_fail_timing.h"
#include "core/objects/shutdown_manual.h"
#include "core/objects/shutdown_schedule.h"
#include "fake_nidi_server.h"
#include "platform/clock.h"

namespace core {
namespace {

using core_test::FakeNidiServer;
using core_test::kFakeServiceAddress;
using core_test::kFakeServiceIp;
using core_test::MakeReplyDatagram;
using core_test::PayloadOf;
using core_test::ReceivedDatagram;
using core_test::ScriptedReply;
namespace msg = protocol::msg;

// Tests of each shutdown component against two scripted fake services on a virtual clock.
// ScriptedGroup installs a responder on each server that builds replies from its own fields: one
// Computer record per service, the run times, restart delays, member list and schedule store.
// Tests change those fields through Edit, which takes the same mutex as the responders. Each test
// drives a QVController aimed at the controller server with one retry and a short timeout. It then
// inspects the requests the servers received through Got and ScheduleIds, decoding fields with
// TextAt, U16At and U32At. Schedule blocks accumulate in a pending list and reach the stored
// schedule only on commit.
constexpr uint32_t kMemberIp = 0x7F000004u;
constexpr const char* kMemberAddress = "127.0.0.4";
constexpr const char* kDeadMemberAddress = "127.0.0.5";

// Reads at most length bytes starting at offset and stops at the first zero byte. For example,
// "m1" followed by zeros in a 32-byte field gives "m1".
std::string TextAt(const ReceivedDatagram& request, size_t offset, size_t length) {
    std::string text;
    for (size_t i = 0; i < length && request.payload(offset + i) != 0; ++i) {
        text.push_back(static_cast<char>(request.payload(offset + i)));
    }
    return text;
}
// Little-endian: the bytes 0x2C 0x01 give 0x012C = 300.
uint16_t U16At(const ReceivedDatagram& request, size_t offset) {
    return static_cast<uint16_t>(request.payload(offset) | (request.payload(offset + 1) << 8));
}
// Two little-endian halves with the low half first, so offset 0..3 holding 20 03 00 00 gives 800.
uint32_t U32At(const ReceivedDatagram& request, size_t offset) {
    return U16At(request, offset) | (static_cast<uint32_t>(U16At(request, offset + 2)) << 16);
}

// One computer's service: its name, timing, segment and the results it
// gives to chosen requests; the schedule it keeps when it is the controller.
struct Computer {
    std::string name;
    uint16_t segment = 0;
    // Minutes of countdown reported to ShutdownTimingGet.
    uint16_t countdown = 5;
    // Seconds reported to ShutdownDelayGet. The tests expect whole minutes back, so 180 reads as 3
    // and 150 reads as 2.
    uint16_t shutdownSeconds = 180;
    // Result code per message id. Ids not listed answer 0.
    std::map<uint8_t, uint8_t> results;
    // Ids listed here get no reply at all, so the request fails after its retries.
    std::set<uint8_t> silent;
};

// Holds the state both fake services answer from, and records nothing itself; received requests
// are read back from the servers.
class ScriptedGroup {
public:
    ScriptedGroup(FakeNidiServer& controller, FakeNidiServer& member) : controllerServer_(controller), memberServer_(member) {
        self_.name = "ctl";
        self_.segment = 1;
        other_.name = "m1";
        other_.segment = 2;
        other_.countdown = 2;
        other_.shutdownSeconds = 150;  // 2 minutes and a half: read as 2
        runTimes_.PowerFailRuntime[0] = 77;
        runTimes_.PowerFailRuntime[1] = 1000;
        runTimes_.PowerFailRuntime[2] = 1000;
        restart_.RestartDelay = {0, 10, 20};
        restart_.increment = 60;
        auto& table = members_.entries;
        table[0].ActiveFlag = 1;
        table[0].MemberNet.assign("m1");
        table[0].MemberAddress.assign(kMemberAddress);
        table[3].ActiveFlag = 1;
        table[3].MemberNet.assign("dead");
        table[3].MemberAddress.assign(kDeadMemberAddress);
        table[7].ActiveFlag = 0;  // known, not registered now
        table[7].MemberAddress.assign("127.0.0.6");
        // The responders capture this. The destructor stops both servers first, so no reply runs
        // against fields that are being destroyed.
        controller.SetResponder([this](const ReceivedDatagram& r) { return Respond(self_, r, true); });
        member.SetResponder([this](const ReceivedDatagram& r) { return Respond(other_, r, false); });
    }
    ~ScriptedGroup() {
        controllerServer_.Stop();
        memberServer_.Stop();
    }

    template <class Change>
    void Edit(Change change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change(*this);
    }
    // The requests of one id the controller (or the member) got, in order.
    std::vector<ReceivedDatagram> Got(uint8_t id, bool member = false) const {
        std::vector<ReceivedDatagram> found;
        for (const ReceivedDatagram& r : (member ? memberServer_ : controllerServer_).Received()) {
            if (r.id() == id) found.push_back(r);
        }
        return found;
    }
    // The ids of the schedule's requests, in order.
    std::vector<int> ScheduleIds() const {
        std::vector<int> ids;
        for (const ReceivedDatagram& r : controllerServer_.Received()) {
            if ((r.id() >= msg::AdvShutdownSchedGet && r.id() <= msg::CommitAdvShutdownSched) ||
                r.id() == msg::RollbackAdvShutdownSched) {
                ids.push_back(r.id());
            }
        }
        return ids;
    }

    Computer self_;
    Computer other_;
    NIDIPowerFailRuntimeDataType runTimes_{};
    NIDIRestartDelayDataType restart_{};
    NIDIGetMemberListDataType members_{};
    // pending_ holds blocks written since the last size-set or rollback. Only
    // CommitAdvShutdownSched copies them into this.
    std::vector<std::array<uint8_t, 10>> schedule_;  // as the service holds it
    // Returned as-is, as the two payload bytes of GlobalShutdownPrefsGet.
    uint8_t prefs_[2] = {0, 0};
    // Number of channels marked present in ChannelInfo, and so the number of load segments the
    // controller sees.
    int segments_ = 3;

private:
    // A silent id returns no datagram at all. Any other id gets one reply carrying the scripted
    // result code (default 0) and the payload for that id.
    std::vector<ScriptedReply> Respond(const Computer& who, const ReceivedDatagram& r, bool controller) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (who.silent.count(r.id()) != 0) return {};
        const auto result = who.results.find(r.id());
        const uint8_t code = result != who.results.end() ? result->second : 0;
        return {{MakeReplyDatagram(r.id(), code, Payload(who, r, controller))}};
    }

    std::vector<uint8_t> Payload(const Computer& who, const ReceivedDatagram& r, bool controller) {
        switch (r.id()) {
        case msg::NodeInfo: {
            NIDIGetNodeInfoType node;
            node.hostName.assign(who.name);
            // Only the controller reports the fake service address; the member reports its own.
            node.address.assign(controller ? kFakeServiceAddress : kMemberAddress);
            node.port.assign("3069");
            node.osName.assign(controller ? "Debian 12" : "Debian 11");
            node.softwareVersion.assign("Quorvex (1.0)");
            node.nodeType = controller ? 1 : 2;
            return PayloadOf(node);
        }
        case msg::ChannelInfo: {
            NIDIChannelInfoDataType channels;
            for (int i = 0; i < segments_; ++i) channels.ChannelPresent[static_cast<size_t>(i)] = 1;
            return PayloadOf(channels);
        }
        case msg::GetMemberList:
            return PayloadOf(members_);
        case msg::PowerFailRuntimeGet:
            return PayloadOf(runTimes_);
        case msg::RestartDelayGet:
            return PayloadOf(restart_);
        case msg::ChannelForceComputerGet: {
            NIDIChannelForceComputerDataType entry;
            // The request's name and address are echoed back. The channel is chosen by name: "ctl"
            // gets segment 1, and any other name gets the member's segment.
            entry.computerName.assign(TextAt(r, 0, 32));
            entry.computerAddress.assign(TextAt(r, 32, 32));
            const std::string name = TextAt(r, 0, 32);
            entry.channel = static_cast<int16_t>(name == self_.name ? self_.segment : other_.segment);
            return PayloadOf(entry);
        }
        case msg::ShutdownTimingGet: {
            protocol::NIDIShutdownTimingDataType timing;
            timing.winkTime = 9;
            timing.countdownTime = who.countdown;
            return PayloadOf(timing);
        }
        // The reply echoes the wink and countdown that were written, read from payload offsets 0
        // and 2.
        case msg::ShutdownTimingSet: {
            protocol::NIDIShutdownTimingDataType timing;
            timing.winkTime = U16At(r, 0);
            timing.countdownTime = U16At(r, 2);
            return PayloadOf(timing);
        }
        case msg::ShutdownDelayGet: {
            protocol::NIDIShutdownDelayDataType delay;
            delay.DownSystemTime = who.shutdownSeconds;
            return PayloadOf(delay);
        }
        case msg::AdvShutdownSchedSizeGet: {
            protocol::NIDIAdvShutdownSchedSizeDataType size;
            size.entryCount = static_cast<uint32_t>(schedule_.size());
            return PayloadOf(size);
        }
        case msg::AdvShutdownSchedGet: {
            // 8008 bytes make an 8-byte header plus 800 entries of 10 bytes. The request gives the
            // first index at 0 and the count at 4, and the reply puts the number actually sent at
            // bytes 4–5. For example, first 800 and count 800 against 801 stored entries send 1.
            std::vector<uint8_t> block(8008, 0);
            const uint32_t first = U32At(r, 0);
            const uint16_t count = U16At(r, 4);
            uint16_t sent = 0;
            for (uint32_t i = first; i < schedule_.size() && sent < count; ++i, ++sent) {
                std::copy(schedule_[i].begin(), schedule_[i].end(), block.begin() + 8 + sent * 10);
            }
            block[4] = static_cast<uint8_t>(sent & 0xFF);
            block[5] = static_cast<uint8_t>(sent >> 8);
            return block;
        }
        case msg::AdvShutdownSchedSet: {
            // Each of the count entries is copied from offset 8 + i × 10 and appended, so blocks
            // of one write accumulate in order.
            for (uint16_t i = 0; i < U16At(r, 4); ++i) {
                std::array<uint8_t, 10> entry{};
                for (size_t b = 0; b < 10; ++b) entry[b] = r.payload(8 + i * 10 + b);
                pending_.push_back(entry);
            }
            return {};
        }
        case msg::AdvShutdownSchedSizeSet:
        case msg::RollbackAdvShutdownSched:
            // A size-set starts a fresh write and a rollback drops one, so both discard staged
            // blocks.
            pending_.clear();
            return {};
        case msg::CommitAdvShutdownSched:
            schedule_ = pending_;
            return {};
        case msg::GlobalShutdownPrefsGet:
            return {prefs_[0], prefs_[1]};
        default:
            return {};
        }
    }

    FakeNidiServer& controllerServer_;
    FakeNidiServer& memberServer_;
    std::vector<std::array<uint8_t, 10>> pending_;
    mutable std::mutex mutex_;
};

// The virtual clock is shared by both servers and the controller, so timeouts run on it rather
// than on wall time.
class GroupTest : public ::testing::Test {
protected:
    GroupTest()
        : clock_(1700000000, 200),
          controllerServer_(clock_, kFakeServiceIp),
          memberServer_(clock_, kMemberIp, 1, 0x7F000003u, controllerServer_.port()),
          group_(controllerServer_, memberServer_) {}

    void SetUp() override {
        ASSERT_TRUE(controllerServer_.ok());
        // Binding a second loopback address can fail on some hosts; the message names the address
        // and port.
        ASSERT_TRUE(memberServer_.ok()) << "no socket on " << kMemberAddress << ":" << controllerServer_.port();
        QVChannelOptions options;
        options.clock = &clock_;
        options.requestPort = controllerServer_.port();
        options.discoveryPort = controllerServer_.port();
        // Requests and discovery both go to the controller server's port.
        controller_ = std::make_unique<QVController>(kFakeServiceAddress, nullptr, nullptr, options);
        // One retry with timeout 1 keeps requests to silent ids and to the dead member from
        // stalling a test.
        controller_->SetNumOfRetries(1);
        controller_->SetTimeout(1);
    }
    void TearDown() override {
        // The transaction flag is static, so it is closed before the controller is released, and
        // the controller is released before the servers it talks to.
        if (QVFeatureComponent::IsTransactionInProgress()) QVFeatureComponent().rollback();
        controller_.reset();
    }

    platform::VirtualClock clock_;
    FakeNidiServer controllerServer_;
    FakeNidiServer memberServer_;
    ScriptedGroup group_;
    std::unique_ptr<QVController> controller_;
};

// ---- The component set --------------------------------------------------------

TEST_F(GroupTest, AFullControllerHoldsTheComponents) {
    // A controller built with only an address has no schedule or timing component, but still has
    // an access code.
    EXPECT_NE(controller_->getShutdownSchedule(), nullptr);
    EXPECT_NE(controller_->GetPFRT(), nullptr);
    EXPECT_NE(controller_->getShutdownManual(), nullptr);
    EXPECT_NE(controller_->getGlobalShutdownPrefs(), nullptr);
    QVController light(kFakeServiceAddress);
    EXPECT_EQ(light.getShutdownSchedule(), nullptr);
    EXPECT_EQ(light.GetPFRT(), nullptr);
    EXPECT_NE(light.getAccessCode(), nullptr);
}

TEST_F(GroupTest, IsMemberMatchesAMembersAddressExactly) {
    // Only an active table entry matches. The controller's own address and the inactive slot 7 do
    // not, and the check opens no transaction.
    EXPECT_TRUE(controller_->isMember(kMemberAddress));
    EXPECT_FALSE(controller_->isMember(kFakeServiceAddress));  // the controller itself
    EXPECT_FALSE(controller_->isMember("127.0.0.6"));          // not registered now
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
}

// ---- Schedule -------------------------------------------------------------------

QVNonRecurringShutdownEvent Once(uint16_t segment, int32_t start) {
    QVNonRecurringShutdownEvent event;
    event.setLoadSegmentNum(segment);
    event.setScheduledOffDateTime(start);
    event.setDuration(1);
    return event;
}

TEST_F(GroupTest, ScheduleWritesInBlocksOf800AndReadsBackTheSame) {
    QVShutdownSchedule& schedule = *controller_->getShutdownSchedule();
    schedule.beginTransaction();
    for (int i = 0; i < 801; ++i) schedule.addNonRecurringEvent(Once(static_cast<uint16_t>(i % 3), 2000000000 + i * 600));
    QVRecurringShutdownEvent weekly;
    weekly.setRecurringType(RECURRING_WEEKLY);
    weekly.setDay(3);
    weekly.setHour(4);
    weekly.setDuration(5);
    // Removing the first event leaves 800 one-time events, and adding the weekly one makes 801
    // entries.
    schedule.removeNonRecurringEvent(static_cast<QVNonRecurringShutdownEvent*>(schedule.getNonRecurringEvents(false)[0]));
    schedule.addRecurringEvent(weekly, false);
    // Requests sent before the commit are counted here and cut off at 451, so only the commit's
    // requests are compared.
    const size_t before = group_.ScheduleIds().size();
    schedule.commit();
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());

    std::vector<int> ids = group_.ScheduleIds();
    ids.erase(ids.begin(), ids.begin() + static_cast<long>(before));
    EXPECT_EQ(ids, (std::vector<int>{116, 114, 114, 117}));
    const auto sets = group_.Got(msg::AdvShutdownSchedSet);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(U32At(sets[0], 0), 0u);
    // The first block starts at index 0 with 800 entries, and the second starts at 800 with the
    // one that is left.
    EXPECT_EQ(U16At(sets[0], 4), 800);
    EXPECT_EQ(U32At(sets[1], 0), 800u);
    EXPECT_EQ(U16At(sets[1], 4), 1);
    EXPECT_EQ(U32At(group_.Got(msg::AdvShutdownSchedSizeSet).back(), 0), 801u);
    // One-time events first; the weekly one last, in the second block.
    EXPECT_EQ(sets[1].payload(8 + 1), 1);
    EXPECT_EQ(sets[1].payload(8 + 3), 3);

    std::vector<std::array<uint8_t, 10>> written = group_.schedule_;
    schedule.refresh();
    EXPECT_EQ(schedule.getNumNonRecurringEvents(), 800);
    EXPECT_EQ(schedule.getNumRecurringEvents(), 1);
    const auto ranges = group_.Got(msg::AdvShutdownSchedGet);
    ASSERT_GE(ranges.size(), 2u);
    // The read also goes in blocks of 800: the last two ranges ask for 800 and then for 1 from
    // index 800.
    EXPECT_EQ(U16At(ranges[ranges.size() - 2], 4), 800);
    EXPECT_EQ(U32At(ranges.back(), 0), 800u);
    EXPECT_EQ(U16At(ranges.back(), 4), 1);

    // Written again, the same bytes.
    schedule.beginTransaction();
    // Committing the refreshed, unchanged schedule rewrites exactly the bytes already stored.
    schedule.commit();
    EXPECT_EQ(group_.schedule_, written);
}

TEST_F(GroupTest, AnEmptyScheduleSavesAsRollbackThenCommitAndAnEmptyReadAsksOnlyTheSize) {
    QVShutdownSchedule& schedule = *controller_->getShutdownSchedule();
    const size_t before = group_.ScheduleIds().size();
    schedule.beginTransaction();
    schedule.commit();
    std::vector<int> ids = group_.ScheduleIds();
    ids.erase(ids.begin(), ids.begin() + static_cast<long>(before));
    // With nothing to write, the commit sends no block writes.
    EXPECT_EQ(ids, (std::vector<int>{115, 143, 117}));
}

TEST_F(GroupTest, ResetScheduleEmptiesTheServiceButNotTheCopy) {
    // One entry is placed directly in the service's store, bypassing any write.
    group_.Edit([](ScriptedGroup& g) { g.schedule_.push_back({1, 0, 0, 0, 0, 0x7F, 5, 0, 0, 0}); });
    QVShutdownSchedule& schedule = *controller_->getShutdownSchedule();
    schedule.refresh();
    ASSERT_EQ(schedule.getNumNonRecurringEvents(), 1);
    schedule.resetSchedule();
    EXPECT_TRUE(group_.schedule_.empty());
    // resetSchedule leaves the local copy as it was. Only the refresh at 498 empties it.
    EXPECT_EQ(schedule.getNumNonRecurringEvents(), 1);
    schedule.refresh();
    EXPECT_EQ(schedule.getNumNonRecurringEvents(), 0);
}

TEST_F(GroupTest, AFailedScheduleReadClosesTheTransaction) {
    // With no answer to the size request, beginTransaction cannot read the schedule.
    group_.Edit([](ScriptedGroup& g) { g.self_.silent.insert(msg::AdvShutdownSchedSizeGet); });
    QVShutdownSchedule& schedule = *controller_->getShutdownSchedule();
    EXPECT_THROW(schedule.beginTransaction(), ExceptionCommunicationsError);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
}

TEST_F(GroupTest, ARefusedScheduleWriteIsAnError) {
    QVShutdownSchedule& schedule = *controller_->getShutdownSchedule();
    schedule.beginTransaction();
    schedule.addNonRecurringEvent(Once(1, 2000000000));
    // The refusal code is set only after the event is added, so only the commit is refused.
    group_.Edit([](ScriptedGroup& g) { g.self_.results[msg::CommitAdvShutdownSched] = 3; });
    try {
        schedule.commit();
        FAIL() << "a refused commit passed";
    } catch (const ExceptionRefused& error) {
        // The exception carries both the code and the id of the message that was refused.
        EXPECT_EQ(error.GetResult(), 3);
        EXPECT_EQ(error.GetMessageID(), msg::CommitAdvShutdownSched);
    }
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
}

TEST_F(GroupTest, AnEventMustNotTakeTheControllerOffWhileAnotherSegmentsEventBegins) {
    // The controller hangs on segment 1; segment 2 goes off at t for 10 minutes.
    controller_->GetPFRT()->refreshLoadSegmentList();
    ASSERT_TRUE(controller_->GetPFRT()->segmentHasController(1));
    QVShutdownSchedule& schedule = *controller_->getShutdownSchedule();
    const int32_t t = 2000000000;
    QVNonRecurringShutdownEvent member = Once(2, t);
    member.setDuration(10);
    schedule.addNonRecurringEvent(member);

    struct Case {
        uint16_t segment;
        int32_t start;
        bool valid;
    };
    const Case cases[] = {
        {1, t - 60, false},  // the controller is already off when segment 2's event begins
        {1, t + 60, true},   // segment 2's event has begun
        {3, t - 60, true},   // not the controller's segment
        {1, t + 3600, true}, // no overlap at all
    };
    // Against the segment 2 event at t lasting 10: a 5-minute controller event at t−60 already has
    // the controller off when t arrives, so it is invalid. At t+60 it is valid, on segment 3 it is
    // valid, and at t+3600 there is no overlap.
    for (const Case& c : cases) {
        QVNonRecurringShutdownEvent event = Once(c.segment, c.start);
        event.setDuration(5);
        EXPECT_EQ(schedule.isValidAgainstControllerOffline(&event, false), c.valid)
            << "segment " << c.segment << " at t" << (c.start - t);
    }
    QVRecurringShutdownEvent daily;
    daily.setLoadSegmentNum(0);
    daily.setRecurringType(RECURRING_DAILY);
    // Only one-time events can be checked; a recurring one is rejected as an invalid argument.
    EXPECT_THROW(schedule.isValidAgainstControllerOffline(&daily, false), ExceptionInvalidArgument);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
}

// ---- Manual shutdown and global preferences ---------------------------------------------

TEST_F(GroupTest, ManualShutdownsCarrySegmentAndTimeAndReportRefusals) {
    QVShutdownManual& manual = *controller_->getShutdownManual();
    // Each manual request carries the segment at payload offset 50 and the time at offset 52. The
    // permanent shutdown carries only the segment.
    manual.DoShortShutdown(2, 1);
    manual.DoLongShutdown(3, 45);
    manual.DoPermShutdown(2);
    ASSERT_EQ(group_.Got(msg::ShutdownShort).size(), 1u);
    EXPECT_EQ(U16At(group_.Got(msg::ShutdownShort)[0], 50), 2);
    EXPECT_EQ(U16At(group_.Got(msg::ShutdownShort)[0], 52), 1);
    EXPECT_EQ(U16At(group_.Got(msg::ShutdownLong)[0], 50), 3);
    EXPECT_EQ(U16At(group_.Got(msg::ShutdownLong)[0], 52), 45);
    EXPECT_EQ(U16At(group_.Got(msg::ShutdownPerm)[0], 50), 2);

    // Refusal codes 3 and 8 both surface as communications errors, with the code as status and the
    // message id.
    for (uint8_t refusal : {uint8_t{3}, uint8_t{8}}) {
        group_.Edit([&](ScriptedGroup& g) { g.self_.results[msg::ShutdownPerm] = refusal; });
        try {
            manual.DoPermShutdown(0);
            ADD_FAILURE() << "refusal " << int(refusal) << " reported as success";
        } catch (const ExceptionCommunicationsError& error) {
            EXPECT_EQ(error.GetStatus(), refusal);
            EXPECT_EQ(error.GetMessageID(), msg::ShutdownPerm);
        }
    }
}

TEST_F(GroupTest, GlobalPreferencesReadInvertedAndKeepTheSystemByte) {
    QVGlobalShutdownPrefs& prefs = *controller_->getGlobalShutdownPrefs();
    // The inverter flag is checked before any read.
    EXPECT_TRUE(prefs.getShutdownInverter());
    // A second byte of 0xFF leaves the preferences uninitialised, and the inverter flag keeps its
    // earlier value.
    group_.Edit([](ScriptedGroup& g) { g.prefs_[0] = 0, g.prefs_[1] = 0xFF; });
    prefs.getGlobalShutdownPrefs();
    EXPECT_FALSE(prefs.isGlobalShutdownPrefsInitialized());
    EXPECT_TRUE(prefs.getShutdownInverter());

    // The service shuts the system down (0) and not the inverter (1).
    group_.Edit([](ScriptedGroup& g) { g.prefs_[0] = 0, g.prefs_[1] = 1; });
    prefs.getGlobalShutdownPrefs();
    EXPECT_TRUE(prefs.isGlobalShutdownPrefsInitialized());
    EXPECT_FALSE(prefs.getShutdownInverter());
    EXPECT_TRUE(prefs.getShutdownOS());

    // Changing the inverter leaves the system byte as read.
    prefs.setShutdownInverter(true);
    prefs.commit();
    ASSERT_FALSE(group_.Got(msg::GlobalShutdownPrefsSet).empty());
    // Setting the inverter to true sends byte 1 as 0, and byte 0 goes back as the 0 that was read.
    // Commit outside a transaction leaves none open.
    EXPECT_EQ(group_.Got(msg::GlobalShutdownPrefsSet).back().payload(0), 0);
    EXPECT_EQ(group_.Got(msg::GlobalShutdownPrefsSet).back().payload(1), 0);
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());

    // Rollback restores the last value read, false, and clears the changes.
    prefs.rollback();
    EXPECT_FALSE(prefs.getShutdownInverter());
    EXPECT_TRUE(prefs.isClean());

    group_.Edit([](ScriptedGroup& g) { g.self_.results[msg::GlobalShutdownPrefsSet] = 3; });
    prefs.setShutdownInverter(true);
    try {
        prefs.commit();
        FAIL() << "a refused write passed";
    } catch (const ExceptionRefused& error) {
        EXPECT_EQ(error.GetResult(), 3);
        EXPECT_EQ(error.GetMessageID(), msg::GlobalShutdownPrefsSet);
    }
    // A refused write throws, and the local value stays at the one that was set.
    EXPECT_TRUE(prefs.getShutdownInverter());
}

// ---- Power-fail timing ------------------------------------------------------------------

TEST_F(GroupTest, TimingReadsTheGroupDropsTheDeadAndDerivesRunTimes) {
    QVPowerFailTiming& timing = *controller_->GetPFRT();
    timing.beginTransaction();
    // Member slot 3 never answers, so it is dropped and flagged as unavailable. Slot 7 is inactive
    // and never appears.
    ASSERT_EQ(timing.getNumMembers(), 2);  // the dead member is gone
    EXPECT_TRUE(timing.hasUnavailableMembers());
    const MemberItems& self = *timing.getMember(0);
    const MemberItems& member = *timing.getMember(1);
    EXPECT_TRUE(self.isController);
    EXPECT_EQ(self.networkName, "ctl");
    EXPECT_EQ(self.loadSegment, 1);
    EXPECT_EQ(self.countdownTime, 5);
    // shutdownTime holds whole minutes: 180 s gives 3, and the member's 150 s gives 2.
    EXPECT_EQ(self.shutdownTime, 3);
    EXPECT_EQ(member.address, kMemberAddress);
    EXPECT_EQ(member.loadSegment, 2);
    EXPECT_EQ(member.countdownTime, 2);
    EXPECT_EQ(member.shutdownTime, 2);  // 150 s

    // Segment 1: 5 + 3; segment 2: 2 + 2 but the running maximum.
    ASSERT_EQ(timing.getNumLoadSegments(), 3);
    // Segment 1 gets 5 + 3 = 8. Segment 2's own 2 + 2 = 4 is raised to 8 because each segment
    // takes the running maximum over the segments before it.
    EXPECT_EQ(timing.getLoadSegment(1)->powerOffDelay, 8);
    EXPECT_EQ(timing.getLoadSegment(2)->powerOffDelay, 8);
    EXPECT_EQ(timing.getLoadSegment(2)->runTimeMode, RUNTIME_MODE_LOADS);
    EXPECT_EQ(timing.getLongestRuntime(), 8);
    // The power-on delay is segment 2's restart delay of 20.
    EXPECT_EQ(timing.getLoadSegment(2)->powerOnDelay, 20);
    EXPECT_TRUE(timing.segmentHasController(1));
    EXPECT_TRUE(timing.segmentHasMember(2));
    EXPECT_FALSE(timing.hasMixedAssignment());
    // The UPS object's segments hold the loads.
    EXPECT_EQ(controller_->getUps()->getLoadSegment(1)->getNumLoads(), 1u);
    // The timing also fills the UPS object's segments: one load on segment 1, and a run time of 8
    // on segment 2.
    EXPECT_EQ(controller_->getUps()->getLoadSegment(2)->getRunTime(), 8);

    // A separate call fetches each member's node info: its system name and software version.
    timing.GetMemberData();
    EXPECT_EQ(timing.getMember(0)->operatingSystem, "Debian 12");
    EXPECT_EQ(timing.getMember(1)->operatingSystem, "Debian 11");
    EXPECT_EQ(timing.getMember(1)->softwareVersion, "Quorvex (1.0)");

    // The preferences commit inside the timing's transaction and leave it open.
    controller_->getGlobalShutdownPrefs()->commit();
    EXPECT_TRUE(QVFeatureComponent::IsTransactionInProgress());
    // The list refreshes open a transaction of their own.
    EXPECT_THROW(timing.refreshMemberList(), ExceptionInvalidOperation);
    EXPECT_THROW(timing.refreshLoadSegmentList(), ExceptionInvalidOperation);
    timing.rollback();
    EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress());
}

TEST_F(GroupTest, EmptySegmentsTakeTheirModeFromTheStoredRunTime) {
    struct Case {
        uint16_t stored;
        QVRunTimeModes mode;
        uint16_t shown;
    };
    // With no members, segment 2 has no loads, so its mode follows the stored run time: 1000 reads
    // as stay-on and shows 1440, while 45 reads as a delay of 45.
    for (const Case c : {Case{1000, RUNTIME_MODE_STAY_ON, 1440}, Case{45, RUNTIME_MODE_DELAY, 45}}) {
        group_.Edit([&](ScriptedGroup& g) {
            g.members_ = {};
            g.runTimes_.PowerFailRuntime[2] = c.stored;
        });
        QVPowerFailTiming& timing = *controller_->GetPFRT();
        timing.beginTransaction();
        ASSERT_EQ(timing.getNumMembers(), 1);
        EXPECT_FALSE(timing.hasUnavailableMembers());
        EXPECT_EQ(timing.getLoadSegment(2)->runTimeMode, c.mode) << c.stored;
        EXPECT_EQ(timing.getLoadSegment(2)->powerOffDelay, c.shown) << c.stored;
        timing.rollback();
    }
}

TEST_F(GroupTest, SavingWritesOnlyWhatChangedInTheServicesUnits) {
    QVPowerFailTiming& timing = *controller_->GetPFRT();
    timing.beginTransaction();
    MemberItems& member = *timing.getMember(1);
    member.shutdownTime = 3;
    member.countdownTime = 4;
    // Moving the member to index 1 puts it on segment 1 and empties segment 2. Segment 2 then
    // takes its own power-off delay of 30.
    timing.moveItem(1, &member);  // segment 2 is left without loads
    timing.SetPowerOffDelay(30, 2);
    timing.saveData();
    timing.commit();

    const auto assignments = group_.Got(msg::ChannelForceComputerSet);
    ASSERT_EQ(assignments.size(), 1u);
    EXPECT_EQ(TextAt(assignments[0], 0, 32), "m1");
    // One assignment is sent, for the member only, with the segment at offset 96.
    EXPECT_EQ(U16At(assignments[0], 96), 1);
    const auto delays = group_.Got(msg::ShutdownDelaySet, true);
    ASSERT_EQ(delays.size(), 1u);
    // The delay goes to the member's own service in seconds: 3 minutes become 180. The countdown
    // write carries 4 at offset 2.
    EXPECT_EQ(U16At(delays[0], 0), 180);
    const auto countdowns = group_.Got(msg::ShutdownTimingSet, true);
    ASSERT_EQ(countdowns.size(), 1u);
    EXPECT_EQ(U16At(countdowns[0], 0), 66);
    EXPECT_EQ(U16At(countdowns[0], 2), 4);
    EXPECT_TRUE(group_.Got(msg::ShutdownDelaySet).empty());  // the controller did not change

    const auto runTimes = group_.Got(msg::PowerFailRuntimeSet);
    ASSERT_EQ(runTimes.size(), 1u);
    // Each segment takes 2 bytes: segment 0 keeps the 77 it read, segment 1 keeps 1000 because it
    // has loads, and segment 2 stores its own 30.
    EXPECT_EQ(U16At(runTimes[0], 0), 77);    // as read
    EXPECT_EQ(U16At(runTimes[0], 2), 1000);  // follows its loads
    EXPECT_EQ(U16At(runTimes[0], 4), 30);    // its own delay
    const auto restarts = group_.Got(msg::RestartDelaySet);
    ASSERT_EQ(restarts.size(), 1u);
    // Segment 2's restart delay sits at offset 4 and the increment at offset 128.
    EXPECT_EQ(U16At(restarts[0], 4), 20);
    EXPECT_EQ(U16At(restarts[0], 128), 60);
}

TEST_F(GroupTest, RefusedTimingWritesAreErrors) {
    QVPowerFailTiming& timing = *controller_->GetPFRT();
    timing.beginTransaction();
    // Moving the controller to segment 2 forces an assignment write, which is then refused.
    timing.getMember(0)->loadSegment = 2;
    group_.Edit([](ScriptedGroup& g) { g.self_.results[msg::ChannelForceComputerSet] = 3; });
    try {
        timing.saveData();
        FAIL() << "a refused assignment passed";
    } catch (const ExceptionRefused& error) {
        EXPECT_EQ(error.GetResult(), 3);
        EXPECT_EQ(error.GetMessageID(), msg::ChannelForceComputerSet);
    }
    // A refused run-time write passes only when asked to.
    group_.Edit([](ScriptedGroup& g) {
        g.self_.results.clear();
        g.self_.results[msg::PowerFailRuntimeSet] = 3;
    });
    EXPECT_THROW(timing.saveLSInfo(false), ExceptionRefused);
    // With true, saveLSInfo tolerates the refused run-time write; with false, it throws.
    EXPECT_NO_THROW(timing.saveLSInfo(true));
    timing.rollback();
}

TEST_F(GroupTest, AFailedTimingReadClosesTheTransaction) {
    struct Case {
        const char* read;
        uint8_t silent;
        // Each case silences one read and calls the method that depends on it, through a pointer
        // to member.
        void (QVPowerFailTiming::*call)();
    };
    const Case cases[] = {
        {"beginTransaction", msg::PowerFailRuntimeGet, &QVPowerFailTiming::beginTransaction},
        {"refreshLoadSegmentList", msg::PowerFailRuntimeGet, &QVPowerFailTiming::refreshLoadSegmentList},
        {"refreshMemberList", msg::GetMemberList, &QVPowerFailTiming::refreshMemberList},
    };
    for (const Case& c : cases) {
        group_.Edit([&](ScriptedGroup& g) { g.self_.silent = {c.silent}; });
        QVPowerFailTiming& timing = *controller_->GetPFRT();
        EXPECT_THROW((timing.*c.call)(), ExceptionCommunicationsError) << c.read;
        EXPECT_FALSE(QVFeatureComponent::IsTransactionInProgress()) << c.read;
        // After a failed read, no segments are left behind.
        EXPECT_EQ(timing.getNumLoadSegments(), 0) << c.read;
    }
}

TEST_F(GroupTest, EditingOperations) {
    QVPowerFailTiming& timing = *controller_->GetPFRT();
    timing.beginTransaction();
    // Defaults put both computers on segment 0, every segment in loads mode with power-on 0, and
    // the member at 5 and 3 minutes.
    timing.restoreDefaults();
    EXPECT_EQ(timing.getNumLoads(0), 2);
    EXPECT_EQ(timing.getNumLoads(1), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(timing.getLoadSegment(i)->runTimeMode, RUNTIME_MODE_LOADS);
        EXPECT_EQ(timing.getLoadSegment(i)->powerOnDelay, 0);
    }
    EXPECT_EQ(timing.getMember(1)->countdownTime, 5);
    EXPECT_EQ(timing.getMember(1)->shutdownTime, 3);
    EXPECT_FALSE(timing.hasMixedAssignment());
    // A member and the controller on different segments count as a mixed assignment.
    timing.moveItem(2, timing.getMember(1));
    EXPECT_TRUE(timing.hasMixedAssignment());
    EXPECT_EQ(timing.getLoadSegment(1)->runTimeMode, RUNTIME_MODE_LOADS);  // segment 0 still has a load
    // Turning the inverter on brings the member back to segment 0, which leaves segment 2 empty
    // and switches it to delay mode.
    timing.setInverterOn(true);
    EXPECT_EQ(timing.getNumLoads(0), 2);
    EXPECT_EQ(timing.getMember(1)->loadSegment, 0);
    EXPECT_EQ(timing.getLoadSegment(2)->runTimeMode, RUNTIME_MODE_DELAY);
    timing.rollback();
}

}  // namespace
}  // namespace core
