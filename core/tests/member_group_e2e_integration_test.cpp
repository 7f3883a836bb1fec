// The power-fail timing of a group: the real service driving the simulated
// UPS on 127.0.0.1, and two simulated member computers on 127.0.0.2 and
// 127.0.0.3, each answering on port 3069 of its own address like a member's
// service. The members register with the service, the console reads the
// group through the controller and each member, moves a member and saves.
//
// The whole group runs in a network namespace the test makes for itself,
// with a second interface of its own: a service that sees one address
// listens on port 3069 of every address, and there would be no port left
// for the members.

#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/controller.h"
#include "core/power_fail_timing.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "voltsentinel_harness.h"

namespace core {
namespace {

constexpr const char* kService = "127.0.0.1";

// Moves this process into a new network namespace with loopback up and a
// pair of virtual interfaces, so that nothing here reaches or disturbs the machine's own
// network. Empty on success, else what failed.
std::string EnterNetworkOfItsOwn() {
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "set", "lo", "up"},
        {"ip", "link", "add", "qvgroup0", "type", "veth", "peer", "name", "qvgroup1"},
        {"ip", "addr", "add", "10.231.0.1/32", "dev", "qvgroup0"},
        {"ip", "link", "set", "qvgroup0", "up"},
        {"ip", "link", "set", "qvgroup1", "up"},
    };
    for (const auto& step : steps) {
        std::vector<std::string> argv = step;
        argv[0] = std::filesystem::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/sbin/ip";
        auto process = platform::ChildProcess::start(argv, {});
        int status = -1;
        if (!process || !process->wait(5000, &status) || status != 0) {
            return "ip " + step[1] + " " + step[2] + " failed (status " + std::to_string(status) + ")";
        }
    }
    return {};
}

struct NetworkOfItsOwn {
    NetworkOfItsOwn() : error(EnterNetworkOfItsOwn()) {}
    std::string error;
};

// membersim on its own loopback address; its log of what it received.
class SimulatedMember {
public:
    SimulatedMember(const std::string& address, const std::string& name, const std::string& log)
        : address_(address), log_(log) {
        const std::string program = core_test::BuiltProgram("membersim");
        if (program.empty()) return;
        platform::ProcessOptions options;
        options.pipeStdin = true;
        options.pipeStdout = true;
        process_ = platform::ChildProcess::start({program, "--address", address, "--name", name, "--minutes", "4",
                                                  "--seconds", "120", "--log", log},
                                                 options);
        std::string line;
        ready_ = process_ && process_->readLine(line, 5000) && line == "READY";
    }
    ~SimulatedMember() { Stop(); }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    bool Register() { return process_ && process_->write("register\n"); }
    void Stop() {
        if (process_) process_->terminate(5000);
        process_.reset();
    }
    bool Logged(const std::string& start) const {
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(start, 0) == 0) return true;
        }
        return false;
    }

private:
    std::string address_;
    std::string log_;
    std::unique_ptr<platform::ChildProcess> process_;
    bool ready_ = false;
};

// The namespace comes first: the members and the service start inside it.
class MemberGroupTest : private NetworkOfItsOwn, public core_test::ServiceWithUpsTest {
protected:
    // The members bind their addresses' port 3069 before the service starts.
    MemberGroupTest()
        : first_("127.0.0.2", "member-a", logs_.path() + "/a.log"),
          second_("127.0.0.3", "member-b", logs_.path() + "/b.log") {}

    void SetUp() override {
        ASSERT_TRUE(error.empty()) << "no network namespace of its own: " << error;
        ASSERT_TRUE(first_.ready() && second_.ready()) << "Bin/membersim did not start on 127.0.0.2/3";
        ServiceWithUpsTest::SetUp();
        if (HasFatalFailure()) return;
        controller_.reset(NewController(kService, nullptr, nullptr));
        ASSERT_NE(controller_, nullptr);
        for (SimulatedMember* member : {&first_, &second_}) {
            ASSERT_TRUE(member->Register());
        }
        const int64_t end = platform::realClock().nowMs() + 15000;
        bool registered = false;
        while (!registered && platform::realClock().nowMs() < end) {
            registered = controller_->isMember(first_.address()) && controller_->isMember(second_.address());
            if (!registered) platform::realClock().sleepMs(200);
        }
        ASSERT_TRUE(registered) << "the members did not register with the service";
    }
    void TearDown() override {
        if (QVFeatureComponent::IsTransactionInProgress()) QVFeatureComponent().rollback();
        controller_.reset();
        ServiceWithUpsTest::TearDown();
    }

    // The member entry with that address; null when absent.
    static MemberItems* Find(QVPowerFailTiming& timing, const std::string& address) {
        for (int i = 0; i < timing.getNumMembers(); ++i) {
            if (timing.getMember(i)->address == address) return timing.getMember(i);
        }
        return nullptr;
    }

    platform::TempDir logs_;
    SimulatedMember first_;
    SimulatedMember second_;
    std::unique_ptr<QVController> controller_;
};

TEST_F(MemberGroupTest, TheGroupReadsMovesSavesAndLosesADeadMember) {
    QVPowerFailTiming& timing = *controller_->GetPFRT();
    timing.beginTransaction();
    ASSERT_EQ(timing.getNumMembers(), 3);
    EXPECT_FALSE(timing.hasUnavailableMembers());
    MemberItems* member = Find(timing, first_.address());
    ASSERT_NE(member, nullptr);
    EXPECT_FALSE(member->isController);
    EXPECT_EQ(member->networkName, "member-a");
    EXPECT_EQ(member->countdownTime, 4);
    EXPECT_EQ(member->shutdownTime, 2);  // 120 s
    EXPECT_EQ(member->loadSegment, 0);
    // Everyone on the main output: every segment runs the longest time.
    const int longest = timing.getLongestRuntime();
    EXPECT_GE(longest, 6);
    for (int i = 0; i < timing.getNumLoadSegments(); ++i) {
        EXPECT_EQ(timing.getLoadSegment(i)->runTimeMode, RUNTIME_MODE_LOADS) << i;
        EXPECT_EQ(timing.getLoadSegment(i)->powerOffDelay, longest) << i;
    }

    const int segments = timing.getNumLoadSegments();
    ASSERT_GE(segments, 2) << "the simulated UPS has no switched segment";
    const int target = std::min(2, segments - 1);
    timing.moveItem(target, member);
    member->countdownTime = 3;
    member->shutdownTime = 1;
    timing.saveData();
    timing.commit();
    EXPECT_TRUE(first_.Logged("10 timing-set minutes=3"));
    EXPECT_TRUE(first_.Logged("12 delay-set seconds=60"));
    EXPECT_FALSE(second_.Logged("10 timing-set"));

    QVController reader(kService, nullptr, nullptr);
    QVPowerFailTiming& readBack = *reader.GetPFRT();
    readBack.beginTransaction();
    MemberItems* moved = Find(readBack, first_.address());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->loadSegment, target);
    EXPECT_EQ(moved->countdownTime, 3);
    EXPECT_EQ(moved->shutdownTime, 1);
    EXPECT_EQ(readBack.getNumLoads(target), 1);
    EXPECT_TRUE(readBack.hasMixedAssignment());
    readBack.rollback();

    // A member that no longer answers is dropped and flagged.
    second_.Stop();
    reader.SetTimeout(1);
    reader.SetNumOfRetries(1);
    readBack.beginTransaction();
    EXPECT_EQ(Find(readBack, second_.address()), nullptr);
    EXPECT_NE(Find(readBack, first_.address()), nullptr);
    EXPECT_TRUE(readBack.hasUnavailableMembers());
    readBack.rollback();
}

}  // namespace
}  // namespace core
