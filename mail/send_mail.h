#pragma once
// Sending one message: what TL_SendMail does, with the server's port, the
// clock and the reply time-out open to the caller.

#include <cstdint>

#include "platform/clock.h"
#include "platform/syslog_log.h"

namespace mail {

// The texts of one call; a null pointer means "none" as TL_SendMail says.
struct MailRequest {
    const char* server = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
    const char* to = nullptr;
    const char* cc = nullptr;
    const char* bcc = nullptr;
    const char* sender = nullptr;
    const char* subject = nullptr;
    const char* body = nullptr;
    const char* attachment = nullptr;
    bool useEsmtp = false;
};

struct MailTransport {
    uint16_t port = 0;                 // 0: the services database's "smtp" port
    platform::Clock* clock = nullptr;  // null: the real clock
    int replyTimeoutSeconds = 0;       // 0: the usual 30 seconds
    int64_t messageTimeoutMs = 0;      // the whole message's bound; 0: none
    const char* contentTypesFile = nullptr;  // null: the system's table
    platform::EventLog* eventLog = nullptr;  // null: the system log
};

// Result of a call: sent (the server accepted the message) or not.
constexpr int kMailSent = 4;
constexpr int kMailNotSent = 0;

// kMailSent or kMailNotSent. A message whose addresses, subject or
// attachment name could not be sent safely (control characters, too long)
// is refused before any connection is made. Never throws.
int SendMail(const MailRequest& request, const MailTransport& transport);

}  // namespace mail
