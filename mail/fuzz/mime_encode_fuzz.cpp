// Attachment bytes and body text are outside input to the encoders: whatever
// comes in, the encoded text must not be able to end the DATA phase early,
// and base64 must give the bytes back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/base64_codec.h"
#include "mail/mime_encoding.h"

namespace {

bool HasBareLineEnd(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
            return true;
        }
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the encoding and whether the content is text.
    const int encoding = data[0] % 5;
    const bool isText = (data[0] & 0x80) != 0;
    const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);

    const mail::EncodedContent encoded = mail::EncodeContent(encoding, content, isText);
    if (HasBareLineEnd(encoded.text) || encoded.text.find("\r\n.\r\n") != std::string::npos ||
        encoded.text.rfind(".\r\n", 0) == 0) {
        std::abort();
    }
    if (encoded.encoding == mail::kEncodingBase64 && !isText &&
        mail::Base64Codec().Decode(encoded.text) != content) {
        std::abort();
    }
    if (encoded.encoding == mail::kEncodingQuotedPrintable) {
        size_t lineStart = 0;
        for (;;) {
            const size_t end = encoded.text.find("\r\n", lineStart);
            const size_t length = (end == std::string::npos ? encoded.text.size() : end) - lineStart;
            // 76, plus one for a stuffed dot.
            if (length > mail::kEncodedLineLimit + 1) {
                std::abort();
            }
            if (end == std::string::npos) {
                break;
            }
            lineStart = end + 2;
        }
    }
    return 0;
}
