/*
 * Parses one operator control line into a ControlCommand. The line is split on whitespace and
 * lowercased, so verbs and arguments are case-insensitive, and is then matched verb by verb with
 * an exact word count. Numbers go through decimal, which accepts only digits up to a limit, and
 * command bytes go through hexByte. A failure leaves a short reason in error.
 */
#include "sim/control_command.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace sim {

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> out;
    std::string word;
    while (stream >> word) {
        for (char& c : word) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        out.push_back(word);
    }
    return out;
}

bool parseOnOff(const std::string& word, bool& on) {
    if (word == "on" || word == "off") {
        on = word == "on";
        return true;
    }
    return false;
}

// Plain decimal digits only, at most limit.
bool decimal(const std::string& word, unsigned limit, unsigned& value) {
    // Ten digits at most keeps v well within unsigned long long before the limit check; 4294967296
    // has ten digits and is then refused by any limit below it.
    if (word.empty() || word.size() > 10) {
        return false;
    }
    unsigned long long v = 0;
    for (char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > limit) {
        return false;
    }
    value = static_cast<unsigned>(v);
    return true;
}

// One byte in hex: "8b", "8B" or "0x8b".
bool hexByte(std::string word, unsigned& value) {
    // A bare 0x has size 2, so it is not stripped and then fails on the x.
    if (word.size() > 2 && word[0] == '0' && word[1] == 'x') {
        word = word.substr(2);
    }
    if (word.empty() || word.size() > 2) {
        return false;
    }
    value = 0;
    for (char c : word) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        // Only lowercase letters are handled, which holds because words lowercased the input
        // first: 8B arrives as 8b and gives 8 * 16 + 11 = 139.
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : c - 'a' + 10);
    }
    return true;
}

}  // namespace

std::optional<ControlCommand> parseControlCommand(const std::string& line, std::string& error) {
    const std::vector<std::string> w = words(line);
    ControlCommand command;
    using Kind = ControlCommand::Kind;
    if (w.empty()) {
        error = "empty command";
        return std::nullopt;
    }
    const std::string& verb = w[0];
    if (verb == "quit" && w.size() == 1) {
        command.kind = Kind::Quit;
        return command;
    }
    // mains and silent share one shape; parseOnOff fills command.on only when the second word is
    // on or off.
    if ((verb == "mains" || verb == "silent") && w.size() == 2 && parseOnOff(w[1], command.on)) {
        command.kind = verb == "mains" ? Kind::Mains : Kind::Silent;
        return command;
    }
    if (verb == "battery" && w.size() == 3 && w[1] == "low" && parseOnOff(w[2], command.on)) {
        command.kind = Kind::BatteryLow;
        return command;
    }
    if (verb == "alarm" && w.size() == 3) {
        // A bad alarm number is reported at once, but a valid number followed by a bad third word
        // falls through and ends as unknown command.
        if (!decimal(w[1], kMaxAlarmNumber, command.value)) {
            error = "bad alarm number";
            return std::nullopt;
        }
        if (parseOnOff(w[2], command.on)) {
            command.kind = Kind::Alarm;
            return command;
        }
    }
    // The kind is settled before the count, so fault foo 5 and fault foo x both give unknown
    // fault, while fault checksum x gives bad count.
    if (verb == "fault" && w.size() == 3) {
        if (w[1] == "checksum") {
            command.kind = Kind::FaultChecksum;
        } else if (w[1] == "noanswer") {
            command.kind = Kind::FaultNoAnswer;
        } else if (w[1] == "garbage") {
            command.kind = Kind::FaultGarbage;
        } else {
            error = "unknown fault";
            return std::nullopt;
        }
        if (!decimal(w[2], kMaxControlCount, command.value)) {
            error = "bad count";
            return std::nullopt;
        }
        return command;
    }
    if (verb == "busy" && w.size() == 2) {
        command.kind = Kind::Busy;
        if (!decimal(w[1], kMaxControlCount, command.value)) {
            error = "bad count";
            return std::nullopt;
        }
        return command;
    }
    if ((verb == "refuse" || verb == "adjust") && w.size() == 2) {
        command.kind = verb == "refuse" ? Kind::Refuse : Kind::Adjust;
        if (!hexByte(w[1], command.value)) {
            error = "bad command byte";
            return std::nullopt;
        }
        return command;
    }
    error = "unknown command";
    return std::nullopt;
}

}  // namespace sim
