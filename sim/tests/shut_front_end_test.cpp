// The SHUT front end driven in-process: speed negotiation, frames checked
// and acknowledged byte by byte by a reader written here from the frame
// layout, descriptors, strings and reports served, and written delays that
// count down on simulated time.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/shut_front_end.h"
#include "sim/sim_options.h"
#include "sim_test_helpers.h"

namespace simtest {
namespace {

// Control bytes as this reader uses them: ESC and BEL open speed negotiation, STX carries the
// chosen digit, SYNC resynchronises, and ACK or NAK answer a frame.
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBel = 0x07;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kSync = 0x18;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;

// XOR of n bytes starting at from; this is a frame's check byte.
uint8_t xorOf(const Bytes& data, size_t from, size_t n) {
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum ^= data[from + i];
    }
    return sum;
}

// Type byte, length byte with the count in both nibbles, the data, then the XOR of the data. For
// example 8 data bytes give the length byte 0x88. Callers keep data at 8 bytes or fewer, so the
// nibbles never overflow.
Bytes frame(uint8_t type, const Bytes& data) {
    Bytes out;
    out.reserve(3 + data.size());
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(data.size() << 4 | data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(xorOf(data, 0, data.size()));
    return out;
}

// The reply message reassembled from its frames, and how many frames it took.
struct Reply {
    Bytes message;
    size_t frames = 0;
};

class ShutFrontEndTest : public ::testing::Test {
protected:
    static sim::SimulatorConfig config(uint32_t baud) {
        sim::SimulatorConfig c;
        c.protocol = sim::SimProtocol::Shut;
        c.baud = baud;
        c.keepLogLines = true;
        c.ups.segments = 1;
        return c;
    }
    // The device must be at its start speed. ESC draws nothing, BEL draws the offered digit, and
    // STX plus that digit draws '*'. A SYNC at the old speed is then ignored while one at the new
    // speed is echoed, which proves the switch.
    void negotiate(SimDriver& sim, uint8_t digit, uint32_t speed) {
        EXPECT_EQ(sim.send({kEsc}, sim::kShutStartBaud), Bytes{});
        EXPECT_EQ(sim.send({kBel}, sim::kShutStartBaud), Bytes{digit});
        EXPECT_EQ(sim.send({kStx, digit}, sim::kShutStartBaud), Bytes{'*'});
        EXPECT_EQ(sim.send({kSync}, sim::kShutStartBaud), Bytes{}) << "heard at the old speed";
        EXPECT_EQ(sim.send({kSync}, speed), Bytes{kSync});
    }
    // Sends a message in frames (each acknowledged) and reads the reply,
    // acknowledging each of its frames after checking it.
    std::optional<Reply> exchange(SimDriver& sim, const Bytes& message, bool last = true) {
        Bytes answer;
        // The message goes out in 8-byte chunks; for example 10 bytes become frames of 8 and 2.
        // Only the final chunk is typed 0x81, and only when last is true, so a setup packet can be
        // sent without the end mark.
        for (size_t offset = 0; offset < message.size(); offset += 8) {
            const size_t n = std::min<size_t>(8, message.size() - offset);
            const bool final = offset + n == message.size();
            answer = sim.send(frame(final && last ? 0x81 : 0x01,
                                    Bytes(message.begin() + offset, message.begin() + offset + n)),
                              9600);
            // Every frame's answer must start with ACK; whatever follows the ACK is the first
            // reply frame, which only the final request frame may draw.
            if (answer.empty() || answer[0] != kAck) {
                ADD_FAILURE() << "frame not acknowledged: " << hex(answer);
                return std::nullopt;
            }
            answer.erase(answer.begin());
            if (!final) {
                EXPECT_TRUE(answer.empty());
            }
        }
        Reply reply;
        // Each reply frame must arrive alone and whole, n + 3 bytes, because the next one is only
        // sent after the ACK to this one.
        while (!answer.empty()) {
            if (answer.size() < 3) {
                ADD_FAILURE() << "short frame " << hex(answer);
                return std::nullopt;
            }
            const size_t n = answer[1] & 0x0F;
            EXPECT_EQ(answer[1] >> 4, n) << "length nibbles";
            EXPECT_TRUE(answer[0] == 0x01 || answer[0] == 0x81) << int(answer[0]);
            if (answer.size() != n + 3 || n == 0 || n > 8 || xorOf(answer, 2, n) != answer[n + 2]) {
                ADD_FAILURE() << "bad frame " << hex(answer);
                return std::nullopt;
            }
            reply.message.insert(reply.message.end(), answer.begin() + 2, answer.begin() + 2 + n);
            ++reply.frames;
            // Bit 7 of the type marks the last frame, and the ACK to it must draw nothing more.
            const bool lastFrame = (answer[0] & 0x80) != 0;
            answer = sim.send({kAck}, 9600);
            if (lastFrame) {
                EXPECT_TRUE(answer.empty());
                break;
            }
        }
        return reply;
    }
    // A USB HID GET_REPORT setup packet for a feature report with the given id and a length of up
    // to 255 bytes.
    static Bytes getReport(uint8_t id) { return {0xA1, 0x01, id, 0x03, 0x00, 0x00, 0xFF, 0x00}; }
    // Throws std::bad_cast if the simulator's front end is not the SHUT one.
    static sim::ShutFrontEnd& frontEnd(SimDriver& sim) {
        return dynamic_cast<sim::ShutFrontEnd&>(sim.simulator.frontEnd());
    }
};

TEST_F(ShutFrontEndTest, OffersTheDigitOfItsSpeedAndMovesToIt) {
    const struct {
        uint32_t baud;
        uint8_t digit;
    } cases[] = {{9600, '3'}, {19200, '4'}, {1200, '0'}, {115200, '7'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        SimDriver sim(config(c.baud));
        negotiate(sim, c.digit, c.baud);
        // A wrong digit after STX is not taken.
        EXPECT_EQ(sim.send({kStx, '9'}, c.baud), Bytes{});
        // Idle long enough, it listens at its start speed again.
        sim.advance(sim::kShutIdleFallbackMs / 1000.0 - 1);
        // One second short of the fallback time it still answers at the negotiated speed. That
        // SYNC restarts the idle time, so a full fallback interval after it only the start speed
        // is heard.
        EXPECT_EQ(sim.send({kSync}, c.baud), Bytes{kSync});
        sim.advance(sim::kShutIdleFallbackMs / 1000.0);
        EXPECT_EQ(sim.send({kSync}, c.baud), Bytes{}) << "still at the negotiated speed";
        EXPECT_EQ(sim.send({kSync}, sim::kShutStartBaud), Bytes{kSync});
    }
}

TEST_F(ShutFrontEndTest, ServesDescriptorsStringsAndReportsInAcknowledgedFrames) {
    SimDriver sim(config(9600));
    negotiate(sim, '3', 9600);
    const Bytes& descriptor = frontEnd(sim).device().descriptor();
    ASSERT_GT(descriptor.size(), 8u);

    // Class descriptor request: 9 bytes back, with byte 6 at 0x22 and bytes 7 and 8 holding the
    // report descriptor's length in little-endian.
    std::optional<Reply> classDescriptor = exchange(sim, {0x81, 0x06, 0x00, 0x21, 0x00, 0x00, 0x09, 0x00});
    ASSERT_TRUE(classDescriptor);
    ASSERT_EQ(classDescriptor->message.size(), 9u);
    EXPECT_EQ(classDescriptor->message[6], 0x22);
    EXPECT_EQ(classDescriptor->message[7] | classDescriptor->message[8] << 8, static_cast<int>(descriptor.size()));

    // The length asked, 0x1000, exceeds the descriptor, so all of it comes back in ceil(size / 8)
    // frames; for example 100 bytes take 13 frames.
    std::optional<Reply> report = exchange(sim, {0x81, 0x06, 0x00, 0x22, 0x00, 0x00, 0x00, 0x10});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message, descriptor);
    EXPECT_EQ(report->frames, (descriptor.size() + 7) / 8);
    // Cut to the length asked for.
    std::optional<Reply> cut = exchange(sim, {0x81, 0x06, 0x00, 0x22, 0x00, 0x00, 0x0A, 0x00});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->message, Bytes(descriptor.begin(), descriptor.begin() + 10));

    // String descriptor: a total-length byte, type 3, then each character as two little-endian
    // bytes with a zero high byte.
    std::optional<Reply> text = exchange(sim, {0x80, 0x06, 0x02, 0x03, 0x00, 0x00, 0x00, 0x04});
    ASSERT_TRUE(text);
    const std::string product = "Sim SHUT";
    ASSERT_EQ(text->message.size(), 2 + 2 * product.size());
    EXPECT_EQ(text->message[0], text->message.size());
    EXPECT_EQ(text->message[1], 0x03);
    for (size_t i = 0; i < product.size(); ++i) {
        EXPECT_EQ(text->message[2 + 2 * i], product[i]);
        EXPECT_EQ(text->message[3 + 2 * i], 0);
    }

    std::optional<Reply> identity = exchange(sim, getReport(1));
    ASSERT_TRUE(identity);
    ASSERT_FALSE(identity->message.empty());
    EXPECT_EQ(identity->message[0], 1);
    // A report it does not have: silence.
    EXPECT_EQ(sim.send(frame(0x81, getReport(0xEE)), 9600), Bytes{kAck});
}

TEST_F(ShutFrontEndTest, BadFramesAreRefusedAndFaultsShowOnTheWire) {
    SimDriver sim(config(9600));
    negotiate(sim, '3', 9600);
    Bytes corrupt = frame(0x81, getReport(1));
    corrupt.back() ^= 0x01;
    // A flipped check bit draws NAK, while a length byte whose nibbles differ (0x85) draws nothing
    // at all.
    EXPECT_EQ(sim.send(corrupt, 9600), Bytes{kNak});
    Bytes badLength = frame(0x81, getReport(1));
    badLength[1] = 0x85;
    EXPECT_EQ(sim.send(badLength, 9600), Bytes{});

    // A corrupt first reply frame is sent again intact after a NAK.
    EXPECT_EQ(sim.control("fault checksum 1"), "OK");
    // answer[0] is the ACK to the request; after erasing it, the corrupt reply frame starts at
    // index 0.
    Bytes answer = sim.send(frame(0x81, getReport(1)), 9600);
    ASSERT_GT(answer.size(), 4u);
    answer.erase(answer.begin());
    const size_t n = answer[1] & 0x0F;
    EXPECT_NE(xorOf(answer, 2, n), answer[n + 2]);
    Bytes again = sim.send({kNak}, 9600);
    ASSERT_EQ(again.size(), answer.size());
    EXPECT_EQ(xorOf(again, 2, n), again[n + 2]);
    // The reply is one frame, so the ACK to the resent frame draws nothing.
    EXPECT_EQ(sim.send({kAck}, 9600), Bytes{});

    EXPECT_EQ(sim.control("fault garbage 1"), "OK");
    answer = sim.send(frame(0x81, getReport(1)), 9600);
    ASSERT_GT(answer.size(), 2u);
    // answer[2] is the reply's length byte here, because the ACK is still at index 0; the garbage
    // fault makes its two nibbles differ.
    EXPECT_NE(answer[2] >> 4, answer[2] & 0x0F) << hex(answer);
    // A sync drops the reply in hand.
    EXPECT_EQ(sim.send({kSync}, 9600), Bytes{kSync});
    EXPECT_TRUE(exchange(sim, getReport(1)));
}

TEST_F(ShutFrontEndTest, AWrittenShutdownDelayCountsDownAndSwitchesTheOutputOff) {
    SimDriver sim(config(9600));
    negotiate(sim, '3', 9600);
    constexpr uint8_t kShutdownReport = 4;
    // The three bytes after the report id form a signed 24-bit little-endian delay; 0xFFFFFF reads
    // as -1, which the test expects while no delay runs.
    auto delayLeft = [&]() -> int32_t {
        std::optional<Reply> r = exchange(sim, getReport(kShutdownReport));
        if (!r || r->message.size() < 4) {
            ADD_FAILURE() << "no report";
            return 0;
        }
        const int32_t raw = r->message[1] | r->message[2] << 8 | r->message[3] << 16;
        return raw & 0x800000 ? raw - 0x1000000 : raw;
    };
    EXPECT_EQ(delayLeft(), -1);
    // Set report: the setup packet without the last mark, then the report.
    std::optional<Reply> setup = exchange(sim, {0x21, 0x09, kShutdownReport, 0x03, 0x00, 0x00, 0x05, 0x00}, false);
    ASSERT_TRUE(setup);
    EXPECT_TRUE(setup->message.empty());
    ASSERT_TRUE(exchange(sim, {kShutdownReport, 30, 0, 0}));
    // Long silences send the UPS back to its start speed: negotiate again.
    sim.advance(10);
    negotiate(sim, '3', 9600);
    // 10 seconds after the 30 were written, 20 remain and output 0 is still on. 25 seconds later
    // the delay has passed, reads -1 again, and the output is off.
    EXPECT_EQ(delayLeft(), 20);
    EXPECT_TRUE(sim.simulator.ups().output(0, sim.now.seconds).on);
    sim.advance(25);
    negotiate(sim, '3', 9600);
    EXPECT_EQ(delayLeft(), -1);
    EXPECT_FALSE(sim.simulator.ups().output(0, sim.now.seconds).on);
}

TEST(ShutOptions, TheCommandLineTakesTheSpeedAndRefusesXcpOnlyOptions) {
    const struct {
        std::vector<const char*> args;
        bool accepted;
        uint32_t baud;
    } cases[] = {
        {{"--protocol", "shut"}, true, 9600},
        {{"--protocol", "shut", "--baud", "38400"}, true, 38400},
        {{"--protocol", "shut", "--modem"}, false, 0},
        {{"--protocol", "shut", "--auth", "QV1"}, false, 0},
        {{"--protocol", "shut", "--listen", "127.0.0.1:0"}, false, 0},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv{"upssim"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        sim::SimOptions options;
        std::string error;
        SCOPED_TRACE(c.args.back());
        // Without --baud the SHUT protocol takes 9600; --modem, --auth and --listen are refused
        // with it.
        EXPECT_EQ(sim::parseSimOptions(static_cast<int>(argv.size()), argv.data(), options, error), c.accepted)
            << error;
        if (c.accepted) {
            EXPECT_EQ(options.simulator.protocol, sim::SimProtocol::Shut);
            EXPECT_EQ(options.simulator.baud, c.baud);
        }
    }
}

}  // namespace
}  // namespace simtest
