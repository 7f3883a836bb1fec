// The broadcast queue file between the service and the broadcast sender.

#include "service/alerts/broadcast_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "service_test_helpers.h"

namespace {

using namespace service;

// Each test gets a fresh temporary install root and a virtual clock. Members are built in
// declaration order, so root_ and clock_ already exist when queue_ is built from the queue and
// lock paths.
class BroadcastQueueTest : public ::testing::Test {
protected:
    service_test::TempInstallRoot root_;
    platform::VirtualClock clock_;
    BroadcastQueue queue_{root_.path(broadcast_files::kQueue), root_.path(broadcast_files::kLock), clock_};
};

TEST_F(BroadcastQueueTest, RecordsAreAppendedWholeInOrderAndTakenOnce) {
    ASSERT_EQ(queue_.Append(MakeBroadcastRecord("alice", "Power failure")), 0);
    ASSERT_EQ(queue_.Append(MakeBroadcastRecord(std::string(80, 'n'), std::string(300, 'm'))), 0);
    const auto bytes = root_.readFile(broadcast_files::kQueue);
    // Each record takes exactly kSize bytes, with no header or separator, so two appends make a
    // file of two records.
    ASSERT_EQ(bytes.size(), 2 * BroadcastRequestRecord::kSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "alice");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 64)), "Power failure");
    // Fields are bounded: a name keeps its terminator, a message 75 characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 573), 64), std::string(63, 'n') + '\0');
    // The second record starts at byte 573, the end of the first. Its message field starts 64
    // bytes in, and the 300 'm' characters are cut to 75.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 573 + 64)), std::string(75, 'm'));
    // The byte right after the 75 kept characters is the message's terminator.
    EXPECT_EQ(bytes[573 + 64 + 75], 0);

    std::vector<BroadcastRequestRecord> taken;
    // TakeAll hands over every record and deletes the file. The second call finds no file and
    // still succeeds with an empty vector, so TakeAll replaces the contents of taken rather than
    // adding to them.
    ASSERT_TRUE(queue_.TakeAll(taken));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(common::textOf(taken[0].message), "Power failure");
    EXPECT_FALSE(root_.exists(broadcast_files::kQueue));
    ASSERT_TRUE(queue_.TakeAll(taken));
    EXPECT_TRUE(taken.empty());
}

TEST_F(BroadcastQueueTest, AShortLastRecordIsTakenAsFarAsTheFileGoes) {
    ASSERT_EQ(queue_.Append(MakeBroadcastRecord("bob", "one")), 0);
    auto bytes = root_.readFile(broadcast_files::kQueue);
    const auto next = common::packRecord(MakeBroadcastRecord("carol", "two"));
    // Only the first 100 bytes of carol's record are added. That covers her 64-byte name field and
    // the start of the message field, which is enough for "two" and its terminator.
    bytes.insert(bytes.end(), next.begin(), next.begin() + 100);
    root_.writeFile(broadcast_files::kQueue, bytes);
    std::vector<BroadcastRequestRecord> taken;
    ASSERT_TRUE(queue_.TakeAll(taken));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(common::textOf(taken[1].name), "carol");
    EXPECT_EQ(common::textOf(taken[1].message), "two");
}

// Appends from several threads while a sender takes in a loop: every
// record is delivered exactly once.
TEST_F(BroadcastQueueTest, AppendsDuringTakesAreNeitherLostNorRepeated) {
    // A second queue on the same files, timed by the real clock instead of the fixture's virtual
    // one.
    platform::Clock& realClock = platform::realClock();
    BroadcastQueue queue(root_.path(broadcast_files::kQueue), root_.path(broadcast_files::kLock), realClock);
    constexpr int kWriters = 3;
    constexpr int kPerWriter = 150;
    std::atomic<int> writersLeft{kWriters};
    // A multiset, so a record delivered twice shows up as a count of 2 rather than being merged.
    std::multiset<std::string> delivered;
    std::thread sender([&] {
        std::vector<BroadcastRequestRecord> taken;
        // Until the writers are done, then one more pass finds the rest.
        for (bool last = false; !last;) {
            // The flag is read before the take. If the writers were already done, this take sees
            // every record. Reading the flag after the take could end the loop while records
            // appended in between are still in the file.
            last = writersLeft.load() == 0;
            // A failed ASSERT returns only from this lambda, which ends the sender early.
            ASSERT_TRUE(queue.TakeAll(taken));
            for (const auto& r : taken) delivered.insert(std::string(common::textOf(r.message)));
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                EXPECT_EQ(queue.Append(MakeBroadcastRecord("u", std::to_string(w) + ":" + std::to_string(i))), 0);
            }
            // The count drops only after a writer's last Append has returned, so a zero means all
            // of its records are in the file.
            --writersLeft;
        });
    }
    for (auto& t : writers) t.join();
    sender.join();
    // 3 writers × 150 records = 450 deliveries, and each message text must appear exactly once.
    ASSERT_EQ(delivered.size(), static_cast<size_t>(kWriters * kPerWriter));
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kPerWriter; ++i) {
            EXPECT_EQ(delivered.count(std::to_string(w) + ":" + std::to_string(i)), 1u);
        }
    }
}

}  // namespace
