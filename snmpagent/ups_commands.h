#pragma once
// The writable objects of the UPS-MIB test and control groups: the test
// bookkeeping behind upsTest, the shutdown countdown and the reboot request.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "snmpagent/agent_abi.h"
#include "snmpagent/agent_link.h"

namespace snmpagent {

class Agent;

// upsTestResultsSummary codes.
namespace test_summary {
inline constexpr int32_t DonePass = 1;
inline constexpr int32_t DoneError = 3;
inline constexpr int32_t Aborted = 4;
inline constexpr int32_t InProgress = 5;
inline constexpr int32_t NoTestsInitiated = 6;
}  // namespace test_summary

// upsTestId values (upsTestAbortTestInProgress, general systems, quick battery).
namespace test_kind {
inline constexpr int64_t Abort = 2;
inline constexpr int64_t SystemTest = 3;
inline constexpr int64_t BatteryTest = 4;
}  // namespace test_kind

struct TestState {
    int32_t testId = 1;
    int32_t spinLock = 1;
    int64_t requested = 0;
    int32_t summary = test_summary::NoTestsInitiated;
    int64_t startTime = 0;
    int64_t elapsed = 0;  // hundredths
    bool running = false;
    bool abort = false;
    // Pairing of upsTestId and upsTestSpinLock SETs.
    bool idWaiting = false;
    bool spinLockWaiting = false;
    int32_t acceptedSpinLock = 0;

    // The start sequence: status poll, test command, status poll.
    struct Step {
        uint8_t id = 0;
        int slot = -1;
    };
    std::array<Step, 3> steps{};
    int phase = 0;  // 0 starting, 1 running, 2 passed, 3 error seen, 4 alarms before, 5 not started, 6 failed
    uint8_t failureStatus = 0;
    int retries = 2;
    std::array<uint8_t, kStatusRecordSize> statusCopy{};
    int step = 0;
    int64_t stepTime = 0;
    int64_t sequenceStarted = 0;
    int64_t endTime = 0;
    bool sequenceActive = false;
    bool sequenceDone = false;
};

struct ShutdownState {
    bool pending = false;
    int64_t delay = -1;
    int64_t setTime = 0;
    bool sent = false;
    bool rebootRequested = false;
    // A reboot SET is answered at once; the polling thread sends the command.
    bool rebootQueued = false;
    int32_t rebootSeconds = 0;
};

// Set handlers; the binding's value is checked here.
int SetTestId(Agent& agent, QvVarBind& binding);
int SetTestSpinLock(Agent& agent, QvVarBind& binding);
int SetShutdownAfterDelay(Agent& agent, QvVarBind& binding);
int SetRebootWithDuration(Agent& agent, QvVarBind& binding);

// From the UPS status evaluation (agent lock held): the test progress check.
void CheckTestProgress(Agent& agent);
// One step of a test's start sequence, on the polling thread (lock held).
void TestSequenceStep(Agent& agent);
// True when the pending shutdown's delay has run out and message 31 is due
// (it is then marked sent; the caller sends it without the lock).
bool ShutdownDue(Agent& agent);
// On the polling thread, lock held (let go while the service is asked): the
// permanent shutdown that fell due, and a queued reboot. A command the
// service refuses or never answers leaves nothing standing: the objects read
// -1 again and the next SET may ask anew.
void SendShutdown(Agent& agent, std::unique_lock<std::mutex>& lock);
void SendQueuedReboot(Agent& agent, std::unique_lock<std::mutex>& lock);

}  // namespace snmpagent
