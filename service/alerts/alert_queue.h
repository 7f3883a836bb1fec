#pragma once
// The alert actions of raised events run here, on a thread of their own, in
// the order the events were raised: a mail server that is slow or silent
// holds up only the alerts behind it, never the timer thread that counts a
// shutdown down. The queue is bounded: when it is full a raise's actions
// are dropped and that is logged. Each action bounds its own time (programs
// are started, not waited for; the mail library gives up on a silent peer).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/syslog_log.h"

namespace service {

class AlertQueue {
public:
    using Job = std::function<void()>;
    static constexpr size_t kDefaultCapacity = 64;
    // At stop, what is still queued runs only this long; the rest is dropped.
    static constexpr int64_t kDefaultDrainMs = 15000;

    explicit AlertQueue(platform::EventLog* log = nullptr, size_t capacity = kDefaultCapacity);
    ~AlertQueue() { Stop(0); }
    AlertQueue(const AlertQueue&) = delete;
    AlertQueue& operator=(const AlertQueue&) = delete;

    // Starts the thread; false when it could not be created.
    bool Start();
    bool running() const;
    // Queues one raise's actions behind the earlier ones; false (logged)
    // when the queue is full or not running.
    bool Post(const std::string& what, Job job);
    // Lets the job under way finish and runs what is queued for up to
    // drainMs more, drops the rest (logged), and joins the thread.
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
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> entries_;
    bool accepting_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point drainUntil_{};
    std::thread thread_;
};

}  // namespace service
