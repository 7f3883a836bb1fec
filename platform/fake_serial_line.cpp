/*
 * Implements the test double for a serial line. The test queues incoming bytes and inspects the
 * written bytes, recorded calls and line levels, while the code under test uses the SerialLine
 * interface. All state sits behind mutex_. Each operation first consults failing_ and, when its op
 * is listed, returns its failure value without changing anything. read takes queued input and,
 * when it gets less than asked, sleeps on the clock for the configured timeout before taking
 * whatever arrived meanwhile. write records the bytes, then calls the optional responder outside
 * the lock.
 */
#include "platform/fake_serial_line.h"

#include <algorithm>

namespace platform {

FakeSerialLine::FakeSerialLine(Clock& clock, uint32_t baud) : clock_(clock), baud_(baud) {}

void FakeSerialLine::queueInput(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Chunks are appended, so several queued chunks read back in order as one stream.
    input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void FakeSerialLine::queueInput(const std::string& bytes) {
    queueInput(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> FakeSerialLine::takeWritten() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out;
    // The swap hands over the buffer and empties written_ under one lock, so no write slips in
    // between reading and clearing.
    out.swap(written_);
    return out;
}

void FakeSerialLine::onWrite(std::function<void(const std::vector<uint8_t>&)> responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void FakeSerialLine::setModemLines(const ModemLines& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_ = lines;
}

void FakeSerialLine::setModemLinesSupported(bool supported) {
    std::lock_guard<std::mutex> lock(mutex_);
    linesSupported_ = supported;
}

void FakeSerialLine::setFailing(FakeSerialOp op, bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fail) {
        failing_.insert(op);
    } else {
        failing_.erase(op);
    }
}

bool FakeSerialLine::failing(FakeSerialOp op) const {
    // Takes no lock: every caller already holds mutex_, and locking the non-recursive mutex again
    // would deadlock.
    return failing_.count(op) != 0;
}

bool FakeSerialLine::setBaud(uint32_t baud) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A rejected rate leaves baud_ and calls_ unchanged.
    if (failing(FakeSerialOp::SetBaud) || !isSupportedBaud(baud)) {
        return false;
    }
    baud_ = baud;
    calls_.push_back("baud " + std::to_string(baud));
    return true;
}

uint32_t FakeSerialLine::baud() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return baud_;
}

bool FakeSerialLine::setFraming(int dataBits, Parity parity, StopBits stopBits) {
    // The letter and text are picked by the enumerators' numeric values, so these tables follow
    // the order of Parity and StopBits.
    static constexpr char kParityLetters[] = {'N', 'E', 'O', 'M', 'S'};
    static const char* const kStopTexts[] = {"1", "1.5", "2"};
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing(FakeSerialOp::SetFraming) || dataBits < 5 || dataBits > 8) {
        return false;
    }
    dataBits_ = dataBits;
    parity_ = parity;
    stopBits_ = stopBits;
    calls_.push_back("framing " + std::to_string(dataBits) +
                     kParityLetters[static_cast<int>(parity)] +
                     kStopTexts[static_cast<int>(stopBits)]);
    return true;
}

void FakeSerialLine::setReadTimeouts(int64_t totalMs, int64_t intervalMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Negative timeouts are stored as 0, so a short read then returns without sleeping.
    totalMs_ = std::max<int64_t>(totalMs, 0);
    intervalMs_ = std::max<int64_t>(intervalMs, 0);
}

// Moves up to count bytes from the front of input_ and returns how many, 0 when none are queued.
size_t FakeSerialLine::takeInput(uint8_t* buffer, size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t n = std::min(count, input_.size());
    std::copy_n(input_.begin(), n, buffer);
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(n));
    return n;
}

long FakeSerialLine::read(uint8_t* buffer, size_t count) {
    // The timeouts are copied and the lock released before sleeping, so queueInput from another
    // thread is not blocked meanwhile.
    int64_t totalMs = 0;
    int64_t intervalMs = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failing(FakeSerialOp::Read)) {
            return -1;
        }
        totalMs = totalMs_;
        intervalMs = intervalMs_;
    }
    // A zero-length read returns 0 without sleeping, even when no input is queued.
    if (count == 0) {
        return 0;
    }
    // E.g. with totalMs 2000 and intervalMs 50, a 10-byte read that finds 3 bytes sleeps 50 ms,
    // and one that finds none sleeps 2000 ms; either way it takes one more batch at most.
    size_t got = takeInput(buffer, count);
    if (got < count) {
        // The far end stays silent: the applicable timeout passes on the
        // clock, then whatever another thread queued meanwhile is taken.
        clock_.sleepMs(got > 0 && intervalMs > 0 ? std::min(intervalMs, totalMs) : totalMs);
        got += takeInput(buffer + got, count - got);
    }
    return static_cast<long>(got);
}

long FakeSerialLine::write(const uint8_t* bytes, size_t count) {
    // The bytes are copied before locking so the responder gets its own vector; the lock is
    // released before calling it because a responder may call queueInput.
    std::vector<uint8_t> chunk(bytes, bytes + count);
    std::function<void(const std::vector<uint8_t>&)> responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failing(FakeSerialOp::Write)) {
            return -1;
        }
        written_.insert(written_.end(), chunk.begin(), chunk.end());
        responder = responder_;
    }
    // A zero-length write does not wake the responder but still reports success.
    if (responder && count > 0) {
        responder(chunk);
    }
    return static_cast<long>(count);
}

long FakeSerialLine::bytesWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failing(FakeSerialOp::BytesWaiting) ? -1 : static_cast<long>(input_.size());
}

bool FakeSerialLine::purgeInput() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing(FakeSerialOp::PurgeInput)) {
        return false;
    }
    input_.clear();
    calls_.push_back("purge input");
    return true;
}

bool FakeSerialLine::purgeOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing(FakeSerialOp::PurgeOutput)) {
        return false;
    }
    // Nothing is discarded, since written_ keeps all output for the test; only the call is logged.
    calls_.push_back("purge output");
    return true;
}

bool FakeSerialLine::setBreak(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing(FakeSerialOp::SetBreak)) {
        return false;
    }
    break_ = on;
    calls_.push_back(on ? "break on" : "break off");
    return true;
}

// Shared by setDtr and setRts: a failing op is reported before an unsupported line, and in neither
// case is the level changed or a call logged.
LineResult FakeSerialLine::setLevel(FakeSerialOp op, bool& level, bool on, const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing(op)) {
        return LineResult::Failed;
    }
    if (!linesSupported_) {
        return LineResult::Unsupported;
    }
    level = on;
    calls_.push_back(std::string(name) + (on ? " on" : " off"));
    return LineResult::Ok;
}

LineResult FakeSerialLine::setDtr(bool on) {
    return setLevel(FakeSerialOp::SetDtr, dtr_, on, "dtr");
}

LineResult FakeSerialLine::setRts(bool on) {
    return setLevel(FakeSerialOp::SetRts, rts_, on, "rts");
}

LineResult FakeSerialLine::readModemLines(ModemLines& out) {
    // Same order as setLevel, Failed before Unsupported; on success out receives lines_.
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing(FakeSerialOp::ReadModemLines)) {
        return LineResult::Failed;
    }
    if (!linesSupported_) {
        return LineResult::Unsupported;
    }
    out = lines_;
    return LineResult::Ok;
}

}  // namespace platform
