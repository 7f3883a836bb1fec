// The console's worker: jobs run in order, off the caller's thread, and a
// stop lets the job in flight end before what the dropped jobs hold goes
// (the document hands an old controller to the worker behind the requests
// that may still use it).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "console/app/worker_thread.h"

namespace {

using console::WorkerThread;

TEST(WorkerThreadTest, JobsRunInOrderOffTheCallersThread) {
    WorkerThread worker;
    std::vector<int> order;
    std::promise<std::thread::id> ran;
    for (int i = 0; i < 5; ++i) worker.Run([&order, i] { order.push_back(i); });
    worker.Run([&ran] { ran.set_value(std::this_thread::get_id()); });
    auto done = ran.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(done.get(), std::this_thread::get_id());
    worker.Stop();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(WorkerThreadTest, AStopEndsTheJobInFlightBeforeTheDroppedJobsHoldingsGo) {
    struct Held {
        explicit Held(std::shared_ptr<std::atomic<bool>> flag) : gone(std::move(flag)) {}
        ~Held() { gone->store(true); }
        std::shared_ptr<std::atomic<bool>> gone;
    };
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> goneDuringJob{false};
    std::promise<void> started;
    WorkerThread worker;
    worker.Run([&started, &goneDuringJob, gone] {
        started.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        goneDuringJob.store(gone->load());
    });
    {
        auto held = std::make_shared<Held>(gone);
        worker.Run([held] {});
    }
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    worker.Stop();
    EXPECT_FALSE(goneDuringJob.load()) << "a dropped job's holding went while the job in flight ran";
    EXPECT_TRUE(gone->load()) << "the dropped job's holding outlived the stop";
}

}  // namespace
