/*
 * Runs a Hayes-style switch between command and data mode in front of a wrapped front end. onBytes
 * sends each received byte either to commandByte, which collects a line until CR and answers it,
 * or to dataByte, which passes bytes on to the device while watching for "+++". Bytes bound for
 * the device are batched for each call and flushed before an escape's reply, so their order is
 * kept. onTick forwards the device's own output and completes an escape once the guard time has
 * passed after the third plus. online_, pluses_ and lastDataMs_ are shared by all three paths.
 */
#include "sim/modem_front_end.h"

#include <algorithm>
#include <cctype>

namespace sim {

namespace {

constexpr uint8_t kEscapeChar = '+';
constexpr int kEscapeLength = 3;
constexpr char kConnect[] = "CONNECT";

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

ModemFrontEnd::ModemFrontEnd(const SimContext& context, std::unique_ptr<FrontEnd> device,
                             const ModemConfig& config)
    : context_(context), device_(std::move(device)), config_(config) {}

Bytes ModemFrontEnd::result(const std::string& text) {
    // Each result is framed by CR LF on both sides, so "OK" becomes the six bytes CR LF O K CR LF.
    const std::string framed = "\r\n" + text + "\r\n";
    return Bytes(framed.begin(), framed.end());
}

Bytes ModemFrontEnd::onBytes(const Bytes& received, const SimTime& now) {
    Bytes out;
    Bytes toDevice;
    // Each byte is routed by the mode at that moment, so after a dial answered with CONNECT the
    // rest of the same buffer already goes to the data path.
    for (uint8_t byte : received) {
        if (!online_) {
            append(out, commandByte(byte, now));
            continue;
        }
        const bool wasOnline = online_;
        Bytes reply = dataByte(byte, now, toDevice);
        if (wasOnline && !online_) {
            // Bytes before the escape still reach the device first.
            append(out, device_->onBytes(toDevice, now));
            toDevice.clear();
        }
        append(out, reply);
    }
    if (!toDevice.empty()) {
        append(out, device_->onBytes(toDevice, now));
    }
    return out;
}

Bytes ModemFrontEnd::onTick(const SimTime& now) {
    Bytes out = device_->onTick(now);
    // An escape completes here when three pluses are held and guardMs has passed with no later
    // byte; with a guard of 1000, a last plus at 5000 ms and a tick at 6000 ms, data mode ends.
    // The held pluses are dropped and never reach the device.
    if (online_ && pluses_ == kEscapeLength && now.realMs - lastDataMs_ >= config_.guardMs) {
        online_ = false;
        pluses_ = 0;
        append(out, result("OK"));
    }
    return out;
}

Bytes ModemFrontEnd::dataByte(uint8_t byte, const SimTime& now, Bytes& toDevice) {
    // A first plus counts only after guardMs of silence; the second and third need no gap, and a
    // fourth plus falls through to the data path, which releases the held ones.
    const bool quietBefore = now.realMs - lastDataMs_ >= config_.guardMs;
    if (byte == kEscapeChar && pluses_ < kEscapeLength && (pluses_ > 0 || quietBefore)) {
        ++pluses_;
        lastDataMs_ = now.realMs;
        // With a guard of 0 there is no trailing silence to wait for, so the third plus ends data
        // mode at once.
        if (pluses_ == kEscapeLength && config_.guardMs <= 0) {
            online_ = false;
            pluses_ = 0;
            return result("OK");
        }
        return {};
    }
    // Not an escape after all: what was held back is data.
    toDevice.insert(toDevice.end(), static_cast<size_t>(pluses_), kEscapeChar);
    pluses_ = 0;
    toDevice.push_back(byte);
    lastDataMs_ = now.realMs;
    return {};
}

Bytes ModemFrontEnd::commandByte(uint8_t byte, const SimTime& now) {
    // LF is ignored, so CR LF and a bare CR end a line alike.
    if (byte == '\n') {
        return {};
    }
    if (byte != '\r') {
        // Bytes past kMaxLine are dropped, but the line is flagged and answered ERROR at CR if it
        // has an AT prefix.
        if (line_.size() < kMaxLine) {
            line_.push_back(static_cast<char>(byte));
        } else {
            lineTooLong_ = true;
        }
        return {};
    }
    // A modem listens for the "AT" prefix; anything before it is line noise.
    const size_t prefix = upper(line_).find("AT");
    const bool tooLong = lineTooLong_;
    // A line without AT gets no answer; its overflow flag is cleared as well.
    if (prefix == std::string::npos) {
        const std::string noise = trimmed(line_);
        context_.log.noise(reinterpret_cast<const uint8_t*>(noise.data()), noise.size());
        line_.clear();
        lineTooLong_ = false;
        return {};
    }
    const std::string line = trimmed(line_.substr(prefix));
    line_.clear();
    lineTooLong_ = false;
    context_.log.modemLine(line);
    if (tooLong) {
        return result("ERROR");
    }
    const std::string command = upper(line);
    // Only the letter after "AT" is checked, so "ATD" and "atdt" both dial; any other line, "AT"
    // alone included, answers OK.
    if (command.size() > 2 && command[2] == 'D') {
        const std::string& text = config_.dialResult;
        // Data mode starts only if the dial result begins with CONNECT in any case, so "CONNECT
        // 9600" goes online while "NO CARRIER" stays in command mode. lastDataMs_ is reset so that
        // an escape needs a full guard time after the connect.
        if (upper(text).compare(0, sizeof kConnect - 1, kConnect) == 0) {
            online_ = true;
            pluses_ = 0;
            lastDataMs_ = now.realMs;
        }
        return result(text);
    }
    return result("OK");
}

}  // namespace sim
