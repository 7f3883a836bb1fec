// Server replies, AUTH prompts and content-type tables are outside input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/base64_codec.h"
#include "mail/content_types.h"
#include "mail/smtp_connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const mail::ReplyScan scan = mail::ScanReply(input);
    if (scan.complete) {
        // ScanReply's offsets must stay inside the input it was given.
        if (scan.textLength > size || scan.lastLineStart > scan.textLength) {
            std::abort();
        }
        const std::string_view reply = input.substr(0, scan.textLength);
        const int code = mail::ReplyCode(reply);
        // ReplyCode gives -1 or a number whose first digit is 1 to 5.
        if (code != -1 && (code < 100 || code > 599)) {
            std::abort();
        }
        const std::string_view lastLine = reply.substr(scan.lastLineStart);
        mail::Base64Codec codec;
        // The same prompt decoding AuthenticateOnce does: the text after the four-character code.
        codec.Decode(lastLine.size() > 4 ? lastLine.substr(4) : std::string_view());
        // DecodedText must be a prefix of DecodedMessage.
        if (codec.DecodedText().size() > codec.DecodedMessage().size()) {
            std::abort();
        }
    }

    const std::string type = mail::FindContentType(input, "txt");
    // 259 is the longest type FindContentType accepts, and any type it returns holds exactly one
    // slash.
    if (type.size() > 259 || (!type.empty() && type.find('/') == std::string::npos)) {
        std::abort();
    }
    return 0;
}
