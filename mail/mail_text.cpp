/*
 * ASCII-only letter-case comparison and a control-byte test for text bound for SMTP commands and
 * headers; bytes are read as unsigned codes, so bytes from 0x80 up are never case-folded.
 */
#include "mail/mail_text.h"

#include <cstdint>

namespace mail {

namespace {

uint8_t AsciiLower(char c) {
    const auto code = static_cast<uint8_t>(c);
    return code >= 'A' && code <= 'Z' ? static_cast<uint8_t>(code + ('a' - 'A')) : code;
}

}  // namespace

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // The length test comes first, so the slice compared is never shorter than prefix.
    return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool HasControlCharacter(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

}  // namespace mail
