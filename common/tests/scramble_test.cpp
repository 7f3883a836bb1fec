#include "common/scramble.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(ScrambleTest, UnscrambleRestoresEveryByteAtEveryPosition) {
    for (int value = 0; value < 256; ++value) {
        std::vector<uint8_t> bytes(300, static_cast<uint8_t>(value));
        const std::vector<uint8_t> original = bytes;
        EXPECT_EQ(common::ScrambleBytes(bytes.data(), bytes.size()), bytes.size());
        EXPECT_NE(bytes, original);
        common::UnscrambleBytes(bytes.data(), bytes.size());
        ASSERT_EQ(bytes, original) << "value " << value;
    }
}

// The stored and sent forms are shared with configure, core and the agent:
// these bytes pin the transform so that a change is noticed.
TEST(ScrambleTest, KnownForm) {
    std::array<uint8_t, 4> bytes{'A', 'A', 0, 0xFF};
    common::ScrambleBytes(bytes.data(), bytes.size());
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0xA3, 0xA0, 0x66, 0x64}));
}

}  // namespace
