/*
 * Joins a Simulator to a FakeSerialLine so code under test talks to a simulated device in-process.
 * Bytes written on the line go straight to the simulator through the line's write hook, and its
 * answer is queued as line input. Every view handed out by open forwards to the one shared line,
 * but first pumps the device before reads, byte counts and modem-line reads, and reports DTR, RTS
 * and break changes to it. Signal handling works only when the simulator's front end is a
 * LineSignals.
 */
#include "sim/fake_line_device.h"

namespace sim {

namespace {

// What the code under test holds: the shared line with the device's hooks
// around the calls that concern it.
class DeviceLineView : public platform::SerialLine {
public:
    explicit DeviceLineView(FakeLineDevice& device) : device_(device), line_(device.line()) {}

    bool setBaud(uint32_t baud) override { return line_.setBaud(baud); }
    uint32_t baud() const override { return line_.baud(); }
    bool setFraming(int dataBits, platform::Parity parity, platform::StopBits stopBits) override {
        return line_.setFraming(dataBits, parity, stopBits);
    }
    void setReadTimeouts(int64_t totalMs, int64_t intervalMs) override { line_.setReadTimeouts(totalMs, intervalMs); }
    // Pumping first queues the timed output due by now, so a read sees it in the same call.
    long read(uint8_t* buffer, size_t count) override {
        device_.pump();
        return line_.read(buffer, count);
    }
    long write(const uint8_t* bytes, size_t count) override { return line_.write(bytes, count); }
    long bytesWaiting() override {
        device_.pump();
        return line_.bytesWaiting();
    }
    bool purgeInput() override { return line_.purgeInput(); }
    bool purgeOutput() override { return line_.purgeOutput(); }
    bool setBreak(bool on) override {
        // The line is changed before controlChanged, so the device reads the new DTR, RTS and
        // break state back from line_.
        const bool done = line_.setBreak(on);
        device_.controlChanged();
        return done;
    }
    platform::LineResult setDtr(bool on) override {
        const platform::LineResult result = line_.setDtr(on);
        device_.controlChanged();
        return result;
    }
    platform::LineResult setRts(bool on) override {
        const platform::LineResult result = line_.setRts(on);
        device_.controlChanged();
        return result;
    }
    platform::LineResult readModemLines(platform::ModemLines& out) override {
        device_.pump();
        // The status lines are recomputed after the pump, so they match the device's state at this
        // moment.
        device_.refreshStatus();
        return line_.readModemLines(out);
    }

private:
    FakeLineDevice& device_;
    platform::FakeSerialLine& line_;
};

}  // namespace

// signals_ is null when the front end is not a LineSignals; controlChanged and refreshStatus then
// do nothing. startMs_ is the zero of the simulated time.
FakeLineDevice::FakeLineDevice(Simulator& simulator, platform::Clock& clock)
    : simulator_(simulator),
      clock_(clock),
      line_(clock),
      signals_(dynamic_cast<LineSignals*>(&simulator.frontEnd())),
      startMs_(clock.nowMs()) {
    line_.onWrite([this](const std::vector<uint8_t>& bytes) {
        queue(simulator_.receive(bytes, line_.baud(), now()));
    });
    // Sets the modem lines before any view is opened.
    refreshStatus();
}

std::unique_ptr<platform::SerialLine> FakeLineDevice::open(uint32_t baud) {
    ++opens_;
    line_.setBaud(baud);
    return std::make_unique<DeviceLineView>(*this);
}

SimTime FakeLineDevice::now() const {
    const int64_t ms = clock_.nowMs();
    // Seconds since construction, plus the absolute clock time: with a start at 5000 ms and now at
    // 6500 ms this gives 1.5 s and 6500.
    return SimTime{static_cast<double>(ms - startMs_) / 1000.0, ms};
}

void FakeLineDevice::queue(const Bytes& bytes) {
    // An empty answer leaves the line's input untouched.
    if (!bytes.empty()) {
        line_.queueInput(bytes);
    }
}

void FakeLineDevice::pump() { queue(simulator_.tick(now())); }

void FakeLineDevice::controlChanged() {
    if (signals_ == nullptr) {
        return;
    }
    const ControlLines lines{line_.dtr(), line_.rts(), line_.breakOn()};
    const Bytes answer = signals_->onControlLines(lines, now());
    // The device still sees the change when the line is silent; only its answer is dropped.
    if (!simulator_.line().silent) {
        queue(answer);
    }
    refreshStatus();
}

void FakeLineDevice::refreshStatus() {
    if (signals_ != nullptr) {
        line_.setModemLines(signals_->statusLines(now()));
    }
}

}  // namespace sim
