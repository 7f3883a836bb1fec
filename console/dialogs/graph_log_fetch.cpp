/*
 * Runs one fetch of the whole meter log on a worker thread after a delay, and shares its results
 * with the owner through a shared State. Close sets the closing flag and, while the worker is not
 * done, calls the cancel hook. The owner polls done() and then takes the records or the failure.
 */
#include "console/dialogs/graph_log_fetch.h"

namespace console {

GraphLogFetch::GraphLogFetch(Fetch fetch, Cancel cancel, std::chrono::milliseconds delay)
    : fetch_(std::move(fetch)), cancel_(std::move(cancel)), delay_(delay) {}

GraphLogFetch::~GraphLogFetch() {
    Close();
    if (worker_.joinable()) worker_.join();
}

void GraphLogFetch::Start() {
    if (started() || closing()) return;
    const std::shared_ptr<State> state = state_;
    // The worker captures the shared State and copies of the fetch and the delay, never this.
    worker_ = std::thread([state, fetch = fetch_, delay = delay_] {
        std::this_thread::sleep_for(delay);
        if (!state->closing.load()) {
            try {
                state->records = fetch();
            } catch (...) {
                state->failure = std::current_exception();
            }
        }
        state->done.store(true);
    });
}

bool GraphLogFetch::Close() {
    state_->closing.store(true);
    // A finished or never-started worker needs no cancel; the false tells the caller there is
    // nothing to wait for.
    if (done()) return false;
    if (cancel_) cancel_(true);
    return true;
}

std::vector<core::QVMeterLogRecord> GraphLogFetch::TakeRecords() {
    if (!started() || !state_->done.load()) return {};
    return std::move(state_->records);
}

std::exception_ptr GraphLogFetch::TakeFailure() {
    if (!started() || !state_->done.load()) return nullptr;
    std::exception_ptr failure = state_->failure;
    state_->failure = nullptr;
    return failure;
}

}  // namespace console
