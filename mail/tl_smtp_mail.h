#pragma once
// The mail library's exported interface (libTLSMTPMail.so): sends one
// e-mail message per call by SMTP, with optional AUTH LOGIN.

#include <string>
#include <vector>

#include "mail/smtp_address.h"

// Sends one message. Every text may be null: a null server returns 0 at
// once; user null or empty: no authentication; to, cc, bcc: comma-separated
// address lists; sender with or without angle brackets; body: the plain-text
// part; attachment: the path of one file. useEsmtp non-zero greets with EHLO
// (and authenticates when a user is given), zero with HELO only.
// Returns 4 when the server accepted the message, else 0.
extern "C" int TL_SendMail(const char* server, const char* user, const char* password,
                           const char* to, const char* cc, const char* bcc, const char* sender,
                           const char* subject, const char* body, const char* attachment,
                           unsigned char useEsmtp);

// TL_SendMail with a bound on the whole message: connecting, the dialogue
// and the upload end within messageTimeoutMs (0: only each reply is
// bounded), so that a server answering slowly cannot hold a caller that has
// other alerts to send.
extern "C" int TL_SendMailWithin(const char* server, const char* user, const char* password,
                                 const char* to, const char* cc, const char* bcc, const char* sender,
                                 const char* subject, const char* body, const char* attachment,
                                 unsigned char useEsmtp, long messageTimeoutMs);

// Appends one address per comma-separated piece of list, empty pieces
// included; each address passes through TL_RemoveLSGT, its name stays empty.
void TL_ParseRecipientList(const char* list, std::vector<CSmtpAddress>& out);

// A copy of text with every "<" and ">" made a blank and the white space at
// both ends trimmed.
std::string TL_RemoveLSGT(const char* text);
std::string TL_RemoveLSGT(const std::string& text);
