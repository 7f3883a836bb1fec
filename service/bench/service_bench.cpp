// Measures the service against the simulated XCP UPS, beside the floor that
// loopback itself sets and beside the service's goals:
//
// - the floor: a plain UDP echo on loopback, asked the same way;
// - latency (median, 99th percentile) of message 0 (node information,
//   answered at once) and message 2 (UPS status, queued for the worker),
//   one client asking in sequence and 30 at the same time;
// - 100,000 requests from 30 clients to the same service code run in this
//   process (on ports 3169 and 3168, with no UPS), after which no client
//   slot and no queue slot may be left taken;
// - the service's CPU time per 30 s while it sits idle (and each thread's
//   share), and its peak resident memory;
// - the same for the SNMP agent's host (Bin/VoltsentinelAgentHost with the
//   agent polling the service) under a private snmpd, nobody asking.
//
// It starts Bin/upssim and Bin/Voltsentinel of the build tree in a temporary
// install root on the protocol's ports 3068 and 3069, which must be free (run
// it in a network namespace of its own), and stops both at the end. A request
// that gets no answer is lost and makes the run fail.
//
//   service_bench [--seconds N] [--idle-seconds N] [--requests N]

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_measures.h"
#include "platform/syslog_log.h"
#include "program_test_helpers.h"
#include "service/host/service_core.h"
#include "snmp_peer_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;
using service_test::NidiClient;
using service_test::NidiReply;

using bench::argument;
using bench::ask;
using bench::kNodeInfo;
using bench::kStatus;
using bench::statCpuSeconds;
using bench::threadCpuSeconds;
using bench::total;

std::atomic<bool> interrupted{false};

void onSignal(int) { interrupted = true; }

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// A plain echo of every datagram, on a loopback port of its own: what any UDP
// request costs on this machine without the service.
class EchoServer {
public:
    EchoServer()
        : socket_(platform::UdpSocket::open(platform::SocketAddress{0x7F000001u, 0}, platform::realClock())) {
        if (socket_) thread_ = std::thread([this] { run(); });
    }
    ~EchoServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return socket_ != nullptr; }
    platform::SocketAddress address() const { return platform::SocketAddress::loopback(socket_->localPort()); }

private:
    void run() {
        std::vector<uint8_t> buffer(9000);
        while (!stop_) {
            platform::Datagram d;
            if (socket_->receiveFrom(buffer.data(), buffer.size(), 100, d) == platform::SocketResult::Ok) {
                socket_->sendTo(d.from, buffer.data(), d.size);
            }
        }
    }
    std::unique_ptr<platform::UdpSocket> socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Latency {
    size_t answered = 0;
    size_t lost = 0;
    double medianMs = 0;
    double p99Ms = 0;
};

double percentile(std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(fraction * static_cast<double>(sorted.size())))];
}

// Each client asks, waits for the answer and asks again, for the given time
// or until it has asked count times.
Latency measure(uint8_t id, int clients, const platform::SocketAddress& to, double seconds, size_t count = 0) {
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::vector<size_t> lost(static_cast<size_t>(clients), 0);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            NidiClient client;
            auto& mine = latencies[static_cast<size_t>(c)];
            while (!interrupted && (count > 0 ? mine.size() + lost[static_cast<size_t>(c)] < count : Clock::now() < end)) {
                const auto sent = Clock::now();
                if (ask(client, id, to)) {
                    mine.push_back(msSince(sent));
                } else {
                    ++lost[static_cast<size_t>(c)];
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    Latency r;
    std::vector<double> all;
    for (int c = 0; c < clients; ++c) {
        all.insert(all.end(), latencies[static_cast<size_t>(c)].begin(), latencies[static_cast<size_t>(c)].end());
        r.lost += lost[static_cast<size_t>(c)];
    }
    std::sort(all.begin(), all.end());
    r.answered = all.size();
    r.medianMs = percentile(all, 0.5);
    r.p99Ms = percentile(all, 0.99);
    return r;
}

// Each thread's CPU over an idle stretch of a process.
struct IdleCpu {
    std::map<std::string, double> before, after;
    double totalMs(double per30) const { return (total(after) - total(before)) * per30 * 1000; }
    void printThreads(double per30) const {
        for (const auto& [name, cpu] : after) {
            const auto b = before.find(name);
            const double used = cpu - (b == before.end() ? 0 : b->second);
            std::printf("  %-34s %10.1f ms\n", ("  thread " + name).c_str(), used * per30 * 1000);
        }
    }
};

class Report {
public:
    void latency(const std::string& what, const Latency& service, const Latency& floor, double medianGoal,
                 double p99Goal) {
        row(what + " median", service.medianMs, floor.medianMs, medianGoal, "ms");
        row(what + " p99", service.p99Ms, floor.p99Ms, p99Goal, "ms");
        lost_ += service.lost + floor.lost;
        if (service.lost + floor.lost > 0) {
            std::printf("  %-34s %zu of %zu requests lost\n", "", service.lost + floor.lost,
                        service.lost + service.answered + floor.lost + floor.answered);
        }
    }
    void row(const std::string& what, double value, double floor, double goal, const char* unit) {
        const bool met = goal <= 0 || value < goal;
        char floorText[32] = "-";
        if (floor >= 0) std::snprintf(floorText, sizeof floorText, "%.3f", floor);
        char goalText[32] = "-";
        if (goal > 0) std::snprintf(goalText, sizeof goalText, "< %g", goal);
        std::printf("  %-34s %10.3f %10s %10s %-4s %s\n", what.c_str(), value, floorText, goalText, unit,
                    goal > 0 ? (met ? "met" : "MISSED") : "");
        missed_ += met ? 0 : 1;
    }
    void failure(const std::string& text) {
        std::printf("  FAILED: %s\n", text.c_str());
        ++failures_;
    }
    void addLost(size_t lost) { lost_ += lost; }
    int exitCode() const {
        std::printf("\n%zu requests lost, %d goals missed, %d failures\n", lost_, missed_, failures_);
        return lost_ > 0 || failures_ > 0 ? 1 : 0;
    }

private:
    size_t lost_ = 0;
    int missed_ = 0;
    int failures_ = 0;
};

// Many requests, half of them queued, to the service's code in this process,
// where its client and queue slots can be counted afterwards.
void checkSlots(size_t requests, Report& report) {
    service_test::TempInstallRoot root;
    // A UPS class without a driver: every UPS request is answered at once.
    auto settings = service_test::DefaultSettings();
    settings.upsClass = 6;
    root.writeStandardConfig(settings);
    platform::MemoryEventLog log;
    service::ServiceCore::Setup setup;
    setup.ports = {3169, 3168};
    setup.startAlertPrograms = false;
    service::ServiceCore core(platform::InstallPaths(root.root()), service::ServiceOptions{}, platform::realClock(),
                              log, setup);
    if (!core.StartMonitor()) {
        report.failure("the in-process service did not start (error " + std::to_string(core.startupError()) + ")");
        return;
    }
    // Its network thread opens the sockets at its first step.
    const auto opening = Clock::now() + std::chrono::seconds(10);
    while (!core.network().udp().IsOpen() && Clock::now() < opening) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto to = platform::SocketAddress::loopback(setup.ports.request);
    const int clients = 30;
    const size_t each = (requests + 2 * clients - 1) / (2 * clients);
    const auto start = Clock::now();
    const Latency node = measure(kNodeInfo, clients, to, 0, each);
    const Latency status = measure(kStatus, clients, to, 0, each);
    const size_t asked = node.answered + node.lost + status.answered + status.lost;
    report.addLost(node.lost + status.lost);
    // The service's own polls may be under way for a moment.
    const auto settled = Clock::now() + std::chrono::seconds(5);
    while ((core.network().udp().clientSlotsInUse() > 0 || core.queue().readyCount() > 0) && Clock::now() < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const size_t clientSlots = core.network().udp().clientSlotsInUse();
    const size_t queueSlots = core.queue().readyCount();
    std::printf("  %-34s %10zu in %.1f s, %zu + %zu lost (messages 0 + 2); then %zu client and %zu queue slots taken\n",
                "requests to the in-process service", asked, msSince(start) / 1000, node.lost, status.lost,
                clientSlots, queueSlots);
    if (clientSlots + queueSlots > 0) report.failure("slots left taken after the requests");
    core.RequestStop();
    core.StopMonitor(nullptr);
}

// The agent's host linked to the service and attached to a private snmpd
// (read-only, nobody asking): its CPU while idle, beside the service's.
void measureAgentHost(const service_test::TempInstallRoot& root, double idleSeconds, double per30, Report& report) {
    agent_test::SnmpPeers peers("");
    if (!peers.ready()) {
        report.failure("snmpd for the agent's host: " + peers.why());
        return;
    }
    agent_test::AgentHost host(root.root(), peers.agentxSocket());
    if (!host.ready()) {
        report.failure("the agent's host did not start");
        return;
    }
    // Serving once the agent has linked up and read the UPS's data.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool serving = false;
    while (!interrupted && !serving && Clock::now() < deadline) {
        serving = peers.get({".1.3.6.1.2.1.33.1.4.1.0"}).text().find("INTEGER: 3") != std::string::npos;
        if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!serving) {
        report.failure("the agent never served the UPS's data");
        return;
    }
    IdleCpu idle;
    idle.before = threadCpuSeconds(host.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    idle.after = threadCpuSeconds(host.pid());
    report.row("agent host idle CPU per 30 s", idle.totalMs(per30), -1, 60, "ms");
    idle.printThreads(per30);
    if (host.stop() != 0) report.failure("the agent's host did not stop cleanly");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argument(argc, argv, "--seconds", 5);
    const double idleSeconds = argument(argc, argv, "--idle-seconds", 30);
    const size_t requests = static_cast<size_t>(argument(argc, argv, "--requests", 100000));
    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);

    // Declared in this order so that they go in the reverse one: the service
    // stops before its UPS, and the install root goes last.
    service_test::TempInstallRoot root;
    service_test::UpsSimulator sim;
    const auto running = bench::StartOnSimulator(sim, root, service_test::DefaultSettings(), interrupted);
    if (!running) return 1;
    service_test::RunningService& service = *running;
    EchoServer echo;
    if (!echo.ok()) {
        std::fprintf(stderr, "no loopback socket for the echo\n");
        return 1;
    }
    const pid_t pid = service.pid();
    const auto serviceAddress = platform::SocketAddress::loopback(3069);

    // Idle first, with the UPS connected and nobody asking.
    IdleCpu serviceIdle;
    serviceIdle.before = threadCpuSeconds(pid);
    const double cpuBefore = statCpuSeconds("/proc/" + std::to_string(pid) + "/stat");
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double cpuIdle = statCpuSeconds("/proc/" + std::to_string(pid) + "/stat") - cpuBefore;
    serviceIdle.after = threadCpuSeconds(pid);

    Report report;
    std::printf("  %-34s %10s %10s %10s\n", "", "service", "floor", "goal");
    for (int clients : {1, 30}) {
        const Latency floor = measure(kNodeInfo, clients, echo.address(), seconds);
        const std::string who = clients == 1 ? "1 client" : std::to_string(clients) + " clients";
        const Latency node = measure(kNodeInfo, clients, serviceAddress, seconds);
        report.latency("message 0, " + who, node, floor, clients == 1 ? 2 : 0, clients == 1 ? 20 : 50);
        const Latency status = measure(kStatus, clients, serviceAddress, seconds);
        report.latency("message 2, " + who, status, floor, clients == 1 ? 2 : 0, clients == 1 ? 100 : 50);
    }

    checkSlots(requests, report);

    const double per30 = idleSeconds > 0 ? 30.0 / idleSeconds : 0;
    report.row("idle CPU per 30 s", serviceIdle.totalMs(per30), -1, 60, "ms");
    serviceIdle.printThreads(per30);
    std::printf("  %-34s %10.0f ms (user + system, in 10 ms ticks)\n", "  as the process's stat counts it",
                cpuIdle * per30 * 1000);
    measureAgentHost(root, idleSeconds, per30, report);
    report.row("peak resident memory", static_cast<double>(bench::statusKb(pid, "VmHWM")) / 1024.0, -1, 8, "MiB");
    if (interrupted) report.failure("interrupted");
    if (service.stop() != 0) report.failure("the service did not stop cleanly");
    return report.exitCode();
}
