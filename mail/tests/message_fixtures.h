#pragma once
// Messages the way TL_SendMail fills them, with the exact text each must
// render to (body only, body and attachment, attachment only, missing
// attachment).

#include <cstdint>
#include <string>
#include <vector>

#include "mail/smtp_message.h"
#include "mail_test_helpers.h"

namespace mail_test {

constexpr uint32_t kFixtureTick = 0x1234ABCD;
constexpr char kFixtureBoundary[] = "CSmtpMsgPart123X456_000_1234ABCD";

// Tuesday, 5 March 2024, 09:07:03, five and a half hours east of UTC.
mail::MessageDate FixtureDate();

struct MessageFixture {
    std::string name;
    mail::SmtpMessage message;
    std::string golden;                    // the expected render
    std::vector<std::string> parts;        // PART lines Python's reader must print
};

// A text/plain part in iso-8859-1, its encoding picked by content.
mail::SmtpTextPart PlainTextPart(const std::string& text);
// From ups@example.com to ops@example.com, with one text part.
mail::SmtpMessage SimpleMessage(const std::string& body = "text");

// The fixtures; their files (attachments, content-type table) go into dir.
std::vector<MessageFixture> GoldenMessages(const TempDir& dir);

}  // namespace mail_test
