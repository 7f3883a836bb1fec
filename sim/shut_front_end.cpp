/*
 * Emulates a UPS that carries HID power-device requests over the serial line. Received bytes
 * collect in input_, and step consumes one unit at a time: a handshake byte, an ACK or NAK for a
 * pending reply frame, or a whole frame through takeFrame. Frame data builds up in message_ until
 * onMessage handles a complete request. reply cuts the answer into frames queued in pending_ and
 * sends them one per ACK. followModel copies the shared UPS model into the fake HID device before
 * each request and on each tick, and takeWrites carries the delays the host wrote back into the
 * model.
 */
#include "sim/shut_front_end.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sim/simulator.h"

namespace sim {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kBel = 0x07;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kStar = 0x2A;
constexpr uint8_t kSync = 0x18;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
// Set on the type byte of the last frame of a message; isFrameType masks it off, so it accepts
// only 0x01 and 0x81.
constexpr uint8_t kLastFrame = 0x80;
// At most 8 data bytes per frame, so the largest valid length byte is 0x88.
constexpr size_t kFrameDataMax = 8;
constexpr size_t kSetupSize = 8;
// Size of the buffer getFeature fills; a feature report answer can never be longer.
constexpr size_t kReportMax = 255;

// A speed's index is its negotiation digit: 9600 is index 3, so it is announced as '3'.
constexpr std::array<uint32_t, 8> kSpeeds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Raw alarm numbers of this UPS: the status bits that raise them.
struct AlarmField {
    unsigned number;
    const char* path;
};
// knowsAlarm accepts only these numbers, and followModel mirrors each of them into its HID path.
constexpr AlarmField kAlarmFields[] = {
    {165, hidpath::kOverload},
    {149, hidpath::kNeedReplacement},
};

// XOR of the data bytes only, leaving out the type and length bytes; data {0x01, 0x03} gives 0x02.
uint8_t checksum(const uint8_t* data, size_t n) {
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum ^= data[i];
    }
    return sum;
}

bool isFrameType(uint8_t byte) { return (byte & 0x7F) == 0x01; }

uint8_t digitFor(uint32_t baud) {
    for (size_t i = 0; i < kSpeeds.size(); ++i) {
        if (kSpeeds[i] == baud) {
            return static_cast<uint8_t>('0' + i);
        }
    }
    // A speed that is not in the table falls back to '3', which is 9600.
    return '3';
}

StandardHidUpsOptions shutOptions(int outlets) {
    StandardHidUpsOptions options;
    options.vendorId = 0x0463;
    options.productId = 0xFFFF;
    options.manufacturer = "Kelva";
    // Product and model texts apart, as the maker's units give them.
    options.product = "Sim SHUT";
    options.model = "Sim SHUT 1500";
    options.extra = "Line-interactive";
    options.serial = "QVSHUT000123";
    // Out-of-range outlet counts are clamped: -1 becomes 0 and 7 becomes 4.
    options.outlets = std::clamp(outlets, 0, 4);
    options.vendorStrings = true;
    options.firmware = "SW: KQ";
    options.batteryCurrent = true;
    return options;
}

}  // namespace

bool finishShutOptions(const SimulatorConfig& config, std::string& error) {
    if (config.protocol != SimProtocol::Shut) {
        return true;
    }
    if (config.modem) {
        error = "--modem is for an XCP UPS";
        return false;
    }
    if (!config.authCode.empty()) {
        error = "--auth is for an XCP UPS";
        return false;
    }
    return true;
}

ShutFrontEnd::ShutFrontEnd(const SimContext& context, uint32_t targetBaud, int outlets)
    : context_(context),
      device_(MakeStandardHidUps(platform::realClock(), shutOptions(outlets))),
      digit_(digitFor(targetBaud)),
      targetBaud_(kSpeeds[digitFor(targetBaud) - '0']) {
    // Starts at the handshake speed whatever baud was configured; the configured speed is used
    // only after a successful STX digit exchange.
    context_.line.baud = kShutStartBaud;
}

bool ShutFrontEnd::knowsAlarm(unsigned number) const {
    return std::any_of(std::begin(kAlarmFields), std::end(kAlarmFields),
                       [number](const AlarmField& a) { return a.number == number; });
}

Bytes ShutFrontEnd::onTick(const SimTime& now) {
    followModel(now);
    // Only a link that has already switched speed falls back. It drops all partial input, any
    // half-built message, any unsent reply frames and an expected set-report, so nothing carries
    // over into the next negotiation.
    if (context_.line.baud != kShutStartBaud && now.realMs - lastHeardMs_ >= kShutIdleFallbackMs) {
        context_.line.baud = kShutStartBaud;
        input_.clear();
        message_.clear();
        pending_.clear();
        intactFirst_.clear();
        setReportId_.reset();
    }
    return {};
}

Bytes ShutFrontEnd::onBytes(const Bytes& received, const SimTime& now) {
    // Any bytes that reach this method reset the idle timer that onTick checks.
    lastHeardMs_ = now.realMs;
    input_.insert(input_.end(), received.begin(), received.end());
    Bytes out;
    // Stops when the input is empty or when step needs more bytes; leftover bytes wait in input_
    // for the next call.
    while (!input_.empty() && step(out, now)) {
    }
    return out;
}

bool ShutFrontEnd::step(Bytes& out, const SimTime& now) {
    const uint8_t byte = input_.front();
    // While a reply is queued, ACK sends the next frame and NAK sends the front frame again. For
    // example, a 20-byte reply has frames of 8, 8 and 4 bytes: reply sends the first, each ACK
    // sends the next, and the third ACK empties the queue and sends nothing.
    if (!pending_.empty()) {
        if (byte == kAck || byte == kNak) {
            input_.erase(input_.begin());
            if (byte == kAck) {
                pending_.pop_front();
                intactFirst_.clear();
            } else if (!intactFirst_.empty()) {
                pending_.front() = intactFirst_;  // resent as it should have been
                intactFirst_.clear();
            }
            if (!pending_.empty()) {
                out.insert(out.end(), pending_.front().begin(), pending_.front().end());
            }
            return true;
        }
        // Anything else: the host gave up on the reply.
        pending_.clear();
        intactFirst_.clear();
    }
    if (isFrameType(byte)) {
        // takeFrame leaves input_ untouched until the whole frame has arrived.
        return takeFrame(out, now);
    }
    input_.erase(input_.begin());
    switch (byte) {
    case kSync:
        // A sync also drops a partly received message and any set-report data the code was waiting
        // for, so the host can resynchronise at any point.
        message_.clear();
        setReportId_.reset();
        out.push_back(kSync);
        break;
    case kEsc: break;
    // ESC is swallowed, so ESC BEL is answered with the speed digit only.
    case kBel: out.push_back(digit_); break;
    case kStx:
        if (input_.empty()) {
            // STX is put back and false returned, so the pair is examined again once its second
            // byte arrives.
            input_.insert(input_.begin(), byte);
            return false;
        }
        // If the following byte is not the digit, only the STX is consumed and that byte is
        // handled in the next step.
        if (input_.front() == digit_) {
            input_.erase(input_.begin());
            out.push_back(kStar);
            // The answer goes out at the old speed; it listens at the new one.
            context_.line.baud = targetBaud_;
        }
        break;
    // Any other byte is logged as noise and dropped.
    default: context_.log.noise(&byte, 1); break;
    }
    return true;
}

bool ShutFrontEnd::takeFrame(Bytes& out, const SimTime& now) {
    if (input_.size() < 2) {
        return false;
    }
    const uint8_t type = input_[0];
    const uint8_t lengthByte = input_[1];
    const size_t n = lengthByte & 0x0F;
    // The length must repeat in both nibbles and be 1 to 8; for example, 0x33 means 3 data bytes
    // and a 6-byte frame. A bad length byte drops only the type and length bytes, and parsing
    // resumes right after them.
    if ((lengthByte >> 4) != n || n == 0 || n > kFrameDataMax) {
        context_.log.noise(input_.data(), 2);
        input_.erase(input_.begin(), input_.begin() + 2);
        return true;
    }
    if (input_.size() < n + 3) {
        return false;
    }
    const uint8_t* data = input_.data() + 2;
    // The check byte follows the data at index n + 2.
    const bool good = checksum(data, n) == input_[n + 2];
    if (good) {
        // Data from a bad frame is not kept, so message_ holds only frames that were ACKed.
        message_.insert(message_.end(), data, data + n);
    } else {
        context_.log.noise(input_.data(), n + 3);
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(n + 3));
    out.push_back(good ? kAck : kNak);
    if (good && (type & kLastFrame) != 0) {
        onMessage(out, now);
    } else if (good && !setReportId_ && message_.size() == kSetupSize && message_[0] == 0x21 &&
               message_[1] == 0x09) {
        // A set-report's setup packet ends without the last mark: the
        // report follows as its own message.
        onMessage(out, now);
    }
    return true;
}

void ShutFrontEnd::onMessage(Bytes& out, const SimTime& now) {
    Bytes message;
    // Swapping takes the message and leaves message_ empty for the next request.
    message.swap(message_);
    context_.log.frame(message, false);
    // The model is brought up to date before any report is read or written.
    followModel(now);
    if (setReportId_) {
        // The data is applied only if its first byte matches the remembered report id. Either way,
        // the wait for set-report data ends here.
        if (!message.empty() && message[0] == *setReportId_) {
            device_->setFeature(message.data(), message.size());
            takeWrites(now);
        }
        setReportId_.reset();
        return;
    }
    // Every request other than set-report data must be an 8-byte setup packet.
    if (message.size() != kSetupSize) {
        return;
    }
    // Bytes 6 and 7 give the most the host will accept, low byte first; with 0x40 0x00, any longer
    // answer is cut to 64 bytes.
    const uint16_t length = static_cast<uint16_t>(message[6] | (message[7] << 8));
    Bytes answer;
    // Requests are told apart by bytes 0, 1 and 3, and byte 2 carries a string index or a report
    // id. This first kind is answered with a fixed 9-byte block whose last two bytes are the
    // descriptor's size, low byte first.
    if (message[0] == 0x81 && message[1] == 0x06 && message[3] == 0x21) {
        const Bytes& descriptor = device_->descriptor();
        answer = {0x09, 0x21, 0x10, 0x01, 0x00, 0x01, 0x22, static_cast<uint8_t>(descriptor.size() & 0xFF),
                  static_cast<uint8_t>(descriptor.size() >> 8)};
    } else if (message[0] == 0x81 && message[1] == 0x06 && message[3] == 0x22) {
        answer = device_->descriptor();
    } else if (message[0] == 0x80 && message[1] == 0x06 && message[3] == 0x03) {
        answer = stringDescriptor(message[2]);
    } else if (message[0] == 0xA1 && message[1] == 0x01) {
        Bytes report(kReportMax, 0);
        // The buffer's first byte tells getFeature which report to fill, and its return value is
        // the report's length.
        report[0] = message[2];
        const long got = device_->getFeature(report.data(), report.size());
        if (got <= 0) {
            return;  // no such report: the UPS stays silent
        }
        report.resize(static_cast<size_t>(got));
        answer = report;
    } else if (message[0] == 0x21 && message[1] == 0x09) {
        // No reply is sent here; the next message is treated as this report's data.
        setReportId_ = message[2];
        return;
    } else {
        // Unrecognised requests get no answer.
        return;
    }
    if (answer.size() > length) {
        answer.resize(length);
    }
    reply(answer, out);
}

void ShutFrontEnd::reply(const Bytes& message, Bytes& out) {
    // Faults are taken before the empty check, so an empty answer still uses up its fault counts.
    const ReplyFaults faults = context_.faults.takeReplyFaults();
    if (faults.drop || message.empty()) {
        return;
    }
    pending_.clear();
    intactFirst_.clear();
    // Cuts the answer into frames. A 20-byte answer gives data lengths 8, 8 and 4, type bytes
    // 0x01, 0x01 and 0x81, and length bytes 0x88, 0x88 and 0x44.
    for (size_t offset = 0; offset < message.size(); offset += kFrameDataMax) {
        const size_t n = std::min(kFrameDataMax, message.size() - offset);
        const bool last = offset + n == message.size();
        Bytes frame{static_cast<uint8_t>(last ? 0x81 : 0x01), static_cast<uint8_t>((n << 4) | n)};
        frame.insert(frame.end(), message.begin() + static_cast<long>(offset),
                     message.begin() + static_cast<long>(offset + n));
        frame.push_back(checksum(message.data() + offset, n));
        pending_.push_back(std::move(frame));
    }
    Bytes& first = pending_.front();
    if (faults.badChecksum) {
        // Keeps the correct frame so that a NAK from the host gets it resent intact.
        intactFirst_ = first;
        first.back() ^= 0xFF;
    }
    if (faults.garbage) {
        // A length byte whose nibbles differ: the frame is unreadable.
        first[1] = static_cast<uint8_t>(first[1] ^ 0x10);
    }
    // Only the first frame goes out now; step sends each later frame when its ACK arrives.
    out.insert(out.end(), first.begin(), first.end());
}

Bytes ShutFrontEnd::stringDescriptor(unsigned index) const {
    const auto& strings = device_->identity().strings;
    const auto found = strings.find(index);
    if (index == 0) {
        // Index 0 is answered even when the string table has no entry 0.
        return {0x04, 0x03, 0x09, 0x04};  // the language list: US English
    }
    if (found == strings.end()) {
        // An unknown index yields an empty answer, which reply does not send.
        return {};
    }
    // Each character becomes two bytes, the character and then 0. The cap of 126 characters keeps
    // the length byte within 2 + 2 × 126 = 254; "abc" gives {8, 3, 'a', 0, 'b', 0, 'c', 0}.
    const size_t chars = std::min<size_t>(found->second.size(), 126);
    Bytes bytes{static_cast<uint8_t>(2 + 2 * chars), 0x03};
    for (size_t i = 0; i < chars; ++i) {
        bytes.push_back(static_cast<uint8_t>(found->second[i]));
        bytes.push_back(0);
    }
    return bytes;
}

void ShutFrontEnd::followModel(const SimTime& now) {
    UpsState& ups = context_.ups;
    ups.advance(now.seconds);
    const bool mains = ups.mainsOn();
    SetHidUpsMains(*device_, mains);
    device_->set(hidpath::kBatteryLow, ups.batteryLow() ? 1 : 0);
    // The charge percentage is rounded to the nearest whole number.
    device_->set(hidpath::kCharge, static_cast<int64_t>(std::lround(ups.chargePercent())));
    device_->set(hidpath::kBatteryCurrent, mains ? 2 : -10);
    for (const AlarmField& alarm : kAlarmFields) {
        device_->set(alarm.path, ups.alarmSet(alarm.number) ? 1 : 0);
    }
    const OutputView output = ups.output(0, now.seconds);
    // Delays come from output 0, in seconds, or -1 when no switch is scheduled.
    device_->set(hidpath::kShutdownDelay, output.offIn ? static_cast<int64_t>(*output.offIn) : -1);
    device_->set(hidpath::kStartupDelay, output.onIn ? static_cast<int64_t>(*output.onIn) : -1);
    // Clearing the write list here means takeWrites, which onMessage calls after setFeature, sees
    // only what the host wrote.
    device_->clearWrites();
}

void ShutFrontEnd::takeWrites(const SimTime& now) {
    UpsState& ups = context_.ups;
    for (const FakeHidWrite& write : device_->writes()) {
        if (write.path == hidpath::kShutdownDelay) {
            // Values above 0 become the delay in seconds and other values pass 0; a value of
            // exactly 0 also switches output 0 off at once.
            ups.switchAfter(0, false, write.value > 0 ? static_cast<double>(write.value) : 0, now.seconds);
            if (write.value == 0) {
                ups.switchNow(0, false, now.seconds);
            }
        } else if (write.path == hidpath::kStartupDelay) {
            ups.switchAfter(0, true, write.value > 0 ? static_cast<double>(write.value) : 0, now.seconds);
        }
    }
    device_->clearWrites();
}

}  // namespace sim
