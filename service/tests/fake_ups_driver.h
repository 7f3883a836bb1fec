#pragma once
// A UPS driver for the service's tests: its results are scripted, what it
// was asked is counted, and a poll writes the UPS data the test sets.

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "comm/drivers/ups_driver.h"

namespace service_test {

class FakeUpsDriver : public comm::UpsDriver {
public:
    struct Shutdown {
        uint16_t segment;
        uint16_t offDelay;
        uint16_t restartDelay;
    };

    explicit FakeUpsDriver(comm::UpsDataBlock& data) : data_(data) {}

    // Scripted answers: polls take the queued results first, then pollResult.
    std::atomic<comm::UpsResult> connectResult{comm::ups_result::Done};
    std::atomic<comm::UpsResult> pollResult{comm::ups_result::Done};
    void queuePollResults(std::initializer_list<comm::UpsResult> results);
    // Runs in each poll that answers, with the data block (the UPS's state).
    std::function<void(comm::UpsDataBlock&)> onPoll;
    comm::UpsResult shutdownResult = comm::ups_result::Done;
    // The last-test time a test start stamps into the settings (0: none).
    std::function<void()> onTestStart;
    // What it says of a port it opens itself.
    std::atomic<comm::OwnPort> port{comm::OwnPort::NotOwned};
    comm::OwnPort PortState() const override { return port.load(); }

    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> polls{0};
    std::atomic<int> clears{0};
    std::atomic<int> loadOffs{0};
    std::vector<Shutdown> shutdowns;
    // Load-off commands {segment, seconds} and segment switches, in order.
    std::vector<std::pair<uint16_t, uint16_t>> loadOffCommands;
    std::vector<comm::UpsSegmentSwitch> switches;

    comm::UpsResult Connect() override;
    void Disconnect() override;
    comm::UpsResult Poll() override;
    void GetUpsInfo(comm::UpsInfoRecord& info) override;
    comm::UpsResult ShutdownUps(uint16_t segment, uint16_t offDelay, uint16_t restartDelay) override;
    comm::UpsResult CancelShutdown(uint16_t) override { return comm::ups_result::Done; }
    comm::UpsResult ShutdownLoad(uint16_t, uint16_t) override;
    comm::UpsResult SwitchSegment(const comm::UpsSegmentSwitch& request) override {
        switches.push_back(request);
        return comm::ups_result::Done;
    }
    comm::UpsResult RestoreSegments() override { return comm::ups_result::Done; }
    comm::UpsResult GetRestartDelay(uint16_t, uint16_t& delay) override {
        delay = 0;
        return comm::ups_result::Done;
    }
    comm::UpsResult SetRestartDelay(uint16_t, uint16_t) override { return comm::ups_result::Done; }
    comm::UpsResult StartSystemTest() override;
    comm::UpsResult GetSystemTestResult(comm::UpsTestResultRecord&) override { return comm::ups_result::Done; }
    comm::UpsResult StartBatteryTest() override;
    comm::UpsResult GetBatteryTestResult(comm::UpsTestResultRecord*) override { return comm::ups_result::Done; }
    void ClearData() override;
    bool CheckLink() override { return true; }

private:
    comm::UpsDataBlock& data_;
    std::mutex mutex_;
    std::deque<comm::UpsResult> queued_;
};

}  // namespace service_test
