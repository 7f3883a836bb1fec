// Measures the service on loopback: replies per second and latency (median,
// 99th percentile) of message 0 (node information, answered at once) and
// message 2 (UPS status, queued for the worker) with 1, 8 and 30 clients
// asking at the same time, then the service's CPU time and peak memory while
// it sits idle. It starts the built program in a temporary install root on
// the protocol's ports 3068 and 3069, which must be free.
//
//   service_bench [--seconds N] [--idle-seconds N]

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_test_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;
using service_test::NidiClient;

struct Result {
    uint8_t id = 0;
    int clients = 0;
    size_t replies = 0;
    size_t lost = 0;
    double seconds = 0;
    double medianMs = 0;
    double p99Ms = 0;
};

double percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    return values[index];
}

// Each client asks, waits for the answer, and asks again, until time is up.
Result measure(uint8_t id, int clients, double seconds) {
    std::vector<std::vector<double>> latencies(clients);
    std::vector<size_t> lost(clients, 0);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            NidiClient client;
            while (Clock::now() < end) {
                const auto sent = Clock::now();
                if (!client.request(id, {}, platform::SocketAddress::loopback(3069), 2000).received) {
                    ++lost[c];
                    continue;
                }
                latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    Result r;
    r.id = id;
    r.clients = clients;
    r.seconds = seconds;
    std::vector<double> all;
    for (int c = 0; c < clients; ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        r.lost += lost[c];
    }
    r.replies = all.size();
    r.medianMs = percentile(all, 0.5);
    r.p99Ms = percentile(all, 0.99);
    return r;
}

// CPU seconds (user and system) of a process from /proc.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Peak resident memory in kB (VmHWM).
long peakMemoryKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

double argument(int argc, char** argv, const std::string& name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == name) {
            return std::atof(argv[i + 1]);
        }
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argument(argc, argv, "--seconds", 5);
    const double idleSeconds = argument(argc, argv, "--idle-seconds", 60);

    service_test::TempInstallRoot root;
    root.writeStandardConfig();
    service_test::RunningService service(root);
    if (!service.started() || !service.waitUntilServing()) {
        std::fprintf(stderr, "the service did not start (are ports 3068/3069 free?)\n");
        return 1;
    }

    std::vector<Result> results;
    for (uint8_t id : {0, 2}) {
        for (int clients : {1, 8, 30}) {
            results.push_back(measure(id, clients, seconds));
        }
    }
    std::printf("%-8s %8s %10s %8s %12s %10s\n", "message", "clients", "replies/s", "lost", "median ms", "p99 ms");
    for (const auto& r : results) {
        std::printf("%-8d %8d %10.1f %8zu %12.1f %10.1f\n", r.id, r.clients, r.replies / r.seconds, r.lost,
                    r.medianMs, r.p99Ms);
    }

    const double cpuBefore = cpuSeconds(service.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double cpuIdle = cpuSeconds(service.pid()) - cpuBefore;
    std::printf("idle %.0f s: CPU %.3f s (%.2f %%), peak memory %ld kB\n", idleSeconds, cpuIdle,
                100.0 * cpuIdle / idleSeconds, peakMemoryKb(service.pid()));
    service.stop();
    return 0;
}
