/*
 * Checks how SmtpMessage renders a message, along with the helpers it relies on: the header order,
 * nested multipart boundaries, dot stuffing, recipient folding, date formatting, attachment names
 * and content types. It also checks header-safety checking and the extension-to-type table lookup.
 * Most tests start from SimpleMessage(), change a few fields, render the message with the shared
 * fixture tick and search the text for exact CRLF-delimited pieces. The golden test renders each
 * fixture built in a temporary directory and compares it with its stored text.
 */
#include "mail/smtp_message.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "mail/content_types.h"
#include "message_fixtures.h"

namespace mail {
namespace {

using mail_test::GoldenMessages;
using mail_test::SimpleMessage;
using mail_test::kFixtureTick;
using mail_test::TempDir;

// Every render here passes the same kFixtureTick, so repeated renders of one message can be
// compared with fixed strings.
std::string Render(SmtpMessage& message) {
    std::string out;
    message.Render(out, kFixtureTick);
    return out;
}

// The value of the first header line with this name in a rendered message.
std::string HeaderOf(const std::string& text, const std::string& name) {
    const std::string start = name + ": ";
    // The header is either the first line of the text or follows a CRLF. Searching for "\r\n" +
    // name keeps a name that only appears inside another header's value from matching.
    size_t at = text.compare(0, start.size(), start) == 0 ? 0 : text.find("\r\n" + start);
    if (at == std::string::npos) {
        return "<none>";
    }
    // Skips past "Name: ", plus the CRLF when the match was not at position 0. For example, in
    // "From: x\r\nTo: y" the To match is at 7, so at becomes 7 + 4 + 2 = 13, the start of "y".
    at += at == 0 ? start.size() : start.size() + 2;
    std::string value;
    for (;;) {
        const size_t end = text.find("\r\n", at);
        value += text.substr(at, end - at);
        // A folded header continues on lines that begin with a tab. The fold is kept in the value
        // as "\r\n" plus the tab-led line, which is why the expected values below contain
        // "\r\n\t".
        if (text.compare(end + 2, 1, "\t") != 0) {
            return value;
        }
        value += "\r\n";
        at = end + 2;
    }
}

TEST(SmtpMessageRender, MatchesTheGoldenTexts) {
    TempDir dir;
    for (auto& fixture : GoldenMessages(dir)) {
        EXPECT_EQ(Render(fixture.message), fixture.golden) << fixture.name;
    }
}

TEST(SmtpMessageRender, HeadersComeInTheirFixedOrder) {
    SmtpMessage message = SimpleMessage();
    message.messageId = "42@example.com";
    message.textParts.push_back(message.textParts[0]);  // two parts: multipart/alternative
    const std::string text = Render(message);
    std::string names;
    // Walks the header lines up to the empty line and records each name. Tab-led continuation
    // lines are skipped, so a folded header counts only once.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == at) {
            break;  // the empty line after the headers
        }
        if (text[at] != '\t') {
            names += text.substr(at, text.find(':', at) - at) + ",";
        }
        at = end + 2;
    }
    EXPECT_EQ(names,
              "From,To,Subject,Date,Importance,X-Mailer,X-MSMail-Priority,X-Priority,"
              "Message-ID,MIME-Version,Content-Type,");
    // With two text parts and no attachment, the body is multipart/alternative and its boundary is
    // folded onto a continuation line.
    EXPECT_EQ(HeaderOf(text, "Content-Type"),
              "multipart/alternative;\r\n\tboundary=\"CSmtpMsgPart123X456_000_1234ABCD\"");
    EXPECT_EQ(HeaderOf(text, "Message-ID"), "<42@example.com>");
}

TEST(SmtpMessageRender, TextPartsBesideAnAttachmentGetAnInnerBoundary) {
    TempDir dir;
    mail_test::WriteFile(dir.file("a.bin"), std::string("\x01\x02\x03", 3));
    SmtpMessage message = SimpleMessage();
    message.textParts.push_back(message.textParts[0]);
    SmtpAttachmentPart attachment;
    attachment.path = dir.file("a.bin");
    message.attachments.push_back(attachment);
    const std::string text = Render(message);
    const std::string outer = "CSmtpMsgPart123X456_000_1234ABCD";
    const std::string inner = "CSmtpMsgPart123X456_001_1234ABCD";
    // The outer mixed part first holds a multipart/alternative part, with its own "_001_"
    // boundary, that wraps the text parts.
    EXPECT_NE(text.find("\r\n--" + outer + "\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"" +
                        inner + "\"\r\n\r\n--" + inner + "\r\nContent-Type: text/plain"),
              std::string::npos);
    // The inner boundary is closed before the outer one moves on to the attachment part.
    EXPECT_NE(text.find("\r\n--" + inner + "--\r\n\r\n--" + outer + "\r\nContent-Type: application/octet-stream"),
              std::string::npos);
    // The text must end with the closing outer boundary: "\r\n--" (4 characters) + outer +
    // "--\r\n" (4 characters), hence the last outer.size() + 8 characters.
    EXPECT_EQ(text.substr(text.size() - outer.size() - 8), "\r\n--" + outer + "--\r\n");
}

TEST(SmtpMessageRender, BodyLinesBeginningWithADotAreStuffed) {
    SmtpMessage message = SimpleMessage();
    message.textParts[0].text = ".first\n.\nlast";
    const std::string text = Render(message);
    // The body starts after the first empty line. Every line that begins with "." gets a second
    // dot, and bare LF line ends come out as CRLF: ".first\n.\nlast" becomes
    // "..first\r\n..\r\nlast".
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), "..first\r\n..\r\nlast");
}

TEST(SmtpMessageHeaders, ToListsCcAfterToAndNeverBcc) {
    SmtpMessage message = SimpleMessage();
    message.to = {{"", "a@example.com"}, {"", ""}, {"Duty \"Desk\"", "b@example.com"}};
    message.cc = {{"", "c@example.com"}, {"", ""}};
    message.bcc = {{"", "hidden@example.com"}};
    // Cc addresses are folded into the To header after the To entries. The Bcc address must not
    // appear anywhere, and no Cc header is written.
    const std::string text = Render(message);
    // An empty To address leaves only the separator, an empty Cc address "<>".
    EXPECT_EQ(HeaderOf(text, "To"),
              "<a@example.com>,\r\n\t,\r\n\t\"Duty \\\"Desk\\\"\" <b@example.com>,\r\n\t"
              "<c@example.com>,\r\n\t<>");
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_EQ(text.find("Cc:"), std::string::npos);
    // A sender with an empty name is written as just the bracketed address.
    EXPECT_EQ(HeaderOf(text, "From"), "<ups@example.com>");
}

TEST(SmtpMessageHeaders, DateHasTwoDigitHoursAndTheZoneAsSignedFourDigits) {
    struct Case {
        int zoneOffset;
        int hour;
        const char* expected;
    };
    // zoneOffset is hours and minutes as a signed number, such as -330 for -03:30. It is printed
    // as a sign and four digits, and hours are zero-padded to two digits.
    const Case cases[] = {
        {0, 9, "Tue, 5 Mar 2024 09:07:03 -0000"},     // UTC is written with a minus sign
        {-500, 23, "Tue, 5 Mar 2024 23:07:03 -0500"},
        {530, 0, "Tue, 5 Mar 2024 00:07:03 +0530"},
        {-330, 12, "Tue, 5 Mar 2024 12:07:03 -0330"},
    };
    for (const auto& c : cases) {
        MessageDate date = mail_test::FixtureDate();
        date.zoneOffset = c.zoneOffset;
        date.hour = c.hour;
        EXPECT_EQ(FormatMessageDate(date), c.expected);
    }
}

TEST(SmtpMessageHeaders, LocalDateTakesTheMachinesZone) {
    struct Case {
        const char* tz;
        int zoneOffset;
        const char* expected;
    };
    // 1700000000 is Tue 14 Nov 2023 22:13:20 UTC.
    const Case cases[] = {
        {"UTC0", 0, "Tue, 14 Nov 2023 22:13:20 -0000"},
        {"EST5", -500, "Tue, 14 Nov 2023 17:13:20 -0500"},
        {"IST-5:30", 530, "Wed, 15 Nov 2023 03:43:20 +0530"},
        {"NST3:30", -330, "Tue, 14 Nov 2023 18:43:20 -0330"},
    };
    // getenv's pointer may not survive the setenv calls below, so the value is copied into savedTz
    // first.
    const char* saved = getenv("TZ");
    const std::string savedTz = saved != nullptr ? saved : "";
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        // tzset makes the C library reread TZ before MessageDate::Local converts the fixed
        // instant.
        tzset();
        const MessageDate date = MessageDate::Local(1700000000);
        EXPECT_EQ(date.zoneOffset, c.zoneOffset) << c.tz;
        EXPECT_EQ(FormatMessageDate(date), c.expected) << c.tz;
    }
    // Restores TZ exactly as it was, unset versus set, and calls tzset again so later tests see
    // the restored zone.
    if (saved != nullptr) {
        setenv("TZ", savedTz.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(SmtpMessageAttachments, NameNeverCarriesAFolder) {
    SmtpAttachmentPart part;
    part.path = "/var/spool/quorvex/report.txt";
    // Both "/" and "\\" count as folder separators, and a non-empty displayName wins over the
    // file's own name.
    EXPECT_EQ(AttachmentName(part), "report.txt");
    part.path = "C:\\Quorvex\\Log\\events.csv";
    EXPECT_EQ(AttachmentName(part), "events.csv");
    part.path = "plain.txt";
    EXPECT_EQ(AttachmentName(part), "plain.txt");
    part.displayName = "shown.txt";
    EXPECT_EQ(AttachmentName(part), "shown.txt");
}

TEST(SmtpMessageAttachments, ContentTypeComesFromTheExtensionAfterTheFirstDot) {
    TempDir dir;
    // Each table line holds a type followed by its extensions.
    mail_test::WriteFile(dir.file("types"), "text/plain txt\napplication/pdf pdf\n");
    struct Case {
        const char* file;
        const char* ownType;
        const char* expected;
    };
    const Case cases[] = {
        {"REPORT.TXT", "", "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\";\r\n\tname=\"REPORT.TXT\""},
        {"manual.pdf", "", "Content-Type: application/pdf;\r\n\tname=\"manual.pdf\""},
        {"archive.pdf.gz", "", "Content-Type: application/octet-stream;\r\n\tname=\"archive.pdf.gz\""},
        {"noextension", "", "Content-Type: application/octet-stream;\r\n\tname=\"noextension\""},
        {"manual.pdf", "image/png", "Content-Type: image/png;\r\n\tname=\"manual.pdf\""},
    };
    for (const auto& c : cases) {
        mail_test::WriteFile(dir.file(c.file), "content\r\n");
        SmtpMessage message = SimpleMessage();
        // With no text parts, the attachment is the only part.
        message.textParts.clear();
        message.contentTypesFile = dir.file("types");
        SmtpAttachmentPart part;
        part.charset = "iso-8859-1";
        part.contentType = c.ownType;
        part.path = dir.file(c.file);
        message.attachments.push_back(part);
        // The trailing "\r\n" makes the match end where the expected header ends. Only text/ types
        // carry the part's charset, and a part's own contentType overrides the table.
        EXPECT_NE(Render(message).find(std::string(c.expected) + "\r\n"), std::string::npos) << c.file;
    }
}

TEST(SmtpMessageSafety, ControlCharactersAndOverlongSubjectsAreRefused) {
    struct Case {
        const char* what;
        void (*change)(SmtpMessage&);
        bool safe;
    };
    // Each case changes one field of a fresh message. CR, LF, TAB or DEL in any address, name,
    // subject or attachment path makes the header text unsafe, whereas 8-bit bytes are accepted.
    // For the subject, 1012 characters still pass and 1013 are refused.
    const Case cases[] = {
        {"plain message", [](SmtpMessage&) {}, true},
        {"CR LF in the subject", [](SmtpMessage& m) { m.subject = "Alert\r\nBcc: x@example.com"; }, false},
        {"LF in a To address", [](SmtpMessage& m) { m.to[0].address = "a@example.com\nX: y"; }, false},
        {"TAB in the sender", [](SmtpMessage& m) { m.sender.address = "a\t@example.com"; }, false},
        {"DEL in a Cc name", [](SmtpMessage& m) { m.cc.push_back({"x\x7f", "c@example.com"}); }, false},
        {"CR in a Bcc address", [](SmtpMessage& m) { m.bcc.push_back({"", "b@x\r"}); }, false},
        {"LF in an attachment name", [](SmtpMessage& m) {
             SmtpAttachmentPart part;
             part.path = "/tmp/a\nX-Injected: yes.txt";
             m.attachments.push_back(part);
         }, false},
        {"8-bit subject", [](SmtpMessage& m) { m.subject = "Stromausfall \xFC"; }, true},
        {"subject filling a header line", [](SmtpMessage& m) { m.subject = std::string(1012, 's'); }, true},
        {"subject too long for a header line", [](SmtpMessage& m) { m.subject = std::string(1013, 's'); }, false},
    };
    for (const auto& c : cases) {
        SmtpMessage message = SimpleMessage();
        c.change(message);
        EXPECT_EQ(message.HeaderTextIsSafe(), c.safe) << c.what;
    }
}

TEST(ContentTypeTable, FindsTypesByExtensionIgnoringCaseAndComments) {
    // Checks the parsing rules. "#" ends a line's content, fields split on any blanks, tabs or CR,
    // and a first field without "/" or containing a quote is not a type. The extension match
    // ignores case.
    const std::string table =
        "# comment txt\n"
        "text/plain\t\ttxt text   \r\n"
        "application/pdf pdf\n"
        "bad\"type/x bad\n"
        "notatype weird\n"
        "image/png png # png here\n";
    EXPECT_EQ(FindContentType(table, "txt"), "text/plain");
    EXPECT_EQ(FindContentType(table, "TEXT"), "text/plain");
    EXPECT_EQ(FindContentType(table, "pdf"), "application/pdf");
    EXPECT_EQ(FindContentType(table, "png"), "image/png");
    EXPECT_EQ(FindContentType(table, "here"), "");
    EXPECT_EQ(FindContentType(table, "bad"), "");
    EXPECT_EQ(FindContentType(table, "weird"), "");
    EXPECT_EQ(FindContentType(table, "comment"), "");
    EXPECT_EQ(FindContentType(table, ""), "");
    // A table file that cannot be read yields an empty type rather than an error.
    EXPECT_EQ(LookupContentType("/nonexistent/mime.types", "txt"), "");
}

}  // namespace
}  // namespace mail
