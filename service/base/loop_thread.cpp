#include "service/base/loop_thread.h"

#include <system_error>

namespace service {

bool LoopThread::start(int64_t periodMs, std::function<void()> step) {
    if (thread_.joinable() || !stop_.valid()) {
        return false;
    }
    stop_.reset();
    try {
        thread_ = std::thread([this, periodMs, step = std::move(step)] {
            do {
                step();
            } while (!stop_.wait(clock_, periodMs));
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void LoopThread::stop() {
    if (!thread_.joinable()) {
        return;
    }
    stop_.set();
    thread_.join();
}

}  // namespace service
