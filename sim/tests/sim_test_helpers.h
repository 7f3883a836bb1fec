#pragma once
// Shared by the simulator's tests: an in-process simulator on a controllable
// clock, and an XCP reader written from the frame layout on its own, so the
// simulator's framing is checked by code it does not share.

#include <gtest/gtest.h>

#include <string>

#include "sim/simulator.h"

namespace simtest {

using sim::Bytes;

// "AB 01 31 23" -> bytes.
Bytes hex(const std::string& text);
std::string hex(const Bytes& bytes);

// A request frame: 0xAB, parameter count + 1, command, parameters, checksum.
Bytes request(uint8_t command, const Bytes& parameters = {});

// Reads one whole response (one or more frames) from the start of bytes:
// checks the start byte, one block id throughout, lengths, sequence numbers
// with bit 7 on the last frame only, and every checksum.
::testing::AssertionResult readResponse(const Bytes& bytes, uint8_t& blockId, Bytes& data,
                                        size_t* frames = nullptr);

// The simulator driven in-process: time moves only when a test says so.
class SimDriver {
public:
    explicit SimDriver(sim::SimulatorConfig config = {});

    Bytes send(const Bytes& bytes, uint32_t speed = 9600);
    Bytes ask(uint8_t command, const Bytes& parameters = {}, uint32_t speed = 9600);
    // The data of a response to command, expecting one block with that id.
    Bytes block(uint8_t command, const Bytes& parameters = {});
    std::string control(const std::string& line);
    Bytes advance(double seconds);
    const std::vector<std::string>& log() { return simulator.log().lines(); }

    sim::SimTime now;
    sim::Simulator simulator;
};

}  // namespace simtest
