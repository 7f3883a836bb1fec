/*
 * Implements the SET handlers and polling-thread work behind the UPS test and shutdown objects,
 * all kept in the Agent's test and shutdown members. A test starts only after an upsTestId SET and
 * a matching upsTestSpinLock SET have both been accepted, in either order. StartTest then sets up
 * a three-request sequence that TestSequenceStep advances one request per call. CheckTestProgress
 * maps the sequence's phase to a summary code, and FinishTest ends the test and queues a
 * test-completed trap. A shutdown delay arms a countdown that ShutdownDue releases once. Reboot
 * SETs are queued for SendQueuedReboot.
 */
#include "snmpagent/ups_commands.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"
#include "snmpagent/agent.h"

namespace snmpagent {

namespace {

// FinishTest wraps the spin lock back to 1 on reaching this value, so it stays within 1 to 32766.
constexpr int32_t kSpinLockWrap = 32767;
// Seconds a start may stay in phase 0 before CheckTestProgress aborts it.
constexpr int64_t kStartWaitSeconds = 120;
// Seconds after the test command is answered, with no alarm in the final poll, before the test
// counts as passed.
constexpr int64_t kTestPassSeconds = 40;
constexpr int64_t kStepTimeoutMs = 5000;
constexpr uint8_t kStatusPoll = 2;
constexpr uint8_t kSystemTest = 27;
constexpr uint8_t kBatteryTest = 28;
constexpr uint8_t kShutdownShort = 29;  // seconds
constexpr uint8_t kShutdownLong = 30;   // minutes
constexpr uint8_t kShutdownPermanent = 31;

// True when any byte of the status record's alarm area is nonzero.
bool AnyAlarm(const std::array<uint8_t, kStatusRecordSize>& status) {
    return std::any_of(status.begin() + kStatusAlarms, status.begin() + kStatusAlarms + kStatusAlarmCount,
                       [](uint8_t b) { return b != 0; });
}

// upsTestTypes: 1.3.6.1.2.1.33.1.7.7.n
bool TestTypeOf(const QvValue& value, int64_t& kind) {
    // The OID must be the prefix plus exactly one arc. That arc is returned unchecked, and
    // SetTestId checks its range.
    const std::vector<uint32_t> prefix = UpsObjects({7, 7});
    if (value.type != QV_ASN_OBJECT_ID || value.oid.length != prefix.size() + 1 ||
        !std::equal(prefix.begin(), prefix.end(), value.oid.ids)) {
        return false;
    }
    kind = value.oid.ids[prefix.size()];
    return true;
}

// Every refused SET calls this, so a half-made id/spin-lock pairing never survives an error.
void ClearPairing(TestState& t) { t.idWaiting = t.spinLockWaiting = false; }

QueuedTrap TestCompletedTrap(Agent& a) {
    QueuedTrap trap;
    trap.specific = ups_trap::TestCompleted;
    QvVarBind id{};
    id.name = MakeOid(UpsObjects({7, 1, 0}));
    id.value.type = QV_ASN_OBJECT_ID;
    id.value.oid = MakeOid(UpsObjects({7, 7, static_cast<uint32_t>(a.test.testId)}));
    trap.bindings.push_back(id);
    trap.bindings.push_back(IntegerBinding(UpsObjects({7, 2, 0}), a.test.spinLock));
    trap.bindings.push_back(IntegerBinding(UpsObjects({7, 3, 0}), a.test.summary));
    // The detail text as a GET answers it: empty.
    trap.bindings.push_back(TextBinding(UpsObjects({7, 4, 0}), std::string()));
    trap.bindings.push_back(IntegerBinding(UpsObjects({7, 5, 0}), a.test.startTime));
    trap.bindings.push_back(IntegerBinding(UpsObjects({7, 6, 0}), a.test.elapsed));
    return trap;
}

// Elapsed time is kept in hundredths: a start at 100 and a finish at 145 give 4500. The
// test-in-progress alarm row is removed before the completion trap is queued.
void FinishTest(Agent& a, int32_t code) {
    TestState& t = a.test;
    t.spinLock = t.spinLock + 1 >= kSpinLockWrap ? 1 : t.spinLock + 1;
    t.summary = code;
    // A startTime of 0 means no test ever started, so the old elapsed value is kept.
    if (t.startTime != 0) t.elapsed = (a.now() - t.startTime) * 100;
    a.alarms.setTime(well_known::TestInProgress, 0);
    a.alarms.RemoveRow(well_known::TestInProgress, false);
    a.alarms.QueueTrap(TestCompletedTrap(a));
    t.running = false;
    t.abort = false;
    t.sequenceActive = false;
}

// A requested Abort only sets the flag. The test itself ends on the next CheckTestProgress.
void StartTest(Agent& a) {
    TestState& t = a.test;
    t.spinLock = t.acceptedSpinLock;
    t.testId = static_cast<int32_t>(t.requested);
    if (t.requested == test_kind::Abort) {
        t.abort = true;  // the next progress check ends a running test
        return;
    }
    // Falls back to the other test command when the service does not serve the one asked for.
    const uint8_t asked = t.requested == test_kind::SystemTest ? kSystemTest : kBatteryTest;
    const uint8_t other = asked == kSystemTest ? kBatteryTest : kSystemTest;
    t.abort = false;
    t.running = true;
    t.summary = test_summary::InProgress;
    t.startTime = a.now();
    t.elapsed = 0;
    a.alarms.AddRow(well_known::TestInProgress, a.now(), false);
    // A slot of -1 marks a request not yet sent.
    t.steps = {TestState::Step{kStatusPoll, -1},
               TestState::Step{a.link.ServiceServes(asked) ? asked : other, -1},
               TestState::Step{kStatusPoll, -1}};
    // The sequence runs on the polling thread: the SET is answered at once.
    t.sequenceActive = true;
    t.sequenceDone = false;
    t.step = 0;
    t.retries = 2;
    t.phase = 0;
    t.failureStatus = 0;
    t.stepTime = 0;
    t.sequenceStarted = a.now();
}

// Accepts only an INTEGER that fits in int32. Otherwise ok is false and 0 is returned.
int32_t IntegerValue(const QvVarBind& b, bool& ok) {
    ok = b.value.type == QV_ASN_INTEGER && b.value.number >= INT32_MIN && b.value.number <= INT32_MAX;
    return ok ? static_cast<int32_t>(b.value.number) : 0;
}

}  // namespace

// Sends or polls at most one request per call. It stops once the phase reaches 2 or more, or once
// the sequence has ended.
void TestSequenceStep(Agent& a) {
    TestState& t = a.test;
    if (!t.sequenceActive || t.phase >= 2) return;
    TestState::Step& s = t.steps[static_cast<size_t>(t.step)];
    if (s.slot < 0) {
        // Every step's answer lands in statusCopy, so after the last step it holds the final
        // status poll.
        s.slot = a.link.SendRequest(a.link.selectedController(), s.id, nullptr, 0, t.statusCopy.data(),
                                    t.statusCopy.size(), kStepTimeoutMs);
        return;  // no slot: tried again on the next step
    }
    const uint8_t status = a.link.RequestStatus(s.slot);
    if (status == request_status::Pending) {
        // Set only once while still zero, so the start wait runs from the first pending request
        // until step 1 resets it.
        if (t.stepTime == 0) t.stepTime = a.now();
        return;
    }
    s.slot = -1;
    if (status != request_status::Answered) {
        // Retries start at 2: the first failure sends again, and the second ends the sequence with
        // phase 6.
        if (--t.retries > 0) return;  // sent again on the next step
        t.phase = 6;
        t.failureStatus = status;
        t.sequenceActive = false;
        t.sequenceDone = true;
        return;
    }
    t.retries = 2;
    if (t.step == 0) {
        // An alarm already present before the test ends the sequence with phase 4, and no test
        // command is sent.
        if (AnyAlarm(t.statusCopy)) {
            t.phase = 4;
            t.sequenceActive = false;
            t.sequenceDone = true;
            return;
        }
        t.step = 1;
    } else if (t.step == 1) {
        // The answered test command restarts stepTime as the clock for the 40 s pass.
        t.stepTime = a.now();
        t.phase = 1;
        t.step = 2;
    } else {
        t.sequenceActive = false;
        t.sequenceDone = true;
    }
}

void CheckTestProgress(Agent& a) {
    TestState& t = a.test;
    const int64_t now = a.now();
    // Judged only after the sequence ends: any alarm in the final poll gives an error. Otherwise
    // the test passes once 40 s have passed since the command, for example at 1040 when the
    // command was answered at 1000.
    if (t.phase == 1 && !t.sequenceActive) {
        if (AnyAlarm(t.statusCopy)) {
            t.phase = 3;
            t.endTime = now;
        } else if (now - t.stepTime >= kTestPassSeconds) {
            t.phase = 2;
            t.endTime = now;
        }
    }
    // A start that has not come through within its wait is given up.
    if (t.phase == 0 && now - (t.stepTime != 0 ? t.stepTime : t.sequenceStarted) >= kStartWaitSeconds) {
        t.abort = true;
    }
    int32_t code;
    switch (t.phase) {
        case 0:
        case 1: code = test_summary::InProgress; break;
        case 2: code = test_summary::DonePass; break;
        case 3:
        case 4:
        case 6: code = test_summary::DoneError; break;  // a start that failed is an error, never a pass
        default: code = test_summary::NoTestsInitiated; break;
    }
    // An abort overrides any phase, whether a SET asked for it or the start wait ran out.
    if (t.abort) {
        FinishTest(a, test_summary::Aborted);
    } else if (code == test_summary::InProgress) {
        t.summary = code;
        t.elapsed = (now - t.startTime) * 100;
    } else {
        FinishTest(a, code);
    }
}

// requested is stored before the running and range checks, so it keeps a refused value. While a
// test runs, only Abort is accepted.
int SetTestId(Agent& a, QvVarBind& b) {
    TestState& t = a.test;
    int64_t kind = 0;
    if (!TestTypeOf(b.value, kind)) {
        ClearPairing(t);
        return QV_SNMP_BAD_VALUE;
    }
    t.requested = kind;
    if (t.running && kind != test_kind::Abort) {
        ClearPairing(t);
        return QV_SNMP_READ_ONLY;
    }
    if (kind < test_kind::Abort || kind > test_kind::BatteryTest) {
        ClearPairing(t);
        return QV_SNMP_BAD_VALUE;
    }
    if (t.spinLockWaiting) {
        ClearPairing(t);
        StartTest(a);
    } else {
        t.idWaiting = true;
    }
    return QV_SNMP_NO_ERROR;
}

// The value must equal the current spin lock, and any mismatch breaks a half-made pairing.
int SetTestSpinLock(Agent& a, QvVarBind& b) {
    TestState& t = a.test;
    bool ok = false;
    const int32_t v = IntegerValue(b, ok);
    if (!ok || v != t.spinLock) {
        ClearPairing(t);
        return QV_SNMP_BAD_VALUE;
    }
    t.acceptedSpinLock = v;
    if (t.idWaiting) {
        ClearPairing(t);
        StartTest(a);
    } else {
        t.spinLockWaiting = true;
    }
    return QV_SNMP_NO_ERROR;
}

// -1 does nothing when idle, and cancels a pending countdown not yet sent. Any other value starts
// or restarts the countdown from now. Once the command is sent, every valid value is accepted and
// ignored.
int SetShutdownAfterDelay(Agent& a, QvVarBind& b) {
    ShutdownState& s = a.shutdown;
    bool ok = false;
    const int32_t v = IntegerValue(b, ok);
    if (!ok || v < -1) return QV_SNMP_BAD_VALUE;
    if (s.rebootRequested) return QV_SNMP_READ_ONLY;
    if (!s.pending) {
        if (v != -1) {
            s.pending = true;
            s.delay = v;
            s.setTime = a.now();
            s.sent = false;
        }
    } else if (!s.sent) {
        if (v == -1) {
            s.pending = false;
            s.delay = -1;
        } else {
            s.delay = v;
            s.setTime = a.now();
        }
    }
    return QV_SNMP_NO_ERROR;
}

// Strict comparison: a delay of 0 set at t becomes due at t+1 at the earliest.
bool ShutdownDue(Agent& a) {
    ShutdownState& s = a.shutdown;
    if (!s.pending || s.sent || a.now() <= s.setTime + s.delay) return false;
    s.sent = true;  // sent once, whatever the outcome
    return true;
}

int SetRebootWithDuration(Agent& a, QvVarBind& b) {
    ShutdownState& s = a.shutdown;
    bool ok = false;
    const int32_t v = IntegerValue(b, ok);
    // The upper bound keeps the seconds within the 16-bit field that SendQueuedReboot writes.
    if (!ok || v < 0 || v > 0xFFFF) return QV_SNMP_BAD_VALUE;
    if (s.pending || s.rebootRequested) return QV_SNMP_READ_ONLY;
    // Asking the service may take 20 s while it is silent: the polling
    // thread sends the command, and the SET is answered now.
    s.rebootRequested = true;
    s.rebootQueued = true;
    s.rebootSeconds = v;
    return QV_SNMP_NO_ERROR;
}

// The payload is the access code followed by two zero bytes. On success the pending state is kept,
// and on failure the countdown is cleared so the object reads -1 again.
void SendShutdown(Agent& a, std::unique_lock<std::mutex>& lock) {
    std::array<uint8_t, kAccessCodeSize + 2> payload{};
    std::memcpy(payload.data(), a.link.accessCode(), kAccessCodeSize);
    if (a.RequestSync(lock, kShutdownPermanent, payload.data(), payload.size())) return;
    ShutdownState& s = a.shutdown;
    s.pending = false;
    s.sent = false;
    s.delay = -1;
}

void SendQueuedReboot(Agent& a, std::unique_lock<std::mutex>& lock) {
    ShutdownState& s = a.shutdown;
    if (!s.rebootQueued) return;
    // Cleared before sending, so each reboot SET leads to one attempt at most.
    s.rebootQueued = false;
    a.link.ReadSettingsImage();  // a changed access code; the old copy stays otherwise
    std::array<uint8_t, kAccessCodeSize + 4> payload{};
    std::memcpy(payload.data(), a.link.accessCode(), kAccessCodeSize);
    if (a.link.ServiceServes(kShutdownShort)) {
        common::putU16(payload.data() + kAccessCodeSize + 2, static_cast<uint16_t>(s.rebootSeconds));
        if (a.RequestSync(lock, kShutdownShort, payload.data(), payload.size())) return;
    }
    if (a.link.ServiceServes(kShutdownLong)) {
        // Whole minutes, at least 1: 30 s gives 1 and 150 s gives 2.
        const uint16_t minutes = static_cast<uint16_t>(std::max(1, s.rebootSeconds / 60));
        common::putU16(payload.data() + kAccessCodeSize + 2, minutes);
        if (a.RequestSync(lock, kShutdownLong, payload.data(), payload.size())) return;
    }
    // Reached only when neither form succeeded, which lets a later reboot SET ask again.
    s.rebootRequested = false;
}

}  // namespace snmpagent
