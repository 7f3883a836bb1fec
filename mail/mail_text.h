#pragma once
// Small text checks the mail code shares.

#include <string_view>

namespace mail {

// ASCII letters compared without regard to case; other bytes exactly.
bool EqualIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// True when text holds a byte below 0x20 or 0x7F (CR and LF among them): such
// text must not go into an SMTP command or a header.
bool HasControlCharacter(std::string_view text);

}  // namespace mail
