/*
 * Tests for sim::Member, which builds and answers 512-byte datagrams laid out as a 0xFE start
 * byte, a result byte, a message id at index 2 and a payload from index 3. The helpers read
 * little-endian 16-bit fields and zero-terminated text at payload offsets, and build notices with
 * chosen payload bytes. MemberFixture runs a member with its own clock and gathers every log line.
 * CountingMember hands the member a clock that reads now_, which tests move by hand, so countdowns
 * can be checked minute by minute. The tests expect each handled datagram to log one line and to
 * return zero or more answer datagrams.
 */
#include "sim/member.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::Bytes;

// The 3 skips the start, result and id bytes; for example payload bytes 0x11, 0x00 at offset 64
// read as 0x0011.
unsigned u16(const Bytes& datagram, size_t payloadOffset) {
    return datagram[3 + payloadOffset] | (datagram[4 + payloadOffset] << 8);
}

std::string text(const Bytes& datagram, size_t payloadOffset, size_t width) {
    std::string out;
    // Stops at width bytes or at the first zero byte, whichever comes first, so a field with no
    // terminator still yields at most width characters.
    for (size_t i = 0; i < width && datagram[3 + payloadOffset + i] != 0; ++i) {
        out += static_cast<char>(datagram[3 + payloadOffset + i]);
    }
    return out;
}

// Every offset plus 3 must be below size, because the writes are unchecked; the result byte stays
// 0, as in requests.
Bytes notice(uint8_t id, std::vector<std::pair<size_t, uint8_t>> bytes, size_t size = 512) {
    Bytes datagram(size, 0);
    datagram[0] = 0xFE;
    datagram[2] = id;
    for (const auto& [offset, value] : bytes) {
        datagram[3 + offset] = value;
    }
    return datagram;
}

class MemberFixture : public ::testing::Test {
protected:
    // socketValue 0x44000011 is expected back split into its low half 0x0011 at payload 64 and its
    // high half 0x4400 at payload 66.
    sim::MemberConfig config() {
        sim::MemberConfig c;
        c.name = "member-a";
        c.address = "127.0.0.2";
        c.socketValue = 0x44000011;
        c.protocolId = 7;
        c.countdownMinutes = 4;
        c.shutdownSeconds = 45;
        return c;
    }
    std::vector<std::string> lines_;
    // Members are initialised in declaration order, so lines_ must stay declared above member_ for
    // the log lambda to push into a live vector.
    sim::Member member_{config(), [this](const std::string& line) { lines_.push_back(line); }};
};

TEST_F(MemberFixture, StartsWithRegistrationReportAndShutdownState) {
    const auto messages = member_.startMessages();
    // The messages are, in order, the registration (id 35), the member report (id 152) and the
    // shutdown state (id 80).
    ASSERT_EQ(messages.size(), 3u);
    for (const auto& m : messages) {
        ASSERT_EQ(m.size(), 512u);
        EXPECT_EQ(m[0], 0xFE);
        EXPECT_EQ(m[1], 0) << "requests carry result 0";
    }
    const Bytes& reg = messages[0];
    EXPECT_EQ(reg[2], 35);
    EXPECT_EQ(text(reg, 0, 32), "member-a");
    EXPECT_EQ(text(reg, 32, 32), "127.0.0.2");
    EXPECT_EQ(u16(reg, 64), 0x0011u);
    EXPECT_EQ(u16(reg, 66), 0x4400u);
    EXPECT_EQ(reg[3 + 68], 7);

    const Bytes& report = messages[1];
    EXPECT_EQ(report[2], 152);
    EXPECT_EQ(text(report, 32, 32), "127.0.0.2");
    EXPECT_EQ(u16(report, 70), 4u);
    EXPECT_EQ(u16(report, 72), 45u);

    const Bytes& state = messages[2];
    EXPECT_EQ(state[2], 80);
    // 1000 in the minutes field means no shutdown pending, the same value pendingMinutes gives in
    // the later tests.
    EXPECT_EQ(u16(state, 0), 1000u) << "no shutdown pending yet";
    EXPECT_EQ(u16(state, 2), 45u);
    EXPECT_EQ(member_.unregisterMessage()[2], 36);
}

TEST_F(MemberFixture, LongNamesStayTerminatedInTheirField) {
    sim::MemberConfig c = config();
    c.name = std::string(40, 'n');
    sim::Member member(c, [](const std::string&) {});
    const Bytes reg = member.startMessages()[0];
    // The 40-character name is cut to 31 so that byte 31 of the 32-byte field stays zero.
    EXPECT_EQ(text(reg, 0, 32), std::string(31, 'n'));
    EXPECT_EQ(text(reg, 32, 32), "127.0.0.2") << "the name did not run into the address";
}

TEST_F(MemberFixture, LogsEachNoticeAndAnswersPollsWithItsShutdownState) {
    struct Case {
        Bytes datagram;
        std::string line;
        size_t answers;
    };
    // Cases run in order on the one member. Status bytes 0x10, 0x27 at 500 and 501 read as time
    // 0x2710 = 10000, and byte 504 gives the word. The short cases show time to be a four-byte
    // field at 500..503: with 3 + 504 bytes it fits and word does not, and with 3 + 503 neither
    // fits. Datagrams under three bytes, or with another start byte, are dropped and only their
    // size is logged. Only a poll (102) draws an answer.
    const std::vector<Case> cases = {
        {notice(2, {{500, 0x10}, {501, 0x27}, {504, 3}}), "2 status time=10000 word=3", 0},
        {notice(3, {{0, 'x'}}), "3 access-code", 0},
        {notice(81, {{0, 2}}), "81 shutdown-notice minutes=2", 0},
        {notice(102, {}), "102 poll", 1},
        {notice(152, {{70, 2}, {72, 45}}), "152 member-report minutes=2 time=45", 0},
        {notice(77, {}), "77 other", 0},
        // Short datagrams: fields beyond the end are never read.
        {notice(81, {}, 4), "81 shutdown-notice minutes=?", 0},
        {notice(2, {}, 3 + 504), "2 status time=0 word=?", 0},
        {notice(2, {}, 3 + 503), "2 status time=? word=?", 0},
        {Bytes{0xFE, 0}, "dropped size=2", 0},
        {Bytes{0x41, 0, 2}, "dropped size=3", 0},
    };
    for (const auto& c : cases) {
        lines_.clear();
        const auto answers = member_.handle(c.datagram.data(), c.datagram.size());
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0], c.line);
        ASSERT_EQ(answers.size(), c.answers) << c.line;
    }
    // The poll after the shutdown notice reports the minutes announced.
    const Bytes poll = notice(102, {});
    const auto answers = member_.handle(poll.data(), poll.size());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][2], 80);
    // Two minutes come from the earlier shutdown notice, and 45 seconds from the configured
    // shutdown time.
    EXPECT_EQ(u16(answers[0], 0), 2u);
    EXPECT_EQ(u16(answers[0], 2), 45u);
}

// A member on a clock the test moves.
class CountingMember : public ::testing::Test {
protected:
    // reportOnBattery decides whether the member starts its own countdown on a power-failure
    // status.
    sim::MemberConfig config(uint16_t minutes, bool reportOnBattery = true) {
        sim::MemberConfig c;
        c.name = "member-b";
        c.address = "127.0.0.3";
        c.countdownMinutes = minutes;
        c.shutdownSeconds = 100;
        c.reportOnBattery = reportOnBattery;
        return c;
    }
    // The service's status notice; onBattery sets alarm 2 (power failure).
    static Bytes status(bool onBattery, size_t alarm = 2) {
        // The alarm byte sits at payload 20 + alarm; the tests treat value 2 at alarm 2 or at
        // alarm 3 as on battery.
        return onBattery ? notice(2, {{20 + alarm, 2}}) : notice(2, {});
    }
    std::vector<Bytes> handle(sim::Member& member, const Bytes& datagram) {
        return member.handle(datagram.data(), datagram.size());
    }
    // The minutes and seconds of the one shutdown report in answers.
    static std::pair<unsigned, unsigned> report(const std::vector<Bytes>& answers) {
        // The 0xFFFF pair flags any answer set other than exactly one id-80 datagram, so that case
        // fails the comparison instead of reading past the vector.
        if (answers.size() != 1 || answers[0][2] != 80) return {0xFFFF, 0xFFFF};
        return {u16(answers[0], 0), u16(answers[0], 2)};
    }

    // The expectations treat the clock's unit as seconds: 61 and then 121 elapsed take two allowed
    // minutes to 1 and then 0.
    int64_t now_ = 5000;
    std::vector<std::string> lines_;
    // Both lambdas capture this, so they read lines_ and now_ at each call rather than copying
    // them.
    sim::Member::LogLine log_ = [this](const std::string& line) { lines_.push_back(line); };
    sim::Member::Now clock_ = [this] { return now_; };
};

TEST_F(CountingMember, OnBatteryItCountsDownTheMinutesTheServiceAllowsAndReportsThem) {
    sim::Member member(config(4), log_, clock_);
    // The service allows 2 of the 4 minutes asked for.
    EXPECT_TRUE(handle(member, notice(152, {{70, 2}, {72, 100}})).empty());
    // The allowance is the minutes at payload 70 of the service's member report, below the 4 asked
    // for.
    EXPECT_EQ(member.allowedMinutes(), 2u);
    EXPECT_TRUE(handle(member, status(false)).empty()) << "nothing to report on mains";
    EXPECT_EQ(member.pendingMinutes(), 1000u);

    // Both rounds run on the same member and the same advancing clock, so the second round shows
    // that mains coming back resets the countdown to the full allowance.
    for (size_t alarm : {2u, 3u}) {
        const auto started = handle(member, status(true, alarm));
        EXPECT_EQ(report(started), (std::pair<unsigned, unsigned>{2, 100})) << "alarm " << alarm;
        EXPECT_EQ(lines_.back(), "2 status time=0 word=0 on-battery report minutes=2 seconds=100");
        // Further notices on battery change nothing; polls get the minutes left.
        now_ += 61;
        EXPECT_TRUE(handle(member, status(true, alarm)).empty());
        // 61 seconds after the start: 2 minus one whole elapsed minute gives 1; after another 60
        // seconds, 2 minus 2 gives 0.
        EXPECT_EQ(report(handle(member, notice(102, {}))), (std::pair<unsigned, unsigned>{1, 100}));
        now_ += 60;
        EXPECT_EQ(report(handle(member, notice(102, {}))), (std::pair<unsigned, unsigned>{0, 100}));
        // The mains come back: nothing pending, said at once.
        EXPECT_EQ(report(handle(member, status(false))), (std::pair<unsigned, unsigned>{1000, 100}));
        EXPECT_EQ(lines_.back(), "2 status time=0 word=0 mains-back report minutes=1000 seconds=100");
    }
}

TEST_F(CountingMember, AShutdownNoticeCountsWhetherOrNotItWatchesTheBattery) {
    for (bool watches : {true, false}) {
        // now_ is not reset between the two rounds, so the second round starts 90 seconds later
        // than the first.
        sim::Member member(config(5, watches), log_, clock_);
        EXPECT_EQ(handle(member, status(true)).size(), watches ? 1u : 0u);
        EXPECT_EQ(member.pendingMinutes(), watches ? 5u : 1000u);
        handle(member, notice(81, {{0, 3}}));
        EXPECT_EQ(report(handle(member, notice(102, {}))), (std::pair<unsigned, unsigned>{3, 100}));
        now_ += 90;
        // 90 seconds after the notice: 3 minus one whole minute gives 2.
        EXPECT_EQ(member.pendingMinutes(), 2u);
        // "No countdown" from the service ends the notice, not its own countdown.
        handle(member, notice(81, {{0, 0xFF}, {1, 0x7F}}));
        EXPECT_EQ(member.pendingMinutes(), watches ? 4u : 1000u);
    }
}

}  // namespace

namespace {

TEST_F(MemberFixture, AnswersAConsoleForItsNodeAndTimingAndTakesNewTimes) {
    struct Case {
        Bytes datagram;
        std::string line;
        size_t at;         // the answer's 16-bit value at this payload offset
        unsigned value;
    };
    // Cases run in order on one member, so the later reads see the values the set messages wrote.
    // Each answer echoes the request id: 9 gives minutes at payload 2 and 11 gives seconds at
    // payload 0.
    const std::vector<Case> cases = {
        {notice(9, {}), "9 timing", 2, 4},
        {notice(11, {}), "11 delay", 0, 45},
        {notice(10, {{0, 66}, {2, 7}}), "10 timing-set minutes=7", 2, 7},
        {notice(12, {{0, 180}}), "12 delay-set seconds=180", 0, 180},
        {notice(9, {}), "9 timing", 2, 7},
        {notice(11, {}), "11 delay", 0, 180},
    };
    for (const auto& c : cases) {
        lines_.clear();
        const auto answers = member_.handle(c.datagram.data(), c.datagram.size());
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0], c.line);
        ASSERT_EQ(answers.size(), 1u) << c.line;
        EXPECT_EQ(answers[0][2], c.datagram[2]) << c.line;
        EXPECT_EQ(u16(answers[0], c.at), c.value) << c.line;
    }
    // The report carries the countdown and the shutdown time set.
    const Bytes report = member_.startMessages()[1];
    EXPECT_EQ(u16(report, 70), 7u);
    EXPECT_EQ(u16(report, 72), 180u);

    // A message with id 0 is answered with one id-0 datagram carrying the kind byte at payload
    // 101, the name at 102, the address at 134 and a fixed text at 166.
    const Bytes ask = notice(0, {});
    const auto node = member_.handle(ask.data(), ask.size());
    ASSERT_EQ(node.size(), 1u);
    EXPECT_EQ(node[0][2], 0);
    EXPECT_EQ(node[0][3 + 101], 2) << "a member node";
    EXPECT_EQ(text(node[0], 102, 32), "member-a");
    EXPECT_EQ(text(node[0], 134, 32), "127.0.0.2");
    EXPECT_EQ(text(node[0], 166, 5), "3069");
    EXPECT_FALSE(text(node[0], 50, 25).empty());
}

}  // namespace
