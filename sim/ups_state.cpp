/*
 * Models a UPS without any protocol: mains, battery charge, alarm numbers, the outputs with their
 * off, on and restart countdowns, and two timed self-tests. Every time-aware mutator first calls
 * advance. advance fires due countdowns one at a time in time order and runs the battery charge
 * between them, so events before now play out under the old settings. An off that came with a
 * restart arms that output, and armRestarts schedules the restart only while mains is on. meters
 * derives all readings on demand from the outputs, mains and charge.
 */
#include "sim/ups_state.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// The load the simulated equipment draws from a fully switched-on UPS.
constexpr double kFullLoadFraction = 0.40;
constexpr double kPowerFactor = 0.7;
constexpr double kFloatVolts = 27.3;
constexpr double kEmptyVolts = 21.0;
constexpr double kFullDischargeVolts = 25.0;
constexpr double kChargeAmps = 1.5;
// Runtime at the nominal load with a full battery.
constexpr double kFullRuntimeSeconds = 1800;
constexpr double kTemperature = 25;

// Whole seconds left, rounded up, held at 0 once due and at 4e9 so the cast fits uint32_t; e.g.
// due 10.2 at now 5 gives ceil(5.2) = 6.
uint32_t secondsLeft(double due, double now) {
    double left = std::ceil(due - now);
    return left <= 0 ? 0u : static_cast<uint32_t>(std::min(left, 4.0e9));
}

}  // namespace

// The output count is 1 plus segments clamped to 0..kMaxSegments, and config_.segments is
// rewritten from that count so both agree; e.g. segments 7 gives 5 outputs and segments 4. Phases
// are clamped to 1..kMaxPhases.
UpsState::UpsState(const UpsConfig& config)
    : config_(config), outputs_(static_cast<size_t>(1 + std::clamp(config.segments, 0, kMaxSegments))) {
    config_.phases = std::clamp(config_.phases, 1, kMaxPhases);
    config_.segments = outputCount() - 1;
}

void UpsState::advance(double now) {
    // A time earlier than the last advance is ignored, so the clock never runs back and charge
    // never moves by a negative step.
    if (now < lastAdvance_) {
        return;
    }
    // Countdowns run in the order they fall due, so an off that comes before
    // an on within one step ends with the output on.
    while (runNextDue(now)) {
    }
    // The battery then runs from the last fired event, or the previous advance, up to now.
    runBattery(lastAdvance_, now);
    lastAdvance_ = now;
}

// Scans every output's three countdowns and both tests for the earliest time not after now and
// fires only that one. It returns true so that advance loops again. Because best starts at now,
// countdowns later than now are never picked.
bool UpsState::runNextDue(double now) {
    double best = now;
    std::optional<double>* due = nullptr;
    Test* test = nullptr;
    int index = -1;
    auto consider = [&](std::optional<double>& when, int outputIndex, Test* which) {
        if (when && *when <= best) {
            best = *when;
            due = &when;
            index = outputIndex;
            test = which;
        }
    };
    for (int i = 0; i < outputCount(); ++i) {
        Output& out = outputs_[static_cast<size_t>(i)];
        consider(out.offAt, i, nullptr);
        consider(out.onAt, i, nullptr);
        consider(out.restartAt, i, nullptr);
    }
    consider(batteryTest_.endAt, -1, &batteryTest_);
    consider(systemTest_.endAt, -1, &systemTest_);
    if (due == nullptr) {
        return false;
    }
    // Charge runs up to the event time before the event changes any switch, so the discharge over
    // that interval uses the outputs as they were.
    runBattery(lastAdvance_, best);
    lastAdvance_ = best;
    if (test != nullptr) {
        test->endAt.reset();
        // A test that reaches its end time is reported as Passed.
        test->result = TestResult::Passed;
        return true;
    }
    Output& out = outputs_[static_cast<size_t>(index)];
    if (due == &out.offAt) {
        out.offAt.reset();
        out.switchedOn = false;
        // The restart is armed only when the off came from offThenRestart and the stored delay is
        // not kNoRestart; armRestarts then schedules it.
        out.restartArmed = out.restartAfterOff && out.restartDelay != kNoRestart;
        out.restartAfterOff = false;
        armRestarts(best);
    } else {
        // A switch-on, by countdown or restart, ends any pending restart.
        out.onAt.reset();
        out.restartAt.reset();
        out.restartArmed = false;
        out.switchedOn = true;
    }
    return true;
}

// With mains on, each armed restart without a time gets now plus its delay; with mains off its
// time is cleared. So mains returning at 100 with delay 10 restarts at 110, however long the
// outage was.
void UpsState::armRestarts(double now) {
    for (Output& out : outputs_) {
        if (!out.restartArmed) {
            continue;
        }
        if (!mainsOn_) {
            out.restartAt.reset();  // counts again from the return of mains
        } else if (!out.restartAt) {
            out.restartAt = now + out.restartDelay;
        }
    }
}

// Moves charge one percent per kSecondsPerPercent, e.g. 60 s gives 2 percent. It falls only on
// battery with output 0 powered, rises whenever mains is on, and stays within 0..100.
void UpsState::runBattery(double from, double to) {
    if (to <= from) {
        return;
    }
    const double percent = (to - from) / kSecondsPerPercent;
    if (!mainsOn_ && poweredOn(0)) {
        charge_ = std::max(0.0, charge_ - percent);
    } else if (mainsOn_) {
        charge_ = std::min(100.0, charge_ + percent);
    }
}

void UpsState::setMains(bool on, double now) {
    // Advancing first runs the elapsed time under the old mains state.
    advance(now);
    if (on == mainsOn_) {
        return;
    }
    mainsOn_ = on;
    // A battery test cannot go on without mains to fall back to.
    if (!on && batteryTest_.result == TestResult::InProgress) {
        batteryTest_.result = TestResult::Aborted;
        batteryTest_.endAt.reset();
    }
    // Losing mains clears pending restart times; mains returning schedules them from now.
    armRestarts(now);
}

BatteryState UpsState::batteryState() const {
    if (!mainsOn_) {
        return BatteryState::Discharging;
    }
    return charge_ < 100 ? BatteryState::Charging : BatteryState::Floating;
}

void UpsState::setAlarm(unsigned number, bool on) {
    if (on) {
        alarms_.insert(number);
    } else {
        alarms_.erase(number);
    }
}

// A segment counts as powered only while output 0 is also switched on.
bool UpsState::poweredOn(int index) const {
    if (!outputs_[0].switchedOn) {
        return false;
    }
    return outputs_[static_cast<size_t>(index)].switchedOn;
}

OutputView UpsState::output(int index, double now) const {
    OutputView view;
    if (!validOutput(index)) {
        return view;
    }
    const Output& out = outputs_[static_cast<size_t>(index)];
    view.on = poweredOn(index);
    // A pending off is shown as restartOffIn when it came with a restart, otherwise as offIn.
    if (out.offAt) {
        (out.restartAfterOff ? view.restartOffIn : view.offIn) = secondsLeft(*out.offAt, now);
    }
    if (out.onAt) {
        view.onIn = secondsLeft(*out.onAt, now);
    }
    // onIn shows whichever of the on countdown and the restart falls first.
    if (out.restartAt && (!view.onIn || *out.restartAt < *out.onAt)) {
        view.onIn = secondsLeft(*out.restartAt, now);
    }
    view.offDelay = out.offDelay;
    view.restartDelay = out.restartDelay;
    return view;
}

// A direct switch cancels any armed or scheduled restart. On clears a pending on, and off clears a
// pending off with its restart flag, leaving the opposite countdown in place.
void UpsState::switchNow(int index, bool on, double now) {
    if (!validOutput(index)) {
        return;
    }
    advance(now);
    Output& out = outputs_[static_cast<size_t>(index)];
    out.switchedOn = on;
    out.restartArmed = false;
    out.restartAt.reset();
    if (on) {
        out.onAt.reset();
    } else {
        out.offAt.reset();
        out.restartAfterOff = false;
    }
}

void UpsState::switchAfter(int index, bool on, double seconds, double now) {
    if (!validOutput(index)) {
        return;
    }
    advance(now);
    Output& out = outputs_[static_cast<size_t>(index)];
    std::optional<double>& due = on ? out.onAt : out.offAt;
    // Zero or a negative delay cancels the pending switch of that kind, e.g. switchAfter(i, false,
    // 0, now) drops a pending off.
    if (seconds <= 0) {
        due.reset();
    } else {
        due = now + seconds;
    }
    if (!on) {
        // An off set here never restarts, even when it replaces one set by offThenRestart.
        out.restartAfterOff = false;
    }
}

void UpsState::offThenRestart(int index, double seconds, double now) {
    if (!validOutput(index)) {
        return;
    }
    advance(now);
    Output& out = outputs_[static_cast<size_t>(index)];
    // A negative delay is treated as zero.
    out.offAt = now + std::max(0.0, seconds);
    out.restartAfterOff = true;
    advance(now);  // a zero delay switches off at once
}

void UpsState::setOffDelay(int index, uint16_t seconds) {
    if (validOutput(index)) {
        outputs_[static_cast<size_t>(index)].offDelay = seconds;
    }
}

void UpsState::setRestartDelay(int index, uint16_t seconds) {
    if (validOutput(index)) {
        outputs_[static_cast<size_t>(index)].restartDelay = seconds;
    }
}

// Refuses while this test runs; otherwise any earlier result is overwritten and the test ends
// seconds later.
bool UpsState::startTest(Test& test, double seconds, double now) {
    advance(now);
    if (test.result == TestResult::InProgress) {
        return false;
    }
    test.result = TestResult::InProgress;
    test.endAt = now + seconds;
    return true;
}

bool UpsState::startBatteryTest(double now) {
    if (!startTest(batteryTest_, kBatteryTestSeconds, now)) {
        return false;
    }
    // Without mains the test is aborted at once, yet the call still returns true.
    if (!mainsOn_) {
        batteryTest_.result = TestResult::Aborted;
        batteryTest_.endAt.reset();
    }
    return true;
}

bool UpsState::startSystemTest(double now) {
    return startTest(systemTest_, kSystemTestSeconds, now);
}

Meters UpsState::meters() const {
    Meters m;
    const int phases = config_.phases;
    const bool outputOn = poweredOn(0);
    double fraction = 0;
    // Load is kFullLoadFraction of the rating when output 0 is on, scaled by the share of segments
    // powered. With 2 segments and 1 on the fraction is 0.2, so 1500 VA gives 300 VA, 210 W and 20
    // percent.
    if (outputOn) {
        fraction = kFullLoadFraction;
        if (config_.segments > 0) {
            int on = 0;
            for (int i = 1; i < outputCount(); ++i) {
                on += poweredOn(i) ? 1 : 0;
            }
            fraction = kFullLoadFraction * on / config_.segments;
        }
    }
    m.inputHertz = mainsOn_ ? config_.nominalFrequency : 0;
    m.outputHertz = outputOn ? config_.nominalFrequency : 0;
    m.voltAmps = fraction * config_.ratingVa;
    m.watts = m.voltAmps * kPowerFactor;
    m.loadPercent = fraction * 100;
    for (int p = 0; p < phases; ++p) {
        PhaseMeters& ph = m.phase[static_cast<size_t>(p)];
        ph.inputVolts = mainsOn_ ? config_.nominalVoltage : 0;
        ph.outputVolts = outputOn ? config_.nominalVoltage : 0;
        // Power is split evenly across the phases, while each phase reports the same load percent.
        ph.voltAmps = m.voltAmps / phases;
        ph.watts = m.watts / phases;
        ph.outputAmps = outputOn ? ph.voltAmps / config_.nominalVoltage : 0;
        ph.loadPercent = m.loadPercent;
    }
    m.chargePercent = charge_;
    if (mainsOn_) {
        m.batteryVolts = kFloatVolts;
        m.batteryAmps = charge_ < 100 ? kChargeAmps : 0;
    } else {
        // On battery the voltage rises linearly from kEmptyVolts at 0 percent to
        // kFullDischargeVolts at 100, e.g. 23 V at 50 percent. Current is negative: the watts
        // drawn divided by that voltage.
        m.batteryVolts = kEmptyVolts + (kFullDischargeVolts - kEmptyVolts) * charge_ / 100;
        m.batteryAmps = -m.watts / m.batteryVolts;
    }
    // Runtime scales with the charge left and inversely with the load.
    const double load = std::max(m.loadPercent, 10.0);
    // Load is held at 10 percent or more, so a zero load cannot divide by zero. At full charge a
    // 20 percent load gives 1800 * 40 / 20 = 3600 s, and zero load gives 7200 s.
    m.runtimeSeconds = static_cast<uint32_t>(kFullRuntimeSeconds * charge_ / 100 *
                                             (kFullLoadFraction * 100) / load);
    m.temperature = kTemperature;
    return m;
}

}  // namespace sim
