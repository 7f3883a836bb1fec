#pragma once
// One SMTP dialogue over TCP: greeting, EHLO or HELO, STARTTLS when the
// server offers it, optional AUTH LOGIN, MAIL FROM, RCPT TO for every
// recipient, DATA with the rendered message, QUIT. Built for derivation: the
// On... operations let a subclass watch replies and progress and ask for
// another authentication attempt.
//
// A server whose EHLO reply offers STARTTLS gets the rest of the dialogue
// over TLS, with its certificate checked against the trust store and the
// server name; when that fails nothing more is sent (no fall-back to plain
// text, so the password never travels in the clear to such a server). A
// server that does not offer STARTTLS is served in plain text as before.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/syslog_log.h"

namespace mail {

class SmtpMessage;
class TlsChannel;

// Where a reply ends in what was received so far.
struct ReplyScan {
    bool complete = false;
    size_t textLength = 0;  // the reply without its final line end
    size_t lastLineStart = 0;
};

// A reply is complete with its first line that is not a continuation
// ("250-..."), so a multi-line reply is read whole.
ReplyScan ScanReply(std::string_view received);

// The code of a reply: its first three characters as a number, or -1 when
// they are not three digits.
int ReplyCode(std::string_view reply);

class SmtpConnection {
public:
    static constexpr int kReplyTimeoutSeconds = 30;
    // No reply came within the time-out, or the connection broke.
    static constexpr int kNoReply = -1;
    // The command could not be formed (too long, or a control character in
    // an address); nothing was sent.
    static constexpr int kBadInput = -2;
    // The server offered STARTTLS but the TLS handshake or the check of its
    // certificate failed; nothing more was sent.
    static constexpr int kTlsFailed = -3;

    // Lengths the commands allow: addresses in MAIL FROM and RCPT TO, the
    // server name, and a base64-coded AUTH answer.
    static constexpr size_t kMaxSenderAddress = 244;
    static constexpr size_t kMaxRecipientAddress = 246;
    static constexpr size_t kMaxServerName = 259;
    static constexpr size_t kMaxAuthValue = 257;

    // How often MAIL FROM is sent again after 530 and authentication, and
    // how far a server may drive one authentication.
    static constexpr int kMailFromRetriesAfter530 = 2;
    static constexpr int kMaxAuthPrompts = 4;
    static constexpr int kMaxAuthStarts = 3;

    // Commands go out in chunks of this many bytes.
    static constexpr size_t kSendChunk = 1024;
    // The longest reply (all lines) that is read.
    static constexpr size_t kMaxReplyBytes = 4096;

    explicit SmtpConnection(bool useEsmtp, platform::Clock& clock = platform::realClock(),
                            uint16_t port = LookupSmtpPort());
    virtual ~SmtpConnection();
    SmtpConnection(const SmtpConnection&) = delete;
    SmtpConnection& operator=(const SmtpConnection&) = delete;

    // The port of the services database's "smtp" entry for "tcp", else 25.
    static uint16_t LookupSmtpPort();

    void SetUser(std::string user) { user_ = std::move(user); }
    void SetPassword(std::string password) { password_ = std::move(password); }
    void SetReplyTimeout(int seconds) { replyTimeoutSeconds_ = seconds; }
    // Bounds the whole dialogue from now on: no wait (connect, reply, send,
    // handshake) runs past this many milliseconds; 0 or less: no bound
    // beyond the reply time-out.
    void SetDialogueTimeout(int64_t ms) { dialogueEndMs_ = ms > 0 ? clock_.nowMs() + ms : 0; }
    // Where failures to secure the connection are reported; by default the
    // system log (facility mail) under the calling program's name.
    void SetEventLog(platform::EventLog* log) { eventLog_ = log; }

    // Resolves and connects, reads the greeting, greets and authenticates.
    // True when the dialogue is open; otherwise the socket is closed again.
    // A server name or AUTH values too long for their commands are refused
    // before any socket is made.
    bool Connect(const std::string& server);
    // QUIT while the dialogue is open, then closes the socket.
    void Disconnect();

    // Sends a command (an empty one only reads a reply) and returns the
    // reply code, or kNoReply.
    int SendCommand(std::string_view command);

    int Greet();
    int Authenticate();
    int MailFrom(const std::string& address);
    int RcptTo(const std::string& address);
    int SendData(SmtpMessage& message);
    // 0 when the server accepted the message; -1 without a sender address or
    // without any To or Cc entry; kBadInput for a message whose addresses
    // or header texts cannot be sent safely; else the failing code.
    int SendMessage(SmtpMessage& message);
    int Quit();

    int ReportError(int code);
    int ReportRefusal(int code);

    // True when the message's addresses fit their commands and its header
    // texts are safe to send.
    static bool MessageFitsCommands(const SmtpMessage& message);
    // True when there is no user, or the user name and password fit their
    // AUTH commands.
    bool CredentialsFit() const;

    const std::string& LastReply() const { return lastReply_; }
    bool IsConnected() const { return socket_ != nullptr; }
    bool DialogueOpen() const { return dialogueOpen_; }
    bool EsmtpAccepted() const { return esmtpAccepted_; }
    // True once the dialogue runs over TLS.
    bool Secured() const { return tls_ != nullptr; }
    uint16_t Port() const { return port_; }

protected:
    // AUTH LOGIN refused, a 535 to a user name or password, or a refused
    // recipient. After 535: 1 starts authentication again, another non-zero
    // value stands for the reply code, 0 ends it.
    virtual int OnRefused(int code, const std::string& reply);
    // Every failed step; the result is not used.
    virtual int OnError(int code, const std::string& reply);
    // Every reply read (an empty command for the greeting). A password is
    // shown as "****".
    virtual void OnReply(std::string_view command, int code, const std::string& reply);
    // After each chunk of a command longer than one chunk; 0 aborts the send.
    virtual int OnSendProgress(std::string_view data, size_t sent, size_t total);

private:
    int Exchange(std::string_view command, std::string_view shownCommand);
    bool SendChunks(std::string_view command);
    void DrainPending();
    int ReadReply(std::string_view shownCommand);
    // One AUTH LOGIN exchange from its start; 1 asks for a new start.
    int AuthenticateOnce();
    // STARTTLS, the handshake and EHLO again; 0, or the failing code.
    int StartTls();
    void ReportTlsFailure(const std::string& reason);
    void CloseSocket();
    // The reply time-out, cut to what is left of the dialogue's bound.
    int64_t WaitLimitMs() const;
    // The connection's bytes, through TLS once it is on.
    bool SendBytes(const uint8_t* bytes, size_t count);
    platform::SocketResult ReceiveBytes(uint8_t* buffer, size_t capacity, int64_t timeoutMs, size_t& received);

    bool useEsmtp_;
    platform::Clock& clock_;
    uint16_t port_;
    int replyTimeoutSeconds_ = kReplyTimeoutSeconds;
    int64_t dialogueEndMs_ = 0;  // 0: none
    std::string user_;
    std::string password_;
    std::unique_ptr<platform::TcpConnection> socket_;
    std::unique_ptr<TlsChannel> tls_;
    std::string serverName_;
    platform::EventLog* eventLog_ = nullptr;
    std::string lastReply_;
    bool dialogueOpen_ = false;
    bool esmtpAccepted_ = false;
};

}  // namespace mail
