// The direct serial-port routines of the drivers that frame their own
// protocols.

#include "comm/xcp/serial_port.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "fake_xcp_ups.h"
#include "platform/clock.h"
#include "platform/fake_serial_line.h"

using namespace comm;
using namespace commtest;

namespace {

// A line whose input-queue count follows a script, one value per poll.
class CountingLine : public platform::FakeSerialLine {
public:
    // Counts are replayed front to back. Once the script runs out, the last value repeats, and an
    // empty script gives 0 because last_ starts at 0.
    CountingLine(platform::Clock& clock, std::deque<long> counts) : FakeSerialLine(clock), counts_(std::move(counts)) {}
    long bytesWaiting() override {
        // Every call is counted, including those after the script has ended, so a case can check
        // how many times SerialWaitInput looked at the queue.
        ++polls;
        if (counts_.empty()) {
            return last_;
        }
        last_ = counts_.front();
        counts_.pop_front();
        return last_;
    }
    int polls = 0;

private:
    std::deque<long> counts_;
    long last_ = 0;
};

// The port takes ownership of the line but only points at the clock, so the clock must outlive the
// returned port. Each test keeps both in the same scope.
SerialPort portOn(std::unique_ptr<platform::SerialLine> line, platform::Clock& clock) {
    SerialPort port;
    port.line = std::move(line);
    port.clock = &clock;
    return port;
}

TEST(SerialWaitInput, WaitsUntilTheCountSettles) {
    // before, after and limit pass straight to SerialWaitInput. In "data settles" the count first
    // reads 8 on the third poll and reads 8 on two more polls, giving 5 polls and 8 bytes. In
    // "more than the limit" the third poll sees 12, which passes the limit of 10, so 10 comes back
    // at once.
    struct Case {
        const char* name;
        std::deque<long> counts;
        uint32_t pollMs;
        uint32_t before;
        uint32_t after;
        uint32_t limit;
        uint32_t result;
        int polls;
    };
    const Case cases[] = {
        {"nothing comes", {0}, 10, 3, 2, 100, 0, 4},
        {"data settles", {0, 5, 8, 8, 8}, 10, 3, 2, 100, 8, 5},
        {"more than the limit returns at once", {0, 5, 12, 20}, 10, 3, 2, 10, 10, 3},
        {"no polling interval", {7}, 0, 3, 2, 100, 7, 1},
        {"no polling interval, over the limit", {70}, 0, 3, 2, 10, 10, 1},
        {"polls fail", {-1}, 10, 2, 2, 100, 0, 2},
    };
    for (const Case& c : cases) {
        // A fresh virtual clock per case means the elapsed-time check measures only this case's
        // waits.
        platform::VirtualClock clock{1700000000, 0};
        auto line = std::make_unique<CountingLine>(clock, c.counts);
        // The raw pointer is taken before the move so the poll count can still be read once the
        // port owns the line.
        CountingLine* counting = line.get();
        SerialPort port = portOn(std::move(line), clock);
        EXPECT_EQ(SerialWaitInput(&port, c.pollMs, c.before, c.after, c.limit), c.result) << c.name;
        EXPECT_EQ(counting->polls, c.polls) << c.name;
        // Only the waits between polls advance virtual time. Four polls 10 ms apart end at 30 ms,
        // and a zero interval leaves the clock where it started.
        EXPECT_EQ(clock.nowMs(), (c.polls - 1) * static_cast<int64_t>(c.pollMs)) << c.name;
    }
    // A null port yields 0 bytes.
    EXPECT_EQ(SerialWaitInput(nullptr, 10, 1, 1, 10), 0u);
}

TEST(SerialTransact, PurgesWritesAndReadsAtMostTheReplyCount) {
    platform::VirtualClock clock{1700000000, 0};
    auto fake = std::make_shared<platform::FakeSerialLine>(clock);
    // These stale bytes are queued before the request. Because they never reach reply,
    // SerialTransact must empty the input before it writes.
    fake->queueInput(std::string("stale"));
    // The fake answers only the exact two-byte request, so any other write leaves nothing to read.
    fake->onWrite([&fake](const Bytes& bytes) {
        if (bytes == Bytes{'Q', '\r'}) {
            fake->queueInput(std::string("(ANSWER LONGER THAN ASKED)"));
        }
    });
    SerialPort port = portOn(std::make_unique<SharedLine>(fake), clock);
    const uint8_t request[] = {'Q', '\r'};
    uint8_t reply[64] = {0};
    // count works both ways: it caps the read on entry and holds the bytes read on return. Here it
    // takes 7 of a 26-byte answer.
    uint32_t count = 7;
    ASSERT_TRUE(SerialTransact(&port, request, sizeof request, reply, &count, 10, 3, 2));
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 7), "(ANSWER");
    // The byte after the seventh stays 0, so nothing past count is stored.
    EXPECT_EQ(reply[7], 0);
    EXPECT_FALSE(SerialTransact(nullptr, request, sizeof request, reply, &count, 10, 3, 2));
}

TEST(SerialPortLines, ModemStatusAndLevels) {
    platform::VirtualClock clock{1700000000, 0};
    auto fake = std::make_shared<platform::FakeSerialLine>(clock);
    auto port = SerialOpenPort("/dev/ttyFAKE2", 2400, clock,
                               [&fake](const std::string&, uint32_t baud, platform::Clock&, std::string*) {
                                   fake->setBaud(baud);
                                   return std::unique_ptr<platform::SerialLine>(std::make_unique<SharedLine>(fake));
                               });
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(fake->baud(), 2400u);
    // Opening leaves DTR low.
    EXPECT_FALSE(fake->dtr());
    platform::ModemLines lines;
    lines.cts = true;
    lines.dcd = true;
    fake->setModemLines(lines);
    uint32_t status = 0;
    ASSERT_TRUE(SerialGetModemStatus(port.get(), &status));
    EXPECT_EQ(status, SERIAL_STATUS_CTS | SERIAL_STATUS_DCD);
    EXPECT_TRUE(SerialSetDtr(port.get(), true));
    EXPECT_TRUE(fake->dtr());
    EXPECT_TRUE(SerialSetBreak(port.get()));
    EXPECT_TRUE(fake->breakOn());
    EXPECT_TRUE(SerialClearBreak(port.get()));
    EXPECT_TRUE(SerialSetBaud(port.get(), 19200));
    EXPECT_EQ(fake->baud(), 19200u);

    // Without modem lines (a pty) the status cannot be read.
    fake->setModemLinesSupported(false);
    EXPECT_FALSE(SerialGetModemStatus(port.get(), &status));
    // Setting RTS fails the same way once modem lines are unsupported.
    EXPECT_FALSE(SerialSetRts(port.get(), true));

    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_TRUE(SerialWrite(port.get(), bytes, 3));
    // From here only writes fail. The read below still succeeds.
    fake->setFailing(platform::FakeSerialOp::Write);
    EXPECT_FALSE(SerialWrite(port.get(), bytes, 3));
    uint8_t buffer[4];
    fake->queueInput(Bytes{9, 8});
    // A read returns what is queued, 2 bytes, even though the buffer holds 4.
    EXPECT_EQ(SerialRead(port.get(), buffer, 4), 2u);
    // SerialClosePort takes the owning pointer by reference and leaves it null. Later calls on the
    // null port return 0.
    SerialClosePort(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(SerialRead(port.get(), buffer, 4), 0u);

    auto none = SerialOpenPort("/dev/ttyFAKE2", 2400, clock,
                               [](const std::string&, uint32_t, platform::Clock&, std::string*) {
                                   // An opener that returns an empty pointer makes SerialOpenPort
                                   // return null.
                                   return std::unique_ptr<platform::SerialLine>();
                               });
    EXPECT_EQ(none, nullptr);
}

}  // namespace
