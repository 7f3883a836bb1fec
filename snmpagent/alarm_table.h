#pragma once
// The UPS-MIB alarm table (rows keyed by the well-known alarms), the
// on-battery state and the queue of traps the host collects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "snmpagent/agent_abi.h"

namespace snmpagent {

// upsWellKnownAlarms numbers the agent raises.
namespace well_known {
inline constexpr int OnBattery = 2;
inline constexpr int LowBattery = 3;
inline constexpr int ShutdownImminent = 23;
inline constexpr int TestInProgress = 24;
}  // namespace well_known

// upsTraps specific numbers.
namespace ups_trap {
inline constexpr int32_t OnBattery = 1;
inline constexpr int32_t TestCompleted = 2;
inline constexpr int32_t AlarmEntryAdded = 3;
inline constexpr int32_t AlarmEntryRemoved = 4;
}  // namespace ups_trap

struct QueuedTrap {
    int32_t specific = 0;
    std::vector<QvVarBind> bindings;
};

// Status alarm byte -> well-known alarms (up to five each).
struct AlarmMapping {
    std::array<std::vector<int>, 80> wellKnown;
    AlarmMapping();
};

class AlarmTable {
public:
    static constexpr int kLastWellKnown = 24;
    static constexpr int kIdWrap = 32767;

    struct Row {
        int32_t id = 0;     // 0: absent
        int64_t time = 0;   // seconds since 1970
    };

    // Adds or removes a row; the alarm-added or -removed trap when asked.
    void AddRow(int number, int64_t time, bool trap);
    void RemoveRow(int number, bool trap);
    const Row& row(int number) const { return rows_[static_cast<size_t>(number)]; }
    void setTime(int number, int64_t time) { rows_[static_cast<size_t>(number)].time = time; }

    // The smallest id above the given one, 0 when none.
    int32_t NextAlarmId(int32_t id) const;
    int AlarmNumberOfId(int32_t id) const;
    int64_t AlarmTimeOfId(int32_t id) const;
    int32_t present() const { return present_; }

    void QueueTrap(QueuedTrap trap);
    bool TakeTrap(QueuedTrap& trap);
    size_t queued() const { return traps_.size(); }
    // Called once per queued trap (the host's trap event).
    void setOnQueued(void (*signal)(void*), void* context) {
        signal_ = signal;
        signalContext_ = context;
    }

    // On-battery state.
    bool onBattery = false;
    int64_t lastOnBatteryTrap = 0;
    int32_t lineBads = 0;

private:
    std::array<Row, kLastWellKnown + 1> rows_{};
    int32_t lastId_ = 0;
    int32_t present_ = 0;
    std::deque<QueuedTrap> traps_;
    void (*signal_)(void*) = nullptr;
    void* signalContext_ = nullptr;
};

// Bindings of the alarm traps.
QvVarBind IntegerBinding(const std::vector<uint32_t>& name, int64_t value);
QvVarBind OidBinding(const std::vector<uint32_t>& name, const std::vector<uint32_t>& value);
QvVarBind TextBinding(const std::vector<uint32_t>& name, const std::string& text);
QvOid MakeOid(const std::vector<uint32_t>& ids);

// OIDs under the UPS-MIB.
std::vector<uint32_t> UpsObjects(std::initializer_list<uint32_t> suffix);
std::vector<uint32_t> WellKnownAlarm(int number);
inline const std::vector<uint32_t> kUpsTraps = {1, 3, 6, 1, 2, 1, 33, 2};

}  // namespace snmpagent
