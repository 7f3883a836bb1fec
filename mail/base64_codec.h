#pragma once
// Base64 with the RFC 2045 alphabet and "=" padding, without line breaks:
// AUTH LOGIN prompts and answers, and base64 content of message parts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mail {

class Base64Codec {
public:
    // Encodes size bytes. The result has no line breaks; no input gives "".
    const std::string& Encode(const uint8_t* data, size_t size);
    const std::string& Encode(std::string_view text);

    // Decodes base64 text. Blanks and the control characters 7 to 13 are
    // skipped, so folded text decodes like unfolded text. A character with the
    // high bit set decodes like the one without it, and other characters
    // outside the alphabet are taken as the value 62 rather than refused. An
    // "=" in the third or fourth place of a group ends that group's data.
    const std::string& Decode(std::string_view text);

    const std::string& EncodedMessage() const { return encoded_; }
    // The decoded bytes; they may contain zero bytes.
    const std::string& DecodedMessage() const { return decoded_; }
    // The decoded bytes up to the first zero byte (a server's prompt text).
    std::string DecodedText() const;

private:
    std::string decoded_;
    std::string encoded_;
};

}  // namespace mail
