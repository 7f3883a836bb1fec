// The alert queue: raises' actions run on its own thread in raise order, a
// full queue drops (and logs) instead of blocking the raiser, and a stop
// runs what is left only within its bound.

#include "service/alerts/alert_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using service::AlertQueue;

class RecordingLog : public platform::EventLog {
public:
    void report(platform::EventLevel, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A job that holds the queue's thread until released, as a silent mail
// server would.
class Gate {
public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool open_ = false;
};

struct Order {
    std::mutex mutex;
    std::vector<int> ran;
    void add(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(n);
    }
    std::vector<int> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }
};

TEST(AlertQueue, RunsOffTheRaisingThreadInRaiseOrderWithoutHoldingTheRaiser) {
    RecordingLog log;
    AlertQueue queue(&log, 8);
    ASSERT_TRUE(queue.Start());
    Gate gate;
    Order order;
    std::thread::id ranOn;
    ASSERT_TRUE(queue.Post("event 3", [&] {
        ranOn = std::this_thread::get_id();
        gate.wait();
        order.add(0);
    }));
    ASSERT_TRUE(gate.waitEntered());
    // The first job is stuck; posting the next ones returns at once.
    const auto before = std::chrono::steady_clock::now();
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(queue.Post("event " + std::to_string(i), [&order, i] { order.add(i); }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    EXPECT_EQ(queue.pending(), 5u);
    gate.open();
    queue.Stop();
    EXPECT_EQ(order.get(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(log.lines().empty());
}

TEST(AlertQueue, AFullQueueDropsTheNewestAndSaysSo) {
    RecordingLog log;
    AlertQueue queue(&log, 2);
    ASSERT_TRUE(queue.Start());
    Gate gate;
    Order order;
    ASSERT_TRUE(queue.Post("event 0", [&] { gate.wait(); order.add(0); }));
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_TRUE(queue.Post("event 1", [&] { order.add(1); }));
    EXPECT_TRUE(queue.Post("event 2", [&] { order.add(2); }));
    EXPECT_FALSE(queue.Post("event 24", [&] { order.add(24); }));
    gate.open();
    queue.Stop();
    EXPECT_EQ(order.get(), (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("event 24"), std::string::npos) << log.lines()[0];
}

TEST(AlertQueue, StopRunsWhatIsLeftOnlyWithinItsBound) {
    RecordingLog log;
    AlertQueue queue(&log, 8);
    ASSERT_TRUE(queue.Start());
    Gate gate;
    Order order;
    ASSERT_TRUE(queue.Post("event 7", [&] { gate.wait(); order.add(7); }));
    ASSERT_TRUE(gate.waitEntered());
    ASSERT_TRUE(queue.Post("event 3", [&] { order.add(3); }));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate.open();
    });
    queue.Stop(0);  // no time left for the queued job once the first ends
    release.join();
    EXPECT_EQ(order.get(), (std::vector<int>{7}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("event 3"), std::string::npos);
    // Stopped: a later raise is refused, not lost silently.
    EXPECT_FALSE(queue.running());
    EXPECT_FALSE(queue.Post("event 6", [] {}));
    EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
