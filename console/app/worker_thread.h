#pragma once
// One thread that runs the console's long requests (connecting, switching)
// one after another, off the window thread. Stop ends it after the job in
// flight, whose requests give up at core's next idle callback once the
// document cancelled them.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace console {

class WorkerThread {
public:
    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void Run(std::function<void()> job);
    // Drops the jobs not started, waits for the one in flight.
    void Stop();

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace console
