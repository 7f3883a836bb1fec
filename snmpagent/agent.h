#pragma once
// The agent: one state object owning the service link, the alarm table and
// the command state, its polling thread, and what the exported functions do.
//
// One lock serialises the polling thread and the host's thread; it is taken
// for one step at a time and never held across a sleep or a wait.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/file_descriptor.h"
#include "snmpagent/agent_abi.h"
#include "snmpagent/agent_link.h"
#include "snmpagent/alarm_table.h"
#include "snmpagent/ups_commands.h"

namespace snmpagent {

class Agent {
public:
    struct Options {
        AgentLink::Options link;
        // Milliseconds between polling steps and handshake attempts.
        int64_t stepMs = 1000;
    };

    Agent(platform::Clock& clock, Options options);
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Load: settings, sockets and the polling thread. False leaves the agent
    // inert (every query answers noSuchName).
    bool Start(int64_t startTime);
    // Stops the polling thread and waits for it; closes the sockets.
    void Stop();

    // The export's work: each binding resolved in turn.
    void Query(uint8_t requestType, QvVarBind* bindings, uint32_t count, int32_t& errorStatus, int32_t& errorIndex);
    bool TakeTrap(QueuedTrap& trap);

    // Sends one request to the service and waits for its end; true when it
    // was answered with result 0. Called with the lock held; lets it go
    // while it waits.
    bool RequestSync(std::unique_lock<std::mutex>& lock, uint8_t id, const uint8_t* payload, size_t length);
    // The INTEGER value of an object as a GET answers it; 0 when it has none.
    int64_t ObjectNumber(const std::vector<uint32_t>& oid);

    // Under the lock: the UPS status evaluation (alarms, traps, commands).
    // True when the shutdown command is due.
    bool EvaluateUpsStatus();

    platform::Clock& clock() { return clock_; }
    int64_t now() const { return clock_.wallSeconds(); }
    std::mutex& mutex() { return mutex_; }
    int64_t stepMs() const { return options_.stepMs; }

    // State the object table and commands read and change (lock held).
    AgentLink link;
    AlarmTable alarms;
    TestState test;
    ShutdownState shutdown;
    std::string attachedDevices;
    int64_t startTime = 0;  // seconds since 1970 when the host started

private:
    // What a SET may change, kept to take a SET back.
    struct Writable {
        std::string attachedDevices;
        TestState test;
        ShutdownState shutdown;
    };

    void PollThread();
    void QueueOnBatteryTrap();
    void Set(uint8_t requestType, QvVarBind* bindings, uint32_t count, int32_t& errorStatus, int32_t& errorIndex);
    Writable SaveWritable() const { return {attachedDevices, test, shutdown}; }
    void RestoreWritable(const Writable& saved);

    platform::Clock& clock_;
    Options options_;
    AlarmMapping mapping_;
    std::mutex mutex_;
    std::atomic<bool> running_{false};
    platform::UniqueFd stopEvent_;  // readable once Stop was asked
    std::thread thread_;
    Writable undo_;
    bool canUndo_ = false;
};

}  // namespace snmpagent
