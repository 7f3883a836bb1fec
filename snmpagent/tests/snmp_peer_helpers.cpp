/*
 * Runs real net-snmp daemons and tools on loopback for end-to-end tests. SnmpPeers writes configs
 * into a test folder and starts snmpd as AgentX master plus snmptrapd, both in the foreground on
 * free ports. It then polls until the AgentX socket exists and a get succeeds; ready_ and why_
 * report the outcome. Tool output is captured line by line with stderr merged, and ValueOf
 * extracts one value from it. Traps are read back from snmptrapd's log. AgentHost copies the built
 * binaries into an install root, starts the subagent, and waits for its ready line.
 */
#include "snmp_peer_helpers.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/socket.h"

namespace agent_test {

namespace {

// This startup budget in milliseconds is used both for snmpd readiness and for each line awaited
// from the agent host.
constexpr int64_t kStartMs = 10000;

// net-snmp reads no MIB files and keeps its state in the test's folder.
std::vector<std::string> PeerEnvironment(const std::string& dir) {
    return {"MIBS=", "MIBDIRS=" + dir, "SNMP_PERSISTENT_DIR=" + dir, "SNMPCONFPATH=" + dir, "HOME=" + dir};
}

std::string Program(const std::string& name) {
    // Looks in the sbin folder first, then bin. If neither holds the program, the bare name is
    // returned.
    for (const char* folder : {"/usr/sbin/", "/usr/bin/"}) {
        if (std::filesystem::exists(std::string(folder) + name)) return std::string(folder) + name;
    }
    return name;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

}  // namespace

// Binds port 0 and reads the port it was given. The socket goes out of scope on return, so another
// process could take the port before the caller binds it. Returns 0 when the open fails.
uint16_t FreeUdpPort() {
    auto socket = platform::UdpSocket::open(platform::SocketAddress::loopback(0), platform::realClock());
    return socket ? socket->localPort() : 0;
}

std::string ToolResult::text() const {
    std::string all;
    // Every line ends with a newline, so output with no lines gives an empty string.
    for (const auto& l : lines) all += l + "\n";
    return all;
}

ToolResult RunTool(const std::vector<std::string>& argv, int64_t timeoutMs) {
    ToolResult result;
    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    // No MIBs are loaded, so with -On every OID in the output stays numeric.
    options.extraEnvironment = {"MIBS=", "MIBDIRS=/nonexistent"};
    auto process = platform::ChildProcess::start(argv, options);
    if (!process) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    // The time left is recomputed on each pass, so all reads share one budget. Reading stops early
    // once readLine fails.
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (!process->readLine(line, left)) break;
        result.lines.push_back(line);
    }
    int status = -1;
    // If the child has not exited within a second, result.status keeps its default.
    if (process->wait(1000, &status)) result.status = status;
    return result;
}

SnmpPeers::SnmpPeers(const std::string& writeCommunity) {
    // Both ports are chosen before the config is written, because it names them.
    port_ = FreeUdpPort();
    trapPort_ = FreeUdpPort();
    agentx_ = dir_.file("agentx.sock");
    trapLog_ = dir_.file("traps.log");
    std::ostringstream conf;
    conf << "agentaddress udp:127.0.0.1:" << port_ << "\n"
         << "master agentx\n"
         << "agentXSocket " << agentx_ << "\n"
         << "agentXTimeout 10\n"
         << "rocommunity public 127.0.0.1\n";
    // With an empty writeCommunity only the read-only community exists, so set requests fail.
    if (!writeCommunity.empty()) conf << "rwcommunity " << writeCommunity << " 127.0.0.1\n";
    // The v1 and v2c sinks point at the same snmptrapd port, so traps of both kinds reach one log.
    conf << "trapsink 127.0.0.1:" << trapPort_ << " public\n"
         << "trap2sink 127.0.0.1:" << trapPort_ << " public\n";
    WriteText(dir_.file("snmpd.conf"), conf.str());
    WriteText(dir_.file("snmptrapd.conf"), "disableAuthorization yes\ndoNotLogTraps no\n");

    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    options.extraEnvironment = PeerEnvironment(dir_.path());
    // -f keeps snmpd in the foreground, so the child handle is the daemon itself and terminate()
    // reaches it. -Lo sends its log to the piped stdout.
    snmpd_ = platform::ChildProcess::start({Program("snmpd"), "-f", "-C", "-c", dir_.file("snmpd.conf"), "-Lo",
                                            "-p", dir_.file("snmpd.pid"), "-I", "-smux,mteTrigger,mteTriggerConf"},
                                           options, &why_);
    // The -F format writes each trap as one log line beginning with TRAP and ending with its
    // varbinds. waitForTrap matches these lines by substring.
    snmptrapd_ = platform::ChildProcess::start(
        {Program("snmptrapd"), "-f", "-C", "-c", dir_.file("snmptrapd.conf"), "-n", "-On", "-Lf", trapLog_, "-F",
         "TRAP v=%s e=%N g=%w s=%q %V| %v\\n", "udp:127.0.0.1:" + std::to_string(trapPort_)},
        options, &why_);
    // If either start fails, ready_ stays false and why_ keeps the message from start().
    if (!snmpd_ || !snmptrapd_) return;
    // Ready once the AgentX socket is there and the agent answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // The socket file shows the master accepts subagents, and the Timeticks reply shows the
        // SNMP port answers. Both checks are needed.
        if (std::filesystem::exists(agentx_) &&
            get({"1.3.6.1.2.1.1.3.0"}).text().find("Timeticks") != std::string::npos) {
            ready_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ready_) why_ = "snmpd did not come up";
}

SnmpPeers::~SnmpPeers() {
    // The trap receiver is stopped first, then the agent. Each gets 3 seconds.
    if (snmptrapd_) snmptrapd_->terminate(3000);
    if (snmpd_) snmpd_->terminate(3000);
}

std::string SnmpPeers::target() const { return "udp:127.0.0.1:" + std::to_string(port_); }

ToolResult SnmpPeers::tool(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& version, const std::string& community) {
    // Each request waits 5 seconds with one retry. The target comes before the caller's OIDs or
    // set triples, which are appended next.
    std::vector<std::string> argv = {Program(program), "-v", version, "-c", community, "-On", "-m", "",
                                     "-t", "5", "-r", "1", target()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunTool(argv);
}

ToolResult SnmpPeers::get(const std::vector<std::string>& oids, const std::string& version,
                          const std::string& community) {
    return tool("snmpget", oids, version, community);
}

ToolResult SnmpPeers::getNext(const std::vector<std::string>& oids, const std::string& version,
                              const std::string& community) {
    return tool("snmpgetnext", oids, version, community);
}

ToolResult SnmpPeers::walk(const std::string& oid, const std::string& version, const std::string& community) {
    return tool("snmpwalk", {oid}, version, community);
}

ToolResult SnmpPeers::set(const std::vector<std::string>& triples, const std::string& version,
                          const std::string& community) {
    return tool("snmpset", triples, version, community);
}

std::vector<std::string> SnmpPeers::traps() const {
    std::vector<std::string> lines;
    // The file is reopened on each call, so each call sees every line written so far. A missing
    // file gives an empty vector.
    std::ifstream in(trapLog_);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A line matches only if it contains every text, and lines before index from are skipped. Passing
// traps().size() taken before an action therefore ignores older traps. The do-while makes at least
// one check even with a zero timeout.
bool SnmpPeers::waitForTrap(const std::vector<std::string>& texts, int64_t timeoutMs, size_t from) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const auto lines = traps();
        for (size_t i = from; i < lines.size(); ++i) {
            bool all = true;
            for (const auto& t : texts) all = all && lines[i].find(t) != std::string::npos;
            if (all) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

AgentHost::AgentHost(const std::string& installRoot, const std::string& agentxSocket) {
    namespace fs = std::filesystem;
    // The copy overwrites older binaries. The Bin folder under installRoot must already exist, or
    // copy_file throws.
    const fs::path bin = fs::path(QV_BUILD_DIR) / "Bin";
    for (const char* file : {"VoltsentinelAgentHost", "libVoltsentinelAgent.so"}) {
        fs::copy_file(bin / file, fs::path(installRoot) / "Bin" / file, fs::copy_options::overwrite_existing);
    }
    platform::ProcessOptions options;
    options.pipeStdout = true;
    options.stderrToStdout = true;
    // Config and persistent state both live in the install root's Config folder.
    options.extraEnvironment = {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + installRoot + "/Config",
                                "SNMP_PERSISTENT_DIR=" + installRoot + "/Config"};
    process_ = platform::ChildProcess::start(
        {installRoot + "/Bin/VoltsentinelAgentHost", "--agentx", agentxSocket}, options);
    std::string line;
    // Each line gets a fresh kStartMs, so the total wait can exceed it. A failed read ends the
    // wait with ready_ false.
    while (process_ && process_->readLine(line, kStartMs)) {
        if (line == "VoltsentinelAgentHost ready") {
            ready_ = true;
            break;
        }
    }
}

AgentHost::~AgentHost() { stop(); }

int AgentHost::stop() {
    // Returns -1 when nothing is running, so the destructor does nothing after an explicit stop().
    if (!process_) return -1;
    const int status = process_->terminate(10000);
    process_.reset();
    return status;
}

std::string ValueOf(const ToolResult& result, const std::string& oid) {
    // Accepts the OID with or without a leading dot. For example, "1.3.6.1.2.1.1.3.0" matches
    // lines starting ".1.3.6.1.2.1.1.3.0 = " and the text after that prefix is returned. Returns
    // an empty string if no line matches. oid must not be empty.
    const std::string start = (oid[0] == '.' ? oid : "." + oid) + " = ";
    for (const auto& line : result.lines) {
        if (line.rfind(start, 0) == 0) return line.substr(start.size());
    }
    return {};
}

}  // namespace agent_test
