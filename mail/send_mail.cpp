/*
 * Sends one message from a MailRequest: SendMail runs SendMailOrThrow and turns any exception into
 * kMailNotSent. The message is built and checked with MessageFitsCommands before a SmtpConnection
 * exists. The connection then takes the transport's port, time-outs and event log and the
 * request's credentials, connects, sends the message and disconnects. Null request fields leave
 * the matching parts of the message empty.
 */
#include "mail/send_mail.h"

#include <string>

#include "mail/mime_encoding.h"
#include "mail/smtp_connection.h"
#include "mail/smtp_message.h"
#include "mail/tl_smtp_mail.h"

namespace mail {

namespace {

constexpr char kCharset[] = "iso-8859-1";

SmtpMessage BuildMessage(const MailRequest& request, platform::Clock& clock,
                         const MailTransport& transport) {
    // The message date comes from the clock's wall time.
    SmtpMessage message(MessageDate::Local(clock.wallSeconds()));
    if (transport.contentTypesFile != nullptr) {
        message.contentTypesFile = transport.contentTypesFile;
    }
    if (request.to != nullptr) {
        TL_ParseRecipientList(request.to, message.to);
    }
    if (request.cc != nullptr) {
        TL_ParseRecipientList(request.cc, message.cc);
    }
    if (request.bcc != nullptr) {
        TL_ParseRecipientList(request.bcc, message.bcc);
    }
    if (request.sender != nullptr) {
        // The same stripped text serves as the sender's name and address.
        const std::string sender = TL_RemoveLSGT(request.sender);
        message.sender = {sender, sender};
    }
    if (request.subject != nullptr) {
        message.subject = request.subject;
    }
    if (request.body != nullptr) {
        SmtpTextPart part;
        part.contentType = "text/plain";
        part.charset = kCharset;
        // Auto lets ChooseEncoding pick the body's encoding from its bytes.
        part.encoding = kEncodingAuto;
        part.text = request.body;
        message.textParts.push_back(std::move(part));
    }
    if (request.attachment != nullptr) {
        SmtpAttachmentPart part;
        part.charset = kCharset;
        part.encoding = kEncodingAuto;
        part.path = request.attachment;
        message.attachments.push_back(std::move(part));
    }
    return message;
}

int SendMailOrThrow(const MailRequest& request, const MailTransport& transport) {
    if (request.server == nullptr) {
        // Without a server nothing is tried.
        return kMailNotSent;
    }
    platform::Clock& clock = transport.clock != nullptr ? *transport.clock : platform::realClock();
    // Built before connecting, so that unsafe text never reaches a server.
    SmtpMessage message = BuildMessage(request, clock, transport);
    if (!SmtpConnection::MessageFitsCommands(message)) {
        return kMailNotSent;
    }
    // Port 0 means the services database's smtp port, or 25 when none is listed.
    SmtpConnection connection(request.useEsmtp, clock,
                              transport.port != 0 ? transport.port : SmtpConnection::LookupSmtpPort());
    // Only a positive time-out replaces the connection's own.
    if (transport.replyTimeoutSeconds > 0) {
        connection.SetReplyTimeout(transport.replyTimeoutSeconds);
    }
    connection.SetDialogueTimeout(transport.messageTimeoutMs);
    connection.SetEventLog(transport.eventLog);
    if (request.user != nullptr) {
        connection.SetUser(request.user);
    }
    if (request.password != nullptr) {
        connection.SetPassword(request.password);
    }
    if (!connection.Connect(request.server)) {
        // Connect cleans up after itself, so nothing is left to disconnect here.
        return kMailNotSent;
    }
    // SendMessage gives 0 only when the server accepted the data.
    const int result = connection.SendMessage(message) == 0 ? kMailSent : kMailNotSent;
    // Disconnect sends QUIT only while the dialogue is still open.
    connection.Disconnect();
    return result;
}

}  // namespace

int SendMail(const MailRequest& request, const MailTransport& transport) {
    try {
        return SendMailOrThrow(request, transport);
    } catch (...) {
        // Out of memory at worst; the caller only learns "not sent".
        return kMailNotSent;
    }
}

}  // namespace mail
