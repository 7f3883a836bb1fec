/*
 * Tests RequestRouter over a RequestModeTable and RequestQueue. It covers the default per-id modes
 * and reply lengths, refused ids, ids run at once on the caller's thread, and the queue's
 * ordering, merging and capacity, observed one worker step at a time.
 */
#include "service/base/request_router.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace request_router_test {

using namespace service;

constexpr RequestOrigin kNetwork{kFlagNetwork, 0x7F000002u};
constexpr RequestOrigin kOwn{};

// A router whose handlers record what they ran and answer with the id's
// number written into the payload.
class RouterTest : public ::testing::Test {
protected:
    // modes_ and queue_ are declared before router_, so they are constructed before the router is
    // given them.
    RouterTest()
        : router_(modes_, queue_, [this](uint8_t id, uint8_t* data, size_t length, const RequestOrigin&) {
              return dispatch(id, data, length);
          }) {}

    // Writes 100 plus the running dispatch count into the first byte, so the first dispatch
    // answers 101 and the second 102. Each reply therefore shows which dispatch served it.
    uint8_t dispatch(uint8_t id, uint8_t* data, size_t length) {
        dispatched_.push_back(id);
        if (length > 0) {
            data[0] = static_cast<uint8_t>(100 + dispatched_.size());
        }
        return 0;
    }

    // Routes a request and records its reply under the given name.
    uint8_t route(uint8_t id, uint8_t priority, const std::string& name, const RequestOrigin& origin = kNetwork) {
        // 765 bytes is the reply length the table gives id 2. route passes on RouteRequest's
        // result: 1 when the request was answered or queued, 0 when it was dropped.
        std::vector<uint8_t> payload(765, 0);
        return router_.RouteRequest(id, payload.data(), payload.size(), priority,
                                    [this, name](const uint8_t* data, size_t, uint8_t result) {
                                        replies_[name] = {data[0], result};
                                    },
                                    origin);
    }
    void step() {
        queue_.workerStep([this](uint8_t id, uint8_t* data, size_t length, const RequestOrigin&) {
            return dispatch(id, data, length);
        });
    }

    RequestModeTable modes_;
    RequestQueue queue_;
    RequestRouter router_;
    std::vector<uint8_t> dispatched_;
    std::map<std::string, std::pair<uint8_t, uint8_t>> replies_;  // first payload byte, result
};

TEST_F(RouterTest, DefaultModes) {
    const struct {
        uint8_t id;
        uint8_t mode;
    } cases[] = {{0, kModeAtOnce}, {1, kModeQueue},   {2, kModeQueue},   {4, kModeRefuse},
                 {8, kModeRefuse}, {34, kModeAtOnce}, {84, kModeAtOnce}, {118, kModeRefuse},
                 {120, kModeQueue}, {144, kModeAtOnce}, {157, kModeQueue}, {159, kModeAtOnce},
                 {160, kModeRefuse}, {200, kModeRefuse}, {254, kModeRefuse}};
    for (const auto& c : cases) {
        EXPECT_EQ(modes_.get(c.id), c.mode) << int(c.id);
    }
    EXPECT_EQ(modes_.get(255), kModeRefuse);
    EXPECT_EQ(ReplyLength(113), 10237);
    EXPECT_EQ(ReplyLength(2), 765);
    EXPECT_EQ(ReplyLength(160), 0);
}

TEST_F(RouterTest, RefusedIdsAnswerNetworkCallersAtOnceWithOne) {
    EXPECT_EQ(route(4, kPriorityNetwork, "meters"), 1);
    EXPECT_EQ(route(200, kPriorityNetwork, "unknown"), 1);
    EXPECT_EQ(replies_["meters"].second, 1);
    EXPECT_EQ(replies_["unknown"].second, 1);
    EXPECT_TRUE(dispatched_.empty());
    // The service's own request for a refused id waits for the worker.
    EXPECT_EQ(route(4, kPriorityOwnCommand, "own", kOwn), 1);
    EXPECT_EQ(queue_.readyCount(), 1u);
}

TEST_F(RouterTest, AtOnceRunsOnTheCallersThread) {
    EXPECT_EQ(route(0, kPriorityNetwork, "node"), 1);
    EXPECT_EQ(dispatched_, (std::vector<uint8_t>{0}));
    EXPECT_EQ(replies_["node"].first, 101);
    EXPECT_EQ(queue_.readyCount(), 0u);
}

TEST_F(RouterTest, WorkerTakesLowestPriorityThenOldest) {
    modes_.set(50, kModeQueue);
    modes_.set(51, kModeQueue);
    // These requests have priorities 5, 2, 0 and 2. The worker takes the 0 first, then the two
    // priority-2 polls in arrival order, then the 5.
    route(50, 5, "late");
    route(51, 2, "poll");
    route(120, 5, "connect");  // lowered to priority 0
    route(51, 2, "poll2");
    for (int i = 0; i < 4; ++i) {
        step();
    }
    EXPECT_EQ(dispatched_, (std::vector<uint8_t>{120, 51, 51, 50}));
}

TEST_F(RouterTest, WaitingStatusRequestsShareOnePoll) {
    route(2, kPriorityNetwork, "a");
    route(2, kPriorityNetwork, "b");
    route(1, kPriorityNetwork, "identity");
    route(2, kPriorityNetwork, "c");
    // One step dispatches id 2 once and answers all three waiting id-2 requests with its 101, even
    // c, which arrived after the identity request.
    step();
    EXPECT_EQ(dispatched_, (std::vector<uint8_t>{2}));
    ASSERT_EQ(replies_.size(), 3u);
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(replies_[name].first, 101) << name;
    }
    step();
    EXPECT_EQ(replies_["identity"].first, 102);
    EXPECT_EQ(queue_.readyCount(), 0u);
}

TEST_F(RouterTest, FullQueueDropsTheRequestWithoutReply) {
    // Every queued request is id 2, so the single step below answers them all with one dispatch
    // and frees every slot.
    for (size_t i = 0; i < RequestQueue::kSlots; ++i) {
        ASSERT_EQ(route(2, kPriorityNetwork, "r" + std::to_string(i)), 1);
    }
    EXPECT_EQ(route(2, kPriorityNetwork, "dropped"), 0);
    EXPECT_EQ(replies_.count("dropped"), 0u);
    step();
    EXPECT_EQ(replies_.size(), RequestQueue::kSlots);  // every queued request was answered
    EXPECT_EQ(route(2, kPriorityNetwork, "later"), 1);
}

}  // namespace request_router_test
