#pragma once
// A UPS that carries its USB HID power-device reports over the serial line
// (the SHUT link). It starts at 2400 baud: ESC BEL is answered with the
// digit of its speed ('0' to '7': 1200 to 115200), STX and that digit with
// '*', after which it listens at that speed only. A sync byte is echoed at
// any time. Requests come as messages in frames (type 0x01, 0x81 on the
// last; length byte with the length in both nibbles; data; XOR check byte),
// each frame answered by ACK or NAK; replies go out the same way, one frame
// per ACK received. It serves a power-device descriptor with numbered
// collections, string descriptors, and feature reports that follow the
// shared UPS model; written delays count down on simulated time.
//
// After kShutIdleFallbackMs of real time without a request it falls back to
// 2400 baud and waits for a new negotiation, as after a cable was pulled.
//
// Faults: `fault checksum` corrupts the first frame of the next replies
// (a NAK gets it resent intact), `fault garbage` sends the next replies with
// a length byte whose nibbles differ, `fault noanswer` drops them.

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "sim/fake_hid_ups.h"
#include "sim/front_end.h"

namespace sim {

constexpr uint32_t kShutStartBaud = 2400;
constexpr int64_t kShutIdleFallbackMs = 10000;

struct SimulatorConfig;

// Refuses what a SHUT UPS has no use for (a modem, an XCP authorization
// code); true for other protocols.
bool finishShutOptions(const SimulatorConfig& config, std::string& error);

class ShutFrontEnd : public FrontEnd {
public:
    // targetBaud: the speed it offers (one of the table's); outlets 0 to 4.
    ShutFrontEnd(const SimContext& context, uint32_t targetBaud, int outlets);

    Bytes onBytes(const Bytes& received, const SimTime& now) override;
    Bytes onTick(const SimTime& now) override;
    bool knowsAlarm(unsigned number) const override;

    FakeHidUps& device() { return *device_; }

private:
    // Takes one unit from the front of the input; false when it needs more.
    bool step(Bytes& out, const SimTime& now);
    bool takeFrame(Bytes& out, const SimTime& now);
    void onMessage(Bytes& out, const SimTime& now);
    void reply(const Bytes& message, Bytes& out);
    Bytes stringDescriptor(unsigned index) const;
    void followModel(const SimTime& now);
    void takeWrites(const SimTime& now);

    SimContext context_;
    std::shared_ptr<FakeHidUps> device_;
    uint8_t digit_;
    uint32_t targetBaud_;
    Bytes input_;
    Bytes message_;
    std::deque<Bytes> pending_;  // reply frames; the first awaits its ACK
    Bytes intactFirst_;          // the first frame as it should have been
    std::optional<uint8_t> setReportId_;  // a set-report's data comes next
    int64_t lastHeardMs_ = 0;             // real time of the last byte at its speed
};

}  // namespace sim
