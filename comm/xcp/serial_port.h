#pragma once
// Direct serial-port routines for the drivers that frame their own protocol
// (legacy XCP, UPScode II, contact closure) and for detection. A handle is
// an open SerialPort; routines given a null handle fail.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "comm/xcp/xcp_connection.h"
#include "platform/clock.h"
#include "platform/serial_line.h"

namespace comm {

struct SerialPort {
    std::unique_ptr<platform::SerialLine> line;
    platform::Clock* clock = nullptr;
};
using SerialHandle = SerialPort*;

// Read timeouts of a port opened here, so that a read never blocks for good.
constexpr int64_t kSerialPortReadTotalMs = 1000;
constexpr int64_t kSerialPortReadIntervalMs = 100;

// Opens the port exclusively, raw, 8N1, no flow control, DTR and RTS
// dropped. Null on failure.
std::unique_ptr<SerialPort> SerialOpenPort(const std::string& portName, uint32_t baud,
                                           platform::Clock& clock = platform::realClock(),
                                           const SerialOpener& opener = {});
bool SerialSetBaud(SerialHandle handle, uint32_t baud);
void SerialClosePort(std::unique_ptr<SerialPort>& handle);
bool SerialPurgeOutput(SerialHandle handle);
bool SerialPurgeInput(SerialHandle handle);
bool SerialPurge(SerialHandle handle);
// True when every byte was written.
bool SerialWrite(SerialHandle handle, const uint8_t* bytes, size_t count);
// Bytes read, 0 on failure.
size_t SerialRead(SerialHandle handle, uint8_t* buffer, size_t count);
bool SerialSetBreak(SerialHandle handle);
bool SerialClearBreak(SerialHandle handle);

// Modem-status bits of SerialGetModemStatus.
constexpr uint32_t SERIAL_STATUS_CTS = 0x10;
constexpr uint32_t SERIAL_STATUS_DSR = 0x20;
constexpr uint32_t SERIAL_STATUS_RI = 0x40;
constexpr uint32_t SERIAL_STATUS_DCD = 0x80;
// False when the line has no modem-status inputs (pty, three-wire cable).
bool SerialGetModemStatus(SerialHandle handle, uint32_t* status);
bool SerialSetDtr(SerialHandle handle, bool on);
bool SerialSetRts(SerialHandle handle, bool on);

// Polls the input-queue count every pollMs until it stops changing: tries
// count down while nothing changes (triesBeforeData until bytes wait,
// triesAfterData once they do). Returns the bytes waiting, at most limit;
// 0 when no poll succeeded.
uint32_t SerialWaitInput(SerialHandle handle, uint32_t pollMs, uint32_t triesBeforeData, uint32_t triesAfterData,
                         uint32_t limit);
// Purges both queues, writes the request, waits for the reply with
// SerialWaitInput and reads at most *replyCount bytes; *replyCount gets the
// bytes read. False only for a null handle.
bool SerialTransact(SerialHandle handle, const uint8_t* request, size_t count, uint8_t* reply, uint32_t* replyCount,
                    uint32_t pollMs, uint32_t triesBeforeData, uint32_t triesAfterData);

}  // namespace comm
