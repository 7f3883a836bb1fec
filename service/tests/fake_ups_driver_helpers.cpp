/*
 * Each fake call counts itself or records its arguments and returns a scripted result, and the
 * state calls change the shared data block the test also reads. Connect marks the UPS connected
 * only when connectResult is Done, and Disconnect always clears the mark. Poll uses the oldest
 * queued result if one is left, else pollResult, and calls onPoll only on Done. ClearData empties
 * the three meter lists and resets lastPollTime to zero.
 */
#include "fake_ups_driver.h"

namespace service_test {

void FakeUpsDriver::queuePollResults(std::initializer_list<comm::UpsResult> results) {
    // queued_ is read and changed only under mutex_, so results can be queued from one thread
    // while another thread polls.
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.insert(queued_.end(), results.begin(), results.end());
}

comm::UpsResult FakeUpsDriver::Connect() {
    ++connects;
    const comm::UpsResult r = connectResult.load();
    if (r == comm::ups_result::Done) data_.upsConnected = 1;
    return r;
}

void FakeUpsDriver::Disconnect() {
    ++disconnects;
    data_.upsConnected = 0;
}

comm::UpsResult FakeUpsDriver::Poll() {
    ++polls;
    comm::UpsResult r = pollResult.load();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each poll uses up one queued result; with {Busy, Done} queued, the first two polls
        // answer Busy then Done and later polls answer pollResult.
        if (!queued_.empty()) {
            r = queued_.front();
            queued_.pop_front();
        }
    }
    // A poll that does not answer Done leaves the data block as it was, since onPoll only runs on
    // Done.
    if (r == comm::ups_result::Done && onPoll) onPoll(data_);
    return r;
}

void FakeUpsDriver::GetUpsInfo(comm::UpsInfoRecord& info) {
    info.setU8(comm::UpsInfoRecord::kSerialValid, 1);
    info.setText(comm::UpsInfoRecord::kSerial, comm::UpsInfoRecord::kSerialWidth, "SN-0042   ");
}

comm::UpsResult FakeUpsDriver::ShutdownUps(uint16_t segment, uint16_t offDelay, uint16_t restartDelay) {
    shutdowns.push_back({segment, offDelay, restartDelay});
    return shutdownResult;
}

comm::UpsResult FakeUpsDriver::ShutdownLoad(uint16_t segment, uint16_t seconds) {
    ++loadOffs;
    loadOffCommands.emplace_back(segment, seconds);
    return comm::ups_result::Done;
}

comm::UpsResult FakeUpsDriver::StartSystemTest() {
    if (onTestStart) onTestStart();
    return comm::ups_result::Done;
}

comm::UpsResult FakeUpsDriver::StartBatteryTest() {
    if (onTestStart) onTestStart();
    return comm::ups_result::Done;
}

void FakeUpsDriver::ClearData() {
    ++clears;
    data_.outputMeters.clear();
    data_.inputMeters.clear();
    data_.batteryMeters.clear();
    data_.lastPollTime = 0;
}

}  // namespace service_test
