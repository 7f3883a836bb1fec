#pragma once
// The power graph's whole-log fetch: one worker that waits a moment, asks
// core for the whole meter log unless the window is closing by then, and
// reports done through an atomic flag the window polls. Closing asks core to
// stop after its current request; the window goes only once the worker is
// done, since the worker uses core's log and these flags.

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/objects/meter_log.h"

namespace console {

class GraphLogFetch {
public:
    using Fetch = std::function<std::vector<core::QVMeterLogRecord>()>;
    using Cancel = std::function<void(bool cancel)>;

    GraphLogFetch(Fetch fetch, Cancel cancel, std::chrono::milliseconds delay);
    // Closes and joins: the worker is never left running.
    ~GraphLogFetch();
    GraphLogFetch(const GraphLogFetch&) = delete;
    GraphLogFetch& operator=(const GraphLogFetch&) = delete;

    // Once; nothing after Close.
    void Start();
    bool started() const { return worker_.joinable(); }
    // The worker has finished (true at once when it never started).
    bool done() const { return !started() || state_->done.load(); }
    // Sets the closing flag and, while the worker may still fetch, core's
    // cancel flag; true when the caller must wait for done().
    bool Close();
    bool closing() const { return state_->closing.load(); }
    // After done(): what was fetched, or the failure (each once).
    std::vector<core::QVMeterLogRecord> TakeRecords();
    std::exception_ptr TakeFailure();

private:
    struct State {
        std::atomic<bool> closing{false};
        std::atomic<bool> done{false};
        std::vector<core::QVMeterLogRecord> records;
        std::exception_ptr failure;
    };
    Fetch fetch_;
    Cancel cancel_;
    std::chrono::milliseconds delay_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread worker_;
};

}  // namespace console
