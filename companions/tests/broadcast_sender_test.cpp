// The broadcast sender over the queue the service appends to: what reaches
// users, in which order, and what is left of the queue.

#include "companions/broadcast_sender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/clock.h"
#include "platform/temp_dir.h"

namespace {

using namespace companions;
using Delivery = std::pair<std::string, std::string>;

// The queue lives in a temporary folder and the recording messenger captures each (recipient,
// message) pair. Tests set messenger_.beforeEach to act in the middle of sending.
class BroadcastSenderTest : public ::testing::Test {
protected:
    void queue(const std::string& name, const std::string& message) {
        ASSERT_EQ(queue_.Append(common::MakeBroadcastRecord(name, message)), 0);
    }
    bool queueExists() const { return std::ifstream(dir_.file("queue.dat")).good(); }

    platform::TempDir dir_;
    platform::VirtualClock clock_;
    // The declaration order matters: dir_ and clock_ are built before queue_, and queue_ before
    // sender_, because their initializers use them.
    common::BroadcastQueue queue_{dir_.file("queue.dat"), dir_.file("queue.lck"), clock_};
    platform::RecordingMessenger messenger_;
    BroadcastSender sender_{queue_, messenger_};
};

TEST_F(BroadcastSenderTest, RecordsAreDeliveredInFileOrderAndTheQueueRemoved) {
    queue("alice", "Mains failed");
    queue("bob", "On battery");
    queue("", "Back on mains");  // the default recipient: everyone
    const BroadcastOutcome outcome = sender_.DeliverBroadcasts();
    EXPECT_EQ(outcome.delivered, 3u);
    EXPECT_EQ(outcome.failed, 0u);
    // The empty name was delivered to "*", which stands for all users.
    EXPECT_EQ(messenger_.deliveries,
              (std::vector<Delivery>{{"alice", "Mains failed"}, {"bob", "On battery"}, {"*", "Back on mains"}}));
    EXPECT_FALSE(queueExists());
    // Nothing queued: nothing sent.
    EXPECT_EQ(sender_.DeliverBroadcasts().delivered, 0u);
}

TEST_F(BroadcastSenderTest, MoreThanAPassHoldsAreAllDeliveredOnceInOrder) {
    constexpr int kRecords = 250;
    for (int i = 0; i < kRecords; ++i) queue("u", std::to_string(i));
    size_t passStarts = 0;
    messenger_.beforeEach = [&] {
        // The queue shrinks by one pass at a time and keeps the rest whole.
        if (messenger_.deliveries.size() % BroadcastSender::kRecordsPerPass == 0) {
            ++passStarts;
            // This is the number of records still in the file once the current pass has been
            // taken. At 0 deliveries it is 250 - 0 - 100 = 150; at 200 it is 250 - 200 - 50 = 0,
            // when the file is gone and counts as 0 bytes.
            const size_t left = kRecords - messenger_.deliveries.size() -
                                std::min<size_t>(BroadcastSender::kRecordsPerPass, kRecords - messenger_.deliveries.size());
            std::ifstream file(dir_.file("queue.dat"), std::ios::binary | std::ios::ate);
            EXPECT_EQ(file.good() ? static_cast<size_t>(file.tellg()) : 0u, left * common::BroadcastRequestRecord::kSize);
        }
    };
    EXPECT_EQ(sender_.DeliverBroadcasts().delivered, static_cast<size_t>(kRecords));
    ASSERT_EQ(messenger_.deliveries.size(), static_cast<size_t>(kRecords));
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(messenger_.deliveries[i].second, std::to_string(i));
    // 250 records take passes of 100, 100 and 50.
    EXPECT_EQ(passStarts, 3u);
    EXPECT_FALSE(queueExists());
}

TEST_F(BroadcastSenderTest, ARecordQueuedWhileSendingGoesOutInTheNextPass) {
    queue("alice", "first");
    messenger_.beforeEach = [&] {
        // bob is appended only after alice's pass was taken, so bob is delivered in a second pass.
        if (messenger_.deliveries.empty()) queue("bob", "appended meanwhile");
    };
    sender_.DeliverBroadcasts();
    EXPECT_EQ(messenger_.deliveries, (std::vector<Delivery>{{"alice", "first"}, {"bob", "appended meanwhile"}}));
    EXPECT_FALSE(queueExists());
}

TEST_F(BroadcastSenderTest, ABadRecipientIsRefusedAndTheOthersStillGo) {
    queue("a;reboot", "x");
    queue("carol", "y");
    const BroadcastOutcome outcome = sender_.DeliverBroadcasts();
    // The refused recipient counts as one failure and does not stop the records that follow.
    EXPECT_EQ(outcome.delivered, 1u);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_EQ(messenger_.deliveries, (std::vector<Delivery>{{"carol", "y"}}));
}

TEST_F(BroadcastSenderTest, AnUnreadableQueueIsReportedAsItIsLeft) {
    // A folder where the queue file should be: it opens but can be neither
    // read nor removed as a file.
    ASSERT_EQ(::mkdir(dir_.file("queue.dat").c_str(), 0700), 0);
    // A folder in the queue's place gives the Unreadable result, which is reported as one failure.
    const BroadcastOutcome outcome = sender_.DeliverBroadcasts();
    EXPECT_EQ(outcome.delivered, 0u);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_EQ(outcome.lastError, "the broadcast queue could not be read, nor removed");
    EXPECT_TRUE(queueExists());
}

TEST_F(BroadcastSenderTest, AShortLastRecordIsSentAndAnEmptyQueueLeftInPlace) {
    queue("alice", "whole");
    // The next record cut after its name and the start of its message.
    const auto cut = common::packRecord(common::MakeBroadcastRecord("bob", "Mains failed"));
    std::ofstream(dir_.file("queue.dat"), std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(cut.data()), 64 + 5);
    EXPECT_EQ(sender_.DeliverBroadcasts().delivered, 2u);
    EXPECT_EQ(messenger_.deliveries, (std::vector<Delivery>{{"alice", "whole"}, {"bob", "Mains"}}));
    EXPECT_FALSE(queueExists());

    // An empty queue file is left in place and nothing is delivered.
    std::ofstream(dir_.file("queue.dat"), std::ios::binary);
    EXPECT_EQ(sender_.DeliverBroadcasts().delivered, 0u);
    EXPECT_TRUE(queueExists());
}

}  // namespace
