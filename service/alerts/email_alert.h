#pragma once
// The e-mail alert: subject, sender and account from the mail settings, the
// message handed to the mail library.

#include <cstdint>
#include <functional>
#include <string>

namespace service {

// The mail library's send call (TL_SendMail in the service; a recorder in
// tests): 4 when the message was sent.
using SendMailFunction =
    std::function<int(const char* server, const char* user, const char* password, const char* to, const char* cc,
                      const char* bcc, const char* sender, const char* subject, const char* body,
                      const char* attachment, unsigned char flag)>;

// A whole alert mail (connecting, the dialogue and the upload) ends within
// this bound, whatever the server's pace.
inline constexpr int64_t kAlertMailDeadlineMs = 60000;

// The mail library's send with each whole message bounded by deadlineMs.
SendMailFunction BoundedMailSender(int64_t deadlineMs);

// Results of SendEmail besides the mail library's 4 (sent).
namespace email_result {
constexpr uint8_t kSent = 4;
constexpr uint8_t kNotSent = 128;
constexpr uint8_t kNoServer = 131;
constexpr uint8_t kNoRecipients = 134;
constexpr uint8_t kNoSender = 135;
constexpr uint8_t kNoSubject = 136;
constexpr uint8_t kNoBody = 137;
constexpr uint8_t kNoSettings = 6;
}  // namespace email_result

// The mail library's send, after checking the texts it needs: 4 (sent),
// 128 (not sent), or 131, 134 to 137 for a missing server, recipients,
// sender, subject or body (an empty subject or body passes).
uint8_t SendEmail(const SendMailFunction& send, const char* server, const char* user, const char* password,
                  const char* recipients, const char* cc, const char* bcc, const char* sender, const char* subject,
                  const char* body, const char* attachment, uint8_t flag);

// The word before "@computer" in the sender address when no return
// address is configured.
inline constexpr const char* kDefaultSenderWord = "Quorvex";

// The computer's name as the e-mail shows it: at most 32 characters,
// "UNKNOWN_COMPUTER" when there is none.
std::string EmailComputerName(const std::string& computerName);

// Sends body to recipients with the subject "Quorvex Alert from <computer>":
// 0 when sent, 6 when the mail settings cannot be read, else SendEmail's code.
uint8_t SendEmailAlert(const SendMailFunction& send, const std::string& installRoot, const std::string& computerName,
                       const std::string& recipients, const std::string& body);

}  // namespace service
