// The service threads' loop: periodic work measured by time, however often
// the thread wakes, and a sleeping thread woken by the work that arrives.

#include "service/base/loop_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "service/base/request_router.h"

namespace {

using namespace service;

TEST(CadenceTest, IsDueOncePerPeriodHoweverOftenAsked) {
    platform::VirtualClock clock(1700000000, 0);
    Cadence cadence(clock, 300);
    EXPECT_EQ(cadence.msUntilDue(), 0);
    EXPECT_TRUE(cadence.due());  // the first step runs at once
    int steps = 0;
    // Woken every 10 ms for 3 s (by arriving requests, say): ten steps, not 300.
    for (int i = 0; i < 300; ++i) {
        clock.advance(10);
        steps += cadence.due() ? 1 : 0;
    }
    EXPECT_EQ(steps, 10);
    EXPECT_GT(cadence.msUntilDue(), 0);
    EXPECT_LE(cadence.msUntilDue(), 300);
    // A thread that slept past its period runs the step once, not to catch up.
    clock.advance(5000);
    EXPECT_TRUE(cadence.due());
    EXPECT_FALSE(cadence.due());
    EXPECT_EQ(cadence.msUntilDue(), 300);
}

// Waits (real time, bounded) until the condition holds.
template <class F>
bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(LoopThreadTest, AQueuedRequestWakesTheSleepingThreadAndStopEndsIt) {
    RequestQueue queue;
    std::atomic<int> served{0};
    LoopThread thread(platform::realClock(), "test-loop");
    // As the worker: serve what is queued, then sleep far longer than any
    // bound of this test, woken only by the queue.
    ASSERT_TRUE(thread.start([&] {
        queue.arrivals().reset();
        while (queue.workerStep([](uint8_t, uint8_t*, size_t, const RequestOrigin&) { return uint8_t{0}; })) {
            served.fetch_add(1);
        }
        return NextWake{60 * 60 * 1000, {queue.arrivals().fd()}};
    }));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(queue.queue(40, nullptr, 4, kPriorityNetwork, nullptr, RequestOrigin{}));
        ASSERT_TRUE(eventually([&] { return served.load() == i; })) << "request " << i << " was not served";
    }
    thread.stop();  // returns: the stop event ends the hour-long sleep
    EXPECT_FALSE(thread.started());
}

TEST(RequestQueueTest, QueueingARequestSetsTheWorkersWakeEvent) {
    RequestQueue queue;
    EXPECT_FALSE(queue.arrivals().isSet());
    ASSERT_TRUE(queue.queue(2, nullptr, 8, kPriorityNetwork, nullptr, RequestOrigin{}));
    EXPECT_TRUE(queue.arrivals().isSet());
    queue.arrivals().reset();
    EXPECT_FALSE(queue.arrivals().isSet());
}

}  // namespace
