/*
 * Tests the virtual and real clocks. The virtual clock must move time by the full wait it is asked
 * for without spending wall time. It must also stop waiting early when a descriptor has data,
 * ignore zero and negative waits, and count sleeps from many threads. The real clock must honour a
 * wait's timeout and see data.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/file_descriptor.h"

namespace {

using platform::UniqueFd;
using platform::VirtualClock;

// A pipe whose write end the test controls, so writing one byte makes the read end readable.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
    }
};

int64_t wallMsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

TEST(VirtualClock, LongWaitsCostNoWallTime) {
    VirtualClock clock(1700000000);
    Pipe silent;
    bool readable = true;
    // Ten minutes of sleep plus a 30 s wait on a silent pipe take nowMs to 600000 + 30000 =
    // 630000, and move wallSeconds by 630 from its starting value.
    const int64_t wallMs = wallMsOf([&] {
        clock.sleepMs(10 * 60 * 1000);
        readable = clock.waitReadable(silent.readEnd.get(), 30 * 1000);
    });
    EXPECT_FALSE(readable);
    EXPECT_LT(wallMs, 1000);
    EXPECT_EQ(clock.nowMs(), 10 * 60 * 1000 + 30 * 1000);
    EXPECT_EQ(clock.sleptMs(), 10 * 60 * 1000 + 30 * 1000);
    EXPECT_EQ(clock.wallSeconds(), 1700000000 + 10 * 60 + 30);
}

TEST(VirtualClock, DataAlreadySentIsSeenAndCostsAtMostTheRealWait) {
    VirtualClock clock;
    Pipe pipe;
    ASSERT_EQ(::write(pipe.writeEnd.get(), "x", 1), 1);
    EXPECT_TRUE(clock.waitReadable(pipe.readEnd.get(), 30 * 1000));
    EXPECT_LT(clock.nowMs(), 1000);
}

TEST(VirtualClock, DataArrivingWithinTheGracePeriodIsSeen) {
    // The data arrives about 20 ms later in real time. The clock, built with 2000 as its second
    // argument, sees it and moves by roughly the real wait, hence a value between 10 and 2000.
    VirtualClock clock(0, 2000);
    Pipe pipe;
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(::write(pipe.writeEnd.get(), "x", 1), 1);
    });
    EXPECT_TRUE(clock.waitReadable(pipe.readEnd.get(), 60 * 1000));
    peer.join();
    EXPECT_GE(clock.nowMs(), 10);
    EXPECT_LT(clock.nowMs(), 2000);
}

TEST(VirtualClock, ZeroAndNegativeWaitsDoNotMoveTime) {
    VirtualClock clock;
    Pipe silent;
    clock.sleepMs(0);
    clock.sleepMs(-5);
    EXPECT_FALSE(clock.waitReadable(silent.readEnd.get(), -10));
    EXPECT_EQ(clock.nowMs(), 0);
    clock.advance(1500);
    EXPECT_EQ(clock.nowMs(), 1500);
    EXPECT_EQ(clock.sleptMs(), 0);  // advance() is not sleeping
}

TEST(VirtualClock, SleepsFromManyThreadsAllCount) {
    VirtualClock clock;
    std::vector<std::thread> threads;
    // 8 threads times 1000 sleeps of 1 ms each must add up to exactly 8000, with no lost update.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                clock.sleepMs(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(clock.nowMs(), 8000);
}

TEST(RealClock, WaitReadableHonoursItsTimeoutAndSeesData) {
    platform::Clock& clock = platform::realClock();
    Pipe pipe;
    const int64_t start = clock.nowMs();
    EXPECT_FALSE(clock.waitReadable(pipe.readEnd.get(), 50));
    EXPECT_GE(clock.nowMs() - start, 50);
    ASSERT_EQ(::write(pipe.writeEnd.get(), "x", 1), 1);
    EXPECT_TRUE(clock.waitReadable(pipe.readEnd.get(), 5000));
    const int64_t wall = clock.wallSeconds();
    EXPECT_GT(wall, 1600000000);  // a date, not an uptime
}

}  // namespace
