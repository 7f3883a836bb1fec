/*
 * Emulates a UPS that answers a text command set and a binary framed command set on one byte
 * stream. onBytes buffers input in pending_ and splits it into three kinds: checksummed binary
 * frames, CR-terminated text commands (some followed by a parameter line), and noise, which it
 * discards. answerText and answerBinary read and drive the shared UpsState, and each reply passes
 * through withFaults before it is appended. Delays, per-segment off times and the value store are
 * set by earlier commands and kept in members for later ones.
 */
#include "sim/upscode_front_end.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

constexpr char kCr = '\r';
constexpr size_t kNameLength = 4;
constexpr int64_t kLineTimeoutMs = 1000;
constexpr uint8_t kFirstBinaryType = 0x80;
constexpr uint8_t kSegmentType = 0x80;
constexpr uint8_t kPassThroughType = 0x81;
constexpr uint8_t kValueType = 0x83;
constexpr uint8_t kCapabilityQuery = 0xFF;
constexpr size_t kBinaryHeader = 3;
// Seconds per minute, for commands that give delays in minutes.
constexpr unsigned kMinutes = 60;
constexpr unsigned kNoRestartMinutes = 0x7FFF;
constexpr uint16_t kLongestStoredDelay = 0xFFFE;
constexpr unsigned kLoadControlParameter = 15;

// Status codes this UPS shows on "STAT" (alarm n is the n-th).
const char* const kStatusCodes[] = {
    "AC", "BA", "BC", "BD", "BF", "BL", "BO", "BP", "BR", "BY", "CE", "CT", "DO", "DU", "EP", "FH",
    "FT", "FL", "GF", "HT", "IB", "IF", "IM", "IO", "IP", "IT", "IU", "IV", "NF", "OF", "OL", "OV",
    "OW", "PB", "PE", "RE", "RF", "RM", "RT", "SM", "ST", "TT", "UD", "UO", "US", "VE",
};
// knowsAlarm and the STAT reading both use this count, so alarm n shows kStatusCodes[n - 1].
constexpr unsigned kStatusCodeCount = sizeof kStatusCodes / sizeof kStatusCodes[0];

// The commands it knows, and those that take a parameter line.
const char* const kCommands[] = {"UPCL", "UPBT", "UPCD", "UPDS", "UPDV", "UPEA", "UPIS", "UPPC", "UPPD", "UPPF",
                                 "UPPN", "UPPU", "UPSD", "UPSN", "UPTP", "UPLR", "UPLC", "UPPM", "UP??"};
bool takesParameter(const std::string& name) {
    static const char* const kWithParameter[] = {"UPBT", "UPCD", "UPSD", "UPPC", "UPPD", "UPPF",
                                                 "UPPN", "UPSN", "UPLR", "UPLC", "UPPM"};
    return std::find(std::begin(kWithParameter), std::end(kWithParameter), name) != std::end(kWithParameter);
}
// These commands carry a code as their parameter, checked against the configuration and masked in
// the log.
bool isPowerCommand(const std::string& name) { return name == "UPPC" || name == "UPPD" || name == "UPPF"; }

// Each text becomes its own line ending in CR LF.
Bytes lines(std::initializer_list<std::string> texts) {
    Bytes out;
    for (const std::string& text : texts) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back('\r');
        out.push_back('\n');
    }
    return out;
}

// "dddd.dd", or "-ddd.dd" below 0; out-of-range values are held at the ends.
std::string valueText(double v) {
    // Worked examples: 230 gives "0230.00" and -5.5 gives "-005.50". Values above 9999.99 show
    // "9999.99", values below -999.99 show "-999.99", and NaN or infinity show "0000.00".
    char text[48];
    const long hundredths = std::isfinite(v) ? std::lround(std::clamp(v, -9999.0, 99999.0) * 100.0) : 0;
    if (hundredths < 0) {
        const long magnitude = std::min(-hundredths, 99999L);
        std::snprintf(text, sizeof text, "-%03ld.%02ld", magnitude / 100, magnitude % 100);
    } else {
        const long magnitude = std::min(hundredths, 999999L);
        std::snprintf(text, sizeof text, "%04ld.%02ld", magnitude / 100, magnitude % 100);
    }
    return text;
}

// Digits only, at most five of them.
bool number(const std::string& text, unsigned& value) {
    // Signs, spaces and empty text are refused; "00042" reads as 42, and five digits keep the
    // value at most 99999.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

// "C<2 digits><letter><digits>": a segment and a value.
bool segmentAndValue(const std::string& text, char letter, size_t digits, unsigned& segment, unsigned& value) {
    // e.g. with letter 'D' and 3 digits, "C01D005" gives segment 1 and value 5.
    return text.size() == 4 + digits && text[0] == 'C' && text[3] == letter && number(text.substr(1, 2), segment) &&
           number(text.substr(4), value);
}

// Layout is type, sub, data length, data, then the low byte of the sum of all earlier bytes; e.g.
// type 0x80, sub 0 and no data give 80 00 00 80.
Bytes binaryFrame(uint8_t type, uint8_t sub, const Bytes& data) {
    Bytes frame{type, sub, static_cast<uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : frame) {
        sum += b;
    }
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    return frame;
}

// Big-endian: bytes 0x01 0x2C give 300.
unsigned u16At(const Bytes& data, size_t offset) { return static_cast<unsigned>(data[offset] << 8 | data[offset + 1]); }

}  // namespace

UpsCodeFrontEnd::UpsCodeFrontEnd(const SimContext& context, const XcpModel& model, const LegacyDeviceConfig& config)
    : context_(context), model_(model), config_(config) {}

// Alarm numbers 1..kStatusCodeCount are known, one per status code.
bool UpsCodeFrontEnd::knowsAlarm(unsigned number) const { return number >= 1 && number <= kStatusCodeCount; }

// Segment byte 0 is output 1; a byte past the configured segments gives -1 and the command is
// refused.
int UpsCodeFrontEnd::segmentOutput(uint8_t byte) const {
    const int output = byte + 1;
    return output <= context_.ups.config().segments ? output : -1;
}

// An empty configured code never matches, so that power command is always refused.
bool UpsCodeFrontEnd::powerCode(const std::string& given, const std::string& wanted) const {
    return !wanted.empty() && given == wanted;
}

Bytes UpsCodeFrontEnd::onBytes(const Bytes& received, const SimTime& now) {
    Bytes out;
    // Leftover bytes older than kLineTimeoutMs of real time are logged as noise and dropped, so
    // half a command cannot join the next one.
    if (!pending_.empty() && now.realMs - lastByteMs_ > kLineTimeoutMs) {
        context_.log.noise(pending_.data(), pending_.size());
        pending_.clear();
    }
    if (!received.empty()) {
        lastByteMs_ = now.realMs;
    }
    pending_.insert(pending_.end(), received.begin(), received.end());
    auto consume = [this](size_t count) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    };
    while (!pending_.empty()) {
        const uint8_t first = pending_[0];
        // A byte at kFirstBinaryType or above starts a binary frame; an incomplete header or body
        // waits for more bytes.
        if (first >= kFirstBinaryType) {
            if (pending_.size() < kBinaryHeader) {
                break;
            }
            // Header, the data length in the third byte, and one checksum byte; e.g. a length of 2
            // gives 6 bytes.
            const size_t total = kBinaryHeader + pending_[2] + 1;
            if (pending_.size() < total) {
                break;
            }
            const Bytes frame(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
            // Rebuilding the frame copies its type, sub and data, so the comparison checks only
            // the checksum. On a mismatch just one byte is skipped, so a real frame starting
            // inside it is still found.
            if (binaryFrame(frame[0], frame[1], Bytes(frame.begin() + 3, frame.end() - 1)) != frame) {
                context_.log.noise(pending_.data(), 1);  // not a frame: look again one byte on
                consume(1);
                continue;
            }
            consume(total);
            context_.log.frame(frame, false);
            const Bytes reply = withFaults(answerBinary(frame, now.seconds), true);
            out.insert(out.end(), reply.begin(), reply.end());
            continue;
        }
        if (first != 'U') {
            size_t skip = 0;
            // Everything up to the next 'U' or binary start byte is noise, including the LF that
            // follows a command's CR.
            while (skip < pending_.size() && pending_[skip] != 'U' && pending_[skip] < kFirstBinaryType) {
                ++skip;
            }
            context_.log.noise(pending_.data(), skip);
            consume(skip);
            continue;
        }
        const auto end = std::find(pending_.begin(), pending_.end(), static_cast<uint8_t>(kCr));
        if (end == pending_.end()) {
            // With no CR yet, input longer than kLongestLine is dropped; shorter input waits.
            if (pending_.size() > kLongestLine) {
                context_.log.noise(pending_.data(), pending_.size());
                pending_.clear();
            }
            break;
        }
        const std::string name(pending_.begin(), end);
        size_t used = name.size() + 1;
        std::string parameter;
        // Only a four-character name from the parameter list reads the next CR-terminated line as
        // its parameter, waiting for it up to twice kLongestLine bytes.
        if (name.size() == kNameLength && takesParameter(name)) {
            const auto second = std::find(end + 1, pending_.end(), static_cast<uint8_t>(kCr));
            if (second == pending_.end()) {
                if (pending_.size() > 2 * kLongestLine) {
                    context_.log.noise(pending_.data(), pending_.size());
                    pending_.clear();
                }
                break;
            }
            parameter.assign(end + 1, second);
            used += parameter.size() + 1;
        }
        consume(used);
        // The power commands' codes are credentials: not written.
        const std::string shown = isPowerCommand(name) ? std::string(parameter.size(), '*') : parameter;
        context_.log.textLine("RX", shown.empty() ? name : name + " " + shown);
        const Bytes reply = withFaults(answerText(name, parameter, now.seconds), false);
        out.insert(out.end(), reply.begin(), reply.end());
    }
    return out;
}

// One set of reply faults is taken for every request, even when the reply is empty. A dropped or
// empty reply returns nothing; garbage bytes go in front of the reply.
Bytes UpsCodeFrontEnd::withFaults(Bytes reply, bool binary) {
    const ReplyFaults faults = context_.faults.takeReplyFaults();
    if (faults.drop || reply.empty()) {
        return {};
    }
    if (faults.badChecksum) {
        // A binary frame's sum goes wrong; a text reply loses its first
        // character's case, so no name in it matches.
        (binary ? reply.back() : reply.front()) ^= binary ? 0xFF : 0x20;
    }
    if (faults.garbage) {
        const Bytes& garbage = FaultInjector::garbageBytes();
        reply.insert(reply.begin(), garbage.begin(), garbage.end());
    }
    return reply;
}

// Builds the UPDV nominal list or the UPDS reading list as alternating name and value lines.
// Nominal limits lie 10 percent and 3 Hz either side of the configured values.
Bytes UpsCodeFrontEnd::valueList(bool nominals) const {
    const UpsState& ups = context_.ups;
    const UpsConfig& config = ups.config();
    std::vector<std::string> texts;
    auto add = [&texts](const std::string& name, const std::string& value) {
        texts.push_back(name);
        texts.push_back(value);
    };
    if (nominals) {
        const double volts = config.nominalVoltage;
        add("NOUNN", valueText(volts));
        add("NOUHH", valueText(volts * 1.1));
        add("NOULL", valueText(volts * 0.9));
        add("NIUNN", valueText(volts));
        add("NOINN", valueText(static_cast<double>(config.ratingVa) / volts));
        add("NOFHH", valueText(config.nominalFrequency + 3));
        add("NOFLL", valueText(config.nominalFrequency - 3));
        add("NOPNN", valueText(config.ratingW));
        add("NOSNN", valueText(config.ratingVa));
        add("NBUNN", valueText(48));
        add("NUTEH", valueText(40));
    } else {
        const Meters m = ups.meters();
        // Five readings per configured phase, with names suffixed 1 to phases.
        for (int p = 0; p < config.phases; ++p) {
            const std::string phase = std::to_string(p + 1);
            add("MIUL" + phase, valueText(m.phase[p].inputVolts));
            add("MOUL" + phase, valueText(m.phase[p].outputVolts));
            add("MOIL" + phase, valueText(m.phase[p].outputAmps));
            add("MOPL" + phase, valueText(m.phase[p].watts));
            add("MOSL" + phase, valueText(m.phase[p].voltAmps));
        }
        add("MOFFF", valueText(m.outputHertz));
        add("MBUUU", valueText(m.batteryVolts));
        add("MBIII", valueText(m.batteryAmps));
        add("MBCH1", valueText(m.chargePercent));
        // Runtime is shown in minutes, e.g. 3600 s as "0060.00".
        add("BTIME", valueText(m.runtimeSeconds / 60.0));
        add("MUTE1", valueText(m.temperature));
        // STAT shows only the code of the lowest-numbered alarm that is set, or "00" when none is.
        std::string code = "00";
        for (unsigned n = 1; n <= kStatusCodeCount; ++n) {
            if (ups.alarmSet(n)) {
                code = kStatusCodes[n - 1];
                break;
            }
        }
        const bool onBattery = !ups.mainsOn();
        add("STAT", code);
        add("STBL", ups.batteryLow() ? "11" : "00");
        // Battery mode is "DI" on battery, "CH" below full charge on mains, and "FT" when full.
        add("STBM", onBattery ? "DI" : (ups.chargePercent() < 100 ? "CH" : "FT"));
        add("STBO", onBattery ? "11" : "00");
        add("STUF", onBattery ? "11" : "00");
        add("STEA", "00");
        add("STOK", "00");
        add("STLR", "NO");
    }
    Bytes out;
    for (const std::string& text : texts) {
        const Bytes line = lines({text});
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

// Each known name returns its reply lines; an unknown name, a malformed parameter or a wrong code
// gives ERR. UPSD and UPCD store delays that later power commands pass to UpsState as seconds.
Bytes UpsCodeFrontEnd::answerText(const std::string& name, const std::string& parameter, double now) {
    UpsState& ups = context_.ups;
    const Bytes ok = lines({"OK"});
    const Bytes error = lines({"ERR"});
    unsigned value = 0;
    unsigned segment = 0;
    if (name == "UPCL") {
        Bytes out;
        for (const char* command : kCommands) {
            const Bytes line = lines({command});
            out.insert(out.end(), line.begin(), line.end());
        }
        return out;
    }
    if (name == "UPDV" || name == "UPDS") {
        return valueList(name == "UPDV");
    }
    if (name == "UPEA") {
        return ok;
    }
    if (name == "UPIS") {
        return ups.startSystemTest(now) ? ok : lines({"BUSY"});
    }
    if (name == "UPBT") {
        // The parameter must read as 1, e.g. "1" or "001"; a test already running gives BUSY.
        return number(parameter, value) && value == 1 ? (ups.startBatteryTest(now) ? ok : lines({"BUSY"})) : error;
    }
    if (name == "UPSD" || name == "UPCD") {
        // A delay needs three to five digits, e.g. "010".
        if (!number(parameter, value) || parameter.size() < 3) {
            return error;
        }
        (name == "UPSD" ? shutdownDelay_ : restartDelay_) = value;
        return ok;
    }
    if (name == "UPPC") {
        if (!powerCode(parameter, config_.powerCycleCode)) {
            return error;
        }
        // Capped at kLongestStoredDelay, one below kNoRestart, so a large delay still restarts.
        ups.setRestartDelay(0, static_cast<uint16_t>(std::min<unsigned>(restartDelay_, kLongestStoredDelay)));
        ups.offThenRestart(0, shutdownDelay_, now);
        return ok;
    }
    if (name == "UPPD" || name == "UPPF") {
        if (!powerCode(parameter, name == "UPPD" ? config_.powerDownCode : config_.powerCycleCode)) {
            return error;
        }
        // Off after the stored shutdown delay with no restart, since switchAfter clears the
        // restart flag.
        ups.switchAfter(0, false, shutdownDelay_, now);
        return ok;
    }
    if (name == "UPPU") {
        // Cancelling the pending off first keeps it from switching the UPS off again later.
        ups.switchAfter(0, false, 0, now);
        ups.switchNow(0, true, now);
        return ok;
    }
    if (name == "UPPN" || name == "UPSN") {
        // Only the parameter "0" is accepted.
        if (parameter != "0") {
            return error;
        }
        return name == "UPPN" ? lines({"ACPN", model_.partNumber}) : lines({"ACSN", model_.serialNumber});
    }
    if (name == "UPTP") {
        return lines({"NNAME", model_.name});
    }
    if (name == "UPLR") {
        // e.g. "C01D005" sets segment 1's restart delay to 5 minutes, stored as 300 s.
        if (!segmentAndValue(parameter, 'D', 3, segment, value) || segment < 1 ||
            segment > static_cast<unsigned>(ups.config().segments)) {
            return error;
        }
        ups.setRestartDelay(static_cast<int>(segment),
                            static_cast<uint16_t>(std::min(value * kMinutes, unsigned{kLongestStoredDelay})));
        return ok;
    }
    if (name == "UPLC") {
        // "0" lists the segments as "C01", "C02" and so on.
        if (parameter == "0") {
            Bytes out;
            for (int s = 1; s <= ups.config().segments; ++s) {
                const Bytes line = lines({std::string(s < 10 ? "C0" : "C") + std::to_string(s)});
                out.insert(out.end(), line.begin(), line.end());
            }
            return out;
        }
        // Format "C<2 digits>T<5 digits>". A value of 0 switches the segment on at once; otherwise
        // its minutes become the restart delay and the segment goes off after the stored shutdown
        // delay.
        if (!segmentAndValue(parameter, 'T', 5, segment, value) || segment < 1 ||
            segment > static_cast<unsigned>(ups.config().segments)) {
            return error;
        }
        const int output = static_cast<int>(segment);
        if (value == 0) {
            ups.switchAfter(output, false, 0, now);
            ups.switchNow(output, true, now);
        } else {
            const unsigned seconds = std::min(value * kMinutes, unsigned{kLongestStoredDelay});
            ups.setRestartDelay(output, static_cast<uint16_t>(seconds));
            ups.offThenRestart(output, shutdownDelay_, now);
        }
        return ok;
    }
    if (name == "UPPM") {
        char reading[16];
        // e.g. loadControl_ 1 reads as "P15V01".
        std::snprintf(reading, sizeof reading, "P%02uV%02u", kLoadControlParameter, unsigned{loadControl_});
        if (parameter == "0") {
            return lines({"P15"});
        }
        if (parameter == "P15") {
            return lines({reading});
        }
        // A write is "P15V" followed by two digits whose value is at most 2.
        if (parameter.size() == 6 && parameter.compare(0, 4, "P15V") == 0 && number(parameter.substr(4), value) &&
            value <= 2) {
            loadControl_ = static_cast<uint8_t>(value);
            return ok;
        }
        return error;
    }
    return error;
}

// Dispatches a checked frame by type: capability queries, segment commands, a pass-through echo
// and a small byte store. Anything else gets a frame with the same type and sub and no data.
Bytes UpsCodeFrontEnd::answerBinary(const Bytes& frame, double now) {
    const uint8_t type = frame[0];
    const uint8_t sub = frame[1];
    const Bytes data(frame.begin() + kBinaryHeader, frame.end() - 1);
    // With sub kCapabilityQuery and no data, type kCapabilityQuery gets a bitmask with bit i set
    // when kCapabilities[i] is non-zero, and type kSegmentType + i gets kCapabilities[i].
    if (sub == kCapabilityQuery && data.empty()) {
        if (type == kCapabilityQuery) {
            uint8_t present = 0;
            for (size_t i = 0; i < kCapabilities.size(); ++i) {
                present = static_cast<uint8_t>(present | (kCapabilities[i] != 0 ? 1u << i : 0u));
            }
            return binaryFrame(type, sub, {present});
        }
        // Frames reach here only with type at or above kFirstBinaryType, so the difference is
        // never negative.
        if (type - kSegmentType < static_cast<int>(kCapabilities.size())) {
            return binaryFrame(type, sub, {kCapabilities[type - kSegmentType]});
        }
    }
    if (type == kSegmentType) {
        return segmentCommand(sub, data, now);
    }
    if (type == kPassThroughType) {
        return binaryFrame(type, sub, data);
    }
    if (type == kValueType) {
        constexpr uint8_t kWrite = 0;
        constexpr uint8_t kRead = 2;
        // Read (sub 2) returns the byte stored at index data[0]; write (sub 0) stores data[1]
        // there. Indexes must be below kValues.
        if (sub == kRead && data.size() == 1 && data[0] < kValues) {
            return binaryFrame(type, sub, {values_[data[0]]});
        }
        if (sub == kWrite && data.size() == 2 && data[0] < kValues) {
            values_[data[0]] = data[1];
            return binaryFrame(type, sub, {});
        }
    }
    return binaryFrame(type, sub, {});
}

// The segment byte comes first. A one-byte request queries, switches on, or starts an off with the
// stored delay; a three-byte request carries a big-endian value. Refusals carry no data; successes
// echo the request's data.
Bytes UpsCodeFrontEnd::segmentCommand(uint8_t sub, const Bytes& data, double now) {
    UpsState& ups = context_.ups;
    const Bytes refused = binaryFrame(kSegmentType, sub, {});
    // Sub 0 with no data returns the configured segment count.
    if (sub == 0) {
        return data.empty() ? binaryFrame(kSegmentType, sub, {static_cast<uint8_t>(ups.config().segments)})
                            : refused;
    }
    if (data.empty()) {
        return refused;
    }
    const int output = segmentOutput(data[0]);
    if (output < 0) {
        return refused;
    }
    const Bytes echo = binaryFrame(kSegmentType, sub, data);
    if (data.size() == 1) {
        switch (sub) {
            case 1: {  // restart delay, in half-seconds
                const OutputView view = ups.output(output, now);
                const unsigned halfSeconds = std::min(view.restartDelay * 2u, 0xFFFFu);
                // State byte 1 means powered and 2 unpowered; a restart delay of 10 s becomes 20
                // half-seconds, sent as 0x00 0x14.
                return binaryFrame(kSegmentType, sub,
                                   {data[0], static_cast<uint8_t>(view.on ? 1 : 2), 0, 0, 0, 0, 0, 0,
                                    static_cast<uint8_t>(halfSeconds >> 8), static_cast<uint8_t>(halfSeconds & 0xFF)});
            }
            case 6:  // on now
                ups.switchAfter(output, false, 0, now);
                ups.switchNow(output, true, now);
                return echo;
            case 7:  // off after the delay given before
                // Uses the half-seconds stored by sub 4, halved, e.g. 7 gives 3.5 s; the restart
                // then follows the stored restart delay.
                ups.offThenRestart(output, offHalfSeconds_[static_cast<size_t>(output)] / 2.0, now);
                return echo;
            default: return refused;
        }
    }
    if (data.size() != 3) {
        return refused;
    }
    // e.g. bytes 0x01 0x2C give 300.
    const unsigned value = u16At(data, 1);
    switch (sub) {
        case 2:  // off after minutes, then the stored restart
            // e.g. a value of 2 switches off after 120 s.
            ups.offThenRestart(output, value * static_cast<double>(kMinutes), now);
            return echo;
        case 3:  // restart minutes after the off
            // kNoRestartMinutes stores kNoRestart; other minutes become seconds, capped below it.
            ups.setRestartDelay(output, value == kNoRestartMinutes
                                            ? kNoRestart
                                            : static_cast<uint16_t>(std::min(value * kMinutes,
                                                                             unsigned{kLongestStoredDelay})));
            return echo;
        case 4:  // the delay of the next load off, half-seconds
            offHalfSeconds_[static_cast<size_t>(output)] = value;
            return echo;
        case 5:  // restart delay, half-seconds
            // Halving truncates, e.g. 5 half-seconds store 2 s.
            ups.setRestartDelay(output, static_cast<uint16_t>(value / 2));
            return echo;
        default: return refused;
    }
}

}  // namespace sim
