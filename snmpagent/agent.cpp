/*
 * Runs the agent. Start attaches the link and starts PollThread. Each step, PollThread either
 * tries the handshake with the service or, once linked, reads replies, evaluates the UPS status
 * into alarms and traps, and sends the shutdown, reboot and test commands. Query and TakeTrap come
 * from the host's thread. They take mutex_, which the poll thread holds for one step at a time. A
 * SET works against a copy of the writable state and the alarm table: the copy is restored on
 * failure or on a check phase, and kept for a later undo.
 */
#include "snmpagent/agent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

#include "common/little_endian.h"
#include "snmpagent/mib_table.h"

namespace snmpagent {

namespace {

// Pause between reply checks in RequestSync, taken with the lock released.
constexpr int64_t kSyncPassMs = 50;
// While on battery, the trap is repeated once more than this many seconds have passed since the
// last one.
constexpr int64_t kOnBatteryRepeatSeconds = 60;

// One table serves every lookup; it is built on first use, which C++ makes thread-safe for a
// function-local static.
const MibTable& Table() {
    static const MibTable table;
    return table;
}

}  // namespace

Agent::Agent(platform::Clock& clock, Options options)
    : link(clock, options.link), clock_(clock), options_(std::move(options)) {}

Agent::~Agent() { Stop(); }

// startTime is kept even when Attach fails; no thread then starts and running_ stays false. If
// eventfd fails, stopEvent_ stays invalid and PollThread falls back to plain sleeps.
bool Agent::Start(int64_t start) {
    std::lock_guard<std::mutex> lock(mutex_);
    startTime = start;
    if (!link.Attach()) {
        return false;
    }
    stopEvent_ = platform::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    running_ = true;
    thread_ = std::thread([this] { PollThread(); });
    return true;
}

// running_ is cleared before the wake-up so the woken thread leaves its loop. The lock is taken
// only after the join, because the thread takes the same lock each step.
void Agent::Stop() {
    running_ = false;
    if (stopEvent_.valid()) {
        const uint64_t one = 1;
        (void)!::write(stopEvent_.get(), &one, sizeof one);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    link.Detach();
}

void Agent::PollThread() {
    // One wake-up a step; Stop cuts the wait short through the stop event.
    const auto sleepStep = [this] {
        if (stopEvent_.valid()) {
            clock_.waitReadable(stopEvent_.get(), options_.stepMs);
        } else {
            clock_.sleepMs(options_.stepMs);
        }
    };
    while (running_) {
        bool isLinked;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            isLinked = link.linked();
        }
        sleepStep();
        // Checked again after the wait, so no further step runs once Stop has been asked.
        if (!running_) break;
        if (!isLinked) {
            std::array<uint8_t, kNodeInfoSize> nodeInfo{};
            int64_t seconds = 0;
            // The handshake runs without the lock and gives up once running_ is cleared; only its
            // result is stored under the lock.
            if (link.Handshake(nodeInfo, seconds, [this] { return !running_; })) {
                std::lock_guard<std::mutex> lock(mutex_);
                link.HandshakeDone(nodeInfo, seconds);
            }
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        link.ReceiveReplies();
        // A shutdown is sent only when the poll step succeeded and the evaluation finds it due.
        // The held lock is passed to the sending steps.
        if (link.PollStep() && EvaluateUpsStatus()) SendShutdown(*this, lock);
        SendQueuedReboot(*this, lock);
        TestSequenceStep(*this);
    }
}

// Clears the link status first. Returns false without waiting when no controller is selected or no
// request slot is free.
bool Agent::RequestSync(std::unique_lock<std::mutex>& lock, uint8_t id, const uint8_t* payload, size_t length) {
    link.setLinkStatus(0);
    if (link.selectedController() < 0) {
        return false;
    }
    const int slot = link.SendRequest(link.selectedController(), id, payload, length, nullptr, 0, 0);
    if (slot < 0) {
        return false;
    }
    // The slot ends by itself: answered, refused, or 12 once its due time passed.
    for (;;) {
        link.ReceiveReplies();
        const uint8_t status = link.RequestStatus(slot);
        if (status != request_status::Pending) {
            link.setLinkStatus(status);
            return status == request_status::Answered;
        }
        // An agent being unloaded stops waiting: its host must not hang.
        if (!running_) return false;
        // Releasing the lock for each 50 ms pause lets host queries run while the request is
        // pending.
        lock.unlock();
        clock_.sleepMs(kSyncPassMs);
        lock.lock();
    }
}

// Each alarm byte i sits at kStatusAlarms + i. Its time is a 4-byte value at kStatusAlarmTimes +
// 4*i.
bool Agent::EvaluateUpsStatus() {
    auto& status = link.records().status;
    const auto alarmByte = [&](int i) -> uint8_t& { return status[kStatusAlarms + static_cast<size_t>(i)]; };
    const auto alarmTime = [&](int i) { return static_cast<int64_t>(common::getU32(status.data() + kStatusAlarmTimes + 4 * i)); };
    const auto setAlarmTime = [&](int i, int64_t t) {
        common::putU32(status.data() + kStatusAlarmTimes + 4 * i, static_cast<uint32_t>(t));
    };
    // On battery shows in byte 2 or 3; both are made to agree.
    if (alarmByte(2) != 0) {
        alarmByte(3) = alarmByte(2);
        setAlarmTime(3, alarmTime(2));
    } else if (alarmByte(3) != 0) {
        alarmByte(2) = alarmByte(3);
        setAlarmTime(2, alarmTime(3));
    }
    // Rows follow the bytes: a mapped alarm number gets a row when its byte is set and it has
    // none, and loses it when the byte is clear. Repeated evaluations add no duplicates.
    for (int i = 0; i < static_cast<int>(kStatusAlarmCount); ++i) {
        const std::vector<int>& numbers = mapping_.wellKnown[static_cast<size_t>(i)];
        for (int n : numbers) {
            const bool present = alarms.row(n).id != 0;
            if (alarmByte(i) != 0 && !present) {
                if ((i == 2 || i == 3) && n == well_known::OnBattery) {
                    alarms.onBattery = true;
                    alarms.AddRow(n, alarmTime(i), false);
                    QueueOnBatteryTrap();
                    ++alarms.lineBads;
                } else {
                    alarms.AddRow(n, alarmTime(i), true);
                }
            } else if (alarmByte(i) == 0 && present) {
                if (i == 3) alarms.onBattery = false;
                alarms.setTime(n, 0);
                alarms.RemoveRow(n, true);
            }
        }
    }
    // With the last trap at 1000 s, none is repeated at 1060 s; one is repeated at 1061 s.
    if (alarms.onBattery && now() - alarms.lastOnBatteryTrap > kOnBatteryRepeatSeconds) {
        QueueOnBatteryTrap();
    }
    // Shutdown imminent needs both byte 3 and byte 4 set; its row takes byte 4's time.
    const bool imminent = alarmByte(3) != 0 && alarmByte(4) != 0;
    if (imminent && alarms.row(well_known::ShutdownImminent).id == 0) {
        alarms.AddRow(well_known::ShutdownImminent, alarmTime(4), true);
    } else if (!imminent && alarms.row(well_known::ShutdownImminent).id != 0) {
        alarms.setTime(well_known::ShutdownImminent, 0);
        alarms.RemoveRow(well_known::ShutdownImminent, true);
    }
    const bool due = ShutdownDue(*this);
    if (test.running) CheckTestProgress(*this);
    return due;
}

// Runs a GET lookup on a zeroed binding; a lookup error yields 0.
int64_t Agent::ObjectNumber(const std::vector<uint32_t>& oid) {
    QvVarBind binding{};
    binding.name = MakeOid(oid);
    return Table().Lookup(*this, binding, QV_PDU_GET) == QV_SNMP_NO_ERROR ? binding.value.number : 0;
}

void Agent::QueueOnBatteryTrap() {
    QueuedTrap trap;
    trap.specific = ups_trap::OnBattery;
    trap.bindings.push_back(IntegerBinding(UpsObjects({2, 3, 0}), ObjectNumber(UpsObjects({2, 3, 0}))));
    trap.bindings.push_back(IntegerBinding(UpsObjects({2, 2, 0}), ObjectNumber(UpsObjects({2, 2, 0}))));
    trap.bindings.push_back(IntegerBinding(UpsObjects({9, 7, 0}), 2));
    alarms.QueueTrap(std::move(trap));
    // Sets the starting point for the 60-second repeat in EvaluateUpsStatus.
    alarms.lastOnBatteryTrap = now();
}

void Agent::Query(uint8_t requestType, QvVarBind* bindings, uint32_t count, int32_t& errorStatus,
                  int32_t& errorIndex) {
    errorStatus = QV_SNMP_NO_ERROR;
    errorIndex = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (requestType == QV_PDU_SET || requestType == QV_PDU_SET_CHECK || requestType == QV_PDU_SET_UNDO) {
        Set(requestType, bindings, count, errorStatus, errorIndex);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        QvVarBind& b = bindings[i];
        int status = Table().Lookup(*this, b, requestType);
        if (status == QV_SNMP_NO_SUCH_NAME && requestType == QV_PDU_GETNEXT) {
            // Past the last object: the name just after the view.
            std::vector<uint32_t> after = MibTable::View();
            ++after.back();
            b.name = MakeOid(after);
            status = QV_SNMP_NO_ERROR;
        }
        // The first failing binding ends the request with its 1-based index; the bindings before
        // it keep their answers.
        if (status != QV_SNMP_NO_ERROR) {
            errorStatus = status;
            errorIndex = static_cast<int32_t>(i + 1);
            break;
        }
    }
}

void Agent::Set(uint8_t requestType, QvVarBind* bindings, uint32_t count, int32_t& errorStatus,
                int32_t& errorIndex) {
    if (requestType == QV_PDU_SET_UNDO) {
        // An undo is honoured only once, and only after a SET that took effect.
        if (canUndo_) RestoreWritable(undo_);
        canUndo_ = false;
        return;
    }
    // The bindings act in turn (a test id and its spin lock pair up within
    // one request); a failing one takes back those before it, so the
    // alarm table is kept whole as well.
    const Writable before = SaveWritable();
    // The alarm table is copied too, because bindings can add or remove rows.
    const AlarmTable alarmsBefore = alarms;
    for (uint32_t i = 0; i < count && errorStatus == QV_SNMP_NO_ERROR; ++i) {
        const int status = Table().Lookup(*this, bindings[i], QV_PDU_SET);
        if (status != QV_SNMP_NO_ERROR) {
            errorStatus = status;
            errorIndex = static_cast<int32_t>(i + 1);
        }
    }
    if (errorStatus != QV_SNMP_NO_ERROR || requestType == QV_PDU_SET_CHECK) {
        RestoreWritable(before);
        alarms = alarmsBefore;
        // A failed request breaks a test id and spin lock pair in the making.
        if (errorStatus != QV_SNMP_NO_ERROR) test.idWaiting = test.spinLockWaiting = false;
        return;
    }
    // Only a SET that took effect is kept for a later undo.
    undo_ = before;
    canUndo_ = true;
}

void Agent::RestoreWritable(const Writable& saved) {
    // A test this SET started goes with its row in the alarm table.
    if (test.running && !saved.test.running) {
        // The row is removed only when the restored state had no test running.
        alarms.setTime(well_known::TestInProgress, 0);
        alarms.RemoveRow(well_known::TestInProgress, false);
    }
    attachedDevices = saved.attachedDevices;
    test = saved.test;
    shutdown = saved.shutdown;
}

bool Agent::TakeTrap(QueuedTrap& trap) {
    std::lock_guard<std::mutex> lock(mutex_);
    return alarms.TakeTrap(trap);
}

}  // namespace snmpagent
