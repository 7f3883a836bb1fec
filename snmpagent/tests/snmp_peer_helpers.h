#pragma once
// The peers of the agent's tests: a private snmpd (its own configuration,
// UDP on a free loopback port, AgentX on a socket in a temporary folder), a
// private snmptrapd writing what it receives to a file, the agent's host
// loaded with the agent from a temporary install root, and net-snmp's
// command-line tools asked by numeric OID without MIB files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/temp_dir.h"

namespace agent_test {

// A free UDP port on 127.0.0.1 (bound once and let go).
uint16_t FreeUdpPort();

struct ToolResult {
    int status = -1;  // exit status (waitpid form), -1 when it did not end
    std::vector<std::string> lines;
    std::string text() const;
};

// Runs a program with an argument vector, its output collected (bounded).
ToolResult RunTool(const std::vector<std::string>& argv, int64_t timeoutMs = 20000);

// snmpd and snmptrapd, each stopped when the object goes.
class SnmpPeers {
public:
    // writeCommunity: empty for a read-only snmpd.
    explicit SnmpPeers(const std::string& writeCommunity = "private");
    ~SnmpPeers();
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    const std::string& agentxSocket() const { return agentx_; }
    std::string target() const;  // udp:127.0.0.1:port

    // snmpget/snmpgetnext/snmpwalk/snmpset with -v version -c community -On.
    ToolResult get(const std::vector<std::string>& oids, const std::string& version = "2c",
                   const std::string& community = "public");
    ToolResult getNext(const std::vector<std::string>& oids, const std::string& version = "2c",
                       const std::string& community = "public");
    ToolResult walk(const std::string& oid, const std::string& version = "2c", const std::string& community = "public");
    // set: oid, type letter, value triples.
    ToolResult set(const std::vector<std::string>& triples, const std::string& version = "2c",
                   const std::string& community = "private");

    // Lines snmptrapd wrote so far.
    std::vector<std::string> traps() const;
    // Waits (real time) for a trap line holding every text.
    bool waitForTrap(const std::vector<std::string>& texts, int64_t timeoutMs, size_t from = 0) const;

private:
    ToolResult tool(const std::string& program, const std::vector<std::string>& arguments, const std::string& version,
                    const std::string& community);

    platform::TempDir dir_;
    uint16_t port_ = 0;
    uint16_t trapPort_ = 0;
    std::string agentx_;
    std::string trapLog_;
    std::unique_ptr<platform::ChildProcess> snmpd_;
    std::unique_ptr<platform::ChildProcess> snmptrapd_;
    bool ready_ = false;
    std::string why_;
};

// Bin/VoltsentinelAgentHost with the agent library, both copied into
// installRoot/Bin, attached to the master's AgentX socket.
class AgentHost {
public:
    AgentHost(const std::string& installRoot, const std::string& agentxSocket);
    ~AgentHost();
    bool ready() const { return ready_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    // SIGTERM; the exit status, -1 when it did not end.
    int stop();

private:
    std::unique_ptr<platform::ChildProcess> process_;
    bool ready_ = false;
};

// The value text of a "OID = TYPE: value" line for the OID, empty when absent.
std::string ValueOf(const ToolResult& result, const std::string& oid);

}  // namespace agent_test
