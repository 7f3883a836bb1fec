// The object model against the real service driving the simulated UPS, on
// loopback: the example program's controller and its notification codes as
// mains fail and return, the service is killed or the UPS goes silent;
// discovery by broadcast; access codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "core/objects/controller.h"
#include "core/client/polling_thread.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "voltsentinel_harness.h"

namespace core {
namespace {


constexpr const char* kService = "127.0.0.1";
// A port no program of the test's own network listens on.
constexpr uint16_t kUnusedPort = 3071;

// The example program watching the service; its lines as they come.
class Watcher {
public:
    explicit Watcher(std::vector<std::string> extra = {}) {
        const std::string program = std::string(QV_BUILD_DIR) + "/examples/qv_watch";
        if (!std::filesystem::exists(program)) return;
        platform::ProcessOptions options;
        options.pipeStdout = true;
        std::vector<std::string> argv = {program, kService, "300"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_ = platform::ChildProcess::start(argv, options);
    }
    ~Watcher() {
        if (process_) process_->terminate(5000);
    }
    bool started() const { return process_ != nullptr; }
    // Reads lines until one equals line (real time, bounded); all lines read
    // are kept.
    bool WaitFor(const std::string& line, int64_t timeoutMs) {
        const int64_t end = platform::realClock().nowMs() + timeoutMs;
        for (size_t i = checked_; i < lines_.size(); ++i) {
            if (lines_[i] == line) return Seen(i);
        }
        std::string next;
        while (process_ && platform::realClock().nowMs() < end) {
            if (!process_->readLine(next, end - platform::realClock().nowMs())) break;
            lines_.push_back(next);
            if (next == line) return Seen(lines_.size() - 1);
        }
        return false;
    }
    // Reads lines until each of these appeared after the mark.
    bool WaitForAll(std::vector<std::string> wanted, size_t from, int64_t timeoutMs) {
        const int64_t end = platform::realClock().nowMs() + timeoutMs;
        auto missing = [&] {
            std::vector<std::string> left;
            for (const std::string& line : wanted) {
                if (std::find(lines_.begin() + static_cast<long>(from), lines_.end(), line) == lines_.end()) {
                    left.push_back(line);
                }
            }
            return left;
        };
        std::string next;
        while (!missing().empty() && process_ && platform::realClock().nowMs() < end) {
            if (!process_->readLine(next, end - platform::realClock().nowMs())) break;
            lines_.push_back(next);
        }
        checked_ = lines_.size();
        return missing().empty();
    }
    // Lines after the last one found, for the failure messages.
    std::string Since(size_t from) const {
        std::ostringstream out;
        for (size_t i = from; i < lines_.size(); ++i) out << " [" << lines_[i] << "]";
        return out.str();
    }
    size_t Mark() const { return lines_.size(); }
    // Starts the next searches after the lines read so far.
    void Skip() { checked_ = lines_.size(); }
    std::string Value(const std::string& key) const {
        for (const std::string& line : lines_) {
            if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
        }
        return {};
    }

private:
    bool Seen(size_t index) {
        checked_ = index + 1;
        return true;
    }
    std::unique_ptr<platform::ChildProcess> process_;
    std::vector<std::string> lines_;
    size_t checked_ = 0;
};

using ObjectModelTest = core_test::ServiceWithUpsTest;

// The example's time-out and attempts for each polled record.
constexpr int kWatchTimeoutSeconds = 3;
constexpr int kWatchAttempts = 3;
// The longest a dead service goes unnoticed: when it dies just before a
// meter poll, that poll fails after all its attempts, the UPS status comes
// next with its own long wait, then the load percent fails too and gives
// the lost controller; three pauses between them, and a margin for a slow
// (sanitised) build.
constexpr int64_t kLostControllerBoundMs =
    2 * kWatchAttempts * kWatchTimeoutSeconds * 1000 +
    PollingThread::kStatusAttempts * PollingThread::kStatusTimeoutSeconds * 1000 +
    3 * PollingThread::kPollIntervalMs + PollingThread::kOutputExtraMs + 10000;

TEST_F(ObjectModelTest, TheExampleFollowsMainsFailureAndReturnThenALostController) {
    Watcher watch({std::to_string(kWatchTimeoutSeconds), std::to_string(kWatchAttempts)});
    ASSERT_TRUE(watch.started()) << "examples/qv_watch is not built";
    ASSERT_TRUE(watch.WaitFor("ready", 20000)) << watch.Since(0);
    EXPECT_EQ(watch.Value("address"), kService);
    EXPECT_FALSE(watch.Value("model").empty());
    EXPECT_FALSE(watch.Value("version").empty());
    // The first round: every record is new.
    const size_t first = watch.Mark();
    EXPECT_TRUE(watch.WaitForAll({"code 3", "code 5", "code 2", "code 8", "code 4"}, first, 15000))
        << watch.Since(first);
    for (const char* command : {"mains off", "mains on"}) {
        SCOPED_TRACE(command);
        watch.Skip();
        const size_t from = watch.Mark();
        ASSERT_TRUE(ups_.Command(command));
        // The input meters and the status change with the mains.
        EXPECT_TRUE(watch.WaitFor("code 3", 15000)) << watch.Since(from);
        EXPECT_TRUE(watch.WaitFor("code 2", 15000)) << watch.Since(from);
    }
    watch.Skip();
    const size_t from = watch.Mark();
    service_->Kill();
    EXPECT_TRUE(watch.WaitFor("code 1", kLostControllerBoundMs)) << watch.Since(from);
}

TEST_F(ObjectModelTest, ASilentUpsGivesLostCommunication) {
    // While the service waits for the silent UPS its answers are late:
    // short time-outs keep the producer's round going.
    Watcher watch({"1", "1"});
    ASSERT_TRUE(watch.started()) << "examples/qv_watch is not built";
    ASSERT_TRUE(watch.WaitFor("ready", 20000)) << watch.Since(0);
    ASSERT_TRUE(watch.WaitFor("code 8", 10000)) << watch.Since(0);
    watch.Skip();
    const size_t from = watch.Mark();
    ASSERT_TRUE(ups_.Command("silent on"));
    EXPECT_TRUE(watch.WaitFor("code 9", 40000)) << watch.Since(from);
    ASSERT_TRUE(ups_.Command("silent off"));
}

TEST_F(ObjectModelTest, TheControllerAndItsUps) {
    std::unique_ptr<QVController> controller(NewController(kService, nullptr, nullptr));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->getControllerAddress(), kService);
    EXPECT_EQ(controller->isControllerLocal(), 1);
    EXPECT_FALSE(controller->getUps()->getModelName().empty());
    EXPECT_GE(controller->getUps()->getNumLoadSegments(), 1);
    EXPECT_EQ(controller->isCapable(protocol::msg::UPSInfo), 1);
    EXPECT_FALSE(controller->getDriverVersion().empty());
    EXPECT_FALSE(QVController::getLocalAddress().empty());
}

TEST_F(ObjectModelTest, DiscoveryListsTheServiceOnce) {
    // Answers from both ports and the direct request of the first listen
    // are one service; a broadcast alone lists it too, when the direct
    // request goes to a request port where nothing answers.
    QVChannelOptions nothingThere;
    nothingThere.requestPort = kUnusedPort;
    struct Case {
        const char* what;
        QVChannelOptions options;
    };
    for (const Case& c : {Case{"broadcast and direct request", {}}, Case{"a broadcast alone", nothingThere}}) {
        SCOPED_TRACE(c.what);
        QVController light(kService, c.options);
        std::shared_ptr<QVFindControllers> find = QVController::getFindControllers();
        ASSERT_NE(find, nullptr);
        find->ClearControllerList();
        ASSERT_EQ(find->SendBroadcast("127.255.255.255"), 1);
        const int64_t end = platform::realClock().nowMs() + 2500;
        int added = 0;
        while (platform::realClock().nowMs() < end) {
            added += find->ListenForControllers(10);
            platform::realClock().sleepMs(20);
        }
        EXPECT_EQ(added, 1);
        ASSERT_EQ(find->GetControllerCount(), 1);
        EXPECT_EQ(find->GetNodeAddress(0), kService);
        EXPECT_EQ(find->IsMember(0), 0);
    }
}

TEST_F(ObjectModelTest, AccessCodesAreVerifiedAndChanged) {
    QVController light(kService);
    QVAccessCodes* codes = light.getAccessCode();
    ASSERT_NE(codes, nullptr);
    // A service that never had a code takes the empty one, and only that.
    EXPECT_TRUE(codes->VerifyAccessCode("", true));
    EXPECT_FALSE(codes->VerifyAccessCode("x", true));
    ASSERT_TRUE(codes->SetNewAccessCode("", "m4nage", true));
    EXPECT_FALSE(codes->VerifyAccessCode("", true));
    EXPECT_TRUE(codes->VerifyAccessCode("m4nage", true));
    EXPECT_FALSE(codes->VerifyAccessCode("wrong", true));
    // (A console on the service's own computer may set the code without the
    // old one; the scripted service's test checks the refusal.)
    EXPECT_TRUE(codes->SetNewAccessCode("m4nage", "other", true));
    EXPECT_TRUE(codes->VerifyAccessCode("other", true, kService));
    // Cleared again: the empty code is the code once more.
    EXPECT_TRUE(codes->SetNewAccessCode("other", "", true));
    EXPECT_TRUE(codes->VerifyAccessCode("", true));
    EXPECT_FALSE(codes->VerifyAccessCode("other", true));
}

}  // namespace
}  // namespace core
