#pragma once
// A serial line as the UPS drivers see it: bytes, baud rate, framing, break,
// and the DTR/RTS outputs and CTS/DSR/RI/DCD inputs.
//
// Two implementations: the termios port (real devices and pty pairs) and a
// fake for tests of code that needs modem lines. A pty has no modem lines:
// the termios port reports LineResult::Unsupported for them, never success.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace platform {

enum class LineResult { Ok, Unsupported, Failed };

enum class Parity { None, Even, Odd, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

struct ModemLines {
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dcd = false;
};

class SerialLine {
public:
    virtual ~SerialLine() = default;

    // Baud rates 1200..115200 of the usual series; false for others or failure.
    virtual bool setBaud(uint32_t baud) = 0;
    virtual uint32_t baud() const = 0;
    // dataBits 5..8. False when the device did not take it: a pty keeps 8
    // data bits without parity and refuses other framings.
    virtual bool setFraming(int dataBits, Parity parity, StopBits stopBits) = 0;

    // Read timeouts in the style the drivers expect: a read returns when count
    // bytes arrived, when totalMs passed since the call, or when intervalMs
    // (0 = no limit) passed between two bytes after the first one.
    virtual void setReadTimeouts(int64_t totalMs, int64_t intervalMs) = 0;

    // Bytes read (0 when the timeout passed with nothing), -1 on failure.
    virtual long read(uint8_t* buffer, size_t count) = 0;
    // Bytes written, -1 on failure.
    virtual long write(const uint8_t* bytes, size_t count) = 0;
    // Bytes waiting in the input queue, -1 on failure.
    virtual long bytesWaiting() = 0;

    virtual bool purgeInput() = 0;
    virtual bool purgeOutput() = 0;
    virtual bool setBreak(bool on) = 0;

    virtual LineResult setDtr(bool on) = 0;
    virtual LineResult setRts(bool on) = 0;
    virtual LineResult readModemLines(ModemLines& out) = 0;
};

// True for the baud rates both line implementations accept: 1200, 2400, 4800,
// 9600, 19200, 38400, 57600 and 115200.
bool isSupportedBaud(uint32_t baud);

// Opens a device (e.g. /dev/ttyS0 or a pty slave) exclusively, raw, 8N1, no
// flow control, at the given baud. Waits go through clock. Null on failure
// with a reason in *error.
std::unique_ptr<SerialLine> openSerialPort(const std::string& path, uint32_t baud, Clock& clock,
                                           std::string* error = nullptr);

}  // namespace platform
