// TL_SendMail's work against a real SMTP server: aiosmtpd on loopback,
// which reads each message with Python's email package.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "mail/send_mail.h"
#include "mail/smtp_connection.h"
#include "mail/tl_smtp_mail.h"
#include "mail_test_helpers.h"
#include "smtp_peer_helpers.h"
#include "platform/process.h"

namespace mail {
namespace {

using mail_test::Field;
using mail_test::Fields;
using mail_test::Hex;

using mail_test::SmtpPeer;

// Recipients and sender mix bare addresses, angle brackets and a space after the comma; the peer
// must still see bare addresses.
MailRequest Request() {
    MailRequest request;
    request.server = "127.0.0.1";
    request.to = "ops@example.com, <duty@example.com>";
    request.cc = "cc@example.com";
    request.bcc = "<hidden@example.com>";
    request.sender = "<ups@example.com>";
    request.subject = "UPS on battery";
    request.body = "The UPS is on battery.\nRemaining run time: 12 minutes.\n";
    request.useEsmtp = true;
    return request;
}

MailTransport Transport(const SmtpPeer& peer) {
    MailTransport transport;
    transport.port = peer.port();
    return transport;
}

// The body's LF line ends arrive as CRLF in a single 7bit text part.
const std::string kBodyPart =
    "text/plain iso-8859-1 - 7bit " +
    Hex("The UPS is on battery.\r\nRemaining run time: 12 minutes.\r\n");

// Checks the envelope the peer saw, with the Bcc address last among the RCPT TO addresses, and the
// parsed headers, where TO lists the To and Cc addresses and leaves Bcc out.
void ExpectTheStandardMessage(const std::vector<std::string>& lines) {
    EXPECT_EQ(Field(lines, "MAIL"), "ups@example.com");
    EXPECT_EQ(Fields(lines, "RCPT"),
              (std::vector<std::string>{"ops@example.com", "duty@example.com", "cc@example.com",
                                        "hidden@example.com"}));
    EXPECT_EQ(Field(lines, "DEFECTS"), "0 ");
    EXPECT_EQ(Field(lines, "FROM"), "ups@example.com|ups@example.com");
    EXPECT_EQ(Field(lines, "TO"), "ops@example.com,duty@example.com,cc@example.com");
    EXPECT_EQ(Field(lines, "SUBJECT"), "UPS on battery");
    EXPECT_EQ(Fields(lines, "PART"), std::vector<std::string>{kBodyPart});
}

TEST(SendMailPeer, SendsWithoutAuthentication) {
    SmtpPeer peer({});
    // A port of 0 means the peer did not start, and failure() gives the reason.
    ASSERT_NE(peer.port(), 0) << peer.failure();
    EXPECT_EQ(SendMail(Request(), Transport(peer)), kMailSent);
    // Reads the peer's report lines up to its END line for this message.
    const auto lines = peer.ReadUntil({"END"});
    // With no user set, no AUTH line is expected at all.
    EXPECT_TRUE(Fields(lines, "AUTH").empty());
    ExpectTheStandardMessage(lines);
}

TEST(SendMailPeer, AuthLoginGivesTheServerTheUserAndPassword) {
    // The peer accepts only this user and password and insists on authentication; the colon in the
    // password must arrive intact.
    SmtpPeer peer({"--user", "ups-alerts", "--password", "s3cret:pw", "--require-auth"});
    ASSERT_NE(peer.port(), 0) << peer.failure();
    MailRequest request = Request();
    request.user = "ups-alerts";
    request.password = "s3cret:pw";
    EXPECT_EQ(SendMail(request, Transport(peer)), kMailSent);
    const auto lines = peer.ReadUntil({"END"});
    EXPECT_EQ(Field(lines, "AUTH"), "ups-alerts s3cret:pw accepted");
    ExpectTheStandardMessage(lines);
}

TEST(SendMailPeer, RefusedPasswordIsNotSent) {
    SmtpPeer peer({"--user", "ups-alerts", "--password", "right", "--require-auth"});
    ASSERT_NE(peer.port(), 0) << peer.failure();
    MailRequest request = Request();
    request.user = "ups-alerts";
    request.password = "wrong";
    EXPECT_EQ(SendMail(request, Transport(peer)), kMailNotSent);
    // No message follows a refused login, so reading stops at the AUTH line.
    const auto lines = peer.ReadUntil({"AUTH"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "AUTH ups-alerts wrong refused");
}

TEST(SendMailPeer, BodyAndAttachmentArriveWhole) {
    mail_test::TempDir dir;
    std::string binary;
    for (int i = 0; i < 3000; ++i) {
        // 131 is odd, so i * 131 modulo 256 runs through all 256 byte values in every 256 steps,
        // starting 0, 131, 6, with NUL, CR and LF included.
        binary += static_cast<char>((i * 131) % 256);
    }
    mail_test::WriteFile(dir.file("battery-log.bin"), binary);
    SmtpPeer peer({});
    ASSERT_NE(peer.port(), 0) << peer.failure();
    MailRequest request = Request();
    const std::string path = dir.file("battery-log.bin");
    // path outlives SendMail, so the pointer stays valid.
    request.attachment = path.c_str();
    EXPECT_EQ(SendMail(request, Transport(peer)), kMailSent);
    const auto lines = peer.ReadUntil({"END"});
    EXPECT_EQ(Field(lines, "DEFECTS"), "0 ");
    EXPECT_EQ(Field(lines, "TYPE"), "multipart/mixed");
    // Binary content is expected in base64, named by the file's base name.
    EXPECT_EQ(Fields(lines, "PART"),
              (std::vector<std::string>{
                  kBodyPart, "application/octet-stream - battery-log.bin base64 " + Hex(binary)}));
}

// The exported function itself, on the standard port of a loopback address
// of its own; binding port 25 needs root, as the test command runs.
TEST(SendMailPeer, ExportedFunctionSendsOnTheStandardPort) {
    // Fails rather than skips when not run as root or when the services database gives a port
    // other than 25.
    if (geteuid() != 0 || SmtpConnection::LookupSmtpPort() != 25) {
        FAIL() << "needs root, and smtp on port 25 in the services database";
    }
    const std::string address = mail_test::PrivateLoopbackAddress();
    SmtpPeer peer({"--address", address, "--port", "25"});
    if (peer.port() == 0) {
        FAIL() << "cannot listen on " << address << ":25: " << peer.failure();
    }
    // Passes the same recipients, sender, subject and body as Request(), so the standard
    // expectations apply unchanged; the expected result is 4.
    EXPECT_EQ(TL_SendMail(address.c_str(), nullptr, nullptr, "ops@example.com, <duty@example.com>",
                          "cc@example.com", "<hidden@example.com>", "<ups@example.com>",
                          "UPS on battery", "The UPS is on battery.\nRemaining run time: 12 minutes.\n",
                          nullptr, 1),
              4);
    ExpectTheStandardMessage(peer.ReadUntil({"END"}));
}

}  // namespace
}  // namespace mail
