/*
 * Sends one alert mail. SendEmailAlert reads the mail settings, builds the subject and sender, and
 * hands everything to SendEmail. SendEmail checks the texts and calls the injected send function.
 * BoundedMailSender makes such a function, one that passes a deadline covering each whole message
 * to the mail library.
 */
#include "service/alerts/email_alert.h"

#include <cstdio>

#include "mail/tl_smtp_mail.h"
#include "service/alerts/email_settings.h"

namespace service {

namespace {

constexpr size_t kComputerNameMax = 32;
constexpr const char* kUnknownComputer = "UNKNOWN_COMPUTER";

bool missingOrEmpty(const char* text) { return text == nullptr || *text == '\0'; }

// Prints the reason on standard output and returns the refusal code.
uint8_t refuse(uint8_t code, const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
    return code;
}

}  // namespace

uint8_t SendEmail(const SendMailFunction& send, const char* server, const char* user, const char* password,
                  const char* recipients, const char* cc, const char* bcc, const char* sender, const char* subject,
                  const char* body, const char* attachment, uint8_t flag) {
    // Server, recipients and sender must be present and non-empty, while subject and body need
    // only be present. The checks run in this order, so a call lacking both server and sender gets
    // 131.
    if (missingOrEmpty(server)) return refuse(email_result::kNoServer, "SendEmail failed due to NULL SMTPServer");
    if (missingOrEmpty(recipients))
        return refuse(email_result::kNoRecipients, "SendEmail failed due to NULL recipients");
    if (missingOrEmpty(sender)) return refuse(email_result::kNoSender, "SendEmail failed due to NULL sender");
    if (subject == nullptr) return refuse(email_result::kNoSubject, "SendEmail failed due to NULL subject");
    if (body == nullptr) return refuse(email_result::kNoBody, "SendEmail failed due to NULL body");
    // With no send function the result is not sent, and nothing is printed.
    if (!send) return email_result::kNotSent;
    const int sent = send(server, user, password, recipients, cc, bcc, sender, subject, body, attachment, flag);
    // Any nonzero result from the send function counts as sent.
    return sent != 0 ? email_result::kSent : email_result::kNotSent;
}

SendMailFunction BoundedMailSender(int64_t deadlineMs) {
    return [deadlineMs](const char* server, const char* user, const char* password, const char* to, const char* cc,
                        const char* bcc, const char* sender, const char* subject, const char* body,
                        const char* attachment, unsigned char flag) {
        return TL_SendMailWithin(server, user, password, to, cc, bcc, sender, subject, body, attachment, flag,
                                 static_cast<long>(deadlineMs));
    };
}

std::string EmailComputerName(const std::string& computerName) {
    if (computerName.empty()) return kUnknownComputer;
    // Example: a 40-character name keeps its first 32 characters.
    return computerName.substr(0, kComputerNameMax);
}

uint8_t SendEmailAlert(const SendMailFunction& send, const std::string& installRoot, const std::string& computerName,
                       const std::string& recipients, const std::string& body) {
    const std::string computer = EmailComputerName(computerName);
    const std::string subject = "Quorvex Alert from " + computer;
    EmailSettings settings;
    if (!ReadEmailSettings(installRoot, settings)) return email_result::kNoSettings;
    // The configured return address is used only when the file has a trailer and its flag is set.
    // Otherwise the sender is the default word at the computer's name, in angle brackets either
    // way.
    const std::string sender = settings.hasTrailer && settings.useReturnAddress != 0
                                   ? "<" + settings.returnAddress + ">"
                                   : DefaultSenderAddress(kDefaultSenderWord, computer);
    const uint8_t result =
        SendEmail(send, settings.smtpServer.c_str(), settings.smtpUser.c_str(), settings.smtpPassword.c_str(),
                  recipients.c_str(), nullptr, nullptr, sender.c_str(), subject.c_str(), body.c_str(), nullptr,
                  settings.smtpFlag);
    // Sent maps to 0, and every other code passes through unchanged.
    return result == email_result::kSent ? 0 : result;
}

}  // namespace service
