#pragma once
// The real Voltsentinel program in a temporary install root, for the
// client's end-to-end tests; and the UPS simulator on a pty it drives.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_descriptor.h"
#include "platform/process.h"
#include "platform/temp_dir.h"

namespace core_test {

// Polls until done() holds; real time, bounded.
bool WaitUntil(const std::function<bool()>& done, int64_t timeoutMs = 30000);

// The built program, or empty when it is not there.
std::string BuiltProgram(const std::string& name);

// Bin/upssim speaking XCP on a pty; asked to quit (bounded) when it goes.
class RunningUpsSimulator {
public:
    // extraArguments: more upssim options (such as "--segments", "3").
    explicit RunningUpsSimulator(const std::vector<std::string>& extraArguments = {});
    ~RunningUpsSimulator();
    RunningUpsSimulator(const RunningUpsSimulator&) = delete;
    RunningUpsSimulator& operator=(const RunningUpsSimulator&) = delete;

    bool started() const { return !ptyPath_.empty(); }
    const std::string& ptyPath() const { return ptyPath_; }
    // One control command; true when the simulator said OK.
    bool Command(const std::string& command);

private:
    std::unique_ptr<platform::ChildProcess> process_;
    std::string ptyPath_;
};

class RunningVoltsentinel {
public:
    // Lays out the install root with the installed settings for an XCP UPS
    // on the serial device upsDevice and starts "Voltsentinel /RUN".
    explicit RunningVoltsentinel(const std::string& upsDevice);
    // The same with a settings file of the test's own (code: the service's
    // access code, empty for none) and "NAME=value" entries added to the
    // service's environment.
    RunningVoltsentinel(const std::string& upsDevice, const std::string& accessCode,
                        const std::vector<std::string>& environment = {});
    ~RunningVoltsentinel();
    RunningVoltsentinel(const RunningVoltsentinel&) = delete;
    RunningVoltsentinel& operator=(const RunningVoltsentinel&) = delete;

    bool started() const { return process_ != nullptr; }
    // The install root (Bin/ holds the programs the service may run).
    const std::string& root() const { return dir_.path(); }
    // Asks for node information until this service (known by its group
    // name, not some other program on the port) answers; real time, bounded.
    bool WaitUntilServing(int64_t timeoutMs = 15000);
    // Asks for the UPS status until the service reports communication with
    // the UPS (result 0, alarm 0 clear); real time, bounded.
    bool WaitUntilTalkingToUps(int64_t timeoutMs = 20000);
    // The service is gone at once, without its stop sequence.
    void Kill();
    // A harmless program Bin/<name> that notes its arguments, one line a
    // run; AwaitStandInRun gives the first line noted (empty when none came
    // in time).
    void InstallStandIn(const std::string& name) const;
    std::string AwaitStandInRun(const std::string& name, int64_t timeoutMs = 10000) const;

private:
    // Asks the service for the record until accept(record) holds.
    template <class Record, class Accept>
    bool AskUntil(int requestTimeoutSeconds, int64_t timeoutMs, Accept accept);

    platform::TempDir dir_;
    std::string groupName_;
    std::unique_ptr<platform::ChildProcess> process_;
};

// ---- Network namespaces, made under the one the test runner gave ----------

// The calling thread's network namespace, held open.
platform::UniqueFd CurrentNetwork();
// Runs ip with each step's arguments in the calling thread's namespace;
// empty on success, else what failed.
std::string RunIpSteps(const std::vector<std::vector<std::string>>& steps);
// This thread back in home; aborts when it cannot, as nothing after could
// trust where its sockets are.
void ReturnHome(const platform::UniqueFd& home);

// A network namespace of its own joined to home's by a veth pair: home
// holds <prefix>.1 on link, the namespace <prefix>.2. The namespace lives
// as long as this object.
class LinkedNetwork {
public:
    LinkedNetwork(const std::string& prefix, const std::string& link, const platform::UniqueFd& home);
    const std::string& error() const { return error_; }
    std::string homeSide() const { return prefix_ + ".1"; }
    std::string address() const { return prefix_ + ".2"; }
    // Runs step with this thread in the namespace, then back home; step's
    // error, or the move's.
    std::string Run(const std::function<std::string()>& step) const;

private:
    std::string prefix_;
    const platform::UniqueFd& home_;
    platform::UniqueFd network_;
    std::string error_;
};

// The simulated UPS, and the service driving it and talking to it.
class ServiceWithUpsTest : public ::testing::Test {
protected:
    ServiceWithUpsTest() = default;
    explicit ServiceWithUpsTest(const std::vector<std::string>& upsArguments) : ups_(upsArguments) {}

    void SetUp() override {
        ASSERT_TRUE(ups_.started()) << "Bin/upssim did not start";
        service_ = std::make_unique<RunningVoltsentinel>(ups_.ptyPath(), std::string(), serviceEnvironment_);
        ASSERT_TRUE(service_->started()) << "Bin/Voltsentinel did not start";
        ASSERT_TRUE(service_->WaitUntilServing()) << "the service did not answer node information (another program on "
                                                     "port 3069?)";
        ASSERT_TRUE(service_->WaitUntilTalkingToUps()) << "the service did not report the simulated UPS";
    }
    // The service goes first: it holds the simulator's pty.
    void TearDown() override { service_.reset(); }

    RunningUpsSimulator ups_;
    // Added to the service's environment; a fixture sets it before SetUp.
    std::vector<std::string> serviceEnvironment_;
    std::unique_ptr<RunningVoltsentinel> service_;
};

}  // namespace core_test
