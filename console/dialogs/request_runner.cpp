/*
 * Runs queued requests one at a time. Enqueue starts the next request only when none is running,
 * and StartNext hands its call to the executor. The poster brings the outcome back to Finish,
 * which starts the following request. A weak pointer to the shared state lets a result that
 * arrives after the runner is destroyed find it gone, so the result is dropped.
 */
#include "console/dialogs/request_runner.h"

namespace console {

RequestRunner::RequestRunner(Executor executor, Poster poster)
    : executor_(std::move(executor)), poster_(std::move(poster)) {}

RequestRunner::RequestRunner() : RequestRunner([](Task job) { job(); }, [](Task task) { task(); }) {}

RequestRunner::~RequestRunner() { state_->alive = false; }

void RequestRunner::Enqueue(Task call, Task done, std::function<void(std::exception_ptr)> failed,
                            std::string waitText) {
    state_->pending.push_back(Request{std::move(call), std::move(done), std::move(failed), std::move(waitText)});
    if (!state_->running) StartNext();
}

void RequestRunner::StartNext() {
    if (state_->pending.empty()) {
        if (busyChanged) busyChanged(false, {});
        return;
    }
    auto request = std::make_shared<Request>(std::move(state_->pending.front()));
    state_->pending.pop_front();
    state_->running = true;
    if (busyChanged) busyChanged(true, request->waitText);
    std::weak_ptr<State> weak = state_;
    Poster poster = poster_;
    // this is captured here, but it is used only after the posted task has locked the state and
    // found it alive.
    executor_([this, weak, poster, request] {
        std::exception_ptr error;
        try {
            request->call();
        } catch (...) {
            error = std::current_exception();
        }
        // Only the window thread looks at the state: the check is there.
        poster([this, weak, request, error] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state || !state->alive) return;
            Finish(*request, error);
        });
    });
}

void RequestRunner::Finish(Request& request, std::exception_ptr error) {
    // running is cleared before the handler runs, so a handler that queues a request starts it at
    // once. The check below then finds the runner running and starts nothing more.
    state_->running = false;
    const std::weak_ptr<State> weak = state_;
    if (error) {
        if (request.failed) request.failed(error);
    } else if (request.done) {
        request.done();
    }
    // The handler may have closed the dialog and with it the runner.
    const std::shared_ptr<State> state = weak.lock();
    if (state && state->alive && !state->running) StartNext();
}

}  // namespace console
