/*
 * Runs SendMail against ScriptedSmtpServer, which plays a list of replies in order with the
 * greeting first and records each command it receives, and compares the recorded commands with
 * what the request should produce. Request() gives one baseline request that each test starts
 * from, changing only what it checks, and Transport() aims at the scripted server's port. The
 * checks cover how recipient and sender strings become envelope commands and headers, the greeting
 * used with and without ESMTP, failed authentication, requests with no usable recipient or sender,
 * a missing attachment, and input refused before any connection is made.
 */
#include "mail/send_mail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "mail_test_helpers.h"
#include "platform/clock.h"

namespace mail {
namespace {

using mail_test::ScriptedSmtpServer;
using Replies = std::vector<std::string>;

const std::string kGreeting = "220 peer.test ESMTP\r\n";
const std::string kEhloReply = "250-peer.test\r\n250 AUTH LOGIN\r\n";
const std::string kOk = "250 OK\r\n";
const std::string kBye = "221 Bye\r\n";

MailRequest Request() {
    MailRequest request;
    request.server = "127.0.0.1";
    request.to = "ops@example.com";
    request.sender = "ups@example.com";
    request.subject = "Mains lost";
    request.body = "The UPS is on battery.\n";
    request.useEsmtp = true;
    return request;
}

MailTransport Transport(const ScriptedSmtpServer& server) {
    MailTransport transport;
    transport.port = server.port();
    return transport;
}

// The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
// terminated even if truncated; the result is the argument expected after HELO.
std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

TEST(SendMail, RecipientListsReachRcptToAndTheSenderLosesItsBrackets) {
    // Ten replies answer the greeting and nine commands: EHLO, MAIL FROM, four RCPT TO, DATA, the
    // message text and QUIT.
    ScriptedSmtpServer server({kGreeting, kEhloReply, kOk, kOk, kOk, kOk, kOk, "354 Go\r\n",
                               kOk, kBye});
    MailRequest request = Request();
    request.to = "ops@example.com, <duty@example.com>";
    request.cc = "<cc@example.com>";
    request.bcc = "hidden@example.com";
    // Surrounding spaces and angle brackets are stripped, so the envelope and the From header
    // carry the bare address.
    request.sender = " <ups@example.com> ";
    EXPECT_EQ(SendMail(request, Transport(server)), kMailSent);
    const auto commands = server.Commands();
    ASSERT_EQ(commands.size(), 9u);
    EXPECT_EQ(commands[1], "MAIL FROM: <ups@example.com>\r\n");
    EXPECT_EQ(commands[2], "RCPT TO: <ops@example.com>\r\n");
    EXPECT_EQ(commands[3], "RCPT TO: <duty@example.com>\r\n");
    EXPECT_EQ(commands[4], "RCPT TO: <cc@example.com>\r\n");
    EXPECT_EQ(commands[5], "RCPT TO: <hidden@example.com>\r\n");
    const std::string& data = commands[7];
    EXPECT_EQ(data.find("From: \"ups@example.com\" <ups@example.com>\r\n"), 0u);
    // To and Cc addresses share one To header, folded with a comma and a CRLF plus tab before each
    // further address; the Bcc address reaches only RCPT TO.
    EXPECT_NE(data.find("\r\nTo: <ops@example.com>,\r\n\t<duty@example.com>,\r\n\t<cc@example.com>\r\n"),
              std::string::npos);
    EXPECT_EQ(data.find("hidden"), std::string::npos);
    EXPECT_EQ(commands[8], "QUIT\r\n");
}

TEST(SendMail, UserWithoutEsmtpGreetsWithHeloAndDoesNotAuthenticate) {
    // Seven replies for six commands: HELO, MAIL FROM, RCPT TO, DATA, the text and QUIT, with no
    // AUTH although a user and password are set.
    ScriptedSmtpServer server({kGreeting, kOk, kOk, kOk, "354 Go\r\n", kOk, kBye});
    MailRequest request = Request();
    request.user = "ups";
    request.password = "pw";
    request.useEsmtp = false;
    EXPECT_EQ(SendMail(request, Transport(server)), kMailSent);
    const auto commands = server.Commands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[0], "HELO " + HostName() + "\r\n");
    EXPECT_EQ(commands[1], "MAIL FROM: <ups@example.com>\r\n");
}

TEST(SendMail, RefusedPasswordIsNotSent) {
    // After EHLO the client sends AUTH LOGIN and two answers; the 535 is followed only by QUIT, so
    // no MAIL FROM is ever sent.
    ScriptedSmtpServer server({kGreeting, kEhloReply, "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
                               "535 Invalid\r\n", kBye});
    MailRequest request = Request();
    request.user = "ups";
    request.password = "wrong";
    EXPECT_EQ(SendMail(request, Transport(server)), kMailNotSent);
    const auto commands = server.Commands();
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands.back(), "QUIT\r\n");
}

TEST(SendMail, WithoutUsableRecipientNoDataIsSent) {
    {
        // An empty To list is one empty entry: MAIL FROM goes out, no RCPT TO.
        ScriptedSmtpServer server({kGreeting, kEhloReply, kOk, kBye});
        MailRequest request = Request();
        request.to = "";
        EXPECT_EQ(SendMail(request, Transport(server)), kMailNotSent);
        const auto commands = server.Commands();
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[1], "MAIL FROM: <ups@example.com>\r\n");
    }
    {
        // Bcc alone is not enough; nor is a missing sender.
        for (bool bccOnly : {true, false}) {
            ScriptedSmtpServer server({kGreeting, kEhloReply, kBye});
            MailRequest request = Request();
            if (bccOnly) {
                // To is null here, not empty: with only a Bcc address nothing is started, not even
                // MAIL FROM.
                request.to = nullptr;
                request.bcc = "hidden@example.com";
            } else {
                request.sender = nullptr;
            }
            EXPECT_EQ(SendMail(request, Transport(server)), kMailNotSent);
            EXPECT_EQ(server.Commands().size(), 2u);  // EHLO, QUIT
        }
    }
}

TEST(SendMail, MissingAttachmentIsLeftOutAndTheMessageSent) {
    // Six commands: EHLO, MAIL FROM, RCPT TO, DATA, the text and QUIT; the text is the fifth, and
    // it is still multipart/mixed but names no attachment file.
    ScriptedSmtpServer server({kGreeting, kEhloReply, kOk, kOk, "354 Go\r\n", kOk, kBye});
    MailRequest request = Request();
    request.attachment = "/nonexistent/folder/report.txt";
    EXPECT_EQ(SendMail(request, Transport(server)), kMailSent);
    const auto commands = server.Commands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_NE(commands[4].find("Content-Type: multipart/mixed;"), std::string::npos);
    EXPECT_EQ(commands[4].find("report.txt"), std::string::npos);
}

TEST(SendMail, UnsafeOrOverlongInputIsRefusedBeforeAnyConnection) {
    // 193 bytes make 65 groups of three, each four base64 characters.
    const std::string longUser(193, 'u');  // 260 characters of base64
    // 233 plus 12 makes 245 characters, one more than MailFrom accepts in the SmtpConnection
    // tests.
    const std::string longSender = std::string(233, 's') + "@example.com";
    // 235 plus 12 makes 247 characters, one more than RcptTo accepts there.
    const std::string longRecipient = std::string(235, 'r') + "@example.com";
    const std::string longSubject(1013, 'x');
    const std::string longServer(260, 'h');
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas without captures, so the long strings come
        // in through the texts argument; texts outlives the loop, so the c_str() pointers stay
        // valid while SendMail runs.
        void (*change)(MailRequest&, const std::vector<std::string>&);
    };
    const std::vector<std::string> texts = {longUser, longSender, longRecipient, longSubject,
                                            longServer};
    // Each case either adds a CR or LF that could end a command or header early, or makes a value
    // longer than its command or header allows.
    const Case cases[] = {
        {"null server", [](MailRequest& r, const auto&) { r.server = nullptr; }},
        {"CR LF in the subject", [](MailRequest& r, const auto&) { r.subject = "Alert\r\nBcc: x@example.com"; }},
        {"LF in a To address", [](MailRequest& r, const auto&) { r.to = "a@example.com\nRSET"; }},
        {"CR in the sender", [](MailRequest& r, const auto&) { r.sender = "ups@example.com\rX"; }},
        {"LF in a Bcc address", [](MailRequest& r, const auto&) { r.bcc = "b@example.com\nRSET"; }},
        {"LF in the attachment name", [](MailRequest& r, const auto&) { r.attachment = "/tmp/a\nX: y.txt"; }},
        {"user too long for AUTH", [](MailRequest& r, const auto& t) { r.user = t[0].c_str(); }},
        {"password too long for AUTH", [](MailRequest& r, const auto& t) { r.user = "u"; r.password = t[0].c_str(); }},
        {"sender too long for MAIL FROM", [](MailRequest& r, const auto& t) { r.sender = t[1].c_str(); }},
        {"recipient too long for RCPT TO", [](MailRequest& r, const auto& t) { r.cc = t[2].c_str(); }},
        {"subject too long for its header", [](MailRequest& r, const auto& t) { r.subject = t[3].c_str(); }},
        {"server name too long", [](MailRequest& r, const auto& t) { r.server = t[4].c_str(); }},
    };
    for (const auto& c : cases) {
        // The script could carry a whole session, so a failure must come from the refusal of the
        // input rather than from a short script.
        ScriptedSmtpServer server({kGreeting, kEhloReply, kOk, kOk, "354 Go\r\n", kOk, kBye});
        MailRequest request = Request();
        c.change(request, texts);
        EXPECT_EQ(SendMail(request, Transport(server)), kMailNotSent) << c.what;
        // No client may reach the server at all; the server waits a short time after SendMail
        // returns to be sure.
        EXPECT_FALSE(server.ClientConnectedWithin(200)) << c.what;
    }
}

TEST(SendMail, UnreachableServerIsNotSent) {
    // The port of a server already destroyed, where nothing is expected to be listening.
    uint16_t port = 0;
    {
        ScriptedSmtpServer closed({ScriptedSmtpServer::kClose});
        port = closed.port();
    }
    MailTransport transport;
    transport.port = port;
    EXPECT_EQ(SendMail(Request(), transport), kMailNotSent);
}

}  // namespace
}  // namespace mail
