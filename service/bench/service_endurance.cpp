// The endurance run: the real service on the simulated XCP UPS for a long
// time (10 minutes unless told; an hour is a good run before a release),
// with what a month of use brings in small: 30 clients polling, the mains
// failing and coming back every 20 s (each failure shorter than the
// shutdown countdown), a member computer registering and leaving, the event
// history and the data logs growing.
//
// It prints the service's resident memory, open descriptors, threads, CPU
// per minute, requests asked and lost, and history records against the
// events the mains failures must raise, at the start, each minute and at
// the end, and fails (exit 1) on a lost request, more descriptors or
// threads at the end than at the start, resident memory grown by more than
// --memory-growth-kib, or a history record missing or torn.
//
// It starts Bin/upssim, Bin/Voltsentinel and Bin/membersim of the build tree
// in a temporary install root on the protocol's ports 3068 and 3069 and the
// member on 127.0.0.2 (run it in a network namespace of its own).
//
//   service_endurance [--minutes N] [--memory-growth-kib N]

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_measures.h"
#include "common/record_file.h"
#include "program_test_helpers.h"
#include "service/events/event_history.h"

namespace {

using Clock = std::chrono::steady_clock;
using service::EventHistoryRecord;

constexpr int kClients = 30;
constexpr auto kClientPause = std::chrono::seconds(1);  // a console's polling pace
constexpr auto kMainsOff = std::chrono::seconds(10);
constexpr auto kMainsOn = std::chrono::seconds(10);
constexpr uint16_t kPowerFailDelaySeconds = 5;  // each failure outlasts it: events 24 and 25
constexpr uint16_t kCountdownMinutes = 5;       // far longer than a failure
constexpr uint32_t kDataLogSeconds = 10;
constexpr auto kMemberStays = std::chrono::seconds(30);
constexpr auto kMemberAway = std::chrono::seconds(30);
constexpr uint16_t kPowerFailure = 24;
constexpr uint16_t kPowerReturn = 25;

std::atomic<bool> interrupted{false};
void onSignal(int) { interrupted = true; }

// Sleeps until the time or an interruption; false when interrupted.
bool sleepFor(Clock::duration span, const std::atomic<bool>& stop) {
    const auto end = Clock::now() + span;
    while (!stop && !interrupted) {
        const auto now = Clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(100)));
    }
    return false;
}

struct History {
    size_t records = 0;
    size_t failures = 0;  // event 24
    size_t returns = 0;   // event 25
    size_t torn = 0;      // bytes of a last record cut short
    size_t invalid = 0;   // records whose time or event cannot be ours
};

History readHistory(const service_test::TempInstallRoot& root, int64_t earliest, int64_t latest) {
    History h;
    const auto bytes = root.readFile(service::log_files::kHistory);
    h.torn = bytes.size() % EventHistoryRecord::kSize;
    h.records = bytes.size() / EventHistoryRecord::kSize;
    for (size_t i = 0; i < h.records; ++i) {
        const auto r = common::unpackRecord<EventHistoryRecord>(bytes.data() + i * EventHistoryRecord::kSize,
                                                                EventHistoryRecord::kSize);
        if (r.event == EventHistoryRecord::kLogCleared) continue;
        if (r.event > 255 || r.time < earliest || r.time > latest) ++h.invalid;
        h.failures += r.event == kPowerFailure && r.flag == 0 ? 1 : 0;
        h.returns += r.event == kPowerReturn ? 1 : 0;
    }
    return h;
}

uint64_t dataLogBytes(const service_test::TempInstallRoot& root) {
    uint64_t sum = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root.path("Log/PGraph"), error)) {
        sum += entry.is_regular_file(error) ? entry.file_size(error) : 0;
    }
    return sum;
}

struct Figures {
    double minutes = 0;
    long residentKb = 0;
    size_t descriptors = 0;
    size_t threads = 0;
    double cpuSeconds = 0;
    size_t asked = 0;
    size_t lost = 0;
};

Figures measure(pid_t pid, Clock::time_point start, const std::atomic<size_t>& asked, const std::atomic<size_t>& lost) {
    Figures f;
    f.minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    f.residentKb = bench::statusKb(pid, "VmRSS");
    f.descriptors = bench::openDescriptors(pid);
    f.threads = bench::threadCount(pid);
    f.cpuSeconds = bench::total(bench::threadCpuSeconds(pid));
    f.asked = asked;
    f.lost = lost;
    return f;
}

void printLine(const char* label, const Figures& f, double cpuPerMinuteMs, const History& h, size_t cycles,
               uint64_t dataLog) {
    std::printf("%-6s %6.1f min  rss %6ld KiB  fds %3zu  threads %3zu  cpu %7.1f ms/min  requests %8zu lost %zu  "
                "history %5zu (24: %zu, 25: %zu of %zu failures)  data log %llu B\n",
                label, f.minutes, f.residentKb, f.descriptors, f.threads, cpuPerMinuteMs, f.asked, f.lost, h.records,
                h.failures, h.returns, cycles, static_cast<unsigned long long>(dataLog));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = bench::argument(argc, argv, "--minutes", 10);
    const long growthBoundKb = static_cast<long>(bench::argument(argc, argv, "--memory-growth-kib", 1024));
    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);

    service_test::TempInstallRoot root;
    service_test::UpsSimulator sim;
    auto settings = service_test::DefaultSettings();
    settings.winkTime = kPowerFailDelaySeconds;
    settings.countdownTime = kCountdownMinutes;
    settings.dataLogInterval = kDataLogSeconds;
    const int64_t startedAt = ::time(nullptr);
    const auto running = bench::StartOnSimulator(sim, root, settings, interrupted);
    if (!running) return 1;
    service_test::RunningService& service = *running;
    const pid_t pid = service.pid();
    const auto to = platform::SocketAddress::loopback(3069);

    std::atomic<bool> stop{false};
    std::atomic<size_t> asked{0}, lost{0}, cycles{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            service_test::NidiClient client;
            for (uint8_t id = c % 2 == 0 ? bench::kStatus : bench::kNodeInfo; sleepFor(kClientPause, stop);
                 id = id == bench::kStatus ? bench::kNodeInfo : bench::kStatus) {
                ++asked;
                if (!bench::ask(client, id, to)) ++lost;
            }
        });
    }
    threads.emplace_back([&] {
        while (sleepFor(kMainsOn, stop)) {
            if (!sim.control("mains off")) std::fprintf(stderr, "upssim refused \"mains off\"\n");
            ++cycles;
            sleepFor(kMainsOff, stop);
            if (!sim.control("mains on")) std::fprintf(stderr, "upssim refused \"mains on\"\n");
        }
    });
    std::atomic<size_t> memberVisits{0};
    threads.emplace_back([&] {
        while (sleepFor(kMemberAway, stop)) {
            service_test::MemberProgram member("127.0.0.2", "member-a", root.path("member.log"));
            if (member.ready()) ++memberVisits;
            sleepFor(kMemberStays, stop);
            member.endInput();
        }
    });

    // The start's figures once every client asks and the first failure ran.
    sleepFor(std::chrono::seconds(25), stop);
    const auto start = Clock::now();
    const Figures first = measure(pid, start, asked, lost);
    printLine("start", first, 0, readHistory(root, startedAt, ::time(nullptr) + 1), cycles, dataLogBytes(root));
    Figures previous = first;
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 60));
    while (!interrupted && Clock::now() < end) {
        sleepFor(std::min<Clock::duration>(std::chrono::minutes(1), end - Clock::now()), stop);
        const Figures now = measure(pid, start, asked, lost);
        const double spanMinutes = now.minutes - previous.minutes;
        printLine("", now, spanMinutes > 0 ? (now.cpuSeconds - previous.cpuSeconds) * 1000 / spanMinutes : 0,
                  readHistory(root, startedAt, ::time(nullptr) + 1), cycles, dataLogBytes(root));
        previous = now;
    }
    // The last failure ends and its return is judged before the count.
    stop = true;
    for (auto& t : threads) t.join();
    sim.control("mains on");
    std::this_thread::sleep_for(std::chrono::seconds(kPowerFailDelaySeconds + 5));
    const Figures last = measure(pid, start, asked, lost);
    const History history = readHistory(root, startedAt, ::time(nullptr) + 1);
    const double spanMinutes = last.minutes;
    printLine("end", last, spanMinutes > 0 ? (last.cpuSeconds - first.cpuSeconds) * 1000 / spanMinutes : 0, history,
              cycles, dataLogBytes(root));
    std::printf("member visits: %zu\n", memberVisits.load());

    int failures = 0;
    const auto fail = [&](const std::string& text) {
        std::printf("FAILED: %s\n", text.c_str());
        ++failures;
    };
    if (last.lost > 0) fail(std::to_string(last.lost) + " requests lost");
    if (last.descriptors > first.descriptors) fail("open descriptors grew");
    if (last.threads > first.threads) fail("threads grew");
    if (last.residentKb - first.residentKb > growthBoundKb) {
        fail("resident memory grew by " + std::to_string(last.residentKb - first.residentKb) + " KiB (bound " +
             std::to_string(growthBoundKb) + ")");
    }
    if (history.torn != 0) fail("the history ends in a torn record");
    if (history.invalid != 0) fail(std::to_string(history.invalid) + " history records are not valid");
    if (history.failures != cycles || history.returns != cycles) {
        fail("history records missing: " + std::to_string(cycles) + " mains failures, " +
             std::to_string(history.failures) + " events 24 and " + std::to_string(history.returns) + " events 25");
    }
    if (interrupted) fail("interrupted");
    if (service.stop() != 0) fail("the service did not stop cleanly");
    std::printf("%s\n", failures == 0 ? "endurance run passed" : "endurance run FAILED");
    return failures == 0 ? 0 : 1;
}
