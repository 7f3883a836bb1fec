/*
 * Builds the message fixtures. Each one pairs an SmtpMessage with the exact bytes it must render
 * to and the PART lines a Python reader should print for it. The messages share a sender,
 * recipients, subject, date and content-type table path. GoldenMessages writes the table and the
 * attachment files into the given folder before building the messages, because the messages refer
 * to those paths. Each golden text is put together from shared pieces: the headers, with or
 * without a multipart Content-Type, the text part header, the CRLF body, the preamble and the
 * boundary lines.
 */
#include "message_fixtures.h"

#include "mail/mime_encoding.h"

namespace mail_test {

namespace {

const std::string kBoundary = kFixtureBoundary;
// Written with bare LF; the rendered body carries CR LF, so the goldens use kBodyCrlf instead.
const std::string kBody = "The UPS is on battery.\nRemaining run time: 12 minutes.\n";
const std::string kBodyCrlf = "The UPS is on battery.\r\nRemaining run time: 12 minutes.\r\n";
const std::string kReport = "line one\nline two\n";
// The header each text part of kBody is expected to get: its lines are short and ASCII, so the
// encoding is 7bit.
const std::string kTextPartHeader =
    "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\"\r\n"
    "Content-Transfer-Encoding: 7bit\r\n\r\n";

// 100 bytes of i * 37 % 256. The attachment-only fixture expects them in base64, and kBinaryBase64
// is that text.
std::string Binary() {
    std::string data;
    for (int i = 0; i < 100; ++i) {
        data += static_cast<char>(i * 37 % 256);
    }
    return data;
}

// base64 of Binary(), cut into lines of 76.
const std::string kBinaryBase64 =
    "ACVKb5S53gMoTXKXvOEGK1B1mr/kCS5TeJ3C5wwxVnugxeoPNFl+o8jtEjdcgabL8BU6X4SpzvMY\r\n"
    "PWKHrNH2G0Bliq/U+R5DaI2y1/whRmuQtdr/JEluk7jdAidMcZa74AUqTw==";

// Both recipients have empty display names, so Headers expects bare angle addresses, the second on
// a TAB-continued line.
mail::SmtpMessage BaseMessage(const TempDir& dir) {
    mail::SmtpMessage message(FixtureDate());
    message.sender = {"alerts@example.com", "alerts@example.com"};
    message.to = {{"", "ops@example.com"}, {"", "duty@example.com"}};
    message.subject = "Mains lost";
    message.contentTypesFile = dir.file("mime.types");
    return message;
}

// An empty contentType means a single-part message; the part's own Content-Type then follows the
// headers directly.
std::string Headers(const std::string& contentType) {
    std::string text =
        "From: \"alerts@example.com\" <alerts@example.com>\r\n"
        "To: <ops@example.com>,\r\n\t<duty@example.com>\r\n"
        "Subject: Mains lost\r\n"
        "Date: Tue, 5 Mar 2024 09:07:03 +0530\r\n"
        "Importance: Normal\r\n"
        "X-Mailer: Event Notifier for Quorvex by Kelva (https://kelva.example/)\r\n"
        "X-MSMail-Priority: Normal\r\n"
        "X-Priority: 3 (Normal)\r\n"
        "MIME-Version: 1.0\r\n";
    if (!contentType.empty()) {
        text += "Content-Type: " + contentType + ";\r\n\tboundary=\"" + kBoundary + "\"\r\n";
    }
    return text;
}

mail::SmtpAttachmentPart Attachment(const std::string& path) {
    mail::SmtpAttachmentPart part;
    part.charset = "iso-8859-1";
    part.path = path;
    return part;
}

const std::string kPreamble = "\r\nThis is a multipart message in MIME format\r\n";

}  // namespace

// Weekday 2 is expected as "Tue", and zoneOffset 530 as "+0530", hours and minutes written as
// digits.
mail::MessageDate FixtureDate() {
    mail::MessageDate date;
    date.year = 2024;
    date.month = 3;
    date.day = 5;
    date.weekday = 2;
    date.hour = 9;
    date.minute = 7;
    date.second = 3;
    date.zoneOffset = 530;
    return date;
}

mail::SmtpTextPart PlainTextPart(const std::string& text) {
    mail::SmtpTextPart part;
    part.contentType = "text/plain";
    part.charset = "iso-8859-1";
    part.text = text;
    return part;
}

mail::SmtpMessage SimpleMessage(const std::string& body) {
    mail::SmtpMessage message(FixtureDate());
    message.sender = {"", "ups@example.com"};
    message.to = {{"", "ops@example.com"}};
    message.textParts.push_back(PlainTextPart(body));
    return message;
}

std::vector<MessageFixture> GoldenMessages(const TempDir& dir) {
    // The table maps txt to text/plain. The bin extension is not listed, so data.bin is expected
    // as application/octet-stream.
    WriteFile(dir.file("mime.types"), "# type  extensions\ntext/plain\ttxt text\napplication/pdf pdf\n");
    WriteFile(dir.file("report.txt"), kReport);
    WriteFile(dir.file("data.bin"), Binary());
    // A PART line holds the type, the charset, the file name ("-" when there is none), the
    // encoding and the hex of the decoded payload.
    const std::string bodyPartLine = "text/plain iso-8859-1 - 7bit " + Hex(kBodyCrlf);

    std::vector<MessageFixture> fixtures;
    {
        mail::SmtpMessage message = BaseMessage(dir);
        message.textParts.push_back(PlainTextPart(kBody));
        fixtures.push_back({"body only", message, Headers("") + kTextPartHeader + kBodyCrlf,
                            {bodyPartLine}});
    }
    {
        mail::SmtpMessage message = BaseMessage(dir);
        message.textParts.push_back(PlainTextPart(kBody));
        message.attachments.push_back(Attachment(dir.file("report.txt")));
        // The multipart layout: headers, preamble, then each part opened by CRLF "--" boundary
        // CRLF, and a closing boundary ending in "--".
        const std::string golden =
            Headers("multipart/mixed") + kPreamble + "\r\n--" + kBoundary + "\r\n" +
            kTextPartHeader + kBodyCrlf + "\r\n--" + kBoundary + "\r\n" +
            "Content-Type: text/plain;\r\n\tcharset=\"iso-8859-1\";\r\n\tname=\"report.txt\"\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "Content-Disposition: attachment;\r\n\tfilename=\"report.txt\"\r\n\r\n"
            "line one\r\nline two\r\n" +
            "\r\n--" + kBoundary + "--\r\n";
        fixtures.push_back({"body and attachment", message, golden,
                            {bodyPartLine, "text/plain iso-8859-1 report.txt 7bit " +
                                               Hex("line one\r\nline two\r\n")}});
    }
    {
        mail::SmtpMessage message = BaseMessage(dir);
        message.attachments.push_back(Attachment(dir.file("data.bin")));
        // A lone attachment with no text part is the whole body, with no multipart wrapper, and
        // its base64 ends without a line break.
        const std::string golden =
            Headers("") +
            "Content-Type: application/octet-stream;\r\n\tname=\"data.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment;\r\n\tfilename=\"data.bin\"\r\n\r\n" +
            kBinaryBase64;
        fixtures.push_back({"attachment only", message, golden,
                            {"application/octet-stream - data.bin base64 " + Hex(Binary())}});
    }
    {
        mail::SmtpMessage message = BaseMessage(dir);
        message.textParts.push_back(PlainTextPart(kBody));
        message.attachments.push_back(Attachment(dir.file("no-such-file.txt")));
        // The unreadable attachment is dropped, but the message stays multipart/mixed with only
        // the body part inside.
        const std::string golden = Headers("multipart/mixed") + kPreamble + "\r\n--" + kBoundary +
                                   "\r\n" + kTextPartHeader + kBodyCrlf + "\r\n--" + kBoundary +
                                   "--\r\n";
        fixtures.push_back({"missing attachment", message, golden, {bodyPartLine}});
    }
    return fixtures;
}

}  // namespace mail_test
