/*
 * Runs posted jobs on a fixed set of worker threads that share one bounded deque under one mutex.
 * Post appends an entry and wakes one worker, and each worker pops the front entry and runs it
 * with the mutex released, so a slow job blocks neither posting nor the other workers. Only a
 * successful Start lets Post accept jobs. Stop refuses new jobs, lets the workers drain until a
 * deadline, and then joins them.
 */
#include "service/alerts/alert_queue.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

namespace service {

AlertQueue::AlertQueue(platform::EventLog* log, size_t capacity, size_t workers, const char* name)
    : log_(log), capacity_(capacity == 0 ? 1 : capacity), workers_(workers == 0 ? 1 : workers), name_(name) {}

bool AlertQueue::Start() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second Start while workers exist creates nothing and reports whether posts are
        // accepted.
        if (!threads_.empty()) return accepting_;
        stopping_ = false;
        try {
            for (size_t i = 0; i < workers_; ++i) {
                threads_.emplace_back([this] {
                    ::pthread_setname_np(::pthread_self(), name_);
                    run();
                });
            }
            accepting_ = true;
            return true;
        } catch (const std::system_error&) {
        }
    }
    // Thread creation failed part way, so Stop(0) joins the workers already made, outside the lock
    // they need to wake.
    Stop(0);
    return false;
}

bool AlertQueue::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepting_;
}

size_t AlertQueue::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void AlertQueue::logDropped(const std::string& what, const char* why) {
    if (log_ != nullptr) {
        log_->report(platform::EventLevel::Warning, "Alert actions of " + what + " dropped: " + why);
    }
}

bool AlertQueue::Post(const std::string& what, Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (accepting_ && entries_.size() < capacity_) {
            entries_.push_back(Entry{what, std::move(job)});
            wake_.notify_one();
            return true;
        }
    }
    logDropped(what, "the alert queue is full or stopped");
    return false;
}

void AlertQueue::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !entries_.empty(); });
        if (entries_.empty()) return;  // stopping with nothing left
        // The deadline is checked only between jobs, so a running job always finishes. Example:
        // Stop(15000) with three queued 10 s jobs runs the jobs started at 0 s and 10 s, then
        // drops and logs the third at 20 s.
        if (stopping_ && std::chrono::steady_clock::now() >= drainUntil_) {
            std::deque<Entry> dropped;
            dropped.swap(entries_);
            lock.unlock();
            for (const auto& entry : dropped) logDropped(entry.what, "the service stopped");
            return;
        }
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        lock.unlock();
        entry.job();
        lock.lock();
    }
}

void AlertQueue::Stop(int64_t drainMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accepting_ = false;
        if (threads_.empty()) return;
        stopping_ = true;
        drainUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMs < 0 ? 0 : drainMs);
        wake_.notify_all();
    }
    // Only the stopping thread touches the list from here on.
    for (auto& thread : threads_) thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.clear();
}

}  // namespace service
