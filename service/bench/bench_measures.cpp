/*
 * Reads a running service's figures from Linux /proc and sends it requests, for the benchmark
 * programs. ask sends one request and waits for the answer with the same id; waitForUps repeats
 * status requests until the UPS is reported; StartOnSimulator checks the simulator, starts the
 * service, then waits that way. The /proc readers keep no state between calls, so callers take two
 * samples and subtract them.
 */
#include "bench_measures.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kStatusAlarmsOffset = 20;  // alarm 0: communication lost

// Counts names not starting with '.', which leaves out "." and "..", and gives 0 when the folder
// cannot be opened.
size_t entriesIn(const std::string& folder) {
    size_t n = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] == '.' ? 0 : 1;
    ::closedir(dir);
    return n;
}

}  // namespace

bool ask(service_test::NidiClient& client, uint8_t id, const platform::SocketAddress& to) {
    if (!client.send(id, {}, to)) return false;
    // One deadline covers every receive: each wait gets only the time left, so stale answers
    // cannot stretch the wait beyond kAnswerWithinMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWithinMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        const service_test::NidiReply reply = client.receive(left);
        if (!reply.received) return false;
        if (reply.id == id) return true;  // else a late answer to an earlier request
    }
}

double statCpuSeconds(const std::string& path, std::string* name) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The name sits between the first '(' and the last ')', so a name that itself contains ')'
    // still parses.
    const size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0;
    if (name) *name = text.substr(open + 1, close - open - 1);
    // Counting starts at 3 because the fields after the name begin with the third one; utime is
    // the 14th and stime the 15th, both in clock ticks.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Ticks become seconds through the tick rate: for example, 250 ticks at 100 per second give
    // 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::map<std::string, double> threadCpuSeconds(pid_t pid) {
    std::map<std::string, double> threads;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return threads;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = folder + "/" + entry->d_name;
        std::string name;
        statCpuSeconds(task + "/stat", &name);
        std::ifstream in(task + "/schedstat");
        // The first number of schedstat is the thread's time on the CPU in nanoseconds; it stays 0
        // when the file cannot be read.
        unsigned long long ns = 0;
        in >> ns;
        // The tid in the key keeps threads with the same name apart.
        threads[name + "/" + entry->d_name] = static_cast<double>(ns) / 1e9;
    }
    ::closedir(dir);
    return threads;
}

double total(const std::map<std::string, double>& threads) {
    double sum = 0;
    for (const auto& [name, seconds] : threads) sum += seconds;
    return sum;
}

long statusKb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    const std::string start = std::string(field) + ":";
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 is a prefix test; strtol skips the spaces after the colon.
        if (line.rfind(start, 0) == 0) return std::strtol(line.c_str() + start.size(), nullptr, 10);
    }
    return -1;
}

size_t openDescriptors(pid_t pid) { return entriesIn("/proc/" + std::to_string(pid) + "/fd"); }

size_t threadCount(pid_t pid) { return entriesIn("/proc/" + std::to_string(pid) + "/task"); }

double argument(int argc, char** argv, const std::string& name, double fallback) {
    // Stopping at argc - 1 ignores a flag given last with no value; a value that is not a number
    // reads as 0.
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == name) return std::atof(argv[i + 1]);
    }
    return fallback;
}

bool waitForUps(int64_t timeoutMs, const std::atomic<bool>& interrupted) {
    service_test::NidiClient client;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!interrupted && Clock::now() < deadline) {
        const service_test::NidiReply r = client.request(kStatus, {}, platform::SocketAddress::loopback(3069), 2000);
        // Counts as ready only when the reply succeeded and the alarm byte at the offset is clear;
        // a short payload keeps waiting.
        if (r.received && r.result == 0 && r.payload.size() > kStatusAlarmsOffset && r.payload[kStatusAlarmsOffset] == 0)
            return true;
        // Pauses between tries, so a down service is asked about five times a second, plus each
        // request's own wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

std::unique_ptr<service_test::RunningService> StartOnSimulator(const service_test::UpsSimulator& sim,
                                                               const service_test::TempInstallRoot& root,
                                                               common::ServiceConfigRecord settings,
                                                               const std::atomic<bool>& interrupted) {
    if (!sim.ready()) {
        std::fprintf(stderr, "Bin/upssim did not start (is it built in %s?)\n", QV_BUILD_DIR);
        return nullptr;
    }
    auto service = service_test::StartServingSimulatedUps(sim, root, settings);
    if (!service) {
        std::fprintf(stderr, "the service did not start (are ports 3068 and 3069 free?)\n");
        return nullptr;
    }
    // Allows up to 60 seconds for the service to report the UPS, and stops waiting early on
    // interruption.
    if (!waitForUps(60000, interrupted)) {
        std::fprintf(stderr, "the service never reported the simulated UPS\n");
        return nullptr;
    }
    return service;
}

}  // namespace bench
