/*
 * Reads values out of the text a UPS terminal menu returns. TerminalParseNumber and
 * TerminalParseText first cut the reply with TerminalTrimReply, so a trailing prompt line never
 * supplies a value. TerminalFrontPanelFrom cuts out the front-panel line, which FrontPanelDecimal
 * and FrontPanelHex read by position through one shared field reader. TerminalParseTestResults
 * looks for PASSED or FAILED after fixed labels, and every routine stays within its string_view's
 * bounds.
 */
#include "comm/transports/transport_terminal_parse.h"

#include <limits>

#include "comm/xcp/xcp_errors.h"

namespace comm {

namespace {

constexpr char kPromptEnd = 'K';
// Seven characters after a label: "Battery:" followed by " PASSED" fits exactly, while a second
// leading blank would cut the word and give 0.
constexpr size_t kResultWidth = 7;

struct SpecialLabel {
    const char* label;
    size_t valueOffset;
};
// Labels whose value stands at a fixed distance instead of after a colon.
constexpr SpecialLabel kSpecialLabels[] = {{"73 Test", 8}, {"18 PF", 7}};

bool printable(char c) { return c >= 0x20 && c <= 0x7E; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool lineEnd(char c) { return c == '\r' || c == '\n'; }

std::string_view trimTrailingNonPrinting(std::string_view text) {
    while (!text.empty() && !printable(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

int hexValue(char c) {
    if (digit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A position past the line gives 0, and substr shortens a field that runs off the end. Digits stop
// at the first character not of the base, so "12A4" read as decimal gives 12.
uint32_t field(std::string_view line, size_t position, size_t length, uint32_t base) {
    if (position >= line.size()) {
        return 0;
    }
    std::string_view text = line.substr(position, length);
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = base == 16 ? hexValue(text[i]) : (digit(text[i]) ? text[i] - '0' : -1);
        if (d < 0) {
            break;
        }
        // Fields are at most 6 characters: no overflow.
        value = value * base + static_cast<uint32_t>(d);
    }
    return value;
}

uint8_t resultAfter(std::string_view reply, std::string_view label) {
    // Only the first occurrence of the label is looked at. A missing label, or a word other than
    // the two spellings, gives 0.
    const size_t at = reply.find(label);
    if (at == std::string_view::npos) {
        return 0;
    }
    const std::string_view value = reply.substr(at + label.size(), kResultWidth);
    if (value.find("PASSED") != std::string_view::npos || value.find("Passed") != std::string_view::npos) {
        return kTerminalTestPassed;
    }
    if (value.find("FAILED") != std::string_view::npos || value.find("Failed") != std::string_view::npos) {
        return kTerminalTestFailed;
    }
    return 0;
}

}  // namespace

std::string_view TerminalTrimReply(std::string_view reply) {
    reply = trimTrailingNonPrinting(reply);
    // Example: "Volt: 230\r\nOK" ends in 'K', so it is cut at the last '\n' and trimmed again to
    // "Volt: 230". A reply ending in 'K' without any line break is kept whole.
    const size_t lineStart = reply.find_last_of("\r\n");
    if (lineStart != std::string_view::npos && !reply.empty() && reply.back() == kPromptEnd) {
        reply = trimTrailingNonPrinting(reply.substr(0, lineStart));
    }
    return reply;
}

int32_t TerminalParseNumber(std::string_view reply, uint32_t* value) {
    reply = TerminalTrimReply(reply);
    size_t end = reply.size();
    // For "50.00 Hz", end stops after the last 0 and start moves back to the 5, giving 5000.
    // Points are skipped, and only digits count toward the ten allowed.
    while (end > 0 && !digit(reply[end - 1])) {
        --end;
    }
    if (end == 0) {
        return XCPERR_DATAINVALID;
    }
    size_t start = end;
    while (start > 0 && (digit(reply[start - 1]) || reply[start - 1] == '.')) {
        --start;
    }
    uint64_t number = 0;
    size_t digits = 0;
    for (size_t i = start; i < end; ++i) {
        if (!digit(reply[i])) {
            continue;
        }
        if (++digits > kTerminalNumberDigits) {
            return XCPERR_DATAINVALID;
        }
        number = number * 10 + static_cast<uint64_t>(reply[i] - '0');
    }
    // Ten digits can exceed 32 bits (4294967296, for one), so the 64-bit sum is checked before
    // narrowing.
    if (number > std::numeric_limits<uint32_t>::max()) {
        return XCPERR_DATAINVALID;
    }
    *value = static_cast<uint32_t>(number);
    return XCPERR_NOERROR;
}

int32_t TerminalParseText(std::string_view reply, size_t skip, std::string* text) {
    reply = TerminalTrimReply(reply);
    if (skip >= reply.size()) {
        return XCPERR_DATAINVALID;
    }
    reply.remove_prefix(skip);
    size_t start = std::string_view::npos;
    // The special labels win over any colon, in table order. When the fixed offset lands past the
    // end, the text comes out empty and the call still succeeds.
    for (const SpecialLabel& special : kSpecialLabels) {
        const size_t at = reply.find(special.label);
        if (at != std::string_view::npos) {
            start = at + special.valueOffset;
            break;
        }
    }
    if (start == std::string_view::npos) {
        // The last colon is used, so "Model: A: B" yields "B".
        const size_t colon = reply.rfind(':');
        if (colon == std::string_view::npos) {
            return XCPERR_DATAINVALID;
        }
        start = colon + 1;
        while (start < reply.size() && reply[start] == ' ') {
            ++start;
        }
    }
    text->clear();
    for (size_t i = start; i < reply.size() && !lineEnd(reply[i]) && text->size() < kTerminalTextMax; ++i) {
        text->push_back(reply[i]);
    }
    return XCPERR_NOERROR;
}

std::string TerminalFrontPanelFrom(std::string_view received) {
    size_t i = 0;
    // Leading non-printing bytes and every leading 'f' or 'F' are skipped, so for "f\r\n 230" the
    // line starts at the blank.
    while (i < received.size() &&
           (!printable(received[i]) || received[i] == 'f' || received[i] == 'F')) {
        ++i;
    }
    std::string line;
    for (; i < received.size() && !lineEnd(received[i]) && line.size() < kFrontPanelMax; ++i) {
        line.push_back(received[i]);
    }
    return line;
}

uint32_t FrontPanelDecimal(std::string_view line, size_t position, size_t length) {
    return field(line, position, length, 10);
}

uint32_t FrontPanelHex(std::string_view line, size_t position, size_t length) {
    return field(line, position, length, 16);
}

TerminalTestResults TerminalParseTestResults(std::string_view reply) {
    TerminalTestResults results;
    results.battery = resultAfter(reply, "Battery:");
    results.system = resultAfter(reply, "Logic:");
    // Only a failed inverter changes the system result; a passing one leaves the Logic result as
    // it was.
    if (resultAfter(reply, "Inverter:") == kTerminalTestFailed) {
        results.system = kTerminalTestFailed;
    }
    return results;
}

}  // namespace comm
