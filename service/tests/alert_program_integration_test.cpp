// The real program's alert requests over UDP on loopback: the consoles'
// action tests run the action once and answer its outcome, and the
// broadcast user list is rebuilt by the list program and read back.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "alert_rig.h"
#include "common/scramble.h"
#include "program_test_helpers.h"
#include "service/alerts/broadcast_queue.h"

namespace {

using namespace service_test;

// Bound on waits for the service, twenty seconds of real time, used by askUntilResult.
constexpr int64_t kWaitMs = 20000;

// Builds a request payload of at + text.size() + 1 zeroed bytes: the event number in the first two
// bytes, the text from byte at, and a closing zero. For example, EventText(8, "carol", 4) gives
// ten bytes, with bytes 2 and 3 left zero and "carol" in bytes 4 to 8.
std::vector<uint8_t> EventText(uint16_t event, const std::string& text, size_t at = 2) {
    std::vector<uint8_t> payload(at + text.size() + 1, 0);
    common::putU16(payload.data(), event);
    std::copy(text.begin(), text.end(), payload.begin() + static_cast<long>(at));
    return payload;
}

class AlertProgramTest : public ::testing::Test {
protected:
    void start() {
        ASSERT_TRUE(sim_.ready()) << "Bin/upssim did not start";
        auto settings = DefaultSettings();
        settings.retries = 1;
        service_ = StartServingSimulatedUps(sim_, root_, settings);
        ASSERT_TRUE(service_) << "the service did not start serving";
    }
    // A test whose start failed leaves service_ empty, so only a service that actually started is
    // checked for a clean end.
    void TearDown() override {
        if (service_) {
            EXPECT_TRUE(service_->endedCleanly());
        }
    }
    // Asks until the answer's result is wanted, within the bound.
    NidiReply askUntilResult(uint8_t id, const std::vector<uint8_t>& payload, uint8_t wanted) {
        // Polls every 200 ms; when the wanted result never comes, it returns the last reply, so
        // callers still check received and result.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        NidiReply reply;
        while (std::chrono::steady_clock::now() < deadline) {
            reply = client_.request(id, payload);
            if (reply.received && reply.result == wanted) return reply;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return reply;
    }

    UpsSimulator sim_;
    TempInstallRoot root_;
    std::unique_ptr<RunningService> service_;
    NidiClient client_;
};

TEST_F(AlertProgramTest, ActionTestsRunOnceAndAnswerTheOutcome) {
    WriteStandIn(root_, "Bin/recorder");
    WriteStandIn(root_, "Bin/VoltsentinelBroadcast");
    start();

    // The command line is split with quotes honoured and no shell: "a b" stays one argument and
    // ";reboot" stays part of the literal argument c;reboot.
    EXPECT_EQ(client_.request(49, EventText(8, "recorder \"a b\" c;reboot")).result, 0);
    const auto runs = WaitForStandInRuns(root_, "Bin/recorder", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"a b", "c;reboot"}));
    // A program that is not there is not reported as run.
    EXPECT_EQ(client_.request(49, EventText(8, "no-such-program")).result, 3);
    // No mail settings: nothing can be sent.
    EXPECT_EQ(client_.request(52, EventText(8, "ops@example.com")).result, 6);

    // For this request the name starts at byte 4, not byte 2.
    std::vector<uint8_t> broadcast = EventText(8, "carol", 4);
    EXPECT_EQ(client_.request(58, broadcast).result, 0);
    EXPECT_EQ(WaitForStandInRuns(root_, "Bin/VoltsentinelBroadcast", 1).size(), 1u);
    const auto bytes = root_.readFile(service::broadcast_files::kQueue);
    ASSERT_EQ(bytes.size(), service::BroadcastRequestRecord::kSize);
    // The queued record holds the user name at its start and the message from byte 64, which here
    // starts with the test marker.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "carol");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 64)).rfind("TESTING: '", 0), 0u);
    // Gives any second run time to show up, so the check below can see a duplicate.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(StandInRuns(root_, "Bin/recorder").size(), 1u);  // each test ran once
}

TEST_F(AlertProgramTest, TheUserListIsRebuiltByItsProgramAndReadBack) {
    std::vector<uint8_t> list;
    for (const std::string name : {"alice", "bob", "carol"}) {
        std::vector<uint8_t> record(64, 0);
        std::copy(name.begin(), name.end(), record.begin());
        common::ScrambleBytes(record.data(), record.size());
        list.insert(list.end(), record.begin(), record.end());
    }
    root_.writeFile("Config/prepared.lst", list);
    // An old list is gone before the program writes the new one.
    root_.writeFile("Config/Voltsentinel.lst", std::vector<uint8_t>(64, 0));
    WriteStandIn(root_, "Bin/VoltsentinelBroadcastList", "Config/Voltsentinel.lst", "Config/prepared.lst");
    start();

    // The list is rebuilt after the service starts, so the count is polled until the request
    // succeeds.
    const NidiReply count = askUntilResult(61, {}, 0);
    ASSERT_TRUE(count.received);
    ASSERT_EQ(count.result, 0);
    EXPECT_EQ(common::getU16(count.payload.data()), 3);
    // Asks for index 2, the third name written (carol), which the answer puts 2 bytes into its
    // payload.
    const NidiReply one = client_.request(62, {2, 0});
    ASSERT_TRUE(one.received);
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(one.payload.data() + 2)), "carol");
    // The request holds a count of 3, then three 66-byte entries with indices 2, 0 and 1 at their
    // first bytes. The answer lists the names 66 bytes apart from byte 4 in that same order:
    // carol, alice, bob.
    std::vector<uint8_t> packed(2 + 3 * 66, 0);
    packed[0] = 3;
    packed[2] = 2;
    packed[2 + 66] = 0;
    packed[2 + 132] = 1;
    const NidiReply all = client_.request(142, packed);
    ASSERT_TRUE(all.received);
    ASSERT_EQ(all.result, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.payload.data() + 4)), "carol");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.payload.data() + 4 + 66)), "alice");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.payload.data() + 4 + 132)), "bob");
}

}  // namespace
