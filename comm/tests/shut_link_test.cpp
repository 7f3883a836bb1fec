// The SHUT link's framing, acknowledgement and speed negotiation against a
// scripted far end on a fake serial line (virtual time).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "comm/shut/shut_link.h"
#include "comm/xcp/transport_serial.h"
#include "comm/xcp/xcp_errors.h"
#include "platform/fake_serial_line.h"

using namespace comm;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds a frame the link should send or accept: type byte, length byte, the data, then
// ShutChecksum over the data alone. Four data bytes give a 7-byte frame whose length byte is 0x44.
Bytes frame(uint8_t type, const Bytes& data) {
    Bytes out{type, ShutLengthByte(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(ShutChecksum(data.data(), data.size()));
    return out;
}

// Concatenates byte strings in order, for expected write logs and for multi-frame input.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

class ShutLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection = XcpCreateConnection(clock);
        connection->address = "fake";
        connection->connectionType = XCP_TYPE_SERIAL;
        // Each open builds a new fake at the requested baud. The connection owns it and line only
        // borrows it, so line is valid until the device is closed.
        connection->serialOpener = [this](const std::string&, uint32_t baud, platform::Clock& c, std::string*) {
            auto fake = std::make_unique<platform::FakeSerialLine>(c, baud);
            line = fake.get();
            return std::unique_ptr<platform::SerialLine>(std::move(fake));
        };
        // Both speeds passed are the base speed, so the link starts at kShutBaseBaud.
        ASSERT_EQ(SerialPortOpenWithDefault(*connection, kShutBaseBaud, kShutBaseBaud), XCPERR_NOERROR);
        ASSERT_NE(line, nullptr);
        // The link refers to the connection and the stop flag, so later changes to stop are seen
        // by every call on it.
        link = std::make_unique<ShutLink>(*connection, stop);
    }
    // The far end answers each write with what reply gives.
    void respond(std::function<Bytes(const Bytes&)> reply) {
        // The callback runs on each write, so reply sees each written chunk. An empty answer
        // queues nothing, which the link meets as silence.
        line->onWrite([this, reply](const std::vector<uint8_t>& written) {
            const Bytes answer = reply(written);
            if (!answer.empty()) {
                line->queueInput(answer);
            }
        });
    }

    platform::VirtualClock clock;
    std::unique_ptr<XcpConnection> connection;
    platform::FakeSerialLine* line = nullptr;
    std::atomic<bool> stop{false};
    std::unique_ptr<ShutLink> link;
};

TEST(ShutFraming, SpeedDigitsAndLengthBytes) {
    const struct {
        uint8_t digit;
        uint32_t baud;
    } speeds[] = {{'0', 1200}, {'1', 2400}, {'3', 9600}, {'4', 19200}, {'7', 115200}, {'8', 0}, {'/', 0}, {0, 0}};
    for (const auto& s : speeds) {
        EXPECT_EQ(ShutSpeedForDigit(s.digit), s.baud) << int(s.digit);
    }
    const struct {
        uint8_t lengthByte;
        size_t length;
    } lengths[] = {{0x11, 1}, {0x44, 4}, {0x88, 8}, {0x35, 0}, {0x99, 0}, {0x00, 0}, {0xFF, 0}, {0x18, 0}};
    for (const auto& l : lengths) {
        EXPECT_EQ(ShutFrameDataLength(l.lengthByte), l.length) << int(l.lengthByte);
    }
    EXPECT_EQ(ShutLengthByte(4), 0x44);
}

TEST_F(ShutLinkTest, LongMessagesAreSentInFramesOfEightWithTheLastMarked) {
    // Every frame is acknowledged, so only the framing is under test.
    respond([](const Bytes&) { return Bytes{SHUT_ACK}; });
    const Bytes message{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (bool last : {true, false}) {
        SCOPED_TRACE(last);
        // Clearing the write log lets each pass compare only its own frames.
        line->takeWritten();
        ASSERT_TRUE(link->sendMessage(message.data(), message.size(), last));
        // The 12 bytes split into a full frame of 8 and a frame of 4. The first is always type
        // 0x01, and the final one is 0x81 only when last is true.
        const Bytes expected = join({frame(0x01, {1, 2, 3, 4, 5, 6, 7, 8}),
                                     frame(last ? 0x81 : 0x01, {9, 10, 11, 12})});
        EXPECT_EQ(line->takeWritten(), expected);
    }
}

TEST_F(ShutLinkTest, AFrameIsResentOnNakAtMostFiveTimes) {
    // naks is how many leading writes draw a NAK before finalAnswer is given. With 2 NAKs the
    // frame goes out three times and succeeds. With 5, the fifth write is the last try, so the ACK
    // never comes and the send fails after 5 writes.
    const struct {
        int naks;
        bool sent;
        size_t writes;
        Bytes finalAnswer;
    } cases[] = {
        {0, true, 1, {SHUT_ACK}},
        {2, true, 3, {SHUT_ACK}},
        {5, false, 5, {SHUT_ACK}},
        {0, false, 1, {0x41}},  // any other byte ends the message
        {0, false, 1, {}},      // and so does silence
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.naks);
        int writes = 0;
        respond([&](const Bytes&) {
            ++writes;
            return writes <= c.naks ? Bytes{SHUT_NAK} : c.finalAnswer;
        });
        // Eight bytes fit in one frame, so each counted write is one try of the same frame.
        const Bytes message{0xA1, 0x01, 0x03, 0x03, 0x00, 0x00, 0xFF, 0x00};
        EXPECT_EQ(link->sendMessage(message.data(), message.size(), true), c.sent);
        EXPECT_EQ(static_cast<size_t>(writes), c.writes);
        // Any unread answer is dropped so it cannot leak into the next case.
        line->purgeInput();
    }
}

TEST_F(ShutLinkTest, ReceiptChecksEveryFrameAndNeverStoresPastTheBuffer) {
    const Bytes first = frame(0x01, {1, 2, 3, 4, 5, 6, 7, 8});
    const Bytes last = frame(0x81, {9, 10, 11, 12});
    // corrupt keeps the frame but flips bits in its check byte. badLength changes the length byte
    // so its nibbles differ.
    Bytes corrupt = last;
    corrupt.back() ^= 0x55;
    Bytes badLength = last;
    badLength[1] = 0x35;
    // size is how many bytes receiveMessage may store, expected is its return (0 on failure), and
    // answers is what the link writes back. A bad check byte is NAKed and the next frame is taken
    // as the resend. Three bad ones in a row end with 0. A mismatched length byte gets no answer.
    // A message that would pass size, even by filling it exactly with more to come, fails after
    // only the fitting frame is acknowledged.
    const struct {
        const char* name;
        Bytes input;
        size_t size;
        size_t expected;
        Bytes answers;
    } cases[] = {
        {"two frames", join({first, last}), 64, 12, {SHUT_ACK, SHUT_ACK}},
        {"one bad check byte", join({first, corrupt, last}), 64, 12, {SHUT_ACK, SHUT_NAK, SHUT_ACK}},
        {"three bad check bytes", join({corrupt, corrupt, corrupt, last}), 64, 0, {SHUT_NAK, SHUT_NAK, SHUT_NAK}},
        {"nibbles differ", join({first, badLength}), 64, 0, {SHUT_ACK}},
        {"no last frame", first, 64, 0, {SHUT_ACK}},
        {"longer than the buffer", join({first, last}), 10, 0, {SHUT_ACK}},
        {"exactly full, more to come", join({first, last}), 8, 0, {SHUT_ACK}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line->purgeInput();
        line->takeWritten();
        line->queueInput(c.input);
        constexpr uint8_t kGuard = 0xEE;
        // Sixteen guard bytes past size catch any store beyond the allowed length.
        Bytes buffer(c.size + 16, kGuard);
        EXPECT_EQ(link->receiveMessage(buffer.data(), c.size), c.expected);
        EXPECT_EQ(line->takeWritten(), c.answers);
        for (size_t i = c.size; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], kGuard) << "byte " << i << " past the buffer";
        }
        if (c.expected > 0) {
            // On success the two frames' data are joined in order.
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 12), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        }
    }
}

// A UPS on the far end of the line: offers a digit, takes the speed, echoes
// syncs at the speeds given.
struct FakeShutUps {
    // The fake needs the line to read its current baud, because syncs are echoed only at the
    // listed speeds.
    platform::FakeSerialLine* line = nullptr;
    uint8_t digit = '3';
    bool answersBel = true;
    bool answersStx = true;
    std::vector<uint32_t> syncSpeeds{2400, 9600};
    // sawStx carries across writes, so an STX and the digit after it may arrive in separate
    // writes.
    bool sawStx = false;

    // Answers each written byte in turn: BEL gets the digit, STX followed by that same digit gets
    // STAR, and SYNC gets SYNC back only at a listed speed. Every other byte gets no answer.
    Bytes answer(const Bytes& written) {
        Bytes out;
        for (uint8_t byte : written) {
            if (sawStx) {
                sawStx = false;
                if (answersStx && byte == digit) {
                    out.push_back(SHUT_STAR);
                }
            } else if (byte == SHUT_BEL && answersBel) {
                out.push_back(digit);
            } else if (byte == SHUT_STX) {
                sawStx = true;
            } else if (byte == SHUT_SYNC &&
                       std::find(syncSpeeds.begin(), syncSpeeds.end(), line->baud()) != syncSpeeds.end()) {
                out.push_back(SHUT_SYNC);
            }
        }
        return out;
    }
};

TEST_F(ShutLinkTest, NegotiationTakesTheDigitsSpeedOrFallsBackToTheBaseSpeed) {
    // A valid digit followed by its star moves the line to that digit's speed, even when no sync
    // comes back there. A missing or unknown digit, or a missing star, leaves the line at 2400 and
    // still succeeds if 2400 echoes a sync. With neither a star nor any sync, negotiate fails at
    // 2400.
    const struct {
        const char* name;
        uint8_t digit;
        bool answersBel;
        bool answersStx;
        std::vector<uint32_t> syncSpeeds;
        int32_t code;
        uint32_t baud;
    } cases[] = {
        {"digit 3", '3', true, true, {2400, 9600}, XCPERR_NOERROR, 9600},
        {"digit 5", '5', true, true, {2400, 38400}, XCPERR_NOERROR, 38400},
        // No sync echoed at the new speed: taken at its word.
        {"no sync after the change", '3', true, true, {2400}, XCPERR_NOERROR, 9600},
        {"no digit", '3', false, true, {2400}, XCPERR_NOERROR, 2400},
        {"not a digit", '9', true, true, {2400}, XCPERR_NOERROR, 2400},
        {"no star", '3', true, false, {2400}, XCPERR_NOERROR, 2400},
        {"no star, no sync", '3', true, false, {}, XCPERR_INITCONNFAILED, 2400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShutUps ups;
        ups.line = line;
        ups.digit = c.digit;
        ups.answersBel = c.answersBel;
        ups.answersStx = c.answersStx;
        ups.syncSpeeds = c.syncSpeeds;
        respond([&ups](const Bytes& written) { return ups.answer(written); });
        // Starting each case at 1200 shows that the final speed comes from negotiate, not from the
        // case before.
        line->setBaud(1200);
        EXPECT_EQ(link->negotiate(), c.code);
        EXPECT_EQ(line->baud(), c.baud);
    }
}

TEST_F(ShutLinkTest, StopFlagAndMissingLineEndTheSetUp) {
    FakeShutUps ups;
    ups.line = line;
    respond([&ups](const Bytes& written) { return ups.answer(written); });
    // With stop set, each call fails at once without writing a byte, as the empty write log
    // confirms.
    stop = true;
    EXPECT_EQ(link->negotiate(), XCPERR_INITCONNFAILED);
    EXPECT_EQ(link->resync(), XCPERR_INITCONNFAILED);
    uint8_t buffer[16];
    EXPECT_EQ(link->getReport(1, buffer, sizeof buffer), 0u);
    EXPECT_TRUE(line->written().empty());
    stop = false;
    // Clearing stop lets the same link resync against the fake.
    EXPECT_EQ(link->resync(), XCPERR_NOERROR);

    // Once the device is closed, negotiate and resyncBase return XCPERR_NOINPUT instead of
    // XCPERR_INITCONNFAILED.
    SerialCloseDevice(*connection);
    EXPECT_EQ(link->negotiate(), XCPERR_NOINPUT);
    EXPECT_EQ(link->resyncBase(), XCPERR_NOINPUT);
}

TEST_F(ShutLinkTest, RequestsAreRetriedAfterASyncRecovery) {
    // The first get-report goes unanswered; after the sync the second is served.
    int requests = 0;
    respond([&](const Bytes& written) {
        // Sync bytes are always echoed, so the recovery between tries succeeds.
        if (written.size() == 1 && written[0] == SHUT_SYNC) {
            return Bytes{SHUT_SYNC};
        }
        // An 11-byte write starting 0x81 is the request sent as one final frame: type, length, 8
        // data bytes and the check byte. The first request gets only an ACK, so getReport must
        // sync and ask again.
        if (written.size() == 11 && written[0] == 0x81) {
            ++requests;
            return requests == 1 ? Bytes{SHUT_ACK} : join({Bytes{SHUT_ACK}, frame(0x81, {7, 0x2A, 0x00})});
        }
        return Bytes{};
    });
    uint8_t report[kShutReportMax];
    // The return is the data length of the report frame, with the report id in the first byte.
    EXPECT_EQ(link->getReport(7, report, sizeof report), 3u);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(report[0], 7);
    EXPECT_EQ(report[1], 0x2A);

    // A set-report: the setup packet without the last mark, then the report.
    line->takeWritten();
    respond([](const Bytes&) { return Bytes{SHUT_ACK}; });
    const Bytes data{4, 0x78, 0x00, 0x00};
    ASSERT_TRUE(link->setReport(data.data(), data.size()));
    EXPECT_EQ(line->takeWritten(),
              join({frame(0x01, {0x21, 0x09, 0x04, 0x03, 0x00, 0x00, 0x05, 0x00}), frame(0x81, data)}));
}

}  // namespace
