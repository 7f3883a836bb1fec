/*
 * Checks Base64Codec against fixed vectors and whole round trips, and pins down how Decode treats
 * blanks, control bytes, high-bit bytes, unknown characters and missing padding. Most tests make a
 * fresh codec. Two tests rely on state the codec keeps between calls: DecodedMessage and
 * DecodedText are read after a Decode, and Encode and EncodedMessage are checked after an earlier
 * Decode.
 */
#include "mail/base64_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace mail {
namespace {

struct Vector {
    std::string plain;
    std::string encoded;
};

// RFC 4648's test vectors: one byte ends in "==", two bytes in "=".
const Vector kVectors[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
    {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\x00\xff\x10", 3), "AP8Q"},
};

TEST(Base64Codec, EncodesAndDecodesTheStandardVectors) {
    // A fresh codec for each vector keeps one vector's decoded state out of the next, and
    // streaming the encoded text names the vector that failed.
    for (const auto& vector : kVectors) {
        Base64Codec codec;
        EXPECT_EQ(codec.Encode(vector.plain), vector.encoded) << vector.encoded;
        EXPECT_EQ(codec.Decode(vector.encoded), vector.plain) << vector.encoded;
    }
}

TEST(Base64Codec, RoundTripsEveryByteValueWithoutLineBreaks) {
    std::string all;
    // Builds 769 bytes, which is not a multiple of three, so the encoding ends in padding. Because
    // 7 is odd, i * 7 % 256 over any 256 consecutive i hits every byte value once.
    for (int i = 0; i < 256 * 3 + 1; ++i) {
        all += static_cast<char>(i * 7 % 256);
    }
    Base64Codec codec;
    const std::string encoded = codec.Encode(all);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    // Four characters for each started group of three: (769 + 2) / 3 * 4 = 257 * 4 = 1028, which
    // leaves no room for added line breaks.
    EXPECT_EQ(encoded.size(), (all.size() + 2) / 3 * 4);
    EXPECT_EQ(Base64Codec().Decode(encoded), all);
}

TEST(Base64Codec, DecodingSkipsBlanksAndLineBreaks) {
    Base64Codec codec;
    EXPECT_EQ(codec.Decode("Zm9v\r\nYmFy"), "foobar");
    // The trailing \x07 is a control byte, and Decode skips it like the blanks.
    EXPECT_EQ(codec.Decode(" Zm 9v\tYm\vFy \x07"), "foobar");
}

TEST(Base64Codec, HighBitCharactersDecodeLikeTheirLowHalf) {
    std::string shifted = "Zm9vYmFy";
    for (char& c : shifted) {
        c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    }
    EXPECT_EQ(Base64Codec().Decode(shifted), "foobar");
}

TEST(Base64Codec, ForeignCharactersAreTakenAsValue62) {
    // "*" stands where "+" (62) would.
    EXPECT_EQ(Base64Codec().Decode("*AAA"), Base64Codec().Decode("+AAA"));
}

TEST(Base64Codec, UnpaddedInputGivesOnlyWholeBytes) {
    EXPECT_EQ(Base64Codec().Decode("Zg"), "f");
    EXPECT_EQ(Base64Codec().Decode("Zm8"), "fo");
    // One character carries only six bits, less than a whole byte, so nothing is produced.
    EXPECT_EQ(Base64Codec().Decode("Z"), "");
}

TEST(Base64Codec, PromptTextEndsAtTheFirstZeroByte) {
    Base64Codec codec;
    codec.Decode("VXNlcm5hbWU6AA==");  // "Username:\0"
    EXPECT_EQ(codec.DecodedMessage(), std::string("Username:\0", 10));
    EXPECT_EQ(codec.DecodedText(), "Username:");
}

TEST(Base64Codec, EncodingEmptyTextAfterADecodeGivesEmptyText) {
    Base64Codec codec;
    codec.Decode("Zm9vYmFy");
    EXPECT_EQ(codec.Encode(""), "");
    EXPECT_EQ(codec.Encode(nullptr, 5), "");
    EXPECT_STREQ(codec.EncodedMessage().c_str(), "");
}

}  // namespace
}  // namespace mail
