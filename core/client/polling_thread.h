#pragma once
// The two threads that keep a controller's live data fresh. The producer
// asks the service for one live-data record every 300 ms in a fixed round
// (output, input, battery, UPS status, load percent); the consumer compares
// each answer with the last one it saw for that record and hands changes,
// and every failure, to the client callback.
//
// Requests of the console suspend the producer: it finishes or cancels its
// request in flight and parks until the last suspension is resumed.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/client/nidi_communication.h"
#include "core/client/nidi_records.h"
#include "core/client/polling_data.h"
#include "platform/clock.h"

namespace core {

// Called on the consumer thread after each change, with the user data given
// and the client's copy of the polling data. It runs without any polling
// lock held, so it may make requests; it must not stop polling or destroy
// the facade, whose stop waits for this thread.
using ClientCallback = std::function<void(void* userData, CPollingData* data)>;

// One polled record on its way from the producer to the consumer.
struct PolledItem {
    int32_t msgId = 0;
    int32_t status = 0;
    std::array<uint8_t, CPollingData::kStatusSize> block{};  // the first BlockSize(msgId) bytes
};

// What the producer hands over and the consumer takes: the shared snapshot
// and the queue of items not yet consumed.
class PollingExchange {
public:
    static constexpr size_t kMaxPending = 64;

    // Producer: stores the item in the snapshot and queues it.
    void Publish(const PolledItem& item);
    // Consumer: waits for the next item; false once stopped.
    bool Take(PolledItem& item);
    void StopConsumer();
    // Back to the state after construction (the snapshot stays).
    void Restart();
    CPollingData& Snapshot() { return snapshot_; }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<PolledItem> pending_;
    bool clientRun_ = true;
    CPollingData snapshot_;
};

class PollingThread {
public:
    static constexpr int kItemCount = 5;
    static constexpr int64_t kPollIntervalMs = 300;
    static constexpr int64_t kOutputExtraMs = 400;
    static constexpr int kStatusTimeoutSeconds = 40;
    static constexpr int kStatusAttempts = 1;

    PollingThread(NIDICommunication& engine, PollingExchange& exchange, platform::Clock& clock);
    ~PollingThread();
    PollingThread(const PollingThread&) = delete;
    PollingThread& operator=(const PollingThread&) = delete;

    // False when it runs already or the thread cannot start.
    bool Start();
    // Resumes every suspension and lets the loop end.
    void Stop();
    void Join();
    bool IsRunning() const;

    // One nesting level more; at the first level waits until the producer
    // has finished or cancelled its request and parked. Nothing while the
    // producer does not run.
    void SuspendPolling();
    // One level less; at the last level the producer goes on with the item
    // during which it was suspended.
    void ResumePolling();
    // False while a suspension is in force.
    bool IsPolling() const { return polling_.load(); }
    int GetSuspensionDepth() const;
    // True while the producer waits in its park step.
    bool IsParked() const;

private:
    // The message id polled at a round position (0 output ... 4 load).
    static int32_t ItemId(int position);

    void Run();
    int32_t PollOnce(int position, PolledItem& item);
    void Park();
    void ResumeLocked();

    NIDICommunication& engine_;
    PollingExchange& exchange_;
    platform::Clock& clock_;
    std::thread thread_;

    // Read by the idle callback of the request in flight without the lock;
    // changed only under it, so the producer's park step cannot miss them.
    std::atomic<bool> polling_{true};
    std::atomic<bool> run_{true};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool running_ = false;
    bool parked_ = false;
    int depth_ = 0;
    int position_ = -1;  // item polled last; -1 before the first

    NIDIOutputData output_;
    NIDIInputData input_;
    NIDIBatteryData battery_;
    NIDIUPSStatus upsStatus_;
    NIDIUPSLoadPercent loadPercent_;
};

// The consumer and the client's copy of the polling data.
class ClientThreadData {
public:
    explicit ClientThreadData(PollingExchange& exchange) : exchange_(exchange) {}
    ~ClientThreadData();
    ClientThreadData(const ClientThreadData&) = delete;
    ClientThreadData& operator=(const ClientThreadData&) = delete;

    void SetCallback(void* userData, ClientCallback callback);
    bool Start();
    void Stop();
    void Join();
    CPollingData& ClientData() { return clientData_; }

private:
    void Run();

    PollingExchange& exchange_;
    CPollingData clientData_;
    std::mutex callbackMutex_;
    void* userData_ = nullptr;
    ClientCallback callback_;
    std::thread thread_;
};

}  // namespace core
