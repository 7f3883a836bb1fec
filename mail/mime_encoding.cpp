/*
 * Turns one message part into SMTP-ready text. EncodeContent brings text parts to CR LF line ends
 * and settles an automatic or out-of-range encoding with ChooseEncoding. It then either
 * base64-encodes through Base64Codec and folds the result into 76-character lines, or cuts the
 * content at its first zero byte, normalizes line ends again and applies 7bit stripping, 8bit
 * folding or quoted-printable. DotStuff runs last in every case; FoldLines and
 * QuotedPrintableEncode both walk lines through ForEachLine.
 */
#include "mail/mime_encoding.h"

#include <cstdint>
#include <cstdio>

#include "mail/base64_codec.h"

namespace mail {

namespace {

// Folding cuts after one of these, so the break character stays at the end of the first piece.
constexpr char kBreakCharacters[] = " -;.,?!";
// Below this share of printable bytes (in percent) content goes as base64.
constexpr size_t kPrintablePercentForText = 90;

// Calls visit(line, endedByCr) for each line; a line ends at each CR, and an
// LF right after that CR is part of the line end. Content after the last CR
// is a last line without a line end.
template <typename Visit>
void ForEachLine(std::string_view in, Visit visit) {
    size_t start = 0;
    while (start < in.size()) {
        const size_t cr = in.find('\r', start);
        if (cr == std::string_view::npos) {
            visit(in.substr(start), false);
            return;
        }
        // A lone LF is not a line end here and stays inside the line; a CR at the very end gives
        // no empty last line, as start then equals the size.
        visit(in.substr(start, cr - start), true);
        start = cr + 1;
        if (start < in.size() && in[start] == '\n') {
            ++start;
        }
    }
}

bool IsPrintable(uint8_t c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E);
}

bool NeedsQuotedPrintableEscape(uint8_t c) {
    if (c == '=') {
        return true;
    }
    // CR and LF pass because lines are rebuilt by ForEachLine; TAB is escaped only at a line end,
    // later.
    return (c < 0x20 || c > 0x7E) && c != '\t' && c != '\r' && c != '\n';
}

void AppendEscape(std::string& out, uint8_t c) {
    char escape[4];
    // Four bytes hold "=", two upper-case hex digits and the terminator: 0xE9 gives "=E9".
    std::snprintf(escape, sizeof escape, "=%02X", c);
    out += escape;
}

// Text up to its first zero byte.
std::string_view UpToZero(std::string_view data) {
    return data.substr(0, data.find('\0'));
}

}  // namespace

const char* EncodingName(int encoding) {
    switch (encoding) {
        case kEncoding8Bit: return "8bit";
        case kEncodingQuotedPrintable: return "quoted-printable";
        case kEncodingBase64: return "base64";
        default: return "7bit";
    }
}

int ChooseEncoding(std::string_view data) {
    if (data.empty()) {
        return kEncoding7Bit;
    }
    size_t printable = 0;
    size_t lineLength = 0;
    bool longLine = false;
    bool other = false;
    bool zero = false;
    for (char ch : data) {
        const auto c = static_cast<uint8_t>(ch);
        zero = zero || c == 0;
        if (IsPrintable(c)) {
            ++printable;
        } else {
            other = true;
        }
        if (c == '\r' || c == '\n') {
            // Length counts the bytes between CR or LF; a line exactly 76 long still passes.
            longLine = longLine || lineLength > kEncodedLineLimit;
            lineLength = 0;
        } else {
            ++lineLength;
        }
    }
    longLine = longLine || lineLength > kEncodedLineLimit;
    // Zero bytes cannot travel in text encodings (the text would end there).
    if (zero || printable * 100 / data.size() < kPrintablePercentForText) {
        // Integer percent: 89 printable of 100 bytes gives 89, so base64; 9 of 10 gives 90, which
        // stays text.
        return kEncodingBase64;
    }
    if (longLine) {
        return kEncodingQuotedPrintable;
    }
    // other is set by any byte that is not printable, control bytes below 0x20 included, not only
    // bytes from 0x80 up.
    return other ? kEncoding8Bit : kEncoding7Bit;
}

std::string StripToSevenBit(std::string_view in) {
    std::string out(in);
    for (char& c : out) {
        if (static_cast<uint8_t>(c) >= 0x7F) {
            c = '?';
        }
    }
    return out;
}

std::string FoldLines(std::string_view in, size_t limit) {
    if (limit == 0) {
        // With a limit of 0 no piece would be cut off and the loop would never end.
        limit = 1;
    }
    std::string out;
    out.reserve(in.size() + in.size() / 60 * 2 + 2);
    ForEachLine(in, [&](std::string_view line, bool endedByCr) {
        while (line.size() > limit) {
            const size_t lastBreak = line.substr(0, limit).find_last_of(kBreakCharacters);
            // Example with limit 10: "hello world again" gives "hello " (cut after the blank at
            // 5), then "world agai" (no break within 10), then "n".
            const size_t length = lastBreak == std::string_view::npos ? limit : lastBreak + 1;
            out.append(line.substr(0, length));
            out += "\r\n";
            line.remove_prefix(length);
        }
        out.append(line);
        if (endedByCr) {
            out += "\r\n";
        }
    });
    return out;
}

std::string QuotedPrintableEncode(std::string_view in) {
    std::string escaped;
    escaped.reserve(in.size() + in.size() / 8);
    for (char ch : in) {
        const auto c = static_cast<uint8_t>(ch);
        if (NeedsQuotedPrintableEscape(c)) {
            AppendEscape(escaped, c);
        } else {
            escaped += ch;
        }
    }
    std::string out;
    out.reserve(escaped.size() + escaped.size() / 70 * 3 + 2);
    ForEachLine(escaped, [&](std::string_view view, bool endedByCr) {
        std::string line(view);
        for (;;) {
            if (line.size() > kEncodedLineLimit) {
                // A soft break after 75 characters, earlier when that would
                // split an escape.
                size_t cut = kEncodedLineLimit - 1;
                // An escape starting at line[74] moves the cut to 74, one at line[73] to 73; every
                // "=" here starts an escape, as literal ones were escaped too. The soft break's
                // "=" makes the piece 76 long.
                if (line[cut - 1] == '=') {
                    cut -= 1;
                } else if (line[cut - 2] == '=') {
                    cut -= 2;
                }
                out.append(line, 0, cut);
                out += "=\r\n";
                line.erase(0, cut);
                continue;
            }
            // White space at the end of a line would be lost in transport.
            if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
                const auto last = static_cast<uint8_t>(line.back());
                line.pop_back();
                AppendEscape(line, last);
                // The escape adds two characters, so the length is checked again; the line now
                // ends in a hex digit, so this runs once.
                continue;
            }
            break;
        }
        out += line;
        if (endedByCr) {
            out += "\r\n";
        }
    });
    return out;
}

std::string NormalizeLineEnds(std::string_view in) {
    std::string out;
    out.reserve(in.size() + in.size() / 32);
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            // CR LF stays one line end, while "\n\r" gives two.
            if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += c;
        }
    }
    return out;
}

std::string DotStuff(std::string_view in) {
    std::string out;
    out.reserve(in.size() + 16);
    if (!in.empty() && in[0] == '.') {
        out += '.';
    }
    for (size_t i = 0; i < in.size(); ++i) {
        out += in[i];
        // Only a dot after a CR LF pair is doubled; EncodeContent has already made every line end
        // one.
        if (in[i] == '\n' && i > 0 && in[i - 1] == '\r' && i + 1 < in.size() && in[i + 1] == '.') {
            out += '.';
        }
    }
    return out;
}

EncodedContent EncodeContent(int encoding, std::string_view data, bool isText) {
    // Text parts are normalized even when they go as base64, so their decoded bytes carry CR LF.
    const std::string content = isText ? NormalizeLineEnds(data) : std::string(data);
    EncodedContent result;
    result.encoding = encoding >= kEncoding7Bit && encoding <= kEncodingBase64
                          ? encoding
                          : ChooseEncoding(content);
    std::string encoded;
    if (result.encoding == kEncodingBase64) {
        Base64Codec codec;
        // FoldLines copies the codec's string before the codec goes away; base64 has no break
        // characters, so its lines are cut at exactly 76.
        encoded = FoldLines(codec.Encode(content), kEncodedLineLimit);
    } else {
        // The text encodings carry lines of text: no zero byte, and no bare
        // CR or LF that a server might take for the end of the data.
        const std::string text = NormalizeLineEnds(UpToZero(content));
        switch (result.encoding) {
            case kEncoding7Bit: encoded = FoldLines(StripToSevenBit(text), kEncodedLineLimit); break;
            case kEncoding8Bit: encoded = FoldLines(text, kEncodedLineLimit); break;
            default: encoded = QuotedPrintableEncode(text); break;
        }
    }
    result.text = DotStuff(encoded);
    return result;
}

}  // namespace mail
