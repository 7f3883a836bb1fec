#pragma once
// For the network and terminal-menu tests: the simulator program, started
// from the build tree with a command log, telling where it can be reached
// (a pty path, or a UDP or TCP address) and stopped when the object goes
// away; and reading blocks afresh.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/xcp/xcp_connection.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace commtest {

class UpssimProcess {
public:
    // Starts upssim with the options; check ready() before use.
    explicit UpssimProcess(const std::vector<std::string>& options);
    ~UpssimProcess();
    UpssimProcess(const UpssimProcess&) = delete;
    UpssimProcess& operator=(const UpssimProcess&) = delete;

    static bool built();
    static const std::string& program();

    bool ready() const { return ready_; }
    // "PTY", "UDP" or "TCP", and what follows it: the pty path or address.
    const std::string& kind() const { return kind_; }
    const std::string& where() const { return where_; }
    // The port of a network device.
    uint16_t port() const;
    std::string host() const;

    // A control command; true when the simulator answered OK.
    bool control(const std::string& command);
    std::vector<std::string> log() const;
    // Waits (real time, bounded) until a log line starts with prefix.
    bool waitForLog(const std::string& prefix, int64_t timeoutMs = 3000) const;
    // How many log lines start with prefix.
    size_t countLog(const std::string& prefix) const;

private:
    std::unique_ptr<platform::ChildProcess> process_;
    std::string directory_;
    std::string logPath_;
    std::string kind_;
    std::string where_;
    bool ready_ = false;
};

// The data of a block read afresh (released first); expectedCode is what
// the read should give (checked). Empty when the read failed.
std::vector<uint8_t> FreshBlock(comm::XcpConnection& connection, uint8_t command,
                                int32_t expectedCode = comm::XCPERR_NOERROR);
// A little-endian 16-bit field of block data.
uint16_t U16At(const std::vector<uint8_t>& data, size_t offset);

// Virtual time that lets a little real time pass on each longer sleep, so
// that the far end has taken what was written before the next purge.
class PacedClock : public platform::VirtualClock {
public:
    explicit PacedClock(int64_t graceMs = 100) : VirtualClock(1700000000, graceMs) {}
    void sleepMs(int64_t ms) override;

    static constexpr int64_t kPaceFromMs = 100;
    static constexpr int64_t kRealPaceMs = 20;
};

}  // namespace commtest
