/*
 * Runs one SMTP dialogue over a TCP connection that STARTTLS can switch to a TLS channel. Connect
 * resolves the server, reads the 220 greeting and calls Greet for EHLO or HELO, STARTTLS when
 * offered, and AUTH LOGIN. SendMessage then issues MAIL FROM, one RCPT TO per recipient and DATA,
 * and Disconnect ends with QUIT. Every command goes through Exchange, which drains left-over
 * input, sends in chunks and reads one reply into lastReply_. dialogueOpen_ is set once a greeting
 * is accepted and cleared when the channel dies or a reply is unreadable, so QUIT only goes into a
 * live dialogue. The On hooks here do nothing, and OnRefused's result steers AUTH retries.
 */
#include "mail/smtp_connection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "mail/base64_codec.h"
#include "mail/mail_text.h"
#include "mail/smtp_message.h"
#include "mail/tls_channel.h"
#include "platform/file_descriptor.h"

namespace mail {

namespace {

constexpr uint16_t kDefaultSmtpPort = 25;
// What OnReply is shown in place of the password's AUTH answer.
constexpr char kHiddenAnswer[] = "****\r\n";
// Left-over reply text is thrown away before a command, but a peer that
// keeps sending must not keep us here.
constexpr int kMaxDrainReads = 64;

std::string LocalHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and gethostname gets one byte less, so the name stays terminated even
    // when cut.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

size_t Base64Length(size_t bytes) {
    // Example: a 5-byte user gives 8 characters.
    return (bytes + 2) / 3 * 4;
}

bool AddressFits(const std::string& address, size_t limit) {
    // Rejecting control bytes keeps CR LF out of MAIL FROM and RCPT TO.
    return address.size() <= limit && !HasControlCharacter(address);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The last line of a (possibly multi-line) reply.
std::string_view LastLine(std::string_view reply) {
    const size_t lf = reply.rfind('\n');
    return lf == std::string_view::npos ? reply : reply.substr(lf + 1);
}

// True when an EHLO reply lists the STARTTLS extension on one of its lines
// ("250-STARTTLS" or "250 STARTTLS", in any case).
bool OffersStartTls(std::string_view reply) {
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string_view::npos) {
            end = reply.size();
        }
        std::string_view line = reply.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Four characters of code and separator, then the eight of STARTTLS; the rest of the line
        // must be exactly that word, so "250-STARTTLS X" does not count.
        if (line.size() >= 4 + 8) {
            std::string keyword(line.substr(4));
            std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
            if (keyword == "STARTTLS") {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

ReplyScan ScanReply(std::string_view received) {
    ReplyScan scan;
    size_t start = 0;
    for (;;) {
        const size_t lf = received.find('\n', start);
        if (lf == std::string_view::npos) {
            // No LF after the last line yet: incomplete, and more input is needed.
            return scan;
        }
        const std::string_view line = received.substr(start, lf - start);
        // A line shorter than four characters, or without "-" after the code, ends the reply.
        if (line.size() < 4 || line[3] != '-') {
            scan.complete = true;
            scan.lastLineStart = start;
            // Example: "250-a\r\n250 b\r\n" gives lastLineStart 7 and textLength 12, leaving out
            // the final CR LF.
            scan.textLength = lf > start && received[lf - 1] == '\r' ? lf - 1 : lf;
            return scan;
        }
        start = lf + 1;
    }
}

int ReplyCode(std::string_view reply) {
    // Reply codes run from 1xx to 5xx.
    if (reply.size() < 3 || reply[0] < '1' || reply[0] > '5' || !IsDigit(reply[1]) ||
        !IsDigit(reply[2])) {
        return -1;
    }
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

SmtpConnection::SmtpConnection(bool useEsmtp, platform::Clock& clock, uint16_t port)
    : useEsmtp_(useEsmtp), clock_(clock), port_(port) {}

SmtpConnection::~SmtpConnection() {
    Disconnect();
}

uint16_t SmtpConnection::LookupSmtpPort() {
    struct servent entry {};
    struct servent* result = nullptr;
    char buffer[1024];
    if (::getservbyname_r("smtp", "tcp", &entry, buffer, sizeof buffer, &result) == 0 &&
        result != nullptr) {
        // s_port is in network byte order.
        return ntohs(static_cast<uint16_t>(result->s_port));
    }
    // With no services entry, the well-known port 25.
    return kDefaultSmtpPort;
}

bool SmtpConnection::CredentialsFit() const {
    // Without a user nothing is sent.
    return user_.empty() || (Base64Length(user_.size()) <= kMaxAuthValue &&
                             Base64Length(password_.size()) <= kMaxAuthValue);
}

bool SmtpConnection::MessageFitsCommands(const SmtpMessage& message) {
    if (!AddressFits(message.sender.address, kMaxSenderAddress)) {
        return false;
    }
    for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
        for (const auto& entry : *list) {
            if (!AddressFits(entry.address, kMaxRecipientAddress)) {
                return false;
            }
        }
    }
    return message.HeaderTextIsSafe();
}

bool SmtpConnection::Connect(const std::string& server) {
    // A second Connect first ends any earlier dialogue.
    Disconnect();
    if (server.empty() || server.size() > kMaxServerName || HasControlCharacter(server) ||
        !CredentialsFit()) {
        return false;
    }
    uint32_t ip = 0;
    if (!platform::resolveIpv4(server, ip)) {
        return false;
    }
    socket_ = platform::TcpConnection::connect({ip, port_},
                                               WaitLimitMs(), clock_);
    if (!socket_) {
        return false;
    }
    // Kept for the TLS handshake and for failure reports.
    serverName_ = server;
    // An empty command sends nothing and only reads the server's greeting.
    const int code = SendCommand({});
    if (code != 220) {
        ReportError(code);
        // No greeting was accepted, so there is no QUIT; the socket is just closed.
        CloseSocket();
        return false;
    }
    if (Greet() != 0) {
        // Disconnect sends QUIT only when Greet got as far as an accepted greeting, as when
        // authentication failed.
        Disconnect();
        return false;
    }
    return true;
}

void SmtpConnection::Disconnect() {
    if (socket_ && dialogueOpen_) {
        Quit();
    }
    CloseSocket();
}

void SmtpConnection::CloseSocket() {
    // The TLS channel is dropped before the socket it runs on.
    tls_.reset();
    if (socket_) {
        ::shutdown(socket_->fd(), SHUT_RDWR);
        socket_.reset();
    }
    dialogueOpen_ = false;
}

int64_t SmtpConnection::WaitLimitMs() const {
    const int64_t reply = int64_t{replyTimeoutSeconds_} * 1000;
    if (dialogueEndMs_ == 0) {
        return reply;
    }
    // Example: a 30 s reply time-out with 12 000 ms of the dialogue left gives 12 000; an end
    // already passed gives 0, never less.
    return std::max<int64_t>(0, std::min(reply, dialogueEndMs_ - clock_.nowMs()));
}

int SmtpConnection::SendCommand(std::string_view command) {
    return Exchange(command, command);
}

int SmtpConnection::Exchange(std::string_view command, std::string_view shownCommand) {
    if (socket_ && !command.empty()) {
        // Left-over input is read away so that the reply read next belongs to this command.
        DrainPending();
        if (!SendChunks(command)) {
            lastReply_.clear();
            dialogueOpen_ = false;
            return kNoReply;
        }
    }
    // Also reached with an empty command and no socket.
    if (!socket_) {
        lastReply_.clear();
        dialogueOpen_ = false;
        return kNoReply;
    }
    return ReadReply(shownCommand);
}

void SmtpConnection::DrainPending() {
    uint8_t discard[kSendChunk];
    // Zero-time-out reads stop at the first one that is not Ok, so at most 64 chunks are thrown
    // away.
    for (int i = 0; i < kMaxDrainReads; ++i) {
        size_t received = 0;
        if (ReceiveBytes(discard, sizeof discard, 0, received) != platform::SocketResult::Ok) {
            return;
        }
    }
}

bool SmtpConnection::SendChunks(std::string_view command) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(command.data());
    const size_t total = command.size();
    size_t sent = 0;
    while (sent < total) {
        const size_t count = std::min(kSendChunk, total - sent);
        if (!SendBytes(bytes + sent, count)) {
            return false;
        }
        sent += count;
        // Progress goes only to commands longer than one chunk, such as the message text; a 0 from
        // OnSendProgress stops the send.
        if (total > kSendChunk && OnSendProgress(command, sent, total) == 0) {
            return false;
        }
    }
    return true;
}

int SmtpConnection::ReadReply(std::string_view shownCommand) {
    std::string received;
    ReplyScan scan;
    uint8_t chunk[kSendChunk];
    // One deadline covers the whole reply however many reads it takes; a timed-out read just loops
    // until it passes.
    const int64_t deadline = clock_.nowMs() + WaitLimitMs();
    for (;;) {
        const int64_t left = deadline - clock_.nowMs();
        if (left <= 0) {
            break;
        }
        size_t count = 0;
        const platform::SocketResult result =
            ReceiveBytes(chunk, std::min(sizeof chunk, kMaxReplyBytes - received.size()), left, count);
        if (result == platform::SocketResult::Timeout) {
            continue;
        }
        if (result != platform::SocketResult::Ok) {
            break;  // closed or failed
        }
        received.append(reinterpret_cast<const char*>(chunk), count);
        scan = ScanReply(received);
        if (scan.complete || received.size() >= kMaxReplyBytes) {
            break;
        }
    }
    if (!scan.complete) {
        // The partial text is kept for error reports.
        lastReply_ = received;
        dialogueOpen_ = false;
        return kNoReply;
    }
    // The reply without its final line end.
    lastReply_ = received.substr(0, scan.textLength);
    const int code = ReplyCode(lastReply_);
    if (code < 0) {
        dialogueOpen_ = false;  // not an SMTP reply
        return kNoReply;
    }
    OnReply(shownCommand, code, lastReply_);
    return code;
}

bool SmtpConnection::SendBytes(const uint8_t* bytes, size_t count) {
    const int64_t timeoutMs = WaitLimitMs();
    if (tls_) {
        return tls_->Send(bytes, count, timeoutMs);
    }
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    const long written = platform::writeAllBounded(socket_->fd(), bytes, count, timeoutMs, MSG_NOSIGNAL);
    // A short write counts as failure.
    return written >= 0 && static_cast<size_t>(written) == count;
}

platform::SocketResult SmtpConnection::ReceiveBytes(uint8_t* buffer, size_t capacity, int64_t timeoutMs,
                                                    size_t& received) {
    return tls_ ? tls_->Receive(buffer, capacity, timeoutMs, received)
                : socket_->receive(buffer, capacity, timeoutMs, received);
}

int SmtpConnection::Greet() {
    std::string command = "EHLO " + LocalHostName() + "\r\n";
    esmtpAccepted_ = false;
    if (useEsmtp_) {
        esmtpAccepted_ = SendCommand(command) == 250;
        // STARTTLS is sent only when offered and not already on TLS; a failure there ends the
        // greeting without HELO.
        if (esmtpAccepted_ && !tls_ && OffersStartTls(lastReply_)) {
            const int code = StartTls();
            if (code != 0) {
                return code;
            }
        }
    }
    if (!esmtpAccepted_) {
        // HELO goes out with the same host name as EHLO.
        command.replace(0, 2, "HE");
        const int code = SendCommand(command);
        if (code != 250) {
            ReportError(code);
            return code;
        }
    }
    dialogueOpen_ = true;
    // AUTH LOGIN is only tried after EHLO was accepted.
    return esmtpAccepted_ ? Authenticate() : 0;
}

int SmtpConnection::StartTls() {
    const int code = SendCommand("STARTTLS\r\n");
    if (code != 220) {
        ReportTlsFailure("the server refused STARTTLS (" + std::to_string(code) + ")");
        // No reply passes through as kNoReply; any other refusal becomes kTlsFailed.
        return code == kNoReply ? kNoReply : kTlsFailed;
    }
    std::string reason;
    tls_ = TlsChannel::Handshake(socket_->fd(), serverName_, WaitLimitMs(), reason);
    if (!tls_) {
        ReportTlsFailure(reason);
        return kTlsFailed;
    }
    // The server forgets what it offered before TLS: greet it again.
    esmtpAccepted_ = SendCommand("EHLO " + LocalHostName() + "\r\n") == 250;
    if (!esmtpAccepted_) {
        // An empty lastReply_ means nothing came back at all.
        ReportError(lastReply_.empty() ? kNoReply : ReplyCode(lastReply_));
        return kTlsFailed;
    }
    return 0;
}

void SmtpConnection::ReportTlsFailure(const std::string& reason) {
    // Never the password: only the server and what failed.
    const std::string text = "Mail to " + serverName_ + " not sent: STARTTLS failed: " + reason;
    if (eventLog_ != nullptr) {
        eventLog_->report(platform::EventLevel::Error, text);
    } else {
        ::syslog(LOG_MAIL | LOG_ERR, "%s", text.c_str());
    }
    OnError(kTlsFailed, text);
    dialogueOpen_ = false;  // no QUIT into a broken or unchecked channel
}

int SmtpConnection::Authenticate() {
    if (user_.empty()) {
        return 0;
    }
    if (!CredentialsFit()) {
        return kBadInput;
    }
    for (int start = 0; start < kMaxAuthStarts; ++start) {
        const int code = AuthenticateOnce();
        // AuthenticateOnce returns 1 to start AUTH LOGIN again, 0 on success, otherwise the
        // failing code.
        if (code != 1) {
            return code;
        }
    }
    // Every one of the kMaxAuthStarts starts asked to begin again.
    ReportError(535);
    return 535;
}

int SmtpConnection::AuthenticateOnce() {
    int code = SendCommand("AUTH LOGIN\r\n");
    if (code != 334) {
        ReportRefusal(code);
        return code;
    }
    for (int prompt = 0; prompt < kMaxAuthPrompts; ++prompt) {
        // The prompt is the base64 text after "334 ".
        const std::string_view line = LastLine(lastReply_);
        Base64Codec codec;
        // Four characters skip "334 "; a shorter line decodes as empty.
        codec.Decode(line.size() > 4 ? line.substr(4) : std::string_view());
        const std::string text = codec.DecodedText();
        // Prompts match without regard to case; any other prompt ends the attempt as error 334.
        const bool askedUser = EqualIgnoringCase(text, "Username:");
        if (!askedUser && !EqualIgnoringCase(text, "Password:")) {
            ReportError(334);
            return 334;
        }
        // Encode reuses the codec, and the "+" copies its result before the next use.
        const std::string answer = codec.Encode(askedUser ? user_ : password_) + "\r\n";
        // The real answer is sent, but OnReply sees "****" for the password.
        code = Exchange(answer, askedUser ? std::string_view(answer) : kHiddenAnswer);
        if (code == 535) {
            const int decision = ReportRefusal(535);
            if (decision == 0) {
                ReportError(535);
                return 535;
            }
            // A non-zero result from OnRefused is handled as the server's code: 334 prompts again,
            // 1 restarts AUTH LOGIN, 235 counts as success, and any other ends with an error.
            code = decision;
        }
        if (code == 334) {
            continue;
        }
        if (code == 1) {
            return 1;
        }
        if (code != 235) {
            ReportError(code);
            return code;
        }
        return 0;
    }
    // A server that only ever prompts again gets no further answers.
    ReportError(334);
    return 334;
}

int SmtpConnection::MailFrom(const std::string& address) {
    if (!AddressFits(address, kMaxSenderAddress)) {
        return kBadInput;
    }
    const std::string command = "MAIL FROM: <" + address + ">\r\n";
    int code = SendCommand(command);
    // 530 asks for authentication: the connection authenticates again and repeats MAIL FROM up to
    // kMailFromRetriesAfter530 times; Authenticate's own result is not checked, only the repeated
    // command's code.
    for (int retry = 0; code == 530 && retry < kMailFromRetriesAfter530; ++retry) {
        Authenticate();
        code = SendCommand(command);
    }
    if (code != 250) {
        ReportError(code);
        return code;
    }
    return 0;
}

int SmtpConnection::RcptTo(const std::string& address) {
    if (!AddressFits(address, kMaxRecipientAddress)) {
        return kBadInput;
    }
    const int code = SendCommand("RCPT TO: <" + address + ">\r\n");
    // 251 (forwarded) counts as accepted too; a refusal goes to OnRefused, not OnError.
    if (code == 250 || code == 251) {
        return 0;
    }
    ReportRefusal(code);
    return code;
}

int SmtpConnection::SendData(SmtpMessage& message) {
    int code = SendCommand("DATA\r\n");
    if (code != 354) {
        ReportError(code);
        return code;
    }
    std::string text;
    // Render gets the clock's milliseconds cut to 32 bits.
    message.Render(text, static_cast<uint32_t>(clock_.nowMs()));
    // The end-of-data line follows the last line end; a text that already
    // ends with one must not gain an empty line.
    const bool endsWithLineEnd = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
    // Example: "x\r\n" gains ".\r\n", while "x" gains "\r\n.\r\n".
    text += endsWithLineEnd ? ".\r\n" : "\r\n.\r\n";
    code = SendCommand(text);
    if (code != 250) {
        ReportError(code);
        return code;
    }
    return 0;
}

int SmtpConnection::SendMessage(SmtpMessage& message) {
    // Bcc recipients alone are not enough; the result is -1 then.
    if (message.sender.address.empty() || (message.to.empty() && message.cc.empty())) {
        return -1;
    }
    if (!MessageFitsCommands(message)) {
        return kBadInput;
    }
    const int code = MailFrom(message.sender.address);
    if (code != 0) {
        return code;
    }
    int accepted = 0;
    int last = kNoReply;
    auto recipient = [&](const CSmtpAddress& entry) {
        last = RcptTo(entry.address);
        accepted += last == 0 ? 1 : 0;
    };
    for (const auto& entry : message.to) {
        // Only To entries with an empty address are skipped.
        if (!entry.address.empty()) {
            recipient(entry);
        }
    }
    for (const auto& entry : message.cc) {
        recipient(entry);
    }
    for (const auto& entry : message.bcc) {
        recipient(entry);
    }
    // One accepted recipient is enough to go on to DATA; last holds the last RCPT result, or
    // kNoReply when none was tried.
    if (accepted == 0) {
        ReportError(last);
        return last;
    }
    return SendData(message);
}

int SmtpConnection::Quit() {
    if (!dialogueOpen_) {
        return 0;
    }
    const int code = SendCommand("QUIT\r\n");
    if (code != 221) {
        ReportError(code);
    }
    dialogueOpen_ = false;
    return code == 221 ? 0 : code;
}

int SmtpConnection::ReportError(int code) {
    if (code == kNoReply) {
        dialogueOpen_ = false;  // no QUIT on a dead connection
    }
    // The result is OnError's.
    return OnError(code, lastReply_);
}

int SmtpConnection::ReportRefusal(int code) {
    return OnRefused(code, lastReply_);
}

int SmtpConnection::OnRefused(int /*code*/, const std::string& /*reply*/) {
    // 0 tells AuthenticateOnce to give up after a 535.
    return 0;
}

int SmtpConnection::OnError(int /*code*/, const std::string& /*reply*/) {
    return 0;
}

void SmtpConnection::OnReply(std::string_view /*command*/, int /*code*/,
                             const std::string& /*reply*/) {}

int SmtpConnection::OnSendProgress(std::string_view /*data*/, size_t /*sent*/, size_t /*total*/) {
    // 1 keeps the send going.
    return 1;
}

}  // namespace mail
