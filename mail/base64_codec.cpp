/*
 * Converts bytes to base64 and back, keeping both forms in the codec's two strings so the
 * accessors can return references. Encode copies the input into decoded_ and appends four
 * characters per three-byte group to encoded_. Decode copies the input, minus skipped characters,
 * into encoded_ and appends each four-character group's bytes to decoded_. Each call clears both
 * strings first, so a returned reference is only good until the next call on the same codec.
 */
#include "mail/base64_codec.h"

#include <algorithm>
#include <array>

namespace mail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kOutside = 0xFE;  // not in the alphabet
constexpr uint8_t kPad = 0xFF;      // "="

// Alphabet characters map to 0..63, "=" to kPad, everything else to
// kOutside; a code with the high bit set maps like the code without it.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = kOutside;
    }
    for (int value = 0; value < 64; ++value) {
        const auto code = static_cast<uint8_t>(kAlphabet[value]);
        table[code] = static_cast<uint8_t>(value);
        table[code + 128] = static_cast<uint8_t>(value);
    }
    table['='] = kPad;
    table['=' + 128] = kPad;
    return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

bool IsSkipped(uint8_t code) {
    return (code >= 7 && code <= 13) || code == ' ';
}

// Up to three bytes as four characters; a short group is padded with "=".
void EncodeGroup(const uint8_t* group, size_t count, std::string& out) {
    const uint8_t b0 = group[0];
    const uint8_t b1 = count > 1 ? group[1] : 0;
    const uint8_t b2 = count > 2 ? group[2] : 0;
    // Example: the single byte 0x41 gives 0x41 >> 2 = 16 "Q", then (0x41 << 4) & 0x3F = 16 "Q",
    // then two "=", so "QQ==".
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 << 4) | (b1 >> 4)) & 0x3F];
    out += count > 1 ? kAlphabet[((b1 << 2) | (b2 >> 6)) & 0x3F] : '=';
    out += count > 2 ? kAlphabet[b2 & 0x3F] : '=';
}

// Up to four characters (already without skipped ones) to their bytes.
void DecodeGroup(const char* group, size_t count, std::string& out) {
    uint8_t values[4] = {0, 0, 0, 0};
    size_t dataChars = count;
    for (size_t i = 0; i < count; ++i) {
        uint8_t value = kDecodeTable[static_cast<uint8_t>(group[i])];
        // An "=" ends the group only from the third place on; dataChars then counts just the
        // characters before it.
        if (value == kPad && i >= 2) {
            dataChars = i;
            break;
        }
        // The mask keeps six bits, so kOutside comes out as 62, the value the header gives for
        // foreign characters.
        values[i] = value & 0x3F;
    }
    const uint8_t bytes[3] = {
        static_cast<uint8_t>((values[0] << 2) | ((values[1] >> 4) & 0x03)),
        static_cast<uint8_t>((values[1] << 4) | ((values[2] >> 2) & 0x0F)),
        static_cast<uint8_t>((values[2] << 6) | (values[3] & 0x3F)),
    };
    // n characters carry n - 1 whole bytes.
    for (size_t i = 0; i + 1 < dataChars; ++i) {
        // Example: "QQ==" stops at the "=" in place 2, so dataChars is 2 and only bytes[0] = (16
        // << 2) | (16 >> 4) = 65 ("A") is kept; a lone left-over character gives no byte.
        out += static_cast<char>(bytes[i]);
    }
}

}  // namespace

const std::string& Base64Codec::Encode(const uint8_t* data, size_t size) {
    encoded_.clear();
    // A null pointer counts as no input whatever size says; the encoding reads from this copy.
    decoded_.assign(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(decoded_.data());
    // Each started group of three bytes becomes four characters, so 4 bytes reserve 8.
    encoded_.reserve((decoded_.size() + 2) / 3 * 4);
    for (size_t at = 0; at < decoded_.size(); at += 3) {
        EncodeGroup(bytes + at, std::min<size_t>(3, decoded_.size() - at), encoded_);
    }
    return encoded_;
}

const std::string& Base64Codec::Encode(std::string_view text) {
    return Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

const std::string& Base64Codec::Decode(std::string_view text) {
    encoded_.clear();
    decoded_.clear();
    for (char c : text) {
        if (!IsSkipped(static_cast<uint8_t>(c))) {
            encoded_ += c;
        }
    }
    // Plus 3 for a short group at the end.
    decoded_.reserve(encoded_.size() / 4 * 3 + 3);
    for (size_t at = 0; at < encoded_.size(); at += 4) {
        DecodeGroup(encoded_.data() + at, std::min<size_t>(4, encoded_.size() - at), decoded_);
    }
    return decoded_;
}

std::string Base64Codec::DecodedText() const {
    // When there is no zero byte, find gives npos and substr keeps everything.
    return decoded_.substr(0, decoded_.find('\0'));
}

}  // namespace mail
