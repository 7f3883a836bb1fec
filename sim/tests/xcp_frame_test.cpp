// Request reassembly from a hostile byte stream, and response splitting.

#include <gtest/gtest.h>

#include "sim/xcp_frame.h"
#include "sim_test_helpers.h"

namespace simtest {
namespace {

using sim::XcpInput;
using sim::XcpRequestParser;

// "F:<hex>" for a frame, "N:<hex>" for noise, in order.
std::vector<std::string> describe(const std::vector<XcpInput>& inputs) {
    std::vector<std::string> out;
    for (const XcpInput& in : inputs) {
        out.push_back(in.isFrame ? "F:" + hex(in.request.frame) : "N:" + hex(in.noise));
    }
    return out;
}

TEST(XcpRequestParser, FindsRequestsInAnyPiecesAndAmongNoise) {
    struct Case {
        const char* name;
        const char* stream;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"plain", "AB 01 31 23", {"F:AB 01 31 23"}},
        {"with parameters", "AB 02 8B 01 C7", {"F:AB 02 8B 01 C7"}},
        {"noise first", "1B 13 AB 01 31 23", {"N:1B 13", "F:AB 01 31 23"}},
        // A start byte with a zero length, and one whose frame fails the
        // checksum, are noise; the real frame behind them is still found.
        {"zero length", "AB 00 AB 01 31 23", {"N:AB 00", "F:AB 01 31 23"}},
        {"start byte inside garbage", "AB 05 AB 01 31 23 00 00 00", {"N:AB 05", "F:AB 01 31 23", "N:00 00 00"}},
        {"bad checksum", "AB 01 31 24 AB 01 33 21", {"N:AB 01 31 24", "F:AB 01 33 21"}},
        {"two in a row", "AB 01 31 23 AB 01 33 21", {"F:AB 01 31 23", "F:AB 01 33 21"}},
    };
    for (const Case& c : cases) {
        // Whole, and one byte at a time.
        XcpRequestParser whole;
        EXPECT_EQ(describe(whole.feed(hex(c.stream), 0)), c.expected) << c.name;
        XcpRequestParser bytewise;
        std::vector<XcpInput> all;
        for (uint8_t b : hex(c.stream)) {
            for (XcpInput& in : bytewise.feed({b}, 0)) {
                all.push_back(std::move(in));
            }
        }
        std::vector<std::string> frames;
        for (const std::string& d : describe(all)) {
            if (d[0] == 'F') {
                frames.push_back(d);
            }
        }
        std::vector<std::string> expectedFrames;
        for (const std::string& d : c.expected) {
            if (d[0] == 'F') {
                expectedFrames.push_back(d);
            }
        }
        EXPECT_EQ(frames, expectedFrames) << c.name << " (byte by byte)";
    }
}

TEST(XcpRequestParser, DropsARequestLeftUnfinished) {
    XcpRequestParser parser;
    EXPECT_TRUE(parser.feed(hex("AB 05 8B"), 0).empty());
    // More than the frame time later a new request starts: the old part is noise.
    EXPECT_EQ(describe(parser.feed(hex("AB 01 31 23"), sim::kXcpFrameTimeoutMs + 1)),
              (std::vector<std::string>{"N:AB 05 8B", "F:AB 01 31 23"}));
}

TEST(XcpResponse, LongDataIsSplitIntoNumberedFrames) {
    sim::Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    const sim::Bytes frames = sim::buildXcpResponse(0x05, data);
    uint8_t id = 0;
    sim::Bytes read;
    size_t count = 0;
    ASSERT_TRUE(readResponse(frames, id, read, &count));
    EXPECT_EQ(id, 0x05);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(read, data);
    // 128 + 128 + 44 data bytes with sequences 1, 2 and 0x83.
    EXPECT_EQ(frames[2], 128);
    EXPECT_EQ(frames[3], 0x01);
    EXPECT_EQ(frames[133 + 3], 0x02);
    EXPECT_EQ(frames[266 + 2], 44);
    EXPECT_EQ(frames[266 + 3], 0x83);
}

}  // namespace
}  // namespace simtest
