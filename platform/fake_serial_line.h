#pragma once
// A serial line for tests of code that needs what a pty cannot give: modem
// lines, DTR/RTS levels, break, and failures on demand. The test plays the
// far end: it queues the bytes the device sends, reads what the code wrote,
// sets CTS/DSR/RI/DCD, and reads back the DTR/RTS levels and the calls made.
// Read timeouts pass on the given clock (a VirtualClock in tests).

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/serial_line.h"

namespace platform {

enum class FakeSerialOp {
    SetBaud,
    SetFraming,
    Read,
    Write,
    BytesWaiting,
    PurgeInput,
    PurgeOutput,
    SetBreak,
    SetDtr,
    SetRts,
    ReadModemLines,
};

class FakeSerialLine : public SerialLine {
public:
    explicit FakeSerialLine(Clock& clock, uint32_t baud = 9600);

    // --- the far end, for the test ---
    void queueInput(const std::vector<uint8_t>& bytes);
    void queueInput(const std::string& bytes);
    // Everything written so far, and the same while clearing it.
    std::vector<uint8_t> written() const { return locked(written_); }
    std::vector<uint8_t> takeWritten();
    // Called after each successful write with the bytes written; may queue a
    // reply. Runs without the line's lock held.
    void onWrite(std::function<void(const std::vector<uint8_t>&)> responder);

    void setModemLines(const ModemLines& lines);
    // False makes DTR/RTS and the modem-line read report Unsupported, as on a
    // pty or a three-wire cable.
    void setModemLinesSupported(bool supported);
    bool dtr() const { return locked(dtr_); }
    bool rts() const { return locked(rts_); }
    bool breakOn() const { return locked(break_); }
    int dataBits() const { return locked(dataBits_); }
    Parity parity() const { return locked(parity_); }
    StopBits stopBits() const { return locked(stopBits_); }
    int64_t totalTimeoutMs() const { return locked(totalMs_); }
    int64_t intervalTimeoutMs() const { return locked(intervalMs_); }
    // One entry per call that changes the line, in order, e.g. "baud 2400",
    // "framing 7E2", "break on", "dtr off", "purge input".
    std::vector<std::string> calls() const { return locked(calls_); }
    // A failing operation reports failure (-1, false or Failed) and changes nothing.
    void setFailing(FakeSerialOp op, bool failing = true);

    // --- SerialLine ---
    bool setBaud(uint32_t baud) override;
    uint32_t baud() const override;
    bool setFraming(int dataBits, Parity parity, StopBits stopBits) override;
    void setReadTimeouts(int64_t totalMs, int64_t intervalMs) override;
    long read(uint8_t* buffer, size_t count) override;
    long write(const uint8_t* bytes, size_t count) override;
    long bytesWaiting() override;
    bool purgeInput() override;
    bool purgeOutput() override;
    bool setBreak(bool on) override;
    LineResult setDtr(bool on) override;
    LineResult setRts(bool on) override;
    LineResult readModemLines(ModemLines& out) override;

private:
    template <typename T>
    T locked(const T& field) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return field;
    }
    bool failing(FakeSerialOp op) const;  // with mutex_ held
    size_t takeInput(uint8_t* buffer, size_t count);
    LineResult setLevel(FakeSerialOp op, bool& level, bool on, const char* name);

    Clock& clock_;
    mutable std::mutex mutex_;
    uint32_t baud_;
    int dataBits_ = 8;
    Parity parity_ = Parity::None;
    StopBits stopBits_ = StopBits::One;
    int64_t totalMs_ = 2000;
    int64_t intervalMs_ = 0;
    std::deque<uint8_t> input_;
    std::vector<uint8_t> written_;
    std::function<void(const std::vector<uint8_t>&)> responder_;
    ModemLines lines_;
    bool linesSupported_ = true;
    bool dtr_ = false;
    bool rts_ = false;
    bool break_ = false;
    std::vector<std::string> calls_;
    std::set<FakeSerialOp> failing_;
};

}  // namespace platform
