#pragma once
// The SHUT serial link: USB HID class requests (descriptors, strings,
// feature reports) carried over an RS-232 line. Messages travel in frames of
// at most eight data bytes with an XOR check byte, each answered by one ACK
// or NAK byte. Before any of that the line speed is negotiated with the UPS.
//
// Frame: type (0x01, 0x81 on a message's last frame), length byte (the data
// length n in both nibbles), n data bytes, XOR of the data.
//
// Every byte from the line is untrusted: a receipt never stores past the
// caller's buffer, and a length byte whose nibbles differ ends it.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "comm/xcp/xcp_connection.h"

namespace comm {

constexpr uint8_t SHUT_ESC = 0x1B;
constexpr uint8_t SHUT_BEL = 0x07;
constexpr uint8_t SHUT_STX = 0x02;
constexpr uint8_t SHUT_STAR = 0x2A;
constexpr uint8_t SHUT_SYNC = 0x18;
constexpr uint8_t SHUT_ACK = 0x06;
constexpr uint8_t SHUT_NAK = 0x15;

constexpr uint8_t kShutFrameType = 0x01;
constexpr uint8_t kShutLastFrame = 0x80;
constexpr size_t kShutFrameDataMax = 8;
constexpr size_t kShutFrameOverhead = 3;  // type, length, check byte

// Request sizes.
constexpr size_t kShutReportMax = 255;
constexpr size_t kShutStringMax = 1024;
constexpr size_t kShutDescriptorMax = 4096;
constexpr size_t kShutClassDescriptorSize = 9;

// Descriptor types of a get-descriptor request.
constexpr uint8_t SHUT_DESCRIPTOR_HID = 0x21;
constexpr uint8_t SHUT_DESCRIPTOR_REPORT = 0x22;

// Line speed the link starts at and falls back to.
constexpr uint32_t kShutBaseBaud = 2400;

// The speed a digit '0' to '7' names; 0 for any other byte.
uint32_t ShutSpeedForDigit(uint8_t digit);
// The length byte of a frame of n data bytes (1 to 8).
uint8_t ShutLengthByte(size_t n);
// The data length a length byte gives; 0 when its nibbles differ or the
// length is not 1 to 8.
size_t ShutFrameDataLength(uint8_t lengthByte);
uint8_t ShutChecksum(const uint8_t* data, size_t n);

// Setup packets of the requests.
void ShutGetDescriptorPacket(uint8_t descriptorType, uint16_t length, uint8_t out[8]);
void ShutGetStringPacket(uint8_t index, uint16_t length, uint8_t out[8]);
void ShutGetReportPacket(uint8_t reportId, uint16_t length, uint8_t out[8]);
void ShutSetReportPacket(uint8_t reportId, uint8_t out[8]);

// The link over a connection's open serial line. Every wait goes through the
// connection's clock; every step looks at the stop flag first. Callers
// serialise their use of one link.
class ShutLink {
public:
    ShutLink(XcpConnection& connection, const std::atomic<bool>& stop) : connection_(connection), stop_(stop) {}

    // Full line set-up with speed negotiation. XCPERR_NOERROR,
    // XCPERR_INITCONNFAILED, or XCPERR_NOINPUT without a serial line.
    int32_t negotiate();
    // Back to the base speed and sync there; the same codes.
    int32_t resyncBase();
    // As resyncBase, settling a little longer after the echoed sync.
    int32_t resync();
    // Up to five sync tries at the current speed, stopping at an echoed
    // sync; the read timeout is set for the tries and restored after.
    void syncRecover();

    // One message in frames; true when every frame was acknowledged.
    bool sendMessage(const uint8_t* data, size_t length, bool last);
    // One message into buffer; its length, or 0 on failure. A message that
    // does not fit fails (what fitted is not handed out as a whole).
    size_t receiveMessage(uint8_t* buffer, size_t size);

    // Requests; the received length, 0 on failure.
    size_t getDescriptor(uint8_t descriptorType, uint8_t* buffer, size_t size);
    size_t getString(uint8_t index, uint8_t* buffer, size_t size);
    size_t getReport(uint8_t reportId, uint8_t* buffer, size_t size);
    // Sends a feature report (id in byte 0); true when it was taken.
    bool setReport(const uint8_t* report, size_t length);

private:
    bool stopped() const { return stop_.load(); }
    bool hasLine();
    void pause(int64_t ms);
    void setReadTimeout(uint32_t ms);
    bool setSpeed(uint32_t baud);
    void purge();
    bool write(const uint8_t* bytes, size_t count);
    bool writeByte(uint8_t byte);
    bool readByte(uint8_t& byte);
    bool read(uint8_t* buffer, size_t count);
    // One byte written and time for the UPS to take it; false when stopped
    // or the write failed.
    bool writeThenPause(uint8_t byte, int64_t ms);
    // One byte read; false when stopped or nothing came.
    bool readAnswer(uint8_t& byte);
    // Up to five sync tries; true on the first echoed one.
    bool syncTries();
    // The speed-change steps; the digit's speed, 0 when the UPS did not
    // answer as it should.
    uint32_t askSpeed();
    int32_t fallback();
    size_t request(const uint8_t packet[8], uint8_t* buffer, size_t size);

    XcpConnection& connection_;
    const std::atomic<bool>& stop_;
};

}  // namespace comm
