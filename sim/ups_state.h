#pragma once
// The simulated UPS itself, independent of any protocol: mains, battery,
// raw alarm numbers, the outputs (the whole UPS and its load segments) with
// their switch countdowns, the self-tests, the horn, and the meters that
// follow from all of that. Time is simulated seconds since start, passed in.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace sim {

constexpr int kMaxPhases = 3;
constexpr int kMaxSegments = 4;
// A stored restart delay of this value means "do not restart by itself".
constexpr uint16_t kNoRestart = 0xFFFF;

struct UpsConfig {
    int phases = 1;           // 1..3
    int segments = 2;         // load segments, 0..4
    int ratingVa = 1500;
    int ratingW = 1050;
    int nominalVoltage = 230;
    int nominalFrequency = 50;
};

// Result of a self-test as the UPS reports it.
enum class TestResult : uint8_t {
    None = 0,
    InProgress = 1,
    Passed = 2,
    Aborted = 3,
    Failed = 4,
};

enum class BatteryState : uint8_t {
    Charging = 1,
    Discharging = 2,
    Floating = 3,
};

// What a protocol can say about one output (index 0 the whole UPS, 1..N the
// load segments). Countdowns are whole seconds left, or none.
struct OutputView {
    bool on = false;                  // powered: its own switch and the UPS output
    std::optional<uint32_t> offIn;    // switch-off pending
    std::optional<uint32_t> onIn;     // switch-on pending
    std::optional<uint32_t> restartOffIn;  // switch-off pending that restarts afterwards
    uint16_t offDelay = 0;            // stored delays, seconds
    uint16_t restartDelay = 0;
};

struct PhaseMeters {
    double inputVolts = 0;
    double outputVolts = 0;
    double outputAmps = 0;
    double watts = 0;
    double voltAmps = 0;
    double loadPercent = 0;
};

struct Meters {
    std::array<PhaseMeters, kMaxPhases> phase{};
    double inputHertz = 0;
    double outputHertz = 0;
    double watts = 0;
    double voltAmps = 0;
    double loadPercent = 0;
    double batteryVolts = 0;
    double batteryAmps = 0;      // positive while charging
    double chargePercent = 0;
    uint32_t runtimeSeconds = 0;
    double temperature = 0;
};

class UpsState {
public:
    explicit UpsState(const UpsConfig& config);

    const UpsConfig& config() const { return config_; }

    // Runs every countdown and the battery up to now (seconds since start).
    void advance(double now);

    void setMains(bool on, double now);
    bool mainsOn() const { return mainsOn_; }
    void setBatteryLow(bool low) { batteryLow_ = low; }
    bool batteryLow() const { return batteryLow_; }
    double chargePercent() const { return charge_; }
    BatteryState batteryState() const;

    // Raw alarm numbers set by the operator; what a number means is the
    // protocol front end's business.
    void setAlarm(unsigned number, bool on);
    bool alarmSet(unsigned number) const { return alarms_.count(number) != 0; }

    // Outputs: index 0 is the whole UPS, 1..segments the load segments.
    int outputCount() const { return static_cast<int>(outputs_.size()); }
    bool validOutput(int index) const { return index >= 0 && index < outputCount(); }
    OutputView output(int index, double now) const;
    void switchNow(int index, bool on, double now);
    // seconds 0 cancels that kind of pending switch.
    void switchAfter(int index, bool on, double seconds, double now);
    // Off after the delay, then on again after the stored restart delay once
    // mains is present.
    void offThenRestart(int index, double seconds, double now);
    void setOffDelay(int index, uint16_t seconds);
    void setRestartDelay(int index, uint16_t seconds);

    // Self-tests; false when that test already runs.
    bool startBatteryTest(double now);
    bool startSystemTest(double now);
    TestResult batteryTestResult() const { return batteryTest_.result; }
    TestResult systemTestResult() const { return systemTest_.result; }

    // 0 disabled, 1 enabled, 2 muted.
    uint8_t horn() const { return horn_; }
    void setHorn(uint8_t setting) { horn_ = setting; }

    Meters meters() const;

    static constexpr double kBatteryTestSeconds = 15;
    static constexpr double kSystemTestSeconds = 10;
    // Charge moves one percent per this many seconds (down on battery, up on mains).
    static constexpr double kSecondsPerPercent = 30;

private:
    struct Output {
        bool switchedOn = true;
        std::optional<double> offAt;
        std::optional<double> onAt;
        bool restartAfterOff = false;  // the pending off came with a restart
        bool restartArmed = false;     // off happened, waiting to restart
        std::optional<double> restartAt;
        uint16_t offDelay = 0;
        uint16_t restartDelay = 10;
    };
    struct Test {
        TestResult result = TestResult::None;
        std::optional<double> endAt;
    };

    bool poweredOn(int index) const;
    void runBattery(double from, double to);
    // The earliest countdown due at or before now; false when none is.
    bool runNextDue(double now);
    bool startTest(Test& test, double seconds, double now);
    void armRestarts(double now);

    UpsConfig config_;
    bool mainsOn_ = true;
    bool batteryLow_ = false;
    double charge_ = 100;
    double lastAdvance_ = 0;
    std::set<unsigned> alarms_;
    std::vector<Output> outputs_;
    Test batteryTest_;
    Test systemTest_;
    uint8_t horn_ = 1;
};

}  // namespace sim
