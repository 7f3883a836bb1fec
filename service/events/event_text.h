#pragma once
// The live values an event text can carry: tokens such as "$MINUTES" are
// replaced when an event is raised, logged or read back.

#include <cstdint>
#include <string>

namespace service {

// Texts grow no further than this by replacements.
constexpr size_t kEventTextLimit = 509;

// Replaces the occurrences of token, from the start of the text on; stops
// at a replacement that would make the text 509 characters or longer, which
// keeps the token from there on. A value that itself holds the token is not
// searched again.
void ReplaceToken(std::string& text, const std::string& token, const std::string& value);

// "$MINUTES" for event 0 (the value 1000, no countdown, shows as 999) and
// "$ANOMALIES" for event 19; other events keep their text.
void SubstituteValueToken(uint32_t event, long value, std::string& text);

// The tokens of the mail-command events 16 and 17, in order: "$MSGNUM",
// "$MESSAGE" (the event's table text), "$MACHINE", "$POP3SUBCOMMAND" (by
// the parameter), "$RESULT" (by the extra byte), "$RET" and "$WAIT".
void SubstituteMailCommandTokens(uint32_t event, int16_t parameter, uint8_t extra, const std::string& tableText,
                                 const std::string& machineName, std::string& text);

// The name of a mail sub-command (0 "NOOP" to 11 "PREC"); empty for others.
std::string MailSubcommandName(int parameter);

}  // namespace service
