// Arbitrary bytes on the simulator's line (with and without the modem in
// front, at changing times) and as control and script text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/control_command.h"
#include "sim/script.h"
#include "sim/simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string error;
    sim::parseControlCommand(text, error);
    std::vector<sim::ScriptEntry> entries;
    sim::parseScript(text, entries, error);

    sim::SimulatorConfig config;
    config.modem = (mode & 1) != 0;
    config.modemConfig.guardMs = (mode & 2) != 0 ? 0 : 1000;
    config.authCode = (mode & 4) != 0 ? "K7Q" : "";
    config.ups.segments = mode >> 5;
    sim::Simulator simulator(config);
    sim::SimTime now;
    // Feed in pieces; each piece's first byte moves the clock.
    size_t pos = 1;
    while (pos < size) {
        const size_t piece = 1 + data[pos] % 64;
        now.seconds += data[pos] / 4.0;
        now.realMs += data[pos] * 10;
        const size_t end = pos + piece < size ? pos + piece : size;
        simulator.receive(sim::Bytes(data + pos, data + end), 9600, now);
        simulator.tick(now);
        pos = end;
    }
    return 0;
}
