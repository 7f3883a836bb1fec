/*
 * Stands in front of another FrontEnd as a card's telnet menu, driven by stage_. onConnect sends
 * three option requests, and their answers, or a timeout in onTick, bring the password prompt.
 * lineEntered then moves through Password, Menu and Confirm as lines are entered. menuBytes strips
 * telnet commands and echoes and collects input; from pass-through on, onBytes feeds passThrough,
 * which forwards to the wrapped UPS and watches for the exit sequence. The wrapped front end
 * always gets its ticks, but its unprompted output is only passed on during pass-through.
 */
#include "sim/telnet_front_end.h"

namespace sim {

namespace {

// IAC introduces a telnet command; the option verbs WILL through DONT run from 251 to 254 and each
// takes one option byte after it.
constexpr uint8_t kIac = 0xFF;
constexpr uint8_t kWill = 251;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kEcho = 1;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kTerminalType = 24;

constexpr const char* kBanner = "\r\nSimulated UPS network card\r\n";
constexpr const char* kPasswordPrompt = "Password: ";
constexpr const char* kWrongPassword = "\r\nWrong password.\r\n";
constexpr const char* kMainMenu =
    "\r\n------- Main Menu -------\r\n"
    "\r\n"
    "     1. Device Manager\r\n"
    "     2. Network\r\n"
    "     3. System\r\n"
    "     4. UPS Pass-Through\r\n"
    "     5. Logout\r\n"
    "\r\n> ";
constexpr const char* kConfirm = "\r\nEnter UPS pass-through mode (y/n)? ";
constexpr const char* kPassThroughOn =
    "\r\nUPS pass-through mode. Type the exit code on a line of its own to Exit this mode.\r\n";
constexpr const char* kPassThroughOff = "\r\nUPS pass-through mode ended.\r\n";

void appendTelnetText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

TelnetFrontEnd::TelnetFrontEnd(const SimContext& context, std::unique_ptr<FrontEnd> ups, TelnetConfig config)
    : context_(context), ups_(std::move(ups)), config_(std::move(config)) {}

// Alarm knowledge is that of the wrapped UPS; the menu adds none.
bool TelnetFrontEnd::knowsAlarm(unsigned number) const { return ups_->knowsAlarm(number); }

// Resets every per-connection field so a reconnect starts clean; the reply carries three option
// requests, matching kOptionRequests.
Bytes TelnetFrontEnd::onConnect(const SimTime& now) {
    stage_ = Stage::Negotiating;
    connectedAtMs_ = now.realMs;
    optionAnswers_ = 0;
    pendingCommand_.clear();
    line_.clear();
    lastWasCr_ = false;
    exitMatch_.clear();
    context_.log.textLine("CONNECT", "telnet");
    return Bytes{kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead, kIac, kDo, kTerminalType};
}

// Moving to Password here makes the prompt go out once, whichever comes first, the third answer or
// the timeout.
Bytes TelnetFrontEnd::prompt() {
    stage_ = Stage::Password;
    Bytes out;
    appendTelnetText(out, std::string(kBanner) + kPasswordPrompt);
    return out;
}

// With answers missing, the first tick 300 ms or more after connecting sends the prompt, and that
// tick does not run the UPS.
Bytes TelnetFrontEnd::onTick(const SimTime& now) {
    if (stage_ == Stage::Negotiating && now.realMs - connectedAtMs_ >= kNegotiationWaitMs) {
        return prompt();
    }
    Bytes out = ups_->onTick(now);
    // What the UPS says by itself reaches the peer only through pass-through.
    return stage_ == Stage::PassThrough ? out : Bytes{};
}

Bytes TelnetFrontEnd::onBytes(const Bytes& received, const SimTime& now) {
    if (stage_ == Stage::PassThrough) {
        return passThrough(received, now);
    }
    return menuBytes(received, now);
}

// pendingCommand_ holds IAC and up to two more bytes. A second byte outside 251..254 ends a
// two-byte command, while an option verb also needs its option byte. Only option commands are
// logged as hex and counted toward optionAnswers_; others are dropped. A false return means all of
// received has been taken, so the caller stops.
bool TelnetFrontEnd::telnetCommand(const Bytes& received, size_t& i) {
    // Commands may arrive split across reads: complete them first.
    while (pendingCommand_.size() < 3 && i < received.size()) {
        pendingCommand_.push_back(received[i++]);
        if (pendingCommand_.size() == 2 && (pendingCommand_[1] < kWill || pendingCommand_[1] > kDont)) {
            break;  // a two-byte command
        }
    }
    const bool option = pendingCommand_.size() >= 2 && pendingCommand_[1] >= kWill && pendingCommand_[1] <= kDont;
    if (option && pendingCommand_.size() < 3) {
        return false;
    }
    if (pendingCommand_.size() < 2) {
        return false;
    }
    if (option) {
        context_.log.textLine("TELNET", hexText(pendingCommand_));
        ++optionAnswers_;
    }
    pendingCommand_.clear();
    return true;
}

// Bytes are handled one at a time: telnet commands first, including one left unfinished by an
// earlier read, then line editing.
Bytes TelnetFrontEnd::menuBytes(const Bytes& received, const SimTime& now) {
    Bytes out;
    for (size_t i = 0; i < received.size();) {
        if (!pendingCommand_.empty() || received[i] == kIac) {
            if (!telnetCommand(received, i)) {
                break;
            }
            // The prompt comes as soon as the third answer arrives, even in mid-read, and later
            // data in the same read is then taken as password input.
            if (stage_ == Stage::Negotiating && optionAnswers_ >= kOptionRequests) {
                const Bytes greeting = prompt();
                out.insert(out.end(), greeting.begin(), greeting.end());
            }
            continue;
        }
        const uint8_t byte = received[i++];
        if (stage_ == Stage::Negotiating || stage_ == Stage::Idle) {
            continue;  // typed before the prompt: dropped
        }
        // LF right after CR is echoed but ends no second line, so CR LF, a lone CR and a lone LF
        // each enter exactly one line.
        if (byte == '\n' && lastWasCr_) {
            lastWasCr_ = false;
            out.push_back(byte);
            continue;
        }
        lastWasCr_ = byte == '\r';
        if (byte == '\r' || byte == '\n') {
            out.push_back(byte);
            const Bytes screen = lineEntered(now);
            out.insert(out.end(), screen.begin(), screen.end());
            if (stage_ == Stage::PassThrough) {
                // What follows the confirmation's line end already goes to the UPS.
                if (lastWasCr_ && i < received.size() && received[i] == '\n') {
                    ++i;
                }
                lastWasCr_ = false;
                // The rest of this read goes to passThrough. Its exit sequence begins with CR LF,
                // so the exit code only ends pass-through after a line end sent in pass-through.
                const Bytes rest(received.begin() + static_cast<std::ptrdiff_t>(i), received.end());
                const Bytes answer = passThrough(rest, now);
                out.insert(out.end(), answer.begin(), answer.end());
                break;
            }
            continue;
        }
        // Other control bytes and non-ASCII bytes are neither stored nor echoed.
        if (byte < 0x20 || byte > 0x7E) {
            continue;
        }
        if (line_.size() < kMaxLine) {
            line_.push_back(static_cast<char>(byte));
        }
        // Each password character echoes as a star, so the password never shows on the peer's
        // screen.
        out.push_back(stage_ == Stage::Password ? '*' : byte);
    }
    return out;
}

// The line is taken and cleared first, so the next line starts empty whatever stage follows.
Bytes TelnetFrontEnd::lineEntered(const SimTime&) {
    const std::string line = line_;
    line_.clear();
    Bytes out;
    switch (stage_) {
        case Stage::Password:
            // Exact comparison with no trimming and case counting; a wrong password prompts again,
            // with no limit on tries.
            if (line == config_.password) {
                context_.log.textLine("LOGIN", "telnet");
                stage_ = Stage::Menu;
                appendTelnetText(out, kMainMenu);
            } else {
                context_.log.textLine("LOGIN", "failed");
                appendTelnetText(out, std::string(kWrongPassword) + kPasswordPrompt);
            }
            break;
        case Stage::Menu:
            context_.log.textLine("MENU", line);
            if (line == "4") {
                stage_ = Stage::Confirm;
                appendTelnetText(out, kConfirm);
            } else if (line == "5") {
                stage_ = Stage::Password;
                appendTelnetText(out, std::string(kBanner) + kPasswordPrompt);
            } else {
                appendTelnetText(out, kMainMenu);
            }
            break;
        case Stage::Confirm:
            context_.log.textLine("MENU", line);
            // Only y or Y enters pass-through; anything else goes back to the menu.
            if (line == "y" || line == "Y") {
                context_.log.textLine("PASSTHROUGH", "on");
                stage_ = Stage::PassThrough;
                exitMatch_.clear();
                appendTelnetText(out, kPassThroughOn);
            } else {
                stage_ = Stage::Menu;
                appendTelnetText(out, kMainMenu);
            }
            break;
        default: break;
    }
    return out;
}

Bytes TelnetFrontEnd::passThrough(const Bytes& received, const SimTime& now) {
    // Bytes that could start the exit sequence are held back until it is
    // clear whether they do; the rest goes to the UPS as it comes.
    const std::string exit = "\r\n" + config_.exitCode + "\r\n";
    Bytes forward;
    for (uint8_t byte : received) {
        // exitMatch_ is always shorter than exit here, since a full match clears it, so the index
        // stays in range. Example with exit code 12: exit is CR LF 1 2 CR LF; if 3 arrives after
        // CR LF 1, the held CR LF 1 are forwarded, then 3.
        if (byte == static_cast<uint8_t>(exit[exitMatch_.size()])) {
            exitMatch_.push_back(static_cast<char>(byte));
            if (exitMatch_.size() < exit.size()) {
                continue;
            }
            // Bytes before the sequence in this read still reach the UPS, and its reply comes
            // ahead of the menu; bytes after the sequence in this read are not looked at.
            exitMatch_.clear();
            Bytes out = forward.empty() ? Bytes{} : ups_->onBytes(forward, now);
            context_.log.textLine("PASSTHROUGH", "exit");
            stage_ = Stage::Menu;
            appendTelnetText(out, std::string(kPassThroughOff) + kMainMenu);
            return out;
        }
        // On a mismatch the held bytes are released in order, and the new byte may itself start a
        // fresh match if it is CR.
        forward.insert(forward.end(), exitMatch_.begin(), exitMatch_.end());
        exitMatch_.clear();
        if (byte == static_cast<uint8_t>(exit[0])) {
            exitMatch_.push_back(static_cast<char>(byte));
        } else {
            forward.push_back(byte);
        }
    }
    // A partial match at the end of a read stays in exitMatch_ for the next one.
    return forward.empty() ? Bytes{} : ups_->onBytes(forward, now);
}

}  // namespace sim
