// The power graph's whole-log worker: it fetches once after its delay and
// hands the records over; closing before the fetch fetches nothing;
// closing during a long fetch stops core after its current request and the
// worker still reports done; a failure is handed over once; the end of the
// fetch object never leaves the worker running.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "console/dialogs/graph_log_fetch.h"
#include "core/client/exceptions.h"

namespace graph_log_fetch_test {

using console::GraphLogFetch;
using namespace std::chrono_literals;

// A meter log served in blocks; a cancel takes effect before the next block.
struct ScriptedWholeLog {
    // Each block served adds one record to the result.
    int blocks = 1;
    std::chrono::milliseconds blockTime{0};
    bool fail = false;
    // These are atomics because the fetch runs on the worker thread while the test reads them.
    std::atomic<bool> cancelled{false};
    std::atomic<int> fetches{0};
    std::atomic<int> blocksServed{0};
    // A block whose sleep ends after the cancel still counts; at most one such block shows the
    // cancel was honoured before the next block.
    std::atomic<int> blocksAfterCancel{0};

    // The returned function captures this, so each test declares the log before the GraphLogFetch,
    // which is then destroyed first.
    GraphLogFetch::Fetch Fetch() {
        return [this] {
            fetches.fetch_add(1);
            std::vector<core::QVMeterLogRecord> records;
            // The cancel flag is checked before each block, never during one.
            for (int block = 0; block < blocks && !cancelled.load(); ++block) {
                std::this_thread::sleep_for(blockTime);
                blocksServed.fetch_add(1);
                if (cancelled.load()) blocksAfterCancel.fetch_add(1);
                records.emplace_back(1000 + block, 230, 230, 54, 50, 40, 0, 0, 0, 0, 0, 0);
            }
            // The failure comes after all blocks are served, so records are built and then lost.
            if (fail) throw core::ExceptionRefused(3, 149);
            return records;
        };
    }
    GraphLogFetch::Cancel Cancel() {
        // The flag takes whatever value is passed, so a cancel of false clears it.
        return [this](bool cancel) { cancelled.store(cancel); };
    }
};

// Polls every 5 ms; the last check runs after the bound, so a condition met at the deadline still
// passes.
template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds bound = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return done();
}

TEST(GraphLogFetchTest, FetchesOnceAfterItsDelayAndHandsTheRecordsOver) {
    ScriptedWholeLog log;
    log.blocks = 3;
    GraphLogFetch fetch(log.Fetch(), log.Cancel(), 20ms);
    EXPECT_TRUE(fetch.done()) << "nothing to wait for before the start";
    fetch.Start();
    // The second Start must not begin a second fetch, as the fetch count below checks.
    fetch.Start();  // once
    ASSERT_TRUE(WaitFor([&] { return fetch.done(); }));
    EXPECT_EQ(log.fetches.load(), 1);
    EXPECT_EQ(fetch.TakeFailure(), nullptr);
    EXPECT_EQ(fetch.TakeRecords().size(), 3u);
    EXPECT_FALSE(fetch.Close()) << "a finished worker needs no wait";
    // Closing a finished worker does not cancel core.
    EXPECT_FALSE(log.cancelled.load());
}

TEST(GraphLogFetchTest, ClosingBeforeTheFetchFetchesNothing) {
    ScriptedWholeLog log;
    {
        GraphLogFetch never(log.Fetch(), log.Cancel(), 0ms);
        EXPECT_FALSE(never.Close());
        // After Close, Start begins nothing.
        never.Start();
        EXPECT_FALSE(never.started());
    }
    // The 300 ms delay keeps the worker waiting when Close is called.
    GraphLogFetch delayed(log.Fetch(), log.Cancel(), 300ms);
    delayed.Start();
    EXPECT_TRUE(delayed.Close()) << "the worker is still in its delay";
    ASSERT_TRUE(WaitFor([&] { return delayed.done(); }));
    EXPECT_EQ(log.fetches.load(), 0);
    EXPECT_TRUE(delayed.TakeRecords().empty());
}

TEST(GraphLogFetchTest, ClosingDuringTheFetchStopsCoreAfterItsCurrentRequest) {
    ScriptedWholeLog log;
    // 500 blocks of 20 ms take 10 s, twice WaitFor's 5 s bound, so the worker can only report done
    // in time if the cancel stops it.
    log.blocks = 500;
    log.blockTime = 20ms;
    GraphLogFetch fetch(log.Fetch(), log.Cancel(), 0ms);
    fetch.Start();
    ASSERT_TRUE(WaitFor([&] { return log.blocksServed.load() >= 2; }));
    EXPECT_TRUE(fetch.Close());
    EXPECT_TRUE(log.cancelled.load());
    EXPECT_TRUE(fetch.closing());
    ASSERT_TRUE(WaitFor([&] { return fetch.done(); }));
    EXPECT_LE(log.blocksAfterCancel.load(), 1);
    EXPECT_LT(log.blocksServed.load(), 500);
}

TEST(GraphLogFetchTest, AFailureIsHandedOverOnce) {
    ScriptedWholeLog log;
    log.fail = true;
    GraphLogFetch fetch(log.Fetch(), log.Cancel(), 0ms);
    EXPECT_EQ(fetch.TakeFailure(), nullptr) << "not before the worker is done";
    fetch.Start();
    ASSERT_TRUE(WaitFor([&] { return fetch.done(); }));
    const std::exception_ptr failure = fetch.TakeFailure();
    ASSERT_NE(failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(failure), core::ExceptionRefused);
    // The failure is handed over once; a second take gets nothing.
    EXPECT_EQ(fetch.TakeFailure(), nullptr);
}

// Without the cancel the destructor would wait about 10 s for all 500 blocks; the 5 s check shows
// it cancels and joins instead.
TEST(GraphLogFetchTest, ItsEndCancelsAndJoinsARunningWorker) {
    ScriptedWholeLog log;
    log.blocks = 500;
    log.blockTime = 20ms;
    const auto begun = std::chrono::steady_clock::now();
    {
        GraphLogFetch fetch(log.Fetch(), log.Cancel(), 0ms);
        fetch.Start();
        ASSERT_TRUE(WaitFor([&] { return log.blocksServed.load() >= 1; }));
    }
    EXPECT_TRUE(log.cancelled.load());
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
}

}  // namespace graph_log_fetch_test
