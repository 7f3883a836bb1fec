/*
 * Tests the MIME helpers that prepare message parts: encoding choice, folding, quoted-printable,
 * line-end normalization, dot-stuffing, and EncodeContent, which combines them. Local helpers
 * inspect the output the way a receiver would. They split on CR LF, undo quoted-printable escapes
 * and soft breaks, and look for lone CR or LF. Most tests walk a table of named cases and stream
 * the name when a case fails.
 */
#include "mail/mime_encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mail/base64_codec.h"

namespace mail {
namespace {

// Always returns at least one line, and text ending in CR LF gives an empty last line: "a\r\n"
// becomes {"a", ""}.
std::vector<std::string> SplitCrlf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 2;
    }
}

// Decodes quoted-printable as a receiver would.
std::string DecodeQuotedPrintable(const std::string& text) {
    // Expects every "=" to be followed by CR LF or by two hex digits.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
        } else if (text.compare(i + 1, 2, "\r\n") == 0) {
            // Together with the loop's ++i, this skips the "=", the CR and the LF.
            i += 2;  // soft line break
        } else {
            // Two hex digits become one byte: "E9" gives 233.
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
    }
    return out;
}

bool HasBareLineEnd(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // A CR at the very end has no LF after it, so it counts as bare.
        const bool crWithoutLf = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
        const bool lfWithoutCr = text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
        if (crWithoutLf || lfWithoutCr) {
            return true;
        }
    }
    return false;
}

struct ChoiceCase {
    const char* what;
    std::string data;
    int expected;
};

// The cases place the limits: 9 printable of 10 (90 %) still gives 8bit, while 8 of 9 (about 89 %)
// gives base64. A line over 76 gives quoted-printable even without a line break, and one zero byte
// forces base64 even in mostly printable text.
TEST(ChooseEncoding, PicksByPrintableShareLineLengthAndEightBitBytes) {
    const std::string line76(76, 'a');
    const std::string line77(77, 'a');
    const ChoiceCase cases[] = {
        {"empty", "", kEncoding7Bit},
        {"short ASCII lines", "Mains lost\r\nOn battery\r\n", kEncoding7Bit},
        {"76 characters", line76 + "\r\n" + line76, kEncoding7Bit},
        {"100 characters then a line break", std::string(100, 'x') + "\r\n", kEncodingQuotedPrintable},
        {"77 characters on the first line", line77 + "\r\nshort\r\n", kEncodingQuotedPrintable},
        {"long last line without a line break", "short\r\n" + line77, kEncodingQuotedPrintable},
        {"long line ended by a bare LF", line77 + "\nshort", kEncodingQuotedPrintable},
        {"95 % printable, one 8-bit byte", std::string(19, 'a') + "\xE9", kEncoding8Bit},
        {"exactly 90 % printable", std::string(9, 'a') + "\x01", kEncoding8Bit},
        {"below 90 % printable", std::string(8, 'a') + "\x01", kEncodingBase64},
        {"mostly binary", std::string("\x89PNG\x0d\x0a\x1a\x0a\x00\x00\x00\x0dIHDR", 16), kEncodingBase64},
        {"a zero byte in text", std::string("plain text with a\0zero byte in it", 33), kEncodingBase64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseEncoding(c.data), c.expected) << c.what;
    }
}

struct FoldCase {
    const char* what;
    std::string in;
    std::string out;
};

// The cases show the limit is 76. The break character stays at the end of the first line, so a75 +
// "-" fills it exactly; only a bare CR is turned into a line end.
TEST(FoldLines, CutsAfterTheLastBreakCharacterOrAtTheLimit) {
    const std::string a75(75, 'a');
    const FoldCase cases[] = {
        {"no break character", std::string(100, 'x'), std::string(76, 'x') + "\r\n" + std::string(24, 'x')},
        {"break at the limit", a75 + "-bbbb", a75 + "-\r\nbbbb"},
        {"last blank within the limit", std::string(70, 'a') + " bbbbbbbbbb", std::string(70, 'a') + " \r\nbbbbbbbbbb"},
        {"each of the break characters", std::string(74, 'a') + "?cccc", std::string(74, 'a') + "?\r\ncccc"},
        {"line ends kept, last line without one", "one\r\ntwo\r\nthree", "one\r\ntwo\r\nthree"},
        {"a bare CR ends a line", "one\rtwo", "one\r\ntwo"},
        {"a bare LF stays inside the line", "one\ntwo\r\n", "one\ntwo\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FoldLines(c.in, kEncodedLineLimit), c.out) << c.what;
    }
}

TEST(QuotedPrintable, EscapesAndTrailingWhiteSpace) {
    const FoldCase cases[] = {
        {"equals sign", "a=b", "a=3Db"},
        {"8-bit and control bytes", "caf\xE9\x01", "caf=E9=01"},
        {"TAB inside a line stays", "a\tb", "a\tb"},
        {"trailing blank", "end \r\nnext", "end=20\r\nnext"},
        {"trailing TAB at the end", "end\t", "end=09"},
        {"line ends kept", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuotedPrintableEncode(c.in), c.out) << c.what;
    }
}

// A continued line must end in "=", so plain lines carry 75 characters. At index 73, 73 + "=E9" +
// "=" would make 77, so the escape moves down whole.
TEST(QuotedPrintable, SoftBreaksNeverSplitAnEscape) {
    // A plain line is cut after 75 characters and a soft break.
    EXPECT_EQ(QuotedPrintableEncode(std::string(100, 'a')),
              std::string(75, 'a') + "=\r\n" + std::string(25, 'a'));
    // An escape starting at index 74 or 73 moves to the next line whole.
    EXPECT_EQ(QuotedPrintableEncode(std::string(74, 'a') + "\xE9" + std::string(10, 'b')),
              std::string(74, 'a') + "=\r\n=E9" + std::string(10, 'b'));
    EXPECT_EQ(QuotedPrintableEncode(std::string(73, 'a') + "\xE9" + std::string(10, 'b')),
              std::string(73, 'a') + "=\r\n=E9" + std::string(10, 'b'));
    // A blank that ends a 76-character line is escaped, then moved on.
    EXPECT_EQ(QuotedPrintableEncode(std::string(75, 'a') + " "),
              std::string(75, 'a') + "=\r\n=20");
}

// The fixed seed makes the 200 rounds repeat exactly. The alphabet mixes blanks, TABs, "=", 8-bit
// and control bytes so that escapes, trailing whitespace and soft breaks all occur.
TEST(QuotedPrintable, RandomTextDecodesBackWithLinesOfAtMost76) {
    std::mt19937 random(7);
    const std::string alphabet = std::string("abc =.\t\xE9\xFF") + '\x01';
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int lines = 1 + static_cast<int>(random() % 4);
        for (int line = 0; line < lines; ++line) {
            if (line > 0) {
                text += "\r\n";
            }
            const size_t length = random() % 300;
            for (size_t i = 0; i < length; ++i) {
                text += alphabet[random() % alphabet.size()];
            }
        }
        const std::string encoded = QuotedPrintableEncode(text);
        for (const auto& line : SplitCrlf(encoded)) {
            // ASSERT stops the round at the first bad line, so one failure does not flood the
            // output.
            ASSERT_LE(line.size(), kEncodedLineLimit) << line;
            ASSERT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
        }
        ASSERT_EQ(DecodeQuotedPrintable(encoded), text);
    }
}

TEST(LineEnds, BareCrAndLfBecomeCrLf) {
    const FoldCase cases[] = {
        {"LF", "a\nb\n", "a\r\nb\r\n"},
        {"CR", "a\rb", "a\r\nb"},
        {"CR LF kept", "a\r\nb", "a\r\nb"},
        {"LF CR is two line ends", "a\n\rb", "a\r\n\r\nb"},
        {"CR CR LF", "a\r\r\nb", "a\r\n\r\nb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NormalizeLineEnds(c.in), c.out) << c.what;
    }
}

TEST(DotStuffing, DoublesTheDotThatBeginsALine) {
    EXPECT_EQ(DotStuff(".first\r\n.second\r\nin.side\r\n.\r\n"),
              "..first\r\n..second\r\nin.side\r\n..\r\n");
    EXPECT_EQ(DotStuff("no dots"), "no dots");
}

TEST(EncodeContent, TextBodyCannotEndTheDataEarly) {
    // Bare line ends are made CR LF before dot-stuffing, so a lone "." line in
    // any line-end style is stuffed.
    for (const std::string body : {"alert\n.\nforged", "alert\r.\rforged", "alert\r\n.\r\nforged",
                                   ".\r\nforged"}) {
        // The last argument is true for text bodies. The attachment tests pass false, and there
        // bare line ends survive base64 unchanged.
        const EncodedContent content = EncodeContent(kEncodingAuto, body, true);
        EXPECT_EQ(content.encoding, kEncoding7Bit);
        EXPECT_EQ(content.text.find("\r\n.\r\n"), std::string::npos) << content.text;
        EXPECT_FALSE(HasBareLineEnd(content.text)) << content.text;
        EXPECT_NE(content.text.find("..\r\nforged"), std::string::npos) << content.text;
    }
}

TEST(EncodeContent, ChosenEncodingsShapeTheText) {
    // A 100-character line in a part set to 7bit is folded, and 8-bit bytes
    // become "?"; 8bit keeps them.
    const std::string longLine = std::string(70, 'a') + " " + std::string(29, 'b') + "\xE9";
    EXPECT_EQ(EncodeContent(kEncoding7Bit, longLine, true).text,
              std::string(70, 'a') + " \r\n" + std::string(29, 'b') + "?");
    EXPECT_EQ(EncodeContent(kEncoding8Bit, longLine, true).text,
              std::string(70, 'a') + " \r\n" + std::string(29, 'b') + "\xE9");
    // A 100-character line makes the auto choice quoted-printable, which then soft-breaks it at
    // 75.
    const EncodedContent qp = EncodeContent(kEncodingAuto, std::string(100, 'q') + "\r\n", true);
    EXPECT_EQ(qp.encoding, kEncodingQuotedPrintable);
    EXPECT_EQ(qp.text, std::string(75, 'q') + "=\r\n" + std::string(25, 'q') + "\r\n");
}

TEST(EncodeContent, Base64ComesInLinesOf76) {
    std::string binary;
    for (int i = 0; i < 1000; ++i) {
        // i % 251 repeats the values 0 to 250, zero bytes included, so the auto choice is base64.
        binary += static_cast<char>(i % 251);
    }
    const EncodedContent content = EncodeContent(kEncodingAuto, binary, false);
    ASSERT_EQ(content.encoding, kEncodingBase64);
    const auto lines = SplitCrlf(content.text);
    // 1000 bytes give 334 * 4 = 1336 characters: 17 full lines of 76 and a last line of 44.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].size(), 76u);
    }
    EXPECT_LE(lines.back().size(), 76u);
    EXPECT_EQ(Base64Codec().Decode(content.text), binary);
}

TEST(EncodeContent, BinaryAttachmentKeepsItsLineEndsAndZeroBytes) {
    // Holds an LF, a zero byte and a CR, all of which must come back unchanged after base64.
    const std::string data("a\nb\0c\rd", 7);
    const EncodedContent content = EncodeContent(kEncodingAuto, data, false);
    EXPECT_EQ(content.encoding, kEncodingBase64);
    EXPECT_EQ(Base64Codec().Decode(content.text), data);
}

}  // namespace
}  // namespace mail
