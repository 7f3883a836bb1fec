/*
 * Fills the live-value tokens of event texts. ReplaceToken does every replacement: it walks the
 * text left to right and stops once a replacement would reach the 509-character limit.
 * SubstituteValueToken picks one token by event number, and SubstituteMailCommandTokens applies
 * seven tokens in a fixed order. Because "$MESSAGE" is filled before the later tokens, any
 * "$POP3SUBCOMMAND" or "$RESULT" inside the inserted table text is filled too.
 */
#include "service/events/event_text.h"

namespace service {

namespace {

constexpr uint32_t kCountdownEvent = 0;
constexpr uint32_t kAnomaliesEvent = 19;
constexpr long kNoCountdown = 1000;
constexpr const char* kNoCountdownShown = "999";

}  // namespace

void ReplaceToken(std::string& text, const std::string& token, const std::string& value) {
    // An empty token would match at every position, so there is nothing to replace.
    if (token.empty()) return;
    size_t from = 0;
    while (true) {
        const size_t at = text.find(token, from);
        // The check uses the length after this one replacement. For a 500-character text,
        // "$MINUTES" (8) to "999" (3) gives 495 and is replaced, but a 20-character value gives
        // 512 and stops. No underflow is possible, since a found token fits in the text.
        if (at == std::string::npos || text.size() - token.size() + value.size() >= kEventTextLimit) {
            return;
        }
        text.replace(at, token.size(), value);
        // Searching resumes after the inserted value, so a value containing the token cannot loop.
        from = at + value.size();
    }
}

void SubstituteValueToken(uint32_t event, long value, std::string& text) {
    if (event == kCountdownEvent) {
        ReplaceToken(text, "$MINUTES", value == kNoCountdown ? kNoCountdownShown : std::to_string(value));
    } else if (event == kAnomaliesEvent) {
        ReplaceToken(text, "$ANOMALIES", std::to_string(value));
    }
}

std::string MailSubcommandName(int parameter) {
    static const char* const kNames[] = {"NOOP",     "PING",     "STATUS",    "STEST",  "BTEST",    "ALERT24",
                                         "EMAILSET", "EMAILCLR", "BLOCKDUMP", "HMIMIC", "HBATTERY", "PREC"};
    // An out-of-range parameter gives an empty name, so "$POP3SUBCOMMAND" is replaced by nothing.
    if (parameter < 0 || parameter >= static_cast<int>(sizeof kNames / sizeof kNames[0])) return std::string();
    return kNames[parameter];
}

void SubstituteMailCommandTokens(uint32_t event, int16_t parameter, uint8_t extra, const std::string& tableText,
                                 const std::string& machineName, std::string& text) {
    ReplaceToken(text, "$MSGNUM", std::to_string(event));
    ReplaceToken(text, "$MESSAGE", tableText);
    ReplaceToken(text, "$MACHINE", machineName);
    ReplaceToken(text, "$POP3SUBCOMMAND", MailSubcommandName(parameter));
    ReplaceToken(text, "$RESULT", extra != 0 ? "OK" : "BAD");
    ReplaceToken(text, "$RET", "\r");
    ReplaceToken(text, "$WAIT", "\n");
}

}  // namespace service
