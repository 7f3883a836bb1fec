/*
 * Provides the library's C entry points and two address-text helpers. TL_SendMailWithin copies its
 * raw arguments into a mail::MailRequest, sets the whole-message timeout on a MailTransport and
 * returns mail::SendMail's result. TL_SendMail is the same call with no whole-message bound.
 * TL_ParseRecipientList splits a comma-separated list and cleans each piece with TL_RemoveLSGT.
 */
#include "mail/tl_smtp_mail.h"


#include "mail/send_mail.h"

extern "C" int TL_SendMailWithin(const char* server, const char* user, const char* password,
                                 const char* to, const char* cc, const char* bcc, const char* sender,
                                 const char* subject, const char* body, const char* attachment,
                                 unsigned char useEsmtp, long messageTimeoutMs) {
    mail::MailRequest request;
    request.server = server;
    request.user = user;
    request.password = password;
    request.to = to;
    request.cc = cc;
    request.bcc = bcc;
    request.sender = sender;
    request.subject = subject;
    request.body = body;
    request.attachment = attachment;
    // Any non-zero byte selects ESMTP.
    request.useEsmtp = useEsmtp != 0;
    mail::MailTransport transport;
    // Zero or negative timeouts both become 0, which bounds only each reply.
    transport.messageTimeoutMs = messageTimeoutMs > 0 ? messageTimeoutMs : 0;
    return mail::SendMail(request, transport);
}

extern "C" int TL_SendMail(const char* server, const char* user, const char* password,
                           const char* to, const char* cc, const char* bcc, const char* sender,
                           const char* subject, const char* body, const char* attachment,
                           unsigned char useEsmtp) {
    // Passes 0, so only each reply is bounded.
    return TL_SendMailWithin(server, user, password, to, cc, bcc, sender, subject, body, attachment, useEsmtp, 0);
}

void TL_ParseRecipientList(const char* list, std::vector<CSmtpAddress>& out) {
    const std::string text = list != nullptr ? list : "";
    size_t start = 0;
    for (;;) {
        // Splits at every comma, with no quote handling. "a,,b" gives "a", "", "b", and a trailing
        // comma adds a final empty piece.
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        out.push_back({std::string(), TL_RemoveLSGT(text.substr(start, end - start))});
        if (comma == std::string::npos) {
            return;
        }
        start = comma + 1;
    }
}

std::string TL_RemoveLSGT(const std::string& text) {
    std::string result = text;
    // Brackets are turned into blanks before trimming, so "<x>" trims to "x" while an inner
    // bracket leaves a blank behind.
    for (char& c : result) {
        if (c == '<' || c == '>') {
            c = ' ';
        }
    }
    const char* whiteSpace = " \t\r\n\v\f";
    const size_t first = result.find_first_not_of(whiteSpace);
    // Text made only of white space or brackets, such as "<>", yields an empty string.
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = result.find_last_not_of(whiteSpace);
    return result.substr(first, last - first + 1);
}

std::string TL_RemoveLSGT(const char* text) {
    // Null is treated as empty text, so the result is empty.
    return TL_RemoveLSGT(std::string(text != nullptr ? text : ""));
}
