/*
 * Tests SmtpConnection on its own through RecordingConnection, a subclass whose callbacks log what
 * the session shows it and answer with settable values, against ScriptedSmtpServer scripts. A test
 * builds a script of replies, constructs the connection with the ESMTP choice and port, sets
 * credentials, then calls Connect, which reads the greeting, greets and authenticates, followed by
 * SendMessage or single envelope calls and Disconnect. The commands recorded on the server side
 * and the callbacks recorded on the client side are compared exactly. Timeouts run on
 * platform::VirtualClock, so a silent server costs virtual time instead of real seconds.
 */
#include "mail/smtp_connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "mail/base64_codec.h"
#include "mail/smtp_message.h"
#include "mail_test_helpers.h"
#include "message_fixtures.h"
#include "platform/clock.h"

namespace mail {
namespace {

using mail_test::ScriptedSmtpServer;
using Replies = std::vector<std::string>;

// Records what the session shows its subclass.
class RecordingConnection : public SmtpConnection {
public:
    // The clock defaults to the real one; timeout tests pass a VirtualClock.
    RecordingConnection(bool useEsmtp, uint16_t port,
                        platform::Clock& clock = platform::realClock())
        : SmtpConnection(useEsmtp, clock, port) {}
    // Disconnect here ends the session even where a test never calls it, as in the progress abort
    // test.
    ~RecordingConnection() override { Disconnect(); }

    // Command text passed with each reply: empty for the greeting and masked for the password
    // answer.
    std::vector<std::string> shownCommands;
    // Reply text as the connection hands it over, without the final line break.
    std::vector<std::string> replies;
    std::vector<int> errors;
    std::vector<int> refusals;
    std::vector<size_t> progress;
    // Returned from OnRefused: 0 lets the refusal stand, 1 makes a refused login try again, as the
    // 535 retry test shows.
    int refusalAnswer = 0;
    // Returned after each chunk: 1 keeps sending, 0 aborts the send.
    int progressAnswer = 1;

protected:
    int OnRefused(int code, const std::string&) override {
        refusals.push_back(code);
        return refusalAnswer;
    }
    int OnError(int code, const std::string&) override {
        errors.push_back(code);
        // Always 0; the code is only recorded.
        return 0;
    }
    void OnReply(std::string_view command, int, const std::string& reply) override {
        shownCommands.emplace_back(command);
        replies.push_back(reply);
    }
    // sent is the running total of bytes written so far, as the chunked-send test shows.
    int OnSendProgress(std::string_view, size_t sent, size_t) override {
        progress.push_back(sent);
        return progressAnswer;
    }
};

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string Ehlo() {
    return "EHLO " + HostName() + "\r\n";
}

std::string Helo() {
    return "HELO " + HostName() + "\r\n";
}

// How the client answers an AUTH LOGIN prompt: the text in base64 plus CRLF.
std::string Base64Line(const std::string& text) {
    return Base64Codec().Encode(text) + "\r\n";
}

// A 334 prompt whose text is base64; the unknown-prompt case shows the client decodes and matches
// it.
std::string Prompt(const std::string& text) {
    return "334 " + Base64Codec().Encode(text) + "\r\n";
}

SmtpMessage Message() {
    return mail_test::SimpleMessage("On battery.\n");
}

const std::string kGreeting = "220 peer.test ESMTP\r\n";
const std::string kEhloReply = "250-peer.test\r\n250-AUTH LOGIN\r\n250 HELP\r\n";
const std::string kOk = "250 OK\r\n";
const std::string kBye = "221 Bye\r\n";

TEST(SmtpDialogue, CommandsAreExactFromGreetingToQuit) {
    // Ten replies for the greeting and nine commands, with the two prompts answered by the base64
    // user and password.
    ScriptedSmtpServer server({kGreeting, kEhloReply, Prompt("Username:"), Prompt("Password:"),
                               "235 Authenticated\r\n", kOk, kOk, "354 Go ahead\r\n",
                               "250 Queued\r\n", kBye});
    RecordingConnection connection(true, server.port());
    connection.SetUser("ups");
    connection.SetPassword("s3cret");
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    EXPECT_TRUE(connection.EsmtpAccepted());
    SmtpMessage message = Message();
    EXPECT_EQ(connection.SendMessage(message), 0);
    connection.Disconnect();

    const auto commands = server.Commands();
    ASSERT_EQ(commands.size(), 9u);
    EXPECT_EQ(commands[0], Ehlo());
    EXPECT_EQ(commands[1], "AUTH LOGIN\r\n");
    EXPECT_EQ(commands[2], Base64Line("ups"));
    EXPECT_EQ(commands[3], Base64Line("s3cret"));
    EXPECT_EQ(commands[4], "MAIL FROM: <ups@example.com>\r\n");
    EXPECT_EQ(commands[5], "RCPT TO: <ops@example.com>\r\n");
    EXPECT_EQ(commands[6], "DATA\r\n");
    EXPECT_EQ(commands[7].substr(0, 6), "From: ");
    // The last 16 characters: the 11 of "On battery.", its CRLF, then the dot line that ends DATA.
    EXPECT_EQ(commands[7].substr(commands[7].size() - 16), "On battery.\r\n.\r\n");
    EXPECT_EQ(commands[8], "QUIT\r\n");

    // The greeting is shown with no command; the password answer never.
    ASSERT_EQ(connection.shownCommands.size(), 10u);
    // Ten entries, one per reply: the greeting, then the nine commands; entry 3 is the user answer
    // and entry 4 the masked password answer.
    EXPECT_EQ(connection.shownCommands[0], "");
    EXPECT_EQ(connection.shownCommands[3], Base64Line("ups"));
    EXPECT_EQ(connection.shownCommands[4], "****\r\n");
    for (const auto& shown : connection.shownCommands) {
        // Nothing shown may contain the encoded password.
        EXPECT_EQ(shown.find(Base64Codec().Encode("s3cret")), std::string::npos);
    }
    EXPECT_TRUE(connection.errors.empty());
}

TEST(SmtpDialogue, RefusedEhloFallsBackToHeloOnTheSameConnectionWithoutAuth) {
    // EHLO's 500 makes the client send HELO on the same connection, and with HELO it does not
    // authenticate although a user is set.
    ScriptedSmtpServer server({kGreeting, "500 Unknown command\r\n", kOk, kBye});
    RecordingConnection connection(true, server.port());
    connection.SetUser("ups");
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    EXPECT_FALSE(connection.EsmtpAccepted());
    connection.Disconnect();
    EXPECT_EQ(server.Commands(), (Replies{Ehlo(), Helo(), "QUIT\r\n"}));
}

TEST(SmtpDialogue, WithoutEsmtpOnlyHeloIsSentAndNoAuth) {
    ScriptedSmtpServer server({kGreeting, kOk, kBye});
    RecordingConnection connection(false, server.port());
    connection.SetUser("ups");
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    connection.Disconnect();
    EXPECT_EQ(server.Commands(), (Replies{Helo(), "QUIT\r\n"}));
}

TEST(SmtpDialogue, GreetingOtherThan220FailsBeforeEhlo) {
    // A 554 greeting goes to OnError and the connection closes before any command.
    ScriptedSmtpServer server({"554 No service\r\n"});
    RecordingConnection connection(true, server.port());
    EXPECT_FALSE(connection.Connect("127.0.0.1"));
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(connection.errors, (std::vector<int>{554}));
    EXPECT_TRUE(server.Commands().empty());
}

TEST(SmtpReplies, MultiLineRepliesAndRepliesInPiecesAreReadWhole) {
    // The EHLO reply's last lines come later; AUTH LOGIN must not be answered
    // with them.
    ScriptedSmtpServer server({"220 peer<pause>.test ESMTP\r\n",
                               "250-peer.test\r\n250-SIZE 1000\r\n<pause>250-AUTH LOGIN\r\n250 HELP\r\n",
                               Prompt("Username:"), Prompt("Password:"), "235 OK\r\n", kBye});
    RecordingConnection connection(true, server.port());
    connection.SetUser("ups");
    connection.SetPassword("pw");
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    ASSERT_GE(connection.replies.size(), 2u);
    // The pause marker splits the greeting, yet it arrives as one reply without the marker and
    // without its CRLF.
    EXPECT_EQ(connection.replies[0], "220 peer.test ESMTP");
    // The multi-line EHLO reply is joined as received, minus the last CRLF, so AUTH LOGIN waits
    // for its final line.
    EXPECT_EQ(connection.replies[1],
              "250-peer.test\r\n250-SIZE 1000\r\n250-AUTH LOGIN\r\n250 HELP");
    connection.Disconnect();
    EXPECT_EQ(server.Commands(),
              (Replies{Ehlo(), "AUTH LOGIN\r\n", Base64Line("ups"), Base64Line("pw"), "QUIT\r\n"}));
}

TEST(SmtpReplies, ScanFindsTheFinalLine) {
    struct Case {
        const char* received;
        bool complete;
        size_t textLength;
    };
    // A reply is complete at the end of a line with no dash after its code, and textLength stops
    // before that line break: two CRLF lines give 5 + 2 + 5 = 12, bare LF is accepted as in 5 + 1
    // + 5 = 11 with the trailing text ignored, a code alone is a final line, and a lone line break
    // counts as complete with length 0.
    const Case cases[] = {
        {"250 OK\r\n", true, 6},
        {"250 OK", false, 0},
        {"250-a\r\n250-b\r\n", false, 0},
        {"250-a\r\n250 b\r\n", true, 12},
        {"250-a\n250 b\nextra", true, 11},
        {"354\r\n", true, 3},
        {"\n", true, 0},
    };
    for (const auto& c : cases) {
        const ReplyScan scan = ScanReply(c.received);
        EXPECT_EQ(scan.complete, c.complete) << c.received;
        if (c.complete) {
            EXPECT_EQ(scan.textLength, c.textLength) << c.received;
        }
    }
    EXPECT_EQ(ReplyCode("251 forwarded"), 251);
    // Fewer than three digits, a zero code and letters all give -1.
    EXPECT_EQ(ReplyCode("25"), -1);
    EXPECT_EQ(ReplyCode("000 odd"), -1);
    EXPECT_EQ(ReplyCode("abc"), -1);
}

TEST(SmtpAuth, PromptsMatchWithoutRegardToCase) {
    // Lower-case and upper-case prompts are both recognised.
    ScriptedSmtpServer server({kGreeting, kEhloReply, Prompt("username:"), Prompt("PASSWORD:"),
                               "235 OK\r\n", kBye});
    RecordingConnection connection(true, server.port());
    connection.SetUser("ups");
    connection.SetPassword("pw");
    EXPECT_TRUE(connection.Connect("127.0.0.1"));
}

TEST(SmtpAuth, FailuresEndTheConnectAndQuitPolitely) {
    struct Case {
        const char* what;
        Replies script;
        size_t commandsBeforeQuit;
        std::vector<int> refusals;
        std::vector<int> errors;
    };
    // An unknown prompt stops after AUTH LOGIN with error 334; a 504 to AUTH LOGIN is only a
    // refusal; a refused password is both refused and an error, since refusalAnswer stays 0; and
    // the client answers four identical prompts, then gives up at the fifth.
    const Case cases[] = {
        {"unknown prompt", {kGreeting, kEhloReply, Prompt("Who are you?"), kBye}, 2, {}, {334}},
        {"AUTH LOGIN refused", {kGreeting, kEhloReply, "504 Unrecognized\r\n", kBye}, 2, {504}, {}},
        {"password refused",
         {kGreeting, kEhloReply, Prompt("Username:"), Prompt("Password:"), "535 Invalid\r\n", kBye},
         4, {535}, {535}},
        {"endless prompts",
         {kGreeting, kEhloReply, Prompt("Username:"), Prompt("Username:"), Prompt("Username:"),
          Prompt("Username:"), Prompt("Username:"), kBye},
         6, {}, {334}},
    };
    for (const auto& c : cases) {
        ScriptedSmtpServer server(c.script);
        RecordingConnection connection(true, server.port());
        connection.SetUser("ups");
        connection.SetPassword("pw");
        EXPECT_FALSE(connection.Connect("127.0.0.1")) << c.what;
        const auto commands = server.Commands();
        // Every failure still ends with QUIT after the counted commands.
        ASSERT_EQ(commands.size(), c.commandsBeforeQuit + 1) << c.what;
        EXPECT_EQ(commands.back(), "QUIT\r\n") << c.what;
        EXPECT_EQ(connection.refusals, c.refusals) << c.what;
        EXPECT_EQ(connection.errors, c.errors) << c.what;
    }
}

TEST(SmtpAuth, SubclassMayAskForAnotherAttemptAfter535) {
    ScriptedSmtpServer server({kGreeting, kEhloReply, Prompt("Username:"), Prompt("Password:"),
                               "535 Invalid\r\n", Prompt("Username:"), Prompt("Password:"),
                               "235 OK\r\n", kBye});
    RecordingConnection connection(true, server.port());
    connection.SetUser("ups");
    connection.SetPassword("pw");
    // 1 asks for another login after the 535; the second round succeeds.
    connection.refusalAnswer = 1;
    EXPECT_TRUE(connection.Connect("127.0.0.1"));
    EXPECT_EQ(connection.refusals, (std::vector<int>{535}));
}

TEST(SmtpEnvelope, RecipientsRefusedOrForwardedAndTheMessageStillGoes) {
    // The 550 is passed to OnRefused and the 251 counts as accepted, so DATA still follows.
    ScriptedSmtpServer server({kGreeting, kEhloReply, kOk, "550 No such user\r\n",
                               "251 User not local; will forward\r\n", "354 Go\r\n", kOk, kBye});
    RecordingConnection connection(true, server.port());
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    SmtpMessage message = Message();
    message.to = {{"", "gone@example.com"}, {"", "moved@example.com"}};
    EXPECT_EQ(connection.SendMessage(message), 0);
    EXPECT_EQ(connection.refusals, (std::vector<int>{550}));
    connection.Disconnect();
    const auto commands = server.Commands();
    ASSERT_EQ(commands.size(), 7u);
    EXPECT_EQ(commands[2], "RCPT TO: <gone@example.com>\r\n");
    EXPECT_EQ(commands[3], "RCPT TO: <moved@example.com>\r\n");
    EXPECT_EQ(commands[4], "DATA\r\n");
}

TEST(SmtpEnvelope, NoAcceptedRecipientMeansNoData) {
    ScriptedSmtpServer server({kGreeting, kEhloReply, kOk, "550 No\r\n", "553 No\r\n", kBye});
    RecordingConnection connection(true, server.port());
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    SmtpMessage message = Message();
    // The empty address gets no RCPT TO, the Bcc address does, and once every RCPT TO is refused
    // no DATA is sent and the last refusal code, 553, is returned.
    message.to = {{"", "a@example.com"}, {"", ""}};
    message.bcc = {{"", "b@example.com"}};
    EXPECT_EQ(connection.SendMessage(message), 553);
    connection.Disconnect();
    EXPECT_EQ(server.Commands(),
              (Replies{Ehlo(), "MAIL FROM: <ups@example.com>\r\n", "RCPT TO: <a@example.com>\r\n",
                       "RCPT TO: <b@example.com>\r\n", "QUIT\r\n"}));
}

TEST(SmtpEnvelope, MessagesWithoutSenderOrVisibleRecipientAreNotStarted) {
    ScriptedSmtpServer server({kGreeting, kEhloReply, kBye});
    RecordingConnection connection(true, server.port());
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    SmtpMessage noSender = Message();
    noSender.sender = {};
    // -1 without sending anything: the server sees only EHLO and QUIT.
    EXPECT_EQ(connection.SendMessage(noSender), -1);
    SmtpMessage bccOnly = Message();
    bccOnly.to.clear();
    bccOnly.bcc = {{"", "b@example.com"}};
    EXPECT_EQ(connection.SendMessage(bccOnly), -1);
    connection.Disconnect();
    EXPECT_EQ(server.Commands(), (Replies{Ehlo(), "QUIT\r\n"}));
}

TEST(SmtpEnvelope, Answer530AuthenticatesAndSendsMailFromAgain) {
    // Without ESMTP the 530 to MAIL FROM still leads to AUTH LOGIN with the stored user and
    // password, and MAIL FROM is then sent again.
    ScriptedSmtpServer server({kGreeting, kOk, "530 Authentication required\r\n", "334 VXNlcm5hbWU6\r\n",
                               "334 UGFzc3dvcmQ6\r\n", "235 OK\r\n", kOk, kBye});
    RecordingConnection connection(false, server.port());
    connection.SetUser("ups");
    connection.SetPassword("pw");
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    EXPECT_EQ(connection.MailFrom("ups@example.com"), 0);
    connection.Disconnect();
    EXPECT_EQ(server.Commands(),
              (Replies{Helo(), "MAIL FROM: <ups@example.com>\r\n", "AUTH LOGIN\r\n",
                       Base64Line("ups"), Base64Line("pw"), "MAIL FROM: <ups@example.com>\r\n",
                       "QUIT\r\n"}));
}

TEST(SmtpEnvelope, Endless530GivesUpAfterAFewAttempts) {
    const std::string refuse = "530 Authentication required\r\n";
    ScriptedSmtpServer server({kGreeting, kOk, refuse, refuse, refuse, refuse, refuse, kBye});
    RecordingConnection connection(false, server.port());  // no user: nothing to authenticate
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    // With no user to log in with, MAIL FROM goes out three times in all and the 530 is returned.
    EXPECT_EQ(connection.MailFrom("ups@example.com"), 530);
    connection.Disconnect();
    const std::string mailFrom = "MAIL FROM: <ups@example.com>\r\n";
    EXPECT_EQ(server.Commands(), (Replies{Helo(), mailFrom, mailFrom, mailFrom, "QUIT\r\n"}));
}

TEST(SmtpEnvelope, UnsafeOrOverlongAddressesAreNeverSent) {
    ScriptedSmtpServer server({kGreeting, kEhloReply, kOk, kOk, kBye});
    RecordingConnection connection(true, server.port());
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    const std::string local244 = std::string(232, 'a') + "@example.com";
    const std::string local246 = std::string(234, 'a') + "@example.com";
    // A CRLF inside an address would start a second command, so it is refused with kBadInput and
    // nothing reaches the server.
    EXPECT_EQ(connection.MailFrom("a@example.com>\r\nRCPT TO: <victim@example.com"),
              SmtpConnection::kBadInput);
    EXPECT_EQ(connection.MailFrom("a" + local244), SmtpConnection::kBadInput);
    EXPECT_EQ(connection.RcptTo("b@example.com\n"), SmtpConnection::kBadInput);
    EXPECT_EQ(connection.RcptTo("a" + local246), SmtpConnection::kBadInput);
    // 244 characters are the most MailFrom accepts and 246 the most RcptTo accepts; with "MAIL
    // FROM: <" (12) or "RCPT TO: <" (10) and the closing bracket plus CRLF, both lines come to 259
    // characters.
    EXPECT_EQ(connection.MailFrom(local244), 0);
    EXPECT_EQ(connection.RcptTo(local246), 0);
    connection.Disconnect();
    EXPECT_EQ(server.Commands(), (Replies{Ehlo(), "MAIL FROM: <" + local244 + ">\r\n",
                                          "RCPT TO: <" + local246 + ">\r\n", "QUIT\r\n"}));
}

TEST(SmtpTransport, SilentServerTimesOutOnTheClockAndGetsNoQuit) {
    platform::VirtualClock clock;
    // kSilent leaves MAIL FROM unanswered.
    ScriptedSmtpServer server({kGreeting, kEhloReply, ScriptedSmtpServer::kSilent, kBye});
    RecordingConnection connection(true, server.port(), clock);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    EXPECT_EQ(connection.MailFrom("ups@example.com"), SmtpConnection::kNoReply);
    EXPECT_FALSE(connection.DialogueOpen());
    connection.Disconnect();
    // The wait for the reply runs on the virtual clock, which must pass kReplyTimeoutSeconds while
    // real time stays under ten seconds.
    EXPECT_GE(clock.nowMs(), SmtpConnection::kReplyTimeoutSeconds * 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(connection.errors, (std::vector<int>{-1}));
    // The timed-out session is closed, so Disconnect sends no QUIT.
    EXPECT_EQ(server.Commands(), (Replies{Ehlo(), "MAIL FROM: <ups@example.com>\r\n"}));
}

TEST(SmtpTransport, SilentGreetingFailsTheConnect) {
    platform::VirtualClock clock;
    ScriptedSmtpServer server({ScriptedSmtpServer::kSilent});
    RecordingConnection connection(true, server.port(), clock);
    EXPECT_FALSE(connection.Connect("127.0.0.1"));
    EXPECT_GE(clock.nowMs(), SmtpConnection::kReplyTimeoutSeconds * 1000);
    EXPECT_TRUE(server.Commands().empty());
}

TEST(SmtpTransport, ServerClosingTheConnectionGivesNoReplyAndNoQuit) {
    // The server closes once EHLO arrives, so Connect fails with kNoReply and no QUIT follows.
    ScriptedSmtpServer server({kGreeting, ScriptedSmtpServer::kClose});
    RecordingConnection connection(true, server.port());
    EXPECT_FALSE(connection.Connect("127.0.0.1"));
    EXPECT_FALSE(connection.DialogueOpen());
    ASSERT_FALSE(connection.errors.empty());
    EXPECT_EQ(connection.errors.back(), SmtpConnection::kNoReply);
    EXPECT_EQ(server.Commands(), (Replies{Ehlo()}));
}

TEST(SmtpTransport, NoServerListeningFailsTheConnect) {
    // The port of a destroyed server, where nothing is expected to listen.
    uint16_t port = 0;
    {
        ScriptedSmtpServer closed({ScriptedSmtpServer::kClose});
        port = closed.port();
    }
    RecordingConnection connection(true, port);
    EXPECT_FALSE(connection.Connect("127.0.0.1"));
    // The .invalid top-level domain never resolves, and a name one character over kMaxServerName
    // is refused too.
    EXPECT_FALSE(connection.Connect("name.invalid"));
    EXPECT_FALSE(connection.Connect(std::string(SmtpConnection::kMaxServerName + 1, 'a')));
    EXPECT_FALSE(connection.IsConnected());
}

TEST(SmtpTransport, LongCommandsGoOutInChunksWithProgress) {
    // 4998 characters plus CRLF make 5000 bytes: four 1024-byte chunks, then the last 904, with
    // progress reported as running totals.
    const std::string command = std::string(4998, 'x') + "\r\n";
    ScriptedSmtpServer server({kGreeting, kEhloReply, kOk, kBye});
    RecordingConnection connection(true, server.port());
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    EXPECT_EQ(connection.SendCommand(command), 250);
    EXPECT_EQ(connection.progress, (std::vector<size_t>{1024, 2048, 3072, 4096, 5000}));
    connection.Disconnect();
    EXPECT_EQ(server.Commands(), (Replies{Ehlo(), command, "QUIT\r\n"}));
}

TEST(SmtpTransport, ProgressAnswerZeroAbortsTheSend) {
    ScriptedSmtpServer server({kGreeting, kEhloReply, kBye});
    RecordingConnection connection(true, server.port());
    ASSERT_TRUE(connection.Connect("127.0.0.1"));
    // Answering 0 after the first chunk stops the send with kNoReply and closes the dialogue, so
    // only 1024 is recorded.
    connection.progressAnswer = 0;
    EXPECT_EQ(connection.SendCommand(std::string(3000, 'y') + "\r\n"), SmtpConnection::kNoReply);
    EXPECT_EQ(connection.progress, (std::vector<size_t>{1024}));
    EXPECT_FALSE(connection.DialogueOpen());
}

}  // namespace
}  // namespace mail
