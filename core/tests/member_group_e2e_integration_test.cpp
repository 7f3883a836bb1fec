// The power-fail timing of a group, every computer a node of its own: the
// real service driving the simulated UPS in the controller's network
// namespace, and two simulated member computers, each in a network namespace
// of its own joined to the controller's by a veth pair. Every node answers
// on port 3069. The members register with the service; the console reads
// the group through the controller and each member, moves computers between
// segments and saves, and loses a member that stops answering.
//
// The members are simulated: the service is only ever a controller (it
// answers registrations, it never registers with another), so a member
// computer's own side is membersim.
//
// The namespaces are made by this process (under the one the test runner
// gave it) and vanish with it: nothing here reaches the machine's network.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/objects/controller.h"
#include "core/objects/power_fail_timing.h"
#include "platform/clock.h"
#include "platform/file_descriptor.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "voltsentinel_harness.h"

namespace core {
namespace {

constexpr const char* kService = "127.0.0.1";
// The simulated UPS's switched segments: 1 and 2 take computers, 3 stays empty.
constexpr int kSegments = 3;

using core_test::CurrentNetwork;
using core_test::LinkedNetwork;
using core_test::RunIpSteps;

// The controller's network: this thread moves into a fresh namespace with
// loopback up; the children it starts later (the UPS simulator, the service)
// live there.
struct ControllerNetwork {
    ControllerNetwork() {
        if (::unshare(CLONE_NEWNET) != 0) {
            error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        fd = CurrentNetwork();
        error = fd.valid() ? RunIpSteps({{"link", "set", "lo", "up"}}) : "open /proc/thread-self/ns/net failed";
    }
    platform::UniqueFd fd;
    std::string error;
};

// One member computer: a network namespace of its own holding membersim on
// 10.99.<n>.2 port 3069, linked to the controller's namespace, which holds
// 10.99.<n>.1. The namespace stays while the member lives, and after it
// stopped (a computer whose service died is still on the network).
class MemberNode {
public:
    MemberNode(int n, const ControllerNetwork& controller, const std::string& name, int minutes, int seconds,
               const std::string& log)
        : network_("10.99." + std::to_string(n), "qvmember" + std::to_string(n), controller.fd), log_(log) {
        if (!controller.error.empty()) return;
        error_ = network_.error();
        if (!error_.empty()) return;
        const std::string program = core_test::BuiltProgram("membersim");
        if (program.empty()) {
            error_ = "Bin/membersim is not built";
            return;
        }
        platform::ProcessOptions options;
        options.pipeStdin = true;
        options.pipeStdout = true;
        const std::vector<std::string> argv = {program, "--address", address(), "--service", network_.homeSide(),
                                               "--name", name, "--minutes", std::to_string(minutes),
                                               "--seconds", std::to_string(seconds), "--log", log};
        error_ = network_.Run([&]() -> std::string {
            process_ = platform::ChildProcess::start(argv, options);
            std::string line;
            const bool ready = process_ && process_->readLine(line, 5000) && line == "READY";
            return ready ? std::string() : "membersim did not start on " + address();
        });
    }
    ~MemberNode() { Stop(); }

    const std::string& error() const { return error_; }
    std::string address() const { return network_.address(); }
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
    LinkedNetwork network_;
    std::string log_;
    std::string error_ = "no controller network";
    std::unique_ptr<platform::ChildProcess> process_;
};

// The bytes of a file of the service's install root.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint16_t U16At(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

// The segment Config/Voltsentinel.cmp gives a computer: entry 0 is the
// controller, the others are found by address; -1 when absent.
int SegmentInFile(const std::string& root, int entry, const std::string& address = {}) {
    constexpr size_t kRecord = 98;
    const std::vector<uint8_t> bytes = FileBytes(root + "/Config/Voltsentinel.cmp");
    for (size_t i = 0; (i + 1) * kRecord <= bytes.size(); ++i) {
        const char* text = reinterpret_cast<const char*>(bytes.data() + i * kRecord + 32);
        const bool match = entry >= 0 ? static_cast<int>(i) == entry : std::string(text, strnlen(text, 32)) == address;
        if (match) return static_cast<int16_t>(U16At(bytes, i * kRecord + 96));
    }
    return -1;
}

// The run time Config/Voltsentinel.rnt holds for a segment.
int RunTimeInFile(const std::string& root, int segment) {
    const std::vector<uint8_t> bytes = FileBytes(root + "/Config/Voltsentinel.rnt");
    return bytes.size() == 128 ? U16At(bytes, static_cast<size_t>(segment) * 2) : -1;
}

// The controller's namespace comes first: the UPS simulator, the service and
// the links to the members start inside it.
class MemberGroupTest : private ControllerNetwork, public core_test::ServiceWithUpsTest {
protected:
    MemberGroupTest()
        : ServiceWithUpsTest({"--segments", std::to_string(kSegments)}),
          first_(1, *this, "member-a", 4, 120, logs_.path() + "/a.log"),
          second_(2, *this, "member-b", 1, 119, logs_.path() + "/b.log") {}

    void SetUp() override {
        ASSERT_TRUE(ControllerNetwork::error.empty()) << "no network namespace for the controller: "
                                                      << ControllerNetwork::error;
        for (const MemberNode* member : {&first_, &second_}) {
            ASSERT_TRUE(member->error().empty()) << member->error();
        }
        ServiceWithUpsTest::SetUp();
        if (HasFatalFailure()) return;
        controller_.reset(NewController(kService, nullptr, nullptr));
        ASSERT_NE(controller_, nullptr);
        for (MemberNode* member : {&first_, &second_}) {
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
    MemberNode first_;
    MemberNode second_;
    std::unique_ptr<QVController> controller_;
};

TEST_F(MemberGroupTest, TheGroupReadsMovesSavesAndLosesADeadMember) {
    const std::string& root = service_->root();
    QVPowerFailTiming& timing = *controller_->GetPFRT();
    timing.beginTransaction();
    ASSERT_EQ(timing.getNumMembers(), 3);
    EXPECT_FALSE(timing.hasUnavailableMembers());
    EXPECT_TRUE(timing.getMember(0)->isController);
    MemberItems* member = Find(timing, first_.address());
    ASSERT_NE(member, nullptr);
    EXPECT_FALSE(member->isController);
    EXPECT_EQ(member->networkName, "member-a");
    EXPECT_EQ(member->countdownTime, 4);
    EXPECT_EQ(member->shutdownTime, 2);  // 120 s
    EXPECT_EQ(member->loadSegment, 0);
    MemberItems* other = Find(timing, second_.address());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->countdownTime, 1);
    EXPECT_EQ(other->shutdownTime, 1);  // 119 s, the remainder dropped
    // Everyone on the main output: every segment runs the longest time.
    const int longest = timing.getLongestRuntime();
    EXPECT_GE(longest, 6);
    ASSERT_EQ(timing.getNumLoadSegments(), kSegments + 1);
    for (int i = 0; i <= kSegments; ++i) {
        EXPECT_EQ(timing.getLoadSegment(i)->runTimeMode, RUNTIME_MODE_LOADS) << i;
        EXPECT_EQ(timing.getLoadSegment(i)->powerOffDelay, longest) << i;
    }

    // One member moves to segment 2 with shorter times; only it hears of them.
    timing.moveItem(2, member);
    member->countdownTime = 3;
    member->shutdownTime = 1;
    timing.saveData();
    timing.commit();
    EXPECT_TRUE(first_.Logged("10 timing-set minutes=3"));
    EXPECT_TRUE(first_.Logged("12 delay-set seconds=60"));
    EXPECT_FALSE(second_.Logged("10 timing-set"));
    EXPECT_FALSE(second_.Logged("12 delay-set"));
    EXPECT_EQ(SegmentInFile(root, -1, first_.address()), 2);
    EXPECT_EQ(SegmentInFile(root, -1, second_.address()), 0);
    EXPECT_EQ(SegmentInFile(root, 0), 0);
    for (int i = 1; i <= kSegments; ++i) EXPECT_EQ(RunTimeInFile(root, i), 1000) << "segment " << i;

    QVController reader(kService, nullptr, nullptr);
    QVPowerFailTiming& readBack = *reader.GetPFRT();
    readBack.beginTransaction();
    MemberItems* moved = Find(readBack, first_.address());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->loadSegment, 2);
    EXPECT_EQ(moved->countdownTime, 3);
    EXPECT_EQ(moved->shutdownTime, 1);
    EXPECT_EQ(readBack.getNumLoads(2), 1);
    EXPECT_TRUE(readBack.hasMixedAssignment());

    // The controller to segment 1 with the longest times, the other member
    // to segment 2: nobody is left on the main output, segment 3 is empty.
    MemberItems& self = *readBack.getMember(0);
    readBack.moveItem(1, &self);
    self.countdownTime = 9;
    self.shutdownTime = 2;
    readBack.moveItem(2, Find(readBack, second_.address()));
    // The main output emptied: the empty segment keeps a delay of its own;
    // with the inverter setting off every switched segment follows its loads.
    EXPECT_EQ(readBack.getLoadSegment(3)->runTimeMode, RUNTIME_MODE_DELAY);
    readBack.setInverterOn(false);
    readBack.saveData();
    readBack.commit();
    EXPECT_EQ(SegmentInFile(root, 0), 1);
    EXPECT_EQ(SegmentInFile(root, -1, second_.address()), 2);
    for (int i = 1; i <= kSegments; ++i) EXPECT_EQ(RunTimeInFile(root, i), 1000) << "segment " << i;

    readBack.beginTransaction();
    EXPECT_EQ(readBack.getMember(0)->countdownTime, 9);
    EXPECT_EQ(readBack.getMember(0)->shutdownTime, 2);  // written as 120 s
    EXPECT_FALSE(readBack.hasUnassignedByMember());
    // Segment 2's computers need 3 + 1 and 1 + 1 minutes, but the running
    // maximum carries the controller's 9 + 2 from segment 1; the empty
    // segment 3 follows its loads (1000) and shows a day.
    EXPECT_EQ(readBack.getLoadSegment(1)->runTimeMode, RUNTIME_MODE_LOADS);
    EXPECT_EQ(readBack.getLoadSegment(1)->powerOffDelay, 11);
    EXPECT_EQ(readBack.getLoadSegment(2)->runTimeMode, RUNTIME_MODE_LOADS);
    EXPECT_EQ(readBack.getLoadSegment(2)->powerOffDelay, 11);
    EXPECT_EQ(readBack.getLoadSegment(3)->runTimeMode, RUNTIME_MODE_STAY_ON);
    EXPECT_EQ(readBack.getLoadSegment(3)->powerOffDelay, QVPowerFailTiming::PFRT_MAX);
    EXPECT_EQ(readBack.getLongestRuntime(), 11);
    EXPECT_EQ(reader.getUps()->getLoadSegment(2)->getRunTime(), 11);
    readBack.rollback();

    // A member that no longer answers is dropped and flagged.
    second_.Stop();
    reader.SetTimeout(1);
    reader.SetNumOfRetries(1);
    readBack.beginTransaction();
    EXPECT_EQ(Find(readBack, second_.address()), nullptr);
    EXPECT_NE(Find(readBack, first_.address()), nullptr);
    EXPECT_EQ(readBack.getNumMembers(), 2);
    EXPECT_TRUE(readBack.hasUnavailableMembers());
    readBack.rollback();
}

}  // namespace
}  // namespace core
