// Feeds arbitrary bytes to the frame scanner and, as a UPS's answers on an
// in-memory line, to the response reader, the command engine and the block
// parsers of the query API.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/xcp/xcp_command.h"
#include "comm/xcp/xcp_connection.h"
#include "comm/xcp/xcp_frame.h"
#include "comm/xcp/xcp_query.h"
#include "platform/clock.h"
#include "platform/serial_line.h"

namespace {

// Time passes only by sleeping; nothing is ever readable.
class StillClock : public platform::Clock {
public:
    // Time moves only through sleepMs.
    int64_t nowMs() const override { return now_; }
    // Wall time is a fixed base plus whole elapsed seconds: with now_ at 2500 it is the base plus
    // 2.
    int64_t wallSeconds() const override { return 1700000000 + now_ / 1000; }
    // Negative sleeps are ignored, so time never goes back.
    void sleepMs(int64_t ms) override { now_ += ms > 0 ? ms : 0; }
    // Every wait times out at once in virtual time, advancing the clock by the full timeout.
    bool waitReadable(int, int64_t timeoutMs) override {
        sleepMs(timeoutMs);
        return false;
    }

private:
    int64_t now_ = 0;
};

// A line whose far end has said exactly `input` and then falls silent.
class ScriptedLine : public platform::SerialLine {
public:
    // The input is shared, so every line the opener makes reads the same bytes from its own
    // position 0.
    explicit ScriptedLine(std::shared_ptr<std::vector<uint8_t>> input) : input_(std::move(input)) {}
    bool setBaud(uint32_t baud) override {
        baud_ = baud;
        return true;
    }
    uint32_t baud() const override { return baud_; }
    bool setFraming(int, platform::Parity, platform::StopBits) override { return true; }
    void setReadTimeouts(int64_t, int64_t) override {}
    // Copies at most what is left, and returns 0 once the input is used up.
    long read(uint8_t* buffer, size_t count) override {
        const size_t n = std::min(count, input_->size() - pos_);
        if (n > 0) {
            std::memcpy(buffer, input_->data() + pos_, n);
        }
        pos_ += n;
        return static_cast<long>(n);
    }
    // Writes are dropped but reported as fully written.
    long write(const uint8_t*, size_t count) override { return static_cast<long>(count); }
    long bytesWaiting() override { return static_cast<long>(input_->size() - pos_); }
    bool purgeInput() override { return true; }
    bool purgeOutput() override { return true; }
    bool setBreak(bool) override { return true; }
    // Modem-line control and status are reported as unsupported.
    platform::LineResult setDtr(bool) override { return platform::LineResult::Unsupported; }
    platform::LineResult setRts(bool) override { return platform::LineResult::Unsupported; }
    platform::LineResult readModemLines(platform::ModemLines&) override { return platform::LineResult::Unsupported; }

private:
    std::shared_ptr<std::vector<uint8_t>> input_;
    size_t pos_ = 0;
    uint32_t baud_ = 9600;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace comm;
    uint32_t start = 0;
    uint32_t end = 0;
    // The scanner sees the whole input, including the selector byte, even when it is empty.
    XcpScanFrames(data, static_cast<uint32_t>(size), &start, &end);
    if (size == 0) {
        return 0;
    }

    // The first byte picks the scenario below and the rest is what the line answers. For example,
    // data[0] = 6 gives 6 % 4 = 2.
    auto input = std::make_shared<std::vector<uint8_t>>(data + 1, data + size);
    StillClock clock;
    auto connection = XcpCreateConnection(clock);
    // The lambda holds a copy of the shared pointer, so the input lives as long as any line made
    // from it.
    connection->serialOpener = [input](const std::string&, uint32_t, platform::Clock&, std::string*) {
        return std::unique_ptr<platform::SerialLine>(std::make_unique<ScriptedLine>(input));
    };
    if (XcpConnect(XCP_TYPE_SERIAL, "fuzz", nullptr, 9600, 0, XCP_CONNECT_NOVERIFY, connection.get()) !=
        XCPERR_NOERROR) {
        return 0;
    }
    int32_t code = 0;
    switch (data[0] % 4) {
    case 0: {
        // The answers as one block, walked by the query routines.
        XcpResponseBlock* block = XcpReadBlock('1', &code, connection.get());
        XcpIdentification ident;
        XcpParseIdentification(block, ident);
        char model[64];
        XcpGetModelName(model, sizeof model, 0, connection.get());
        // The meter id is size truncated to 8 bits (300 gives 44), and the alarm is size * 7
        // truncated to 16 bits (300 gives 2100).
        XcpGetMeter(static_cast<uint8_t>(size), 0, &code, connection.get());
        XcpGetAlarm(static_cast<uint16_t>(size * 7), 0, &code, connection.get());
        XcpIsAlarmFree(0, &code, connection.get());
        XcpGetLoadPercent(1, 0, &code, connection.get());
        break;
    }
    case 1: {
        // An acknowledge read with every reply form.
        uint8_t reply[300];
        uint32_t count = 0;
        const uint8_t params[3] = {0xFF, 6, data[0]};
        // Here data[0] % 4 is 1, so data[0] is 1, 5, 9 and so on, and % 3 yields 1, 2, 0: all
        // three reply forms are reached.
        XcpCommand(0x95, 3, params, sizeof reply, reply, &count, data[0] % 3, &code, connection.get());
        // The 0xA0 answer is capped at 16 bytes of the 300-byte buffer and read raw.
        XcpCommand(0xA0, 0, nullptr, 16, reply, &count, XCP_REPLY_RAW, &code, connection.get());
        break;
    }
    case 2: {
        // Cursor walks over whatever block came.
        XcpResponseBlock* block = XcpReadBlock('4', &code, connection.get());
        for (uint32_t step = 0; step < 8; ++step) {
            // Advance amounts are 0, 3 and so on up to 21, each followed by a 32-bit read from the
            // same block.
            XcpCursorAdvance(block, step * 3, &code, connection.get());
            XcpGetU32(block, &code, connection.get());
        }
        uint8_t copy[64];
        // The copy target is 64 bytes whatever the block's size.
        XcpCopyBlock(block, copy, sizeof copy);
        break;
    }
    default: {
        uint8_t commands[256];
        XcpGetCommandList(commands, sizeof commands, 0, &code, connection.get());
        XcpGetOutletState(1, 0, &code, connection.get());
        XcpSwitchLoad(true, 1, 90, &code, connection.get());
        break;
    }
    }
    return 0;
}
