/*
 * Speaks the SHUT serial protocol for the polling thread. negotiate sets the line up: at the base
 * speed it asks the UPS for a speed digit, confirms it, switches, and proves the link with an
 * echoed sync byte, dropping back to the base speed when that fails. Messages then travel as
 * checksummed frames, each answered with ACK or NAK. USB-style 8-byte setup packets sent over
 * these frames fetch descriptors, strings and feature reports, or set a report. Every step gives
 * up as soon as stopped() reports true, and failed requests are retried after a sync recovery.
 */
#include "comm/shut/shut_link.h"

#include <algorithm>
#include <array>

#include "comm/xcp/transport_serial.h"
#include "comm/xcp/xcp_errors.h"

namespace comm {

namespace {

// Indexed by the speed digit '0' to '7'; for example, '3' gives 9600.
constexpr std::array<uint32_t, 8> kSpeeds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

constexpr uint32_t kLinkReadTimeoutMs = 1000;
constexpr int64_t kSettleMs = 500;
constexpr int64_t kByteGapMs = 30;
constexpr int kSyncTries = 5;
constexpr int kNakRetries = 5;
constexpr int kChecksumErrorsMax = 3;
constexpr int kRequestAttempts = 3;
// A set-report's setup packet names 5 as the length whatever the report's.
constexpr uint8_t kSetReportLength = 5;

// Lays out the 8-byte setup packet: request type, request, value low and high bytes, a zero index,
// then the length low byte first, so a length of 300 becomes 0x2C followed by 0x01.
void putPacket(uint8_t out[8], uint8_t type, uint8_t request, uint8_t valueLow, uint8_t valueHigh, uint16_t length) {
    out[0] = type;
    out[1] = request;
    out[2] = valueLow;
    out[3] = valueHigh;
    out[4] = 0;
    out[5] = 0;
    out[6] = static_cast<uint8_t>(length & 0xFF);
    out[7] = static_cast<uint8_t>(length >> 8);
}

// The setup packet's length field is 16 bits wide, so larger buffers ask for 0xFFFF bytes.
uint16_t requestLength(size_t size) { return static_cast<uint16_t>(std::min<size_t>(size, 0xFFFF)); }

}  // namespace

uint32_t ShutSpeedForDigit(uint8_t digit) {
    return digit >= '0' && digit <= '7' ? kSpeeds[digit - '0'] : 0;
}

// The count goes into both nibbles with only its low four bits kept: 5 gives 0x55, while 16 would
// give 0x00.
uint8_t ShutLengthByte(size_t n) { return static_cast<uint8_t>(((n & 0x0F) << 4) | (n & 0x0F)); }

size_t ShutFrameDataLength(uint8_t lengthByte) {
    const size_t high = lengthByte >> 4;
    const size_t low = lengthByte & 0x0F;
    // Unequal nibbles, as in 0x35, or a count outside 1 to kShutFrameDataMax yield 0, which
    // receiveMessage treats as a broken frame.
    return high == low && low >= 1 && low <= kShutFrameDataMax ? low : 0;
}

uint8_t ShutChecksum(const uint8_t* data, size_t n) {
    uint8_t sum = 0;
    // XOR of the data bytes alone, without the header: 0x01, 0x02 and 0x04 give 0x07.
    for (size_t i = 0; i < n; ++i) {
        sum ^= data[i];
    }
    return sum;
}

void ShutGetDescriptorPacket(uint8_t descriptorType, uint16_t length, uint8_t out[8]) {
    putPacket(out, 0x81, 0x06, 0x00, descriptorType, length);
}

void ShutGetStringPacket(uint8_t index, uint16_t length, uint8_t out[8]) {
    putPacket(out, 0x80, 0x06, index, 0x03, length);
}

void ShutGetReportPacket(uint8_t reportId, uint16_t length, uint8_t out[8]) {
    // The value's high byte 3 selects a feature report in the HID class request, and the report id
    // goes in the low byte.
    putPacket(out, 0xA1, 0x01, reportId, 0x03, length);
}

void ShutSetReportPacket(uint8_t reportId, uint8_t out[8]) {
    putPacket(out, 0x21, 0x09, reportId, 0x03, kSetReportLength);
}

bool ShutLink::hasLine() {
    const SerialTransportState* state = SerialStateOf(connection_);
    return state != nullptr && state->line != nullptr;
}

void ShutLink::pause(int64_t ms) { XcpSleep(ms, XcpClockOf(&connection_)); }

// The timeout is recorded in the state so that syncRecover can restore the caller's value
// afterwards.
void ShutLink::setReadTimeout(uint32_t ms) {
    if (SerialTransportState* state = SerialStateOf(connection_)) {
        state->timeoutMs = ms;
        state->line->setReadTimeouts(ms, kSerialIntervalTimeoutMs);
    }
}

bool ShutLink::setSpeed(uint32_t baud) { return SerialSetSpeed(connection_, baud) == XCPERR_NOERROR; }

void ShutLink::purge() { SerialPurgeBoth(connection_); }

// The line is used directly: the connection's byte counters belong to the
// XCP side, which runs beside the polling thread.
bool ShutLink::write(const uint8_t* bytes, size_t count) {
    SerialTransportState* state = SerialStateOf(connection_);
    return state != nullptr && state->line && state->line->write(bytes, count) == static_cast<long>(count);
}

bool ShutLink::writeByte(uint8_t byte) { return write(&byte, 1); }

bool ShutLink::readByte(uint8_t& byte) { return read(&byte, 1); }

bool ShutLink::read(uint8_t* buffer, size_t count) {
    SerialTransportState* state = SerialStateOf(connection_);
    return state != nullptr && state->line && state->line->read(buffer, count) == static_cast<long>(count);
}

bool ShutLink::syncTries() {
    // Each try clears the line, sends the sync byte and waits 500 ms before expecting the echo, so
    // five failed tries cost at least 2.5 seconds plus read timeouts.
    for (int attempt = 0; attempt < kSyncTries; ++attempt) {
        if (stopped()) {
            return false;
        }
        purge();
        const bool written = writeByte(SHUT_SYNC);
        pause(kSettleMs);
        uint8_t answer = 0;
        if (written && readByte(answer) && answer == SHUT_SYNC) {
            return true;
        }
    }
    return false;
}

bool ShutLink::writeThenPause(uint8_t byte, int64_t ms) {
    if (stopped() || !writeByte(byte)) {
        return false;
    }
    pause(ms);
    return true;
}

bool ShutLink::readAnswer(uint8_t& byte) { return !stopped() && readByte(byte); }

uint32_t ShutLink::askSpeed() {
    uint8_t digit = 0;
    // ESC then BEL asks for the UPS's speed; the answer is a digit that must name one of the
    // listed speeds.
    if (!writeThenPause(SHUT_ESC, kByteGapMs) || !writeThenPause(SHUT_BEL, kSettleMs) || !readAnswer(digit) ||
        ShutSpeedForDigit(digit) == 0) {
        return 0;
    }
    purge();
    uint8_t star = 0;
    // Sending STX with the same digit confirms the choice; the UPS must answer SHUT_STAR, and the
    // line is switched only by the caller once this returns.
    if (!writeThenPause(SHUT_STX, kByteGapMs) || !writeThenPause(digit, kSettleMs) || !readAnswer(star) ||
        star != SHUT_STAR) {
        return 0;
    }
    pause(kSettleMs);
    return ShutSpeedForDigit(digit);
}

// Returns to the base speed with a one-second read timeout and succeeds only if a sync echo comes
// back there.
int32_t ShutLink::fallback() {
    pause(kSettleMs);
    setReadTimeout(kLinkReadTimeoutMs);
    setSpeed(kShutBaseBaud);
    pause(kSettleMs);
    if (stopped()) {
        return XCPERR_INITCONNFAILED;
    }
    return syncTries() ? XCPERR_NOERROR : XCPERR_INITCONNFAILED;
}

int32_t ShutLink::negotiate() {
    if (!hasLine()) {
        return XCPERR_NOINPUT;
    }
    // Starts from the base speed with a one-second timeout and an emptied line before asking for a
    // higher speed.
    setReadTimeout(kLinkReadTimeoutMs);
    setSpeed(kShutBaseBaud);
    pause(kSettleMs);
    purge();
    if (stopped()) {
        return XCPERR_INITCONNFAILED;
    }
    const uint32_t speed = askSpeed();
    if (stopped()) {
        return XCPERR_INITCONNFAILED;
    }
    // A UPS that names no valid speed, or does not confirm it, is handled at the base speed.
    if (speed == 0) {
        return fallback();
    }
    const bool changed = setSpeed(speed);
    if (syncTries()) {
        return XCPERR_NOERROR;
    }
    if (stopped()) {
        return XCPERR_INITCONNFAILED;
    }
    // A UPS that echoes no sync at its new speed is taken at its word.
    return changed ? XCPERR_NOERROR : fallback();
}

int32_t ShutLink::resyncBase() {
    if (!hasLine()) {
        return XCPERR_NOINPUT;
    }
    if (stopped()) {
        return XCPERR_INITCONNFAILED;
    }
    setReadTimeout(kLinkReadTimeoutMs);
    setSpeed(kShutBaseBaud);
    pause(kSettleMs);
    return syncTries() ? XCPERR_NOERROR : XCPERR_INITCONNFAILED;
}

// The settling pause follows only a successful sync, giving the UPS time before the next request.
int32_t ShutLink::resync() {
    const int32_t code = resyncBase();
    if (code == XCPERR_NOERROR) {
        pause(kSettleMs);
    }
    return code;
}

// Sync runs under the one-second timeout and its outcome is ignored; the caller's timeout is then
// restored, and the purge drops bytes left over from the failed exchange.
void ShutLink::syncRecover() {
    SerialTransportState* state = SerialStateOf(connection_);
    if (state == nullptr || !state->line) {
        return;
    }
    const uint32_t saved = state->timeoutMs;
    setReadTimeout(kLinkReadTimeoutMs);
    syncTries();
    setReadTimeout(saved);
    purge();
}

bool ShutLink::sendMessage(const uint8_t* data, size_t length, bool last) {
    if (data == nullptr || length == 0 || !hasLine()) {
        return false;
    }
    // Splits the message into frames of at most kShutFrameDataMax bytes, each laid out as type
    // byte, length byte, data and checksum. Only the final chunk of a message sent with last set
    // carries the last-frame flag.
    size_t offset = 0;
    while (offset < length) {
        const size_t n = std::min(kShutFrameDataMax, length - offset);
        const bool final = offset + n == length;
        uint8_t frame[kShutFrameDataMax + kShutFrameOverhead];
        frame[0] = final && last ? static_cast<uint8_t>(kShutFrameType | kShutLastFrame) : kShutFrameType;
        frame[1] = ShutLengthByte(n);
        std::copy(data + offset, data + offset + n, frame + 2);
        frame[n + 2] = ShutChecksum(data + offset, n);
        bool acknowledged = false;
        // A NAK resends the same frame, up to five sends in all; any other answer, a write failure
        // or a read timeout fails the whole message.
        for (int attempt = 0; attempt < kNakRetries && !acknowledged; ++attempt) {
            if (stopped() || !write(frame, n + kShutFrameOverhead)) {
                return false;
            }
            uint8_t answer = 0;
            if (!readByte(answer)) {
                return false;
            }
            if (answer == SHUT_ACK) {
                acknowledged = true;
            } else if (answer != SHUT_NAK) {
                return false;
            }
        }
        if (!acknowledged) {
            return false;
        }
        offset += n;
    }
    return true;
}

size_t ShutLink::receiveMessage(uint8_t* buffer, size_t size) {
    if (buffer == nullptr || !hasLine()) {
        return 0;
    }
    size_t stored = 0;
    int checksumErrors = 0;
    for (;;) {
        if (stopped()) {
            return 0;
        }
        uint8_t header[2];
        if (!read(header, sizeof header)) {
            return 0;
        }
        // A zero from ShutFrameDataLength means the header does not describe a valid frame, so the
        // message is dropped.
        const size_t n = ShutFrameDataLength(header[1]);
        if (n == 0) {
            return 0;
        }
        uint8_t data[kShutFrameDataMax + 1];
        if (!read(data, n + 1)) {
            return 0;
        }
        // A bad checksum is refused with NAK so that the UPS resends the frame. Three bad
        // checksums in a row abandon the message, and a good frame resets the count.
        if (ShutChecksum(data, n) != data[n]) {
            writeByte(SHUT_NAK);
            if (++checksumErrors >= kChecksumErrorsMax) {
                return 0;
            }
            continue;
        }
        checksumErrors = 0;
        if (n > size - stored) {
            // More than the caller can hold: refuse the message rather than
            // hand out a cut one as if it were whole.
            return 0;
        }
        std::copy(data, data + n, buffer + stored);
        stored += n;
        // Each frame is acknowledged only after its data is stored, and a last-frame flag returns
        // the total even when that total fills the buffer exactly.
        writeByte(SHUT_ACK);
        if ((header[0] & kShutLastFrame) != 0) {
            return stored;
        }
        if (stored == size) {
            return 0;  // full, and the message goes on
        }
    }
}

// Runs up to three rounds of send and receive, with a sync recovery between failed rounds; a zero
// from receiveMessage counts as failure, so an empty reply is retried too.
size_t ShutLink::request(const uint8_t packet[8], uint8_t* buffer, size_t size) {
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        if (stopped()) {
            return 0;
        }
        if (sendMessage(packet, 8, true)) {
            const size_t got = receiveMessage(buffer, size);
            if (got > 0) {
                return got;
            }
        }
        if (stopped()) {
            return 0;
        }
        syncRecover();
    }
    return 0;
}

size_t ShutLink::getDescriptor(uint8_t descriptorType, uint8_t* buffer, size_t size) {
    uint8_t packet[8];
    ShutGetDescriptorPacket(descriptorType, requestLength(size), packet);
    return request(packet, buffer, size);
}

size_t ShutLink::getString(uint8_t index, uint8_t* buffer, size_t size) {
    uint8_t packet[8];
    ShutGetStringPacket(index, requestLength(size), packet);
    return request(packet, buffer, size);
}

// requestLength caps only the length named in the packet; receiveMessage still refuses replies
// larger than size.
size_t ShutLink::getReport(uint8_t reportId, uint8_t* buffer, size_t size) {
    uint8_t packet[8];
    ShutGetReportPacket(reportId, requestLength(size), packet);
    return request(packet, buffer, size);
}

// The report's first byte is taken as its report id.
bool ShutLink::setReport(const uint8_t* report, size_t length) {
    if (report == nullptr || length == 0) {
        return false;
    }
    uint8_t packet[8];
    ShutSetReportPacket(report[0], packet);
    for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
        if (stopped()) {
            return false;
        }
        // The setup packet is sent without the last-frame flag, so the flag on the report's final
        // frame marks the end of the whole request.
        if (sendMessage(packet, sizeof packet, false) && sendMessage(report, length, true)) {
            return true;
        }
        if (stopped()) {
            return false;
        }
        syncRecover();
    }
    return false;
}

}  // namespace comm
