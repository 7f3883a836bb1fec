#pragma once
// Alert actions run here, off the thread that raised their event (the timer
// counting a shutdown down must never wait for a mail server). With one
// worker the jobs run in the order they were posted; with several, up to
// that many run at once (mails, so that a slow server holds up only its own
// message). The queue is bounded: when it is full a job is dropped and that
// is logged. Each job bounds its own time (programs are started, not waited
// for; a mail has a deadline for the whole message).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/syslog_log.h"

namespace service {

class AlertQueue {
public:
    using Job = std::function<void()>;
    static constexpr size_t kDefaultCapacity = 64;
    // At stop, what is still queued runs only this long; the rest is dropped.
    static constexpr int64_t kDefaultDrainMs = 15000;

    // name: the workers' thread name (at most 15 characters).
    explicit AlertQueue(platform::EventLog* log = nullptr, size_t capacity = kDefaultCapacity, size_t workers = 1,
                        const char* name = "vs-alerts");
    ~AlertQueue() { Stop(0); }
    AlertQueue(const AlertQueue&) = delete;
    AlertQueue& operator=(const AlertQueue&) = delete;

    // Starts the workers; false when they could not be created.
    bool Start();
    bool running() const;
    // Queues one raise's actions behind the earlier ones; false (logged)
    // when the queue is full or not running.
    bool Post(const std::string& what, Job job);
    // Lets the jobs under way finish and runs what is queued for up to
    // drainMs more, drops the rest (logged), and joins the workers.
    void Stop(int64_t drainMs = kDefaultDrainMs);
    size_t pending() const;

private:
    struct Entry {
        std::string what;
        Job job;
    };
    void run();
    void logDropped(const std::string& what, const char* why);

    platform::EventLog* log_;
    size_t capacity_;
    size_t workers_;
    const char* name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> entries_;
    bool accepting_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point drainUntil_{};
    std::vector<std::thread> threads_;
};

}  // namespace service
