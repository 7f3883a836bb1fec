/*
 * Builds broadcast messages and writes them to users' terminals. IsMessageRecipient accepts a user
 * name or kAllUsers, and TerminalText strips control bytes so message text cannot drive a
 * terminal. TerminalMessenger::Deliver wraps the text in a banner once and writes it to each
 * matching session's terminal line taken from the utmp file. A line must pass isSafeLine, and the
 * opened file must be a character device and a tty before any byte is written. RecordingMessenger
 * applies the same name check and only records deliveries in memory.
 */
#include "platform/user_message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/error_text.h"
#include "platform/file_descriptor.h"

namespace platform {

namespace {

constexpr size_t kMaxUserName = 32;

// ASCII letters, digits, '.', '_' and '-': the alphabet shared by user names and terminal lines.
bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A terminal line from the login records that stays below the device folder:
// "pts/3", "tty1"; never absolute, never with a ".." part.
bool isSafeLine(const std::string& line) {
    // '/' is allowed so "pts/3" passes. ".." is refused anywhere, even inside a name such as
    // "a..b".
    if (line.empty() || line[0] == '/' || line.find("..") != std::string::npos) return false;
    for (char c : line) {
        if (!isNameCharacter(c) && c != '/') return false;
    }
    return true;
}

// Retries after EINTR and after partial writes. Any other error, including EAGAIN from a full
// non-blocking terminal, fails that terminal, and bytes already written stay written.
bool writeWhole(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool IsMessageRecipient(const std::string& recipient) {
    // kAllUsers is tested first because it would fail the character rules below.
    if (recipient == kAllUsers) return true;
    if (recipient.empty() || recipient.size() > kMaxUserName || recipient[0] == '-') return false;
    for (size_t i = 0; i < recipient.size(); ++i) {
        const char c = recipient[i];
        if (!isNameCharacter(c) && !(c == '$' && i + 1 == recipient.size())) return false;
    }
    return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i], 0 when none
// starts there.
size_t utf8SequenceAt(const std::string& text, size_t i) {
    // Lead bytes 0xC2 to 0xDF start two-byte sequences, 0xE0 to 0xEF three, and 0xF0 to 0xF4 four.
    // Only the 10xxxxxx continuation pattern is checked. For example, "\xe2\x82\xac" gives 3.
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                                          : 0;
    // A sequence cut off at the end of the text gives 0, so its lead byte is then handled on its
    // own.
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

std::string TerminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\r\n";
        } else if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
            out += static_cast<char>(c);
        } else if (const size_t length = c >= 0x80 ? utf8SequenceAt(text, i) : 0; length > 0) {
            // C1 controls, U+0080 to U+009F, go like C0 ones: terminals act on
            // them (0x9B opens an escape sequence).
            const bool c1 = c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
            // The encoded CSI "\xc2\x9b" is dropped whole, while the no-break space "\xc2\xa0" is
            // kept.
            if (!c1) out.append(text, i, length);
            // Skips the rest of the sequence; the loop's ++i steps past its last byte.
            i += length - 1;
        } else if (c >= 0xA0) {
            out += static_cast<char>(c);  // text in another encoding passes
        }
        // Raw bytes 0x80 to 0x9F outside a UTF-8 character are C1 controls.
    }
    return out;
}

TerminalMessenger::TerminalMessenger(std::string from, std::string utmpPath, std::string devFolder)
    : from_(std::move(from)), utmpPath_(std::move(utmpPath)), devFolder_(std::move(devFolder)) {}

std::string TerminalMessenger::Banner(const std::string& text) const {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char when[64] = {};
    std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &local);
    // The BEL is added after filtering, so the banner rings while the caller's text cannot. The
    // sender, host and text are each filtered.
    return "\r\n\aBroadcast message from " + TerminalText(from_) + "@" + TerminalText(host) + " (" + when +
           "):\r\n\r\n" + TerminalText(text) + "\r\n";
}

bool TerminalMessenger::Deliver(const std::string& recipient, const std::string& text, std::string* error) {
    if (!IsMessageRecipient(recipient)) {
        // The rejected name is filtered too, so its bytes cannot reach a terminal through the
        // error text.
        setError(error, "not a user name: \"" + TerminalText(recipient) + "\"");
        return false;
    }
    const std::string bytes = Banner(text);
    size_t delivered = 0;
    for (const LoginSession& session : LoginSessions(utmpPath_)) {
        // kAllUsers matches every session; otherwise the user must match exactly.
        if (recipient != kAllUsers && session.user != recipient) continue;
        if (!isSafeLine(session.line)) continue;
        // Non-blocking: a terminal with stopped output must not hold us.
        UniqueFd terminal(::open((devFolder_ + "/" + session.line).c_str(),
                                 O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!terminal.valid()) continue;
        struct stat info {};
        // fstat and isatty check the descriptor that was opened, so the checks apply to the very
        // file that will be written.
        if (::fstat(terminal.get(), &info) != 0 || !S_ISCHR(info.st_mode) || !::isatty(terminal.get())) continue;
        if (writeWhole(terminal.get(), bytes)) ++delivered;
    }
    // One complete write to any terminal is enough; a user with several sessions succeeds if at
    // least one of them took the message.
    if (delivered == 0) {
        setError(error, recipient == kAllUsers ? std::string("no user terminal took the message")
                                               : "no terminal of " + recipient + " took the message");
        return false;
    }
    return true;
}

bool RecordingMessenger::Deliver(const std::string& recipient, const std::string& text, std::string* error) {
    // The hook runs on every call, including calls then refused for a bad name.
    if (beforeEach) beforeEach();
    if (!IsMessageRecipient(recipient)) {
        setError(error, "not a user name");
        return false;
    }
    deliveries.emplace_back(recipient, text);
    return true;
}

}  // namespace platform
