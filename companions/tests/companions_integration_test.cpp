// The broadcast sender and the user-list builder as the real service starts
// them: a broadcast reaches the recipient's terminal (a pty named in login
// records of the test's own), and the list the builder writes is what the
// service serves through requests 61, 62 and 142.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <utmpx.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/broadcast_queue.h"
#include "common/little_endian.h"
#include "companions/companion_program.h"
#include "platform/pty.h"
#include "program_test_helpers.h"

namespace {

using namespace service_test;

// The upper bound for every wait in these tests is 20 seconds.
constexpr int64_t kWaitMs = 20000;

void CopyProgram(const TempInstallRoot& root, const char* name) {
    // The programs are copied into the temporary root's Bin folder so that they find that root as
    // their install root.
    std::filesystem::copy_file(std::filesystem::path(QV_BUILD_DIR) / "Bin" / name, root.path(std::string("Bin/") + name),
                               std::filesystem::copy_options::overwrite_existing);
}

class CompanionProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.ready()) << "Bin/upssim did not start";
        CopyProgram(root_, "VoltsentinelBroadcast");
        CopyProgram(root_, "VoltsentinelBroadcastList");
        // The service passes its environment on to the programs it starts.
        ::setenv(companions::kUtmpVariable, root_.path("utmp").c_str(), 1);
    }
    void TearDown() override {
        // endedCleanly is checked only when a test actually started the service.
        if (service_) {
            EXPECT_TRUE(service_->endedCleanly());
        }
        ::unsetenv(companions::kUtmpVariable);
    }
    void start() {
        auto settings = DefaultSettings();
        // The service talks to the simulator through its pty.
        common::setText(settings.deviceName, sim_.pty());
        settings.retries = 1;
        root_.writeStandardConfig(settings);
        service_ = std::make_unique<RunningService>(root_);
        ASSERT_TRUE(service_->started());
        ASSERT_TRUE(service_->waitUntilServing());
    }
    void login(const std::string& user, const platform::PtyPair& pty) {
        // A USER_PROCESS entry whose ut_line is the slave path without "/dev/" is appended to the
        // test's own login file. The fields are fixed-width arrays.
        utmpx record {};
        record.ut_type = USER_PROCESS;
        std::strncpy(record.ut_user, user.c_str(), sizeof record.ut_user);
        std::strncpy(record.ut_line, pty.slavePath().c_str() + std::strlen("/dev/"), sizeof record.ut_line);
        std::ofstream out(root_.path("utmp"), std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(&record), sizeof record);
    }
    // What reaches the terminal until a line that starts with the text has
    // ended, or the bound passes.
    static std::string readLine(platform::PtyPair& pty, const std::string& text) {
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        const auto ended = [&] {
            const size_t at = seen.find(text);
            // A line counts as ended once the text has been seen and a CRLF follows it.
            return at != std::string::npos && seen.find("\r\n", at) != std::string::npos;
        };
        while (!ended() && std::chrono::steady_clock::now() < deadline) {
            const auto bytes = pty.readMaster(4096, 200);
            seen.append(bytes.begin(), bytes.end());
        }
        return seen;
    }
    // Polls every 200 ms until a reply carries the wanted result. Otherwise it returns the last
    // reply so that the caller's asserts show what came back.
    NidiReply askUntilResult(uint8_t id, const std::vector<uint8_t>& payload, uint8_t wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        NidiReply reply;
        while (std::chrono::steady_clock::now() < deadline) {
            reply = client_.request(id, payload);
            if (reply.received && reply.result == wanted) return reply;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return reply;
    }
    static std::string nameAt(const NidiReply& reply, size_t at) {
        const char* text = reinterpret_cast<const char*>(reply.payload.data() + at);
        // Names are 64-byte fields, and strnlen keeps the read inside a field that has no
        // terminator.
        return std::string(text, strnlen(text, 64));
    }

    UpsSimulator sim_;
    TempInstallRoot root_;
    std::unique_ptr<RunningService> service_;
    NidiClient client_;
};

TEST_F(CompanionProgramsTest, ABroadcastReachesTheRecipientsTerminalAndTheQueueIsGone) {
    auto carol = platform::PtyPair::open();
    auto dave = platform::PtyPair::open();
    ASSERT_TRUE(carol && dave);
    login("carol", *carol);
    login("dave", *dave);
    start();

    // The consoles' broadcast test: event 8, name index 0, recipient "carol".
    std::vector<uint8_t> request(4 + 6, 0);
    // Bytes 0-1 hold the event as a little-endian u16, bytes 2-3 stay zero for name index 0, and
    // the recipient starts at byte 4 in a 10-byte request.
    common::putU16(request.data(), 8);
    std::memcpy(request.data() + 4, "carol", 5);
    ASSERT_EQ(client_.request(58, request).result, 0);

    const std::string seen = readLine(*carol, "TESTING: '");
    EXPECT_NE(seen.find("Broadcast message from Quorvex@"), std::string::npos) << seen;
    EXPECT_NE(seen.find("TESTING: '"), std::string::npos) << seen;
    // dave, who is logged in too, must receive nothing within 300 ms.
    const auto other = dave->readMaster(4096, 300);
    EXPECT_TRUE(other.empty()) << std::string(other.begin(), other.end());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // The sender removes the queue after delivering, so the test polls until the file is gone.
    while (root_.exists(common::broadcast_files::kQueue) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(root_.exists(common::broadcast_files::kQueue));
}

TEST_F(CompanionProgramsTest, TheServiceServesTheListItsBuilderWrote) {
    // An old list is gone before the builder writes the new one.
    root_.writeFile("Config/Voltsentinel.lst", std::vector<uint8_t>(64, 0));
    root_.writeText("Config/VoltsentinelUsers.txt", "these_users_only\nalice\nbob\ncarol\n");
    start();

    // Request 61 is retried until it succeeds, because the list appears only after the builder has
    // run. The list holds alice, bob and carol at indexes 0, 1 and 2, in file order.
    const NidiReply count = askUntilResult(61, {}, 0);
    ASSERT_TRUE(count.received);
    ASSERT_EQ(count.result, 0);
    EXPECT_EQ(common::getU16(count.payload.data()), 3);
    // The payload is index 2 as a little-endian u16, which is carol; the name starts at byte 2 of
    // the reply.
    const NidiReply one = client_.request(62, {2, 0});
    ASSERT_TRUE(one.received);
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(nameAt(one, 2), "carol");
    std::vector<uint8_t> packed(2 + 3 * 66, 0);
    // Byte 0 holds the count 3, followed by three 66-byte entries, each starting with the index it
    // asks for: 2, 0 and 1.
    packed[0] = 3;
    packed[2] = 2;
    packed[2 + 66] = 0;
    packed[2 + 132] = 1;
    const NidiReply all = client_.request(142, packed);
    ASSERT_TRUE(all.received);
    ASSERT_EQ(all.result, 0);
    // The names come back in the order requested: carol, alice, bob.
    EXPECT_EQ(nameAt(all, 4), "carol");
    EXPECT_EQ(nameAt(all, 4 + 66), "alice");
    EXPECT_EQ(nameAt(all, 4 + 132), "bob");
}

}  // namespace
