/*
 * Parses the service's slash options, one token at a time or from a blank-separated string or a
 * start-parameter list, into a ServiceOptions. ParseOption matches the word by case-blind prefix
 * and hands numbers to parseNumber. The timing triple also reaches parseNumber, through
 * parseTiming. A field of the options is written only after its token has fully passed.
 */
#include "service/base/service_options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace service {

namespace {

// Only text is upper-cased before comparing, so prefix must be given in upper case: "poll=5"
// matches "POLL=", but a prefix with lower-case letters never matches.
bool startsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size() ||
            std::toupper(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool equalsNoCase(const std::string& text, const char* word) {
    // The length check turns the prefix test into a whole-word match: "nopop" passes, "NOPOPX"
    // does not.
    return startsWithNoCase(text, word) && text.size() == std::char_traits<char>::length(word);
}

// A whole number in [low, high]; base 10, or 0 for C prefixes (0x.., 0..).
bool parseNumber(const std::string& text, int base, long long low, long long high, long long& out) {
    // strtoll would skip leading blanks itself, so they are refused here. With base 0, "08" stops
    // at the 8 and fails the *end test, while "0x10" gives 16.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

bool parseTiming(const std::string& text, std::array<uint16_t, 3>& out) {
    std::array<uint16_t, 3> values{};
    // Units in ms fill 16 bits; start and stop are single bytes in the settings.
    const long long highs[3] = {0xFFFF, 0xFF, 0xFF};
    size_t begin = 0;
    for (size_t i = 0; i < 3; ++i) {
        const size_t comma = text.find(',', begin);
        const bool last = i == 2;
        // Exactly two commas are needed: "100,2,3" gives {100,2,3}. "1,2" has no comma for the
        // second part, and "1,2,3,4" has one after the third.
        if (last != (comma == std::string::npos)) {
            return false;
        }
        const std::string part = text.substr(begin, last ? std::string::npos : comma - begin);
        long long value = 0;
        if (!parseNumber(part, 0, 1, highs[i], value)) {
            return false;  // also the zeros that make the whole option invalid
        }
        values[i] = static_cast<uint16_t>(value);
        begin = comma + 1;
    }
    // out is assigned only after all three parts pass, so a bad triple leaves the options as they
    // were.
    out = values;
    return true;
}

}  // namespace

bool ParseOption(const std::string& token, ServiceOptions& options, int64_t nowSeconds) {
    if (token.size() < 2 || token[0] != '/') {
        return false;
    }
    const std::string word = token.substr(1);
    long long value = 0;
    // POLL= is tested before the single-letter P, or "/POLL=5" would be read as P with the number
    // "OLL=5" and refused. The range is that of int16_t, so negative rates are accepted.
    if (startsWithNoCase(word, "POLL=")) {
        if (!parseNumber(word.substr(5), 10, std::numeric_limits<int16_t>::min(),
                         std::numeric_limits<int16_t>::max(), value)) {
            return false;
        }
        options.pollRate = static_cast<int>(value);
        return true;
    }
    if (startsWithNoCase(word, "B") || startsWithNoCase(word, "P")) {
        // Fifteen bits carry the rate; the sixteenth tells the two forms apart.
        if (!parseNumber(word.substr(1), 0, 1, 0x7FFF, value)) {
            return false;
        }
        const bool legacyForm = startsWithNoCase(word, "B");
        // For example "/b300" stores 300 | 0x8000 = 0x812C, while "/P0x12C" stores 0x012C.
        options.baudOverride =
            static_cast<uint16_t>(value | (legacyForm ? kBaudOverrideLegacyBit : 0));
        return true;
    }
    if (startsWithNoCase(word, "T")) {
        return parseTiming(word.substr(1), options.timingOverride);
    }
    if (startsWithNoCase(word, "NOUNAV")) {
        if (!parseNumber(word.substr(6), 10, 0, std::numeric_limits<int32_t>::max(), value)) {
            return false;
        }
        // The grace is stored as an absolute time: "/NOUNAV60" at nowSeconds 1000 gives 1060.
        options.unavailableGraceUntil = nowSeconds + value;
        return true;
    }
    if (equalsNoCase(word, "NOPOP")) {
        options.noPopup = true;
        return true;
    }
    return false;
}

bool ParseCommandLineOptions(const std::string& text, ServiceOptions& options, int64_t nowSeconds) {
    size_t position = 0;
    while (position < text.size()) {
        const size_t begin = text.find_first_not_of(" \t", position);
        if (begin == std::string::npos) {
            break;
        }
        const size_t end = text.find_first_of(" \t", begin);
        const std::string token = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        // A failing token ends parsing, but options changed by earlier tokens stay changed.
        if (!ParseOption(token, options, nowSeconds)) {
            return false;
        }
        position = end == std::string::npos ? text.size() : end;
    }
    return true;
}

bool ParseStartParameters(const std::vector<std::string>& parameters, ServiceOptions& options,
                          int64_t nowSeconds) {
    for (const auto& token : parameters) {
        if (!ParseOption(token, options, nowSeconds)) {
            return false;
        }
    }
    return true;
}

}  // namespace service
