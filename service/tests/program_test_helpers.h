#pragma once
// Test helpers that run the real Voltsentinel program in a temporary
// install root and talk to it over UDP on loopback.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"
#include "service_test_helpers.h"

namespace service_test {

struct NidiReply {
    bool received = false;
    uint8_t marker = 0;
    uint8_t result = 0;
    uint8_t id = 0;
    size_t size = 0;  // of the datagram
    std::vector<uint8_t> payload;
    platform::SocketAddress from;
};

// A UDP socket that speaks the console protocol.
class NidiClient {
public:
    // Bound to ip:port (port 0: any free port); null socket when that fails.
    explicit NidiClient(uint32_t ip = 0x7F000001u, uint16_t port = 0);
    bool ok() const { return socket_ != nullptr; }
    platform::UdpSocket& socket() { return *socket_; }

    // Sends a 512-byte request: marker 0xFE, result 0, id, payload.
    bool send(uint8_t id, const std::vector<uint8_t>& payload, const platform::SocketAddress& to);
    NidiReply receive(int64_t timeoutMs = 10000);
    // Sends and waits for the reply with the same id; replies to other
    // requests that arrive meanwhile are dropped.
    NidiReply request(uint8_t id, const std::vector<uint8_t>& payload,
                      const platform::SocketAddress& to = platform::SocketAddress::loopback(3069),
                      int64_t timeoutMs = 10000);

private:
    std::unique_ptr<platform::UdpSocket> socket_;
};

// How the program gets into root/Bin.
enum class ProgramSource {
    CopiedFromBuild,  // the built program and its library copied in, with the shutdown stand-in
    AlreadyThere,     // as an installation left it
};

// The program, started from root/Bin.
class RunningService {
public:
    RunningService(const TempInstallRoot& root, const std::vector<std::string>& arguments = {"/RUN"},
                   ProgramSource source = ProgramSource::CopiedFromBuild);
    ~RunningService();

    bool started() const { return process_ != nullptr; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    // Asks request 14 until the service answers (up to timeoutMs).
    bool waitUntilServing(int64_t timeoutMs = 10000);
    // SIGTERM and the exit status (waitpid form); -1 when it did not end.
    int stop(int64_t timeoutMs = 15000);
    // Waits for the program to end by itself; its status, or -1.
    int waitForExit(int64_t timeoutMs = 15000);
    // Every line of output (stdout and stderr) until the program ended.
    std::vector<std::string> outputLines(int64_t timeoutMs = 5000);
    // Stops the program if it runs; true when its output holds no report of
    // a sanitizer (a race, a memory fault, undefined behaviour).
    bool endedCleanly();

private:
    std::unique_ptr<platform::ChildProcess> process_;
    std::vector<std::string> lines_;
};

// A simulated member computer (Bin/membersim) on its own loopback address,
// logging the notices it receives to a file; stopped when it goes.
class MemberProgram {
public:
    MemberProgram(const std::string& address, const std::string& name, const std::string& logPath,
                  const std::vector<std::string>& options = {"--minutes", "4", "--seconds", "45"});
    ~MemberProgram();
    // False when it could not start, e.g. address:3069 taken.
    bool ready() const { return ready_; }
    // Sends its registration, report and shutdown state again.
    bool registerAgain();
    std::vector<std::string> lines() const;
    // How many logged lines start with the text.
    size_t count(const std::string& start) const;
    // Waits (real time) until a logged line starts with the text.
    bool waitForLine(const std::string& start, int64_t timeoutMs = 10000) const;
    // Ends its input, which ends it; its exit status, -1 when it ran on.
    int endInput(int64_t timeoutMs = 5000);

private:
    std::string logPath_;
    std::unique_ptr<platform::ChildProcess> process_;
    bool ready_ = false;
};

// Copies the built program and its library into root/Bin, and configures
// the shutdown stand-in.
void InstallProgram(const TempInstallRoot& root);
// Configures every local-shutdown step to run a script that only appends the
// step's name ("close applications", "log off", "power off") to a file;
// throws std::runtime_error when it cannot.
void InstallShutdownStandIn(const TempInstallRoot& root);
// The steps the stand-in was run for, in order.
std::vector<std::string> ShutdownActionCalls(const TempInstallRoot& root);

// The event history as text lines (requests 17 and 122, 100 a page).
std::vector<std::string> HistoryLines(NidiClient& client);
// Asks until a history line from index from on holds the text (real time).
bool HistoryHas(NidiClient& client, const std::string& text, size_t from, int64_t timeoutMs = 30000);

// The simulated UPS (Bin/upssim) on a pty, stopped when it goes.
class UpsSimulator {
public:
    explicit UpsSimulator(const std::vector<std::string>& options = {"--protocol", "xcp"});
    ~UpsSimulator();
    bool ready() const { return !pty_.empty(); }
    const std::string& pty() const { return pty_; }
    // One control command; true when the simulator answered OK.
    bool control(const std::string& command);

private:
    std::unique_ptr<platform::ChildProcess> process_;
    std::string pty_;
};

// "cmake --install" of this build tree into prefix: "" when it succeeded,
// else what went wrong with the tool's output.
std::string InstallBuildTree(const std::string& prefix);
// Settings for an XCP UPS on device written into an installed root the way
// an installer writes them, through the root's own Bin/libconfigure.so (the
// build's tools/qv_setup_install, with the window rules, the event table and
// the shutdown stand-in): "" when it succeeded, else what went wrong.
std::string ConfigureThroughLibrary(const std::string& root, const std::string& device);

// The program against the simulated UPS: settings with the simulator's pty
// as the device written to root, the program started and serving; null when
// it did not start or serve.
std::unique_ptr<RunningService> StartServingSimulatedUps(const UpsSimulator& sim, const TempInstallRoot& root,
                                                         common::ServiceConfigRecord settings);

}  // namespace service_test
