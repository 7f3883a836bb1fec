#pragma once
// Transfer encodings of message parts: the automatic choice, 7bit, 8bit,
// quoted-printable and base64, line folding and SMTP dot-stuffing.

#include <cstddef>
#include <string>
#include <string_view>

namespace mail {

// A part's encoding; kEncodingAuto picks one by content.
enum TransferEncoding : int {
    kEncodingAuto = 0,
    kEncoding7Bit = 1,
    kEncoding8Bit = 2,
    kEncodingQuotedPrintable = 3,
    kEncodingBase64 = 4,
};

// Longest line of encoded content, line end not counted.
constexpr size_t kEncodedLineLimit = 76;

// "7bit", "8bit", "quoted-printable" or "base64".
const char* EncodingName(int encoding);

// Picks the encoding for content: base64 when fewer than 90 % of the bytes
// are printable (or any byte is zero), quoted-printable when a line is
// longer than 76 characters, 8bit when a byte is outside 7-bit text, else
// 7bit. Empty content is 7bit.
int ChooseEncoding(std::string_view data);

// Every byte from 0x7F up becomes "?".
std::string StripToSevenBit(std::string_view in);

// Cuts lines longer than limit after their last break character (" -;.,?!")
// within limit, or at limit when there is none. Lines end at each CR; an LF
// right after a CR belongs to that line end.
std::string FoldLines(std::string_view in, size_t limit);

// Quoted-printable with soft line breaks that never split an escape, and an
// escaped blank or TAB at the end of a line.
std::string QuotedPrintableEncode(std::string_view in);

// Every bare CR or LF becomes CR LF.
std::string NormalizeLineEnds(std::string_view in);

// Doubles the "." that begins a line (the first line included), so that no
// line of content can end the DATA phase.
std::string DotStuff(std::string_view in);

struct EncodedContent {
    int encoding = kEncoding7Bit;  // the one used
    std::string text;              // encoded, dot-stuffed
};

// Encodes one part's content. Text parts are first brought to CR LF line
// ends; so is any content sent as 7bit, 8bit or quoted-printable, which then
// also ends at its first zero byte. Base64 content is cut into lines of 76.
EncodedContent EncodeContent(int encoding, std::string_view data, bool isText);

}  // namespace mail
