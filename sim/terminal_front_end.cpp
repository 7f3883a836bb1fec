/*
 * Emulates a UPS's serial service terminal over the shared SimContext. onBytes edits and echoes a
 * line, and each carriage return runs it through run, then prints the OK prompt. The display
 * commands f and d need no login. Service commands need the password line first and act on the
 * shared UpsState or on settings held here. A speed change from pr 95 reaches the line only after
 * the whole read is answered, and onTick never produces output.
 */
#include "sim/terminal_front_end.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr const char* kPrompt = "OK";
constexpr const char* kLineEnd = "\r\n";
constexpr const char* kUnknown = "?";
constexpr const char* kLoginRequired = "Log in first";
constexpr const char* kBadValue = "Bad value";
constexpr size_t kShownText = 15;  // a 16-byte field with its terminator

// Menu parameter 95: speed codes.
struct BaudCode {
    unsigned code;
    uint32_t baud;
};
// Only these four codes are accepted by pr 95; a line speed not listed shows as code 13 at start.
constexpr BaudCode kBaudCodes[] = {{7, 1200}, {9, 2400}, {11, 4800}, {13, 9600}};
// Upper limits for pr 99 and pr ar; ar also refuses 0.
constexpr unsigned kConsoleControlHighest = 15;
constexpr unsigned kRestartDelayHighest = 9999;

// Models numbered in the other family (modes shifted by one).
constexpr uint16_t kOtherFamily[] = {956, 957, 970, 971, 972};

// Alarms shown as bits of the front-panel line's hexadecimal digits.
struct PanelBit {
    unsigned alarm;
    size_t position;
    unsigned mask;
};
// When an entry's alarm is set, its mask is ORed into the digit at its position; several alarms
// share a digit, so the digit is the sum of their masks.
constexpr PanelBit kPanelBits[] = {
    {10, 20, 1},  {9, 20, 2},   {25, 20, 4},  {203, 20, 8}, {126, 21, 1}, {68, 21, 4},  {149, 22, 1}, {31, 22, 2},
    {82, 22, 4},  {12, 22, 8},  {73, 23, 1},  {201, 23, 4}, {34, 23, 8},  {223, 67, 1}, {6, 67, 4},
};
// Battery low comes from UpsState::batteryLow instead of an alarm number, so knowsAlarm does not
// include it.
constexpr size_t kBatteryLowPosition = 21;
constexpr unsigned kBatteryLowMask = 2;
// The device's low-battery setting ("d lb") and its other fixed settings.
constexpr unsigned kLowBatterySetting = 3000;
constexpr unsigned kLowBatteryWarningMinutes = 2;
constexpr unsigned kAudibleTestSetting = 1;
constexpr double kFrequencyTolerance = 3;

// Clamped to what width digits can show, rounded, then zero-padded: digits(230.4, 4) is 0230,
// digits(12345, 4) is 9999, and negatives give 0000.
std::string digits(double value, int width) {
    const double limit = std::pow(10.0, width) - 1;
    const long number = static_cast<long>(std::lround(std::clamp(value, 0.0, limit)));
    char text[16];
    std::snprintf(text, sizeof text, "%0*ld", width, number);
    return text;
}

// Negative values print as zero, e.g. fixed(-1.5, 1) is 0.0.
std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::max(0.0, value));
    return text;
}

// Right-aligned in four columns, e.g. 13 becomes two blanks and 13.
std::string padded(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%4u", value);
    return text;
}

// One to five digits only, so strtoul cannot overflow; value is written even when it exceeds
// highest, and callers use it only on a true return.
bool parseNumber(const std::string& text, unsigned highest, unsigned& value) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return value <= highest;
}

// Every text is six characters wide so the tr line keeps its layout; Failed and Aborted both read
// FAILED.
std::string testText(TestResult result) {
    switch (result) {
        case TestResult::Passed: return "PASSED";
        case TestResult::Failed:
        case TestResult::Aborted: return "FAILED";
        case TestResult::InProgress: return "TEST  ";
        default: return "NONE  ";
    }
}

}  // namespace

// The speed code starts at 13 and is replaced by the code whose speed equals the line's current
// baud, if there is one.
TerminalFrontEnd::TerminalFrontEnd(const SimContext& context, const XcpModel& model, std::string password)
    : context_(context), model_(model), password_(std::move(password)) {
    baudCode_ = 13;
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.baud == context_.line.baud) {
            baudCode_ = entry.code;
        }
    }
}

// True only for the alarm numbers in kPanelBits, the ones the front-panel line can show.
bool TerminalFrontEnd::knowsAlarm(unsigned number) const {
    return std::any_of(std::begin(kPanelBits), std::end(kPanelBits),
                       [number](const PanelBit& bit) { return bit.alarm == number; });
}

Bytes TerminalFrontEnd::onTick(const SimTime&) { return {}; }

// LF and unlisted control bytes are ignored, and backspace edits the line without echoing. Each CR
// answers; e.g. "d rw" gives CR LF, the rating, CR LF, then OK with no line end after it.
Bytes TerminalFrontEnd::onBytes(const Bytes& received, const SimTime& now) {
    std::string out;
    for (uint8_t byte : received) {
        if (byte == '\r') {
            const std::string line = line_;
            line_.clear();
            out += kLineEnd;
            const std::string answer = run(line, now.seconds);
            if (!answer.empty()) {
                out += answer + kLineEnd;
            }
            out += kPrompt;
        } else if (byte == 3) {  // ^C drops the line
            line_.clear();
        } else if (byte == 8) {
            if (!line_.empty()) {
                line_.pop_back();
            }
        } else if (byte >= 0x20 && byte <= 0x7E && line_.size() < kMaxLine) {
            line_.push_back(static_cast<char>(byte));
            out.push_back(static_cast<char>(byte));
        }
    }
    // Applied after the loop so every reply of this read, the one confirming the change included,
    // goes out before the speed changes.
    if (newBaud_ != 0) {
        context_.line.baud = newBaud_;
        newBaud_ = 0;
    }
    return Bytes(out.begin(), out.end());
}

std::string TerminalFrontEnd::run(const std::string& line, double now) {
    if (line.empty()) {
        return {};
    }
    // The password is tested first, so it logs in from any state, even when already logged in.
    if (line == password_) {
        loggedIn_ = true;
        context_.log.textLine("LOGIN", "terminal");
        return "Service mode";
    }
    // Reading commands need no login.
    if (line == "f") {
        return frontPanel(now);
    }
    if (line.compare(0, 2, "d ") == 0) {
        return display(line.substr(2));
    }
    const bool service = line == "pw" || line == "sm a" || line == "stst" || line == "shutup" ||
                         line == "unshutup" || line.compare(0, 3, "pr ") == 0 || line.compare(0, 4, "off ") == 0;
    if (!service) {
        // Perhaps a mistyped password: it is not written down.
        context_.log.textLine("TERM", kUnknown);
        return kUnknown;
    }
    // A known service command without login is logged with its text but not run.
    if (!loggedIn_) {
        context_.log.textLine("TERM", line + " (not logged in)");
        return kLoginRequired;
    }
    context_.log.textLine("TERM", line);
    return serviceCommand(line, now);
}

std::string TerminalFrontEnd::serviceCommand(const std::string& line, double now) {
    UpsState& ups = context_.ups;
    if (line == "pw") {
        loggedIn_ = false;
        return "Logged out";
    }
    if (line == "sm a") {
        ups.switchNow(0, true, now);
        return "Output on";
    }
    if (line == "stst") {
        // The reply tells whether startBatteryTest accepted a new test.
        return ups.startBatteryTest(now) ? "Self test" : "Test running";
    }
    if (line == "shutup" || line == "unshutup") {
        ups.setHorn(line == "shutup" ? 2 : 1);
        return line == "shutup" ? "Alarm muted" : "Alarm on";
    }
    if (line.compare(0, 4, "off ") == 0) {
        return switchOff(line.substr(4), now);
    }
    // "pr <name> <value>"
    const std::string arguments = line.substr(3);
    // Only "pr " lines get here, since run admits no other prefix; a name with no value is
    // refused.
    const size_t blank = arguments.find(' ');
    if (blank == std::string::npos) {
        return kBadValue;
    }
    return setParameter(arguments.substr(0, blank), arguments.substr(blank + 1));
}

// Each name has its own range: 99 takes 0 to 15, ar 1 to 9999, and 95 only a code from kBaudCodes.
// Any failure, including an unknown name, gives Bad value and changes nothing.
std::string TerminalFrontEnd::setParameter(const std::string& name, const std::string& value) {
    unsigned number = 0;
    if (name == "99" && parseNumber(value, kConsoleControlHighest, number)) {
        consoleControl_ = number;
        return "99 Con Ctrl " + padded(number);
    }
    if (name == "ar" && parseNumber(value, kRestartDelayHighest, number) && number > 0) {
        restartDelay_ = number;
        return "ar Restart " + padded(number);
    }
    if (name == "95" && parseNumber(value, 99, number)) {
        for (const BaudCode& entry : kBaudCodes) {
            if (entry.code == number) {
                baudCode_ = number;
                // onBytes applies newBaud_ once the current read is answered.
                newBaud_ = entry.baud;
                return "95 Bd " + padded(number);
            }
        }
    }
    return kBadValue;
}

// Accepts "c", "<seconds>" and "<seconds> a" with seconds 0 to 65535. "off 30 a" sets output 0's
// restart delay to the ar setting and calls offThenRestart with 30; "off 30" calls switchAfter
// with 30.
std::string TerminalFrontEnd::switchOff(const std::string& arguments, double now) {
    UpsState& ups = context_.ups;
    if (arguments == "c") {
        ups.switchAfter(0, false, 0, now);
        return "Off cancelled";
    }
    // The suffix needs at least one character before it, e.g. "30 a", and that part must then
    // parse as seconds.
    const bool restart = arguments.size() > 2 && arguments.compare(arguments.size() - 2, 2, " a") == 0;
    unsigned seconds = 0;
    if (!parseNumber(restart ? arguments.substr(0, arguments.size() - 2) : arguments, 0xFFFF, seconds)) {
        return kBadValue;
    }
    if (restart) {
        ups.setRestartDelay(0, static_cast<uint16_t>(restartDelay_));
        ups.offThenRestart(0, seconds, now);
    } else {
        ups.switchAfter(0, false, seconds, now);
    }
    return "Off in " + std::to_string(seconds);
}

// Unknown items answer ?. Derived values at a 230 V, 50 Hz nominal: hf 53.00, bl 195.5, hvia
// 264.5, xd 253.0.
std::string TerminalFrontEnd::display(const std::string& item) const {
    const UpsState& ups = context_.ups;
    const UpsConfig& config = ups.config();
    const Meters meters = ups.meters();
    if (item == "17") return "17 W " + padded(static_cast<unsigned>(config.ratingW));
    if (item == "95") return "95 Bd " + padded(baudCode_);
    if (item == "99") return "99 Con Ctrl " + padded(consoleControl_);
    if (item == "nf") return fixed(config.nominalFrequency, 2);
    if (item == "hf") return fixed(config.nominalFrequency + kFrequencyTolerance, 2);
    if (item == "nvi") return fixed(config.nominalVoltage, 1);
    if (item == "rva") return std::to_string(config.ratingVa);
    if (item == "rw") return std::to_string(config.ratingW);
    if (item == "bl") return fixed(config.nominalVoltage * 0.85, 1);
    if (item == "hvia") return fixed(config.nominalVoltage * 1.15, 1);
    if (item == "xd") return fixed(config.nominalVoltage * 1.1, 1);
    if (item == "lr") return std::to_string(kLowBatteryWarningMinutes);
    if (item == "ata") return std::to_string(kAudibleTestSetting);
    if (item == "lb") return std::to_string(kLowBatterySetting);
    if (item == "btt") return std::to_string(static_cast<unsigned>(UpsState::kBatteryTestSeconds));
    if (item == "w") return std::to_string(std::lround(meters.watts));
    if (item == "l") return std::to_string(std::lround(meters.loadPercent));
    if (item == "pf") {
        // Power factor as a percentage, e.g. 1100 W over 1250 VA gives 88, and 0 when there is no
        // apparent power.
        return std::to_string(meters.voltAmps > 0 ? std::lround(meters.watts / meters.voltAmps * 100) : 0);
    }
    // Model names and serial numbers are cut to 15 characters.
    if (item == "mi") return "Model Ident :" + model_.name.substr(0, kShownText);
    if (item == "sn") return "Serial No.  :" + model_.serialNumber.substr(0, kShownText);
    if (item == "tr") {
        return "Battery: " + testText(ups.batteryTestResult()) + " Logic: " + testText(ups.systemTestResult()) +
               " Inverter: PASSED";
    }
    return kUnknown;
}

// Builds the panel line by writing fixed-width, zero-padded fields at fixed columns over a line of
// blanks.
std::string TerminalFrontEnd::frontPanel(double now) const {
    const UpsState& ups = context_.ups;
    const Meters meters = ups.meters();
    const bool outputOn = ups.output(0, now).on;
    const bool testing = ups.batteryTestResult() == TestResult::InProgress ||
                         ups.systemTestResult() == TestResult::InProgress;
    const bool otherFamily =
        std::find(std::begin(kOtherFamily), std::end(kOtherFamily), model_.modelCode) != std::end(kOtherFamily);
    // Mode field: 1 when output is on and 0 when off; models in kOtherFamily show 0 when on and 3
    // when off.
    unsigned mode = outputOn ? 1 : 0;
    if (otherFamily) {
        mode = outputOn ? 0 : 3;
    }
    // One value per column, though only columns 20 to 23, 67 and 68 are filled and printed.
    unsigned hexDigits[kFrontPanelLength] = {};
    for (const PanelBit& bit : kPanelBits) {
        if (ups.alarmSet(bit.alarm)) {
            hexDigits[bit.position] |= bit.mask;
        }
    }
    if (ups.batteryLow()) {
        hexDigits[kBatteryLowPosition] |= kBatteryLowMask;
    }
    auto hex = [&](size_t position) { return std::string(1, "0123456789ABCDEF"[hexDigits[position] & 0xF]); };

    std::string line(kFrontPanelLength, ' ');
    auto put = [&](size_t position, const std::string& text) { line.replace(position, text.size(), text); };
    put(0, "UPS MENU");
    put(10, digits(mode, 2));
    put(12, "0000");
    // 01 while mains is off or any test runs, else 00; the next field is 01 when mains is present.
    put(16, digits(!ups.mainsOn() || testing ? 1 : 0, 2));
    put(18, digits(ups.mainsOn() ? 1 : 0, 2));
    put(20, hex(20) + hex(21) + hex(22) + hex(23));
    put(24, digits(meters.phase[0].inputVolts, 4));
    put(28, digits(meters.phase[0].outputVolts, 4));
    put(32, "0000");
    // Values are scaled to integers before padding, e.g. 4.8 A output gives 0048, 54.5 V battery
    // 0545, 50 Hz 5000, and 2520 s of runtime 0042 minutes.
    put(36, digits(meters.phase[0].outputAmps * 10, 4));
    put(40, digits(meters.voltAmps, 6));
    put(46, digits(std::max(0.0, meters.batteryAmps) * 10, 4));
    put(50, digits(meters.batteryVolts * 10, 4));
    put(54, digits(meters.outputHertz * 100, 4));
    put(58, digits(meters.runtimeSeconds / 60.0, 4));
    put(62, digits(meters.temperature, 4));
    put(67, hex(67) + hex(68));
    put(74, digits(model_.modelCode, 4));
    return line;
}

}  // namespace sim
