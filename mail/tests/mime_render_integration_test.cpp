// Renders read back by outside tools: Python's email package and coreutils'
// base64.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mail/base64_codec.h"
#include "mail/mime_encoding.h"
#include "mail/smtp_message.h"
#include "mail_test_helpers.h"
#include "message_fixtures.h"

namespace mail {
namespace {

using mail_test::Field;
using mail_test::Fields;
using mail_test::Hex;
using mail_test::TempDir;

// Renders with the shared fixture tick, writes the text to message.eml and returns the summary
// lines that Python's email package gives for that file; every call overwrites the same file, so
// each summary belongs to the message rendered just before it.
std::vector<std::string> SummaryOfRender(SmtpMessage& message, const TempDir& dir) {
    std::string text;
    message.Render(text, mail_test::kFixtureTick);
    mail_test::WriteFile(dir.file("message.eml"), text);
    return mail_test::PythonSummary(dir.file("message.eml"));
}

TEST(MimeRender, GoldenMessagesParseWithPythonsEmailPackage) {
    TempDir dir;
    for (auto& fixture : mail_test::GoldenMessages(dir)) {
        const auto summary = SummaryOfRender(fixture.message, dir);
        // Python must report no defects; the value is matched with its trailing space, exactly as
        // the summary writes it.
        EXPECT_EQ(Field(summary, "DEFECTS"), "0 ") << fixture.name;
        // The two fixtures named first are expected to end their top-level headers at
        // Content-Type, without Content-Transfer-Encoding; all the others carry that header, and
        // "attachment only" also carries Content-Disposition after it.
        EXPECT_EQ(Field(summary, "ORDER"),
                  fixture.name == "body and attachment" || fixture.name == "missing attachment"
                      ? "From,To,Subject,Date,Importance,X-Mailer,X-MSMail-Priority,X-Priority,"
                        "MIME-Version,Content-Type"
                      : "From,To,Subject,Date,Importance,X-Mailer,X-MSMail-Priority,X-Priority,"
                        "MIME-Version,Content-Type,Content-Transfer-Encoding"
                        + std::string(fixture.name == "attachment only" ? ",Content-Disposition" : ""))
            << fixture.name;
        // FROM is the parsed display name and address joined by a bar; here the display name is
        // the address itself.
        EXPECT_EQ(Field(summary, "FROM"), "alerts@example.com|alerts@example.com") << fixture.name;
        EXPECT_EQ(Field(summary, "TO"), "ops@example.com,duty@example.com") << fixture.name;
        EXPECT_EQ(Field(summary, "SUBJECT"), "Mains lost") << fixture.name;
        EXPECT_EQ(Field(summary, "DATE"), "2024-03-05T09:07:03+05:30") << fixture.name;
        EXPECT_EQ(Fields(summary, "PART"), fixture.parts) << fixture.name;
    }
}

TEST(MimeRender, EveryEncodingDecodesBackInPython) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string body;
        const char* encoding;
    };
    // Each body is built to lead the renderer to the encoding named beside it: a line far over the
    // usual length with an equals sign, a non-ASCII byte and a line starting with a dot; one
    // non-ASCII byte in ASCII text; mostly non-ASCII bytes; and plain ASCII with dot lines.
    const Case cases[] = {
        {"quoted-printable for a long line", std::string(50, 'a') + " = " + std::string(60, 'b') +
                                                 "\xE9 end \n.leading dot\n",
         "quoted-printable"},
        {"8bit", "Stromausfall \xFC\x62\x65r 5 Minuten\n", "8bit"},
        {"base64 for mostly 8-bit text", "\xE9\xE8\xEA\xEB\xE0 ok\n", "base64"},
        {"7bit with a dot line", "first\n.\n..two\n", "7bit"},
    };
    for (const auto& c : cases) {
        SmtpMessage message(mail_test::FixtureDate());
        message.sender = {"", "ups@example.com"};
        message.to = {{"Duty \"Desk\"", "duty@example.com"}};
        message.textParts.push_back(mail_test::PlainTextPart(c.body));
        std::string text;
        message.Render(text, mail_test::kFixtureTick);
        // What the receiving server stores: the dot-stuffing undone.
        std::string stored;
        // Splits on CRLF and drops the first dot of every line that starts with two, as a receiver
        // undoes dot-stuffing; text after the last CRLF is copied without one, and at then passes
        // size to end the loop. For "a", CRLF, "..b", CRLF the lines are "a" and "..b", giving
        // "a", CRLF, ".b", CRLF.
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find("\r\n", at), text.size());
            const bool stuffed = text.compare(at, 2, "..") == 0;
            stored += text.substr(at + (stuffed ? 1 : 0), end - at - (stuffed ? 1 : 0));
            stored += end < text.size() ? "\r\n" : "";
            at = end + 2;
        }
        mail_test::WriteFile(dir.file("message.eml"), stored);
        const auto summary = mail_test::PythonSummary(dir.file("message.eml"));
        EXPECT_EQ(Field(summary, "DEFECTS"), "0 ") << c.what;
        // A dash stands where an attachment's name appears in other PART lines; the decoded body
        // must equal the original after NormalizeLineEnds, whatever encoding carried it.
        EXPECT_EQ(Fields(summary, "PART"),
                  std::vector<std::string>{std::string("text/plain iso-8859-1 - ") + c.encoding +
                                           " " + Hex(NormalizeLineEnds(c.body))})
            << c.what;
        EXPECT_EQ(Field(summary, "FROM"), "|ups@example.com");
    }
}

TEST(MimeRender, NestedAlternativeInsideMixedParses) {
    TempDir dir;
    mail_test::WriteFile(dir.file("log.csv"), "time,event\r\n10:00,mains lost\r\n");
    SmtpMessage message(mail_test::FixtureDate());
    message.sender = {"", "ups@example.com"};
    message.to = {{"", "ops@example.com"}};
    message.cc = {{"", "cc@example.com"}};
    for (const char* text : {"plain one\n", "plain two\n"}) {
        message.textParts.push_back(mail_test::PlainTextPart(text));
    }
    SmtpAttachmentPart attachment;
    attachment.path = dir.file("log.csv");
    attachment.displayName = "a \"quoted\" name.csv";
    message.attachments.push_back(attachment);
    // Points at a file that is never written, and the .csv attachment is then expected as
    // application/octet-stream.
    message.contentTypesFile = dir.file("none");
    const auto summary = SummaryOfRender(message, dir);
    EXPECT_EQ(Field(summary, "DEFECTS"), "0 ");
    EXPECT_EQ(Field(summary, "TYPE"), "multipart/mixed");
    // The Cc address is expected in the summary's TO field after the To address.
    EXPECT_EQ(Field(summary, "TO"), "ops@example.com,cc@example.com");
    const auto parts = Fields(summary, "PART");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "text/plain iso-8859-1 - 7bit " + Hex("plain one\r\n"));
    EXPECT_EQ(parts[1], "text/plain iso-8859-1 - 7bit " + Hex("plain two\r\n"));
    // ASCII attachment content is expected to travel as 7bit, and the display name keeps its
    // quotes as the decoded filename.
    EXPECT_EQ(parts[2], "application/octet-stream - a \"quoted\" name.csv 7bit " +
                            Hex("time,event\r\n10:00,mains lost\r\n"));
}

TEST(Base64Codec, AgreesWithCoreutilsBothWays) {
    TempDir dir;
    // A fixed seed makes the random samples the same on every run.
    std::mt19937 random(11);
    // Lengths 0 to 4 cover every base64 padding case: no output, two padding signs, one, none, and
    // a fresh padded group after a full one.
    std::vector<std::string> samples = {"", "a", "ab", "abc", "abcd"};
    // 57 bytes encode to 76 characters, exactly one line of the tool's default wrapping, while the
    // larger sizes span several lines.
    for (size_t size : {57u, 100u, 1000u, 4099u}) {
        std::string data;
        while (data.size() < size) {
            const char c = static_cast<char>(random() % 256);
            if (c != '\n') {  // the tool's output is read line by line
                data += c;
            }
        }
        samples.push_back(data);
    }
    for (const auto& data : samples) {
        const std::string path = dir.file("data");
        mail_test::WriteFile(path, data);
        const std::string ours = Base64Codec().Encode(data);
        // coreutils encodes as we do...
        const auto encoded = mail_test::RunForLines({"/usr/bin/base64", "-w0", path});
        // With -w0 wrapping is off, so the whole encoding is the first line; empty input prints
        // nothing, hence the empty-list check.
        EXPECT_EQ(encoded.empty() ? "" : encoded[0], ours) << data.size();
        // ...decodes what we encode...
        mail_test::WriteFile(dir.file("ours.b64"), ours);
        const auto decoded = mail_test::RunForLines({"/usr/bin/base64", "-d", dir.file("ours.b64")});
        EXPECT_EQ(decoded.empty() ? "" : decoded[0], data) << data.size();
        // ...and we decode its wrapped output.
        std::string wrapped;
        // Without -w0 the tool wraps its output, and the lines are joined again with LF, so Decode
        // must pass over line breaks.
        for (const auto& line : mail_test::RunForLines({"/usr/bin/base64", path})) {
            wrapped += line + "\n";
        }
        EXPECT_EQ(Base64Codec().Decode(wrapped), data) << data.size();
    }
}

}  // namespace
}  // namespace mail
