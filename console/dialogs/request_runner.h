#pragma once
// The request runner of a dialog: its calls into core run one at a time off
// the window thread; each result (or exception) comes back to the window
// thread as a posted task. While a call runs the dialog is busy (its view
// greys it under the wait window). A result that arrives after the dialog
// went is dropped. Tests run calls and posts inline.

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace console {

class RequestRunner {
public:
    using Task = std::function<void()>;
    // Runs a job off the window thread (a worker); posts a task back to it.
    using Executor = std::function<void(Task)>;
    using Poster = std::function<void(Task)>;

    RequestRunner(Executor executor, Poster poster);
    // Inline: every call runs at once on the caller's thread (tests).
    RequestRunner();
    ~RequestRunner();
    RequestRunner(const RequestRunner&) = delete;
    RequestRunner& operator=(const RequestRunner&) = delete;

    // Queues a call. done gets its result on the window thread, failed the
    // exception it threw; the text is what the wait window says meanwhile.
    template <typename Result>
    void Run(std::function<Result()> call, std::function<void(Result)> done,
             std::function<void(std::exception_ptr)> failed, std::string waitText = {}) {
        auto result = std::make_shared<Result>();
        Enqueue([call = std::move(call), result] { *result = call(); },
                [done = std::move(done), result] { if (done) done(std::move(*result)); }, std::move(failed),
                std::move(waitText));
    }
    void Run(std::function<void()> call, std::function<void()> done, std::function<void(std::exception_ptr)> failed,
             std::string waitText = {}) {
        Enqueue(std::move(call), std::move(done), std::move(failed), std::move(waitText));
    }

    bool busy() const { return state_->running; }
    // Told when the runner becomes busy (with the wait text) and idle again.
    std::function<void(bool busy, const std::string& text)> busyChanged;

private:
    struct Request {
        Task call;
        Task done;
        std::function<void(std::exception_ptr)> failed;
        std::string waitText;
    };
    struct State {
        bool alive = true;
        bool running = false;
        std::deque<Request> pending;
    };
    void Enqueue(Task call, Task done, std::function<void(std::exception_ptr)> failed, std::string waitText);
    void StartNext();
    void Finish(Request& request, std::exception_ptr error);

    Executor executor_;
    Poster poster_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace console
