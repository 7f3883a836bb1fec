#pragma once
// A simulated device on a fake serial line, in-process, for tests of
// drivers that need what a pty lacks (modem-status lines, DTR/RTS, break).
// What the code under test writes goes to the simulator at once and its
// answer waits to be read; before every read the device gets its tick; a
// device that watches the line's signals (LineSignals) sees every DTR, RTS
// and break change and drives CTS, DSR, RI and DCD.
//
// Time is the given clock's (a VirtualClock in tests).

#include <memory>

#include "platform/clock.h"
#include "platform/fake_serial_line.h"
#include "sim/legacy_devices.h"
#include "sim/simulator.h"

namespace sim {

class FakeLineDevice {
public:
    FakeLineDevice(Simulator& simulator, platform::Clock& clock);
    FakeLineDevice(const FakeLineDevice&) = delete;
    FakeLineDevice& operator=(const FakeLineDevice&) = delete;

    // A view of the line for the code under test; every open gives one, at
    // the baud rate it asks for.
    std::unique_ptr<platform::SerialLine> open(uint32_t baud);
    // The line itself: what was written, the calls made, failures to inject.
    platform::FakeSerialLine& line() { return line_; }
    int opens() const { return opens_; }

    // --- used by the view ---
    SimTime now() const;
    // Runs the device's timers and takes what it sends on its own.
    void pump();
    // After a control-line change: the device answers and updates its
    // status lines.
    void controlChanged();
    void refreshStatus();

private:
    void queue(const Bytes& bytes);

    Simulator& simulator_;
    platform::Clock& clock_;
    platform::FakeSerialLine line_;
    LineSignals* signals_;
    int64_t startMs_;
    int opens_ = 0;
};

}  // namespace sim
