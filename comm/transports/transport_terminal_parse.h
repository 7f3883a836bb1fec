#pragma once
// Reading a UPS terminal menu's screens: the numbers and texts its display
// commands answer, the fields of its front-panel line, and its test-result
// screen. Every routine takes the bytes received with their count, reads
// nothing past it and needs no terminator.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace comm {

// The front-panel line holds at most this many characters.
constexpr size_t kFrontPanelMax = 78;
// A text answer yields at most this many characters.
constexpr size_t kTerminalTextMax = 64;
// Characters of a long text answer that stand before its value.
constexpr size_t kTerminalTextSkip = 18;
// Digits a number may have.
constexpr size_t kTerminalNumberDigits = 10;

// The reply without trailing non-printing characters and without a last
// line that ends in "K" (the menu's prompt).
std::string_view TerminalTrimReply(std::string_view reply);

// The last number of a reply (prompt cut off): a run of digits in which
// points are dropped ("50.00" gives 5000). XCPERR_DATAINVALID when there is
// none, when it has more than 10 digits or when it does not fit 32 bits.
int32_t TerminalParseNumber(std::string_view reply, uint32_t* value);

// The text of a reply (prompt cut off) after its first skip characters:
// what follows the last ':' (leading blanks skipped) up to the line end, or
// for the labels "73 Test" and "18 PF" what stands 8 or 7 characters after
// the label. At most kTerminalTextMax characters; XCPERR_DATAINVALID when
// the reply holds no such text.
int32_t TerminalParseText(std::string_view reply, size_t skip, std::string* text);

// The front-panel line in what the menu answered to "f": from the first
// printable character that is not the echoed command on, at most
// kFrontPanelMax characters.
std::string TerminalFrontPanelFrom(std::string_view received);

// A field of the front-panel line: leading blanks, then digits (decimal) or
// hexadecimal digits up to the field's end. Characters beyond the line or
// not of the kind end the field; a field without digits is 0.
uint32_t FrontPanelDecimal(std::string_view line, size_t position, size_t length);
uint32_t FrontPanelHex(std::string_view line, size_t position, size_t length);

// Results as the transport keeps them: 0 unknown, 2 passed, 4 failed.
struct TerminalTestResults {
    uint8_t battery = 0;
    uint8_t system = 0;
};
constexpr uint8_t kTerminalTestPassed = 2;
constexpr uint8_t kTerminalTestFailed = 4;

// The battery result from the 7 characters after "Battery:", the system
// result from those after "Logic:"; a failed "Inverter:" fails the system.
TerminalTestResults TerminalParseTestResults(std::string_view reply);

}  // namespace comm
